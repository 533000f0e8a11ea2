// The run loop of one realm thread: a GLib main context of its own that runs tasks and
// timers one at a time on that thread until it is stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include <glib.h>

#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {

class RunLoopTimer;

// The task sources of a loop queued and not yet freed. The script engine keeps a reference to
// the thread's context for itself, so releasing the loop's own at its end does not free them:
// they are destroyed from this list instead, on the loop's thread, before the realm is told it
// has ended. Shared with each source, which may outlive the loop.
struct PendingTasks {
  std::mutex mutex;
  std::unordered_set<GSource*> sources;
};

class RealmRunLoop final : public dispatch::Queue {
 public:
  explicit RealmRunLoop(std::string label);
  ~RealmRunLoop() override;
  RealmRunLoop(const RealmRunLoop&) = delete;
  RealmRunLoop& operator=(const RealmRunLoop&) = delete;

  // Queues the task, first in first out, and wakes the loop; any thread. Dropped once the
  // loop has finished.
  void async(dispatch::Task task) override;
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }

  // A one-shot timer on this loop; cancelled when the handle goes.
  RunLoopTimer timer(std::chrono::microseconds delay, std::function<void()> fire);
  // A repeating timer on this loop.
  RunLoopTimer repeating(std::chrono::microseconds interval, std::function<void()> tick);

  // Runs each turn of the loop (one wait and what it dispatches) through `turn`, so the
  // realm can run it inside one script entry.
  using TurnScope = std::function<void(const std::function<void()>& turn)>;

  // Runs on the calling thread, which becomes the loop's thread, until `stop`; then
  // drops every task and timer still pending, and takes no new ones.
  void run(const TurnScope& scope = {});
  // Ends `run` after the current task; any thread.
  void stop();

 private:
  RunLoopTimer attachTimer(GSource* source);

  std::string label_;
  std::shared_ptr<PendingTasks> pending_ = std::make_shared<PendingTasks>();
  std::mutex mutex_;          // guards context_ against the loop's end
  GMainContext* context_;     // null once the loop has finished
  std::atomic<bool> stopping_{false};
  std::atomic<std::thread::id> owner_{};
};

// Owns one timer source; destroying or cancelling it stops the timer for good.
class RunLoopTimer {
 public:
  RunLoopTimer() = default;
  explicit RunLoopTimer(GSource* source) : source_(source) {}
  RunLoopTimer(RunLoopTimer&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  RunLoopTimer& operator=(RunLoopTimer&& other) noexcept;
  RunLoopTimer(const RunLoopTimer&) = delete;
  RunLoopTimer& operator=(const RunLoopTimer&) = delete;
  ~RunLoopTimer() { cancel(); }

  void cancel();
  explicit operator bool() const { return source_ != nullptr; }

 private:
  GSource* source_ = nullptr;
};

}  // namespace tarvo::realm
