#pragma once
// The node host: a shared library (lib/tarvo/libtarvo-node-host.so) loaded at run time in the
// "node" compositor mode. It exports the C entry "TarvoNodeHostLibrary", which answers the
// library's single object implementing the interface below.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "realm/protocols/tarvo_surface_host.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkWidget GtkWidget;

namespace tarvo {

// A window's compositor, on both sides of the library boundary: the realm compositor host's
// interface.
using realm::TarvoSurfaceHost;

// Web view setup that `configure` extends (the page's content manager is where the scheme and
// message handlers and the page scripts go).
struct NodeHostConfiguration {
  WebKitUserContentManager* contentManager = nullptr;
};

class TarvoNodeHostLibrary {
 public:
  virtual ~TarvoNodeHostLibrary() = default;
  virtual void configure(NodeHostConfiguration& configuration, const std::string& nodeDir, const std::string& scriptDir,
                         const std::string& profile) = 0;
  virtual std::unique_ptr<TarvoSurfaceHost> windowFor(WebKitWebView* webView, GtkWidget* overlay) = 0;
  virtual void stop(std::function<void()> callback) = 0;
  virtual void clearProfile(
      WebKitWebView* webView, const std::string& kind,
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

}  // namespace tarvo
