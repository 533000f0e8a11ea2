#pragma once
// Real pointer input for GUI tests: XTest moves the pointer to a point of a widget and clicks
// there, as a person would, through the X server.

#include "app/X11ScreenPoint.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>

namespace tarvo::test {

// Moves the pointer to (x, y) of `widget` (its own coordinates); false when the widget is not
// on a mapped X11 surface.
inline bool movePointerTo(GtkWidget* widget, double x, double y) {
  auto point = app::x11ScreenPoint(widget, x, y);
  if (!point) return false;
  XTestFakeMotionEvent(point->display, DefaultScreen(point->display), point->x, point->y, CurrentTime);
  XSync(point->display, False);
  return true;
}

// Moves there, then presses and releases the button (1 left, 3 right).
inline bool clickAt(GtkWidget* widget, double x, double y, unsigned button = 1) {
  if (!movePointerTo(widget, x, y)) return false;
  Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(widget));
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
  return true;
}

}  // namespace tarvo::test
