#include "tarvo/desktop/host/first_window.h"
#include "tarvo/desktop/host/device_frame_view.h"

#include "layers/gtk_realm_overlay.h"
#include "tarvo/product/bridge/bridge_web_page.h"
#include "tarvo/product/webviews/web_view_host.h"
#include "realm/compositor/webkit_compositor.h"
#include "realm/notifications/tarvo_geolocation.h"
#include "tarvo/services/geolocation_provider.h"
#include "tarvo/desktop/desktop_runtime.h"
#include "tarvo/desktop/host/product_device_model.h"
#include "tarvo/desktop/resources.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace tarvo {
void reportRuntime(const std::optional<std::string>& url, const std::optional<std::string>& error) {
  if (url) std::fprintf(stderr, "[host] runtime page %s\n", url->c_str());
  else std::fprintf(stderr, "[host] No Tarvo runtime: %s\n", error.value_or("").c_str());
}

namespace {

// The web processes load the desktop bridge's extension, which names the frame of every bridge
// request. Their sandbox is fixed when the first one starts, so this runs once per context,
// before any web view exists.
void loadExtensionsOnce(WebKitWebContext* context) {
  if (g_object_get_data(G_OBJECT(context), "tarvo-web-process-extensions")) return;
  g_object_set_data(G_OBJECT(context), "tarvo-web-process-extensions", GINT_TO_POINTER(1));
  loadWebProcessExtensions(context);
}

}  // namespace

bool openDisplay() {
  if (gtk_init_check()) return true;
  std::fputs("[host] no display: simulator windows cannot open (set DISPLAY, or run under Xvfb)\n", stderr);
  return false;
}

std::shared_ptr<Host> makeDesktopHost(const std::optional<std::string>& url, const std::string& profile, bool ephemeral,
                                      const DesktopOptions& options, ProductDeviceModelServices services,
                                      std::function<void(const std::shared_ptr<Host>&)> startHarness) {
  loadExtensionsOnce(webkit_web_context_get_default());
  // Page web views use the default web context, which carries the compositor scheme and
  // geolocation.
  HostParts parts;
  parts.makeDeviceModel = [services = std::move(services)](const HostPartsRequest& request) {
    return makeProductDeviceModel(request, services);
  };
  // The device body beneath the page, drawn from the frame art.
  parts.makeDeviceFrame = [](WebKitUserContentManager* userContent, std::function<nlohmann::json()> state) {
    return makeDeviceFrameView(userContent, std::move(state), resourcePath() / "js");
  };
  parts.installCompositorTransport = [](WebKitUserContentManager* userContent, const std::filesystem::path& scripts) {
    realm::installCompositorTransport(webkit_web_context_get_default(), userContent, scripts,
                                      libraryDirectory() / "web-process-extensions");
  };
  parts.installGeolocationProvider = [](WebKitUserContentManager*) {
    services::installGeolocationProvider(webkit_web_context_get_default(),
                                         services::readFixedLocation(realm::fixedLocationFile()));
  };
  // Native web views over the page's iframe[data-tarvo-webview] placeholders.
  parts.installWebViewHost = [](WebKitUserContentManager* userContent) { webviews::installWebViewHost(userContent); };
  parts.attachWebViewHost = webviews::attachWebViewHost;
  parts.webViewHostClaimsNavigation = webviews::webViewHostClaimsNavigation;
  parts.detachWebViews = webviews::detachWebViews;
  // The realm process's layers show in the overlay over the web view.
  parts.makeCompositor = [](WebKitWebView* web, GtkWidget* overlay,
                            const std::filesystem::path& scripts) -> std::unique_ptr<TarvoSurfaceHost> {
    return realm::makeCompositorSurfaceHost(web, layers::makeGtkRealmOverlay(overlay), scripts);
  };
  parts.startHarness = std::move(startHarness);
  return Host::create(url, profile, ephemeral, std::move(parts), options, resourcePath());
}

}  // namespace tarvo
