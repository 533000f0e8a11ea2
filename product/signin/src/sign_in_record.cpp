/*
 * Reads, checks, writes and removes the one sign-in record on disk, and decides which URLs may
 * start or finish a sign-in. Both reading and writing go through the same checks: a record with a
 * badly typed member counts as none, and a write builds a fresh record from known members instead
 * of storing what it was given. Writing reads the stored record first, because a session with the
 * same token inherits some of its members. The URL rules compare parsed parts, but take the scheme
 * from the text as written.
 */
#include "tarvo/product/signin/sign_in_record.h"

#include "net/Url.h"
#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/product/state_files.h"
#include "tarvo/product/url_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>

#ifndef TARVO_COMPANION_WEB_DOMAIN
// Used only when the build does not define the domain itself.
#define TARVO_COMPANION_WEB_DOMAIN "varnette.tarvo.dev"
#endif
#ifndef TARVO_PRODUCT_WEB_DOMAIN
#define TARVO_PRODUCT_WEB_DOMAIN "tarvo.dev"
#endif

namespace tarvo {
namespace {

std::string lowered(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isWhiteSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// For " t1\n" begin stops at 1 and end at 3, which leaves "t1"; text of white space only gives an
// empty string.
std::string trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isWhiteSpace(text[begin])) ++begin;
  while (end > begin && isWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Expects a host already in lower case and without the brackets of an IPv6 address. The dot in the
// suffix admits "app.localhost" but not "mylocalhost".
bool loopbackHost(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || endsWith(host, ".localhost");
}

// The members of a record as every program writes them: a record that holds one of another type
// was not written by any of them (or was cut or damaged), so nothing in it can be trusted.
bool wellFormedRecord(const nlohmann::json& record) {
  const auto& token = jsonMember(record, "token");
  // The token is the one required member; the others are checked only when present.
  if (!token.is_string() || token.get_ref<const std::string&>().empty()) return false;
  if (record.contains("version") && !jsonMember(record, "version").is_number()) return false;
  if (record.contains("user")) {
    const auto& user = jsonMember(record, "user");
    // Null is a valid user, because writeAuth stores null when it gets no usable one.
    if (!user.is_null() && !(user.is_object() && jsonMember(user, "id").is_string())) return false;
  }
  for (const char* key : {"origin", "source", "updatedAt", "accountId", "validatedAt"})
    if (record.contains(key) && !jsonMember(record, key).is_string()) return false;
  return true;
}

}  // namespace

std::string companionWebDomain() { return TARVO_COMPANION_WEB_DOMAIN; }
std::string productWebDomain() { return TARVO_PRODUCT_WEB_DOMAIN; }
std::string defaultSignInOrigin() { return "https://" + companionWebDomain(); }

std::filesystem::path signInRecordPath() { return desktopHomePath(signInRecordFileName); }

nlohmann::json readSignInRecord() {
  auto record = readJSONDictionary(signInRecordPath());
  // An empty record is the ordinary signed-out state and passes without a message.
  if (record.empty() || wellFormedRecord(record)) return record;
  std::fprintf(stderr, "[desktop] %s: a member has the wrong type; read as no sign-in\n", signInRecordPath().c_str());
  return nlohmann::json::object();
}

std::string isoTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char text[32];
  // The text takes 20 characters and a terminator, so it fits; if the time cannot be converted the
  // result is empty.
  if (!gmtime_r(&now, &utc) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return "";
  return text;
}

std::optional<nlohmann::json> writeAuth(const nlohmann::json& session) {
  if (!session.is_object()) return std::nullopt;
  const auto& tokenValue = jsonMember(session, "token");
  if (!tokenValue.is_string()) return std::nullopt;
  const auto token = trimmed(tokenValue.get<std::string>());
  if (token.empty()) return std::nullopt;

  const auto& userValue = jsonMember(session, "user");
  // The user is taken from the given session alone: a write without a usable one stores null even
  // if the same token had a user before.
  nlohmann::json user =
      userValue.is_object() && jsonMember(userValue, "id").is_string() ? userValue : nlohmann::json(nullptr);

  const auto stored = readSignInRecord();
  // A new session drops everything of the old one.
  const nlohmann::json base = jsonMember(stored, "token") == token ? stored : nlohmann::json::object();
  // For the same token the stored origin wins, so a later write cannot move an existing session to
  // another origin.
  const auto& origin = base.contains("origin") ? jsonMember(base, "origin") : jsonMember(session, "origin");
  const auto& source = base.contains("source") ? jsonMember(base, "source") : jsonMember(session, "source");

  nlohmann::json record = {
      {"version", 1},
      {"token", token},
      {"user", std::move(user)},
      {"origin", origin.is_string() ? origin.get<std::string>() : defaultSignInOrigin()},
      {"source", "unknown"},
      {"updatedAt", isoTimeNow()},
  };
  for (const char* key : {"accountId", "validatedAt"}) {
    const auto& given = jsonMember(session, key);
    // Here the order is reversed: a newly given value replaces the stored one, so a refresh can
    // renew "validatedAt" while "accountId" is carried over.
    const auto& value = given.is_string() ? given : jsonMember(base, key);
    if (value.is_string()) record[key] = value;
  }
  constexpr std::array kSources{"cli", "electron", "browser", "unknown"};
  // A source outside the list, such as "desktop", leaves the "unknown" set above.
  if (source.is_string() && std::find(kSources.begin(), kSources.end(), source.get<std::string>()) != kSources.end())
    record["source"] = source;

  if (!writeJSONDictionary(signInRecordPath(), record, true)) return std::nullopt;
  return record;
}

bool clearSignInRecord() {
  std::error_code error;
  // Removing a file that does not exist returns false but sets no error, so clearing twice
  // succeeds.
  std::filesystem::remove(signInRecordPath(), error);
  return !error;
}

nlohmann::json signInEventValue(const nlohmann::json& record) {
  if (!record.is_object() || record.empty()) return {{"token", nullptr}, {"user", nullptr}};
  return record;
}

bool allowedLogin(const std::string& url, const std::optional<std::string>& launchURL) {
  auto uri = net::parseURL(url);
  if (!uri || !uri->host) return false;
  auto host = lowered(*uri->host);
  // "[::1]" becomes "::1", the form that loopbackHost compares.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (uri->path != "/auth/login") return false;
  // GLib lower-cases schemes; the rule is about the scheme as written.
  const auto scheme = url.substr(0, url.find(':'));
  // The added dot keeps the match on whole labels: "app." before the domain passes, "evil" joined
  // straight to it does not.
  const auto within = [&](const std::string& domain) { return host == domain || endsWith(host, "." + domain); };
  if (scheme == "https" && (within(companionWebDomain()) || within(productWebDomain()))) return true;
  // Any scheme gets here, but being a loopback host is not enough: the port has to match the
  // runtime page's too, since that is part of the origin.
  return loopbackHost(host) && sameOrigin(url, launchURL);
}

bool isSignInCallback(const std::string& url) {
  auto uri = net::parseURL(url);
  if (!uri) return false;
  // Scheme and host exactly as written: GLib lower-cases the scheme, so look at the text.
  if (url.rfind("tarvo:", 0) != 0) return false;
  return uri->host == "auth-callback" && uri->port == -1 && uri->path.empty() && (!uri->query || uri->query->empty()) &&
         !uri->userinfo;
}

}  // namespace tarvo
