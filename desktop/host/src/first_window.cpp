#include "tarvo/desktop/host/first_window.h"

#include "layers/gtk_realm_overlay.h"
#include "tarvo/product/bridge/bridge_web_page.h"
#include "realm/compositor/webkit_compositor.h"
#include "realm/notifications/tarvo_geolocation.h"
#include "tarvo/desktop/desktop_runtime.h"
#include "tarvo/desktop/host/product_device_model.h"
#include "tarvo/desktop/resources.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace tarvo {
namespace {

void reportRuntime(const std::optional<std::string>& url, const std::optional<std::string>& error)
{
    if (url)
        std::fprintf(stderr, "[host] runtime page %s\n", url->c_str());
    else
        std::fprintf(stderr, "[host] No Tarvo runtime: %s\n", error.value_or("").c_str());
}

// The realm compositor host as the window controller's compositor.
class RealmCompositor final : public TarvoSurfaceHost {
public:
    explicit RealmCompositor(std::unique_ptr<realm::TarvoSurfaceHost> host)
        : host_(std::move(host))
    {
    }
    void layout(const std::string& layoutJSON) override { host_->layout(layoutJSON); }
    void settle(double dx, double dy) override { host_->settle(dx, dy); }
    void close() override { host_->close(); }
    // Window captures take their surfaces from here once their entry type exists; until then no
    // capture asks.
    void captureSurfaces(std::function<void(std::vector<SurfaceCaptureEntry>)>) override
    {
        std::fputs("[compositor] surface captures are not connected to window captures yet\n", stderr);
    }

private:
    std::unique_ptr<realm::TarvoSurfaceHost> host_;
};

// The web processes load the desktop bridge's extension, which names the frame of every bridge
// request. Their sandbox is fixed when the first one starts, so this runs once per context,
// before any web view exists.
void loadExtensionsOnce(WebKitWebContext* context)
{
    if (g_object_get_data(G_OBJECT(context), "tarvo-web-process-extensions"))
        return;
    g_object_set_data(G_OBJECT(context), "tarvo-web-process-extensions", GINT_TO_POINTER(1));
    loadWebProcessExtensions(context);
}

} // namespace

std::shared_ptr<Host> openFirstWindow(const DesktopOptions& options, std::function<void()> quit)
{
    if (!gtk_init_check())
        return nullptr; // the program ends before this without a display

    loadExtensionsOnce(webkit_web_context_get_default());
    // The device frame joins through HostParts as it lands. Page web views use the default web
    // context, which carries the compositor scheme and geolocation. No application delegate runs
    // yet, so the bridge's "open-window" has nobody to open windows.
    HostParts parts;
    parts.makeDeviceModel = [](const HostPartsRequest& request) { return makeProductDeviceModel(request); };
    parts.installCompositorTransport = [](WebKitUserContentManager* userContent, const std::filesystem::path& scripts) {
        realm::installCompositorTransport(webkit_web_context_get_default(), userContent, scripts,
            libraryDirectory() / "web-process-extensions");
    };
    parts.installGeolocationProvider = [](WebKitUserContentManager*) {
        realm::installGeolocationProvider(webkit_web_context_get_default());
    };
    // The realm process's layers show in the overlay over the web view.
    parts.makeCompositor = [](WebKitWebView* web, GtkWidget* overlay,
                               const std::filesystem::path& scripts) -> std::unique_ptr<TarvoSurfaceHost> {
        return std::make_unique<RealmCompositor>(
            realm::makeCompositorSurfaceHost(web, layers::makeGtkRealmOverlay(overlay), scripts));
    };
    auto host = Host::create(options.url, options.profile, options.ephemeralProfile, std::move(parts), options,
        resourcePath());
    if (!host)
        return nullptr;
    host->setClosedHandler([quit = std::move(quit), owner = options.owner()] {
        // Closing the last window ends the program only when an owner process was named. The
        // main loop may not run yet (the owner was gone at start): quit from inside it.
        if (!owner || !quit)
            return;
        g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        }, new std::function<void()>(quit), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    });
    if (!options.url) {
        std::weak_ptr<Host> weak = host;
        DesktopRuntime::sharedRuntime()->start([weak](std::optional<std::string> url, std::optional<std::string> error) {
            reportRuntime(url, error);
            auto window = weak.lock();
            if (!window)
                return;
            if (url)
                window->loadRuntimeURL(*url);
            else
                window->showSplash(std::string("No Tarvo runtime"), error);
        });
    }
    host->setOwner(options.ownerPid);
    return host;
}

} // namespace tarvo
