#pragma once
// One-shot and repeating timers. The clock runs on the main context; the task runs on
// the target queue (the main queue unless another is given). Timers due together (the main
// loop came back late) fire in deadline order, equal deadlines in the order they were made.
// The handle cancels the timer when it is destroyed or `cancel` is called; a cancelled timer
// never fires again.

#include <chrono>
#include <functional>
#include <memory>

#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/task.h"

namespace tarvo::dispatch {

class Timer {
 public:
  Timer() = default;
  ~Timer();
  Timer(Timer&&) noexcept;
  Timer& operator=(Timer&&) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  static Timer once(std::chrono::milliseconds delay, Task task);
  static Timer once(std::chrono::milliseconds delay, Queue& target, Task task);
  static Timer repeating(std::chrono::milliseconds interval, std::function<void()> tick);
  static Timer repeating(std::chrono::milliseconds interval, Queue& target, std::function<void()> tick);

  void cancel();
  // True until the timer was cancelled or its single shot fired.
  bool active() const;

  struct State;

 private:
  explicit Timer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tarvo::dispatch
