#include <gtest/gtest.h>

#include <cmath>

#include "geometry.h"
#include "path.h"

namespace tarvo::frame {
namespace {

Corners uniform(double w, double h) { return {{w, h}, {w, h}, {w, h}, {w, h}}; }

TEST(FrameNumericRounding, Trunc64CutsTowardZeroOnTheSixtyFourthGrid) {
  const struct {
    double in, out;
  } cases[] = {
      {10.01, 10.0},       // 640.64 sixty-fourths cut to 640
      {10.02, 10.015625},  // 641.28 → 641
      {-10.01, -10.0},     // toward zero, not down
      {0.0078125, 0.0},    // half a sixty-fourth
      {1.5, 1.5},          // already on the grid
      {0.75, 0.75},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(trunc64(c.in), c.out) << c.in;
}

TEST(FrameNumericRounding, PixelSnapRoundsHalvesUpAndStoresSinglePrecision) {
  const struct {
    double v, s, out;
  } cases[] = {
      {10.3, 2, 10.5},    {10.25, 2, 10.5},  // half a pixel goes up
      {-10.25, 2, -10.0},                    // halves upward, also below zero
      {10.2, 1, 10.0},    {0.1, 3, 0.0},    {1.0 / 3, 3, static_cast<float>(1.0 / 3)},  // single precision result
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixelSnap(c.v, c.s), c.out) << c.v << " at " << c.s;
    EXPECT_EQ(pixelSnap(c.v, c.s), f32(pixelSnap(c.v, c.s)));
  }
}

TEST(FrameCornerSizes, FirstFourRadiiBecomeCircularCornersCutToTheGrid) {
  const struct {
    std::vector<double> radii;
    Corners out;
  } cases[] = {
      {{10.01, 20, 30, 40}, {{10, 10}, {20, 20}, {30, 30}, {40, 40}}},
      {{1, 2, 3, 4, 5, 6}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},  // extra values are ignored
      {{0.5, 0, 0, 0.01}, {{0.5, 0.5}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cornerSizes(c.radii), c.out);
}

TEST(FrameSnapRect, EdgesMoveToDevicePixelBoundaries) {
  const struct {
    Rect in;
    double s;
    Rect out;
  } cases[] = {
      {{10.3, 10.3, 20, 20}, 2, {10.5, 10.5, 20, 20}},
      {{0.2, 0.2, 0.2, 0.2}, 1, {0, 0, 0, 0}},   // collapses onto one boundary
      {{10, 10, -5, -5}, 1, {5, 5, 5, 5}},       // negative size spans the same edges
      {{0.74, 0, 1.5, 1}, 2, {0.5, 0, 1.5, 1}},  // 0.74→0.5, 2.24→2.0
  };
  for (const auto& c : cases) EXPECT_EQ(snapRect(c.in, c.s), c.out);
}

TEST(FrameCornersFit, ChecksEverySideAndRejectsNegativesAndNaN) {
  const Rect rect{0, 0, 100, 60};
  const struct {
    Corners corners;
    bool fits;
  } cases[] = {
      {uniform(50, 30), true},     // exactly fills the sides
      {uniform(50.5, 10), false},  // too wide
      {uniform(10, 31), false},    // too tall
      {{{60, 10}, {40, 10}, {10, 10}, {10, 10}}, true},
      {{{60, 10}, {41, 10}, {10, 10}, {10, 10}}, false},  // top side overflows
      {{{0, 0}, {0, 0}, {0, 0}, {-1, 0}}, false},
      {{{0, 0}, {0, NAN}, {0, 0}, {0, 0}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cornersFit(rect, c.corners), c.fits);
}

TEST(FrameFitCorners, ScalesUniformlyInSinglePrecision) {
  // 50s on a 60-wide rect scale by 0.6 (as a 32-bit float): a stadium of radius ~30.
  const Corners fitted = fitCorners({0, 0, 60, 200}, uniform(50, 50));
  const double expected = static_cast<float>(50.0f * (60.0f / 100.0f));
  for (const CornerSize* k : fitted.all()) {
    EXPECT_EQ(k->width, expected);
    EXPECT_EQ(k->height, expected);
  }
  // Width 0: the factor is 0, every corner vanishes.
  EXPECT_TRUE(cornersAreZero(fitCorners({0, 0, 0, 100}, uniform(8, 8))));
  // Nothing to scale by: zero corners.
  EXPECT_EQ(fitCorners({0, 0, 10, 10}, {{5, 0}, {5, 0}, {0, 0}, {0, 0}}), zeroCorners());
  // The factor may exceed 1.
  EXPECT_EQ(fitCorners({0, 0, 100, 100}, uniform(10, 10)), uniform(50, 50));
}

TEST(FrameSnapShape, SnapsRectAndKeepsCornersConsistent) {
  const struct {
    RoundedShape in;
    double s;
    RoundedShape out;
  } cases[] = {
      // Circular corners stay circular when they still fit.
      {{{10.3, 10.3, 20, 20}, uniform(5, 5)}, 2, {{10.5, 10.5, 20, 20}, uniform(5, 5)}},
      // Corners that did not fit before are carried over unchanged.
      {{{0.3, 0, 10, 10}, uniform(8, 8)}, 1, {{0, 0, 10, 10}, uniform(8, 8)}},
      // The rect shrinks from 10 to 9 wide: corners scale with it.
      {{{0.4, 0, 9.4, 10}, uniform(4, 4)}, 1, {{0, 0, 10, 10}, scaleCorners(uniform(4, 4), 10 / 9.4f, 1)}},
  };
  for (const auto& c : cases) EXPECT_EQ(snapShape(c.in, c.s), c.out);
}

TEST(FrameSnapShape, CornersThatStopFittingLoseOnePixelAndNeverTurnNaN) {
  // A zero-width rect scales its corners by 0/0: the NaN widths become 0 and the
  // heights lose one device pixel.
  const RoundedShape shape{{0.2, 0, 0, 10}, uniform(0, 3)};
  ASSERT_TRUE(cornersFit(shape.rect, shape.corners));
  const RoundedShape snapped = snapShape(shape, 2);
  for (const CornerSize* k : snapped.corners.all()) EXPECT_EQ(*k, (CornerSize{0, 2.5}));
}

TEST(FrameScaleCornersSnapped, CutsToTheGridAndSquaresLostCorners) {
  const Corners c{{10, 10}, {1, 8}, {0, 0}, {0.01, 4}};
  EXPECT_EQ(scaleCornersSnapped(c, 1), c);  // unchanged at factor 1
  const Corners half = scaleCornersSnapped(c, 0.5);
  EXPECT_EQ(half.topLeft, (CornerSize{5, 5}));
  EXPECT_EQ(half.topRight, (CornerSize{0.5, 4}));
  EXPECT_EQ(half.bottomLeft, (CornerSize{0, 0}));  // 0.005 cuts to 0: the corner turns square
}

TEST(FrameSpreadShape, GrowsOrShrinksWithoutTurningInsideOut) {
  const struct {
    RoundedShape in;
    double spread;
    Rect rect;
    Corners corners;
  } cases[] = {
      {{{0, 0, 100, 200}, uniform(10, 10)},
       2,
       {-2, -2, 104, 204},
       scaleCornersSnapped(uniform(10, 10), 104.0f / 100.0f)},
      {{{0, 0, 100, 200}, uniform(10, 10)}, -1, {1, 1, 98, 198}, scaleCornersSnapped(uniform(10, 10), 98.0f / 100.0f)},
      // A 1.5-tall rect shrinks by 0.75 a side, not 1; the factor is then 0.
      {{{0, 0, 20, 1.5}, uniform(0.5, 0.5)}, -1, {1, 0.75, 18, 0}, zeroCorners()},
      // A zero-size rect: the factor is 0 when the divisor is 0.
      {{{5, 5, 0, 0}, uniform(2, 2)}, -1, {5, 5, 0, 0}, zeroCorners()},
  };
  for (const auto& c : cases) {
    const RoundedShape out = spreadShape(c.in, c.spread);
    EXPECT_EQ(out.rect, c.rect) << c.spread;
    EXPECT_EQ(out.corners, c.corners) << c.spread;
  }
}

TEST(FrameInsetShape, MovesSidesInAndShrinksRoundCorners) {
  // (3, 3) loses its radius, (0, 8) keeps it: only corners round both ways shrink.
  const RoundedShape mixed{{0, 0, 40, 40}, {{3, 3}, {0, 8}, {0, 0}, {0, 0}}};
  const RoundedShape inset = insetShape(mixed, 5);
  EXPECT_EQ(inset.rect, (Rect{5, 5, 30, 30}));
  EXPECT_EQ(inset.corners.topLeft, (CornerSize{0, 0}));
  EXPECT_EQ(inset.corners.topRight, (CornerSize{0, 8}));

  const struct {
    RoundedShape in;
    double spread;
    RoundedShape out;
  } cases[] = {
      {{{0, 0, 10, 10}, zeroCorners()}, 2, {{2, 2, 6, 6}, zeroCorners()}},
      {{{0, 0, 10, 10}, uniform(4, 4)}, 8, {{8, 8, 0, 0}, zeroCorners()}},       // never negative
      {{{0, 0, 10, 10}, uniform(4, 4)}, -2, {{-2, -2, 14, 14}, uniform(6, 6)}},  // negative spread grows
      // Two (0, 8) corners no longer fit a 10-tall hole; with no width to scale by they vanish.
      {{{0, 0, 20, 20}, {{0, 8}, {0, 0}, {0, 0}, {0, 8}}}, 5, {{5, 5, 10, 10}, zeroCorners()}},
      // Round corners that overflow the hole are fitted uniformly.
      {{{0, 0, 30, 14}, uniform(9, 9)}, 2, {{2, 2, 26, 10}, scaleCorners(uniform(7, 7), 10.0f / 14.0f, 10.0f / 14.0f)}},
  };
  for (const auto& c : cases) EXPECT_EQ(insetShape(c.in, c.spread), c.out) << c.spread;
}

// The path's furthest extents and its kinds of segments.
struct PathSummary {
  int lines = 0, curves = 0;
  double minX = INFINITY, maxX = -INFINITY;
  Point start;
};

PathSummary summarize(const Path& path) {
  PathSummary s;
  for (const PathElement& e : path.elements()) {
    if (e.kind == PathElement::Kind::Move) s.start = e.p[0];
    if (e.kind == PathElement::Kind::Line) ++s.lines;
    if (e.kind == PathElement::Kind::Curve) ++s.curves;
    const int points = e.kind == PathElement::Kind::Curve ? 3 : e.kind == PathElement::Kind::Close ? 0 : 1;
    for (int i = 0; i < points; ++i) {
      s.minX = std::min(s.minX, e.p[i].x);
      s.maxX = std::max(s.maxX, e.p[i].x);
    }
  }
  return s;
}

TEST(FrameShapePath, ZeroCornersGiveAPlainRectangle) {
  const PathSummary s = summarize(shapePath({{3, 4, 50, 20}, zeroCorners()}));
  EXPECT_EQ(s.curves, 0);
  EXPECT_EQ(s.lines, 3);
  EXPECT_EQ(s.minX, 3);
  EXPECT_EQ(s.maxX, 53);
}

TEST(FrameShapePath, OverlappingCornersBecomeAStadiumWithinHalfTheWidth) {
  // 0.6f × 50 rounds above 30, so the corner is held a hair below half the width.
  const PathSummary s = summarize(shapePath({{0, 0, 60, 200}, uniform(50, 50)}));
  EXPECT_EQ(s.curves, 4);
  EXPECT_EQ(s.start.x, 30 - 0x1p-52);
  EXPECT_LE(s.start.x * 2, 60);
}

TEST(FrameShapePath, UnevenCornersAreClampedToTheSides) {
  // Corners wider than the top side are fitted first, then clamped to the sides.
  const Corners c{{30, 10}, {30, 10}, {0, 0}, {5, 5}};
  const RoundedShape shape{{0, 0, 50, 100}, c};
  ASSERT_FALSE(cornersFit(shape.rect, c));
  const Path path = shapePath(shape);
  // After fitCorners (factor 50/60) each top corner is 25 wide: the top edge meets in the middle.
  const PathElement& firstLine = path.elements()[1];
  ASSERT_EQ(firstLine.kind, PathElement::Kind::Line);
  EXPECT_NEAR(firstLine.p[0].x, 25, 1e-5);
  EXPECT_NEAR(path.elements()[0].p[0].x, 25, 1e-5);
}

}  // namespace
}  // namespace tarvo::frame
