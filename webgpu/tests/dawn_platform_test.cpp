// Built without RTTI, like the platform itself.
#include "tarvo/webgpu/dawn_platform.h"

#include "dawn_platform_abi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tarvo::webgpu {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts only after the full sleep, so the counter shows tasks that have finished, not ones that
// have merely started. The counter behind userdata must outlive the task.
void sleepTask(void* userdata) {
  std::this_thread::sleep_for(200ms);
  static_cast<std::atomic<int>*>(userdata)->fetch_add(1);
}

// The bound asks for at least four tasks at a time: four workers need two rounds, about 400 ms,
// while three need three rounds and reach the 600 ms limit.
TEST(DawnPlatform, WorkerTasksRunConcurrently) {
  std::unique_ptr<dawn::platform::WorkerTaskPool> pool = dawnPlatform()->CreateWorkerTaskPool();
  ASSERT_TRUE(pool);
  std::atomic<int> finished{0};
  const auto start = Clock::now();
  std::vector<std::unique_ptr<dawn::platform::WaitableEvent>> events;
  for (int i = 0; i < 8; ++i) events.push_back(pool->PostWorkerTask(sleepTask, &finished));
  for (auto& event : events) event->Wait();
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(finished.load(), 8);
  // One after another would take 1.6 s.
  EXPECT_LT(elapsed, 600ms) << "eight 200 ms tasks took "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

// Needs two workers at once. The first task spins until release is set, so on a single worker the
// quick task would never start and its Wait would hang.
TEST(DawnPlatform, EventsReportTheirOwnTask) {
  auto pool = dawnPlatform()->CreateWorkerTaskPool();
  std::atomic<bool> release{false};
  auto blocked = pool->PostWorkerTask(
      [](void* flag) {
        while (!static_cast<std::atomic<bool>*>(flag)->load()) std::this_thread::sleep_for(1ms);
      },
      &release);
  std::atomic<int> counter{0};
  auto quick = pool->PostWorkerTask([](void* n) { static_cast<std::atomic<int>*>(n)->fetch_add(1); }, &counter);
  quick->Wait();
  EXPECT_TRUE(quick->IsComplete());
  EXPECT_FALSE(blocked->IsComplete()) << "the other task's event is still open";
  // Must come before the Wait below, since the task ends only once it sees the flag.
  release = true;
  blocked->Wait();
  EXPECT_TRUE(blocked->IsComplete());
  const auto start = Clock::now();
  blocked->Wait();  // finished already: returns at once
  EXPECT_LT(Clock::now() - start, 50ms);
}

// Drops both the event and the pool while the task is probably still asleep; the task has to run
// to its end without either.
TEST(DawnPlatform, DroppingAnEventLetsItsTaskFinish) {
  auto pool = dawnPlatform()->CreateWorkerTaskPool();
  std::atomic<int> finished{0};
  pool->PostWorkerTask(sleepTask, &finished).reset();
  pool.reset();
  // No event is left to wait on, so the counter is polled, for five seconds at most.
  const auto deadline = Clock::now() + 5s;
  while (finished.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(finished.load(), 1);
}

TEST(DawnPlatform, OnePlatformForEveryThread) {
  dawn::platform::Platform* here = dawnPlatform();
  dawn::platform::Platform* there = nullptr;
  // join() orders the thread's write to there before the reads below, so a plain pointer is
  // enough.
  std::thread([&] { there = dawnPlatform(); }).join();
  EXPECT_NE(here, nullptr);
  EXPECT_EQ(here, there);
}

}  // namespace
}  // namespace tarvo::webgpu
