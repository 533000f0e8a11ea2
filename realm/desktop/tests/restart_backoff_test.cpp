/*
 * Feeds one RestartBackoff a row of child lifetimes and checks each delay: short lives give 0,
 * 250, 500, 1000, 2000, then 4000 ms, and a 30 s life leads back to 0.
 */
#include "realm/desktop/restart_backoff.h"

#include <gtest/gtest.h>

using namespace tarvo::realm;
using namespace std::chrono_literals;

TEST(RestartBackoff, ImmediateFirstThenDoublingToTheCapUntilAChildRunsLong) {
  struct Step {
    std::chrono::steady_clock::duration lifetime;
    std::chrono::milliseconds delay;
  };
  std::vector<Step> steps = {
      {1s, 0ms},   {1s, 250ms}, {1s, 500ms}, {1s, 1000ms}, {1s, 2000ms}, {1s, 4000ms}, {1s, 4000ms},  // capped
      {30s, 0ms},  // a child that ran a while starts the sequence over
      {1s, 250ms},
  };
  RestartBackoff backoff;
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(backoff.next(steps[i].lifetime), steps[i].delay) << "step " << i;
}
