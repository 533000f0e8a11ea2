#include "tarvo/desktop/host/x11_sizing_window.h"

#include "tarvo/desktop/host/x11_placement.h"
#include "tarvo/desktop/host/x11_window_frame.h"

#include <array>
#include <cmath>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace tarvo {
namespace {

class X11SizingWindow final : public SizingWindow {
 public:
  X11SizingWindow(GtkWindow* window, std::function<bool()> floating,
                  std::function<void(const page::PageRect&)> frameSet)
      : window_(window), floating_(std::move(floating)), frameSet_(std::move(frameSet)) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  ~X11SizingWindow() override {
    if (settleCheck_) g_source_remove(settleCheck_);
    if (window_ && mapHandler_) g_signal_handler_disconnect(window_, mapHandler_);
    if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }

  page::PageRect frame() const override {
    int width = 0;
    int height = 0;
    if (window_) gtk_window_get_default_size(window_, &width, &height);
    auto frame = x11WindowFrame(window_);
    // A frame just asked for reaches the X server only at GTK's next layout: until it shows
    // there (or the window system has had time to refuse it), the window is where it was asked
    // to be, so a reply right after a move or resize reports that frame and not the last one.
    if (requested_) {
      bool applied = frame && frame->x == requested_->x && frame->y == requested_->y &&
                     frame->width == requested_->width && frame->height == requested_->height;
      if (!applied && g_get_monotonic_time() - requestedAt_ < kRequestSettleMicroseconds) return *requested_;
      requested_.reset();
    }
    // Until the window system has sized a new window its surface is 1 by 1: it opens with the
    // size it asked for.
    if (frame && frame->width > 1 && frame->height > 1) return *frame;
    return {frame ? frame->x : 0, frame ? frame->y : 0, double(width), double(height)};
  }

  SizingScreen screen() const override {
    SizingScreen screen;
    screen.visibleFrame = x11ScreenVisibleFrame(window_).value_or(page::PageRect{});
    GdkMonitor* monitor = this->monitor();
    if (monitor) {
      screen.scale = gdk_monitor_get_scale_factor(monitor);
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      int millimetres = gdk_monitor_get_width_mm(monitor);
      if (millimetres > 0) screen.ppi = area.width / (millimetres / 25.4);
    }
    return screen;
  }

  std::vector<page::PageRect> screenVisibleFrames() const override {
    auto frames = x11ScreenVisibleFrames();
    if (frames.empty())
      if (auto visible = x11ScreenVisibleFrame(window_)) frames.push_back(*visible);
    return frames;
  }

  void setSizeLimits(double minWidth, double minHeight, double maxWidth, double maxHeight) override {
    // GTK 4 keeps a minimum through the content's size request and has no maximum: the window
    // manager gets both through the window's size hints.
    if (GtkWidget* child = window_ ? gtk_window_get_child(window_) : nullptr)
      gtk_widget_set_size_request(child, minWidth > 0 ? int(std::lround(minWidth)) : -1,
                                  minHeight > 0 ? int(std::lround(minHeight)) : -1);
    if (!window_) return;
    limits_ = {minWidth, minHeight, maxWidth, maxHeight};
    setX11SizeLimits(window_, minWidth, minHeight, maxWidth, maxHeight);
    // A window sized before it is shown gets its hints once it has an X11 window.
    if (!mapHandler_)
      mapHandler_ = g_signal_connect_after(window_, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                                             const auto& l = static_cast<X11SizingWindow*>(self)->limits_;
                                             setX11SizeLimits(GTK_WINDOW(widget), l[0], l[1], l[2], l[3]);
                                           }),
                                           this);
  }

  // Sizing keeps the window's centre: before the window is first laid out, its centring still
  // decides where it goes.
  void moveTo(const page::PageRect& frame) override {
    if (!window_) return;
    if (frameSet_) frameSet_(frame);
    setX11WindowFrame(window_, frame);
    requested_ = frame;
    requestedAt_ = g_get_monotonic_time();
  }

  // Saved bounds: the window goes exactly there.
  void setFrame(const page::PageRect& frame) override {
    if (!window_) return;
    if (frameSet_) frameSet_(frame);
    keepPlacement(window_, frame);
    setX11WindowFrame(window_, frame);
    requested_ = frame;
    requestedAt_ = g_get_monotonic_time();
  }

  bool floating() const override { return floating_ && floating_(); }

  bool settled() const override {
    if (!window_ || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return false;
    auto frame = x11WindowFrame(window_);
    if (!frame || frame->width <= 1 || frame->height <= 1) return false;
    // frame() drops a request the window system has made, or has had time enough to refuse.
    (void)this->frame();
    return !requested_;
  }

  // The window system answers a move or a map within a few frames: look again after 50 ms, then
  // less and less often (a hidden window may stay unsettled for long); nothing is called once the
  // window is gone.
  void whenSettled(std::function<void()> then) override {
    if (settled()) {
      then();
      return;
    }
    waiting_.push_back(std::move(then));
    if (!settleCheck_) checkSettledAfter(50);
  }

 private:
  void checkSettledAfter(guint milliseconds) {
    settleDelay_ = milliseconds;
    settleCheck_ = g_timeout_add(
        milliseconds,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<X11SizingWindow*>(data);
          self->settleCheck_ = 0;
          if (!self->window_) {
            self->waiting_.clear();
            return G_SOURCE_REMOVE;
          }
          if (!self->settled()) {
            self->checkSettledAfter(std::min(1000u, self->settleDelay_ * 2));
            return G_SOURCE_REMOVE;
          }
          auto waiting = std::exchange(self->waiting_, {});
          for (auto& then : waiting) then();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  GdkMonitor* monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    GdkSurface* surface = window_ ? gtk_native_get_surface(GTK_NATIVE(window_)) : nullptr;
    if (surface)
      if (GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface)) return monitor;
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0) return nullptr;
    auto* first = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    g_object_unref(first);  // the display keeps it
    return first;
  }

  GtkWindow* window_;
  std::function<bool()> floating_;
  std::function<void(const page::PageRect&)> frameSet_;
  std::array<double, 4> limits_{0, 0, unlimitedWindowSize, unlimitedWindowSize};
  gulong mapHandler_ = 0;
  static constexpr gint64 kRequestSettleMicroseconds = 500000;
  mutable std::optional<page::PageRect> requested_;
  gint64 requestedAt_ = 0;
  guint settleCheck_ = 0;
  guint settleDelay_ = 50;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace

std::unique_ptr<SizingWindow> makeX11SizingWindow(GtkWindow* window, std::function<bool()> floating,
                                                  std::function<void(const page::PageRect&)> frameSet) {
  if (!window) return nullptr;
  return std::make_unique<X11SizingWindow>(window, std::move(floating), std::move(frameSet));
}

}  // namespace tarvo
