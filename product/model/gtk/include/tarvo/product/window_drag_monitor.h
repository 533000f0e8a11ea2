#pragma once
// Dragging a simulator window by its page: a left-button press with exactly Shift and Control
// held (among Shift, Control, Alt and Super) moves the window instead of reaching the page.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <vector>

namespace tarvo {

class DesktopProduct;

// The press starts a window drag for a product: Shift and Control exactly, and the product is no
// devtools product (it has no parent product).
bool startsWindowDrag(GdkModifierType modifiers, bool hasParentProduct);

// `product` shows in `window` (its own window, the grid's window that several products share, or
// a devtools panel): the window's left-button presses reach the product ahead of the window's
// content, and a left-button release in the window ends the window drag of every live product.
// The model keeps no window of its own, so its view says where it shows. The first product shown
// in a window installs the window's monitor; showing a product twice keeps it once.
void showInWindowDragMonitor(GtkWindow* window, DesktopProduct& product);

// `product` no longer shows in `window`; the window's monitor stays for the others.
void hideFromWindowDragMonitor(GtkWindow* window, DesktopProduct& product);

// The live products shown in `window`, in the order they were shown; none without a monitor.
std::vector<DesktopProduct*> windowDragProducts(GtkWindow* window);

}  // namespace tarvo
