/*
 * Moves the real X pointer, and presses or releases its first button, at a point given in a view's
 * coordinates, through the XTest extension. Each call works out the screen point afresh, queues
 * the fake events on the display's connection and flushes them. When the point cannot be found or
 * XTest is missing, nothing is sent.
 */
#include "tarvo/desktop/harness/x11_pointer.h"

#include <gdk/x11/gdkx.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <optional>

namespace tarvo::harness {
namespace {

struct RootPoint {
    Display* display;
    int x;
    int y;
};

// The view's point on the X screen.
std::optional<RootPoint> rootPoint(GtkWidget* view, double x, double y)
{
    if (!view || !gtk_widget_get_mapped(view))
        return std::nullopt;
    GtkNative* native = gtk_widget_get_native(view);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return std::nullopt;
    graphene_point_t in = GRAPHENE_POINT_INIT(float(x), float(y));
    graphene_point_t out;
    if (!gtk_widget_compute_point(view, GTK_WIDGET(native), &in, &out))
        return std::nullopt;
    double offsetX = 0;
    double offsetY = 0;
    gtk_native_get_surface_transform(native, &offsetX, &offsetY);
    int scale = gdk_surface_get_scale_factor(surface);
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    // The surface offset is added before scaling and rounding comes last: x 10.5 with offset 12 at
    // scale 2 gives 45 device pixels.
    if (!XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
            int(std::lround((out.x + offsetX) * scale)), int(std::lround((out.y + offsetY) * scale)), &rootX, &rootY,
            &child))
        return std::nullopt;
    return RootPoint {display, rootX, rootY};
}

bool moveTo(const RootPoint& point)
{
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(point.display, &eventBase, &errorBase, &major, &minor))
        return false;
    // Screen -1 means the one the pointer is on, and CurrentTime, which is 0, means no delay. The
    // event is only queued here; the caller flushes.
    XTestFakeMotionEvent(point.display, -1, point.x, point.y, CurrentTime);
    return true;
}

} // namespace

void x11PointerMove(GtkWidget* view, double x, double y)
{
    auto point = rootPoint(view, x, y);
    if (!point || !moveTo(*point))
        return;
    XFlush(point->display);
}

void x11PointerButton(GtkWidget* view, double x, double y, bool down)
{
    auto point = rootPoint(view, x, y);
    if (!point || !moveTo(*point))
        return;
    // Follows the motion on the same connection, so the server takes the press or release at the
    // new point.
    XTestFakeButtonEvent(point->display, 1, down ? True : False, CurrentTime);
    XFlush(point->display);
}

} // namespace tarvo::harness
