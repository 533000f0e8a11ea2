/*
 * Runs one sign-in session per app id: handleRequest checks a request, starts the session through
 * the injected function and keeps its reply in sessions_ until finished(), a matching cancel
 * request or cancelAll() answers it. Those three paths take the record out of the map before they
 * call outside code, so a pending reply is used once. A flag shared by the record and its
 * callback, and a shared pointer back to the host, let outcomes that arrive late be recognised and
 * dropped.
 */
#include "tarvo/desktop/webauth/web_authentication_host.h"

#include "app/GObjectPtr.h"
#include "tarvo/desktop/json_values.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace tarvo {
namespace {

nlohmann::json cancelValue() { return {{"type", "cancel"}}; }

// The unsigned char parameter matters: std::tolower is undefined for negative values, which plain
// char can hold for non-ASCII bytes.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

bool webAuthenticationURLAllowed(const std::string& url) {
  app::GUniquePtr<GUri> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  // A missing or empty host is refused before the scheme is looked at, so https alone is not
  // enough.
  if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) return false;
  // GLib returns the scheme in lower case, so unlike the host it needs no lowering.
  const std::string scheme = g_uri_get_scheme(uri.get());
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  // Plain http would let anyone on the network path read or change the sign-in.
  auto host = lowered(g_uri_get_host(uri.get()));
  // Removes the brackets of an IPv6 literal, so "[::1]" compares as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // ".localhost" has ten characters, so the size test asks for something before the dot:
  // "app.localhost" passes, ".localhost" alone does not. The dot is part of the comparison, so
  // "mylocalhost" fails.
  return host == "localhost" || host == "127.0.0.1" || host == "::1" ||
         (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0);
}

WebAuthenticationHost::WebAuthenticationHost(StartWebAuthentication start, std::function<bool()> windowVisible)
    : start_(std::move(start)),
      windowVisible_(std::move(windowVisible)),
      self_(std::make_shared<WebAuthenticationHost*>(this)) {}

// The back pointer is cleared first, so an outcome that arrives while the sheets are being
// cancelled no longer reaches this object. The pending starts still get their cancel answer.
WebAuthenticationHost::~WebAuthenticationHost() {
  *self_ = nullptr;
  cancelAll();
}

void WebAuthenticationHost::handleRequest(const nlohmann::json& request, DesktopBridgeReply reply) {
  using namespace web_authentication_error;
  if (!request.is_object()) {
    reply(BridgeAnswer::failure(invalidRequest));
    return;
  }
  const auto& kind = jsonMember(request, "kind");
  const auto& appId = jsonMember(request, "appId");
  // Only reports whether a sheet could open now and reserves nothing, so a later start can still
  // fail. It comes before the owner check because it needs no sessionOwner.
  if (kind == "prepare") {
    bool available =
        windowVisible_ && windowVisible_() && appId.is_string() && !sessions_.contains(appId.get<std::string>());
    reply(BridgeAnswer::value(
        {{"type", "prepared"}, {"backend", available ? "external" : "unavailable"}, {"nativeConsent", true}}));
    return;
  }
  const auto& owner = jsonMember(request, "sessionOwner");
  if (!owner.is_string() || !appId.is_string()) {
    reply(BridgeAnswer::failure(invalidOwner));
    return;
  }
  const auto app = appId.get<std::string>();
  auto existing = sessions_.find(app);
  if (kind == "cancel") {
    // A matching owner causes two answers: first the pending start's, then the cancel request's
    // own. Another owner, or no running session, gets the same cancel answer and changes nothing.
    if (existing != sessions_.end() && existing->second.owner == owner.get<std::string>()) {
      auto record = std::move(existing->second);
      sessions_.erase(existing);
      *record.current = false;
      if (record.session) record.session->cancel();
      record.reply(BridgeAnswer::value(cancelValue()));
    }
    reply(BridgeAnswer::value(cancelValue()));
    return;
  }
  const auto& url = jsonMember(request, "url");
  // Kinds other than the three known ones end here as well. A second start for a busy app is
  // refused, and the running session keeps its own reply.
  if (kind != "start" || !url.is_string() || !webAuthenticationURLAllowed(url.get<std::string>()) ||
      existing != sessions_.end()) {
    reply(BridgeAnswer::failure(notStarted));
    return;
  }

  WebAuthenticationCallback callback;
  const auto& described = jsonMember(request, "callback");
  const auto& host = jsonMember(described, "host");
  const auto& path = jsonMember(described, "path");
  // Host and path count only as a pair and win over a scheme. With just one of them the scheme is
  // used, if there is one.
  if (host.is_string() && path.is_string()) {
    callback.host = host.get<std::string>();
    callback.path = path.get<std::string>();
  } else if (const auto& scheme = jsonMember(described, "scheme"); scheme.is_string()) {
    callback.scheme = scheme.get<std::string>();
  }
  const bool ephemeral = jsonMember(request, "ephemeral").is_boolean() && jsonMember(request, "ephemeral").get<bool>();

  // The record and the callback share this flag. finished() also compares the pointer itself, so
  // an old session cannot end a newer one with the same app id.
  auto current = std::make_shared<bool>(true);
  std::weak_ptr<WebAuthenticationHost*> weak = self_;
  auto session = start_ ? start_(url.get<std::string>(), callback, ephemeral,
                                 [weak, app, current](WebAuthenticationOutcome outcome) {
                                   auto self = weak.lock();
                                   if (self && *self) (*self)->finished(app, current, std::move(outcome));
                                 })
                        : nullptr;
  if (!session) {
    reply(BridgeAnswer::failure(notStarted));
    return;
  }
  // The reply is moved only once a session exists, because the failure branch above still needs
  // it. The record is stored after start_ returns, so an outcome delivered during that call would
  // find no record and be dropped.
  sessions_.emplace(app, Record{owner.get<std::string>(), std::move(session), std::move(reply), current});
}

void WebAuthenticationHost::finished(const std::string& appId, const std::shared_ptr<bool>& current,
                                     WebAuthenticationOutcome outcome) {
  auto record = sessions_.find(appId);
  if (!*current || record == sessions_.end() || record->second.current != current) return;
  auto ended = std::move(record->second);
  sessions_.erase(record);
  *current = false;
  // A callback URL wins over the cancelled flag. With neither, the error text is sent, or the
  // general one if there is none.
  if (outcome.callbackURL) ended.reply(BridgeAnswer::value({{"type", "success"}, {"url", *outcome.callbackURL}}));
  else if (outcome.cancelled) ended.reply(BridgeAnswer::value(cancelValue()));
  else ended.reply(BridgeAnswer::failure(outcome.error.value_or(web_authentication_error::notStarted)));
}

void WebAuthenticationHost::cancelAll() {
  // Emptying the map first means a reply that starts a new session adds to the fresh map, not to
  // the one being walked.
  auto records = std::exchange(sessions_, {});
  for (auto& [app, record] : records) {
    *record.current = false;
    if (record.session) record.session->cancel();
    record.reply(BridgeAnswer::value(cancelValue()));
  }
}

}  // namespace tarvo
