/*
 * Keeps a shared count of outstanding work and releases waiters when it falls to zero. async()
 * raises the count before posting and lowers it after the task has run. The last leave wakes
 * blocked wait() calls and posts the tasks stored by notify().
 */
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "tarvo/dispatch/queue.h"

namespace tarvo::dispatch {

struct Group::State {
  std::mutex mutex;
  std::condition_variable idle;
  long count = 0;
  // Queues are held by plain pointer, so each must still exist when the count reaches zero.
  std::vector<std::pair<Queue*, Task>> waiting;
};

Group::Group() : state_(std::make_shared<State>()) {}
Group::~Group() = default;

void Group::enter() {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
}

void Group::leave() { leaveState(state_); }

void Group::leaveState(const std::shared_ptr<State>& state) {
  std::vector<std::pair<Queue*, Task>> ready;
  {
    std::lock_guard lock(state->mutex);
    if (--state->count > 0) return;
    state->count = 0;
    // Taken out under the lock but posted after it, so no queue's async() is called with the mutex
    // held.
    ready.swap(state->waiting);
  }
  state->idle.notify_all();
  for (auto& [queue, task] : ready) queue->async(std::move(task));
}

void Group::async(Queue& queue, Task task) {
  enter();
  // The task holds the state so it may outlive the Group handle.
  queue.async([state = state_, task = std::move(task)]() mutable {
    task();
    leaveState(state);
  });
}

bool Group::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  auto drained = [this] { return state_->count == 0; };
  // Handled apart because adding the largest duration to the current time would overflow.
  if (timeout == std::chrono::milliseconds::max()) {
    state_->idle.wait(lock, drained);
    return true;
  }
  return state_->idle.wait_for(lock, timeout, drained);
}

void Group::notify(Queue& queue, Task task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count > 0) {
      state_->waiting.emplace_back(&queue, std::move(task));
      return;
    }
  }
  queue.async(std::move(task));
}

}  // namespace tarvo::dispatch
