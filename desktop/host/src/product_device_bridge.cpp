// The desktop bridge of a product window: made for the window it acts on, with the page that
// carries it, and dropped with that window.
#include "product_device_model_class.h"

#include "tarvo/desktop/app/desktop_updates.h"
#include "tarvo/desktop/desktop_runtime.h"
#include "tarvo/desktop/host/open_external_url.h"
#include "tarvo/product/bridge/bridge_methods.h"
#include "tarvo/product/bridge/server_scan.h"

namespace tarvo {

void ProductDeviceModel::prepareNavigation(std::function<void()> ready) {
  if (closed_) return;
  ensureBridge();
  bridge_->expectLaunchURL(product_->launchURL());
  bridge_->prepareNavigation(std::move(ready));
}

void ProductDeviceModel::ensureBridge() {
  if (bridge_) return;
  bridgeWindow_ = window();
  WindowBridgeTarget::Hooks hooks;
  hooks.gridMode = [this] { return product_->grid; };
  hooks.liveState = [this] { return product_->state(); };
  // The page's seed lists the user's own home-screen apps only where the window offers them.
  hooks.offersPersonalHomeApps = [this] { return product_->personalHome; };
  hooks.activate = [this] {
    if (product_->activate) product_->activate();
    else if (GtkWindow* window = this->window()) gtk_window_present(window);
  };
  hooks.closeWindow = [this] {
    // The "close-window" action of the menus, or straight to the window controller.
    product_->performAction("close-window", nullptr);
  };
  hooks.setStayOnTop = [this](bool onTop) { product_->setStayOnTop(onTop); };
  hooks.setDarkAppearance = [this](bool dark) {
    if (windowFrame_) windowFrame_->setAppearance(dark);
  };
  hooks.showDevtools = [this](bool show) { showDevtools(show); };
  hooks.captureScreen = [this](bool toClipboard, DesktopBridgeReply reply) {
    if (!captureScreen_) return reply(BridgeAnswer::failure("window closed"));
    captureScreen_(toClipboard, [reply = std::move(reply)](nlohmann::json value, std::optional<std::string> error) {
      reply(error ? BridgeAnswer::failure(*error) : BridgeAnswer::value(std::move(value)));
    });
  };
  target_ = std::make_unique<WindowBridgeTarget>(bridgeWindow_, std::move(hooks));

  BridgeServices services;
  useSharedRuntime(services);
  services.openExternalURL = [](const std::string& url) { return tarvo::openExternalURL(url); };
  services.openBrowserWindow = openPageBrowserWindow;
  services.browserWindows = &product_->browserWindows;  // one list: the model's teardown closes them
  services.openLaunchURL = services_.openLaunchURL;
  services.personalHome = [this] { return product_->personalHome; };
  services.installPendingUpdate = [] { DesktopUpdates::shared().installPendingUpdate(); };
  // Web sign-in sets its step on the model whenever it joins; read it when the bridge asks.
  services.cancelWebAuthentication = [this] {
    if (product_->teardown.cancelWebAuthentication) product_->teardown.cancelWebAuthentication();
  };
  services.webAuthentication = [this](const nlohmann::json& request, DesktopBridgeReply reply) {
    webAuthentication_->handleRequest(request, std::move(reply));
  };
  bridge_ = std::make_unique<DesktopBridge>(*target_, std::move(services));
  signIn_->installOn(*bridge_);
  agent_->installOn(*bridge_);
  commandLineTool_->installOn(*bridge_);
  // The page's menu templates: kept, and shown at once while this window has the menu.
  bridge_->setMethodHandler("menus", [this](const std::optional<nlohmann::json>& value, DesktopBridgeReply reply) {
    product_->menuDefinitions = value.value_or(nlohmann::json::array());
    GtkWindow* window = this->window();
    if (product_->ownsMenu() || !window || gtk_window_is_active(window)) installMenu();
    reply(BridgeAnswer::value(nullptr));
  });
  // The window and device-state methods belong to the window model.
  for (const auto& method : bridgeMethods()) {
    std::string name(method.name);
    if (!product_->handlesWindowMethod(name)) continue;
    bridge_->setMethodHandler(name, [this, name](const std::optional<nlohmann::json>& value, DesktopBridgeReply reply) {
      if (closed_) {
        reply(BridgeAnswer::failure("window unavailable"));
        return;
      }
      product_->windowMethod(name, value,
                             [reply = std::move(reply)](nlohmann::json result, std::optional<std::string> error) {
                               reply(error ? BridgeAnswer::failure(*error) : BridgeAnswer::value(std::move(result)));
                             });
    });
  }
  // A bridge made again for a new window trusts what the page shows already.
  bridge_->setLaunchURL(std::exchange(trustedLaunchURL_, std::nullopt));
  page_ = std::make_unique<BridgeWebPage>(*bridge_, userContent_);
  if (web_) page_->attachWebView(web_->get());
}

void ProductDeviceModel::dropBridge() {
  if (bridge_) {
    trustedLaunchURL_ = bridge_->launchURL();
    bridge_->close();
  }
  page_.reset();
  bridge_.reset();
  target_.reset();
  bridgeWindow_ = nullptr;
}

}  // namespace tarvo
