// The regions a continuous-corner fill is cut into: the interior, where the coverage program's
// coverage is whole, and the band round the edge, outside which it is nothing. Checked by the
// distance itself along both polygons' vertices and chords.
#include "gfx/continuous_corners.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvo::gfx {
namespace {

struct Box {
  float width, height, radius;
};

// The deepest (signed) field value along a closed polygon's vertices and chord midpoints,
// relative to the box centre: the largest when inside, the smallest when outside.
double extremeAlong(const std::vector<Point>& points, size_t begin, size_t end, const Rect& box, float radius,
                    bool largest) {
  const double cx = box.centerX(), cy = box.centerY(), hx = box.width() / 2.0, hy = box.height() / 2.0;
  double out = largest ? -1e9 : 1e9;
  for (size_t i = begin; i < end; ++i) {
    const Point& a = points[i];
    const Point& b = points[i + 1 < end ? i + 1 : begin];
    for (double s : {0.0, 0.25, 0.5, 0.75}) {
      const double x = a.x + (b.x - a.x) * s, y = a.y + (b.y - a.y) * s;
      const double d = continuousCornerDistance(x - cx, y - cy, hx, hy, radius);
      out = largest ? std::max(out, d) : std::min(out, d);
    }
  }
  return out;
}

// Long sides, a radius past the corner's full run (the corner blends into an arc), a capsule,
// a square circle, tight corners (the cross interior) and a wide thin bar.
TEST(ContinuousCornerRegions, InteriorAndBandKeepTheirDepthFromTheEdge) {
  const Box boxes[] = {{258, 228, 54}, {180, 120, 40}, {300, 60, 30}, {120, 120, 60}, {400, 100, 20},
                       {100, 100, 10}, {160, 80, 38},  {90, 80, 30},  {60, 40, 3},    {500, 24, 6}};
  for (float pixel : {1.f, 1 / 3.f}) {
    for (const Box& b : boxes) {
      const Rect box = Rect::makeXYWH(17.25f, 9.5f, b.width * pixel * 3, b.height * pixel * 3);
      const float radius = b.radius * pixel * 3;
      const float depth = 0.8f * pixel, sag = 0.25f * pixel;
      const auto regions =
          continuousCornerRegions(box, radius, depth, sag, continuousCornerPoints(radius / pixel, 0.25f));
      ASSERT_TRUE(regions) << b.width << "×" << b.height << " r " << b.radius;
      const auto& inner = regions->interior.points();
      const auto& band = regions->band.points();
      // The band is the outer polygon, then the interior again.
      ASSERT_EQ(band.size(), 2 * inner.size());
      EXPECT_LE(extremeAlong(inner, 0, inner.size(), box, radius, true), -depth)
          << b.width << "×" << b.height << " r " << b.radius << " pixel " << pixel;
      EXPECT_GE(extremeAlong(band, 0, inner.size(), box, radius, false), depth)
          << b.width << "×" << b.height << " r " << b.radius << " pixel " << pixel;
    }
  }
}

TEST(ContinuousCornerRegions, NoneWithoutAnInterior) {
  const Rect box = Rect::makeXYWH(0, 0, 100, 80);
  EXPECT_FALSE(continuousCornerRegions(box, 0, 1, 0.25f, 8));
  EXPECT_FALSE(continuousCornerRegions(box, 20, 0, 0.25f, 8));
  EXPECT_FALSE(continuousCornerRegions(box, 20, NAN, 0.25f, 8));
  EXPECT_FALSE(continuousCornerRegions(Rect::makeXYWH(0, 0, 0, 80), 20, 1, 0.25f, 8));
  EXPECT_FALSE(continuousCornerRegions(Rect::makeXYWH(0, 0, 3, 3), 1, 1, 0.25f, 8));
}

TEST(ContinuousCornerDistance, ZeroOnTheSidesAndTheDiagonalOfAFullCorner) {
  // Without the arc blend a side is flat up to the corner's run, 1.5286649… radii from its end.
  EXPECT_NEAR(continuousCornerDistance(100, 0, 100, 100, 20), 0, 1e-9);
  EXPECT_NEAR(continuousCornerDistance(100, 100 - 1.5286649465560913 * 20, 100, 100, 20), 0, 1e-9);
  EXPECT_NEAR(continuousCornerDistance(90, 0, 100, 100, 20), -10, 1e-9);
  // A radius of half the side is the circular arc about the point one radius in.
  const double arc = 50 - 50 / std::sqrt(2.0);
  EXPECT_NEAR(continuousCornerDistance(50 - arc, 50 - arc, 50, 50, 50), 0, 1e-3);
}

TEST(ContinuousCornerPoints, MorePointsForLargerCornersAndFinerChordsWithinBounds) {
  EXPECT_LT(continuousCornerPoints(10, 0.25f), continuousCornerPoints(100, 0.25f));
  EXPECT_LT(continuousCornerPoints(50, 0.25f), continuousCornerPoints(50, 0.01f));
  EXPECT_EQ(continuousCornerPoints(1e9f, 0.001f), 1024);
  EXPECT_EQ(continuousCornerPoints(NAN, 0.25f), 4);
}

}  // namespace
}  // namespace tarvo::gfx
