/*
 * Reads and sets window frames, screen areas and size limits through GDK and Xlib. Callers see
 * rectangles with their origin at the main screen's bottom left and y up, while the root window
 * counts y down, so reads end in toBottomLeft and setX11WindowFrame does the reverse. Both
 * directions take the first monitor in GDK's list as the main screen, so they agree on the origin.
 */
#include "tarvo/desktop/host/x11_window_frame.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <X11/Xutil.h>

#include <algorithm>
#include <limits>
#include <cmath>

namespace tarvo {
namespace {

GdkSurface* x11Surface(GtkWindow* window) {
  GdkSurface* surface = window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
  return surface && GDK_IS_X11_SURFACE(surface) ? surface : nullptr;
}

GdkDisplay* x11Display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

// The main screen's bottom edge in root coordinates (y down): the flip between the two origins.
std::optional<GdkRectangle> mainScreen(GdkDisplay* display) {
  GListModel* monitors = gdk_display_get_monitors(display);
  if (g_list_model_get_n_items(monitors) == 0) return std::nullopt;
  auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // The list model hands out a new reference with each item, so it is dropped once the geometry is
  // copied.
  g_object_unref(monitor);
  return area;
}

// The result's y is the bottom edge: on a main screen 1024 high at y 0, a window 300 high with its
// top at 100 gets 1024 - 400 = 624.
page::PageRect toBottomLeft(const GdkRectangle& main, double x, double y, double width, double height) {
  return {x - main.x, main.y + main.height - (y + height), width, height};
}

// The first work area the window manager publishes on the root window (_NET_WORKAREA).
std::optional<GdkRectangle> workArea(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // True keeps the atom from being created, so None means that the server does not know the
  // property's name at all.
  Atom property = XInternAtom(display, "_NET_WORKAREA", True);
  if (property == None || XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4, False, XA_CARDINAL,
                                             &type, &format, &count, &remaining, &data) != Success)
    return std::nullopt;
  std::optional<GdkRectangle> area;
  if (data && type == XA_CARDINAL && format == 32 && count >= 4) {
    // Xlib returns format 32 items as C longs, 8 bytes each on 64-bit Linux, so reading them as
    // 32-bit integers would give wrong values.
    const auto* values = reinterpret_cast<const long*>(data);
    area = GdkRectangle{int(values[0]), int(values[1]), int(values[2]), int(values[3])};
  }
  if (data) XFree(data);
  return area;
}

}  // namespace

std::optional<page::PageRect> x11WindowFrame(GtkWindow* window) {
  GdkSurface* surface = x11Surface(window);
  if (!surface) return std::nullopt;
  GdkDisplay* display = gdk_surface_get_display(surface);
  auto main = mainScreen(display);
  if (!main) return std::nullopt;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  ::Window child = 0;
  int x = 0;
  int y = 0;
  // Translating the window's own corner gives its place on the root even when the window manager
  // has put it inside a frame window.
  if (!XTranslateCoordinates(xdisplay, gdk_x11_surface_get_xid(surface), DefaultRootWindow(xdisplay), 0, 0, &x, &y,
                             &child))
    return std::nullopt;
  return toBottomLeft(*main, x, y, gdk_surface_get_width(surface), gdk_surface_get_height(surface));
}

// Needs a non-null window. Before the window has an X11 surface only the default size is set, and
// the position is dropped.
void setX11WindowFrame(GtkWindow* window, const page::PageRect& frame) {
  int width = std::max(1, int(std::lround(frame.width)));
  int height = std::max(1, int(std::lround(frame.height)));
  gtk_window_set_default_size(window, width, height);
  GdkSurface* surface = x11Surface(window);
  GdkDisplay* display = surface ? gdk_surface_get_display(surface) : nullptr;
  auto main = display ? mainScreen(display) : std::nullopt;
  if (main) {
    // Back from the bottom-left origin to the root window's top-left one.
    int x = main->x + int(std::lround(frame.x));
    int y = main->y + main->height - int(std::lround(frame.y + frame.height));
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    XMoveResizeWindow(xdisplay, gdk_x11_surface_get_xid(surface), x, y, width, height);
    XFlush(xdisplay);
  }
  gtk_widget_queue_resize(GTK_WIDGET(window));
  gtk_widget_queue_draw(GTK_WIDGET(window));
}

std::vector<page::PageRect> x11ScreenVisibleFrames() {
  std::vector<page::PageRect> frames;
  GdkDisplay* display = x11Display();
  auto main = display ? mainScreen(display) : std::nullopt;
  if (!main) return frames;
  auto area = workArea(gdk_x11_display_get_xdisplay(display));
  GListModel* monitors = gdk_display_get_monitors(display);
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
    GdkRectangle screen;
    gdk_monitor_get_geometry(monitor, &screen);
    g_object_unref(monitor);
    // The work area spans all monitors: each monitor's visible part is its share of it.
    GdkRectangle visible = screen;
    if (area) {
      GdkRectangle inside;
      // A monitor that the work area does not touch keeps its full geometry.
      if (gdk_rectangle_intersect(&screen, &*area, &inside)) visible = inside;
    }
    frames.push_back(toBottomLeft(*main, visible.x, visible.y, visible.width, visible.height));
  }
  return frames;
}

void setX11SizeLimits(GtkWindow* window, double minWidth, double minHeight, double maxWidth, double maxHeight) {
  GdkSurface* surface = x11Surface(window);
  if (!surface) return;
  Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  ::Window id = gdk_x11_surface_get_xid(surface);
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  long supplied = 0;
  // XSetWMNormalHints replaces the whole property, so the present hints are read first and written
  // back with new limits.
  XGetWMNormalHints(xdisplay, id, hints, &supplied);
  // The toolkit's own hints (position, gravity) stay; the size limits are the device's.
  hints->flags &= ~(PMinSize | PMaxSize);
  // Holds a side to 32767, which also keeps a huge double from overflowing the conversion to int.
  auto clampInt = [](double value) { return int(std::min(value, double(std::numeric_limits<short>::max()))); };
  // With one minimum missing, such as 320 by 0, the other side becomes 1.
  if (minWidth > 0 || minHeight > 0) {
    hints->flags |= PMinSize;
    hints->min_width = clampInt(std::max(1.0, minWidth));
    hints->min_height = clampInt(std::max(1.0, minHeight));
  }
  // A maximum of 1e9 or more counts as none. For 400 by 1e9 the width still needs the flag, so the
  // height becomes 32767; with both unlimited the cleared flag lifts an earlier maximum.
  if (maxWidth < 1e9 || maxHeight < 1e9) {
    hints->flags |= PMaxSize;
    hints->max_width = clampInt(maxWidth);
    hints->max_height = clampInt(maxHeight);
  }
  XSetWMNormalHints(xdisplay, id, hints);
  XFree(hints);
  XFlush(xdisplay);
}

std::optional<page::PageRect> x11ScreenVisibleFrame(GtkWindow* window) {
  GdkDisplay* display = x11Display();
  auto main = display ? mainScreen(display) : std::nullopt;
  if (!main) return std::nullopt;
  GdkRectangle screen = *main;
  // A null window, or one without a surface yet, gets the main screen's visible part.
  if (GdkSurface* surface = x11Surface(window)) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface))
      gdk_monitor_get_geometry(monitor, &screen);
  }
  GdkRectangle visible = screen;
  if (auto area = workArea(gdk_x11_display_get_xdisplay(display))) {
    GdkRectangle inside;
    if (gdk_rectangle_intersect(&screen, &*area, &inside)) visible = inside;
  }
  return toBottomLeft(*main, visible.x, visible.y, visible.width, visible.height);
}

}  // namespace tarvo
