/*
 * Checks the order, threads and waiting rules of the main queue, serial queues, the global queue
 * and groups. Main queue tasks run while the test itself runs the loop, through runMainUntil,
 * drainMainQueue or runMainWhileReady, so plain variables are enough for them. Tasks on other
 * threads share atomics with the test, or plain data that is read only after a sync.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/timer.h"

using namespace std::chrono_literals;
using namespace tarvo::dispatch;

TEST(MainQueue, RunsTasksInPostedOrderOnTheMainThread) {
  std::vector<int> order;
  bool allOnMain = true;
  // Posted from another thread, and a task that posts more: still first in, first out.
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i)
      mainQueue().async([&, i] {
        allOnMain = allOnMain && isMainThread() && mainQueue().isCurrent();
        order.push_back(i);
        // The main loop starts after poster.join(), so all 50 tasks are queued before task 0 runs,
        // and 1000 lands behind 49.
        if (i == 0) mainQueue().async([&] { order.push_back(1000); });
      });
  });
  poster.join();
  ASSERT_TRUE(runMainUntil([&] { return order.size() == 51; }, 5s));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(order.back(), 1000);
  EXPECT_TRUE(allOnMain);
}

TEST(MainQueue, AcceptsMoveOnlyTasks) {
  auto value = std::make_unique<int>(7);
  int seen = 0;
  // The captured unique_ptr makes the lambda impossible to copy, so this compiles only if the
  // queue moves its tasks.
  mainQueue().async([&seen, value = std::move(value)] { seen = *value; });
  ASSERT_TRUE(runMainUntil([&] { return seen == 7; }, 5s));
}

// The waiter looks at its condition when another thread changed it, not on a clock: a
// condition that takes a while to come true is looked at once before and once after.
TEST(MainQueue, RunMainUntilWakesWhenAQueueTaskEnds) {
  struct Case {
    const char* name;
    std::function<void(std::function<void()>)> run;
  };
  SerialQueue serial("wake test");
  for (const auto& c : std::vector<Case>{
           {"serial queue", [&](std::function<void()> task) { serial.async(std::move(task)); }},
           {"global queue", [](std::function<void()> task) { globalQueue().async(std::move(task)); }},
       }) {
    std::atomic<bool> set{false};
    int looks = 0;
    c.run([&] {
      std::this_thread::sleep_for(100ms);  // long enough for a polling waiter to look many times
      set = true;
    });
    EXPECT_TRUE(runMainUntil([&] { return ++looks, set.load(); }, 5s)) << c.name;
    // One look before the task ends and one after it are needed; the third leaves room for a
    // single extra wake. A waiter polling every 10 ms would look about ten times.
    EXPECT_LE(looks, 3) << c.name;
  }
}

TEST(MainQueue, RunMainUntilWakesForAThreadOfItsOwn) {
  std::atomic<bool> set{false};
  int looks = 0;
  std::thread setter([&] {
    std::this_thread::sleep_for(100ms);
    set = true;
    // A plain thread is not a queue whose tasks wake the waiter, so it has to do so itself, and
    // after the store, or the waiter could look too early and sleep on.
    wakeMainWaiters();
  });
  EXPECT_TRUE(runMainUntil([&] { return ++looks, set.load(); }, 5s));
  setter.join();
  EXPECT_LE(looks, 3);
}

TEST(MainQueue, RunMainUntilGivesUpAtTheTimeout) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(runMainUntil([] { return false; }, 50ms));
  // The 5 ms below the timeout are slack for rounding, so that a wait ending slightly early does
  // not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
}

TEST(MainQueue, DrainRunsWhatTasksPostInTurnAndGivesUpOnOneThatNeverStops) {
  std::vector<int> ran;
  mainQueue().async([&] {
    ran.push_back(1);
    mainQueue().async([&] {
      ran.push_back(2);
      mainQueue().async([&] { ran.push_back(3); });
    });
  });
  EXPECT_TRUE(drainMainQueue());
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

  // A task that posts itself again every time keeps the queue from ever being empty.
  auto again = std::make_shared<std::function<void()>>();
  int rounds = 0;
  bool stop = false;
  *again = [&, weak = std::weak_ptr(again)] {
    ++rounds;
    // The function holds itself only weakly, as a strong pointer would be a cycle that is never
    // freed. Each queued task holds it strongly, which keeps it alive until its next round.
    if (auto next = weak.lock(); next && !stop) mainQueue().async([next] { (*next)(); });
  };
  mainQueue().async([again] { (*again)(); });
  EXPECT_FALSE(drainMainQueue(50ms));
  EXPECT_GT(rounds, 1);
  // One round may still be queued after the drain gave up. It refers to locals of this test, so it
  // has to run out here: it sees stop, posts nothing and leaves the queue empty.
  stop = true;
  EXPECT_TRUE(drainMainQueue());
}

TEST(MainQueue, RunWhileReadyRunsWhatIsReadyAndWaitsForNothingElse) {
  std::vector<int> ran;
  mainQueue().async([&] {
    ran.push_back(1);
    mainQueue().async([&] { ran.push_back(2); });
  });
  bool fired = false;
  // The timer must outlive the call to be a real temptation: due in 10 s, it would push the
  // elapsed time past the 5 s limit if the call waited for it.
  auto later = Timer::once(10s, [&] { fired = true; });
  const auto start = std::chrono::steady_clock::now();
  runMainWhileReady();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(fired);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "it waited for the timer";
}

TEST(SerialQueue, RunsFifoOnOneThreadThatIsNotTheMainThread) {
  SerialQueue queue("test.serial");
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::atomic<bool> sawMain{false};
  // Many posters at once; each poster's own tasks must keep their order.
  std::vector<std::thread> posters;
  std::mutex postLock;
  std::vector<int> posted;
  for (int p = 0; p < 4; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < 100; ++i) {
        // Recording and posting happen under one lock; otherwise another poster could slip in
        // between and the two orders would differ.
        std::lock_guard lock(postLock);  // the global post order is the expected run order
        posted.push_back(p * 1000 + i);
        queue.async([&, v = p * 1000 + i] {
          order.push_back(v);
          threads.insert(std::this_thread::get_id());
          if (isMainThread()) sawMain = true;
        });
      }
    });
  for (auto& t : posters) t.join();
  // An empty task run in turn is a barrier: when it returns, everything posted before has run, and
  // order and threads can be read without a lock.
  queue.sync([] {});
  EXPECT_EQ(order, posted);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(sawMain);
  EXPECT_EQ(queue.label(), "test.serial");
}

TEST(SerialQueue, TasksNeverOverlapAndDestructionRunsWhatWasPosted) {
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> ran{0};
  {
    SerialQueue queue("test.overlap");
    for (int i = 0; i < 20; ++i)
      queue.async([&] {
        int now = ++running;
        // A task that finds another still inside gets 2 or more from ++running; the sleep widens
        // the time in which an overlap would show.
        maxRunning = std::max(maxRunning.load(), now);
        std::this_thread::sleep_for(1ms);
        --running;
        ++ran;
      });
  }
  // The queue's destructor has run at the end of the block above, so even tasks that had not
  // started by then must be counted.
  EXPECT_EQ(ran, 20);
  EXPECT_EQ(maxRunning, 1);
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInline) {
  SerialQueue queue("test.reentry");
  bool inner = false;
  queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    // Queued in the usual way, the inner task would wait for the outer one, which waits for it: a
    // deadlock. Hence it must run in place.
    queue.sync([&] { inner = true; });
  });
  EXPECT_TRUE(inner);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(GlobalQueue, RunsInParallelAndGroupNotifiesWhenAllFinished) {
  Group group;
  std::atomic<int> inside{0};
  std::atomic<int> peak{0};
  for (int i = 0; i < 8; ++i)
    group.async(globalQueue(), [&] {
      int now = ++inside;
      int expected = peak.load();
      // Raises peak to now unless it is already as high. A failed exchange loads the current peak
      // into expected: with now 3 and expected 1, if another task stored 2 the loop tries again,
      // and if it stored 4 the loop ends.
      while (now > expected && !peak.compare_exchange_weak(expected, now)) {
      }
      std::this_thread::sleep_for(20ms);
      --inside;
    });
  bool notified = false;
  group.notify(mainQueue(), [&] { notified = true; });
  ASSERT_TRUE(group.wait(5000ms));
  // The wait can end before the notification has run, since that is a task on the main queue and
  // needs the loop to turn.
  ASSERT_TRUE(runMainUntil([&] { return notified; }, 5s));
  EXPECT_GT(peak, 1);
  EXPECT_EQ(inside, 0);
}

TEST(Group, WaitTimesOutWhileWorkIsOutstanding) {
  Group group;
  // Entering by hand stands for work without a task; the group counts as busy until the matching
  // leave.
  group.enter();
  EXPECT_FALSE(group.wait(20ms));
  group.leave();
  EXPECT_TRUE(group.wait(20ms));
}
