#include "tarvo/product/desktop_panel.h"

namespace tarvo {

DesktopPanel::DesktopPanel(const app::Window::Options& options) : window_(options) {
  gtk_widget_set_focusable(window_.widget(), TRUE);
  g_signal_connect(window_.get(), "close-request", G_CALLBACK(closeRequested), this);
}

DesktopPanel::~DesktopPanel() { g_signal_handlers_disconnect_by_data(window_.get(), this); }

void DesktopPanel::performClose() {
  if (shouldClose_ && shouldClose_()) close();
}

void DesktopPanel::close() { gtk_widget_set_visible(window_.widget(), FALSE); }

gboolean DesktopPanel::closeRequested(GtkWindow*, gpointer self) {
  // The title-bar button takes the same way as performClose; GTK's own close never runs.
  static_cast<DesktopPanel*>(self)->performClose();
  return TRUE;
}

}  // namespace tarvo
