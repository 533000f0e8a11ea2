#include <gtest/gtest.h>

#include <cmath>

#include "canvas.h"
#include "shadow.h"

namespace tarvo::frame {
namespace {

using testing::Canvas;

CSSShadow outer(double x, double y, double blur, double spread, Rgba color) {
  return {false, x, y, blur, spread, color};
}
CSSShadow inner(double x, double y, double blur, double spread, Rgba color) {
  return {true, x, y, blur, spread, color};
}
constexpr Rgba kRed{1, 0, 0, 1}, kBlue{0, 0, 1, 1};

TEST(FrameShadowTemplate, MarginsHoldTwoGapsAndTheLargerCornerOfEachSide) {
  const struct {
    Corners corners;
    float blur;
    int gap;
    Margins margins;
  } cases[] = {
      {{{10, 10}, {5, 5}, {0, 0}, {3, 3}}, 2, 2, {14, 9, 14, 7}},
      {{{0, 0}, {2, 2}, {2, 2}, {0, 0}}, 2, 2, {4, 6, 6, 6}},  // a right-side button
      {zeroCorners(), 0.4f, 2, {4, 4, 4, 4}},                  // never below 4
      {zeroCorners(), 10, 10, {20, 20, 20, 20}},
      {{{1.5, 1.5}, {0, 0}, {0, 0}, {0, 0}}, 2.5f, 3, {7, 6, 7, 6}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(templateGap(c.blur), c.gap);
    EXPECT_EQ(shadowMargins(c.corners, c.blur), c.margins);
  }
}

TEST(FrameOuterShadows, ShadowWithNothingToOffsetDrawsNothing) {
  Canvas canvas(60, 60);
  const RoundedShape shape{{20, 20, 20, 20}, zeroCorners()};
  const CSSShadow shadows[] = {outer(0, 0, 0, 0, kRed), outer(0.01, 0, 0, 0.01, kRed)};  // both cut to 0
  drawOuterShadows(shape, shadows, true, canvas.cr(), 1);
  EXPECT_TRUE(canvas.empty());
}

TEST(FrameOuterShadows, HardShadowIsAnOffsetCopyOutsideTheShape) {
  Canvas canvas(80, 60);
  const RoundedShape shape{{10, 10, 20, 20}, zeroCorners()};
  const CSSShadow shadows[] = {outer(10, 5, 0, 0, kRed)};
  drawOuterShadows(shape, shadows, false, canvas.cr(), 1);
  const struct {
    int x, y, alpha;
  } probes[] = {
      {35, 20, 255},  // copy moved right, beside the shape
      {20, 32, 255},  // and down, below it
      {20, 20, 0},    // never inside the shape
      {45, 20, 0},    // past the copy's right edge
      {20, 8, 0},     // above: the copy moved down
  };
  for (const auto& p : probes) EXPECT_EQ(canvas.alpha(p.x, p.y), p.alpha) << p.x << "," << p.y;
  EXPECT_EQ(canvas.at(35, 20).r, 255);
}

TEST(FrameOuterShadows, FirstShadowOfTheListEndsOnTop) {
  Canvas canvas(80, 60);
  const RoundedShape shape{{10, 10, 20, 20}, zeroCorners()};
  const CSSShadow shadows[] = {outer(10, 0, 0, 0, kRed), outer(10, 0, 0, 0, kBlue)};
  drawOuterShadows(shape, shadows, false, canvas.cr(), 1);
  const testing::Pixel p = canvas.at(35, 20);
  EXPECT_EQ(p.r, 255);
  EXPECT_EQ(p.b, 0);
}

TEST(FrameOuterShadows, BlurredShadowNeverCoversTheShape) {
  // Without the shrink flag the shadow stops at the snapped edge; with it on a scaled
  // context it may reach one unit under the edge, never further.
  const RoundedShape shape{{30, 30, 40, 40}, {{8, 8}, {8, 8}, {8, 8}, {8, 8}}};
  const CSSShadow shadows[] = {outer(0, 6, 12, 2, {0, 0, 0, 0.8})};
  for (bool shrink : {false, true}) {
    const double scale = shrink ? 2 : 1;
    Canvas canvas(int(100 * scale), int(110 * scale), scale);
    drawOuterShadows(shape, shadows, shrink, canvas.cr(), scale);
    const double inset = shrink ? 1 : 0;
    // Every pixel of the (possibly shrunk) shape along its straight sides stays clear.
    const int from = int((30 + inset) * scale), to = int((70 - inset) * scale);
    for (int a = int(40 * scale); a < int(60 * scale); ++a) {
      for (int b = from; b < to; ++b) {
        ASSERT_EQ(canvas.alpha(a, b), 0) << a << "," << b;
        ASSERT_EQ(canvas.alpha(b, a), 0) << b << "," << a;
      }
    }
    EXPECT_GT(canvas.alpha(from - 1, int(50 * scale)), 0);           // the shadow reaches the edge
    EXPECT_GT(canvas.alpha(int(50 * scale), int(75 * scale)), 100);  // below, where the offset points
    EXPECT_GT(canvas.alpha(int(50 * scale), int(75 * scale)), canvas.alpha(int(50 * scale), int(27 * scale)));
  }
}

TEST(FrameOuterShadows, BlurredFalloffIsMonotoneAndSymmetric) {
  const RoundedShape shape{{40, 40, 60, 60}, {{6, 6}, {6, 6}, {6, 6}, {6, 6}}};
  const CSSShadow shadows[] = {outer(0, 0, 10, 0, {0, 0, 0, 1})};
  Canvas canvas(140, 140);
  drawOuterShadows(shape, shadows, false, canvas.cr(), 1);
  const int middle = 70;
  for (int d = 0; d < 30; ++d) {
    const int left = canvas.alpha(39 - d, middle), right = canvas.alpha(100 + d, middle);
    EXPECT_NEAR(left, right, 1) << "distance " << d;
    // The column below the shape falls off as the row beside it.
    EXPECT_NEAR(canvas.alpha(middle, 100 + d), right, 1) << "distance " << d;
    EXPECT_NEAR(canvas.alpha(middle, 39 - d), right, 1) << "distance " << d;
    if (d > 0) {
      EXPECT_LE(left, canvas.alpha(39 - d + 1, middle)) << "distance " << d;
    }
  }
  EXPECT_GT(canvas.alpha(39, middle), 100);
  EXPECT_EQ(canvas.alpha(39 - 29, middle), 0);
}

TEST(FrameInsetShadows, DarkensTheEdgesInsideOnly) {
  const RoundedShape shape{{20, 20, 60, 60}, {{10, 10}, {10, 10}, {10, 10}, {10, 10}}};
  const CSSShadow shadows[] = {inner(0, 0, 6, 0, {0, 0, 0, 1}), outer(0, 0, 6, 0, kRed)};
  Canvas canvas(100, 100);
  drawInsetShadows(shape, shadows, canvas.cr(), 1);
  EXPECT_EQ(canvas.alpha(10, 50), 0);   // outside stays clear; the outer entry is skipped
  EXPECT_EQ(canvas.alpha(50, 50), 0);   // the middle is the hole
  EXPECT_GT(canvas.alpha(21, 50), 50);  // strongest just inside the edge
  for (int x = 21; x < 40; ++x) EXPECT_GE(canvas.alpha(x, 50), canvas.alpha(x + 1, 50)) << x;
  EXPECT_NEAR(canvas.alpha(21, 50), canvas.alpha(78, 50), 1);
}

TEST(FrameInsetShadows, HardInsetWithOffsetShadesOneSide) {
  const RoundedShape shape{{10, 10, 40, 40}, zeroCorners()};
  const CSSShadow shadows[] = {inner(0, 4, 0, 0, kBlue)};
  Canvas canvas(60, 60);
  drawInsetShadows(shape, shadows, canvas.cr(), 1);
  EXPECT_EQ(canvas.alpha(30, 11), 255);  // the frame shifted down shows along the top edge
  EXPECT_EQ(canvas.alpha(30, 13), 255);
  EXPECT_EQ(canvas.alpha(30, 15), 0);
  EXPECT_EQ(canvas.alpha(30, 48), 0);  // nothing along the bottom
  EXPECT_EQ(canvas.at(30, 11).b, 255);
}

TEST(FrameInsetShadows, SpreadOfHalfTheShapeCoversItWithTheOpaqueColour) {
  const RoundedShape shape{{10, 10, 40, 20}, zeroCorners()};
  const CSSShadow shadows[] = {inner(0, 0, 3, 10, {0, 0.5, 0, 0.25})};
  Canvas canvas(60, 40);
  drawInsetShadows(shape, shadows, canvas.cr(), 1);
  for (int x : {11, 30, 48}) {
    EXPECT_EQ(canvas.alpha(x, 20), 255) << x;
    EXPECT_EQ(canvas.at(x, 20).g, 128) << x;
  }
  EXPECT_EQ(canvas.alpha(5, 20), 0);
}

TEST(FrameOuterShadows, NarrowCasterSpansPastBothSidesOfItsMiddle) {
  // A 4-wide button with 2-unit corners on its right under blur 2: L = 4, R = 6 and an
  // 8-wide destination give a middle of −2; the shadow still surrounds the caster.
  const RoundedShape button{{50, 20, 4, 40}, {{0, 0}, {2, 2}, {2, 2}, {0, 0}}};
  const CSSShadow shadows[] = {outer(0, 0, 2, 0, {0, 0, 0, 1})};
  Canvas canvas(100, 80);
  drawOuterShadows(button, shadows, false, canvas.cr(), 1);
  EXPECT_GT(canvas.alpha(49, 40), 0);
  EXPECT_GT(canvas.alpha(54, 40), 0);
  EXPECT_EQ(canvas.alpha(52, 40), 0);
  EXPECT_EQ(canvas.alpha(40, 40), 0);
  EXPECT_EQ(canvas.alpha(64, 40), 0);
}

}  // namespace
}  // namespace tarvo::frame
