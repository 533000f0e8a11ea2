// The product's device model of one window: the window model (DesktopProduct) joined with the
// parts a window of the product has around it. Its members live in the files named for each
// part: product_device_model.cpp (opening, closing, the grid), product_device_links.cpp
// (sign-in, agent, command-line tool, web sign-in), product_device_bridge.cpp (the desktop
// bridge and its page), product_device_devtools.cpp, product_device_window.cpp (window, web view,
// frame, motion and user resizes) and product_device_actions.cpp (actions, sheets and menus).
#pragma once

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/host/desktop_web_view.h"
#include "tarvo/desktop/host/devtools_panel.h"
#include "tarvo/desktop/host/menu_bar.h"
#include "tarvo/desktop/host/navigation_rules.h"
#include "tarvo/desktop/host/product_device_model.h"
#include "tarvo/desktop/host/tarvo_grid.h"
#include "tarvo/desktop/host/window_frame_view.h"
#include "tarvo/desktop/host/x11_sizing_window.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/desktop/webauth/web_authentication_host.h"
#include "tarvo/dispatch/timer.h"
#include "tarvo/product/agent/agent_link.h"
#include "tarvo/product/bridge/bridge_web_page.h"
#include "tarvo/product/bridge/desktop_bridge.h"
#include "tarvo/product/bridge/window_bridge_target.h"
#include "tarvo/product/cli/command_line_tool.h"
#include "tarvo/product/desktop_product.h"
#include "tarvo/product/signin/sign_in.h"
#include "tarvo/product/webkit_page_configuration.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarvo {

class ProductDeviceModel final : public HostDeviceModel, public GridCellModel {
 public:
  ProductDeviceModel(WebKitUserContentManager* userContent, ProductDeviceModelServices services)
      : configuration_(userContent, desktopHomePath(websiteDataFolder)),
        userContent_(userContent),
        services_(std::move(services)) {}
  ProductDeviceModel(const ProductDeviceModel&) = delete;
  ProductDeviceModel& operator=(const ProductDeviceModel&) = delete;
  ~ProductDeviceModel() override {
    close();
    keepWindow(nullptr);
  }

  bool open(const HostPartsRequest& request);

  // Sign-in, the agent link, the command-line tool and web sign-in of this window. False when
  // the sign-in watch cannot be set up.
  bool openLinks();

  // Events for this window's page, once its bridge exists.
  std::function<void(const std::string&, const nlohmann::json&)> pageEvents();

  std::optional<std::string> launchURL() const override { return product_->launchURL(); }
  std::string profile() const override { return product_->profile(); }
  bool personalHome() const override { return product_->personalHome; }
  void setPersonalHome(bool personalHome) override { product_->personalHome = personalHome; }
  bool ownsMenu() const override { return product_->ownsMenu(); }
  // Taken only while a sign-in of this window waits for its callback.
  bool handleAuthURL(const std::string& url) override { return !closed_ && signIn_ && signIn_->handleAuthURL(url); }
  void performAction(const std::string& name, const nlohmann::json& payload) override {
    if (!closed_) product_->performAction(name, payload);
  }
  void setOpenWindow(OpenWindow openWindow) override { product_->openWindow = std::move(openWindow); }
  nlohmann::json deviceState() const override { return product_->deviceState(); }
  bool allowsNavigation(const std::string& url) const override { return product_->allowsNavigation(url); }
  // The launch URL's origin, the only one `allowsNavigation` lets through.
  NavigationScope navigationScope() const override {
    auto launch = product_->launchURL();
    return {false, launch ? httpOrigin(*launch) : std::nullopt};
  }
  // The profile's store, or the ephemeral store this window made (shared with its devtools).
  WebKitNetworkSession* networkSession() const override { return configuration_.networkSession(); }
  void adoptLaunchURL(const std::string& url) override { product_->adoptLaunchURL(url); }
  bool placeInsteadOfRestoring(std::function<page::PageRect(const page::PageRect& sized)> place) override;
  void updateWindowSize() override {
    if (!closed_) product_->updateWindowSize();
  }

  void prepareNavigation(std::function<void()> ready) override;

  void logFailure(const std::string& message) override { DesktopBridge::logFailure(message); }
  void endDeviceTurn() override {
    if (!closed_) product_->endDeviceTurn();
  }

  void setWindow(GtkWindow* window) override;

  void setWeb(DesktopWebView* web) override;

  void setCloseHost(std::function<void()> closeHost) override { product_->closeHost = std::move(closeHost); }
  void setCaptureScreen(CaptureScreen captureScreen) override;
  page::PageRect captureRect(const page::PageRect& bounds) const override { return product_->captureRect(bounds); }
  void installMenu() override;
  void endMousePassthrough() override { product_->endMousePassthrough(); }
  // Kept for the menus' "clear data" actions.
  void setClearData(ClearWebsiteData clearData) override { clearData_ = std::move(clearData); }
  void setHostVisible(bool visible) override;

  void installWindowFrame(GtkWidget* root) override;

  void positionDevtools() override;

  // Opens (making it the first time) or hides the devtools panel.
  void showDevtools(bool open);

  // The single-window grid's view of this model.
  GridCellModel* gridCellModel() override { return this; }
  std::optional<std::string> launchIdentityName() const override { return product_->launchIdentityName(); }
  std::optional<std::string> simulatorId() const override { return product_->simulatorId(); }
  bool presentationPaused() const override { return product_->presentationPaused(); }
  void setPresentationPaused(bool paused) override {
    if (!closed_) product_->setPresentationPaused(paused);
  }
  std::optional<nlohmann::json> metrics() const override { return product_->metrics; }
  GtkWidget* webWidget() const override { return web_ ? GTK_WIDGET(web_->get()) : nullptr; }
  void setGrid(bool grid) override { product_->grid = grid; }
  // Each cell keeps its own devtools panel; only the active cell's shows, so the devtools follow
  // the active cell (retargetDevtools shows it again when this cell becomes active).
  void setActiveCell(bool active) override {
    product_->activeCell = active;
    if (!active && devtools_) devtools_->hide();
  }
  void retargetDevtools() override {
    if (!closed_ && product_->motion.retargetDevtools) product_->motion.retargetDevtools();
  }
  void performSimulatorVerb(const std::string& verb) override {
    if (!closed_) product_->performSimulatorVerb(verb);
  }
  void setGridCallbacks(GridCallbacks callbacks) override;

  void close() override;

 private:
  // The window the product sizes and animates (inside the grid, the grid's window); not owned,
  // forgotten when it goes.
  GtkWindow* window() const { return window_; }
  void keepWindow(GtkWindow* window);

  // GTK 4 reports no end of a live resize: the window's size settling for a moment ends it. Sizes
  // the model sets itself (sizing, animations, gestures, turns) are not the user's.
  void watchUserResizes(GtkWindow* window);

  void sizeChanged();

  // The window's own motion hooks, and those that reach this model's parts.
  void installMotion();

  // What the window's actions need here; the rest (sheets, captures, the application) joins
  // with the parts that own it.
  void installActionHooks();

  // A sheet over the window: the second button confirms.
  void confirmAction(const std::string& action, std::function<void()> confirmed);

  void menuChosen(const MenuNode& item);

  static WebKitWebsiteDataTypes websiteDataTypes(const std::string& data);

  void ensureBridge();

  void dropBridge();

  WebKitPageConfiguration configuration_;
  WebKitUserContentManager* userContent_;
  ProductDeviceModelServices services_;
  std::unique_ptr<DesktopProduct> product_;
  std::unique_ptr<SizingWindow> sizingWindow_;
  std::unique_ptr<MenuBar> menuBar_;
  std::unique_ptr<DevtoolsPanel> devtools_;
  std::unique_ptr<WindowFrameView> windowFrame_;
  DesktopWebView* web_ = nullptr;
  ClearWebsiteData clearData_;
  CaptureScreen captureScreen_;
  GtkWindow* window_ = nullptr;
  GtkWindow* bridgeWindow_ = nullptr;
  // The trusted launch URL of a bridge dropped with its window, for the next one.
  std::optional<std::string> trustedLaunchURL_;
  GtkWindow* resizeWatchWindow_ = nullptr;
  dispatch::Timer resizeSettle_;
  std::optional<std::pair<double, double>> modelSize_;
  std::function<void(const nlohmann::json&)> gridLayout_;
  // Made in this order, let go in the reverse: the page refers to the bridge, the bridge to the
  // window target.
  std::unique_ptr<WindowBridgeTarget> target_;
  std::unique_ptr<DesktopBridge> bridge_;
  std::unique_ptr<BridgeWebPage> page_;
  std::unique_ptr<SignIn> signIn_;
  std::unique_ptr<AgentLink> agent_;
  std::unique_ptr<CommandLineTool> commandLineTool_;
  std::unique_ptr<WebAuthenticationHost> webAuthentication_;
  bool closed_ = false;
  // Expires with the model: what answers after it (a screenshot's end) finds it gone.
  std::shared_ptr<void> lifetime_ = std::make_shared<int>(0);
};

}  // namespace tarvo
