#include "realm/host/run_loop.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tarvo::realm {
namespace {

// A queued task with the list it is on until it is freed.
struct QueuedTask {
  std::shared_ptr<PendingTasks> pending;
  GSource* source;
  dispatch::Task task;
};

// Timer callbacks: the source owns the callable and frees it when it is destroyed.
using Callback = std::function<bool()>;

// After each task and timer: what it changed may be what a waiter on the main context
// is waiting for.
gboolean runCallback(gpointer data) {
  const bool keep = (*static_cast<Callback*>(data))();
  dispatch::wakeMainWaiters();
  return keep ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void freeCallback(gpointer data) { delete static_cast<Callback*>(data); }

gboolean runTask(gpointer data) {
  auto& task = static_cast<QueuedTask*>(data)->task;
  if (task) std::exchange(task, {})();
  dispatch::wakeMainWaiters();
  return G_SOURCE_REMOVE;
}

void freeTask(gpointer data) {
  std::unique_ptr<QueuedTask> queued(static_cast<QueuedTask*>(data));
  std::lock_guard lock(queued->pending->mutex);
  queued->pending->sources.erase(queued->source);
}

}  // namespace

RealmRunLoop::RealmRunLoop(std::string label) : label_(std::move(label)), context_(g_main_context_new()) {}

RealmRunLoop::~RealmRunLoop() {
  if (context_) g_main_context_unref(context_);
}

void RealmRunLoop::async(dispatch::Task task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The source owns the task until it has run or the loop is gone.
  g_source_set_callback(source, runTask, new QueuedTask{pending_, source, std::move(task)}, freeTask);
  {
    // Listed before it is attached, so the loop's end finds it even if it is attached last.
    std::lock_guard listed(pending_->mutex);
    pending_->sources.insert(source);
  }
  {
    std::lock_guard lock(mutex_);
    // Attaching wakes the context when another thread is blocked in it.
    if (context_) g_source_attach(source, context_);
  }
  g_source_unref(source);
}

bool RealmRunLoop::isCurrent() const { return owner_.load() == std::this_thread::get_id(); }

RunLoopTimer RealmRunLoop::timer(std::chrono::microseconds delay, std::function<void()> fire) {
  const auto ms = std::max<int64_t>(0, (delay.count() + 999) / 1000);
  GSource* source = g_timeout_source_new(guint(std::min<int64_t>(ms, G_MAXUINT)));
  auto* callback = new Callback([fire = std::move(fire)] {
    fire();
    return false;
  });
  g_source_set_callback(source, runCallback, callback, freeCallback);
  return attachTimer(source);
}

RunLoopTimer RealmRunLoop::repeating(std::chrono::microseconds interval, std::function<void()> tick) {
  const auto ms = std::max<int64_t>(1, interval.count() / 1000);
  GSource* source = g_timeout_source_new(guint(std::min<int64_t>(ms, G_MAXUINT)));
  auto* callback = new Callback([tick = std::move(tick)] {
    tick();
    return true;
  });
  g_source_set_callback(source, runCallback, callback, freeCallback);
  return attachTimer(source);
}

RunLoopTimer RealmRunLoop::attachTimer(GSource* source) {
  std::lock_guard lock(mutex_);
  if (context_) g_source_attach(source, context_);
  return RunLoopTimer(source);
}

void RealmRunLoop::run(const TurnScope& scope) {
  owner_ = std::this_thread::get_id();
  g_main_context_push_thread_default(context_);
  const std::function<void()> turn = [this] { g_main_context_iteration(context_, TRUE); };
  while (!stopping_.load()) {
    if (scope)
      scope(turn);
    else
      turn();
  }
  g_main_context_pop_thread_default(context_);

  // Pending sources may hold what keeps the realm alive; releasing the context destroys
  // them here, on the loop's own thread.
  GMainContext* finished = nullptr;
  {
    std::lock_guard lock(mutex_);
    finished = std::exchange(context_, nullptr);
  }
  // No task is attached from here on; drop those still queued now, as the context would if
  // it were freed with our reference.
  std::vector<GSource*> queued;
  {
    std::lock_guard lock(pending_->mutex);
    for (GSource* source : pending_->sources) queued.push_back(g_source_ref(source));
  }
  for (GSource* source : queued) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_main_context_unref(finished);
}

void RealmRunLoop::stop() {
  stopping_ = true;
  std::lock_guard lock(mutex_);
  if (context_) g_main_context_wakeup(context_);
}

RunLoopTimer& RunLoopTimer::operator=(RunLoopTimer&& other) noexcept {
  if (this != &other) {
    cancel();
    source_ = std::exchange(other.source_, nullptr);
  }
  return *this;
}

void RunLoopTimer::cancel() {
  if (!source_) return;
  g_source_destroy(source_);
  g_source_unref(std::exchange(source_, nullptr));
}

}  // namespace tarvo::realm
