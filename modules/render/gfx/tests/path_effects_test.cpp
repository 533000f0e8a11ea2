// Path effects that rewrite geometry: what each makes of small shapes, and the canvas handing
// the rewritten path (and the style the effect asks for) to its draw hook.
#include "gfx/canvas.h"
#include "gfx/path_effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tarvo::gfx {
namespace {

Path square(float size) {
  Path p;
  p.addRect(Rect::makeWH(size, size));
  return p;
}
int count(const Path& p, PathVerb v) { return int(std::count(p.verbs().begin(), p.verbs().end(), v)); }

TEST(PathEffectsTest, CornersRoundEachJoinOfLines) {
  auto corner = CornerPathEffect::make(2);
  ASSERT_TRUE(corner);
  Path out;
  PathStyle style;
  ASSERT_TRUE(corner->filterPath(square(10), &out, &style));
  // A closed square: four corners as quadratics through the corner points, starting and
  // ending 2 units after the first corner.
  EXPECT_EQ(count(out, PathVerb::kQuad), 4);
  EXPECT_EQ(out.points().front(), (Point{2, 0}));
  const Rect b = out.getBounds();
  EXPECT_EQ(b, Rect::makeWH(10, 10));
  // Lines shorter than two radii meet at their midpoints; an open contour keeps its ends.
  Path small, rounded;
  small.moveTo(0, 0).lineTo(2, 0).lineTo(2, 2);
  ASSERT_TRUE(CornerPathEffect::make(5)->filterPath(small, &rounded, &style));
  EXPECT_EQ(count(rounded, PathVerb::kQuad), 2);
  EXPECT_EQ(rounded.points()[3], (Point{2, 0}));
  EXPECT_EQ(rounded.points()[4], (Point{2, 1}));
  EXPECT_EQ(rounded.points().back(), (Point{2, 2}));
}

TEST(PathEffectsTest, JitterIsFixedBySeedAndLength) {
  PathStyle stroke{false, 1};
  const Path shape = square(40);
  Path a, b, c;
  ASSERT_TRUE(DiscretePathEffect::make(4, 2, 1)->filterPath(shape, &a, &stroke));
  ASSERT_TRUE(DiscretePathEffect::make(4, 2, 1)->filterPath(shape, &b, &stroke));
  ASSERT_TRUE(DiscretePathEffect::make(4, 2, 2)->filterPath(shape, &c, &stroke));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // 160 units in steps of 4, closed: 40 points, each within 2 units of the outline.
  EXPECT_EQ(a.countPoints(), 40);
  for (const Point& p : a.points()) {
    const float off = std::min({std::fabs(p.x), std::fabs(p.y), std::fabs(p.x - 40), std::fabs(p.y - 40)});
    EXPECT_LE(off, 2.001f) << p.x << "," << p.y;
  }
  // Too short to jitter: the outline as it is.
  Path kept;
  ASSERT_TRUE(DiscretePathEffect::make(30, 2, 0)->filterPath(square(10), &kept, &stroke));
  EXPECT_EQ(kept.getBounds(), Rect::makeWH(10, 10));
}

TEST(PathEffectsTest, StampsFollowTheOutline) {
  Path dot;
  dot.addRect(Rect::makeLTRB(-1, -1, 1, 1));
  Path line;
  line.moveTo(0, 0).lineTo(100, 0);
  struct Case {
    Path1DPathEffect::Style style;
    float phase;
    int stamps;
    Point first;
  } cases[] = {
      {Path1DPathEffect::Style::kTranslate, 0, 10, {0, 0}},
      // A phase of 3 starts the first stamp 7 units in (the offset runs against the phase).
      {Path1DPathEffect::Style::kRotate, 3, 10, {7, 0}},
      {Path1DPathEffect::Style::kMorph, -4, 10, {4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.style));
    PathStyle style{false, 2};
    Path out;
    ASSERT_TRUE(Path1DPathEffect::make(dot, 10, c.phase, c.style)->filterPath(line, &out, &style));
    EXPECT_TRUE(style.fill);  // stamps are filled
    EXPECT_EQ(count(out, PathVerb::kMove), c.stamps);
    const Rect first = Rect::makeLTRB(out.points()[0].x, out.points()[0].y, out.points()[2].x, out.points()[2].y);
    EXPECT_NEAR(first.centerX(), c.first.x, 1e-4f);
  }
  // Turned along a vertical line, the stamp's x axis points down.
  Path down, turned;
  down.moveTo(0, 0).lineTo(0, 50);
  Path arrow;
  arrow.moveTo(0, 0).lineTo(4, 0);
  PathStyle style;
  ASSERT_TRUE(
      Path1DPathEffect::make(arrow, 50, 0, Path1DPathEffect::Style::kRotate)->filterPath(down, &turned, &style));
  ASSERT_GE(turned.countPoints(), 2);
  EXPECT_NEAR(turned.points()[1].x, 0, 1e-5f);
  EXPECT_NEAR(turned.points()[1].y, 4, 1e-5f);
}

TEST(PathEffectsTest, LatticeCellsInsideTheShapeGetStamps) {
  Path dot;
  dot.addRect(Rect::makeLTRB(-0.5f, -0.5f, 0.5f, 0.5f));
  PathStyle style;
  Path out;
  // Cells of 10 units: centres at 5, 15, … inside a 40 × 20 rectangle: 4 × 2 of them.
  ASSERT_TRUE(Lattice2DPathEffect::makePath(Matrix::scale(10, 10), dot)
                  ->filterPath(
                      [] {
                        Path r;
                        r.addRect(Rect::makeWH(40, 20));
                        return r;
                      }(),
                      &out, &style));
  EXPECT_EQ(count(out, PathVerb::kMove), 8);
  EXPECT_EQ(out.getBounds(), Rect::makeLTRB(4.5f, 4.5f, 35.5f, 15.5f));
  // Lines through each row's run of cells, stroked at the effect's width.
  Path lines;
  PathStyle lineStyle;
  ASSERT_TRUE(Lattice2DPathEffect::makeLine(3, Matrix::scale(10, 10))->filterPath(square(40), &lines, &lineStyle));
  EXPECT_EQ(count(lines, PathVerb::kMove), 4);
  EXPECT_FALSE(lineStyle.fill);
  EXPECT_EQ(lineStyle.strokeWidth, 3);
  // A matrix that cannot be inverted leaves the shape as it is.
  Path none;
  EXPECT_FALSE(Lattice2DPathEffect::makePath(Matrix::scale(0, 1), dot)->filterPath(square(4), &none, &style));
}

TEST(PathEffectsTest, TheCanvasDrawsTheRewrittenPath) {
  struct Hook : Canvas {
    Hook() : Canvas(100, 100) {}
    void onDrawRect(const Rect&, const Paint&) override { ++rects; }
    void onDrawPath(const Path& p, const Paint& paint) override {
      paths.push_back(p);
      styles.push_back(paint.style());
      effects += paint.pathEffect() ? 1 : 0;
    }
    int rects = 0, effects = 0;
    std::vector<Path> paths;
    std::vector<PaintStyle> styles;
  } canvas;
  Paint paint;
  paint.setStyle(PaintStyle::kStroke);
  paint.setPathEffect(Lattice2DPathEffect::makeLine(2, Matrix::scale(10, 10)));
  canvas.drawRect(Rect::makeWH(40, 40), paint);
  paint.setPathEffect(CornerPathEffect::make(3));
  canvas.drawCircle(50, 50, 10, paint);
  canvas.drawLine(0, 0, 30, 30, paint);
  EXPECT_EQ(canvas.rects, 0);
  ASSERT_EQ(canvas.paths.size(), 3u);
  EXPECT_EQ(canvas.effects, 0);  // the effect is spent on the geometry
  EXPECT_EQ(count(canvas.paths[0], PathVerb::kMove), 4);
  EXPECT_EQ(canvas.styles[0], PaintStyle::kStroke);
  // A dash stays with the paint for the rasteriser.
  paint.setPathEffect(DashPathEffect::make({2, 2}, 0));
  canvas.drawRect(Rect::makeWH(10, 10), paint);
  EXPECT_EQ(canvas.rects, 1);
}

}  // namespace
}  // namespace tarvo::gfx
