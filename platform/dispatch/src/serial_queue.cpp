/*
 * Runs tasks one at a time, in the order they were added, on a named thread of its own. async()
 * pushes under the mutex and wakes the thread, which takes one task out and runs it with the mutex
 * released, so a task may queue more. Destroying the queue lets the tasks already waiting run
 * first.
 */
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "main_source.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::dispatch {

struct SerialQueue::State {
  std::string label;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  bool stopping = false;
  std::thread thread;

  void run() {
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !tasks.empty(); });
        // Reached with an empty deque only when stopping, so the remaining tasks are drained
        // before the thread ends.
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      detail::runGuarded(task, label);
      wakeMainWaiters();
    }
  }
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) {
  state_->label = std::move(label);
  // The thread shares the state so a queue released by one of its own tasks stays valid.
  state_->thread = std::thread([state = state_] { state->run(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  if (state_->thread.get_id() == std::this_thread::get_id())
    state_->thread.detach();  // destroyed from one of its own tasks: it cannot join itself
  else state_->thread.join();
}

void SerialQueue::async(Task task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

void SerialQueue::sync(Task task) {
  // Waiting for its own thread would never end, so the task runs here at once, ahead of those
  // already queued.
  if (isCurrent()) {
    detail::runGuarded(task, state_->label);
    return;
  }
  std::promise<void> finished;
  auto done = finished.get_future();
  // Capturing locals by reference works because sync() does not return before `finished` is set.
  async([&task, &finished] {
    task();
    finished.set_value();
  });
  done.wait();
}

bool SerialQueue::isCurrent() const { return state_->thread.get_id() == std::this_thread::get_id(); }

const std::string& SerialQueue::label() const { return state_->label; }

}  // namespace tarvo::dispatch
