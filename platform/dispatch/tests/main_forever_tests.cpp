#include <gtest/gtest.h>

#include <unistd.h>

#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/timer.h"

using namespace std::chrono_literals;
using namespace tarvo::dispatch;

// The forever loop runs the main queue's tasks and timers; the program ends only by exiting.
TEST(RunMainForeverDeathTest, RunsTasksAndTimersUntilTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int stage = 0;
        mainQueue().async([&] { stage = 1; });
        Timer timer = Timer::once(10ms, [&] { _exit(stage == 1 ? 42 : 1); });
        runMainForever();
      },
      testing::ExitedWithCode(42), "");
}
