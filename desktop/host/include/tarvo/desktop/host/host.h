#pragma once
// The controller of one simulator window: the window, its page web view with the page scripts
// and handlers, the device model, device frame, overlay and compositor. It loads the launch URL
// or the runtime page (with the splash page while it waits or when the runtime is unreachable),
// forwards the page's console, checks the page's surface layouts, decides navigations and
// permissions, follows an owner process and tears everything down when the window closes.
// Main thread only; callbacks given to the parts hold the controller weakly.

#include "app/GObjectPtr.h"
#include "tarvo/desktop/capture/window_snapshot.h"
#include "tarvo/desktop/desktop_options.h"
#include "tarvo/desktop/host/desktop_web_view.h"
#include "tarvo/desktop/host/host_parts.h"
#include "tarvo/desktop/host/navigation_policy.h"
#include "tarvo/desktop/host/navigation_rules.h"
#include "tarvo/desktop/host/tarvo_grid.h"
#include "tarvo/page/web_process_memory.h"
#include "tarvo/dispatch/process_watch.h"
#include "tarvo/page/page_dialogs.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

class Host : public std::enable_shared_from_this<Host>,
             public page::TarvoPageNavigationDelegate,
             public WindowController,
             public GridCell {
 public:
  // None when the device model could not be made. `resources` is the share/tarvo folder.
  static std::shared_ptr<Host> create(const std::optional<std::string>& url, const std::string& profile, bool ephemeral,
                                      HostParts parts, const DesktopOptions& options, std::filesystem::path resources);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host() override;

  void loadRuntimeURL(const std::string& url) override;
  void showSplash(const std::optional<std::string>& title, const std::optional<std::string>& detail);
  void showSplash(const std::string& title, const std::string& detail) override {
    showSplash(std::optional(title), std::optional(detail));
  }
  void setOwner(int pid) override;
  // In grid mode the cell leaves the grid (which tears it down); otherwise the window closes.
  void requestClose();
  void teardown() override;
  // Called once, after teardown (the window's "DesktopHostClosed").
  void setClosedHandler(std::function<void()> closed) override { closed_ = std::move(closed); }

  // The application delegate's view of the window (only windows with a device model join it).
  DeviceModel& product() override { return *product_; }
  bool hasWindow() const override { return window_ && !tornDown_; }
  bool gridMode() const override { return gridMode_; }
  // A cell of the single-window grid (grid mode only).
  GtkWidget* cellView() const override { return gridMode_ ? root_.get() : nullptr; }
  GridCellModel& gridModel() override { return *product_->gridCellModel(); }
  const std::shared_ptr<TarvoGrid>& grid() const { return grid_; }
  WindowFrame frame() const override;
  void setFrame(const WindowFrame& frame) override;
  void placeBesideOthers(const std::function<WindowFrame(const WindowFrame& sized)>& place) override;
  WindowFrame screenVisibleFrame() const override;
  void showWindow() override;
  std::optional<std::string> projectKey() const override { return projectKey_; }
  void setProjectKey(const std::optional<std::string>& key) override { projectKey_ = key; }
  std::optional<std::string> pendingRuntimeURL() const override { return pendingRuntimeURL_; }
  void setPendingRuntimeURL(const std::optional<std::string>& url) override { pendingRuntimeURL_ = url; }
  void setSplashLoading(bool loading) override { splashLoading_ = loading; }
  std::optional<std::string> deviceOverride() const override { return deviceOverride_; }
  void setDeviceOverride(const std::optional<std::string>& device) override { deviceOverride_ = device; }
  void closeCompositor() override {
    if (compositor_) compositor_->close();
  }

  // The device model's `clearData`: in the "node" mode the node host clears its profile first.
  void clearData(WebKitWebView* requesting, WebKitWebsiteDataTypes types, const std::string& kind,
                 std::function<void(std::optional<std::string> error)> done);

  // Camera, microphone and location: only for the runtime page the device model allows.
  bool grantsDevicePermission() const;

  DesktopWebView* web() const { return web_.get(); }
  GtkWindow* window() const { return window_; }
  GtkWidget* overlay() const { return overlay_.get(); }
  HostDeviceModel* deviceModel() const { return product_.get(); }
  TarvoSurfaceHost* compositor() const { return compositor_.get(); }
  int ownerPid() const override { return ownerPid_; }
  bool splashLoading() const { return splashLoading_; }
  bool engineDocumentCommitted() const { return engineDocumentCommitted_; }
  bool closed() const { return tornDown_; }
  // The page's web process has ended; the engine tells of it a moment later.
  bool webProcessHasEnded() const { return webMemory_ && webMemory_->processEnded(); }
  // Capture runs follow the page: `committed` after each http or https document commits,
  // `failedEarly` (with the error text) when a load fails before the first such document.
  // A failure that came before the watch was set is handed to `failedEarly` at once.
  void setCaptureWatch(std::function<void()> committed, std::function<void(const std::string&)> failedEarly) {
    captureCommitted_ = std::move(committed);
    captureFailedEarly_ = std::move(failedEarly);
    if (earlyLoadError_ && captureFailedEarly_) captureFailedEarly_(*earlyLoadError_);
  }
  // The page web view's current URL.
  std::optional<std::string> currentURL() const override;

  // Captures (host_capture.cpp). A picture of the window once the page's capture preparation
  // has run; `explicitCapture` marks a capture a person or a tool asked for (capture runs, the
  // harness), not recording frames or screenshots. `done` is called once, on the main queue.
  void captureWindow(bool explicitCapture, SnapshotDone done);
  // An explicit capture encoded and written atomically as PNG at `path` (off the main thread);
  // says "[host] capture <path>: written" (or "write failed"), or "[host] snapshot failed: <error>".
  void snapshot(const std::filesystem::path& path, std::function<void(bool written)> done);
  // The device model's screenshot: the model's capture area of the page web view, to the
  // clipboard (answers true) or to "Simulator Screen Shot <time>.png" in the desktop folder
  // (answers the path). Failures answer their error text and print nothing.
  void captureScreen(bool toClipboard, ScreenshotDone done);

 private:
  Host(DesktopOptions options, std::filesystem::path resources, HostParts parts);
  bool build(const std::optional<std::string>& url, const std::string& profile, bool ephemeral);
  void offerMenusOnTheBezel();
  void buildWindow(const std::string& profile);
  void buildGridCell();
  void installPageHandlers();
  void connectWebViewSignals();
  void loadURL(const std::string& url);

  // Page events (host_page_events.cpp).
  static void consoleMessage(WebKitUserContentManager*, JSCValue* value, gpointer self);
  static void surfaceLayoutMessage(WebKitUserContentManager*, JSCValue* value, gpointer self);
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error, gpointer self);
  static GtkWidget* createWebView(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean permissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean contextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer self);
  static void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  // The page's web process ended (host_web_process.cpp): say why, then reload the page in a new
  // one, unless it was ended for its memory or keeps ending; then the window says so instead.
  void webProcessEnded(WebKitWebProcessTerminationReason reason);
  void showPageEnded(const std::string& detail);
  static void windowDestroyed(GtkWindow*, gpointer self);
  static void windowRealized(GtkWidget* window, gpointer self);
  void didCommitNavigation();
  void didFinishNavigation(const std::string& url);
  void didFailProvisionalNavigation(const GError* error);
  // Capture runs: the page could not be loaded before any engine document committed.
  void captureLoadFailed(const std::string& error);
  void inspectFromContextMenu();

  // The navigation rules for `url`; `action` is null once the action is past.
  NavigationDecision decideNavigationFor(WebKitWebView* view, WebKitNavigationAction* action, const std::string& url,
                                         std::optional<bool> mainFrame);
  // Applies the main frame's rules to a navigation now known to be the main frame's: true when
  // they refuse it (after handing an http, https or mailto URL to the user's browser).
  bool refusesMainFrameNavigation(const std::string& url);

 protected:
  bool decidePolicyForNavigationAction(WebKitWebView* view, WebKitNavigationPolicyDecision* decision) override;
  bool decidePolicyForNavigationResponse(WebKitWebView* view, WebKitResponsePolicyDecision* decision) override;

 private:
  DesktopOptions options_;
  std::filesystem::path resources_;
  HostParts parts_;
  std::string compositorMode_;

  GtkWindow* window_ = nullptr;  // GTK owns open windows; cleared when it goes
  // Grid mode: the shared grid owns the window, and this controller is one of its cells.
  bool gridMode_ = false;
  std::shared_ptr<TarvoGrid> grid_;
  app::GObjectPtr<GtkWidget> root_;
  app::GObjectPtr<GtkWidget> overlay_;
  app::GObjectPtr<WebKitUserContentManager> userContent_;
  app::GObjectPtr<WebKitNetworkSession> session_;
  app::GObjectPtr<WebKitSettings> settings_;
  app::GObjectPtr<GSimpleActionGroup> actions_;
  std::unique_ptr<HostDeviceModel> product_;
  std::unique_ptr<TarvoDeviceFrame> frame_;
  std::unique_ptr<DesktopWebView> web_;
  std::unique_ptr<WebProcessMemoryBound> webMemory_;         // the page's web process's memory bound
  std::chrono::steady_clock::time_point pageRestartedAt_{};  // last reload after a web process ended
  int quickPageEnds_ = 0;  // web processes that ended soon after the page was reloaded into them
  std::unique_ptr<TarvoSurfaceHost> compositor_;
  dispatch::ProcessWatch ownerWatch_;
  int ownerPid_ = 0;
  bool splashLoading_ = false;
  std::optional<std::string> pendingRuntimeURL_;
  bool engineDocumentCommitted_ = false;
  bool tornDown_ = false;
  bool windowGone_ = false;
  GdkSurface* surface_ = nullptr;  // the window's toplevel surface once realized
  bool minimized_ = false;
  bool loadFailed_ = false;  // the load in progress failed or was refused; its finish is not a load
  // Stops top-level requests to other origins before they leave (windows with a device model),
  // and loads of the desktop's schemes from frames of other origins than the launch URL's.
  std::unique_ptr<NavigationRules> navigationRules_;
  // The origin whose frames may use the desktop's schemes when the window has no device model.
  std::optional<std::string> modellessLaunchOrigin_;
  std::function<void()> closed_;
  std::function<void()> captureCommitted_;
  std::function<void(const std::string&)> captureFailedEarly_;
  std::optional<std::string> earlyLoadError_;  // a capture run's load failure, kept until watched
  std::string loadStartedURL_;                 // the URL of the load in progress, as it started
  // Device asked for by the command line, the tray or a tarvo URL; project of the launch URL.
  std::optional<std::string> deviceOverride_;
  std::optional<std::string> projectKey_;
};

}  // namespace tarvo
