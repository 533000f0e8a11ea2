#include "tarvo/product/window_drag_monitor.h"

#include "tarvo/product/desktop_product.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace tarvo {
namespace {

constexpr auto consideredModifiers =
    GdkModifierType(GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK);

constexpr const char* monitorKey = "tarvo-window-drag-monitor";

struct DragMonitor {
  GtkWindow* window;
  std::vector<DesktopProduct*> shown;

  // The products shown in the window that are still live.
  std::vector<DesktopProduct*> products() const {
    std::vector<DesktopProduct*> live;
    for (DesktopProduct* product : shown)
      if (DesktopProduct::liveProducts().count(product)) live.push_back(product);
    return live;
  }
};

DragMonitor* monitorOf(GtkWindow* window) {
  return window ? static_cast<DragMonitor*>(g_object_get_data(G_OBJECT(window), monitorKey)) : nullptr;
}

void pressed(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
  const auto& monitor = *static_cast<const DragMonitor*>(data);
  GtkWindow* window = monitor.window;
  auto* controller = GTK_EVENT_CONTROLLER(gesture);
  const GdkModifierType modifiers = gtk_event_controller_get_current_event_state(controller);
  const std::uint32_t time = gtk_event_controller_get_current_event_time(controller);
  for (DesktopProduct* product : monitor.products()) {
    product->press = WindowPress{x, y, time};
    if (!startsWindowDrag(modifiers, product->parentProduct != nullptr)) continue;
    gtk_window_present_with_time(window, time);
    if (product->links.endGesture) product->links.endGesture();
    product->windowDrag = true;
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)); surface && GDK_IS_TOPLEVEL(surface)) {
      gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), gtk_event_controller_get_current_event_device(controller),
                              GDK_BUTTON_PRIMARY, x, y, time);
    }
    // The page never sees this press.
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    return;
  }
}

// A release anywhere in the process ends every window drag, not only those of this window's
// products: a drag the page asked for, or one whose press the window manager took over, may
// end with the button coming up over another window.
void released(GtkGestureClick*, int, double, double, gpointer) {
  // A copy: ending a gesture runs the product's own code, which may open or close products.
  const std::set<DesktopProduct*> live = DesktopProduct::liveProducts();
  for (DesktopProduct* product : live) {
    if (DesktopProduct::liveProducts().count(product) && product->windowDrag && product->links.endGesture)
      product->links.endGesture();
  }
}

}  // namespace

bool startsWindowDrag(GdkModifierType modifiers, bool hasParentProduct) {
  return !hasParentProduct && (modifiers & consideredModifiers) == (GDK_SHIFT_MASK | GDK_CONTROL_MASK);
}

void showInWindowDragMonitor(GtkWindow* window, DesktopProduct& product) {
  if (!window) return;
  if (DragMonitor* monitor = monitorOf(window)) {
    if (std::find(monitor->shown.begin(), monitor->shown.end(), &product) == monitor->shown.end())
      monitor->shown.push_back(&product);
    return;
  }
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
  // The window owns the monitor: it goes with the window, gesture and all.
  auto* monitor = std::make_unique<DragMonitor>(DragMonitor{window, {&product}}).release();
  g_object_set_data_full(
      G_OBJECT(window), monitorKey, monitor,
      +[](gpointer data) { std::unique_ptr<DragMonitor>(static_cast<DragMonitor*>(data)); });
  g_signal_connect(click, "pressed", G_CALLBACK(pressed), monitor);
  g_signal_connect(click, "released", G_CALLBACK(released), monitor);
  gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(click));
}

void hideFromWindowDragMonitor(GtkWindow* window, DesktopProduct& product) {
  if (DragMonitor* monitor = monitorOf(window)) std::erase(monitor->shown, &product);
}

std::vector<DesktopProduct*> windowDragProducts(GtkWindow* window) {
  DragMonitor* monitor = monitorOf(window);
  return monitor ? monitor->products() : std::vector<DesktopProduct*>{};
}

}  // namespace tarvo
