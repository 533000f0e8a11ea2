/*
 * Hands pointer input to views in order, holding back whatever follows a move until the view has
 * seen that move or a timeout passes. Inputs enter a queue, and pump sends from its front for as
 * long as awaited_ is empty. The motion handler or the timer ends a wait through delivered, which
 * pumps again. Button input starts no wait of its own.
 */
#include "tarvo/desktop/harness/paced_pointer.h"

#include "tarvo/dispatch/queue.h"
#include "tarvo/product/webviews/native_pointer.h"

#include <cmath>
#include <utility>

namespace tarvo::harness {
namespace {

// The server places the pointer on whole pixels of the screen.
bool samePoint(double ax, double ay, double bx, double by) { return std::abs(ax - bx) <= 1 && std::abs(ay - by) <= 1; }

}  // namespace

PacedPointer::PacedPointer() { g_weak_ref_init(&watchedView_, nullptr); }

PacedPointer::~PacedPointer() {
  // The timer and the motion handler hold a bare this, so both must go before the object does.
  // Queued input is still sent, without waiting, so a queued release is not lost.
  if (waitSource_) g_source_remove(waitSource_);
  awaited_.reset();
  while (!queue_.empty()) {
    Input input = queue_.front();
    queue_.pop_front();
    send(input);
    g_object_unref(input.view);
  }
  // What waited for them is dropped with the pointer: its callers are going away too.
  afterSent_.clear();
  if (auto* view = static_cast<GtkWidget*>(g_weak_ref_get(&watchedView_))) {
    g_signal_handlers_disconnect_by_data(motion_, this);
    gtk_widget_remove_controller(view, motion_);
    g_object_unref(view);
  }
  g_weak_ref_clear(&watchedView_);
}

void PacedPointer::move(GtkWidget* view, double x, double y) { enqueue({view, x, y, std::nullopt}); }

void PacedPointer::button(GtkWidget* view, double x, double y, bool down) { enqueue({view, x, y, down}); }

void PacedPointer::afterSent(std::function<void()> then) {
  if (queue_.empty()) return then();
  // Due once everything queued now is sent: with sent_ at 5 and two inputs queued, it is released
  // when sent_ reaches 7.
  afterSent_.emplace_back(sent_ + queue_.size(), std::move(then));
}

void PacedPointer::sentOne() {
  ++sent_;
  // Called on the next turn, not inside the pump that sent the input.
  while (!afterSent_.empty() && afterSent_.front().first <= sent_) {
    dispatch::mainQueue().async(std::move(afterSent_.front().second));
    afterSent_.pop_front();
  }
}

void PacedPointer::enqueue(Input input) {
  if (!input.view) return;
  g_object_ref(input.view);
  queue_.push_back(input);
  pump();
}

void PacedPointer::pump() {
  while (!awaited_ && !queue_.empty()) {
    Input input = queue_.front();
    queue_.pop_front();
    watch(input.view);
    send(input);
    sentOne();
    // A move to where the pointer already is makes no event: nothing to wait for.
    bool moves = !input.down && !(lastMove_ && samePoint(lastMove_->x, lastMove_->y, input.x, input.y));
    // After the unref below, lastMove_ and awaited_ hold a view pointer without a reference, so
    // read only their coordinates.
    if (!input.down) lastMove_ = input;
    g_object_unref(input.view);
    if (!moves) continue;
    awaited_ = input;
    waitSource_ = g_timeout_add(
        guint(deliveryWait.count()),
        +[](gpointer self) -> gboolean {
          auto* pointer = static_cast<PacedPointer*>(self);
          // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first: delivered
          // would otherwise remove it too, and it may store the id of a new timer.
          pointer->waitSource_ = 0;
          pointer->delivered();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void PacedPointer::send(const Input& input) {
  using webviews::NativePointerAction;
  const auto action = !input.down   ? NativePointerAction::move
                      : *input.down ? NativePointerAction::press
                                    : NativePointerAction::release;
  webviews::nativePointer(input.view, input.x, input.y, action);
}

void PacedPointer::watch(GtkWidget* view) {
  // Gives a reference to drop, or null when the view is gone; the view owned motion_, which must
  // not be touched then.
  auto* watched = static_cast<GtkWidget*>(g_weak_ref_get(&watchedView_));
  if (watched == view) {
    g_object_unref(watched);
    return;
  }
  if (watched) {
    g_signal_handlers_disconnect_by_data(motion_, this);
    gtk_widget_remove_controller(watched, motion_);
    g_object_unref(watched);
  }
  // Seen before the page's own handlers take the event; it claims nothing.
  motion_ = gtk_event_controller_motion_new();
  gtk_event_controller_set_propagation_phase(motion_, GTK_PHASE_CAPTURE);
  g_signal_connect(motion_, "motion", G_CALLBACK(moved), this);
  gtk_widget_add_controller(view, motion_);
  g_weak_ref_set(&watchedView_, view);
}

void PacedPointer::moved(GtkEventControllerMotion*, double x, double y, gpointer self) {
  auto* pointer = static_cast<PacedPointer*>(self);
  // While (400, 250) is awaited, a motion at (401, 249) ends the wait; one at (402, 250) does not.
  if (pointer->awaited_ && samePoint(pointer->awaited_->x, pointer->awaited_->y, x, y)) pointer->delivered();
}

void PacedPointer::delivered() {
  if (waitSource_) g_source_remove(std::exchange(waitSource_, 0));
  awaited_.reset();
  pump();
}

}  // namespace tarvo::harness
