// The compositor host on a WebKitGTK page web view: the "tarvo-compositor" scheme and
// start-up scripts on the web context and user content, the page's compositor messages
// (tagged with their frame by the web-process extension), and calls back into the page.
#pragma once

#include <filesystem>
#include <memory>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "realm/compositor/compositor_host.h"
#include "realm/desktop/realm_overlay.h"

namespace tarvo::realm {

// Registers the scheme (secure, readable across origins) on `context`, has its web
// processes load the frame-tagging extension from `extensions`, and adds, at document
// start in every frame, the transport and permission globals followed by "wire.js",
// "notification.js" and "page-shim.js" from `scripts`.
void installCompositorTransport(WebKitWebContext* context, WebKitUserContentManager* userContent,
                                const std::filesystem::path& scripts, const std::filesystem::path& extensions);

// The compositor host of `web`, its realms in a realm process shown through `overlay`.
// `notifications` none: the notification centre is missing.
std::shared_ptr<CompositorHost> makeWebKitCompositorHost(WebKitWebView* web, std::weak_ptr<RealmOverlay> overlay,
                                                         const std::filesystem::path& scripts,
                                                         std::shared_ptr<TarvoNotifications> notifications);

// The same, as the window controller keeps it: closes the host when dropped.
std::unique_ptr<TarvoSurfaceHost> makeCompositorSurfaceHost(WebKitWebView* web, std::shared_ptr<RealmOverlay> overlay,
                                                            const std::filesystem::path& scripts);

}  // namespace tarvo::realm
