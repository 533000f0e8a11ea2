#pragma once
// A web sign-in sheet: a modal window over its parent with a web view of its own, which ends when
// the page navigates to the callback URL (a custom scheme, or an https host and path). The
// callback is caught in the navigation policy and never loaded. Closing the window cancels.

#include "app/GObjectPtr.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::web {

struct AuthenticationSheetRequest {
  std::string url;
  // Exactly one way of ending: a scheme, or an https host with a path.
  std::optional<std::string> callbackScheme;
  std::optional<std::string> callbackHost;
  std::optional<std::string> callbackPath;
  // Cookies and storage kept only while the sheet is open.
  bool ephemeral = false;
  GtkWindow* parent = nullptr;
};

struct AuthenticationSheetResult {
  std::optional<std::string> callbackURL;  // set on success
  bool cancelled = false;                  // closed by the user
};

class AuthenticationSheet {
 public:
  using Completion = std::function<void(AuthenticationSheetResult)>;

  // Shows the sheet and loads the URL; `done` runs once, later, on the main thread.
  static std::unique_ptr<AuthenticationSheet> open(const AuthenticationSheetRequest& request, Completion done);
  ~AuthenticationSheet();
  AuthenticationSheet(const AuthenticationSheet&) = delete;
  AuthenticationSheet& operator=(const AuthenticationSheet&) = delete;

  // Closes the sheet without an answer.
  void cancel();
  // Whether a URL ends the flow described by the request.
  static bool isCallback(const AuthenticationSheetRequest& request, const std::string& url);

  GtkWindow* window() const { return window_; }
  WebKitWebView* webView() const { return view_; }

 private:
  AuthenticationSheet(AuthenticationSheetRequest request, Completion done);
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self);
  static gboolean closeRequested(GtkWindow*, gpointer self);
  void finish(AuthenticationSheetResult result);
  void closeWindow();

  AuthenticationSheetRequest request_;
  Completion done_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // owned by the window
  app::GObjectPtr<WebKitNetworkSession> session_;
  std::shared_ptr<AuthenticationSheet*> self_;
};

}  // namespace tarvo::web
