#pragma once
// The devtools panel of a simulator window: a second window model (the devtools product, whose
// parent is the inspected window's model) showing the runtime page in its devtools mode, in a
// panel window kept on top of the simulator window and placed beside its device.

#include "tarvo/desktop/host/desktop_web_view.h"
#include "tarvo/product/desktop_panel.h"
#include "tarvo/product/desktop_product.h"
#include "tarvo/product/webkit_page_configuration.h"

#include <functional>
#include <memory>
#include <string>

namespace tarvo {

class DevtoolsPanel {
 public:
  // None when the devtools product cannot be made. `closedByUser` runs when the panel's close
  // button hid it.
  static std::unique_ptr<DevtoolsPanel> open(const WebKitPageConfiguration& parentConfiguration, DesktopProduct& parent,
                                             GtkWindow* parentWindow, const std::string& url,
                                             std::function<void()> closedByUser);
  DevtoolsPanel(const DevtoolsPanel&) = delete;
  DevtoolsPanel& operator=(const DevtoolsPanel&) = delete;
  ~DevtoolsPanel();

  // Loads the URL unless it is the one shown.
  void load(const std::string& url);
  void show();
  void hide();
  // Places the panel beside the device (screen points, bottom-left origin), keeping its width.
  void position(const page::PageRect& device, const page::PageRect& visible);

  DesktopProduct& product() { return *product_; }
  GtkWindow* window() const { return panel_.get(); }

 private:
  DevtoolsPanel(const WebKitPageConfiguration& parentConfiguration);

  app::GObjectPtr<WebKitUserContentManager> userContent_;
  app::GObjectPtr<WebKitSettings> settings_;
  WebKitPageConfiguration configuration_;
  std::unique_ptr<DesktopProduct> product_;
  DesktopPanel panel_;
  std::unique_ptr<DesktopWebView> web_;
};

}  // namespace tarvo
