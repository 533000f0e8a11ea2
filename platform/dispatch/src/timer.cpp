/*
 * Runs work once or repeatedly, on the main context or a given queue, with deadlines kept in the
 * shared mainTimers() clock. The clock holds a callback that shares the State; when due, it runs
 * the work directly or posts it to the target queue, where `cancelled` is checked again.
 * Cancelling sets that flag and then takes the pending entry out of the clock, which also stops
 * work posted but not yet begun.
 */
#include "tarvo/dispatch/timer.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "main_source.h"
#include "main_timers.h"

namespace tarvo::dispatch {

struct Timer::State {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> fired{false};
  Queue* target = nullptr;  // null: run on the main context directly
  Task once;
  std::function<void()> tick;
  std::chrono::milliseconds interval{0};
  std::mutex sourceMutex;
  std::optional<detail::MainTimers::Key> waiting;  // its place in the clock's queue
};

namespace {

using State = Timer::State;

// Null spares main-queue work a second trip: the clock already fires on the main context.
Queue* targetOrNull(Queue& target) { return &target == &mainQueue() ? nullptr : &target; }

void fireOnce(const std::shared_ptr<State>& state) {
  if (state->cancelled) return;
  // Set before the task runs or is posted, so active() is already false inside it.
  state->fired = true;
  if (!state->target) {
    detail::runGuarded(state->once, "main");
  } else {
    state->target->async([state, task = std::move(state->once)]() mutable {
      if (!state->cancelled) task();
    });
  }
}

void fireTick(const std::shared_ptr<State>& state);

// Queued before the tick runs: the next tick counts its interval from this one (as GLib's
// repeating timeouts do), and a tick that cancels its timer takes the next one out again.
void scheduleTick(const std::shared_ptr<State>& state) {
  // cancel() sets the flag before taking this lock. Either the check below sees it, or cancel()
  // comes later and finds the key stored here, so no tick is left behind in the clock.
  std::lock_guard lock(state->sourceMutex);
  if (state->cancelled) return;
  state->waiting = detail::mainTimers().add(state->interval, [state] { fireTick(state); });
}

void fireTick(const std::shared_ptr<State>& state) {
  if (state->cancelled) return;
  scheduleTick(state);
  if (!state->target) {
    state->tick();
  } else {
    state->target->async([state] {
      if (!state->cancelled) state->tick();
    });
  }
}

}  // namespace

Timer::Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Timer::~Timer() { cancel(); }

Timer::Timer(Timer&&) noexcept = default;

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

Timer Timer::once(std::chrono::milliseconds delay, Task task) { return once(delay, mainQueue(), std::move(task)); }

Timer Timer::once(std::chrono::milliseconds delay, Queue& target, Task task) {
  auto state = std::make_shared<State>();
  state->target = targetOrNull(target);
  state->once = std::move(task);
  std::lock_guard lock(state->sourceMutex);
  state->waiting = detail::mainTimers().add(delay, [state] { fireOnce(state); });
  return Timer(state);
}

Timer Timer::repeating(std::chrono::milliseconds interval, std::function<void()> tick) {
  return repeating(interval, mainQueue(), std::move(tick));
}

Timer Timer::repeating(std::chrono::milliseconds interval, Queue& target, std::function<void()> tick) {
  auto state = std::make_shared<State>();
  state->target = targetOrNull(target);
  state->tick = std::move(tick);
  state->interval = interval;
  scheduleTick(state);
  return Timer(state);
}

void Timer::cancel() {
  if (!state_) return;
  state_->cancelled = true;
  std::optional<detail::MainTimers::Key> waiting;
  {
    std::lock_guard lock(state_->sourceMutex);
    waiting = std::exchange(state_->waiting, std::nullopt);
  }
  // The key of a one-shot that already fired is no longer in the clock, and remove() then does
  // nothing.
  if (waiting) detail::mainTimers().remove(*waiting);  // also drops the queue's hold on the state
}

// `fired` is set only for one-shot timers, so a repeating one stays active until cancelled.
bool Timer::active() const { return state_ && !state_->cancelled && !state_->fired; }

}  // namespace tarvo::dispatch
