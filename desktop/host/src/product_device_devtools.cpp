// The devtools panel of a product window, placed beside the device.
#include "product_device_model_class.h"

#include "tarvo/desktop/host/x11_window_frame.h"
#include "tarvo/product/devtools_placement.h"

namespace tarvo {

void ProductDeviceModel::positionDevtools() {
  GtkWindow* window = this->window();
  auto frame = window ? x11WindowFrame(window) : std::nullopt;
  auto visible = window ? x11ScreenVisibleFrame(window) : std::nullopt;
  if (!devtools_ || !frame || !visible) return;
  // The page web view fills the window; the page may name the device's own rectangle
  // (top-left origin in the page).
  page::PageRect device = *frame;
  const auto& rect = jsonMember(product_->state(), "device-rect");
  auto number = [&](const char* name) {
    const auto& value = jsonMember(rect, name);
    return value.is_number() ? value.get<double>() : 0.0;
  };
  if (rect.is_object() && number("width") > 0 && number("height") > 0)
    device = {frame->x + number("x"), frame->y + frame->height - number("y") - number("height"), number("width"),
              number("height")};
  devtools_->position(device, *visible);
}

void ProductDeviceModel::showDevtools(bool open) {
  if (closed_ || product_->parentProduct) return;
  product_->devtoolsOpen = open;
  if (!open) {
    if (devtools_) devtools_->hide();
    return;
  }
  const char* uri = web_ ? webkit_web_view_get_uri(web_->get()) : nullptr;
  if (!uri) return;
  const auto& scope = jsonMember(product_->state(), "scope-id");
  std::string url = devtoolsURL(uri, scope.is_string() ? std::optional(scope.get<std::string>()) : std::nullopt);
  if (devtools_) {
    devtools_->load(url);
  } else {
    devtools_ = DevtoolsPanel::open(configuration_, *product_, window(), url, [this] {
      product_->devtoolsOpen = false;
      if (product_->links.emit) product_->links.emit("devtools-closed", nullptr);
    });
    if (!devtools_) return;
  }
  devtools_->show();
  positionDevtools();
}

}  // namespace tarvo
