#pragma once
// Real pointer input for GUI tests: XTest moves the pointer to a point of a widget and clicks
// there, as a person would, through the X server.

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tarvo::test {

// Moves the pointer to (x, y) of `widget` (its own coordinates); false when the widget is not
// on a mapped X11 surface.
inline bool movePointerTo(GtkWidget* widget, double x, double y)
{
    GtkNative* native = gtk_widget_get_native(widget);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface) || !gtk_widget_get_mapped(widget))
        return false;
    graphene_point_t in = GRAPHENE_POINT_INIT(float(x), float(y));
    graphene_point_t out;
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &in, &out))
        return false;
    double shiftX = 0;
    double shiftY = 0;
    gtk_native_get_surface_transform(native, &shiftX, &shiftY);
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    int rootX = 0;
    int rootY = 0;
    ::Window child;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
        int(out.x + shiftX), int(out.y + shiftY), &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
    XSync(display, False);
    return true;
}

// Moves there, then presses and releases the button (1 left, 3 right).
inline bool clickAt(GtkWidget* widget, double x, double y, unsigned button = 1)
{
    if (!movePointerTo(widget, x, y))
        return false;
    Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(widget));
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
    return true;
}

} // namespace tarvo::test
