#include "tarvo/desktop/host/devtools_panel.h"

#include "tarvo/desktop/host/x11_window_frame.h"
#include "tarvo/product/devtools_placement.h"

#include <algorithm>
#include <utility>

namespace tarvo {

std::unique_ptr<DevtoolsPanel> DevtoolsPanel::open(WebKitWebView* inspected, GtkWindow* parentWindow,
                                                   std::function<void()> closedByUser) {
  if (!inspected) return nullptr;
  std::unique_ptr<DevtoolsPanel> panel(new DevtoolsPanel(inspected, std::move(closedByUser)));
  GtkWindow* window = panel->panel_.get();
  // Above the simulator window, which it belongs to, on the window manager's terms.
  gtk_window_set_transient_for(window, parentWindow);
  gtk_window_set_destroy_with_parent(window, FALSE);
  panel->panel_.setShouldClose([self = panel.get()] {
    // The panel is hidden, never closed; the inspector closes with it.
    self->hide();
    if (self->closedByUser_) self->closedByUser_();
    return false;
  });
  g_signal_connect(panel->inspector_, "open-window", G_CALLBACK(openWindow), panel.get());
  g_signal_connect(panel->inspector_, "bring-to-front", G_CALLBACK(bringToFront), panel.get());
  g_signal_connect(panel->inspector_, "attach", G_CALLBACK(attach), panel.get());
  g_signal_connect(panel->inspector_, "closed", G_CALLBACK(closed), panel.get());
  return panel;
}

DevtoolsPanel::DevtoolsPanel(WebKitWebView* inspected, std::function<void()> closedByUser)
    : inspector_(webkit_web_view_get_inspector(inspected)),
      closedByUser_(std::move(closedByUser)),
      panel_(app::Window::Options{"Tarvo devtools", 600, 600}) {
  g_object_ref(inspector_);
}

DevtoolsPanel::~DevtoolsPanel() {
  g_signal_handlers_disconnect_by_data(inspector_, this);
  webkit_web_inspector_close(inspector_);
  gtk_window_set_child(panel_.get(), nullptr);
  g_object_unref(inspector_);
}

void DevtoolsPanel::show() {
  // The engine opens its inspector through "open-window" the first time and brings an open one
  // forward through "bring-to-front": both show it here.
  webkit_web_inspector_show(inspector_);
}

void DevtoolsPanel::hide() {
  webkit_web_inspector_close(inspector_);
  gtk_window_set_child(panel_.get(), nullptr);
  gtk_widget_set_visible(GTK_WIDGET(panel_.get()), FALSE);
}

void DevtoolsPanel::position(const page::PageRect& beside, const page::PageRect& visible) {
  double width = 600;
  if (auto frame = x11WindowFrame(panel_.get()); frame && frame->width > 1) width = frame->width;
  // Where neither side has room for the panel, it narrows to the wider side's room rather than
  // lie over the window (down to a width the inspector can still be used at).
  constexpr double narrowest = 200;
  double right = visible.x + visible.width - (beside.x + beside.width + devtoolsGap);
  double left = beside.x - devtoolsGap - visible.x;
  if (width > right && width > left) width = std::max(narrowest, std::max(right, left));
  placed_ = devtoolsPanelFrame(beside, visible, width);
  setX11WindowFrame(panel_.get(), *placed_);
}

void DevtoolsPanel::present() {
  gtk_window_present(panel_.get());
  // The engine opens its inspector a moment after it was asked: the panel goes where it was
  // placed meanwhile, not where the window system would put a new window.
  if (placed_) setX11WindowFrame(panel_.get(), *placed_);
}

GtkWidget* DevtoolsPanel::inspectorView() const {
  GtkWidget* view = GTK_WIDGET(webkit_web_inspector_get_web_view(inspector_));
  return view && gtk_window_get_child(panel_.get()) == view ? view : nullptr;
}

gboolean DevtoolsPanel::openWindow(WebKitWebInspector* inspector, gpointer data) {
  auto* self = static_cast<DevtoolsPanel*>(data);
  GtkWidget* view = GTK_WIDGET(webkit_web_inspector_get_web_view(inspector));
  if (!view) return FALSE;  // the engine's own window, then
  if (gtk_window_get_child(self->panel_.get()) != view) gtk_window_set_child(self->panel_.get(), view);
  self->present();
  return TRUE;
}

gboolean DevtoolsPanel::bringToFront(WebKitWebInspector*, gpointer data) {
  static_cast<DevtoolsPanel*>(data)->present();
  return TRUE;
}

// The engine docks its inspector into the inspected window when that is large enough: docked
// there, it would take the device's room, so it goes into the panel beside it all the same.
gboolean DevtoolsPanel::attach(WebKitWebInspector* inspector, gpointer self) { return openWindow(inspector, self); }

// The engine ended its inspector (its own close, or the inspected page's end): the panel has nothing
// to show. A "closed" that comes late, after the panel showed a new inspector, leaves that one.
void DevtoolsPanel::closed(WebKitWebInspector* inspector, gpointer data) {
  auto* self = static_cast<DevtoolsPanel*>(data);
  GtkWidget* shown = gtk_window_get_child(self->panel_.get());
  if (shown && shown == GTK_WIDGET(webkit_web_inspector_get_web_view(inspector))) return;
  gtk_window_set_child(self->panel_.get(), nullptr);
  gtk_widget_set_visible(GTK_WIDGET(self->panel_.get()), FALSE);
}

}  // namespace tarvo
