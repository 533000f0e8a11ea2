#pragma once
// Pointer input for the harness through the X server's test extension: the events reach the
// page as a person's would (through the window system, with the server's own button state), so
// page code and the engine see the button held during a click or drag. Points are in `view`'s
// own coordinates. Nothing happens for a view that is not shown on an X11 display.

#include <gtk/gtk.h>

namespace tarvo::harness {

void x11PointerMove(GtkWidget* view, double x, double y);
// Moves to the point, then presses (`down`) or releases the left button there.
void x11PointerButton(GtkWidget* view, double x, double y, bool down);

} // namespace tarvo::harness
