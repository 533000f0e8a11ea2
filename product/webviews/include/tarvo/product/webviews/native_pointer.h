#pragma once
// Real pointer events for a point of a widget, made by the X server's test extension: the pointer
// moves to the point on the screen and presses, releases or turns the wheel there, so the
// widget under it (and its web content) gets them as trusted input.

#include <gtk/gtk.h>

namespace tarvo::webviews {

enum class NativePointerAction { move, press, release };

// False when the widget is not shown on an X11 window or the extension is missing.
bool nativePointer(GtkWidget* widget, double x, double y, NativePointerAction action);
// Wheel steps at the point: positive dy scrolls the content down into view (the finger moved down).
bool nativeWheel(GtkWidget* widget, double x, double y, double dx, double dy);

}  // namespace tarvo::webviews
