#include "layout/box/box_geometry.h"

#include "box_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tarvo::render::box {
namespace {

using testing::onCurvePoints;
using testing::ops;

struct ClampCase {
  const char* name;
  double w, h;
  BoxRadii in, out;
};

TEST(OverlapClampTest, Table) {
  const double nan = std::nan("");
  const ClampCase cases[] = {
      {"fits", 100, 100, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"two 30s on a 50-wide top", 50, 1000, {30, 30, 0, 0}, {25, 25, 0, 0}},
      {"shrunk only by the sides it touches", 50, 1000, {30, 30, 10, 10}, {25, 25, 10, 10}},
      {"100x40 with 30 everywhere", 100, 40, {30, 30, 30, 30}, {20, 20, 20, 20}},
      {"the smaller factor of the two sides", 60, 40, {30, 30, 10, 10}, {30, 30, 10, 10}},
      {"tall side limits", 200, 30, {40, 0, 0, 20}, {20, 0, 0, 10}},
      {"negative radii become 0", 100, 100, {-5, 10, -1, 0}, {0, 10, 0, 0}},
      {"NaN radius: 0, and its sides give no room", 100, 100, {nan, 10, 10, 10}, {0, 0, 10, 0}},
      {"zero size", 0, 0, {10, 10, 10, 10}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BoxRadii r = overlapClamp(c.w, c.h, c.in);
    EXPECT_DOUBLE_EQ(r.tl, c.out.tl);
    EXPECT_DOUBLE_EQ(r.tr, c.out.tr);
    EXPECT_DOUBLE_EQ(r.br, c.out.br);
    EXPECT_DOUBLE_EQ(r.bl, c.out.bl);
  }
}

TEST(CornerCurveTest, FullParameterIsAStraightRunThenACircle) {
  const UnitPoint start = cornerCurvePoint(0, 1);
  EXPECT_NEAR(start.x, 1, 1e-12);
  EXPECT_NEAR(start.y, 0, 1e-12);
  // Past the joint the curve is the circle of radius 1/K around (T1, T1).
  for (double theta : {0.5, std::numbers::pi / 4, 1.0}) {
    const UnitPoint p = cornerCurvePoint(theta, 1);
    EXPECT_NEAR(std::hypot(p.x - kJointHeight, p.y - kJointHeight), 1 / kExtendedCorner, 1e-9) << theta;
  }
  // The joint lies where the straight run reaches T1.
  EXPECT_NEAR(cornerJointAngle(1), std::atan(kJointHeight), 1e-9);
  EXPECT_DOUBLE_EQ(cornerJointAngle(0), 0.335);
  // The pure polynomial curve starts on the unit edge too and is symmetric.
  const UnitPoint a = cornerCurvePoint(0.3, 0), b = cornerCurvePoint(std::numbers::pi / 2 - 0.3, 0);
  EXPECT_NEAR(a.x, b.y, 1e-12);
  EXPECT_NEAR(a.y, b.x, 1e-12);
}

TEST(CornerCurveTest, CubicsFollowTheCurveInIncreasingAngle) {
  CornerCubic segments[kMaxCornerCubics];
  for (double p : {0.0, 0.4, 1.0}) {
    const int n = cornerCurveCubics(segments, p, p, 0, std::numbers::pi / 2);
    ASSERT_EQ(n, 12) << p;
    EXPECT_NEAR(segments[0][0], 1, 1e-9);
    EXPECT_NEAR(segments[11][7], 1, 1e-9);
    for (int i = 1; i < n; ++i) {
      EXPECT_DOUBLE_EQ(segments[i][0], segments[i - 1][6]);
      EXPECT_DOUBLE_EQ(segments[i][1], segments[i - 1][7]);
    }
    // The middle of each cubic stays on the curve (radius from the corner frame's far corner).
    for (int i = 0; i < n; ++i) {
      const auto& s = segments[i];
      const double mx = (s[0] + 3 * s[2] + 3 * s[4] + s[6]) / 8, my = (s[1] + 3 * s[3] + 3 * s[5] + s[7]) / 8;
      const double theta = std::atan2(my, mx);
      const UnitPoint on = cornerCurvePoint(theta, p);
      EXPECT_NEAR(std::hypot(mx, my), std::hypot(on.x, on.y), 2e-4) << "p " << p << " segment " << i;
    }
  }
  // A window keeps only the ranges it overlaps.
  EXPECT_EQ(cornerCurveCubics(segments, 1, 1, cornerJointAngle(1), std::numbers::pi / 2 - cornerJointAngle(1)), 6);
}

// 20x20 with radius 10 and full smoothing: no room beyond the radius, so every corner is
// circular; the outline is a circle of cubics and is marked convex.
TEST(SmoothPathTest, FullyRoundedSquareIsAConvexCircle) {
  const gfx::Path path = smoothPath({10, 10, 10, 10}, 0, 0, 20, 20, 1);
  EXPECT_EQ(path.convexityHint(), gfx::PathConvexity::kConvex);
  ASSERT_EQ(path.countVerbs(), 26);  // move, 24 cubics, close
  EXPECT_EQ(path.verbs().front(), gfx::PathVerb::kMove);
  EXPECT_EQ(path.verbs().back(), gfx::PathVerb::kClose);
  const auto points = onCurvePoints(path);
  // Starts where the top-left corner ends on the top edge, and runs clockwise.
  EXPECT_FLOAT_EQ(points.front().x, 10);
  EXPECT_FLOAT_EQ(points.front().y, 0);
  EXPECT_NEAR(points[6].x, 20, 1e-4);  // the top-right corner ends on the right edge
  EXPECT_NEAR(points[6].y, 10, 1e-4);
  for (const auto& p : points) EXPECT_NEAR(std::hypot(p.x - 10, p.y - 10), 10, 1e-3) << p.x << "," << p.y;
  // Every control point lies near the circle too (a cubic arc of a sixth of a quarter).
  for (const auto& p : path.points()) EXPECT_NEAR(std::hypot(p.x - 10, p.y - 10), 10, 0.05);
}

TEST(SmoothPathTest, FullRoomSpansTheExtendedCorner) {
  const gfx::Path path = smoothPath({20, 20, 20, 20}, 0, 0, 200, 200, 1);
  EXPECT_EQ(path.convexityHint(), gfx::PathConvexity::kConvex);
  const auto points = onCurvePoints(path);
  EXPECT_NEAR(points.front().x, kExtendedCorner * 20, 1e-4);
  EXPECT_FLOAT_EQ(points.front().y, 0);
  // After the top edge's line, the top-right corner starts K·r before the corner.
  EXPECT_NEAR(points[1].x, 200 - kExtendedCorner * 20, 1e-4);
  EXPECT_FLOAT_EQ(points[1].y, 0);
  // Every corner uses all 12 cubics: 4 corners, 4 edge lines.
  EXPECT_EQ(path.countVerbs(), 1 + 4 + 48 + 1);
}

TEST(SmoothPathTest, SmoothingZeroIsTheCircularCorner) {
  const gfx::Path path = smoothPath({20, 20, 20, 20}, 0, 0, 100, 100, 0);
  for (const auto& p : onCurvePoints(path)) {
    const double cx = p.x < 50 ? 20 : 80, cy = p.y < 50 ? 20 : 80;
    const bool onEdge = p.x == 0 || p.y == 0 || p.x == 100 || p.y == 100;
    const bool inCorner = (p.x < 20 || p.x > 80) && (p.y < 20 || p.y > 80);
    if (inCorner && !onEdge) EXPECT_NEAR(std::hypot(p.x - cx, p.y - cy), 20, 1e-3) << p.x << "," << p.y;
  }
}

// Corners with different radii: the edge splits in proportion to the radii. A corner cut
// at the split point next to a sharp one gets a straight line there and the path is left
// for the drawing layer's path to analyse.
TEST(SmoothPathTest, MixedRadiiSplitTheEdgeAndAreNotMarkedConvex) {
  const gfx::Path mixed = smoothPath({30, 10, 10, 30}, 0, 0, 40, 200, 1);
  EXPECT_EQ(mixed.convexityHint(), gfx::PathConvexity::kUnknown);
  bool atSplit = false;
  for (const auto& p : onCurvePoints(mixed)) atSplit |= std::fabs(p.x - 30) < 1e-3 && p.y == 0;
  EXPECT_TRUE(atSplit) << gfx::describe(mixed);

  const gfx::Path sharp = smoothPath({30, 0, 0, 0}, 0, 0, 40, 100, 1);
  EXPECT_EQ(sharp.convexityHint(), gfx::PathConvexity::kUnknown);
  const auto points = onCurvePoints(sharp);
  SCOPED_TRACE(gfx::describe(sharp));
  // The top-left corner's window ends at the split point's x (the top-right corner), just
  // below the top edge; the cut end next to the uncut sharp corner gets a line to the split
  // point, then the right edge runs down to the sharp bottom-right corner.
  ASSERT_GE(points.size(), 3u);
  EXPECT_NEAR(points.front().x, 40, 1e-4);
  EXPECT_GT(points.front().y, 0);
  EXPECT_LT(points.front().y, 0.1);
  EXPECT_EQ(sharp.verbs()[1], gfx::PathVerb::kLine);
  EXPECT_EQ(points[1], (gfx::Point{40, 0}));
  EXPECT_EQ(sharp.verbs()[2], gfx::PathVerb::kLine);
  EXPECT_EQ(points[2], (gfx::Point{40, 100}));
}

TEST(SmoothPathTest, SquareCornersAreAPlainRect) {
  const gfx::Path path = smoothPath({0, 0, 0, 0}, 1, 2, 10, 20, 1);
  EXPECT_EQ(gfx::describe(path), "path{winding M1,2 L11,2 L11,22 L1,22 Z}");
}

TEST(BoxClipTest, SquareCornersClipHardUnlessForcedRounded) {
  gfx::OpLogCanvas canvas(100, 100);
  clipRRect(canvas, {0.0005, 0.0005, 0.0005, 0.0005}, gfx::ClipOp::kIntersect, false, 10, 10, 50, 40, -1);
  clipRRect(canvas, {0.0005, 0.0005, 0.0005, 0.0005}, gfx::ClipOp::kDifference, true, 10, 10, 50, 40, -1);
  clipRRect(canvas, {8, 8, 8, 8}, gfx::ClipOp::kIntersect, false, 10, 10, 50, 40, 1);
  const auto log = ops(canvas);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "clipRect [10 10 60 50] intersect");
  EXPECT_EQ(log[1],
            "clipRRect [10 10 60 50] radii 0.0005,0.0005 0.0005,0.0005 0.0005,0.0005 0.0005,0.0005 "
            "difference aa");
  EXPECT_EQ(log[2].rfind("clipPath path{winding M", 0), 0u);
  EXPECT_NE(log[2].find(" intersect aa"), std::string::npos);
}

TEST(BoxClipTest, PaddingClipSubtractsTheWiderBorder) {
  gfx::OpLogCanvas canvas(200, 200);
  clipPadding(canvas, 0, 0, 100, 80, {12, 0, 0, 0}, -1, 10, 0, 0, 4);
  ASSERT_EQ(ops(canvas).size(), 1u);
  EXPECT_EQ(ops(canvas)[0], "clipRRect [4 10 100 80] radii 2,2 0,0 0,0 0,0 intersect aa");

  gfx::OpLogCanvas wide(200, 200);
  clipPadding(wide, 0, 0, 20, 20, {5, 5, 5, 5}, -1, 30, 30, 30, 30);
  EXPECT_EQ(ops(wide)[0], "clipRRect [30 30 30 30] radii 0,0 0,0 0,0 0,0 intersect aa");
  EXPECT_TRUE(wide.isClipEmpty());
}

TEST(BoxShapeTest, DrawsByShapeAndStartsDashesAtTheLeftEdge) {
  gfx::OpLogCanvas canvas(200, 200);
  gfx::Paint paint;
  EXPECT_EQ(drawShape(canvas, paint, {0, 0.001, 0, 0}, 0, 0, 50, 20, -1), 0);
  EXPECT_EQ(drawShape(canvas, paint, {30, 30, 30, 30}, 0, 0, 100, 40, -1), 0);
  EXPECT_EQ(drawShape(canvas, paint, {30, 30, 30, 30}, 0, 0, 100, 40, 0.5), 1);
  paint.setPathEffect(gfx::DashPathEffect::make({3, 3}, 0));
  EXPECT_EQ(drawShape(canvas, paint, {10, 10, 10, 10}, 0, 0, 100, 40, -1), 0);
  const auto log = ops(canvas);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "drawRect [0 0 50 20] paint{#FF000000 SrcOver fill}");
  EXPECT_EQ(log[1], "drawRRect [0 0 100 40] radii 20,20 20,20 20,20 20,20 paint{#FF000000 SrcOver fill}");
  EXPECT_EQ(log[2].rfind("drawPath path{winding M", 0), 0u);
  // Start index 7: where the top-left arc meets the left edge.
  EXPECT_EQ(log[3].rfind("drawPath path{winding M0,10 L0,10 ", 0), std::string::npos);
  EXPECT_EQ(log[3].rfind("drawPath path{winding M0,10 ", 0), 0u) << log[3];
}

TEST(RingPathTest, OuterMinusInnerWithRoomLimitedEllipses) {
  const gfx::Path plain = ringPath({10, 10, 10, 10}, 0, 0, 40, 30, -1, 4, 4);
  EXPECT_TRUE(plain.isEvenOdd());
  const auto pts = onCurvePoints(plain);
  // Start index 6 of each rounded rect: the bottom end of the left side.
  EXPECT_FLOAT_EQ(pts.front().x, 0);
  EXPECT_FLOAT_EQ(pts.front().y, 20);
  int moves = 0;
  for (auto v : plain.verbs()) moves += v == gfx::PathVerb::kMove;
  EXPECT_EQ(moves, 2);
  EXPECT_EQ(plain.getBounds(), gfx::Rect::makeLTRB(0, 0, 40, 30));

  // No inner box when the inset takes the whole height.
  const gfx::Path solid = ringPath({10, 10, 10, 10}, 0, 0, 40, 8, -1, 4, 4);
  moves = 0;
  for (auto v : solid.verbs()) moves += v == gfx::PathVerb::kMove;
  EXPECT_EQ(moves, 1);

  const gfx::Path smooth = ringPath({10, 10, 10, 10}, 0, 0, 40, 30, 0.6, 2, 2);
  EXPECT_TRUE(smooth.isEvenOdd());
  moves = 0;
  for (auto v : smooth.verbs()) moves += v == gfx::PathVerb::kMove;
  EXPECT_EQ(moves, 2);
}

}  // namespace
}  // namespace tarvo::render::box
