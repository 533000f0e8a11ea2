/*
 * Checks the value types of the drawing layer by building small shapes and transforms and
 * comparing them with results worked out by hand. The matrix tests compare the cached type mask
 * with the values behind it, then map points forwards and back. The path tests read the raw verb
 * and point lists, since corner order and implied moves show only there. Conic tags tie a path's
 * cubics to the exact arcs they approximate, so they are followed through transforms, appends and
 * the byte form. The tests share no state and can run in any order.
 */
#include "gfx/geometry_codec.h"
#include "gfx/matrix.h"
#include "gfx/path.h"
#include "gfx/rrect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tarvo::gfx {
namespace {

// The expected masks are cumulative: a skew brings the scale bit with it, and perspective brings
// all the others. A plain 30° turn moves nothing, so its mask has no translate bit.
TEST(MatrixTest, TypeMaskGrowsWithGenerality) {
  struct Case {
    Matrix m;
    uint32_t type;
  } cases[] = {
      {Matrix(), Matrix::kIdentity},
      {Matrix::translate(3, 0), Matrix::kTranslate},
      {Matrix::scale(2, 1), Matrix::kScale},
      {Matrix::rotateDeg(30), Matrix::kAffine | Matrix::kScale},
      {Matrix::makeAll(1, 0, 5, 0, 1, 0, 0.001f, 0, 1),
       Matrix::kPerspective | Matrix::kAffine | Matrix::kScale | Matrix::kTranslate},
  };
  for (auto& c : cases) EXPECT_EQ(c.m.getType(), c.type);
  // A quarter turn swaps the axes, so rectangles stay axis-aligned although the matrix has skew
  // terms; at 45° they do not.
  EXPECT_TRUE(Matrix::rotateDeg(90).rectStaysRect());
  EXPECT_FALSE(Matrix::rotateDeg(45).rectStaysRect());
}

// The type is kept with the values, so every way a matrix changes must leave it current.
TEST(MatrixTest, TypeFollowsEveryChange) {
  // Takes the matrix by value, so each case changes its own copy and can be written as one
  // expression.
  auto set = [](Matrix m, Matrix::Index i, float v) {
    m.set(i, v);
    return m;
  };
  struct Case {
    const char* change;
    Matrix m;
    uint32_t type;
  } cases[] = {
      {"set back to identity", set(Matrix::translate(3, 0), Matrix::kTransX, 0), Matrix::kIdentity},
      {"set a skew", set(Matrix(), Matrix::kSkewY, 0.5f), Matrix::kAffine | Matrix::kScale},
      {"set a perspective", set(Matrix(), Matrix::kPersp2, 2),
       Matrix::kPerspective | Matrix::kAffine | Matrix::kScale | Matrix::kTranslate},
      {"concat", Matrix::concat(Matrix::translate(2, 0), Matrix::scale(3, 1)), Matrix::kTranslate | Matrix::kScale},
      {"preConcat cancelling", Matrix::translate(2, 5).preConcat(Matrix::translate(-2, -5)), Matrix::kIdentity},
      {"postConcat", Matrix().postConcat(Matrix::rotateDeg(30)), Matrix::kAffine | Matrix::kScale},
      {"invert", *Matrix::scale(2, 4).invert(), Matrix::kScale},
      {"rectToRect", Matrix::rectToRect({0, 0, 10, 10}, {5, 5, 15, 15}), Matrix::kTranslate},
  };
  // The whole mask is compared, so a stale bit fails as well as a missing one: translate(2, 5)
  // followed by translate(-2, -5) must drop its translate bit, and rectToRect between two 10 × 10
  // squares must report no scale.
  for (const Case& c : cases) EXPECT_EQ(c.m.getType(), c.type) << c.change;
}

// The target quad is not a parallelogram, so no affine matrix can reach its four corners and the
// solution must have perspective. The inverse is tried on the third corner, (80, 90), which has to
// come back to (100, 100).
TEST(MatrixTest, PerspectiveMapsAndInverts) {
  const Point src[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  const Point dst[4] = {{10, 10}, {90, 20}, {80, 90}, {20, 80}};
  auto m = Matrix::polyToPoly(src, dst);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->hasPerspective());
  for (int i = 0; i < 4; ++i) {
    Point p = m->mapXY(src[i].x, src[i].y);
    EXPECT_NEAR(p.x, dst[i].x, 1e-3);
    EXPECT_NEAR(p.y, dst[i].y, 1e-3);
  }
  auto inv = m->invert();
  ASSERT_TRUE(inv);
  Point back = inv->mapXY(80, 90);
  EXPECT_NEAR(back.x, 100, 1e-2);
  EXPECT_NEAR(back.y, 100, 1e-2);
  // Scaling x by 0 flattens the plane to a line, so there is no inverse and the optional is empty.
  EXPECT_FALSE(Matrix::scale(0, 1).invert());
}

// The round trip through 4 × 4 is compared exactly, as it only moves values about. The rotation by
// a quarter turn about z takes (1, 0) to (0, 1), which fixes the direction of positive angles.
TEST(MatrixTest, M44RoundTripsThroughThreeByThree) {
  Matrix m = Matrix::makeAll(2, 0.5f, 3, -1, 1.5f, 4, 0.001f, 0.002f, 1);
  EXPECT_EQ(M44::fromMatrix(m).asM33(), m);
  M44 r = M44::rotate(0, 0, 1, float(M_PI / 2));
  Point p = r.asM33().mapXY(1, 0);
  EXPECT_NEAR(p.x, 0, 1e-6);
  EXPECT_NEAR(p.y, 1, 1e-6);
  // In concat the right-hand matrix applies first: (1, 1, 1) scales to (2, 3, 4) and then moves to
  // (7, 9, 11). The inverse must take that point back to (1, 1, 1); the opposite order would give
  // (12, 18, 28).
  auto inv = M44::concat(M44::translate(5, 6, 7), M44::scale(2, 3, 4)).invert();
  ASSERT_TRUE(inv);
  auto v = inv->map(7, 9, 11, 1);
  EXPECT_NEAR(v[0], 1, 1e-6);
  EXPECT_NEAR(v[1], 1, 1e-6);
  EXPECT_NEAR(v[2], 1, 1e-6);
}

TEST(RRectTest, RadiiClampAndType) {
  // Adjacent radii that overflow a side shrink together by the same factor.
  RRect rr = RRect::makeRectRadii(Rect::makeWH(100, 50), {Point{80, 10}, Point{40, 10}, {0, 0}, {0, 0}});
  // The top side needs 80 + 40 = 120 but has 100, so the factor is 100 / 120 and the corner
  // becomes about 66.7 × 8.33. The y radius shrinks too, though the left side had room for it, so
  // the corner keeps its proportions.
  EXPECT_FLOAT_EQ(rr.radii(RRect::kUpperLeft).x, 80 * 100.f / 120);
  EXPECT_FLOAT_EQ(rr.radii(RRect::kUpperLeft).y, 10 * 100.f / 120);
  EXPECT_EQ(rr.type(), RRect::Type::kComplex);
  // Radii of half each side leave no straight edges, which makes an oval; a negative radius counts
  // as a square corner.
  EXPECT_EQ(RRect::makeRectXY(Rect::makeWH(10, 10), 5, 5).type(), RRect::Type::kOval);
  EXPECT_EQ(RRect::makeRectXY(Rect::makeWH(10, 10), 2, 2).type(), RRect::Type::kSimple);
  EXPECT_EQ(RRect::makeRectXY(Rect::makeWH(10, 10), -2, 2).type(), RRect::Type::kRect);
  EXPECT_TRUE(RRect::makeRect(Rect::makeLTRB(5, 5, 5, 9)).isEmpty());
  RRect round = RRect::makeRectXY(Rect::makeWH(100, 100), 20, 20);
  // Containment depends on the corner arcs, centred here 20 in from each side. The inner corner
  // (10, 10) is about 14.1 from the centre (20, 20), within the radius; (1, 1) is about 26.9 away
  // and falls outside the arc.
  EXPECT_TRUE(round.contains(Rect::makeLTRB(10, 10, 90, 90)));
  EXPECT_FALSE(round.contains(Rect::makeLTRB(1, 1, 50, 50)));
}

// Corners are numbered clockwise from the top left, so index 2 is the bottom right, (10, 20), and
// going counter-clockwise leads next to (10, 0). Closing adds a verb but no point, hence four
// points.
TEST(PathTest, StartIndexAndDirectionOrderTheCorners) {
  Path p;
  p.addRect(Rect::makeLTRB(0, 0, 10, 20), PathDirection::kCCW, 2);
  ASSERT_EQ(p.countPoints(), 4);
  EXPECT_EQ(p.points()[0], (Point{10, 20}));
  EXPECT_EQ(p.points()[1], (Point{10, 0}));
  EXPECT_EQ(p.points()[3], (Point{0, 20}));
  EXPECT_TRUE(p.isConvex());

  Path rr;
  rr.addRRect(RRect::makeRectXY(Rect::makeLTRB(0, 0, 100, 50), 10, 10), PathDirection::kCW, 0);
  // Index 0 of a rounded rectangle is the point on the top side where the upper-left arc ends.
  // Clockwise from there the top edge comes first, then the corner's cubic.
  EXPECT_EQ(rr.points()[0], (Point{10, 0}));
  EXPECT_EQ(rr.verbs()[1], PathVerb::kLine);
  EXPECT_EQ(rr.points()[1], (Point{90, 0}));
  EXPECT_EQ(rr.verbs()[2], PathVerb::kCubic);
  EXPECT_EQ(rr.verbs().back(), PathVerb::kClose);
  EXPECT_EQ(rr.getBounds(), Rect::makeLTRB(0, 0, 100, 50));
}

TEST(PathTest, ContoursRestartAfterCloseAndFillTypesToggle) {
  Path p;
  p.moveTo(5, 5).lineTo(10, 5).lineTo(10, 10).close().lineTo(0, 10);
  // The line after close starts again at the contour's start.
  ASSERT_EQ(p.verbs()[4], PathVerb::kMove);
  EXPECT_EQ(p.points()[3], (Point{5, 5}));
  // Toggling inverts the fill but must leave the winding rule alone, so the type is still even-odd
  // afterwards.
  p.setFillType(PathFillType::kEvenOdd);
  p.toggleInverseFillType();
  EXPECT_EQ(p.fillType(), PathFillType::kInverseEvenOdd);
  EXPECT_TRUE(p.isEvenOdd());

  Path star;
  // This star turns the same way at each corner but winds round twice, so a test of turn signs
  // alone would take it for convex.
  star.moveTo(50, 0).lineTo(80, 100).lineTo(0, 35).lineTo(100, 35).lineTo(20, 100).close();
  EXPECT_FALSE(star.isConvex());
  PathBuilder b;
  // The hint is set before any geometry, so the builder has to carry it through the later moves
  // and lines into the snapshot.
  b.setIsConvex(true).moveTo(0, 0).lineTo(10, 0).lineTo(0, 10);
  EXPECT_EQ(b.snapshot().convexityHint(), PathConvexity::kConvex);
}

TEST(PathTest, ArcsAreCubicsOnTheEllipse) {
  Path p;
  // Angle 0 is the right end of the oval and positive sweeps run clockwise with y down, so half a
  // turn ends at the left end, (0, 50).
  p.addArc(Rect::makeLTRB(0, 0, 200, 100), 0, 180);
  Point last;
  ASSERT_TRUE(p.getLastPt(&last));
  EXPECT_NEAR(last.x, 0, 1e-3);
  EXPECT_NEAR(last.y, 50, 1e-3);
  EXPECT_EQ(p.countVerbs(), 3);  // move + two quarter cubics
  Path full;
  full.addArc(Rect::makeWH(10, 10), 0, 360);
  EXPECT_EQ(full.verbs().back(), PathVerb::kClose);

  Path a, b;
  // The copies land at (10, 0) to (14, 4) and (0, 10) to (4, 14), which checks both the matrix and
  // the offset form of addPath.
  a.addRect(Rect::makeWH(4, 4));
  b.addPath(a, Matrix::translate(10, 0)).addPath(a, 0, 10);
  EXPECT_EQ(b.getBounds(), Rect::makeLTRB(0, 0, 14, 14));
}

// The conic each tagged cubic of a path stands for: control point and weight.
struct TaggedConic {
  Point control;
  float weight;
};
// A tag names its cubic by verb index, so the points of the verbs before it are summed to find the
// cubic's first own point. The cubic starts at the point before that, which is why at - 1 is read;
// a tagged cubic must therefore follow some other verb.
std::vector<TaggedConic> taggedConics(const Path& p) {
  std::vector<TaggedConic> out;
  for (const Path::ConicTag& t : p.conicTags()) {
    size_t at = 0;
    for (uint32_t v = 0; v < t.verb; ++v) at += size_t(pointsForVerb(p.verbs()[v]));
    const Point cubic[4] = {p.points()[at - 1], p.points()[at], p.points()[at + 1], p.points()[at + 2]};
    out.push_back({Path::conicControl(cubic, t.weight), t.weight});
  }
  return out;
}

TEST(PathTest, ArcCubicsRememberTheConicsTheyStandFor) {
  struct Case {
    const char* name;
    Path path;
    std::vector<TaggedConic> conics;
  };
  // A conic for a circular arc has the cosine of half its sweep as weight; for 90° that is cos 45°
  // = √0.5.
  const float quarter = std::sqrt(0.5f);
  Path circle, arc, rrect, rotated, moved, projected, copied, projectedCopy;
  circle.addCircle(10, 20, 5);
  // 30° to 230°: two quarter turns, then 20° more (the weight is the cosine of half of it).
  arc.addArc(Rect::makeLTRB(-1, -1, 1, 1), 30, 200);
  rrect.addRRect(RRect::makeRectXY(Rect::makeLTRB(0, 0, 40, 20), 4, 4));
  // Affine maps move the control points and leave the weights alone: the quarter turn sends (x, y)
  // to (-y, x), so (15, 25) becomes (-25, 15). Perspective would change the weights, so the tags
  // are expected to be gone there.
  rotated = circle.makeTransform(Matrix::rotateDeg(90));
  moved = circle.makeOffset(1, 2);
  projected = circle.makeTransform(Matrix::makeAll(1, 0, 0, 0, 1, 0, 0.001f, 0, 1));
  // Appended after a contour of its own: the tags follow the cubics' new verb indices.
  copied.moveTo(0, 0).lineTo(3, 3);
  copied.addPath(circle, Matrix::scale(2, 1));
  projectedCopy.addPath(circle, Matrix::makeAll(1, 0, 0, 0, 1, 0, 0.001f, 0, 1));
  // Past a whole turn: five pieces of 80°.
  Path wound;
  wound.arcTo(Rect::makeLTRB(-1, -1, 1, 1), 0, 400, true);
  const float c40 = std::cos(float(M_PI) * 40 / 180);
  std::vector<TaggedConic> windings;
  for (int i = 0; i < 5; ++i) {
    // Piece i covers 80°, with its middle at 40 + 80 · i degrees. On a unit circle the control
    // point lies in that direction at distance 1 / cos 40°, where the tangents at the piece's ends
    // meet.
    const float at = float(M_PI) * float(40 + 80 * i) / 180;
    windings.push_back({{std::cos(at) / c40, std::sin(at) / c40}, c40});
  }
  // For a quarter turn the control point is the start plus its tangent: from 30° that is (c30,
  // s30) + (-s30, c30). The last piece runs from 210° to 230°, so its middle is 220° and its half
  // sweep 10°.
  const float c30 = std::cos(float(M_PI) / 6), s30 = 0.5f;
  const float mid = float(M_PI) * 220 / 180, cosHalf = std::cos(float(M_PI) / 18);
  const Case cases[] = {
      {"circle", circle, {{{15, 25}, quarter}, {{5, 25}, quarter}, {{5, 15}, quarter}, {{15, 15}, quarter}}},
      {"arc",
       arc,
       {{{c30 - s30, s30 + c30}, quarter},
        {{-c30 - s30, c30 - s30}, quarter},
        {{std::cos(mid) / cosHalf, std::sin(mid) / cosHalf}, cosHalf}}},
      {"rounded rect", rrect, {{{0, 0}, quarter}, {{40, 0}, quarter}, {{40, 20}, quarter}, {{0, 20}, quarter}}},
      {"rotated", rotated, {{{-25, 15}, quarter}, {{-25, 5}, quarter}, {{-15, 5}, quarter}, {{-15, 15}, quarter}}},
      {"moved", moved, {{{16, 27}, quarter}, {{6, 27}, quarter}, {{6, 17}, quarter}, {{16, 17}, quarter}}},
      {"under perspective", projected, {}},
      {"appended", copied, {{{30, 25}, quarter}, {{10, 25}, quarter}, {{10, 15}, quarter}, {{30, 15}, quarter}}},
      {"appended under perspective", projectedCopy, {}},
      {"past a whole turn", wound, windings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = taggedConics(c.path);
    ASSERT_EQ(got.size(), c.conics.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].control.x, c.conics[i].control.x, 1e-4) << i;
      EXPECT_NEAR(got[i].control.y, c.conics[i].control.y, 1e-4) << i;
      EXPECT_NEAR(got[i].weight, c.conics[i].weight, 1e-6) << i;
    }
  }
}

TEST(PathTest, ConicTagsTravelInTheFlatFormAndBadOnesFailIt) {
  Path circle;
  // The leading line shifts the circle's verbs: its move is verb 2 and its cubics are 3 to 6, so
  // tag indices differ from cubic numbers.
  circle.moveTo(0, 0).lineTo(1, 1);
  circle.addCircle(10, 20, 5);
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  writePath(w, circle);
  {
    ByteReader r(bytes.data(), bytes.size());
    const Path back = readPath(r);
    EXPECT_EQ(back, circle);
    // Tags are compared on their own, so the check does not depend on whether path equality covers
    // them.
    EXPECT_EQ(back.conicTags(), circle.conicTags());
    EXPECT_TRUE(r.ok() && r.atEnd());
  }
  // The last tag's verb index and weight are the stream's last eight bytes.
  const size_t verbAt = bytes.size() - 8, weightAt = bytes.size() - 4;
  struct Bad {
    const char* name;
    size_t at;
    uint32_t word;
  };
  float over = 1.5f, none = 0;
  uint32_t overBits, noneBits;
  std::memcpy(&overBits, &over, 4);
  std::memcpy(&noneBits, &none, 4);
  // With the last tag on verb 6, word 5 still names a cubic, but one the tag before already holds,
  // so it fails on order alone. Weights have to lie above 0 and not above 1.
  const Bad bads[] = {
      {"a tag on the line", verbAt, 1},        {"past the verbs", verbAt, 99},        {"out of order", verbAt, 5},
      {"a weight over 1", weightAt, overBits}, {"a weight of 0", weightAt, noneBits},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    // Each case overwrites one word of a fresh copy, so a failure comes from that word and not
    // from an earlier case.
    std::vector<uint8_t> broken = bytes;
    std::memcpy(broken.data() + b.at, &b.word, 4);
    ByteReader r(broken.data(), broken.size());
    readPath(r);
    EXPECT_FALSE(r.ok());
  }
}

// Starts are taken modulo whole turns: a fuzzed command buffer's arc from 4.25e37 degrees, sweeping
// just short of a turn, hung the arc's pull-back of its stop, which could not move a number that
// large. The same arc from an equal start within one turn is the same path.
TEST(PathTest, ArcsFromHugeStartsAreArcsFromTheirAngle) {
  const Rect oval = Rect::makeLTRB(0, 0, 40, 20);
  const float huge = 4.2535296e37f;  // 0x7e000000
  // The sweeps cover nearly a full turn, a quarter and a backward arc of more than half a turn.
  for (const float sweep : {359.99998f, 90.f, -200.f}) {
    SCOPED_TRACE(sweep);
    Path far, near;
    far.arcTo(oval, huge, sweep, true);
    // fmod is exact, so both starts are the same angle and the bounds can be compared for
    // equality, without a tolerance.
    near.arcTo(oval, std::fmod(huge, 360.f), sweep, true);
    EXPECT_EQ(far.countVerbs(), near.countVerbs());
    EXPECT_EQ(far.getBounds(), near.getBounds());
  }
}

}  // namespace
}  // namespace tarvo::gfx
