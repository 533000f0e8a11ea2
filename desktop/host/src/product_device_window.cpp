// The window, web view and frame of a product window: its motion hooks and the user's resizes.
#include "product_device_model_class.h"

#include "tarvo/desktop/host/x11_window_motion.h"
#include "tarvo/product/home_apps.h"
#include "tarvo/product/window_drag_monitor.h"
#include "tarvo/product/webviews/web_view_host.h"

#include <chrono>
#include <cmath>

namespace tarvo {

void ProductDeviceModel::keepWindow(GtkWindow* window) {
  if (window_) {
    if (window != window_ && product_) hideFromWindowDragMonitor(window_, *product_);
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  window_ = window;
  if (window_) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    // A Shift-Control press on the page drags the window it shows in, the grid's too.
    if (!closed_ && product_) showInWindowDragMonitor(window_, *product_);
  }
}

void ProductDeviceModel::setWindow(GtkWindow* window) {
  keepWindow(window);
  product_->sizingWindow = nullptr;
  sizingWindow_ = makeX11SizingWindow(
      window, [this] { return jsonBool(jsonMember(product_->state(), "stayOnTop")); },
      [this](const page::PageRect& frame) {
        modelSize_ = {frame.width, frame.height};
      });
  product_->sizingWindow = sizingWindow_.get();
  installMotion();
  watchUserResizes(window);
  // The bridge acts on the window it was made with: a new window gets a new bridge.
  if (bridge_ && window != bridgeWindow_ && !closed_) dropBridge();
}

void ProductDeviceModel::setWeb(DesktopWebView* web) {
  web_ = web;
  installMotion();
  if (page_) page_->attachWebView(web ? web->get() : nullptr);
  // The user's own home-screen apps, while the window offers them, are sites of the
  // runtime page's own: the apps it opens find the storage their launch pre-fills.
  if (auto* host = web ? webviews::webViewHostOf(web->get()) : nullptr)
    host->setTrustedAppURLs([this] {
      std::vector<std::string> urls;
      if (!product_ || !product_->personalHome) return urls;
      for (const auto& app : homeApps())
        for (const char* key : {"devUrl", "bundleUrl"})
          if (auto url = app["source"].find(key); url != app["source"].end() && url->is_string())
            urls.push_back(url->get<std::string>());
      return urls;
    });
}

void ProductDeviceModel::installWindowFrame(GtkWidget* root) {
  if (closed_ || product_->grid) return;
  windowFrame_ = tarvo::installWindowFrame(window(), root, *product_);
  installMotion();
}

void ProductDeviceModel::watchUserResizes(GtkWindow* window) {
  if (resizeWatchWindow_ == window) return;
  if (resizeWatchWindow_) {
    g_signal_handlers_disconnect_by_data(resizeWatchWindow_, this);
    g_object_remove_weak_pointer(G_OBJECT(resizeWatchWindow_), reinterpret_cast<gpointer*>(&resizeWatchWindow_));
    resizeWatchWindow_ = nullptr;
  }
  if (!window) return;
  resizeWatchWindow_ = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&resizeWatchWindow_));
  auto changed = +[](GObject*, GParamSpec*, gpointer self) { static_cast<ProductDeviceModel*>(self)->sizeChanged(); };
  g_signal_connect(window, "notify::default-width", G_CALLBACK(changed), this);
  g_signal_connect(window, "notify::default-height", G_CALLBACK(changed), this);
}

void ProductDeviceModel::sizeChanged() {
  // The grid's window is the grid's: its resizes lay the cells out and size no device.
  if (closed_ || product_->grid || product_->frameLink || product_->gestureLink || product_->turning) return;
  resizeSettle_ = dispatch::Timer::once(std::chrono::milliseconds(250), [this] {
    if (closed_ || !product_->sizingWindow || product_->frameLink || product_->gestureLink || product_->turning) return;
    page::PageRect frame = product_->sizingWindow->frame();
    // The size the model gave the window last is not a user resize.
    if (modelSize_ && modelSize_->first == std::round(frame.width) && modelSize_->second == std::round(frame.height))
      return;
    modelSize_.reset();
    product_->keepWindowSize();
  });
}

void ProductDeviceModel::installMotion() {
  GtkWindow* window = this->window();
  if (!window || closed_) return;
  installX11WindowMotion(*product_, window, web_ ? GTK_WIDGET(web_->get()) : nullptr);
  auto& motion = product_->motion;
  auto setWindowSolid = std::move(motion.setSolid);
  motion.setSolid = [this, setWindowSolid](bool solid) {
    if (setWindowSolid) setWindowSolid(solid);
    // The page's under-page colour is the window's.
    GdkRGBA colour = solid ? GdkRGBA{20 / 255.0f, 20 / 255.0f, 22 / 255.0f, 1} : GdkRGBA{0, 0, 0, 0};
    if (web_) webkit_web_view_set_background_color(web_->get(), &colour);
  };
  motion.installMenu = [this] { installMenu(); };
  motion.suspendWindowFrame = [this](bool suspended) {
    if (windowFrame_) windowFrame_->suspend(suspended);
  };
  motion.frameEdgeZone = [this] { return windowFrame_ ? windowFrame_->edgeZone() : std::vector<page::PageRect>{}; };
  motion.positionDevtools = [this] { positionDevtools(); };
  motion.retargetDevtools = [this] {
    if (product_->devtoolsOpen) showDevtools(true);
  };
  if (gridLayout_) motion.setGridLayout = gridLayout_;
  // Inside the grid: where the cell sits in the grid's content (top-left origin).
  motion.tileFrame = [this]() -> std::optional<page::PageRect> {
    GtkWidget* box = web_ ? web_->widget() : nullptr;
    GtkWidget* cell = box ? gtk_widget_get_parent(box) : nullptr;
    GtkWidget* content = cell ? gtk_widget_get_parent(cell) : nullptr;
    graphene_rect_t bounds;
    if (!product_->grid || !content || !gtk_widget_compute_bounds(cell, content, &bounds)) return std::nullopt;
    return page::PageRect{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
  };
}

}  // namespace tarvo
