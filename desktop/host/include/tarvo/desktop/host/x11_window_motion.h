#pragma once
// The window model's motion hooks on a GTK window under X11: display links on the window's frame
// clock, timers on the main loop, the pointer through Xlib, window drags through the toolkit,
// re-ordering, solid or clear windows and the input region of mouse passthrough.

#include "tarvo/product/desktop_product.h"

#include <gtk/gtk.h>

namespace tarvo {

// Sets the hooks of `product.motion` that belong to the window itself; `web` is the page web
// view (page coordinates are its coordinates). Both are held weakly.
void installX11WindowMotion(DesktopProduct& product, GtkWindow* window, GtkWidget* web);

// The pointer in screen points (bottom-left origin) and whether its primary button is down.
struct X11Pointer {
  ScreenPoint location;
  bool primaryDown = false;
};
std::optional<X11Pointer> x11Pointer();

// The input shape of the window's X11 window: only these rectangles (window coordinates, top-left
// origin) take the mouse; none gives the whole window back.
void setX11InputRegion(GtkWindow* window, const std::optional<std::vector<page::PageRect>>& rects);

}  // namespace tarvo
