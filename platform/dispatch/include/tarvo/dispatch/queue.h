#pragma once
// Queues: the main queue (the GLib default main context, iterated by the main thread),
// serial queues (one thread, first in first out) and the shared concurrent pool.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "tarvo/dispatch/task.h"

namespace tarvo::dispatch {

class Queue {
 public:
  virtual ~Queue() = default;
  // Runs the task later on this queue; safe to call from any thread.
  virtual void async(Task task) = 0;
  // True when the calling thread is one that runs this queue's tasks.
  virtual bool isCurrent() const = 0;
  virtual const std::string& label() const = 0;
};

// The main queue: tasks run, in the order posted, on whichever thread iterates the
// default GLib main context (the main thread in the desktop and realm processes).
Queue& mainQueue();

// The shared concurrent pool (one worker per core); tasks may run in parallel.
Queue& globalQueue();

// True on the thread that is iterating the default main context and on the process's
// main thread.
bool isMainThread();

// Iterates the default main context until `done` returns true or `timeout` passes, and
// returns the last value of `done`. `done` is looked at again whenever the context
// wakes: for its own sources, and when another thread ends a task on a serial queue, the
// global queue or a realm's run loop, or calls wakeMainWaiters. For tests and programs
// without their own loop.
bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Iterates the default main context until the main queue is empty: every task posted before
// the call, and every task those post in turn, has run. False when `timeout` passes first (a
// task that keeps posting itself never lets the queue empty). For tests that must see the
// queue's work done before they look.
bool drainMainQueue(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs what the default main context has ready now (sources whose events have arrived, due
// timers, posted tasks), until nothing is ready, without waiting for more. For tests that must
// see events already delivered handled before they look.
void runMainWhileReady();

// Iterates the default main context for the rest of the process, for a program whose work
// all happens in the main queue's tasks and sources; it ends by exiting.
[[noreturn]] void runMainForever();

// Makes a waiting runMainUntil look at its condition again; any thread. Code that changes
// such a condition outside the queues' tasks calls it after the change.
void wakeMainWaiters();

// A queue with its own thread: tasks run one at a time, first posted first run.
// Destruction runs the tasks already posted, then joins the thread.
class SerialQueue final : public Queue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Task task) override;
  // Runs the task on the queue and waits for it. Called from the queue's own
  // thread it runs inline rather than waiting on itself forever.
  void sync(Task task);
  bool isCurrent() const override;
  const std::string& label() const override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Counts outstanding tasks; `notify` runs once all of them finished, `wait` blocks for it.
class Group {
 public:
  Group();
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  void async(Queue& queue, Task task);
  void enter();
  void leave();
  // Blocks until the count is zero or the timeout passes; true when it reached zero.
  bool wait(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
  // Posts `task` to `queue` when the count next reaches zero (at once if it is zero).
  void notify(Queue& queue, Task task);

 private:
  struct State;
  static void leaveState(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace tarvo::dispatch
