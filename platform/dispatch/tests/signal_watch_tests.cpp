/*
 * Sends this process real signals and checks that SignalWatch calls its handler on the main
 * thread, and that it throws for signals it does not accept.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/signal_watch.h"

using namespace std::chrono_literals;
using namespace tarvo::dispatch;

TEST(SignalWatch, SeesSigusr1OnTheMainContext) {
  int seen = 0;
  bool onMain = false;
  SignalWatch watch(SIGUSR1, [&] {
    ++seen;
    onMain = isMainThread();
  });
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  ASSERT_TRUE(runMainUntil([&] { return seen == 1; }, 5s));
  EXPECT_TRUE(onMain);
  // Sent only after the first was seen: a standard signal that is still pending is not queued
  // twice, so two at once could count as one.
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  ASSERT_TRUE(runMainUntil([&] { return seen == 2; }, 5s));
}

TEST(SignalWatch, RefusesSignalsThatCannotBeWatched) {
  EXPECT_THROW(SignalWatch(SIGKILL, [] {}), std::invalid_argument);
  EXPECT_THROW(SignalWatch(SIGSEGV, [] {}), std::invalid_argument);
}
