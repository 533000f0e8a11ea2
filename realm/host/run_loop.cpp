#include "realm/host/run_loop.h"

#include <algorithm>
#include <utility>

namespace tarvo::realm {
namespace {

// The most queue entries a loop keeps room for between batches after a batch that used far
// fewer (a message's delivery is one entry).
constexpr size_t kKeptBatchCapacity = 4096;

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

// How long a spinning turn watches only the task queue between full looks at its sources.
constexpr std::chrono::microseconds kSpinPass{20};

// Tells the processor this thread is spinning, so a sibling thread of its core runs meanwhile.
inline void relaxWhileSpinning() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// The loop's task source: dispatched when its ready time is set, which wakes the context.
struct TaskSource {
  GSource source;
  RealmRunLoop* loop;
};

}  // namespace

RealmRunLoop::RealmRunLoop(std::string label) : label_(std::move(label)), context_(g_main_context_new()) {
  // Only dispatch: the ready time alone says when the source runs. GLib wants the table
  // writable but never writes it.
  static GSourceFuncs taskSourceFuncs = {nullptr, nullptr, &RealmRunLoop::dispatchTasks, nullptr, nullptr, nullptr};
  taskSource_ = g_source_new(&taskSourceFuncs, sizeof(TaskSource));
  reinterpret_cast<TaskSource*>(taskSource_)->loop = this;
  g_source_set_priority(taskSource_, G_PRIORITY_DEFAULT);
  g_source_set_ready_time(taskSource_, -1);
  g_source_attach(taskSource_, context_);
}

RealmRunLoop::~RealmRunLoop() {
  // A loop that ran released its sources and context as it ended.
  if (!context_) return;
  releaseTimers();
  g_source_destroy(taskSource_);
  g_source_unref(taskSource_);
  g_main_context_unref(context_);
}

void RealmRunLoop::async(dispatch::Task task) { queue(std::move(task), false); }

void RealmRunLoop::asyncBatched(LoopTask task) { queue(std::move(task), true); }

void RealmRunLoop::queue(LoopTask task, bool batched) {
  std::unique_lock lock(mutex_);
  if (!context_) {
    lock.unlock();  // dropped outside the lock: its captures may queue again
    return;
  }
  tasks_.push_back({std::move(task), batched});
  if (std::exchange(tasksSignalled_, true)) return;
  tasksQueued_.store(true, std::memory_order_release);
  // Wakes the context when its thread is blocked in it; later tasks join this batch.
  g_source_set_ready_time(taskSource_, 0);
}

gboolean RealmRunLoop::dispatchTasks(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<TaskSource*>(source)->loop->runTasks();
  return G_SOURCE_CONTINUE;
}

void RealmRunLoop::runTasks() {
  // The queue's storage and the spare one change places: in a steady stream of messages
  // neither side allocates.
  std::vector<QueuedTask> batch = std::move(spare_);
  batch.clear();
  {
    std::lock_guard lock(mutex_);
    g_source_set_ready_time(taskSource_, -1);
    tasksSignalled_ = false;
    tasksQueued_.store(false, std::memory_order_relaxed);
    batch.swap(tasks_);
  }
  size_t next = 0;
  auto runNext = [&batch, &next] {
    QueuedTask& entry = batch[next++];
    entry.task();
    // Its captures go as it ends, as before the next task runs (a message's queue place).
    entry.task.reset();
    dispatch::wakeMainWaiters();
  };
  while (next < batch.size()) {
    // A stop ends the loop after the current task. The rest go back to be dropped with the
    // loop's own once it has ended, not here inside the turn's script entry.
    if (stopping_.load()) {
      std::lock_guard lock(mutex_);
      tasks_.insert(tasks_.begin(), std::make_move_iterator(batch.begin() + ptrdiff_t(next)),
                    std::make_move_iterator(batch.end()));
      return;
    }
    if (batch[next].batched && batchScope_) {
      batchScope_([&] {
        while (next < batch.size() && batch[next].batched && !stopping_.load()) runNext();
      });
      continue;
    }
    runNext();
  }
  batch.clear();
  // A burst far larger than what usually waits does not keep its storage for good.
  if (batch.capacity() > kKeptBatchCapacity && next < batch.capacity() / 4) batch = std::vector<QueuedTask>();
  spare_ = std::move(batch);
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
  auto shared = std::make_shared<TimerSource>();
  shared->source = source;
  std::lock_guard lock(mutex_);
  // A source never attached has no context to outlive; after the loop's end it never fires.
  if (!context_) return RunLoopTimer(std::move(shared));
  g_source_attach(source, context_);
  // Handles that went leave expired entries; dropped once they are half the list.
  if (timers_.size() >= 2 * timersAtLastPrune_ + 16) {
    std::erase_if(timers_, [](const auto& timer) { return timer.expired(); });
    timersAtLastPrune_ = timers_.size();
  }
  timers_.push_back(shared);
  return RunLoopTimer(std::move(shared));
}

void RealmRunLoop::releaseTimers() {
  std::vector<std::weak_ptr<TimerSource>> timers;
  {
    std::lock_guard lock(mutex_);
    timers.swap(timers_);
  }
  // A handle released (or being released) on another thread is waited for here.
  for (auto& weak : timers)
    if (auto timer = weak.lock()) timer->release();
}

void RealmRunLoop::turn(const AnswersDue& answersDue) {
  if (answersDue && answersDue() && !tasksQueued_.load(std::memory_order_acquire)) {
    auto lookAtSources = std::chrono::steady_clock::now() + kSpinPass;
    // Once no answer is due the turn waits as any other. Timers and other sources are looked
    // at every few microseconds meanwhile, without a wait.
    while (!stopping_.load() && !tasksQueued_.load(std::memory_order_acquire)) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= lookAtSources) {
        if (g_main_context_iteration(context_, FALSE)) return;
        lookAtSources = now + kSpinPass;
      }
      relaxWhileSpinning();
      if (!answersDue()) break;
    }
  }
  g_main_context_iteration(context_, TRUE);
}

void RealmRunLoop::run(const TurnScope& scope, BatchScope batchScope, AnswersDue answersDue) {
  owner_ = std::this_thread::get_id();
  batchScope_ = std::move(batchScope);
  g_main_context_push_thread_default(context_);
  const std::function<void()> turn = [this, &answersDue] { this->turn(answersDue); };
  while (!stopping_.load()) {
    if (scope) scope(turn);
    else turn();
    // The scope may have run script after the turn's tasks (the microtasks they queued).
    dispatch::wakeMainWaiters();
  }
  g_main_context_pop_thread_default(context_);

  // Pending sources may hold what keeps the realm alive; releasing the context destroys
  // them here, on the loop's own thread.
  GMainContext* finished = nullptr;
  std::vector<QueuedTask> dropped;
  batchScope_ = {};
  {
    std::lock_guard lock(mutex_);
    finished = std::exchange(context_, nullptr);
    dropped.swap(tasks_);
  }
  // Timers go here too, fired or not, for the reason the task source does below: a handle
  // released later on another thread (a realm's timers go with the realm, wherever that is)
  // would lock the context as the exiting thread frees it.
  releaseTimers();
  // The task source goes here too, on the loop's own thread: the engine keeps a reference to
  // this thread's context and releases it only as the thread exits, so a source still referenced
  // afterwards would be unreferenced from another thread while the exiting one tears the context
  // down, locking a context being freed.
  g_source_destroy(taskSource_);
  g_source_unref(std::exchange(taskSource_, nullptr));
  dropped.clear();
  spare_ = std::vector<QueuedTask>();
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
  if (auto source = std::exchange(source_, nullptr)) source->release();
}

void TimerSource::release() {
  std::lock_guard lock(mutex);
  if (!source) return;
  GSource* held = std::exchange(source, nullptr);
  g_source_destroy(held);
  g_source_unref(held);
}

}  // namespace tarvo::realm
