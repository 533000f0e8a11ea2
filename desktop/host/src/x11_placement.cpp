/*
 * Centres windows on an X11 display or gives them a stored frame, and keeps chosen ones above
 * others on all workspaces. The public functions mainly connect handlers, so the work happens
 * later, at realize, layout or map. A frame kept on the window object links the two ways of
 * placing: stored before the first layout, it wins over centring.
 */
#include "tarvo/desktop/host/x11_placement.h"

#include "tarvo/desktop/host/x11_window_frame.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>

namespace tarvo {
namespace {

// Null until the window is realized, since it has no surface before that; callers then do nothing.
GdkSurface* x11Surface(GtkWidget* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && GDK_IS_X11_SURFACE(surface) ? surface : nullptr;
}

void centreSurface(GdkSurface* surface) {
  GdkDisplay* display = gdk_surface_get_display(surface);
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int width = gdk_surface_get_width(surface);
  int height = gdk_surface_get_height(surface);
  // On a 1280 by 1024 monitor at 0,0 a window of 462 by 916 goes to 409,54.
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface),
              area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Asks the window manager to change a mapped window, the way EWMH window managers expect
// clients to (the toolkit writes the window's state property itself when mapping).
void requestFromWindowManager(Display* display, ::Window window, const char* message, long first, long second,
                              long third) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, message, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = second;
  event.xclient.data.l[2] = third;
  event.xclient.data.l[3] = 1;  // from a normal application
  // Window managers listen for substructure requests on the root window, so the message goes there
  // and names its target in the window field.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void raiseAbove(GtkWidget* window, gpointer) {
  GdkSurface* surface = x11Surface(window);
  if (!surface) return;
  Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(window));
  ::Window xid = gdk_x11_surface_get_xid(surface);
  constexpr long add = 1;
  requestFromWindowManager(display, xid, "_NET_WM_STATE", add, XInternAtom(display, "_NET_WM_STATE_ABOVE", False),
                           XInternAtom(display, "_NET_WM_STATE_STICKY", False));
  requestFromWindowManager(display, xid, "_NET_WM_DESKTOP", 0xFFFFFFFF, 0, 0);
  XFlush(display);
}

}  // namespace

constexpr const char* placedKey = "tarvo-placed";

// The surface has its size only at its first layout: centre it then, once, unless the window
// has been placed meanwhile.
void centreAtFirstLayout(GtkWidget* window, gpointer) {
  GdkSurface* surface = x11Surface(window);
  if (!surface) return;
  struct Pending {
    gulong handler = 0;
    GtkWidget* window;
  };
  // The handler needs its own id to disconnect itself, and that id exists only after connecting.
  // Both pointers travel in a heap object that the closure deletes, even if the surface goes
  // before any layout.
  auto* pending = new Pending{0, window};
  pending->handler = g_signal_connect_data(
      surface, "layout", G_CALLBACK(+[](GdkSurface* laidOut, int, int, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // Read before the disconnect, after which `pending` may no longer be used.
        GtkWidget* window = pending->window;
        g_signal_handler_disconnect(laidOut, pending->handler);  // frees `pending`
        if (auto* placed = static_cast<page::PageRect*>(g_object_get_data(G_OBJECT(window), placedKey)))
          setX11WindowFrame(GTK_WINDOW(window), *placed);
        else centreSurface(laidOut);
      }),
      pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, G_CONNECT_DEFAULT);
}

void centreWhenShown(GtkWindow* window) {
  g_signal_connect_after(window, "realize", G_CALLBACK(centreAtFirstLayout), nullptr);
}

void keepPlacement(GtkWindow* window, const page::PageRect& frame) {
  // The window owns this copy; storing again deletes the earlier one. Nothing moves here.
  g_object_set_data_full(
      G_OBJECT(window), placedKey, new page::PageRect(frame),
      +[](gpointer data) { delete static_cast<page::PageRect*>(data); });
}

void keepAboveOnAllWorkspaces(GtkWindow* window) {
  // A window already mapped has had its map signal, so it is handled now; the handler repeats the
  // requests at each later map.
  if (gtk_widget_get_mapped(GTK_WIDGET(window))) raiseAbove(GTK_WIDGET(window), nullptr);
  g_signal_connect_after(window, "map", G_CALLBACK(raiseAbove), nullptr);
}

}  // namespace tarvo
