// The desktop process's run. The application object, its delegate and the windows join this
// file when they are built; until then the process runs the main loop itself and does what the
// launch asks of the runtime supervisor and the node host, reporting the outcome on stderr.

#include <glib.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include "tarvo/desktop/desktop_entry.h"
#include "tarvo/desktop/desktop_runtime.h"
#include "tarvo/desktop/host/first_window.h"
#include "tarvo/desktop/node_host_library.h"
#include "tarvo/dispatch/signal_watch.h"

namespace tarvo {
namespace {

struct MainLoopDeleter {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

bool isDevTarvoURL(const std::string& url)
{
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr), &g_uri_unref);
    return uri && g_uri_get_host(uri.get()) && std::string_view(g_uri_get_host(uri.get())) == "dev";
}

} // namespace

int runDesktopProcess(const DesktopOptions& options)
{
    std::unique_ptr<GMainLoop, MainLoopDeleter> loop(g_main_loop_new(nullptr, FALSE));

    // SIGTERM and SIGINT end the process in order; the sources live as long as the process runs.
    static std::vector<dispatch::SignalWatch> terminationSources;
    for (int signum : {SIGTERM, SIGINT}) {
        std::signal(signum, SIG_IGN);
        terminationSources.emplace_back(signum, [mainLoop = loop.get()] { g_main_loop_quit(mainLoop); });
    }

    if (options.varnette) {
        std::fputs("[host] the companion window is not available in this build\n", stderr);
        return 1;
    }
    if (options.capture) {
        // A capture run that can never capture must not wait forever: fail as a capture would.
        std::fputs("[host] capture runs are not available in this build\n", stderr);
        return 1;
    }

    // Every mode left shows windows: without a display, say so and end before anything starts
    // (no daemon is left behind for windows that can never open).
    if (!gtk_init_check()) {
        std::fputs("[host] no display: simulator windows cannot open (set DISPLAY, or run under Xvfb)\n", stderr);
        return 1;
    }

    // A bare launch opens its window when launching finishes; a launch URL or a capture or
    // serve run opens one now; a "tarvo://dev" URL leaves the window to the URL handler.
    bool opensWindow = options.bare() || !(options.launchTarvoURL && isDevTarvoURL(*options.launchTarvoURL));
    if (opensWindow && options.compositor == "node")
        loadNodeHostLibrary();
    std::shared_ptr<Host> window;
    if (opensWindow)
        window = openFirstWindow(options, [mainLoop = loop.get()] { g_main_loop_quit(mainLoop); });

    g_main_loop_run(loop.get());
    window.reset();
    DesktopRuntime::sharedRuntime()->close();
    return 0;
}

} // namespace tarvo
