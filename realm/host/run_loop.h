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
#include <vector>

#include <glib.h>

#include "realm/host/loop_task.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {

class RunLoopTimer;
struct TimerSource;

class RealmRunLoop final : public dispatch::Queue {
 public:
  explicit RealmRunLoop(std::string label);
  ~RealmRunLoop() override;
  RealmRunLoop(const RealmRunLoop&) = delete;
  RealmRunLoop& operator=(const RealmRunLoop&) = delete;

  // Queues the task, first in first out; any thread. Tasks queued before the loop gets to
  // them run in one batch after one wake, so a burst of messages costs one wake, not one
  // each. Dropped once the loop has finished.
  void async(dispatch::Task task) override;
  // The same, as a task that may share the batch scope (given to `run`) with the batched
  // tasks queued next to it: what they all set up once (the engine's lock) is set up once.
  // A small callable is kept inside the queue itself, without an allocation of its own.
  void asyncBatched(LoopTask task);
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }

  // A one-shot timer on this loop; cancelled when the handle goes.
  RunLoopTimer timer(std::chrono::microseconds delay, std::function<void()> fire);
  // A repeating timer on this loop.
  RunLoopTimer repeating(std::chrono::microseconds interval, std::function<void()> tick);

  // Runs each turn of the loop (one wait and what it dispatches) through `turn`, so the
  // realm can run it inside one script entry.
  using TurnScope = std::function<void(const std::function<void()>& turn)>;
  // Runs each stretch of batched tasks that lie next to each other in the queue through
  // `batch`, still one task after another and in order.
  using BatchScope = std::function<void(const std::function<void()>& batch)>;

  // Called on the loop's thread before each wait: lets answers that came in (GPU completions)
  // queue their tasks, and is true while another is due shortly. The loop then calls it again
  // and again and looks for tasks without sleeping, since a wake through the kernel takes
  // longer than such an answer; it must turn false within a millisecond or so of being true.
  using AnswersDue = std::function<bool()>;

  // Runs on the calling thread, which becomes the loop's thread, until `stop`; then
  // drops every task and timer still pending, and takes no new ones.
  void run(const TurnScope& scope = {}, BatchScope batchScope = {}, AnswersDue answersDue = {});
  // Ends `run` after the current task; any thread.
  void stop();

 private:
  RunLoopTimer attachTimer(GSource* source);
  static gboolean dispatchTasks(GSource* source, GSourceFunc, gpointer);
  void runTasks();
  void queue(LoopTask task, bool batched);

  struct QueuedTask {
    LoopTask task;
    bool batched;
  };
  void releaseTimers();
  // One turn: dispatches what is ready, waiting for it first (spinning while an answer is due).
  void turn(const AnswersDue& answersDue);

  std::string label_;
  std::mutex mutex_;       // guards context_ against the loop's end, and the tasks
  GMainContext* context_;  // null once the loop has finished
  GSource* taskSource_;    // made ready when the first task of a batch is queued
  std::vector<QueuedTask> tasks_;
  // The loop thread's own: the storage of the batch it ran last, kept for the next one so
  // that queueing reuses it rather than allocating as a burst grows.
  std::vector<QueuedTask> spare_;
  BatchScope batchScope_;  // the loop thread's own
  bool tasksSignalled_ = false;
  std::atomic<bool> tasksQueued_{false};  // tasksSignalled_, for a spinning turn to read unlocked
  std::atomic<bool> stopping_{false};
  std::atomic<std::thread::id> owner_{};
  // The timers attached to the context whose handles may still hold them; the loop lets go of
  // them itself before it releases the context.
  std::vector<std::weak_ptr<TimerSource>> timers_;
  size_t timersAtLastPrune_ = 0;
};

// A timer's source, shared by its handle and its loop. Whichever lets it go first does so under
// the lock, so the loop does not release its context while a handle on another thread is still
// releasing the source: GLib locks a source's context to release it, and the context may be
// the one being freed. Recursive: the source's callable, released with it, may own the handle.
struct TimerSource {
  std::recursive_mutex mutex;
  GSource* source = nullptr;
  void release();
};

// Owns one timer source; destroying or cancelling it stops the timer for good.
class RunLoopTimer {
 public:
  RunLoopTimer() = default;
  explicit RunLoopTimer(std::shared_ptr<TimerSource> source) : source_(std::move(source)) {}
  RunLoopTimer(RunLoopTimer&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  RunLoopTimer& operator=(RunLoopTimer&& other) noexcept;
  RunLoopTimer(const RunLoopTimer&) = delete;
  RunLoopTimer& operator=(const RunLoopTimer&) = delete;
  ~RunLoopTimer() { cancel(); }

  void cancel();
  explicit operator bool() const { return source_ != nullptr; }

 private:
  std::shared_ptr<TimerSource> source_;
};

}  // namespace tarvo::realm
