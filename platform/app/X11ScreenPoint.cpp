/*
 * Carries a widget point to X root pixels in steps: into the native's coordinates, onto its
 * surface by adding the transform offset, into device pixels, and through the X server to the root
 * window. A step that cannot be done ends in nullopt.
 */
#include "app/X11ScreenPoint.h"

#include <gdk/x11/gdkx.h>

#include <cmath>

namespace tarvo::app {

std::optional<X11ScreenPoint> x11ScreenPoint(GtkWidget* widget, double x, double y) {
  if (!widget || !gtk_widget_get_mapped(widget)) return std::nullopt;
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  graphene_point_t in = GRAPHENE_POINT_INIT(float(x), float(y));
  graphene_point_t out;
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &in, &out)) return std::nullopt;
  // The native's surface has the window's shadow and frame around the widget tree.
  double offsetX = 0;
  double offsetY = 0;
  // The offset is in the same unscaled units as the point, so it is added before scaling: 10.5
  // plus 12 at scale 2 is pixel 45.
  gtk_native_get_surface_transform(native, &offsetX, &offsetY);
  const int scale = gdk_surface_get_scale_factor(surface);
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  ::Window child = 0;
  X11ScreenPoint point{display, 0, 0};
  if (!XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
                             int(std::lround((out.x + offsetX) * scale)), int(std::lround((out.y + offsetY) * scale)),
                             &point.x, &point.y, &child))
    return std::nullopt;
  return point;
}

}  // namespace tarvo::app
