#include "raster/effects/continuous_shape.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvo::raster::effects {
namespace {

TEST(ContinuousShapeTest, HalfRounding) {
  EXPECT_EQ(toHalf(1e-5f), 0);
  EXPECT_EQ(toHalf(1.0009765625f), 1.0009765625f);
  EXPECT_EQ(toHalf(-3), -3);
  EXPECT_EQ(toHalf(1.0004f), 1);        // below half a step of 2^-10
  EXPECT_EQ(toHalf(1000.3f), 1000.5f);  // 10 fraction bits at 2^9: steps of 0.5
  EXPECT_EQ(toHalf(0.1f), 0.0999755859375f);
}

TEST(ContinuousShapeTest, RadiusZeroIsThePlainBoxDistance) {
  const ShapeSample right = continuousShapeSdf(12, 1, 10, 5, 0);
  EXPECT_FLOAT_EQ(right.distance, 2);
  EXPECT_EQ(right.nx, 1);
  EXPECT_EQ(right.ny, 0);
  const ShapeSample up = continuousShapeSdf(-3, -4, 10, 5, 0);
  EXPECT_FLOAT_EQ(up.distance, 1 - 2);
  EXPECT_EQ(up.nx, 0);
  EXPECT_EQ(up.ny, -1);
}

// With the radius at half the short side the corner is a circular arc around the corner's
// centre of curvature.
TEST(ContinuousShapeTest, HalfSideRadiusIsCircular) {
  for (float angle : {0.2f, 0.785398f, 1.3f}) {
    for (float r : {9.f, 10.f, 12.f}) {
      const float x = r * std::cos(angle), y = r * std::sin(angle);
      const ShapeSample s = continuousShapeSdf(x, y, 10, 10, 10);
      EXPECT_NEAR(s.distance, r - 10, 0.02) << angle << " " << r;
      EXPECT_NEAR(s.nx, std::cos(angle), 1e-3);
      EXPECT_NEAR(s.ny, std::sin(angle), 1e-3);
    }
  }
}

TEST(ContinuousShapeTest, StraightEdgesAndTheSmoothedCornerInBetween) {
  // Half size 50 x 20, radius 10: room for the full smoothed run on both axes.
  // Distances carry the half-float rounding of the corner term.
  EXPECT_NEAR(continuousShapeSdf(0, 20, 50, 20, 10).distance, 0, 0.01);
  EXPECT_NEAR(continuousShapeSdf(0, 25, 50, 20, 10).distance, 5, 0.01);
  EXPECT_NEAR(continuousShapeSdf(53, 0, 50, 20, 10).distance, 3, 0.01);
  EXPECT_NEAR(continuousShapeSdf(-50, 0, 50, 20, 10).distance, 0, 0.01);
  // The box's own corner lies outside the rounded shape, its centre well inside.
  EXPECT_GT(continuousShapeSdf(49.9f, 19.9f, 50, 20, 10).distance, 1);
  EXPECT_NEAR(continuousShapeSdf(0, 0, 50, 20, 10).distance, -20, 0.01);
}

TEST(ContinuousShapeTest, CoverageIsAnAntiAliasedStep) {
  // A 100 x 40 box at (0, 0) with radius 20 and px 1.
  EXPECT_FLOAT_EQ(continuousShapeCoverage(50, 20, 50, 20, 50, 20, 20, 1), 1);
  EXPECT_FLOAT_EQ(continuousShapeCoverage(50, -5, 50, 20, 50, 20, 20, 1), 0);
  EXPECT_NEAR(continuousShapeCoverage(50, 0, 50, 20, 50, 20, 20, 1), 0.5, 1e-3);
  EXPECT_NEAR(continuousShapeCoverage(50, 0.25f, 50, 20, 50, 20, 20, 1), 0.75, 1e-3);
  // A smaller px sharpens the edge.
  EXPECT_FLOAT_EQ(continuousShapeCoverage(50, 0.25f, 50, 20, 50, 20, 20, 1.f / 3), 1);
  // The corner pixel is outside.
  EXPECT_FLOAT_EQ(continuousShapeCoverage(0.5f, 0.5f, 50, 20, 50, 20, 20, 1), 0);
}

}  // namespace
}  // namespace tarvo::raster::effects
