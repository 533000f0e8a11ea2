#pragma once
// The sign-in methods of one simulator window's bridge ("auth-read", "auth-take-handoff",
// "auth-write", "auth-clear", "auth-refresh", "auth-login") and the sign-in callback it takes.
// Main thread only.

#include "tarvo/product/bridge/bridge_types.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

class DesktopBridge;

// How a web sign-in sheet ended: with the callback URL, cancelled by the user, or an error text.
struct SignInSheetOutcome {
  std::optional<std::string> callbackURL;
  bool cancelled = false;
  std::optional<std::string> error;
};

// Opens a sign-in sheet over the window on `url` that ends on a URL of `callbackScheme`; `done`
// runs once on the main thread unless the sheet is cancelled through the returned function. A
// null function: the sheet could not be opened.
using OpenSignInSheet = std::function<std::function<void()>(const std::string& url, const std::string& callbackScheme,
                                                            std::function<void(SignInSheetOutcome)> done)>;

struct SignInHooks {
  // The runtime page's URL (its origin may sign in on loopback).
  std::function<std::optional<std::string>()> launchURL;
  // Sends an event to this window's page.
  std::function<void(const std::string& name, const nlohmann::json& value)> emit;
  // Makes the window key, brings it to the front and activates the application.
  std::function<void()> bringToFront;
  std::function<void(const std::string& message)> logFailure;
  OpenSignInSheet openSheet;
};

namespace sign_in_error {
inline constexpr const char* invalidSession = "invalid session or write failed";
inline constexpr const char* notCleared = "could not clear session";
inline constexpr const char* untrustedOrigin = "untrusted auth origin";
inline constexpr const char* invalidResponse = "invalid auth response";
inline constexpr const char* untrustedLoginURL = "untrusted login URL";
inline constexpr const char* alreadyOpen = "sign-in is already open";
inline constexpr const char* notOpened = "could not open sign-in";
}  // namespace sign_in_error

class SignIn {
 public:
  // The record's watch belongs to the window models (one for the process), not to this.
  explicit SignIn(SignInHooks hooks);
  ~SignIn();
  SignIn(const SignIn&) = delete;
  SignIn& operator=(const SignIn&) = delete;

  // Installs the six "auth-*" methods on the bridge.
  void installOn(DesktopBridge& bridge);

  void read(DesktopBridgeReply reply);
  void takeHandoff(DesktopBridgeReply reply);
  void write(const nlohmann::json& session, DesktopBridgeReply reply);
  void clear(DesktopBridgeReply reply);
  void refresh(const std::optional<nlohmann::json>& origin, DesktopBridgeReply reply);
  void login(const std::optional<nlohmann::json>& url, DesktopBridgeReply reply);

  // Takes a sign-in callback URL: only while a sign-in this window started waits for it, and
  // only once (a callback nobody asked for would sign the user in to someone else's session).
  bool handleAuthURL(const std::string& url);

  bool signInOpen() const { return static_cast<bool>(cancelSheet_); }
  bool awaitingCallback() const { return awaitingCallback_; }
  const std::optional<std::string>& pendingHandoff() const { return pendingAuthHandoff_; }

  // Cancels the sign-in sheet and the service calls in flight.
  void close();

  struct Session;

 private:
  void sheetEnded(SignInSheetOutcome outcome);

  SignInHooks hooks_;
  std::shared_ptr<Session> session_;
  std::function<void()> cancelSheet_;
  bool awaitingCallback_ = false;
  // False once the current sheet's answer no longer counts.
  std::shared_ptr<bool> generationAlive_;
  std::optional<std::string> pendingAuthHandoff_;
  std::shared_ptr<SignIn*> self_;
};

}  // namespace tarvo
