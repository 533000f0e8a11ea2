// Local matrices, rectangles to the root and the scene bounds classes, on small trees.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "scene/node_geometry.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {
namespace {

using testing::SceneFixture;
namespace g = geometry;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

// Writes one record of four doubles. The operation count only ever rises, to index + 1, so the
// records must be filled from index 0 without gaps.
void setOperation(SceneFixture& t, std::int32_t slot, int index, double kind, double a, double b, double c) {
  double* op = t.geometry(slot) + g::kOperations + 4 * index;
  op[0] = kind;
  op[1] = a;
  op[2] = b;
  op[3] = c;
  t.node(slot).operationCount = std::max(t.node(slot).operationCount, index + 1);
}

// Flattens the rectangle and its two flags into one list, so that a single comparison covers the
// edges, then unbounded, then empty.
std::vector<double> rectOf(const NodeRect& r) {
  return {r.left, r.top, r.right, r.bottom, double(r.unbounded), double(r.empty)};
}

// Matrices are row by row, with the translation in the third and sixth values. Scaling by 2 about
// a pivot p gives p - 2p = -p, hence -100 and -50 for the centre. A quarter turn about (100, 50)
// maps x to 150 - y and y to x - 50.
TEST(LocalMatrix, AnchorsTranslatesAndRotations) {
  // One anchor value and unit serve both axes; each operation holds its kind and three arguments.
  struct Case {
    const char* name;
    double anchorValue, anchorUnit;
    std::vector<std::array<double, 4>> operations;
    bool snap;
    Matrix3 expected;
  };
  // Node 200 x 100 at (0, 0); the pivot is (0, 0) + the anchor.
  const std::vector<Case> cases = {
      {"unit 2 value 50 is the centre: scale 2 about (100, 50)",
       50,
       2,
       {{2, 2, 2, 0}},
       false,
       {2, 0, -100, 0, 2, -50, 0, 0, 1}},
      {"unit 0 is the centre as well", 0, 0, {{2, 2, 2, 0}}, false, {2, 0, -100, 0, 2, -50, 0, 0, 1}},
      {"unit 1 is points", 10, 1, {{2, 2, 2, 0}}, false, {2, 0, -10, 0, 2, -10, 0, 0, 1}},
      {"unit 3 is the full size", 0, 3, {{2, 2, 2, 0}}, false, {2, 0, -200, 0, 2, -100, 0, 0, 1}},
      {"translate with flag 3 moves by percent of the size",
       0,
       0,
       {{1, 50, 50, 3}},
       false,
       {1, 0, 100, 0, 1, 50, 0, 0, 1}},
      {"translate without flags moves by points", 0, 0, {{1, 50, 50, 0}}, false, {1, 0, 50, 0, 1, 50, 0, 0, 1}},
      {"snapped quarter turn", 0, 0, {{3, kPi / 2, 0, 1e-9}}, true, {0, -1, 150, 1, 0, -50, 0, 0, 1}},
      {"kind 7 is a rotation", 0, 0, {{7, kPi / 2, 0, 1e-9}}, true, {0, -1, 150, 1, 0, -50, 0, 0, 1}},
      {"kind 1e12 is a rotation", 0, 0, {{1e12, kPi / 2, 0, 1e-9}}, true, {0, -1, 150, 1, 0, -50, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneFixture t;
    t.add(0, -1, 0, 0, 200, 100);
    t.geometry(0)[g::kAnchorX] = c.anchorValue;
    t.geometry(0)[g::kAnchorY] = c.anchorValue;
    t.geometry(0)[g::kAnchorUnitX] = c.anchorUnit;
    t.geometry(0)[g::kAnchorUnitY] = c.anchorUnit;
    for (std::size_t i = 0; i < c.operations.size(); ++i)
      setOperation(t, 0, static_cast<int>(i), c.operations[i][0], c.operations[i][1], c.operations[i][2],
                   c.operations[i][3]);
    const Matrix3 m = localMatrix(t.arrays(), 0, c.snap, 0, 0, 200, 100);
    // The tolerance absorbs the rounding of sines and cosines, so this loop cannot tell a snapped
    // matrix from an unsnapped one. The exact comparisons after the table do that.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k], c.expected[k], 1e-9) << k;
  }
  // Without snapping the quarter turn keeps its rounding error.
  SceneFixture t;
  // The cosine of kPi / 2 is a tiny nonzero number in doubles, and snapping must turn it into
  // exactly 0.
  t.add(0, -1, 0, 0, 200, 100);
  setOperation(t, 0, 0, 3, kPi / 2, 0, 1e-9);
  EXPECT_NE(localMatrix(t.arrays(), 0, false, 0, 0, 200, 100)[0], 0.0);
  EXPECT_EQ(localMatrix(t.arrays(), 0, true, 0, 0, 200, 100)[0], 0.0);
}

TEST(RectToRoot, ZoomScrollPerspectiveAndClips) {
  // root(0) ─ scroller(1) at (20, 0), zoom 2, scroll (10, 0) ─ leaf(2) at (0, 0)
  SceneFixture t;
  t.add(0, -1, 0, 0, 500, 500);
  t.add(1, 0, 20, 0, 100, 100);
  t.add(2, 1, 0, 0, 50, 50);
  t.geometry(1)[g::kContentZoom] = 2;
  t.geometry(1)[g::kScrollX] = 10;
  // x = 5 becomes 5 x 2 - 10 = 0 before the scroller's position (20) is added.
  EXPECT_EQ(rectOf(rectToRoot(t.arrays(), 2, false, 5, 0, 6, 1)), (std::vector<double>{20, 0, 22, 2, 0, 0}));
  // Zoomed by 2 and clipped by the scroller's own box (20..120).
  t.node(1).flags |= tree_flag::kClipsChildren;
  EXPECT_EQ(rectOf(rectToRoot(t.arrays(), 2, true, 0, 0, 200, 10)), (std::vector<double>{20, 0, 120, 20, 0, 0}));
  // x = 200 lands at 200 x 2 - 10 + 20 = 410, right of the clip edge at 120, so nothing remains
  // and the result must equal the standard empty rectangle.
  EXPECT_EQ(rectOf(rectToRoot(t.arrays(), 2, true, 200, 0, 300, 10)), rectOf(NodeRect::emptyRect()));
  // A projective matrix on the leaf: w = 0.01 x + 1 stays positive here...
  t.node(2).flags |= tree_flag::kProjective;
  double* m = t.geometry(2) + g::kMatrix;
  const double perspective[9] = {1, 0, 0, 0, 1, 0, 0.01, 0, 1};
  std::copy(perspective, perspective + 9, m);
  const NodeRect mapped = rectToRoot(t.arrays(), 2, false, 0, 0, 100, 10);
  EXPECT_FALSE(mapped.unbounded);
  // At x = 100 the divisor w is 2, so the leaf's matrix gives 50; the scroller's zoom, scroll and
  // position then make it 110.
  EXPECT_DOUBLE_EQ(mapped.right, (100 / 2.0) * 2 - 10 + 20);
  // ...and sends the corner at x = -100 behind the viewer (w <= 0): unbounded.
  EXPECT_TRUE(rectToRoot(t.arrays(), 2, false, -100, 0, 10, 10).unbounded);
  // Tree flag 0x4 on the way: unbounded; an empty input: empty.
  t.node(2).flags = tree_flag::kPaintsOutside;
  EXPECT_TRUE(rectToRoot(t.arrays(), 2, false, 0, 0, 1, 1).unbounded);
  // Emptiness wins over unboundedness: the same node answers unbounded for a real rectangle, but
  // this one has zero width.
  EXPECT_TRUE(rectToRoot(t.arrays(), 2, false, 1, 0, 1, 1).empty);
}

// The first output is the class: 0 nothing to paint, 1 a rectangle, 2 unbounded. The other four
// are the edges, left at 0 unless the class is 1.
TEST(SceneBounds, Classes) {
  // The extra rectangle is relative to the node, which sits at (10, 20). So {-5, 0, 10, 60}
  // becomes 5..20 by 20..80, and its union with the node's 10..110 by 20..70 is {5, 20, 110, 80}.
  struct Case {
    const char* name;
    std::uint32_t flags;
    double width;
    bool extra;
    std::array<double, 4> rect;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"no extra: the node rect", 0, 100, false, {0, 0, 0, 0}, {1, 10, 20, 110, 70}},
      {"an empty extra rect: the node rect", 0, 100, true, {5, 5, 5, 5}, {1, 10, 20, 110, 70}},
      {"extra rect united", 0, 100, true, {-5, 0, 10, 60}, {1, 5, 20, 110, 80}},
      {"zero width: nothing to paint", 0, 0, true, {0, 0, 10, 10}, {0, 0, 0, 0, 0}},
      {"paints outside: unbounded", tree_flag::kPaintsOutside, 100, true, {0, 0, 10, 10}, {2, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneFixture t;
    t.add(0, -1, 10, 20, c.width, 50);
    t.node(0).flags = c.flags;
    double out[5];
    sceneBounds(t.arrays(), 0, c.extra, c.rect[0], c.rect[1], c.rect[2], c.rect[3], out);
    EXPECT_EQ(std::vector<double>(out, out + 5), c.expected);
  }
}

TEST(ResizeKeepsClassification, ByCornerRadii) {
  SceneFixture t;
  t.add(0, -1, 0, 0, 100, 100);
  // Stores the four radii on the node, then compares the size w x h with 100 x 100. The radii stay
  // in place until the next call replaces them.
  const auto keeps = [&](std::array<double, 4> radii, double w, double h) {
    std::copy(radii.begin(), radii.end(), t.geometry(0) + g::kRadii);
    return resizeKeepsClassification(t.arrays(), 0, w, h, 100, 100);
  };
  EXPECT_FALSE(keeps({10, 10, 10, 10}, 50, 50));  // not classified by radii
  t.node(0).paintFlags = paint_flag::kRadiusClassified;
  // Equal radii stay equal however far the small box shrinks them, so the corners are uniform at
  // both sizes.
  EXPECT_TRUE(keeps({10, 10, 10, 10}, 5, 5));
  // (40, 0, 40, 0): not uniform at 100 x 100 nor at 50 x 50 (factors stay 1 or shrink alike).
  EXPECT_TRUE(keeps({40, 0, 40, 0}, 50, 50));
  // (40, 40, 40, 0) at 100: uniform? no; at 0 x 0 every clamped radius is 0: uniform.
  EXPECT_FALSE(keeps({40, 40, 40, 0}, 0, 0));
  // The radii and sizes that just answered false now answer true, so for this kind the change in
  // corner uniformity does not count.
  t.node(0).kind = 6;
  EXPECT_TRUE(keeps({40, 40, 40, 0}, 0, 0));
}

}  // namespace
}  // namespace tarvo::render::scene
