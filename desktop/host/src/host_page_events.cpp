// A simulator window's answers to its page: console lines, surface layouts, navigations,
// permissions, new windows, the context menu and the end of the web content process.

#include "tarvo/desktop/host/host.h"

#include "app/GObjectPtr.h"

#include "tarvo/desktop/host/navigation_policy.h"
#include "tarvo/desktop/host/open_external_url.h"
#include "tarvo/desktop/host/page_scripts.h"
#include "tarvo/desktop/host/surface_layout_commit.h"
#include "tarvo/desktop/launch_url.h"
#include "tarvo/page/popup_budget.h"

#include <cstdio>
#include <memory>
#include "json/BoundedJSON.h"

namespace tarvo {
namespace {

std::string textOf(JSCValue* value) {
  app::GUniquePtr<char> text(jsc_value_to_string(value));
  return text ? text.get() : "";
}

bool isCancellation(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

}  // namespace

void Host::connectWebViewSignals() {
  WebKitWebView* view = web_->get();
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), this);
  attachNavigation(view);  // downloads and responses as every page web view; actions below
  page::runPageDialogs(view);
  g_signal_connect(view, "create", G_CALLBACK(createWebView), this);
  page::popupBudgetOf(view);  // hears the user's input from now on
  g_signal_connect(view, "permission-request", G_CALLBACK(permissionRequest), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(contextMenu), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(webProcessTerminated), this);

  actions_ = app::GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
  GSimpleAction* inspect = g_simple_action_new("inspect", nullptr);
  g_signal_connect(inspect, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                     static_cast<Host*>(self)->inspectFromContextMenu();
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(actions_.get()), G_ACTION(inspect));
  g_object_unref(inspect);
  gtk_widget_insert_action_group(GTK_WIDGET(view), "host", G_ACTION_GROUP(actions_.get()));
}

void Host::consoleMessage(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  auto* host = static_cast<Host*>(self);
  std::string text = textOf(value);
  std::fprintf(stderr, "[page] %s\n", text.c_str());
  if ((text.starts_with("uncaught ") || text.starts_with("unhandled ")) && host->product_)
    host->product_->logFailure(text);
}

void Host::surfaceLayoutMessage(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  auto* host = static_cast<Host*>(self);
  if (!host->web_) return;
  app::GUniquePtr<char> json(jsc_value_to_json(value, 0));
  auto body = tarvo::parseJSON(json ? json.get() : "");
  auto check = checkSurfaceLayoutCommit(body);
  if (!check.commit) {
    if (!check.problem.empty()) std::fprintf(stderr, "[host] %s\n", check.problem.c_str());
    return;
  }
  const auto& commit = *check.commit;
  host->web_->queueSurfaceLayout(commit.surfacesJSON, commit.marker, commit.revision, commit.at,
                                 {commit.viewportWidth, commit.viewportHeight});
}

void Host::loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<Host*>(self);
  if (host->frame_ && (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED))
    host->frame_->pageLoading(event == WEBKIT_LOAD_STARTED);
  if (event == WEBKIT_LOAD_STARTED) {
    host->loadFailed_ = false;
    const char* uri = webkit_web_view_get_uri(view);
    host->loadStartedURL_ = uri ? uri : "";
  } else if (event == WEBKIT_LOAD_COMMITTED) host->didCommitNavigation();
  else if (event == WEBKIT_LOAD_FINISHED && std::exchange(host->loadFailed_, false)) {
    // The engine ends a failed load with a finish too; the failure was reported already.
  } else if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    host->didFinishNavigation(uri ? uri : "");
  }
}

void Host::didCommitNavigation() {
  web_->forgetSurfaceLayouts();
  if (product_) product_->endDeviceTurn();
  if (parts_.detachWebViews) parts_.detachWebViews(web_->get());
  const char* uri = webkit_web_view_get_uri(web_->get());
  bool wasEngineDocument = engineDocumentCommitted_;
  engineDocumentCommitted_ = uri && validLaunchURL(uri).has_value();
  if (engineDocumentCommitted_ && captureCommitted_) captureCommitted_();
  // The engine gives up on some addresses (ports it will not open) without reporting a failure:
  // the page it was asked for becomes a blank document instead.
  if (options_.capture && !wasEngineDocument && !engineDocumentCommitted_ && validLaunchURL(loadStartedURL_) &&
      loadStartedURL_ != (uri ? uri : ""))
    captureLoadFailed("cannot load " + loadStartedURL_ +
                      ": the web engine refused to open it (it blocks some addresses, such as the ports of other "
                      "services)");
}

void Host::didFinishNavigation(const std::string& url) {
  std::fprintf(stderr, "[host] loaded %s\n", url.c_str());
  if (!splashLoading_ || !url.starts_with("file:")) return;
  splashLoading_ = false;
  if (!pendingRuntimeURL_) return;
  std::string runtimeURL = *std::exchange(pendingRuntimeURL_, std::nullopt);
  // On the next turn of the main loop, unless a launch URL was adopted by then.
  auto pending = std::make_unique<std::pair<std::weak_ptr<Host>, std::string>>(weak_from_this(), runtimeURL);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* item = static_cast<std::pair<std::weak_ptr<Host>, std::string>*>(data);
        if (auto self = item->first.lock(); self && !(self->product_ && self->product_->launchURL()))
          self->loadRuntimeURL(item->second);
        return G_SOURCE_REMOVE;
      },
      pending.release(),
      +[](gpointer data) { delete static_cast<std::pair<std::weak_ptr<Host>, std::string>*>(data); });
}

gboolean Host::loadFailed(WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error, gpointer self) {
  // Only failures before the new document committed are provisional.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return FALSE;
  auto* host = static_cast<Host*>(self);
  if (isCancellation(error)) return FALSE;
  // The engine reports failures of the main frame only: a navigation stopped by the rules
  // before its request left, or one that waited for its response to learn its frame, is now
  // known to be the main frame's, and refused.
  const std::string url = uri ? uri : "";
  if (host->refusesMainFrameNavigation(url)) {
    host->loadFailed_ = true;  // the page stays; its finish is no new load
    return TRUE;               // no splash, no error page
  }
  // Rules still being built for a new launch origin may have stopped a load of it: once they
  // are in place it goes again.
  if (host->navigationRules_ && host->product_ && httpOrigin(url) && host->product_->allowsNavigation(url) &&
      !host->navigationRules_->follows(host->product_->navigationScope().anyOrigin,
                                       host->product_->navigationScope().origin)) {
    host->loadFailed_ = true;
    host->loadURL(url);
    return TRUE;
  }
  host->didFailProvisionalNavigation(error);
  host->loadFailed_ = true;          // after a splash load this may have started
  return host->product_ != nullptr;  // the splash page stands in for the engine's error page
}

void Host::didFailProvisionalNavigation(const GError* error) {
  std::fprintf(stderr, "[host] load failed %s\n", error->message);
  if (options_.capture && !engineDocumentCommitted_) captureLoadFailed(error->message);
  if (!options_.capture || engineDocumentCommitted_) {
    if (product_) showSplash(std::string("Runtime unreachable"), std::string(error->message));
  }
}

void Host::captureLoadFailed(const std::string& error) {
  if (earlyLoadError_) return;  // the first failure is the one that ends the run
  earlyLoadError_ = error;
  if (captureFailedEarly_) captureFailedEarly_(error);
}

NavigationDecision Host::decideNavigationFor(WebKitWebView* view, WebKitNavigationAction* action,
                                             const std::string& url, std::optional<bool> mainFrame) {
  NavigationRequest request;
  request.url = url;
  request.hasDeviceModel = product_ != nullptr;
  request.mainFrame = mainFrame;
  request.claimedByWebViewHost =
      action && parts_.webViewHostClaimsNavigation && parts_.webViewHostClaimsNavigation(view, action);
  auto allows = [this](const std::string& target) { return product_ && product_->allowsNavigation(target); };
  return decideNavigation(request, resources_ / "splash.html", allows);
}

bool Host::refusesMainFrameNavigation(const std::string& url) {
  switch (decideNavigationFor(nullptr, nullptr, url, true)) {
    case NavigationDecision::openExternally: openExternalURL(url); return true;
    case NavigationDecision::cancel: return true;
    default: return false;
  }
}

bool Host::decidePolicyForNavigationAction(WebKitWebView* view, WebKitNavigationPolicyDecision* navigation) {
  auto* decision = WEBKIT_POLICY_DECISION(navigation);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  if (webkit_navigation_action_get_frame_name(action))
    return TarvoPageNavigationDelegate::decidePolicyForNavigationAction(view, navigation);  // a new window
  // The action does not say which frame it navigates (a script's location change, a link and a
  // load of a subframe all look alike here), so the main frame's rules wait for the response.
  std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  switch (decideNavigationFor(view, action, url, std::nullopt)) {
    case NavigationDecision::download: webkit_policy_decision_download(decision); break;
    case NavigationDecision::allow:
    case NavigationDecision::decideAtResponse: webkit_policy_decision_use(decision); break;
    case NavigationDecision::openExternally:
      openExternalURL(url);
      webkit_policy_decision_ignore(decision);
      break;
    case NavigationDecision::cancel: webkit_policy_decision_ignore(decision); break;
  }
  return true;
}

bool Host::decidePolicyForNavigationResponse(WebKitWebView* view, WebKitResponsePolicyDecision* decision) {
  // Here the engine names the main frame's own document: the main frame's rules apply to it,
  // whatever started the navigation.
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    if (refusesMainFrameNavigation(uri ? uri : "")) {
      webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
      loadFailed_ = true;  // the refused load ends with a finish that loaded nothing
      return true;
    }
  }
  return TarvoPageNavigationDelegate::decidePolicyForNavigationResponse(view, decision);
}

GtkWidget* Host::createWebView(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
  auto* host = static_cast<Host*>(self);
  // One window for each input of the user's, a few for each load, whoever in the page asks.
  if (auto refused = page::popupBudgetOf(view).take(webkit_navigation_action_is_user_gesture(action))) {
    std::fprintf(stderr, "[host] no new window: %s\n", refused->c_str());
    return nullptr;
  }
  if (host->product_) return GTK_WIDGET(page::openPopupWebView(view));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && *uri) openExternalURL(std::string(uri));
  return nullptr;
}

gboolean Host::permissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  auto* host = static_cast<Host*>(self);
  bool grant = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media))
      grant = host->product_ && !webkit_user_media_permission_is_for_audio_device(media);
    else grant = host->grantsDevicePermission();
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    grant = host->grantsDevicePermission();
  } else {
    return FALSE;
  }
  if (grant) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

gboolean Host::contextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer self) {
  auto* host = static_cast<Host*>(self);
  if (!host->product_) return FALSE;
  if (webkit_context_menu_get_n_items(menu) > 0)
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  GAction* inspect = g_action_map_lookup_action(G_ACTION_MAP(host->actions_.get()), "inspect");
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(inspect, "Inspect", nullptr));
  return FALSE;
}

void Host::inspectFromContextMenu() {
  if (web_)
    webkit_web_view_evaluate_javascript(web_->get(), inspectScript, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Host::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<Host*>(self)->webProcessEnded(reason);
}

}  // namespace tarvo
