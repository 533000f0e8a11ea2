/*
 * Runs a web sign-in in a GTK window and reports how it ended. The constructor builds the window
 * and view, connects the signals and starts the load. Navigations pass through decidePolicy, which
 * catches the callback URL and queues finish on the main loop, while a close request calls finish
 * directly. finish, cancel and the destructor clear done_ before closeWindow, so the completion
 * runs at most once.
 */
#include "web/AuthenticationSheet.h"

#include <algorithm>
#include <cctype>

namespace tarvo::web {
namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

constexpr int kDefaultWidth = 520;
constexpr int kDefaultHeight = 680;

}  // namespace

bool AuthenticationSheet::isCallback(const AuthenticationSheetRequest& request, const std::string& url) {
  // Percent escapes in the path stay undecoded, so the exact comparison below sees them as
  // written: %2F does not match a slash.
  app::GUniquePtr<GUri> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return false;
  const std::string scheme = g_uri_get_scheme(uri.get());
  // With both host and path set, callbackScheme is not consulted: the URL must be https, its host
  // may differ in case, its path may not.
  if (request.callbackHost && request.callbackPath) {
    const char* host = g_uri_get_host(uri.get());
    return scheme == "https" && host && equalIgnoringCase(host, *request.callbackHost) &&
           g_uri_get_path(uri.get()) == *request.callbackPath;
  }
  return request.callbackScheme && equalIgnoringCase(scheme, *request.callbackScheme);
}

std::unique_ptr<AuthenticationSheet> AuthenticationSheet::open(const AuthenticationSheetRequest& request,
                                                               Completion done) {
  std::unique_ptr<AuthenticationSheet> sheet(new AuthenticationSheet(request, std::move(done)));
  return sheet;
}

AuthenticationSheet::AuthenticationSheet(AuthenticationSheetRequest request, Completion done)
    : request_(std::move(request)), done_(std::move(done)), self_(std::make_shared<AuthenticationSheet*>(this)) {
  // A new ephemeral session comes with a reference to take over; the default one is shared, so a
  // reference is added.
  session_ = request_.ephemeral ? app::GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral())
                                : app::GObjectPtr<WebKitNetworkSession>::retain(webkit_network_session_get_default());
  window_ = GTK_WINDOW(gtk_window_new());
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, "Sign In");
  gtk_window_set_default_size(window_, kDefaultWidth, kDefaultHeight);
  if (request_.parent) {
    gtk_window_set_transient_for(window_, request_.parent);
    gtk_window_set_modal(window_, TRUE);
    gtk_window_set_destroy_with_parent(window_, TRUE);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_.get(), nullptr));
  gtk_window_set_child(window_, GTK_WIDGET(view_));
  // Connected before the load starts, so that the first navigation is checked too.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), this);
  g_signal_connect(window_, "close-request", G_CALLBACK(closeRequested), this);
  gtk_window_present(window_);
  webkit_web_view_load_uri(view_, request_.url.c_str());
}

AuthenticationSheet::~AuthenticationSheet() {
  *self_ = nullptr;
  done_ = nullptr;
  closeWindow();
}

void AuthenticationSheet::cancel() {
  done_ = nullptr;
  closeWindow();
}

void AuthenticationSheet::closeWindow() {
  // A null window_ marks a closed sheet, so the destructor may follow finish or cancel.
  if (!window_) return;
  // The handlers go first, so that stopping the load and destroying the window cannot call back
  // into this object.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  webkit_web_view_stop_loading(view_);
  gtk_window_destroy(window_);
  g_object_unref(window_);
  window_ = nullptr;
  view_ = nullptr;
}

gboolean AuthenticationSheet::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<AuthenticationSheet*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !isCallback(self->request_, uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  // Ends outside WebKit's signal: the owner may destroy the sheet from its completion.
  std::weak_ptr<AuthenticationSheet*> weak = self->self_;
  // Copied, because the text belongs to the request, which may be gone when the idle task runs.
  std::string url = uri;
  auto* pending = new std::function<void()>([weak, url] {
    // Once the sheet is destroyed the lock fails or yields a null pointer, and the task does
    // nothing.
    auto sheet = weak.lock();
    if (sheet && *sheet) (*sheet)->finish({url, false});
  });
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer task) -> gboolean {
        (*static_cast<std::function<void()>*>(task))();
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer task) { delete static_cast<std::function<void()>*>(task); });
  return TRUE;
}

gboolean AuthenticationSheet::closeRequested(GtkWindow*, gpointer data) {
  static_cast<AuthenticationSheet*>(data)->finish({std::nullopt, true});
  // TRUE stops GTK's default close, as finish has already destroyed the window.
  return TRUE;
}

void AuthenticationSheet::finish(AuthenticationSheetResult result) {
  // Moved to a local and called last, with no member used afterwards, because the completion may
  // destroy this sheet.
  auto done = std::exchange(done_, nullptr);
  closeWindow();
  if (done) done(std::move(result));
}

}  // namespace tarvo::web
