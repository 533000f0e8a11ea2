#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "tarvo/dispatch/timer.h"

using namespace std::chrono_literals;
using namespace tarvo::dispatch;

namespace {

using Clock = std::chrono::steady_clock;

// One-shot timers made in a row with the given delays, each recording its index when it fires.
// A timer's deadline lies within its delay after the moments just before and just after it was
// made: on a busy machine the making itself can be held up longer than the delays differ.
struct TimersInARow {
  struct Made {
    Clock::time_point earliest, latest;
  };
  std::vector<Made> made;
  std::vector<Timer> timers;
  std::vector<int> order;
  bool allOnMain = true;

  explicit TimersInARow(const std::vector<std::chrono::milliseconds>& delays) {
    for (std::size_t i = 0; i < delays.size(); ++i) {
      auto before = Clock::now();
      timers.push_back(Timer::once(delays[i], [this, i] {
        allOnMain = allOnMain && isMainThread();
        order.push_back(int(i));
      }));
      made.push_back({before + delays[i], Clock::now() + delays[i]});
    }
  }
  bool allFired() const { return order.size() == made.size(); }
  // Every pair fired in deadline order, and timers with equal delays in the order they were made.
  void expectDeadlineOrder(const std::vector<std::chrono::milliseconds>& delays) const {
    for (std::size_t at = 0; at < order.size(); ++at)
      for (std::size_t later = at + 1; later < order.size(); ++later) {
        int first = order[at], second = order[later];
        EXPECT_FALSE(made[second].latest < made[first].earliest)
            << "timer " << second << " was due before timer " << first << " but fired after it";
        if (delays[first] == delays[second]) {
          EXPECT_LT(first, second) << "equal delays fire in the order they were made";
        }
      }
  }
};

}  // namespace

TEST(Timer, OneShotTimersFireInDeadlineOrderOnTheMainContext) {
  // Made out of deadline order; equal deadlines keep the order they were made in.
  const std::vector<std::chrono::milliseconds> delays = {60ms, 10ms, 30ms, 30ms, 0ms};
  TimersInARow timers(delays);
  ASSERT_TRUE(runMainUntil([&] { return timers.allFired(); }, 5s));
  timers.expectDeadlineOrder(delays);
  EXPECT_TRUE(timers.allOnMain);
  EXPECT_FALSE(timers.timers[1].active());
}

// A main loop that comes back late finds several timers due at once: they still fire in
// deadline order, not in the order they were made.
TEST(Timer, TimersDueTogetherAfterABusyMainThreadFireInDeadlineOrder) {
  const std::vector<std::chrono::milliseconds> delays = {40ms, 5ms, 20ms, 20ms, 0ms, 10ms};
  TimersInARow timers(delays);
  // The main thread is busy until every deadline has passed.
  Clock::time_point allDue;
  for (const auto& made : timers.made) allDue = std::max(allDue, made.latest);
  while (Clock::now() < allDue) {
  }
  ASSERT_TRUE(runMainUntil([&] { return timers.allFired(); }, 5s));
  EXPECT_EQ(timers.order, (std::vector<int>{4, 1, 5, 2, 3, 0}));
  timers.expectDeadlineOrder(delays);
}

TEST(Timer, CancelledOrDestroyedTimersNeverFire) {
  int fired = 0;
  auto cancelled = Timer::once(10ms, [&] { fired += 1; });
  cancelled.cancel();
  EXPECT_FALSE(cancelled.active());
  {
    auto dropped = Timer::once(10ms, [&] { fired += 10; });
  }
  auto later = Timer::once(40ms, [&] { fired += 100; });
  ASSERT_TRUE(runMainUntil([&] { return fired != 0; }, 5s));
  EXPECT_EQ(fired, 100);
}

TEST(Timer, RepeatingTimerTicksUntilCancelledFromItsOwnTick) {
  int ticks = 0;
  Timer timer;
  timer = Timer::repeating(5ms, [&] {
    if (++ticks == 3) timer.cancel();
  });
  EXPECT_TRUE(timer.active());
  ASSERT_TRUE(runMainUntil([&] { return ticks >= 3; }, 5s));
  // Timers fire in the order of their deadlines: by this one's, four more periods have passed.
  bool later = false;
  auto after = Timer::once(20ms, [&] { later = true; });
  ASSERT_TRUE(runMainUntil([&] { return later; }, 5s));
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.active());
}

TEST(Timer, FiresOnAnotherTargetQueue) {
  SerialQueue queue("test.timer");
  std::atomic<bool> onQueue{false};
  std::atomic<bool> fired{false};
  auto timer = Timer::once(5ms, queue, [&] {
    onQueue = queue.isCurrent();
    fired = true;
  });
  ASSERT_TRUE(runMainUntil([&] { return fired.load(); }, 5s));
  EXPECT_TRUE(onQueue);
}
