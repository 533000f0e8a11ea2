#pragma once
// What a simulator window controller uses of the parts it owns but does not build itself: the
// device model, the device frame and the compositor. Each is made through a factory the
// controller is given, so the window runs (and is tested) with whatever parts exist.

#include "tarvo/desktop/app/window_controller.h"  // DeviceModel
#include "tarvo/desktop/node_host_library.h"      // TarvoSurfaceHost
#include "tarvo/page/page_geometry.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

class DesktopWebView;
class Host;
class GridCellModel;

// Removes website data of the given types from the window's store, then reloads the other
// page web views that share it; `done` gets an error text or none.
using ClearWebsiteData =
    std::function<void(WebKitWebView* requesting, WebKitWebsiteDataTypes types, const std::string& kind,
                       std::function<void(std::optional<std::string> error)> done)>;

// A screenshot's answer: a value, or none with an error text.
using ScreenshotDone = std::function<void(nlohmann::json value, std::optional<std::string> error)>;

// The device model of one simulator window, as the window controller calls it (besides what the
// application delegate calls).
class HostDeviceModel : public DeviceModel {
 public:
  virtual bool allowsNavigation(const std::string& url) const = 0;
  // What `allowsNavigation` lets through of http and https top documents, for the rules that
  // stop the others before their requests leave: every origin (nothing stopped early), or
  // one origin (none at all when unset).
  struct NavigationScope {
    bool anyOrigin = true;
    std::optional<std::string> origin;
    friend bool operator==(const NavigationScope&, const NavigationScope&) = default;
  };
  virtual NavigationScope navigationScope() const { return {}; }
  // The session of the model's website data store, which the page web view is made on; none
  // keeps the window's own session.
  virtual WebKitNetworkSession* networkSession() const = 0;
  virtual void adoptLaunchURL(const std::string& url) = 0;
  virtual void updateWindowSize() = 0;
  // Rebuilds the desktop bridge's seed script before the runtime page loads; `ready` runs on the
  // main loop once it is in place (the settings are read off the main thread).
  virtual void prepareNavigation(std::function<void()> ready) = 0;
  virtual void logFailure(const std::string& message) = 0;
  virtual void endDeviceTurn() = 0;
  virtual void setWindow(GtkWindow* window) = 0;
  virtual void setWeb(DesktopWebView* web) = 0;
  virtual void setCloseHost(std::function<void()> closeHost) = 0;
  virtual void endMousePassthrough() = 0;
  virtual void setClearData(ClearWebsiteData clearData) = 0;
  // The window was minimised (false) or brought back (true).
  virtual void setHostVisible(bool visible) = 0;
  // The window changed size: the devtools panel follows it.
  virtual void positionDevtools() = 0;
  // The custom window frame over the window's root overlay (windows outside the grid).
  virtual void installWindowFrame(GtkWidget* root) { (void)root; }
  // The window controller's screenshot of the device screen: to the clipboard (the answer is
  // true) or to a file (the answer is its path); a failure answers its error text.
  using CaptureScreen = std::function<void(bool toClipboard, ScreenshotDone done)>;
  virtual void setCaptureScreen(CaptureScreen captureScreen) { (void)captureScreen; }
  // Places the window beside others once it is sized (at once when it is), instead of restoring
  // the profile's saved bounds; false when the model does not size the window.
  virtual bool placeInsteadOfRestoring(std::function<page::PageRect(const page::PageRect& sized)> place) {
    (void)place;
    return false;
  }
  // The area of the page web view (`bounds`, its points) that screenshots take.
  virtual page::PageRect captureRect(const page::PageRect& bounds) const { return bounds; }
  // The model as a cell of the single-window grid; none: the window never joins the grid.
  virtual GridCellModel* gridCellModel() { return nullptr; }
};

// The device body drawn around the page.
class TarvoDeviceFrame {
 public:
  virtual ~TarvoDeviceFrame() = default;
  // Fills `view` and follows its size.
  virtual void attachIn(GtkWidget* view) = 0;
  // Steps aside (hides itself) while the splash page shows an error.
  virtual void stepAside() = 0;
  virtual void contentHeld(double width, double height) = 0;
  virtual void contentReleased() = 0;
  // The point (the view's coordinates) lies on the device's bezel as it is drawn now.
  virtual bool onBezel(double x, double y) const {
    (void)x;
    (void)y;
    return false;
  }
  // The page started or ended a load: the placeholder's spinner turns only while one runs.
  virtual void pageLoading(bool) {}
};

// What a new window asks for.
struct HostPartsRequest {
  std::optional<std::string> url;
  std::string profile;
  bool ephemeral = false;
  WebKitUserContentManager* userContent = nullptr;
  WebKitNetworkSession* session = nullptr;
  // The window's frame and device are kept in the window-state file (not in capture, eval and
  // serve runs, which keep nothing of the user's).
  bool keepsWindowState = true;
};

struct HostParts {
  // None: the window has no device model (capture and serve runs, or no model in this build).
  std::function<std::unique_ptr<HostDeviceModel>(const HostPartsRequest&)> makeDeviceModel;
  // Made for windows with a device model outside the grid; `state` answers the device state.
  std::function<std::unique_ptr<TarvoDeviceFrame>(WebKitUserContentManager*, std::function<nlohmann::json()> state)>
      makeDeviceFrame;
  // The window's compositor over the web view, with the overlay its layers go in.
  std::function<std::unique_ptr<TarvoSurfaceHost>(WebKitWebView* web, GtkWidget* overlay,
                                                  const std::filesystem::path& scripts)>
      makeCompositor;

  // Page-side set-up of the parts that serve the page, each on the configuration before the web
  // view exists: the compositor's transport ("native" mode), the geolocation provider (windows
  // with a device model) and the embedded web-view host.
  std::function<void(WebKitUserContentManager*, const std::filesystem::path& scripts)> installCompositorTransport;
  std::function<void(WebKitUserContentManager*)> installGeolocationProvider;
  std::function<void(WebKitUserContentManager*)> installWebViewHost;
  // The embedded web-view host on the made web view, and whether it takes a navigation.
  std::function<void(WebKitWebView*)> attachWebViewHost;
  std::function<bool(WebKitWebView*, WebKitNavigationAction*)> webViewHostClaimsNavigation;
  // Embedded web views of the page go when a new document commits.
  std::function<void(WebKitWebView*)> detachWebViews;
  // In serve runs: starts the automation harness for the window (its web view made, its page
  // not loaded yet). The process starts it for its first such window only.
  std::function<void(const std::shared_ptr<Host>&)> startHarness;
};

// The device frame while the frame view is not there: the page shows without a bezel.
std::unique_ptr<TarvoDeviceFrame> makeBareDeviceFrame();

}  // namespace tarvo
