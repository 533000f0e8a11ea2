/*
 * Joins the window's product model to its surroundings by storing functions in it that refer back
 * to this model. The factory makes the model and calls open(), which has to create product_ before
 * the setters run, since they use it unchecked. The setters then add capture, grid and visibility
 * handling. Events for the page go through whichever bridge exists at that moment. close() undoes
 * the wiring in a fixed order, and closed_ tells later callbacks to stand down.
 */
#include "product_device_model_class.h"

#include "tarvo/product/website_stores.h"
#include "tarvo/product/window_drag_monitor.h"

namespace tarvo {

// On false the factory drops the model, and its destructor runs close() on whatever was made so
// far. That is why close() tests product_ and commandLineTool_ for null.
bool ProductDeviceModel::open(const HostPartsRequest& request) {
  product_ = DesktopProduct::create(
      {configuration_, request.url, request.profile, request.ephemeral, diskDataStoreRemover(),
       [](const std::string& name, const nlohmann::json& value) { DesktopBridge::broadcast(name, value); }});
  if (product_) product_->personalHome = services_.personalHome;
  if (!product_) return false;
  product_->links.emit = [this](const std::string& event, const nlohmann::json& value) {
    if (bridge_) bridge_->emit(event, value);
  };
  product_->links.saveWindowState = [this] { product_->saveWindowState(); };
  product_->keepsWindowState = request.keepsWindowState;
  product_->links.prepareNavigation = [this](std::function<void()> ready) { prepareNavigation(std::move(ready)); };
  product_->showDevtools = [this](bool show) { showDevtools(show); };
  product_->teardown.closeDevtoolsPanel = [this] { devtools_.reset(); };
  product_->teardown.cancelFrameAnimation = [this] { product_->cancelFrameAnimation(false); };
  product_->teardown.endMousePassthrough = [this] { product_->endMousePassthrough(); };
  product_->links.endGesture = [this] { product_->endGesture(); };
  product_->links.windowIsKey = [this] {
    GtkWindow* window = this->window();
    return window && gtk_window_is_active(window);
  };
  installActionHooks();
  if (!openLinks()) return false;
  product_->webURL = [this]() -> std::optional<std::string> {
    // WebKit gives null until a load has set a URI. The string belongs to the web view, so it is
    // copied.
    const char* uri = web_ ? webkit_web_view_get_uri(web_->get()) : nullptr;
    return uri ? std::optional<std::string>(uri) : std::nullopt;
  };
  return true;
}

bool ProductDeviceModel::placeInsteadOfRestoring(std::function<page::PageRect(const page::PageRect& sized)> place) {
  // A grid cell shows in the grid's window, so it takes no placement of its own; place is then
  // left unused.
  if (!product_ || product_->grid) return false;
  product_->placeInsteadOfRestoring(std::move(place));
  return true;
}

void ProductDeviceModel::setCaptureScreen(CaptureScreen captureScreen) {
  // A screenshot is of the device as shown: without the window frame's strip and backdrop (and
  // the hover and press of the button that asked for it), which come back once it is taken.
  captureScreen_ = [this, capture = std::move(captureScreen)](bool toClipboard, ScreenshotDone done) {
    if (!capture) return done(nullptr, std::string("window closed"));
    if (windowFrame_) windowFrame_->hideForCapture(true);
    capture(toClipboard, [this, alive = std::weak_ptr<void>(lifetime_), done = std::move(done)](
                             nlohmann::json value, std::optional<std::string> error) {
      // The capture may answer after the model is gone, so alive is tested before any member is
      // read. done is called in either case.
      if (!alive.expired() && windowFrame_ && !closed_) windowFrame_->hideForCapture(false);
      done(std::move(value), std::move(error));
    });
  };
  // The menus' screenshot actions only hear of a failure.
  product_->actions.captureScreen = [this](bool toClipboard, std::function<void(std::optional<std::string>)> done) {
    if (!captureScreen_) return done(std::string("window closed"));
    captureScreen_(toClipboard, [done = std::move(done)](nlohmann::json, std::optional<std::string> error) {
      done(std::move(error));
    });
  };
}

void ProductDeviceModel::setHostVisible(bool visible) {
  if (devtools_ && product_->devtoolsOpen) {
    // Hides the panel directly, not with showDevtools(false), which would clear devtoolsOpen. The
    // flag stays true, so a panel that was open when the window was hidden can come back when it
    // is shown.
    if (!visible) devtools_->hide();
    else if (!product_->grid || product_->activeCell)  // inside the grid only the active cell's shows
      showDevtools(true);
  }
  if (product_->links.emit) product_->links.emit("visibility", visible);
}

void ProductDeviceModel::setGridCallbacks(GridCallbacks callbacks) {
  product_->relayout = std::move(callbacks.relayout);
  product_->activate = std::move(callbacks.activate);
  product_->presentationChanged = std::move(callbacks.presentationChanged);
  product_->actions.simulatorCommand = std::move(callbacks.simulatorCommand);
  product_->simulatorEntries = std::move(callbacks.simulatorEntries);
  // Kept here too: the window's motion hooks are made again when the window or web view changes.
  gridLayout_ = std::move(callbacks.setGridLayout);
  product_->motion.setGridLayout = gridLayout_;
}

void ProductDeviceModel::close() {
  if (closed_) return;
  // Set before anything is taken down, so showDevtools(), sizeChanged() and others that test it do
  // nothing if called during the teardown. The destructor calls close() again, and the check above
  // makes that a no-op.
  closed_ = true;
  resizeSettle_.cancel();
  windowFrame_.reset();
  if (resizeWatchWindow_) {
    // The window may outlive the model: a handler left connected would call a destroyed object,
    // and the weak pointer would write null into its freed member.
    g_signal_handlers_disconnect_by_data(resizeWatchWindow_, this);
    g_object_remove_weak_pointer(G_OBJECT(resizeWatchWindow_), reinterpret_cast<gpointer*>(&resizeWatchWindow_));
    resizeWatchWindow_ = nullptr;
  }
  if (product_) {
    // The grid's window outlives its cells: its presses stop reaching this one.
    hideFromWindowDragMonitor(window(), *product_);
    product_->close();
  }
  if (commandLineTool_) commandLineTool_->commands().killAll();
  // The page goes before the web view does; the bridge stops taking broadcasts.
  dropBridge();
  if (product_) {
    // Cleared only after product_->close(), so these hooks are still set while it runs.
    product_->links.emit = nullptr;
    product_->links.saveWindowState = nullptr;
    product_->webURL = nullptr;
    product_->sizingWindow = nullptr;
  }
  web_ = nullptr;
}

std::unique_ptr<HostDeviceModel> makeProductDeviceModel(const HostPartsRequest& request,
                                                        ProductDeviceModelServices services) {
  if (!request.userContent) return nullptr;
  auto model = std::make_unique<ProductDeviceModel>(request.userContent, std::move(services));
  if (!model->open(request)) return nullptr;
  return model;
}

}  // namespace tarvo
