#pragma once
// Where a point of a widget lies on its X screen, for input made through the X server (the
// test extension's pointer moves and buttons, which the widget then gets as trusted input).

#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <optional>

namespace tarvo::app {

struct X11ScreenPoint {
  Display* display = nullptr;
  int x = 0;
  int y = 0;
};

// (x, y) of `widget`, in its own coordinates, in the pixels of its X screen; nothing when the
// widget is not mapped on an X11 surface.
std::optional<X11ScreenPoint> x11ScreenPoint(GtkWidget* widget, double x, double y);

}  // namespace tarvo::app
