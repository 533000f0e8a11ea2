/*
 * Runs a callback after a widget has drawn, by one of two routes. afterFrameTicks counts frame
 * clock ticks through onTick; afterNextPaint waits for the clock's after-paint signal, and before
 * the widget has a clock it goes through one counted tick and tries again.
 */
#include "app/FrameTicks.h"

#include <memory>

namespace tarvo::app {
namespace {

struct TickWait {
  int remaining;
  std::function<void()> then;
};

gboolean onTick(GtkWidget* widget, GdkFrameClock*, gpointer data) {
  auto* wait = static_cast<TickWait*>(data);
  // Ticks before the widget is mapped do not count: nothing of it is on screen yet.
  if (!gtk_widget_get_mapped(widget) || --wait->remaining > 0) return G_SOURCE_CONTINUE;
  // Moved to a local so the callable outlives the wait if running it destroys the widget.
  auto then = std::move(wait->then);
  wait->then = nullptr;
  if (then) then();
  return G_SOURCE_REMOVE;
}

void freeTickWait(gpointer data) { std::unique_ptr<TickWait> owned(static_cast<TickWait*>(data)); }

}  // namespace

void afterFrameTicks(GtkWidget* widget, int ticks, std::function<void()> then) {
  auto wait = std::make_unique<TickWait>(TickWait{ticks > 0 ? ticks : 1, std::move(then)});
  gtk_widget_add_tick_callback(widget, onTick, wait.release(), freeTickWait);
}

void afterNextPaint(GtkWidget* widget, std::function<void()> then) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (!clock) {
    // Not realized yet: its first ticks come once it is on screen.
    afterFrameTicks(widget, 1, [widget, then = std::move(then)]() mutable { afterNextPaint(widget, std::move(then)); });
    return;
  }
  auto* wait = new std::function<void()>(std::move(then));
  g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) {
        auto then = std::move(*static_cast<std::function<void()>*>(data));
        // The data pointer is fresh for each call, so this matches just this handler.
        g_signal_handlers_disconnect_matched(clock, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
        if (then) then();
      }),
      wait, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
}

}  // namespace tarvo::app
