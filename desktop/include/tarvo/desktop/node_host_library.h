#pragma once
// The node host: a shared library (lib/tarvo/libtarvo-node-host.so) loaded at run time in the
// "node" compositor mode. It exports the C entry "TarvoNodeHostLibrary", which answers the
// library's single object implementing the interface below.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkWidget GtkWidget;

namespace tarvo {

struct SurfaceCaptureEntry;

// A window's compositor, on both sides of the library boundary.
class TarvoSurfaceHost {
public:
    virtual ~TarvoSurfaceHost() = default;
    virtual void layout(const std::string& layoutJSON) = 0;
    virtual void settle(double dx, double dy) = 0;
    virtual void close() = 0;
    virtual void captureSurfaces(std::function<void(std::vector<SurfaceCaptureEntry>)> completion) = 0;
};

// Web view setup that `configure` extends (the page's content manager is where the scheme and
// message handlers and the page scripts go).
struct NodeHostConfiguration {
    WebKitUserContentManager* contentManager = nullptr;
};

class TarvoNodeHostLibrary {
public:
    virtual ~TarvoNodeHostLibrary() = default;
    virtual void configure(NodeHostConfiguration& configuration, const std::string& nodeDir,
        const std::string& scriptDir, const std::string& profile) = 0;
    virtual std::unique_ptr<TarvoSurfaceHost> windowFor(WebKitWebView* webView, GtkWidget* overlay) = 0;
    virtual void stop(std::function<void()> callback) = 0;
    virtual void clearProfile(WebKitWebView* webView, const std::string& kind,
        std::function<void(std::vector<WebKitWebView*> webViews, std::optional<std::string> error)> done) = 0;
};

// Name of the library's exported entry, and its type.
inline constexpr const char* nodeHostEntryName = "TarvoNodeHostLibrary";
using NodeHostEntry = TarvoNodeHostLibrary* (*)();

// Binds the library once per process (later callers wait for the first and share its result).
// When it cannot be loaded, writes "[node] <loader error>" to standard error and aborts.
TarvoNodeHostLibrary& loadNodeHostLibrary();

// The same from an explicit path, without the once-only guard.
TarvoNodeHostLibrary& loadNodeHostLibraryAt(const std::string& path);

} // namespace tarvo
