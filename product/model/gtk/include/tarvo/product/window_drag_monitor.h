#pragma once
// Dragging a simulator window by its page: a left-button press with exactly Shift and Control
// held (among Shift, Control, Alt and Super) moves the window instead of reaching the page.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <functional>
#include <vector>

namespace tarvo {

class DesktopProduct;

// The press starts a window drag for a product: Shift and Control exactly, and the product is no
// devtools product (it has no parent product).
bool startsWindowDrag(GdkModifierType modifiers, bool hasParentProduct);

// Watches the window's left-button presses and releases ahead of its content, for the live
// products `shownProducts` names (the window's own, or the grid's cells). The model keeps no
// window of its own, so its view says which products a window shows. Installing twice on one
// window does nothing.
void installWindowDragMonitor(GtkWindow* window, std::function<std::vector<DesktopProduct*>()> shownProducts);

} // namespace tarvo
