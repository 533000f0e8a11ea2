/*
 * Checks the window placement arithmetic with frames whose y grows upward from the bottom edge.
 * The clamp cases run through one table, whose labels name the failing row, and the cascade test
 * checks one worked frame.
 */
#include "tarvo/desktop/app/window_placement.h"

#include <gtest/gtest.h>

namespace tarvo {

// GoogleTest finds this by argument lookup, so it must stay in the namespace of WindowFrame.
void PrintTo(const WindowFrame& f, std::ostream* out) {
  *out << "{" << f.x << ", " << f.y << ", " << f.width << ", " << f.height << "}";
}

namespace {

TEST(ClampFrameToScreen, MovesInsideWhereTheFrameFits) {
  // Its right edge is 1440 and its top 40 + 835 = 875, so a 400 by 500 frame stops at x 1040 and y
  // 375.
  const WindowFrame visible{0, 40, 1440, 835};
  struct Case {
    const char* label;
    WindowFrame frame;
    WindowFrame expected;
  };
  const Case cases[] = {
      {"inside", {100, 100, 400, 500}, {100, 100, 400, 500}},
      {"left of the screen", {-50, 100, 400, 500}, {0, 100, 400, 500}},
      {"on the left edge", {0, 100, 400, 500}, {0, 100, 400, 500}},
      {"past the right edge", {1200, 100, 400, 500}, {1040, 100, 400, 500}},
      {"below the visible frame", {100, 10, 400, 500}, {100, 40, 400, 500}},
      {"above the visible frame", {100, 600, 400, 500}, {100, 375, 400, 500}},
      {"wider than the screen keeps x", {-80, 100, 1600, 500}, {-80, 100, 1600, 500}},
      {"taller than the screen keeps y", {2000, -30, 400, 900}, {1040, -30, 400, 900}},
  };
  for (const auto& c : cases) EXPECT_EQ(clampFrameToScreen(visible, c.frame), c.expected) << c.label;
}

TEST(CascadeFrame, RightOfAndBelowTheReferenceKeepingTheSize) {
  // Top edge 24 below the reference's: y = 300 + 500 - 24 - 400.
  EXPECT_EQ(cascadeFrame({100, 300, 400, 500}, {0, 0, 300, 400}), (WindowFrame{124, 376, 300, 400}));
}

}  // namespace
}  // namespace tarvo
