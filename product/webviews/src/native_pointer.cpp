#include "tarvo/product/webviews/native_pointer.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarvo::webviews {
namespace {

// One wheel step scrolls about this many points in a web view.
constexpr double pointsPerWheelStep = 40;

struct ScreenPoint {
    Display* display;
    int x;
    int y;
};

std::optional<ScreenPoint> screenPoint(GtkWidget* widget, double x, double y)
{
    GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return std::nullopt;
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t out;
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &in, &out))
        return std::nullopt;
    double offsetX = 0;
    double offsetY = 0;
    gtk_native_get_surface_transform(native, &offsetX, &offsetY);
    const int scale = gdk_surface_get_scale_factor(surface);
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        return std::nullopt;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
        static_cast<int>(std::lround((out.x + offsetX) * scale)), static_cast<int>(std::lround((out.y + offsetY) * scale)),
        &rootX, &rootY, &child);
    return ScreenPoint {display, rootX, rootY};
}

} // namespace

bool nativePointer(GtkWidget* widget, double x, double y, NativePointerAction action)
{
    auto at = screenPoint(widget, x, y);
    if (!at)
        return false;
    XTestFakeMotionEvent(at->display, -1, at->x, at->y, CurrentTime);
    if (action != NativePointerAction::move)
        XTestFakeButtonEvent(at->display, Button1, action == NativePointerAction::press, CurrentTime);
    XFlush(at->display);
    return true;
}

bool nativeWheel(GtkWidget* widget, double x, double y, double dx, double dy)
{
    auto at = screenPoint(widget, x, y);
    if (!at)
        return false;
    XTestFakeMotionEvent(at->display, -1, at->x, at->y, CurrentTime);
    auto turn = [&](double delta, unsigned towardStart, unsigned towardEnd) {
        // The content follows the finger: a finger moving down shows what is above.
        const long steps = std::lround(std::abs(delta) / pointsPerWheelStep);
        const unsigned button = delta > 0 ? towardStart : towardEnd;
        for (long i = 0; i < std::max(steps, delta != 0 ? 1L : 0L); ++i) {
            XTestFakeButtonEvent(at->display, button, True, CurrentTime);
            XTestFakeButtonEvent(at->display, button, False, CurrentTime);
        }
    };
    turn(dy, Button4, Button5);
    turn(dx, 6, 7);
    XFlush(at->display);
    return true;
}

} // namespace tarvo::webviews
