/*
 * Decides whether a run shows the user's own apps, lists those apps from the config file, and
 * works out the storage entries an app starts with when its URL is requested. Listing runs from
 * homeApps through homeAppsIn to homeConfigIn, which turns whatever the config holds into an
 * array. Resolving starts from a URL, finds the record that claims it and reads its storage
 * entries, following a credential into another file where one is given. The config is read again
 * on each call, so an edit shows without a restart. The list carries no storage or credential
 * members; only resolveHomeApp gives out those values.
 */
#include "tarvo/product/home_apps.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/product/state_files.h"
#include "tarvo/product/url_rules.h"

#include "net/Url.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace tarvo {
namespace {

using nlohmann::json;

// The presence of a name counts, not its value: CI set to an empty string still marks the run as
// automation.
constexpr std::array automationVariables{"CI", "TM_SESSION", "CODEX_THREAD_ID", "CLAUDE_CODE_SESSION_ID",
                                         "TARVO_TEST_HOME"};
constexpr std::array automationOptions{"--no-personal-home", "--url", "--owner-pid", "--capture", "--serve", "--eval",
                                       "--ephemeral-profile"};
constexpr std::array urlPrefixes{"http:", "https:", "tarvo:"};
// Asks for the apps even in a run that names a URL or serves the harness, so that a developer
// (or a test driving the harness) can see them there; the environment of automation still wins.
constexpr std::string_view personalHomeOption = "--personal-home";

// "--url" and "--url=x" both name the option "--url", while "--urls" does not. The size test comes
// first so that the index after the option's text is within the argument.
bool namesOption(std::string_view argument, std::string_view option) {
  return argument == option ||
         (argument.size() > option.size() && argument.starts_with(option) && argument[option.size()] == '=');
}

// The request URL when it is an http(s) URL with a host and no user information. The scheme is
// compared as written: the parser lowers it.
bool acceptedRequestURL(const std::string& text) {
  if (!text.starts_with("http://") && !text.starts_with("https://")) return false;
  auto uri = net::parseURL(text);
  return uri && uri->host && !uri->host->empty() && !(uri->userinfo && !uri->userinfo->empty());
}

// Only the user's own home is expanded; "~bob/x" comes back as written. Both characters of "~/"
// are cut off because joining a path that begins with "/" would replace the home folder instead of
// extending it.
std::filesystem::path expandedPath(const std::string& path) {
  if (path == "~") return userHomeDirectory();
  if (path.starts_with("~/")) return userHomeDirectory() / path.substr(2);
  return path;
}

bool matches(const json& source, const std::string& url) {
  auto bundle = source.find("bundleUrl");
  if (bundle != source.end() && bundle->is_string() && bundle->get<std::string>() == url) return true;
  auto dev = source.find("devUrl");
  return dev != source.end() && dev->is_string() && sameOrigin(dev->get<std::string>(), url);
}

// The first matching record's storage array; null when no record decides.
const json* storageFor(const json& apps, const std::string& url) {
  // A matching record without a storage array does not end the search, so a later match may still
  // decide. The pointer returned points into `apps`, which the caller must keep alive and
  // unchanged while using it.
  for (const auto& record : apps) {
    if (!record.is_object()) continue;
    auto source = record.find("source");
    if (source == record.end() || !source->is_object() || !matches(*source, url)) continue;
    auto storage = record.find("storage");
    if (storage != record.end() && storage->is_array()) return &*storage;
  }
  return nullptr;
}

// The credential's value: the file's object walked along the field path. Null means none.
std::optional<json> credentialValue(const json& credential, std::optional<std::string>& error) {
  // Only a badly formed credential sets the error. A file that cannot be read, or a field path
  // that leads nowhere, simply gives no value.
  auto file = credential.find("file");
  auto field = credential.find("field");
  if (file == credential.end() || !file->is_string() || file->get<std::string>().empty() || field == credential.end() ||
      !field->is_array()) {
    error = invalidHomeAppCredential;
    return std::nullopt;
  }
  std::optional<json> value = readJSONDictionary(expandedPath(file->get<std::string>()));
  // Each key goes one object deeper: ["a","b"] in {"a":{"b":"x"}} gives "x". An empty path gives
  // the whole object, and a path that runs on past a string or an array gives none.
  for (const auto& key : *field) {
    if (!key.is_string() || !value->is_object()) {
      value.reset();
      break;
    }
    auto found = value->find(key.get<std::string>());
    if (found == value->end()) {
      value.reset();
      break;
    }
    // `found` points into the value being replaced, so the copy has to be complete before the old
    // value goes.
    value = json(*found);
  }
  auto encoding = credential.find("encoding");
  // resolveHomeApp keeps only strings, so this is how an object or a number gets through: {"a":1}
  // becomes its own JSON text. A string is encoded too and gains quotes. Null stays null and is
  // dropped later.
  if (value && !value->is_null() && encoding != credential.end() && *encoding == "json") {
    try {
      // Dumping throws on text that is not valid UTF-8; the credential then counts as having no
      // value.
      value = json(value->dump());
    } catch (const json::exception&) {
      value.reset();
    }
  }
  return value;
}

}  // namespace

// The environment is asked first and beats every argument. After that "--no-personal-home" beats
// "--personal-home", which in turn beats the other automation options and URL arguments. So
// "--url=x" alone gives false, and with "--personal-home" beside it gives true.
bool usesPersonalHome(const std::vector<std::string>& arguments,
                      const std::function<bool(const char* name)>& environmentHas) {
  for (const char* name : automationVariables) {
    if (environmentHas(name)) return false;
  }
  // Looked up before the loop so that the order of the arguments does not matter.
  const bool asked = std::any_of(arguments.begin(), arguments.end(),
                                 [](const std::string& argument) { return namesOption(argument, personalHomeOption); });
  for (const auto& argument : arguments) {
    if (namesOption(argument, "--no-personal-home")) return false;
    // The loop still goes on, because a later "--no-personal-home" has to be seen.
    if (asked) continue;
    for (const char* option : automationOptions) {
      if (namesOption(argument, option)) return false;
    }
    for (const char* prefix : urlPrefixes) {
      if (argument.starts_with(prefix)) return false;
    }
  }
  return true;
}

bool usesPersonalHome(const std::vector<std::string>& arguments) {
  return usesPersonalHome(arguments, [](const char* name) { return std::getenv(name) != nullptr; });
}

json readHomeConfig() { return homeConfigIn(readJSONDictionary(desktopHomePath(configFileName))); }

// The result is an array in every case, so callers can walk it without a type check. A missing
// member quietly means no apps; one of the wrong type, null included, is also told to the user.
json homeConfigIn(const json& config) {
  if (!config.is_object()) return json::array();
  auto home = config.find("homeScreen");
  if (home == config.end()) return json::array();
  if (!home->is_object()) {
    sayConfigType("homeScreen", *home, "an object", "the home screen shows none of your apps");
    return json::array();
  }
  auto apps = home->find("apps");
  if (apps == home->end()) return json::array();
  if (!apps->is_array()) {
    sayConfigType("homeScreen.apps", *apps, "an array", "the home screen shows none of your apps");
    return json::array();
  }
  return *apps;
}

json homeApps() { return homeAppsIn(readJSONDictionary(desktopHomePath(configFileName))); }

json homeAppsIn(const json& config) {
  json list = json::array();
  const json apps = homeConfigIn(config);
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const json& record = apps[i];
    // The index is the record's place in the config, not in the resulting list, so the message
    // points at the right entry even after others were left out.
    const std::string at = "homeScreen.apps[" + std::to_string(i) + "]";
    if (!record.is_object()) {
      sayConfigType(at, record, "an object", "it is left out");
      continue;
    }
    // Every member the app needs, with its type; an app without an icon shows as a plain tile.
    bool usable = true;
    struct Member {
      const char* key;
      const char* wanted;
      bool required;
    };
    static constexpr Member members[] = {{"id", "a string", true},
                                         {"name", "a string", true},
                                         {"icon", "a string", false},
                                         {"source", "an object", true}};
    // The loop does not stop at the first bad member, so the user is told of each one in a single
    // read.
    for (auto [key, wanted, required] : members) {
      auto found = record.find(key);
      bool fits =
          found != record.end() && (std::string_view(key) == "source" ? found->is_object() : found->is_string());
      // Null counts as absent, which lets "icon": null pass as no icon. An icon of another type,
      // such as 5, leaves the whole app out.
      bool absent = found == record.end() || found->is_null();
      if (fits || (absent && !required)) continue;
      usable = false;
      if (found == record.end())
        sayOnce("[desktop] " + desktopHomePath(configFileName).string() + ": \"" + at + "\" has no \"" + key +
                "\"; that app is left out\n");
      else sayConfigType(at + "." + key, *found, wanted, "that app is left out");
    }
    if (!usable) continue;
    // Reading a const object with [] requires the key to exist, which the member checks above have
    // made certain.
    json app{{"id", record["id"]}, {"name", record["name"]}};
    if (auto icon = record.find("icon"); icon != record.end() && icon->is_string()) app["icon"] = *icon;
    app["source"] = record["source"];
    list.push_back(std::move(app));
  }
  return list;
}

// A URL that is refused or that no record claims gives a result without entries and without an
// error; an error means a malformed credential.
HomeAppStorage resolveHomeApp(const json& url) {
  HomeAppStorage result;
  if (!url.is_string() || !acceptedRequestURL(url.get<std::string>())) return result;
  // `storage` points into this array, so it must outlive the loop.
  const json apps = readHomeConfig();
  const json* storage = storageFor(apps, url.get<std::string>());
  if (!storage) return result;
  for (const auto& entry : *storage) {
    if (!entry.is_object()) continue;
    auto key = entry.find("key");
    auto store = entry.find("store");
    if (key == entry.end() || !key->is_string() || store == entry.end() ||
        (*store != "secureStore" && *store != "localStorage"))
      continue;
    std::optional<json> value;
    if (auto given = entry.find("value"); given != entry.end()) value = *given;
    // A credential object replaces a plain "value" even when it yields nothing; there is no
    // falling back.
    if (auto credential = entry.find("credential"); credential != entry.end() && credential->is_object()) {
      value = credentialValue(*credential, result.error);
      // One malformed credential discards the entries gathered so far, so the app never gets a
      // partial set.
      if (result.error) return {json::array(), result.error};
    }
    if (!value || !value->is_string()) continue;
    json resolved{{"key", *key}, {"value", *value}, {"store", *store}};
    if (auto service = entry.find("service"); service != entry.end() && service->is_string())
      resolved["service"] = *service;
    result.entries.push_back(std::move(resolved));
  }
  return result;
}

}  // namespace tarvo
