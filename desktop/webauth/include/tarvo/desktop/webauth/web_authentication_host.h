#pragma once
// Web sign-in flows of the simulated apps in one simulator window: the page's "web-authentication"
// requests ("prepare", "start", "cancel") run a sign-in sheet over the window and answer once, with
// success, cancel or an error text. At most one running sheet per simulated app. Main thread only.

#include "tarvo/product/bridge/bridge_types.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

// How the flow ends: a URL of a custom scheme, or an https URL on a host and path.
struct WebAuthenticationCallback {
  std::optional<std::string> scheme;
  std::optional<std::string> host;
  std::optional<std::string> path;
};

struct WebAuthenticationOutcome {
  std::optional<std::string> callbackURL;
  bool cancelled = false;
  std::optional<std::string> error;  // a description of the failure, when there is one
};

// A running sheet; destroying it does not end it, cancel() does (without an outcome).
class WebAuthenticationSession {
 public:
  virtual ~WebAuthenticationSession() = default;
  virtual void cancel() = 0;
};

// Opens the sheet; `done` runs once on the main thread (never from inside this call). None when
// it could not be started.
using StartWebAuthentication = std::function<std::unique_ptr<WebAuthenticationSession>(
    const std::string& url, const WebAuthenticationCallback& callback, bool ephemeral,
    std::function<void(WebAuthenticationOutcome)> done)>;

namespace web_authentication_error {
inline constexpr const char* invalidRequest = "invalid authentication request";
inline constexpr const char* invalidOwner = "invalid authentication owner";
inline constexpr const char* notStarted = "The authentication session could not be started.";
}  // namespace web_authentication_error

class WebAuthenticationHost {
 public:
  // `windowVisible` tells whether the anchoring window is shown now.
  WebAuthenticationHost(StartWebAuthentication start, std::function<bool()> windowVisible);
  ~WebAuthenticationHost();
  WebAuthenticationHost(const WebAuthenticationHost&) = delete;
  WebAuthenticationHost& operator=(const WebAuthenticationHost&) = delete;

  void handleRequest(const nlohmann::json& request, DesktopBridgeReply reply);
  // Cancels every running sheet and answers each pending start {"type": "cancel"}.
  void cancelAll();

  bool hasSession(const std::string& appId) const { return sessions_.contains(appId); }

 private:
  struct Record {
    std::string owner;
    std::unique_ptr<WebAuthenticationSession> session;
    DesktopBridgeReply reply;
    std::shared_ptr<bool> current;  // false once this record's outcome no longer counts
  };
  void finished(const std::string& appId, const std::shared_ptr<bool>& current, WebAuthenticationOutcome outcome);

  StartWebAuthentication start_;
  std::function<bool()> windowVisible_;
  std::map<std::string, Record> sessions_;
  std::shared_ptr<WebAuthenticationHost*> self_;
};

// The sign-in page may be opened: https anywhere, plain http only on this machine's loopback.
bool webAuthenticationURLAllowed(const std::string& url);

}  // namespace tarvo
