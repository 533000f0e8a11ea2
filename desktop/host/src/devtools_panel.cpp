#include "tarvo/desktop/host/devtools_panel.h"

#include "tarvo/desktop/host/x11_window_frame.h"
#include "tarvo/product/devtools_placement.h"
#include "tarvo/product/window_drag_monitor.h"

namespace tarvo {

std::unique_ptr<DevtoolsPanel> DevtoolsPanel::open(const WebKitPageConfiguration& parentConfiguration,
                                                   DesktopProduct& parent, GtkWindow* parentWindow,
                                                   const std::string& url, std::function<void()> closedByUser) {
  std::unique_ptr<DevtoolsPanel> panel(new DevtoolsPanel(parentConfiguration));
  // An ephemeral model on the parent's store: it keeps using that store and records nothing.
  panel->product_ = DesktopProduct::create({panel->configuration_, url, parent.profile(), true});
  if (!panel->product_) return nullptr;
  DesktopProduct& product = *panel->product_;
  product.parentProduct = &parent;
  product.openWindow = parent.openWindow;
  product.actions.captureScreen = parent.actions.captureScreen;
  product.actions.clearData = parent.actions.clearData;

  product.links.endGesture = [&product] { product.endGesture(); };

  GtkWindow* window = panel->panel_.get();
  // Its presses are the devtools product's (which never drag the panel), and a release over
  // the panel ends a drag of the simulator window as a release anywhere else does.
  showInWindowDragMonitor(window, product);
  // Above the simulator window, which it belongs to, on the window manager's terms.
  gtk_window_set_transient_for(window, parentWindow);
  gtk_window_set_destroy_with_parent(window, FALSE);
  panel->panel_.setShouldClose([window, closedByUser = std::move(closedByUser)] {
    // The panel is hidden, never closed.
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    if (closedByUser) closedByUser();
    return false;
  });

  panel->web_ = std::make_unique<DesktopWebView>(PageWebViewConfiguration{
      panel->userContent_.get(), panel->configuration_.networkSession(), panel->settings_.get()});
  product.webURL = [web = panel->web_->get()]() -> std::optional<std::string> {
    const char* uri = webkit_web_view_get_uri(web);
    return uri ? std::optional<std::string>(uri) : std::nullopt;
  };
  panel->panel_.window().setChild(panel->web_->widget());
  webkit_web_view_load_uri(panel->web_->get(), url.c_str());
  return panel;
}

DevtoolsPanel::DevtoolsPanel(const WebKitPageConfiguration& parentConfiguration)
    : userContent_(app::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())),
      settings_(app::GObjectPtr<WebKitSettings>::adopt(webkit_settings_new())),
      configuration_(userContent_.get(), parentConfiguration),
      panel_(app::Window::Options{"Tarvo devtools", 600, 600}) {
  webkit_settings_set_enable_developer_extras(settings_.get(), TRUE);
}

DevtoolsPanel::~DevtoolsPanel() {
  if (product_) {
    hideFromWindowDragMonitor(panel_.get(), *product_);
    product_->close();
  }
  web_.reset();
}

void DevtoolsPanel::load(const std::string& url) {
  if (product_->launchURL() == url) return;
  product_->adoptLaunchURL(url);
  webkit_web_view_load_uri(web_->get(), url.c_str());
}

void DevtoolsPanel::show() { gtk_window_present(panel_.get()); }

void DevtoolsPanel::hide() { gtk_widget_set_visible(GTK_WIDGET(panel_.get()), FALSE); }

void DevtoolsPanel::position(const page::PageRect& device, const page::PageRect& visible) {
  double width = 600;
  if (auto frame = x11WindowFrame(panel_.get()); frame && frame->width > 1) width = frame->width;
  setX11WindowFrame(panel_.get(), devtoolsPanelFrame(device, visible, width));
}

}  // namespace tarvo
