// The main queue: one idle source at a time drains the posted tasks in order.

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "main_source.h"
#include "app/NoDestroy.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::dispatch {
namespace {

class MainQueue final : public Queue {
 public:
  void async(Task task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (scheduled_) return;
      scheduled_ = true;
    }
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_DEFAULT);
    g_source_set_callback(idle, drain, this, nullptr);
    g_source_attach(idle, g_main_context_default());
    g_source_unref(idle);
  }

  bool isCurrent() const override { return isMainThread(); }
  bool empty() {
    std::lock_guard lock(mutex_);
    return tasks_.empty();
  }
  const std::string& label() const override { return label_; }

 private:
  // Runs the tasks posted so far; tasks they post go to the next round, after them.
  static gboolean drain(gpointer self) {
    auto& queue = *static_cast<MainQueue*>(self);
    std::deque<Task> batch;
    {
      std::lock_guard lock(queue.mutex_);
      batch.swap(queue.tasks_);
      queue.scheduled_ = false;
    }
    for (auto& task : batch) detail::runGuarded(task, queue.label_);
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
  const std::string label_ = "main";
};

// How many runMainUntil calls are waiting; wakeMainWaiters costs nothing without one.
std::atomic<int> mainWaiters{0};

}  // namespace

Queue& mainQueue() {
  static app::NoDestroy<MainQueue> queue;
  return queue.get();
}

bool isMainThread() {
  if (g_main_context_is_owner(g_main_context_default())) return true;
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

void wakeMainWaiters() {
  // Pairs with the fence in runMainUntil: either the waiter sees what the caller changed
  // before it blocks, or the caller sees the waiter and wakes it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (mainWaiters.load(std::memory_order_relaxed) > 0) g_main_context_wakeup(g_main_context_default());
}

void runMainForever() {
  // A loop of its own that nothing else holds, so nothing can quit it: it owns the context
  // for good, as a program's one loop does.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  std::abort();
}

bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  bool expired = false;
  auto deadline = detail::attachSource(
      g_timeout_source_new(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, timeout.count()))),
      [&expired] {
        expired = true;
        return false;
      });
  // Conditions set on other threads are looked at again when those threads wake the
  // context: after each of their tasks, or through wakeMainWaiters. A wake that comes
  // before the context blocks is kept, so none is lost between the look and the wait.
  mainWaiters.fetch_add(1);
  struct Leave {
    ~Leave() { mainWaiters.fetch_sub(1); }
  } leave;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  while (!done()) {
    if (expired) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

bool drainMainQueue(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto& queue = static_cast<MainQueue&>(mainQueue());
  for (;;) {
    // A marker goes after everything queued so far; tasks those post go to a later round,
    // so the queue is empty only once a marker ran and nothing followed it.
    auto reached = std::make_shared<bool>(false);
    queue.async([reached] { *reached = true; });
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !runMainUntil([&] { return *reached; }, left)) return false;
    if (queue.empty()) return true;
  }
}

void runMainWhileReady() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace tarvo::dispatch
