/*
 * Fills a DesktopProduct's motion hooks with X11 and GTK implementations, from frame ticks and
 * timers to pointer state, window drags, stacking and the input shape. The hooks share weak
 * pointers to the window and the web view, so they can outlive both widgets: with the window gone,
 * those that use it do nothing, return zero or hand out a link that never ticks. The drag hook
 * holds the product by reference, so the product must outlive it.
 */
#include "tarvo/desktop/host/x11_window_motion.h"

#include "tarvo/desktop/host/x11_window_frame.h"
#include "tarvo/dispatch/timer.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace tarvo {
namespace {

// Keeps a widget pointer that turns null when the widget goes.
class WeakWidget {
 public:
  explicit WeakWidget(GtkWidget* widget) : widget_(widget) {
    if (widget_) g_object_add_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
  }
  // GObject holds the address of widget_ and writes null there, so the object must stay where it
  // is; the hooks share it through a shared_ptr instead.
  WeakWidget(const WeakWidget&) = delete;
  WeakWidget& operator=(const WeakWidget&) = delete;
  ~WeakWidget() {
    // Otherwise GObject would write into this memory after the object is gone.
    if (widget_) g_object_remove_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
  }
  GtkWidget* get() const { return widget_; }

 private:
  GtkWidget* widget_;
};

// One display link: a tick callback of the window's frame clock. The step is shared so that
// dropping the link from inside its own step leaves the running call intact.
class FrameClockLink final : public Ticking {
 public:
  FrameClockLink(GtkWidget* widget, std::function<void(double)> step)
      : widget_(widget), step_(std::make_shared<std::function<void(double)>>(std::move(step))) {
    // With the widget already gone id_ stays 0, and the destructor has nothing to remove.
    if (GtkWidget* target = widget_.get()) id_ = gtk_widget_add_tick_callback(target, tick, this, nullptr);
  }
  ~FrameClockLink() override {
    if (GtkWidget* target = widget_.get(); target && id_) gtk_widget_remove_tick_callback(target, id_);
  }

 private:
  static gboolean tick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
    // The step may destroy this link, so the copied shared_ptr keeps the function alive through
    // the call, and no member is touched afterwards.
    auto step = static_cast<FrameClockLink*>(data)->step_;
    // The frame clock counts on the monotonic clock, as the media time does.
    (*step)(double(gdk_frame_clock_get_frame_time(clock)) / 1e6);
    return G_SOURCE_CONTINUE;
  }

  WeakWidget widget_;
  std::shared_ptr<std::function<void(double)>> step_;
  guint id_ = 0;
};

class MainLoopTimer final : public Ticking {
 public:
  // The delay is rounded to whole milliseconds: 0.0166 seconds become 17, and 0.0004 become 0.
  MainLoopTimer(double seconds, std::function<void()> fire)
      : timer_(dispatch::Timer::once(std::chrono::milliseconds(std::lround(seconds * 1000)),
                                     [fire = std::move(fire)] { fire(); })) {}

 private:
  dispatch::Timer timer_;
};

Display* xDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

::Window xWindow(GtkWindow* window) {
  GdkSurface* surface = window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
  // 0 is no valid window id in X, so it stands for a missing window, an unrealized one or another
  // kind of display.
  return surface && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0;
}

// Restacks `window` directly below or above the first other visible application window of the
// same kind, walking the stacking order from the front (or from the back for "back").
void orderAmongAppWindows(GtkWindow* window, const std::string& order) {
  Display* display = xDisplay();
  ::Window own = xWindow(window);
  if (!display || !own) return;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return;
  std::vector<::Window> stacking(children, children + count);  // bottom to top
  if (children) XFree(children);
  std::vector<::Window> candidates;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* other = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    // Hidden windows, and those tied to another window as dialogs are, do not serve as the
    // reference.
    bool usable =
        other != window && gtk_widget_get_visible(GTK_WIDGET(other)) && gtk_window_get_transient_for(other) == nullptr;
    if (usable)
      if (::Window id = xWindow(other)) candidates.push_back(id);
    g_object_unref(other);
  }
  // Root children that belong to other programs match no candidate and are passed over.
  auto visit = [&](::Window id) { return std::find(candidates.begin(), candidates.end(), id) != candidates.end(); };
  std::optional<::Window> reference;
  // Any value other than "back" is taken as front.
  if (order == "back") {
    for (::Window id : stacking)
      if (visit(id)) {
        reference = id;
        break;
      }
  } else {
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it)
      if (visit(*it)) {
        reference = *it;
        break;
      }
  }
  if (!reference) return;
  // XRestackWindows takes its windows from the top down.
  ::Window pair[2] = {order == "back" ? *reference : own, order == "back" ? own : *reference};
  // The server leaves the first window of the pair in place and puts the second directly beneath
  // it. For "back", with A, own, B from the bottom up, the reference is A and the result is own,
  // A, B.
  XRestackWindows(display, pair, 2);
  XFlush(display);
}

}  // namespace

std::optional<X11Pointer> x11Pointer() {
  Display* display = xDisplay();
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  if (!display) return std::nullopt;
  ::Window root = 0;
  ::Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int x = 0;
  int y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask))
    return std::nullopt;
  GListModel* monitors = gdk_display_get_monitors(gdkDisplay);
  if (g_list_model_get_n_items(monitors) == 0) return std::nullopt;
  auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
  GdkRectangle main;
  gdk_monitor_get_geometry(monitor, &main);
  g_object_unref(monitor);
  // A point has no height to take off, unlike a rectangle: on a 1280 by 1024 main screen at 0,0
  // the root position 100,200 becomes 100,824. The mask tells which buttons were down at the
  // query.
  return X11Pointer{{double(rootX - main.x), double(main.y + main.height - rootY)}, (mask & Button1Mask) != 0};
}

// No value and an empty list differ: the first gives the whole window its input back, the second
// leaves it none. Rectangles count y down from the window's top, so nothing is flipped here.
void setX11InputRegion(GtkWindow* window, const std::optional<std::vector<page::PageRect>>& rects) {
  Display* display = xDisplay();
  ::Window id = xWindow(window);
  if (!display || !id) return;
  if (!rects) {
    XShapeCombineMask(display, id, ShapeInput, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> shape;
    for (const auto& r : *rects) {
      // Whole pixels that cover the rectangle.
      double left = std::floor(r.x);
      double top = std::floor(r.y);
      double right = std::ceil(r.x + r.width);
      double bottom = std::ceil(r.y + r.height);
      // An x of 10.4 with width 29.2 runs from 10 to 40, so 30 pixels. A rectangle that covers no
      // pixel is left out.
      if (right <= left || bottom <= top) continue;
      shape.push_back({short(left), short(top), static_cast<unsigned short>(right - left),
                       static_cast<unsigned short>(bottom - top)});
    }
    // ShapeSet replaces the earlier region, and Unsorted lets the rectangles come in any order.
    XShapeCombineRectangles(display, id, ShapeInput, 0, 0, shape.data(), int(shape.size()), ShapeSet, Unsorted);
  }
  XFlush(display);
}

void installX11WindowMotion(DesktopProduct& product, GtkWindow* window, GtkWidget* web) {
  auto weakWindow = std::make_shared<WeakWidget>(GTK_WIDGET(window));
  auto weakWeb = std::make_shared<WeakWidget>(web);
  auto& m = product.motion;
  m.displayLink = [weakWindow](std::function<void(double)> step) -> TickingHandle {
    return std::make_unique<FrameClockLink>(weakWindow->get(), std::move(step));
  };
  m.after = [](double seconds, std::function<void()> fire) -> TickingHandle {
    return std::make_unique<MainLoopTimer>(seconds, std::move(fire));
  };
  // The same clock and unit as the times FrameClockLink passes to its step, so the two can be
  // compared; wall time, as in the next hook, may jump when the system clock is set.
  m.mediaTime = [] { return double(g_get_monotonic_time()) / 1e6; };
  m.epochSeconds = [] { return double(g_get_real_time()) / 1e6; };
  m.mouseLocation = []() -> std::optional<ScreenPoint> {
    auto pointer = x11Pointer();
    return pointer ? std::optional(pointer->location) : std::nullopt;
  };
  m.primaryButtonDown = [] {
    auto pointer = x11Pointer();
    return pointer && pointer->primaryDown;
  };
  m.performWindowDrag = [weakWindow, &product] {
    auto* target = GTK_WINDOW(weakWindow->get());
    GdkSurface* surface = target ? gtk_native_get_surface(GTK_NATIVE(target)) : nullptr;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!surface || !GDK_IS_TOPLEVEL(surface) || !pointer) return;
    // The press is looked up when the drag starts, not when the hook is installed.
    WindowPress press = product.press.value_or(WindowPress{});
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, GDK_BUTTON_PRIMARY, press.x, press.y, press.time);
  };
  m.orderAmongAppWindows = [weakWindow](const std::string& order) {
    orderAmongAppWindows(GTK_WINDOW(weakWindow->get()), order);
  };
  m.invalidateShadow = [weakWindow] {
    if (GtkWidget* target = weakWindow->get()) gtk_widget_queue_draw(target);
  };
  m.setSolid = [weakWindow](bool solid) {
    if (GtkWidget* target = weakWindow->get()) {
      if (solid) gtk_widget_add_css_class(target, "tarvo-solid");
      else gtk_widget_remove_css_class(target, "tarvo-solid");
    }
  };
  m.windowNumber = [weakWindow] { return std::uint64_t(xWindow(GTK_WINDOW(weakWindow->get()))); };
  m.setInputRegion = [weakWindow, weakWeb](const std::optional<std::vector<page::PageRect>>& region) {
    auto* target = GTK_WINDOW(weakWindow->get());
    if (!target) return;
    if (!region) {
      setX11InputRegion(target, std::nullopt);
      return;
    }
    // Page coordinates are the web view's; the input shape is the window's.
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t offset = origin;
    // If the web view is gone, or has no common ancestor with the window, the offset stays 0,0.
    if (GtkWidget* page = weakWeb->get())
      if (!gtk_widget_compute_point(page, GTK_WIDGET(target), &origin, &offset)) offset = origin;
    std::vector<page::PageRect> shifted;
    // With the web view 24 below the window's top, a rectangle at 10,20 moves to 10,44 and keeps
    // its size.
    for (const auto& r : *region) shifted.push_back({r.x + offset.x, r.y + offset.y, r.width, r.height});
    setX11InputRegion(target, shifted);
  };
}

}  // namespace tarvo
