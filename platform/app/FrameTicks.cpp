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

}  // namespace tarvo::app
