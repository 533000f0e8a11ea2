#pragma once
// Internal: the clock of every Timer. GLib runs the sources that are due in one iteration of
// the main loop in the order they were attached, so separate timeout sources run late (the
// main thread held up, a busy machine) would fire a later deadline before an earlier one.
// All timers therefore wait in one queue with one source, which runs those due in deadline
// order and, for equal deadlines, in the order they were added.

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "tarvo/dispatch/task.h"

namespace tarvo::dispatch::detail {

class MainTimers {
 public:
  // Deadline in g_get_monotonic_time() microseconds, then the order of adding.
  using Key = std::pair<gint64, std::uint64_t>;

  MainTimers();
  MainTimers(const MainTimers&) = delete;
  MainTimers& operator=(const MainTimers&) = delete;

  // Runs `fire` on the main context once `delay` has passed. Any thread.
  Key add(std::chrono::milliseconds delay, Task fire);
  // The timer under `key` will not fire (nothing when it already ran or is running). Any thread.
  void remove(const Key& key);

 private:
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
  void runDue();
  void rearm();  // with mutex_ held

  std::mutex mutex_;
  std::map<Key, Task> waiting_;
  std::uint64_t added_ = 0;
  GSource* source_ = nullptr;
};

// The process's timer queue on the default main context.
MainTimers& mainTimers();

}  // namespace tarvo::dispatch::detail
