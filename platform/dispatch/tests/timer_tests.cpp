#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tarvo/dispatch/timer.h"

using namespace std::chrono_literals;
using namespace tarvo::dispatch;

TEST(Timer, OneShotTimersFireInDeadlineOrderOnTheMainContext)
{
    std::vector<int> order;
    bool allOnMain = true;
    auto record = [&](int id) {
        return [&, id] {
            allOnMain = allOnMain && isMainThread();
            order.push_back(id);
        };
    };
    // Created out of deadline order; equal deadlines keep creation order.
    auto c = Timer::once(60ms, record(3));
    auto a = Timer::once(10ms, record(1));
    auto b1 = Timer::once(30ms, record(2));
    auto b2 = Timer::once(30ms, record(22));
    auto zero = Timer::once(0ms, record(0));
    ASSERT_TRUE(runMainUntil([&] { return order.size() == 5; }, 5s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 22, 3}));
    EXPECT_TRUE(allOnMain);
    EXPECT_FALSE(a.active());
}

TEST(Timer, CancelledOrDestroyedTimersNeverFire)
{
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

TEST(Timer, RepeatingTimerTicksUntilCancelledFromItsOwnTick)
{
    int ticks = 0;
    Timer timer;
    timer = Timer::repeating(5ms, [&] {
        if (++ticks == 3)
            timer.cancel();
    });
    EXPECT_TRUE(timer.active());
    runMainUntil([] { return false; }, 80ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(timer.active());
}

TEST(Timer, FiresOnAnotherTargetQueue)
{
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
