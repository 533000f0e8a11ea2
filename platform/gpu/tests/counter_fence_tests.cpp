// Counter fences: listeners run once on the fence queue when the counter reaches their value,
// the counter never goes back, and waits end at their limit.
#include "tarvo/gpu/counter_fence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tarvo::gpu {
namespace {

using namespace std::chrono_literals;

TEST(CounterFence, ListenersRunOnceWhenTheirValueIsReached) {
  auto fence = CounterFence::create();
  std::atomic<int> early{0}, late{0};
  std::promise<std::thread::id> ranOn;
  fence->notifyListener(1, [&] { ++early; });
  fence->notifyListener(3, [&] {
    ++late;
    ranOn.set_value(std::this_thread::get_id());
  });
  fence->signal(2);
  fence->signal(1);  // lower: nothing changes, nothing runs again
  EXPECT_EQ(fence->signaledValue(), 2u);
  // A listener for a value already reached runs after those the signal released, on the same
  // queue: once it ran, so did they.
  std::promise<void> drained;
  fence->notifyListener(2, [&] { drained.set_value(); });
  ASSERT_EQ(drained.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_EQ(early.load(), 1);
  EXPECT_EQ(late.load(), 0);
  fence->signal(5);
  auto thread = ranOn.get_future();
  ASSERT_EQ(thread.wait_for(2s), std::future_status::ready);
  EXPECT_NE(thread.get(), std::this_thread::get_id());
  EXPECT_EQ(late.load(), 1);

  // Already reached: told soon, still on the fence queue.
  std::promise<void> told;
  fence->notifyListener(4, [&] { told.set_value(); });
  EXPECT_EQ(told.get_future().wait_for(2s), std::future_status::ready);
}

TEST(CounterFence, WaitsEndWhenSignalledOrAtTheirLimit) {
  auto fence = CounterFence::create();
  EXPECT_FALSE(fence->waitUntilSignaled(1, 30ms));
  std::thread signaller([&] {
    std::this_thread::sleep_for(20ms);
    fence->signal(7);
  });
  EXPECT_TRUE(fence->waitUntilSignaled(7, 5s));
  signaller.join();
  EXPECT_TRUE(fence->waitUntilSignaled(3, 0ms));
}

}  // namespace
}  // namespace tarvo::gpu
