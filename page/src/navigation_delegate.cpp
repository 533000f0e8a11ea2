/*
 * Decides which responses of a web view are shown and which become downloads, and hands each
 * download of that view to TarvoPageDownload. Attaching connects to two sources: the view for
 * policy decisions and its network session for started downloads. A response turned into a
 * download here comes back through the session's signal, where it is matched to the view and given
 * the window to ask over.
 */
#include "tarvo/page/page_dialogs.h"
#include "tarvo/page/page_download.h"

#include <libsoup/soup.h>

namespace tarvo::page {

bool responseIsAttachment(WebKitURIResponse* response) {
  if (!response) return false;
  // Custom schemes may carry headers too; only HTTP responses count.
  char* scheme = g_uri_parse_scheme(webkit_uri_response_get_uri(response));
  // The scheme is null when the URI has none, and that counts as not HTTP.
  const bool isHTTP = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition = headers ? soup_message_headers_get_one(headers, contentDispositionHeader) : nullptr;
  return isAttachmentResponse(isHTTP && headers,
                              disposition ? std::optional<std::string_view>(disposition) : std::nullopt);
}

TarvoPageNavigationDelegate::~TarvoPageNavigationDelegate() { detachNavigation(); }

// May be called again for another view, since the old connections are dropped first. The weak
// pointers set view_ and session_ to null when those objects go, so detaching later does not touch
// a freed object.
void TarvoPageNavigationDelegate::attachNavigation(WebKitWebView* view) {
  detachNavigation();
  view_ = view;
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), this);
  // Downloads are announced by the view's network session, for all of its views.
  session_ = webkit_web_view_get_network_session(view_);
  g_object_add_weak_pointer(G_OBJECT(session_), reinterpret_cast<gpointer*>(&session_));
  g_signal_connect(session_, "download-started", G_CALLBACK(downloadStarted), this);
}

void TarvoPageNavigationDelegate::detachNavigation() {
  if (view_) {
    // The handlers carry this object as plain user data, so they must be gone before it is
    // destroyed.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    view_ = nullptr;
  }
  if (session_) {
    g_signal_handlers_disconnect_by_data(session_, this);
    g_object_remove_weak_pointer(G_OBJECT(session_), reinterpret_cast<gpointer*>(&session_));
    session_ = nullptr;
  }
}

gboolean TarvoPageNavigationDelegate::decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                                   WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<TarvoPageNavigationDelegate*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      return self->decidePolicyForNavigationAction(view, WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return self->decidePolicyForNavigationResponse(view, WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  // FALSE leaves a decision of an unhandled type to WebKit's default.
  return FALSE;
}

bool TarvoPageNavigationDelegate::decidePolicyForNavigationAction(WebKitWebView*, WebKitNavigationPolicyDecision*) {
  // This engine turns links with a download attribute into downloads itself and does not tell
  // the embedder, so every other action is allowed as it is.
  return false;
}

bool TarvoPageNavigationDelegate::decidePolicyForNavigationResponse(WebKitWebView*,
                                                                    WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  // A response is shown only when the engine can display its type and it is no attachment:
  // text/html sent over HTTPS as an attachment is downloaded.
  if (webkit_response_policy_decision_is_mime_type_supported(decision) && !responseIsAttachment(response))
    webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
  else webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return true;
}

void TarvoPageNavigationDelegate::downloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<TarvoPageNavigationDelegate*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  // The session also announces downloads of other views and ones without a view; both are passed
  // over here.
  if (view && view == self->view_) self->beginDownload(download, view);
}

void TarvoPageNavigationDelegate::beginDownload(WebKitDownload* download, WebKitWebView* view) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  // A view outside any window gives a null window, and such a download is cancelled when it asks
  // for its destination.
  TarvoPageDownload::begin(download, root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
}

}  // namespace tarvo::page
