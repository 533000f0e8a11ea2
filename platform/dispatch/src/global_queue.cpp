// The shared concurrent pool: one worker per core, all taking from one list.

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "main_source.h"
#include "app/NoDestroy.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::dispatch {
namespace {

// Set by each pool thread as it starts, so isCurrent() is true on every worker rather than on one
// particular thread.
thread_local bool onGlobalWorker = false;

class GlobalQueue final : public Queue {
 public:
  GlobalQueue() {
    // hardware_concurrency() may return 0 when the count is unknown; 0 or 1 gives two workers
    // here, 8 gives eight.
    unsigned count = std::max(2u, std::thread::hardware_concurrency());
    // Started from the constructor body, when the mutex, condition and list are already built,
    // because a worker uses them at once.
    for (unsigned i = 0; i < count; ++i) {
      std::thread([this] { work(); }).detach();  // the pool lives as long as the process
    }
  }

  void async(Task task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  bool isCurrent() const override { return onGlobalWorker; }
  const std::string& label() const override { return label_; }

 private:
  void work() {
    onGlobalWorker = true;
    pthread_setname_np(pthread_self(), "global");
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the mutex released, so other workers go on taking tasks and this one may post
      // more.
      detail::runGuarded(task, label_);
      wakeMainWaiters();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  const std::string label_ = "global";
};

}  // namespace

Queue& globalQueue() {
  static app::NoDestroy<GlobalQueue> queue;
  return queue.get();
}

}  // namespace tarvo::dispatch
