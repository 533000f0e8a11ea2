/*
 * Runs one embedded document: builds its web view and container, and passes what happens in it to
 * the host. Navigation decisions, load signals and messages arrive from WebKit on the main thread,
 * are filtered here and go on to the host as scheme requests, load observations, finished loads or
 * relayed messages. The geometry decides both where the document takes the pointer and whether it
 * counts as shown. makeDocument has to run before there is anything to show, and tearDown cuts the
 * ties that lead from the view back to this object.
 */
#include "tarvo/product/webviews/web_view_binding.h"

#include "tarvo/page/popup_budget.h"

#include "tarvo/product/webviews/web_view_host.h"
#include "tarvo/product/webviews/web_view_widgets.h"

#include <cstdio>
#include <utility>
#include "json/BoundedJSON.h"
#include "tarvo/desktop/resources.h"
#include "tarvo/dispatch/process_memory_watch.h"
#include "tarvo/page/splash_page.h"

namespace tarvo::webviews {
namespace {

constexpr const char* documentMessageName = "tarvoWebViewDocument";

// A load that was stopped or replaced by another one is no failure to tell the page about. Either
// error domain can carry it.
bool isCancellation(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// Nothing listens where the document went: the page hears "refused".
bool isRefusal(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE);
}

bool isHTTP(const char* uri) { return uri && (g_str_has_prefix(uri, "http:") || g_str_has_prefix(uri, "https:")); }

}  // namespace

// Without a '#', find gives npos and substr keeps the whole text; "page#top" becomes "page".
std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// The host is kept by reference and used from the signal handlers, so it has to outlive the
// binding's document.
WebViewBinding::WebViewBinding(TarvoWebViewHost& host, std::string id, std::string name)
    : instanceId(std::move(id)), frameName(std::move(name)), host_(host) {}

WebViewBinding::~WebViewBinding() { tearDown(); }

void WebViewBinding::makeDocument(WebKitUserContentManager* userContent, WebKitNetworkSession* session,
                                  WebKitSettings* settings) {
  auto* view = g_object_new(embeddedDocumentType(), "user-content-manager", userContent, "network-session", session,
                            "settings", settings, nullptr);
  document = app::GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(view));
  gtk_widget_set_size_request(GTK_WIDGET(view), 1, 1);
  // Only where the frame shows does the document take the pointer; elsewhere the page does.
  setDocumentHitTest(document.get(), [this](double x, double y) {
    // Before the first geometry the document takes no pointer events. After that its own
    // coordinates are moved by the frame's origin into page coordinates: with the frame at (100,
    // 50), the point (5, 5) is tested as (105, 55).
    if (!geometry) return false;
    return contains({geometry->rect.x + x, geometry->rect.y + y});
  });
  attachNavigation(document.get());
  page::runPageDialogs(document.get());
  // Windows the document opens are the page chrome's pop-up windows, as the page's are, on the
  // same allowance: one for each input of the user's in the document, a few for each load.
  page::popupBudgetOf(WEBKIT_WEB_VIEW(view));
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView* related, WebKitNavigationAction* action, gpointer) {
                     // A true answer means the allowance is used up; returning null from "create"
                     // tells WebKit that no window was made. This handler has no binding as its
                     // data, so tearDown does not disconnect it, and it must not use one.
                     if (page::popupBudgetOf(related).take(webkit_navigation_action_is_user_gesture(action)))
                       return static_cast<GtkWidget*>(nullptr);
                     return GTK_WIDGET(page::openPopupWebView(related));
                   }),
                   nullptr);
  // These handlers take `this` as a raw pointer, which is also the key by which tearDown
  // disconnects them. A handler added with other data would stay connected after the binding is
  // gone.
  g_signal_connect(view, "user-message-received", G_CALLBACK(documentMessage), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(processEnded), this);
  memory = std::make_unique<WebProcessMemoryBound>(document.get(), dispatch::pageMemoryBoundBytes());
  container = app::GObjectPtr<GtkWidget>::retain(newWebViewContainer());
  setContainerDocument(container.get(), GTK_WIDGET(view));
}

// Can run more than once, as the destructor calls it again: after the first run the document and
// container are empty and their blocks are skipped. The view may be kept alive by other
// references, so the handlers and the hit test, which hold a raw `this`, are removed before the
// document is let go.
void WebViewBinding::tearDown() {
  if (document) {
    webkit_web_view_stop_loading(document.get());
    g_signal_handlers_disconnect_by_data(document.get(), this);
    setDocumentHitTest(document.get(), nullptr);
    detachNavigation();
  }
  memory.reset();
  if (container) {
    removeFromLayer(container.get());
    setContainerDocument(container.get(), nullptr);
  }
  container = {};
  document = {};
  queue.clear();
}

// False until a geometry has been set.
bool WebViewBinding::contains(PagePoint point) const { return geometry && frameContains(*geometry, point); }

// Asks the widget as well as the geometry, since a container can be hidden while its last geometry
// still has a clip with an area.
bool WebViewBinding::shown() const {
  return container && gtk_widget_get_visible(container.get()) && geometry && !geometry->clip.empty();
}

bool WebViewBinding::decidePolicyForNavigationAction(WebKitWebView* view, WebKitNavigationPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  // New windows go to the page chrome (the same as the page's own).
  if (webkit_navigation_action_get_frame_name(action))
    return TarvoPageNavigationDelegate::decidePolicyForNavigationAction(view, decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  if (host_.frameScript().isAppScheme(url)) {
    // WebKit must not load such an address itself, so the navigation is dropped and the host gets
    // the URL. Returning true marks the decision as made; it must not be handed to the base class
    // as well.
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    host_.scheme(url, *this);
    return true;
  }
  return TarvoPageNavigationDelegate::decidePolicyForNavigationAction(view, decision);
}

bool WebViewBinding::decidePolicyForNavigationResponse(WebKitWebView* view, WebKitResponsePolicyDecision* decision) {
  // Responses for subframes say nothing about the document's own load and are not reported.
  // Reporting does not decide anything: the base class still settles each response below.
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    const char* uri = webkit_uri_response_get_uri(response);
    const guint status = webkit_uri_response_get_status_code(response);
    // Responses without an HTTP status, such as those of local files, are left out. A 200 is
    // reported as "ok", a 404 as "httpError" with its statusCode.
    if (isHTTP(uri) && status > 0) {
      nlohmann::json observation =
          status < 400 ? nlohmann::json{{"kind", "ok"}} : nlohmann::json{{"kind", "httpError"}, {"statusCode", status}};
      host_.loadObservation(observation, uri ? uri : "", *this);
    }
  }
  return TarvoPageNavigationDelegate::decidePolicyForNavigationResponse(view, decision);
}

gboolean WebViewBinding::loadFailed(WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error, gpointer data) {
  auto* self = static_cast<WebViewBinding*>(data);
  // Set before the early returns, so that cancelled loads and those that fail after the commit
  // also keep loadChanged from reporting a finish.
  self->loadFailed_ = true;  // its finish is not a finished navigation
  // After the commit the new document has already replaced the old one, so such a failure is not
  // reported as a load result. FALSE leaves it to WebKit's default handling.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return FALSE;
  if (isCancellation(error)) return FALSE;
  nlohmann::json observation{{"kind", isRefusal(error) ? "refused" : "ok"}};
  self->host_.loadObservation(observation, uri && *uri ? uri : self->sourceURL, *self);
  return TRUE;  // the document stays as it was; the page reports the failure its own way
}

void WebViewBinding::loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebViewBinding*>(data);
  // The view's URI already changes when a load starts, so the address of the document really in
  // place is recorded at the commit.
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    self->committedURL = uri ? uri : "";
  }
  if (event == WEBKIT_LOAD_STARTED) self->loadFailed_ = false;
  else if (event == WEBKIT_LOAD_FINISHED && !std::exchange(self->loadFailed_, false)) {
    // As a window says what its page loaded.
    const char* uri = webkit_web_view_get_uri(view);
    std::fprintf(stderr, "[webview-host] embedded web view %s loaded %s\n", self->instanceId.c_str(), uri ? uri : "");
    self->host_.loadFinished(*self);
  }
}

void WebViewBinding::processEnded(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<WebViewBinding*>(data);
  constexpr std::uint64_t mebibyte = 1024 * 1024;
  // Holds the bytes used when the memory bound ended the process, and nothing for other endings,
  // which are then explained by `reason`. With a bound of 500 MB and one byte more in use, the log
  // says 501 MB, where rounding down would say 500 against a bound of 500.
  const auto used = self->memory ? self->memory->takeEndedForMemory() : std::nullopt;
  const std::uint64_t boundMB = self->memory ? self->memory->boundBytes() / mebibyte : 0;
  // Rounded up, as the window says it: a fraction of a MB past the bound is past it.
  const std::string why = used ? "the page used " + std::to_string((*used + mebibyte - 1) / mebibyte) +
                                     " MB of memory, more than its bound of " + std::to_string(boundMB) +
                                     " MB, and was ended"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it passed the engine's memory limit"
                          : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API     ? "it was ended on request"
                                                                               : "it crashed or was killed";
  std::fprintf(stderr, "[webview-host] embedded web view %s: web content process terminated: %s\n",
               self->instanceId.c_str(), why.c_str());
  // Only this view says so; the page and the rest of the window go on. It is not started again:
  // a page ended for its memory would only fill it again.
  const std::string detail = used ? "The page used more than " + std::to_string(boundMB) +
                                        " MB of memory, so it was ended to keep the rest of the machine working."
                                  : "Its web content process ended: " + why + ".";
  // The notice is loaded into the same view and so takes the usual path through the load signals,
  // which makes it the document's new committed URL.
  webkit_web_view_load_uri(
      view, splashURL(resourcePath(), std::string("Page ended"), detail, "Open it again to start it again.").c_str());
}

// FALSE for other message names leaves them to other handlers. Under its own name a message counts
// as handled even when it is malformed and dropped.
gboolean WebViewBinding::documentMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), documentMessageName) != 0) return FALSE;
  auto* self = static_cast<WebViewBinding*>(data);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // g_variant_get needs a value of exactly the type its format names, so anything else has to stop
  // here.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbss)"))) return TRUE;
  guint64 id = 0;
  gboolean mainFrame = FALSE;
  const char* url = nullptr;
  const char* text = nullptr;
  // The "&s" strings are borrowed from the message's parameters: they are not freed here and must
  // not be kept after the handler returns.
  g_variant_get(parameters, "(tb&s&s)", &id, &mainFrame, &url, &text);
  if (!mainFrame) return TRUE;  // only the document's own frame speaks for it
  auto body = tarvo::parseJSON(text ? text : "");
  // Empty or unreadable text is relayed as JSON null, so the host still hears that a message came.
  if (body.is_discarded()) body = nullptr;  // undefined and functions travel as nothing
  self->host_.relay(body, *self);
  return TRUE;
}

}  // namespace tarvo::webviews
