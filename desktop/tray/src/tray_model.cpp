/*
 * Turns the latest list of running apps and the attached projects into the rows of the tray menu.
 * scanFinished folds a scan result into apps_, and the label, icon and menu methods read that
 * list. For icons, a caller takes URLs from iconsToLoad, opens each load with beginIconLoad and
 * reports its end to iconLoadEnded with the same token. menu changes no state: it builds the rows
 * anew from the model and its inputs.
 */
#include "tarvo/desktop/tray/tray_model.h"

#include "app/GObjectPtr.h"

#include <glib.h>

#include <map>
#include <memory>

namespace tarvo::tray {
namespace {

using nlohmann::json;
using Action = TrayMenuItem::Action;

// Strips Unicode white space from both ends by whole UTF-8 characters. Invalid UTF-8 comes back as
// it is, because the stepping functions below need valid text.
std::string trimmed(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

// Counts code points, not bytes: the ellipsis added by truncateLabel takes three bytes but counts
// as one.
std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
}

// A non-object, a missing key and a value of another type all give the fallback, so an odd entry
// doesn't throw.
std::string textOr(const json& object, const char* key, std::string fallback = {}) {
  if (!object.is_object()) return fallback;
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

bool hasText(const json& object, const char* key) {
  if (!object.is_object()) return false;
  auto found = object.find(key);
  return found != object.end() && found->is_string();
}

// A value as the menu shows it: text as it is, anything else as its JSON text.
std::string shown(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

TrayMenuItem separatorItem() {
  TrayMenuItem item;
  item.separator = true;
  return item;
}

TrayMenuItem disabledItem(std::string title) {
  TrayMenuItem item;
  item.title = std::move(title);
  item.enabled = false;
  return item;
}

}  // namespace

// The ellipsis counts towards n, and space before the cut is dropped: "Hello World" with n = 7
// keeps "Hello ", trims it to "Hello" and returns "Hello…", six characters.
std::string truncateLabel(const std::string& text, std::size_t n) {
  if (n >= characters(text)) return text;
  // At least one character stays in front of the ellipsis, so for an n of 0 or 1 the result still
  // has two.
  std::size_t keep = n < 3 ? 1 : n - 1;
  const char* cut = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(keep));
  return trimmed(std::string(text.c_str(), cut)) + "\u2026";
}

std::string frameworkLabel(const json& framework) {
  static const std::map<std::string, std::string> labels{{"expo", "Expo"}, {"kotlin", "Kotlin"}, {"metro", "Metro"},
                                                         {"one", "One"},   {"swift", "Swift"},   {"vxrn", "vxrn"}};
  if (!framework.is_string()) return "Unknown";
  auto found = labels.find(framework.get<std::string>());
  return found == labels.end() ? "Unknown" : found->second;
}

std::optional<std::string> portOfBundleURL(const std::string& url) {
  app::GUniquePtr<GUri> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri || g_uri_get_port(uri.get()) < 0) return std::nullopt;
  return std::to_string(g_uri_get_port(uri.get()));
}

json attachedProjectsOf(const json& file) {
  if (!file.is_object()) return json::array();
  auto found = file.find("attachedProjects");
  return found != file.end() && found->is_array() ? *found : json::array();
}

// Returns whether the menu has to be drawn again. A failed scan leaves apps_ alone, so the apps
// found earlier stay listed below the failure row, and only the first failure in a row counts as a
// change.
bool TrayModel::scanFinished(const std::optional<json>& list) {
  const bool previouslyFailed = scanFailed_;
  scanFailed_ = !list || !list->is_array();
  if (scanFailed_) return !previouslyFailed;

  std::map<std::string, json> byBundle;
  for (const auto& entry : *list) {
    // hasText comes first because subscripting a const json needs the key to exist. For a bundle
    // URL listed twice the later entry wins.
    if (hasText(entry, "bundleUrl")) byBundle[entry["bundleUrl"].get<std::string>()] = entry;
  }
  json kept = json::array();
  std::set<std::string> taken;
  // Walking the old list keeps the order on screen while taking the fresh data; apps missing from
  // the new scan drop out here.
  for (const auto& entry : apps_) {
    auto fresh = byBundle.find(textOr(entry, "bundleUrl"));
    if (fresh != byBundle.end() && taken.insert(fresh->first).second) kept.push_back(fresh->second);
  }
  // Apps that started since the last scan come first; apps the last scan already listed but
  // the menu had no room for follow the shown ones, so a repeated scan keeps the menu still.
  json next = json::array();
  // With A, B shown and a scan of C, B, A, kept is A, B and the result is C, A, B. If there were
  // room for two, B would be cut; on the next scan it waits behind C, A instead of counting as new
  // and pushing A out.
  json waiting = json::array();
  for (const auto& entry : *list) {
    if (!hasText(entry, "bundleUrl")) continue;
    const std::string bundle = entry["bundleUrl"].get<std::string>();
    if (!taken.insert(bundle).second) continue;
    (lastScan_.contains(bundle) ? waiting : next).push_back(byBundle[bundle]);
  }
  for (auto& entry : kept) next.push_back(std::move(entry));
  for (auto& entry : waiting) next.push_back(std::move(entry));
  lastScan_.clear();
  // Holds every bundle of this scan, also those cut below. It's refilled only after the loop
  // above, which compares with the scan before.
  for (const auto& [bundle, entry] : byBundle) lastScan_.insert(bundle);
  if (next.size() > maximumApps) next.erase(next.begin() + maximumApps, next.end());

  const bool unchanged = next == apps_;
  apps_ = std::move(next);
  std::set<std::string> iconURLs;
  for (const auto& entry : apps_) {
    if (hasText(entry, "iconUrl")) iconURLs.insert(entry["iconUrl"].get<std::string>());
  }
  // A load still under way loses its placeholder too, so iconLoadEnded will ignore its result.
  std::erase_if(icons_, [&](const auto& icon) { return !iconURLs.contains(icon.first); });
  std::erase_if(iconFailures_, [&](const auto& failure) { return !iconURLs.contains(failure.first); });
  // Recovery after a failure counts as a change even with the same apps, since the failure row has
  // to go.
  return !(unchanged && !previouslyFailed);
}

// May repeat URLs and include loaded ones; beginIconLoad turns those away.
std::vector<std::string> TrayModel::iconsToLoad() const {
  std::vector<std::string> urls;
  for (const auto& entry : apps_) {
    if (hasText(entry, "iconUrl")) urls.push_back(entry["iconUrl"].get<std::string>());
  }
  return urls;
}

// True means the caller should start the load. An entry without an image marks a load under way,
// so pending and loaded URLs are both refused, as is one that failed less than iconRetrySeconds
// ago.
bool TrayModel::beginIconLoad(const std::string& url, std::uint64_t token, double nowSeconds) {
  if (icons_.contains(url)) return false;
  if (auto failed = iconFailures_.find(url);
      failed != iconFailures_.end() && nowSeconds - failed->second < iconRetrySeconds)
    return false;
  icons_[url] = Icon{token, std::nullopt};
  return true;
}

// True only when an image was stored. The token must match the waiting placeholder, so a late
// result from a dropped load can't settle a newer load of the same URL.
bool TrayModel::iconLoadEnded(const std::string& url, std::uint64_t token, std::optional<std::string> image,
                              double nowSeconds) {
  auto icon = icons_.find(url);
  if (icon == icons_.end() || icon->second.image || icon->second.token != token) return false;
  if (image) {
    icon->second.image = std::move(image);
    iconFailures_.erase(url);
    return true;
  }
  icons_.erase(icon);
  iconFailures_[url] = nowSeconds;
  return false;
}

// Points into icons_, so it's valid only until that entry is erased, for example by scanFinished.
const std::string* TrayModel::loadedIcon(const std::string& url) const {
  auto icon = icons_.find(url);
  return icon != icons_.end() && icon->second.image ? &*icon->second.image : nullptr;
}

std::string TrayModel::appName(const json& entry) const {
  std::string name = textOr(entry, "projectName");
  if (name.empty())
    name = frameworkLabel(entry.is_object() && entry.contains("framework") ? entry["framework"] : json());
  return trimmed(name);
}

std::string TrayModel::appLabel(const json& entry) const {
  const std::string name = appName(entry);
  std::size_t same = 0;
  for (const auto& other : apps_) {
    if (appName(other) == name) ++same;
  }
  std::string suffix;
  // The entry itself is in the count when it's listed, so two means a real clash. Two apps named
  // "Shop" become "Shop :8081" and "Shop :8082"; the suffix takes six characters off the room for
  // the name, so the port isn't cut.
  if (same >= 2) suffix = " :" + shown(entry.is_object() && entry.contains("port") ? entry["port"] : json());
  const std::size_t suffixLength = characters(suffix);
  const std::size_t room = suffixLength < maximumLabelLength ? maximumLabelLength - suffixLength : 0;
  return truncateLabel(name, room) + suffix;
}

TrayMenuItem TrayModel::appItem(const json& entry, std::string label, std::optional<std::string> tooltip) const {
  TrayMenuItem item;
  item.title = std::move(label);
  item.action = Action::launch;
  item.represented = textOr(entry, "bundleUrl");
  item.tooltip = std::move(tooltip);
  if (hasText(entry, "iconUrl") && loadedIcon(entry["iconUrl"].get<std::string>()))
    item.iconURL = entry["iconUrl"].get<std::string>();
  return item;
}

// The lists below hold pointers into apps_ and inputs.attachedProjects, so neither may change
// while the rows are built.
std::vector<TrayMenuItem> TrayModel::menu(const TrayMenuInputs& inputs) const {
  std::vector<TrayMenuItem> items;

  TrayMenuItem open;
  open.title = "Open";
  open.action = Action::openWindow;
  open.represented = inputs.selectedModel;
  items.push_back(open);

  TrayMenuItem simulators;
  simulators.title = "Simulators";
  if (inputs.deviceChoices.is_array()) {
    for (const auto& choice : inputs.deviceChoices) {
      TrayMenuItem device;
      device.title = textOr(choice, "name");
      device.action = Action::chooseDevice;
      device.represented = textOr(choice, "model");
      device.checkable = true;
      // Without the hasText check, a choice that has no model would match an empty selectedModel.
      device.checked = hasText(choice, "model") && device.represented == inputs.selectedModel;
      simulators.submenu.push_back(std::move(device));
    }
  }
  items.push_back(std::move(simulators));
  items.push_back(separatorItem());

  if (scanFailed_) items.push_back(disabledItem("(Could not scan for dev servers)"));

  // Attached projects pair with the listed app on the same port, whatever the host.
  std::map<std::string, const json*> appsByPort;
  // If two apps share a port, the later one in apps_ takes the pairing.
  for (const auto& app : apps_) {
    if (auto port = portOfBundleURL(textOr(app, "bundleUrl"))) appsByPort[*port] = &app;
  }
  std::vector<std::pair<const json*, const json*>> attached;
  std::vector<const json*> offline;
  std::set<std::string> attachedBundles;
  for (const auto& project : inputs.attachedProjects) {
    const json* match = nullptr;
    if (project.is_object() && project.contains("knownBundleUrls") && project["knownBundleUrls"].is_array()) {
      // The first known URL with a running port decides: with 8081 and 8082 known and both
      // running, the project gets the app on 8081.
      for (const auto& known : project["knownBundleUrls"]) {
        if (!known.is_string()) continue;
        auto port = portOfBundleURL(known.get<std::string>());
        if (auto found = port ? appsByPort.find(*port) : appsByPort.end(); found != appsByPort.end()) {
          match = found->second;
          break;
        }
      }
    }
    if (match) {
      attached.emplace_back(&project, match);
      attachedBundles.insert(textOr(*match, "bundleUrl"));
    } else {
      offline.push_back(&project);
    }
  }
  std::vector<const json*> discovered;
  for (const auto& app : apps_) {
    if (!attachedBundles.contains(textOr(app, "bundleUrl"))) discovered.push_back(&app);
  }

  if (!attached.empty()) {
    items.push_back(disabledItem("Attached"));
    for (const auto& [project, app] : attached) {
      // The title comes from the project, while the launch URL and icon come from the paired app.
      items.push_back(appItem(*app, truncateLabel(textOr(*project, "name"), maximumLabelLength),
                              textOr(*project, "cwd") + "\nprovider: " + textOr(*project, "preferredProvider")));
    }
  }
  if (!offline.empty()) {
    if (!attached.empty()) items.push_back(separatorItem());
    items.push_back(disabledItem("Attached (offline)"));
    for (const json* project : offline) {
      auto item = disabledItem(truncateLabel(textOr(*project, "name"), maximumLabelLength));
      item.tooltip = textOr(*project, "cwd");
      items.push_back(std::move(item));
    }
  }
  if (!discovered.empty()) {
    if (!attached.empty() || !offline.empty()) items.push_back(separatorItem());
    items.push_back(disabledItem("Discovered"));
    for (const json* app : discovered) items.push_back(appItem(*app, appLabel(*app), std::nullopt));
  }
  // After a failed scan this row is left out, because an empty list then doesn't show that nothing
  // runs.
  if (attached.empty() && offline.empty() && discovered.empty() && !scanFailed_)
    items.push_back(disabledItem("(No apps running)"));

  items.push_back(separatorItem());
  TrayMenuItem login;
  login.title = "Start at Login";
  login.action = Action::toggleLogin;
  login.checkable = true;
  login.checked = inputs.startAtLogin;
  items.push_back(std::move(login));
  TrayMenuItem quit;
  quit.title = "Quit Tarvo";
  quit.action = Action::quit;
  quit.keyEquivalent = "q";
  items.push_back(std::move(quit));
  return items;
}

}  // namespace tarvo::tray
