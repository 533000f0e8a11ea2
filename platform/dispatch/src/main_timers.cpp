#include "main_timers.h"

#include <algorithm>

#include "main_source.h"
#include "app/NoDestroy.h"

namespace tarvo::dispatch::detail {

namespace {

struct TimerSource {
  GSource base;
  MainTimers* timers;
};

}  // namespace

MainTimers::MainTimers() {
  static GSourceFuncs funcs = {nullptr, nullptr, &MainTimers::dispatch, nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(TimerSource));
  reinterpret_cast<TimerSource*>(source_)->timers = this;
  g_source_set_static_name(source_, "tarvo timers");
  g_source_attach(source_, g_main_context_default());
}

MainTimers::Key MainTimers::add(std::chrono::milliseconds delay, Task fire) {
  const gint64 after = std::max<std::chrono::milliseconds::rep>(0, delay.count()) * 1000;
  std::lock_guard lock(mutex_);
  Key key{g_get_monotonic_time() + after, added_++};
  waiting_.emplace(key, std::move(fire));
  rearm();
  return key;
}

void MainTimers::remove(const Key& key) {
  Task dropped;  // destroyed after the lock: its captures may add or remove timers
  std::lock_guard lock(mutex_);
  auto found = waiting_.find(key);
  if (found == waiting_.end()) return;
  dropped = std::move(found->second);
  waiting_.erase(found);
  rearm();
}

gboolean MainTimers::dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<TimerSource*>(source)->timers->runDue();
  return G_SOURCE_CONTINUE;
}

void MainTimers::runDue() {
  const gint64 now = g_get_monotonic_time();
  std::uint64_t addedBefore;
  {
    std::lock_guard lock(mutex_);
    addedBefore = added_;
  }
  // Timers added while these run (a repeating timer's next tick, a zero delay) wait for the
  // next iteration, so the other sources of the main context get their turn.
  for (;;) {
    Task fire;
    {
      std::lock_guard lock(mutex_);
      auto first = waiting_.begin();
      while (first != waiting_.end() && first->first.second >= addedBefore) ++first;
      if (first == waiting_.end() || first->first.first > now) {
        rearm();
        return;
      }
      fire = std::move(first->second);
      waiting_.erase(first);
    }
    runGuarded(fire, "main");
  }
}

void MainTimers::rearm() {
  // Monotonic microseconds, the clock GLib compares ready times with.
  g_source_set_ready_time(source_, waiting_.empty() ? -1 : waiting_.begin()->first.first);
}

MainTimers& mainTimers() {
  static app::NoDestroy<MainTimers> timers;
  return timers.get();
}

}  // namespace tarvo::dispatch::detail
