// The devtools panel of a product window: the web engine's inspector of the window's page, placed
// beside the window.
#include "product_device_model_class.h"

#include "tarvo/desktop/host/x11_window_frame.h"

namespace tarvo {

void ProductDeviceModel::positionDevtools() {
  GtkWindow* window = this->window();
  auto frame = window ? x11WindowFrame(window) : std::nullopt;
  auto visible = window ? x11ScreenVisibleFrame(window) : std::nullopt;
  if (!devtools_ || !frame || !visible) return;
  // Beside the whole window, not only the device it draws: the window is wider than the device
  // (its frame's margins), and the panel must leave all of it in sight.
  devtools_->position(*frame, *visible);
}

void ProductDeviceModel::showDevtools(bool open) {
  if (closed_ || product_->parentProduct) return;
  product_->devtoolsOpen = open;
  if (!open) {
    if (devtools_) devtools_->hide();
    return;
  }
  if (!web_) return;
  if (!devtools_) {
    devtools_ = DevtoolsPanel::open(web_->get(), window(), [this] {
      product_->devtoolsOpen = false;
      if (product_->links.emit) product_->links.emit("devtools-closed", nullptr);
    });
    if (!devtools_) return;
  }
  positionDevtools();
  devtools_->show();
  positionDevtools();
}

}  // namespace tarvo
