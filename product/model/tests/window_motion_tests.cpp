// Window motion arithmetic: the keyframe path, easing, interval statistics and edge-resize sizes.

#include "tarvo/product/window_motion.h"

#include <gtest/gtest.h>

namespace tarvo::test {
namespace {

using page::PageRect;

TEST(WindowMotion, IntervalStatisticsPickTheirIndexes) {
  auto four = frameIntervalStatistics({40, 10, 30, 20});
  EXPECT_EQ(four.p50, 20);  // index (4 − 1) ÷ 2 = 1
  EXPECT_EQ(four.p95, 30);  // index floor(3 × 0.95) = 2
  EXPECT_EQ(four.max, 40);
  auto none = frameIntervalStatistics({});
  EXPECT_EQ(none.p50 + none.p95 + none.max, 0);
  auto twentyOne = frameIntervalStatistics(std::vector<double>(21, 1.0));
  EXPECT_EQ(twentyOne.p95, 1);
  std::vector<double> rising;
  for (int i = 0; i < 21; ++i) rising.push_back(i);
  EXPECT_EQ(frameIntervalStatistics(rising).p95, 19);  // floor(20 × 0.95)
  EXPECT_EQ(roundedToHundredths(16.665), 16.67);
  EXPECT_EQ(roundedToHundredths(-1.005 - 1e-9), -1.01);
}

TEST(WindowMotion, StraightAnimationEasesPositionsAndRoundsSizes) {
  PageRect from{0, 0, 300, 400};
  PageRect to{100, 50, 501, 600};
  EXPECT_EQ(easeInOut(0.25), 4 * 0.25 * 0.25 * 0.25);
  EXPECT_EQ(easeInOut(0.75), 1 - 0.125 / 2);
  EXPECT_EQ(easeInOut(0.5), 0.5);
  auto half = straightFrameAt(from, to, 0.5, false);
  EXPECT_EQ(half, (PageRect{50, 25, 401, 500}));  // 400.5 rounds away from zero
  auto quarter = straightFrameAt(from, to, 0.25, true);
  EXPECT_EQ(quarter.x, 25);
  EXPECT_EQ(quarter.width, 350);  // 350.25
  EXPECT_EQ(straightFrameAt(from, {0.4, 0.6, 300, 400}, 1, false), (PageRect{0.4, 0.6, 300, 400}));
  EXPECT_EQ(snappedToPoints({0.5, -0.5, 199.4, 200.6}), (PageRect{1, -1, 199, 201}));
}

TEST(WindowMotion, KeyframePathIsAHermiteCurveWithSizesOfAtLeast200) {
  FramePath single{{0}, {{10, 20, 150, 300}}, {std::nullopt}};
  EXPECT_EQ(framePathAt(single, 0), (PageRect{10, 20, 150, 300}));  // the keyframe as it is
  EXPECT_EQ(framePathAt(single, 5), (PageRect{10, 20, 150, 300}));

  // Two keyframes: both tangents are the straight slope, so the curve is the straight line.
  FramePath two{{0, 1}, {{0, 0, 200, 200}, {100, 200, 400, 600}}, {std::nullopt, std::nullopt}};
  for (double t : {0.1, 0.25, 0.5, 0.9}) {
    auto r = framePathAt(two, t);
    EXPECT_NEAR(r.x, 100 * t, 1e-9) << t;
    EXPECT_NEAR(r.y, 200 * t, 1e-9) << t;
    EXPECT_EQ(r.width, std::round(200 + 200 * t)) << t;
  }
  EXPECT_EQ(framePathAt(two, -1), two.frames[0]);
  EXPECT_EQ(framePathAt(two, 2), two.frames[1]);

  // Three keyframes: the middle tangent spans its neighbours; x at t = 0.5 by hand:
  // v = 0, 100, 100 at 0, 1, 2; m0 = 100, m1 = 50; s = 0.5, d = 1:
  // 0.5·0 + 0.125·100 + 0.5·100 + (−0.125)·50 = 56.25.
  FramePath three{{0, 1, 2}, {{0, 0, 300, 300}, {100, 0, 300, 300}, {100, 0, 100, 300}}, {}};
  auto r = framePathAt(three, 0.5);
  EXPECT_DOUBLE_EQ(r.x, 56.25);
  EXPECT_EQ(framePathAt(three, 1.9).width, 200);  // below 200 raised
}

struct ResizeCase {
  const char* name;
  PageRect start;
  double dx, dy;
  const char* direction;
  bool opaque;
  nlohmann::json metrics;
  PageRect expected;
};

TEST(WindowMotion, EdgeResizeSizeRules) {
  nlohmann::json locked{{"frameW", 100}, {"frameH", 200}, {"extraWidth", 40}, {"extraHeight", 60}};
  nlohmann::json free{
      {"freeAspect", true}, {"minWidth", 320}, {"minHeight", 300}, {"maxWidth", 900}, {"maxHeight", 800}};
  const ResizeCase cases[] = {
      // The west edge dragged right: the east edge stays, shrinking stops at 200 (opaque).
      {"west, opaque", {100, 100, 500, 500}, 450, 0, "w", true, {}, {400, 100, 200, 500}},
      // … or at the free-aspect device's minimum width.
      {"west, free", {100, 100, 500, 500}, 450, 0, "w", false, free, {280, 100, 320, 500}},
      {"east, free above max", {100, 100, 500, 500}, 800, 0, "e", false, free, {100, 100, 900, 500}},
      {"south-east, opaque", {100, 100, 500, 500}, 20, -30, "se", true, {}, {100, 70, 520, 530}},
      // Proportions kept from the width: (300 − 40) ÷ 100 × 200 + 60 = 580.
      {"east, locked", {100, 100, 260, 420}, 40, 0, "e", false, locked, {100, 100, 300, 580}},
      // North alone: width from height; never narrower than the 200-wide device (height 380).
      {"north, locked, small", {100, 100, 300, 580}, 0, -500, "n", false, locked, {100, 100, 200, 380}},
      {"north, locked", {100, 100, 300, 580}, 0, 20, "n", false, locked, {100, 100, 310, 600}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resizedFrame(c.start, c.dx, c.dy, c.direction, c.opaque, c.metrics), c.expected) << c.name;
}

}  // namespace
}  // namespace tarvo::test
