#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace tarvo::app {

// Calls `then` once `widget` is on screen and its frame clock has ticked `ticks` times since.
// Contents drawn before that are often not presented yet, so snapshots wait for this.
// If the widget is destroyed first, `then` is dropped without being called.
void afterFrameTicks(GtkWidget* widget, int ticks, std::function<void()> then);

// Calls `then` once the next frame of `widget`'s window is painted (asking for that frame). A
// widget's drawing is whole only then: during a frame's update phase anything queued since the
// last paint has dropped it.
void afterNextPaint(GtkWidget* widget, std::function<void()> then);

}  // namespace tarvo::app
