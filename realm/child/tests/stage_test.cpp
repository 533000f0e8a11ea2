#include <gtest/gtest.h>

#include "realm/child/tarvo_realm_process_stage.h"
#include "tarvo/dispatch/queue.h"

using namespace tarvo;
using namespace tarvo::realm;
using namespace std::chrono_literals;

namespace {

TEST(TarvoRealmProcessStage, DisplayLinksComeFromTheLastScreenWithTheNumberElseTheMainScreen) {
  struct Case {
    const char* name;
    std::vector<ScreenInfo> screens;
    int64_t display;
    uint32_t screen;
    double rate;
  };
  std::vector<Case> cases = {
      {"match", {{1, 60}, {2, 120}}, 2, 2, 120},
      {"last of several", {{1, 60}, {3, 90}, {3, 144}}, 3, 3, 144},
      {"no match", {{4, 75}, {2, 120}}, 9, 4, 75},
      {"no screens", {}, 1, 0, 60},
  };
  for (const Case& c : cases) {
    TarvoRealmProcessStage stage([&] { return c.screens; });
    stage.setDisplay(c.display);
    auto link = stage.displayLink([](const DisplayLinkTick&) {});
    EXPECT_EQ(link->screen(), c.screen) << c.name;
    link->setFrameRateRange(0, 1000, 1000);
    EXPECT_EQ(static_cast<TimerDisplayLink&>(*link).framesPerSecond(), c.rate) << c.name;
  }
}

TEST(TarvoRealmProcessStage, ResizeCommitsTheRootFrame) {
  TarvoRealmProcessStage stage;
  uint64_t before = stage.context().commits();
  stage.resize(390, 844);
  EXPECT_EQ(stage.surfaceRoot()->frame, (LayerRect{0, 0, 390, 844}));
  EXPECT_EQ(stage.context().committedFrame(), (LayerRect{0, 0, 390, 844}));
  EXPECT_EQ(stage.context().commits(), before + 1);
}

TEST(TimerDisplayLink, RateFollowsTheRangeButNeverPassesTheScreen) {
  struct Case {
    float minimum, maximum, preferred;
    double rate;
  };
  for (Case c : {Case{80, 120, 120, 120}, Case{0, 0, 0, 144}, Case{0, 30, 60, 30}, Case{80, 120, 200, 120},
                 Case{200, 300, 250, 144}}) {
    TimerDisplayLink link({1, 144}, {});
    link.setFrameRateRange(c.minimum, c.maximum, c.preferred);
    EXPECT_EQ(link.framesPerSecond(), c.rate) << c.minimum << " " << c.maximum << " " << c.preferred;
  }
}

// Deadlines stay on their grid: a tick whose work runs late does not push the next one out,
// and after a stall the ticks missed are dropped rather than delivered in a burst.
TEST(TimerDisplayLink, DeadlinesKeepToTheGrid) {
  struct Case {
    const char* name;
    double deadline, period, now, next;
  };
  const double p = 1.0 / 60;
  for (Case c : {Case{"on time", 10, p, 10.0001, 10 + p}, Case{"late by most of a period", 10, p, 10 + 0.9 * p, 10 + p},
                 Case{"120 Hz is not 125", 10, 1.0 / 120, 10.002, 10 + 1.0 / 120},
                 Case{"a stall of two and a half periods", 10, p, 10 + 2.5 * p, 10 + 3 * p},
                 Case{"exactly on a later deadline", 10, 0.25, 10.5, 10.75}}) {
    EXPECT_NEAR(nextTickDeadline(c.deadline, c.period, c.now), c.next, 1e-9) << c.name;
  }
}

// A link paused after each frame and resumed by the next frame's request ticks on its grid,
// not a period after each request (which would add the frame's work to every period).
TEST(TimerDisplayLink, ResumingKeepsTheGrid) {
  struct Case {
    const char* name;
    double deadline, oldPeriod, period, now, first;
  };
  const double p = 1.0 / 60;
  for (Case c :
       {Case{"first start", 0, 0, p, 5, 5 + p}, Case{"resumed before the next deadline", 10, p, p, 10 - p / 2, 10},
        Case{"resumed after a long pause", 10, p, p, 10 + 1.5 * p, 10 + 2 * p},
        Case{"a new rate starts a new grid", 10, p, 1.0 / 30, 10 - p / 2, 10 - p / 2 + 1.0 / 30}}) {
    EXPECT_NEAR(resumedTickDeadline(c.deadline, c.oldPeriod, c.period, c.now), c.first, 1e-9) << c.name;
  }
}

// Waits until a second link at the same rate on the main queue has ticked `count` times: by
// then a link that should be quiet would have ticked too, were it running.
void waitForAnotherLinksTicks(int count) {
  int witnessed = 0;
  TimerDisplayLink witness({0, 120}, [&](const DisplayLinkTick&) { ++witnessed; });
  witness.setFrameRateRange(80, 120, 120);
  witness.attach(dispatch::mainQueue());
  ASSERT_TRUE(dispatch::runMainUntil([&] { return witnessed >= count; }, 2s));
  witness.invalidate();
}

TEST(TimerDisplayLink, TicksOnlyWhileAttachedUnpausedAndValid) {
  int ticks = 0;
  TimerDisplayLink link({0, 120}, [&](const DisplayLinkTick& tick) {
    EXPECT_GT(tick.targetTimestamp, tick.timestamp);
    ++ticks;
  });
  link.setFrameRateRange(80, 120, 120);
  ASSERT_NO_FATAL_FAILURE(waitForAnotherLinksTicks(5));
  EXPECT_EQ(ticks, 0) << "not attached yet";

  link.attach(dispatch::mainQueue());
  ASSERT_TRUE(dispatch::runMainUntil([&] { return ticks >= 3; }, 2s));

  link.setPaused(true);
  ASSERT_NO_FATAL_FAILURE(waitForAnotherLinksTicks(2));  // lets a tick already queued drain
  int paused = ticks;
  ASSERT_NO_FATAL_FAILURE(waitForAnotherLinksTicks(5));
  EXPECT_EQ(ticks, paused);

  link.setPaused(false);
  ASSERT_TRUE(dispatch::runMainUntil([&] { return ticks >= paused + 2; }, 2s));

  link.invalidate();
  int invalidated = ticks;
  ASSERT_NO_FATAL_FAILURE(waitForAnotherLinksTicks(5));
  EXPECT_EQ(ticks, invalidated);
}

}  // namespace
