// Analytic shadows: which requests qualify (flags, plane, light, matrix, shape), the spot
// projection's pins, the ring meshes' kinds and sizes, the falloff ramp, and that a shadow on
// the ground draws nothing.
#include "gfx/analytic_shadow.h"

#include "gfx/op_log_canvas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvo::gfx {
namespace {

using Route = AnalyticShadowPlan::Route;

Path rrectPath(const Rect& r, float rx, float ry) {
  Path p;
  p.addRRect(RRect::makeRectXY(r, rx, ry));
  return p;
}

// A flat plane at the given height under a light at (200, −100, 600) with radius 80. Both colours
// are black with a nonzero alpha, so a request that qualifies gets both rings unless a test
// changes them.
ShadowRequest request(float height, uint32_t flags = kShadowNone) {
  return {{0, 0, height}, {200, -100, 600}, 80, 0x40000000u, 0x60000000u, flags};
}

// The route is the planner's verdict: kRings for shapes drawn analytically, kGeneral for those
// left to the blurred model, kEmpty for an occluder without area. The refused requests matter as
// much as the accepted ones, since a wrong kRings would draw a shape the rings cannot represent.
TEST(AnalyticShadowTest, EligibilityTable) {
  const Path card = rrectPath(Rect::makeXYWH(20, 30, 120, 80), 12, 12);
  Path circle;
  circle.addOval(Rect::makeXYWH(20, 20, 80, 80));
  Path ellipse;
  ellipse.addOval(Rect::makeXYWH(20, 20, 80, 60));
  Path rect;
  rect.addRect(Rect::makeXYWH(10, 10, 50, 40));
  Path drawnRect;
  // The same rectangle as above, from (10, 10) to (60, 50), but built from lines starting at its
  // top right corner. It must qualify too, so the planner has to look at the geometry and not at
  // the call that added it.
  drawnRect.moveTo(60, 10).lineTo(60, 50).lineTo(10, 50).lineTo(10, 10).close();
  Path emptyRect;
  // Width 0 with height 40: one empty side is enough for the kEmpty route.
  emptyRect.addRect(Rect::makeXYWH(10, 10, 0, 40));
  Path triangle;
  triangle.moveTo(0, 0).lineTo(50, 0).lineTo(0, 50).close();
  ShadowRequest sloped = request(8);
  // With the case after it this brackets the flatness tolerance: a slope of 0.001 is refused,
  // while 1/8192, about 0.00012, still counts as flat.
  sloped.zPlane.x = 0.001f;
  ShadowRequest nearlyFlat = request(8);
  nearlyFlat.zPlane.y = 1.f / 8192;
  ShadowRequest farLight = request(8);
  farLight.light.x = INFINITY;
  ShadowRequest badRadius = request(8);
  badRadius.lightRadius = NAN;
  // The rightmost matrix applies first: (1, 0) turns to (0, 1), doubles to (0, 2) and moves to
  // (300, 12).
  const Matrix quarter =
      Matrix::concat(Matrix::translate(300, 10), Matrix::concat(Matrix::scale(2, 2), Matrix::rotateDeg(90)));
  const struct {
    const char* name;
    Matrix m;
    Path path;
    ShadowRequest q;
    Route route;
  } cases[] = {
      {"rounded rect", Matrix(), card, request(8), Route::kRings},
      {"transparent occluder flag", Matrix(), card, request(8, kShadowTransparentOccluder), Route::kGeneral},
      {"geometric only flag", Matrix(), card, request(8, kShadowGeometricOnly), Route::kGeneral},
      {"directional flag", Matrix(), card, request(8, kShadowDirectionalLight), Route::kGeneral},
      {"sloped plane", Matrix(), card, sloped, Route::kGeneral},
      {"plane within the tolerance", Matrix(), card, nearlyFlat, Route::kRings},
      {"light at infinity", Matrix(), card, farLight, Route::kGeneral},
      {"light radius not a number", Matrix(), card, badRadius, Route::kGeneral},
      {"skew", Matrix::skew(0.2f, 0), card, request(8), Route::kGeneral},
      {"unequal scale", Matrix::scale(2, 3), card, request(8), Route::kGeneral},
      {"rotation by 30 degrees", Matrix::rotateDeg(30), card, request(8), Route::kGeneral},
      {"quarter turn, scale 2", quarter, card, request(8), Route::kRings},
      {"mirror", Matrix::scale(-2, 2), card, request(8), Route::kRings},
      {"translate", Matrix::translate(5.5f, -3), card, request(8), Route::kRings},
      {"circle", Matrix(), circle, request(8), Route::kRings},
      {"ellipse", Matrix(), ellipse, request(8), Route::kGeneral},
      {"elliptic corners", Matrix(), rrectPath(Rect::makeXYWH(0, 0, 100, 60), 10, 12), request(8), Route::kGeneral},
      {"tiny radius", Matrix(), rrectPath(Rect::makeXYWH(0, 0, 100, 60), 1.f / 8192, 1.f / 8192), request(8),
       Route::kGeneral},
      {"rectangle", Matrix(), rect, request(8), Route::kRings},
      {"rectangle drawn by lines", Matrix(), drawnRect, request(8), Route::kRings},
      {"empty rectangle", Matrix(), emptyRect, request(8), Route::kEmpty},
      {"triangle", Matrix(), triangle, request(8), Route::kGeneral},
  };
  for (const auto& c : cases) {
    const AnalyticShadowPlan plan = planAnalyticShadow(c.m, c.path, c.q);
    EXPECT_EQ(plan.route, c.route) << c.name;
    // Two rings, as both colours in the request are visible: the ambient one at index 0 and the
    // spot one at index 1.
    if (c.route == Route::kRings) EXPECT_EQ(plan.rings.size(), 2u) << c.name;
  }
  // The circle keeps its kind (and gets the circle mesh); the rectangle is a rounded rect of
  // radius 0 whose rings get the outset as radius.
  EXPECT_TRUE(analyticShadowShape(circle)->isOval());
  EXPECT_TRUE(analyticShadowShape(rect)->isRect());
  const AnalyticShadowPlan rectPlan = planAnalyticShadow(Matrix(), rect, request(8));
  EXPECT_FLOAT_EQ(rectPlan.rings[0].shape.radii(RRect::kUpperLeft).x, 4);  // inset h / 2
  // Colours of alpha 0 have no ring.
  ShadowRequest spotOnly = request(8);
  // Red is set but alpha is 0, so alpha alone decides whether a ring exists. The spot ring then
  // moves up to index 0, which means callers cannot rely on a fixed index per kind of shadow.
  spotOnly.ambientColor = 0x00ff0000u;
  ASSERT_EQ(planAnalyticShadow(Matrix(), card, spotOnly).rings.size(), 1u);
  EXPECT_EQ(planAnalyticShadow(Matrix(), card, spotOnly).rings[0].color, 0x60000000u);
  spotOnly.spotColor = 0x00ffffffu;
  EXPECT_TRUE(planAnalyticShadow(Matrix(), card, spotOnly).rings.empty());
}

TEST(AnalyticShadowTest, SpotProjectionPins) {
  const Path card = rrectPath(Rect::makeXYWH(0, 0, 100, 60), 10, 10);
  ShadowRequest q = request(40);
  // Here lz − h is 0, so the plain formulas lz / (lz − h) and h / (lz − h) would divide by zero.
  // The plan must answer with the fixed values 1.95 and 0.95 instead.
  q.light.z = 40;  // at the occluder's height
  AnalyticShadowPlan plan = planAnalyticShadow(Matrix(), card, q);
  EXPECT_FLOAT_EQ(plan.spotScale, 1.95f);
  EXPECT_FLOAT_EQ(plan.spotZRatio, 0.95f);
  // With lz − h = −20 the formulas would give a negative scale. The plan falls back to scale 1 and
  // ratio 0, which leaves the outline in place and without blur.
  q.light.z = 20;  // above the canvas, below the occluder
  plan = planAnalyticShadow(Matrix(), card, q);
  EXPECT_FLOAT_EQ(plan.spotScale, 1);
  EXPECT_FLOAT_EQ(plan.spotZRatio, 0);
  q.light.z = 600;
  plan = planAnalyticShadow(Matrix(), card, q);
  EXPECT_FLOAT_EQ(plan.spotScale, 600.f / 560);
  EXPECT_FLOAT_EQ(plan.spotZRatio, 40.f / 560);
  // The spot ring: the card scaled by s about the light's foot, outset by the blur.
  const float s = 600.f / 560, zr = 40.f / 560, b = 80 * zr;
  // Scaling by s about the light's foot (200, −100) maps x to s·x − zr·200, because s − 1 equals
  // zr. With zr = 40 / 560 ≈ 0.0714 the blur outset b is about 5.71, so the left edge lands at
  // −14.29 − 5.71 = −20 and the top at 7.14 − 5.71 ≈ 1.43.
  const RRect& spot = plan.rings[1].shape;
  EXPECT_NEAR(spot.rect().left, s * 0 - zr * 200 - b, 1e-3);
  EXPECT_NEAR(spot.rect().top, s * 0 + zr * 100 - b, 1e-3);
  // Corners scale and grow like the edges: 10.71 + 5.71 ≈ 16.43.
  EXPECT_NEAR(spot.radii(RRect::kUpperLeft).x, s * 10 + b, 1e-3);
  EXPECT_FLOAT_EQ(plan.rings[1].blurRadius, 2 * 80 * zr);
}

TEST(AnalyticShadowTest, HeightZeroDrawsNothing) {
  const Path card = rrectPath(Rect::makeXYWH(0, 0, 100, 60), 10, 10);
  const AnalyticShadowPlan plan = planAnalyticShadow(Matrix(), card, request(0));
  // Height 0 does not change the route: the plan still lists its rings, and it is the mesh step
  // that yields nothing for each of them.
  ASSERT_EQ(plan.route, Route::kRings);
  for (const ShadowRing& ring : plan.rings) EXPECT_FALSE(shadowRingMesh(Matrix(), ring)) << ring.color;
  OpLogCanvas canvas(200, 200);
  // True means the request was handled, not that something was drawn; a false here would send the
  // caller to the general model. The canvas log keeps growing, so this check has to come before
  // the draw at height 8.
  EXPECT_TRUE(drawAnalyticShadow(canvas, card, request(0)));
  EXPECT_EQ(canvas.text().find("drawVertices"), std::string::npos) << canvas.text();
  EXPECT_TRUE(drawAnalyticShadow(canvas, card, request(8)));
  EXPECT_NE(canvas.text().find("drawVertices"), std::string::npos) << canvas.text();
}

TEST(AnalyticShadowTest, RingMeshKinds) {
  using Kind = ShadowRingMesh::Kind;
  // The inset picks the mesh kind. On the square of side 100, an inset of 60 passes the middle at
  // 50 and leaves no hole, so it is filled, while 15 and 30 leave one. On the circle of radius 20,
  // an inset of 30 fills it and 5 leaves a hole of radius 15.
  const struct {
    RRect shape;
    float blur, inset;
    Kind kind;
    size_t vertices, indices;
    float numerator;
  } cases[] = {
      {RRect::makeRectXY(Rect::makeWH(100, 100), 10, 10), 20, 30, Kind::kOverstrokeRRect, 28, 96, 20},
      {RRect::makeRectXY(Rect::makeWH(100, 100), 10, 10), 20, 15, Kind::kStrokeRRect, 24, 72, 20},
      {RRect::makeRectXY(Rect::makeWH(100, 100), 10, 10), 20, 60, Kind::kFillRRect, 24, 78, 20},
      {RRect::makeOval(Rect::makeWH(40, 40)), 8, 30, Kind::kFillCircle, 9, 24, 20},
      {RRect::makeOval(Rect::makeWH(40, 40)), 8, 5, Kind::kStrokeCircle, 16, 48, 20},
  };
  for (const auto& c : cases) {
    const auto mesh = shadowRingMesh(Matrix(), {0xff000000u, c.shape, c.blur, c.inset});
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->kind, c.kind);
    EXPECT_EQ(mesh->positions.size(), c.vertices);
    EXPECT_EQ(mesh->offsets.size(), c.vertices);
    EXPECT_EQ(mesh->indices.size(), c.indices);
    EXPECT_FLOAT_EQ(mesh->correctionNumerator, c.numerator);
    // An index past the last vertex would make the draw read outside the mesh.
    for (uint16_t i : mesh->indices) EXPECT_LT(i, c.vertices);
  }
  // The stroked circle's inner ring: radius 15, offsets of length 0.75 (the octagon's
  // constants put its points a little inside: c = 0.9235795 for cos 22.5°).
  const auto stroke = shadowRingMesh(Matrix(), {0xff000000u, RRect::makeOval(Rect::makeWH(40, 40)), 8, 5});
  // The inner ring's points start at index 8, after the eight outer ones. Its offsets have length
  // 15 / 20 = 0.75, the inner radius over the outer. The short constant gives points at 0.99972 of
  // the true radius, an error of about 0.0002 here and 0.004 on the radius of 15, just within the
  // two tolerances.
  const Point& inner = stroke->offsets[9];
  EXPECT_NEAR(std::hypot(inner.x, inner.y), 0.75, 3e-4);
  EXPECT_NEAR(std::hypot(stroke->positions[9].x - 20, stroke->positions[9].y - 20), 15, 5e-3);
  EXPECT_FLOAT_EQ(stroke->offsets[9].x, 0.38268343f * 0.75f);
  // A mirrored, doubled transform: device pixels, the inset scaled by |f|.
  const auto mirrored =
      shadowRingMesh(Matrix::scale(-2, 2), {0xff000000u, RRect::makeOval(Rect::makeWH(40, 40)), 8, 5});
  ASSERT_TRUE(mirrored);
  EXPECT_EQ(mirrored->kind, Kind::kStrokeCircle);
  // The centre (20, 20) maps to (−40, 40) and the inner radius to (20 − 5)·2 = 30, so the first
  // inner point has x = −40 − 11.48 = −51.48. The negative scale moves the centre but must not
  // turn the radius negative.
  EXPECT_NEAR(mirrored->positions[8].x, -40 - 0.38268343 * 30, 1e-3);
  EXPECT_FLOAT_EQ(mirrored->correctionNumerator, 40);
}

// Pins the start, middle and end of the 128 entries. The curve is not linear: halfway along it has
// reached 91 of its final 250, where a straight line would be near 126. It must never fall, or the
// shadow's edge would show a band.
TEST(AnalyticShadowTest, FalloffRamp) {
  const auto& ramp = shadowFalloffRamp();
  EXPECT_EQ(ramp[0], 0);
  EXPECT_EQ(ramp[64], 91);
  EXPECT_EQ(ramp[127], 250);
  for (int i = 1; i < 128; ++i) EXPECT_GE(ramp[i], ramp[i - 1]) << i;
}

}  // namespace
}  // namespace tarvo::gfx
