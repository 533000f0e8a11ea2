// Pointer input for the served web view, sent through the X server in order. GTK merges motion
// events that reach it within one frame, so moves sent back to back (drag steps whose timers came
// due together) would reach the page as a single move. Each move here waits until the one before it
// reached the view, or a short while passed, so every step stays an event of its own.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace tarvo::harness {

class PacedPointer {
 public:
  // How long a move waits for the one before it to reach the view (the pointer may already be
  // where the move goes, and then the server sends nothing).
  static constexpr std::chrono::milliseconds deliveryWait{150};

  PacedPointer();
  // Sends what is still queued at once: a button held must not stay held.
  ~PacedPointer();
  PacedPointer(const PacedPointer&) = delete;
  PacedPointer& operator=(const PacedPointer&) = delete;

  void move(GtkWidget* view, double x, double y);
  void button(GtkWidget* view, double x, double y, bool down);
  // Calls then once everything queued so far has been sent (at once when nothing is queued).
  void afterSent(std::function<void()> then);

 private:
  struct Input {
    GtkWidget* view;  // held while queued
    double x;
    double y;
    std::optional<bool> down;  // none: a move
  };

  void enqueue(Input input);
  void pump();
  void send(const Input& input);
  void watch(GtkWidget* view);
  void delivered();
  static void moved(GtkEventControllerMotion*, double x, double y, gpointer self);

  std::deque<Input> queue_;
  // Waiting for the inputs queued before them: each with the count of inputs sent at which
  // they may go.
  std::deque<std::pair<std::uint64_t, std::function<void()>>> afterSent_;
  std::uint64_t sent_ = 0;
  void sentOne();
  std::optional<Input> awaited_;  // the move sent last, until the view saw it
  std::optional<Input> lastMove_;
  guint waitSource_ = 0;
  GWeakRef watchedView_;
  GtkEventController* motion_ = nullptr;  // owned by the watched view
};

}  // namespace tarvo::harness
