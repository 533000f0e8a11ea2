// Contour measures against Skia's numbers for the same shapes (its ContourMeasureIter on the
// same calls): arcs, ovals and rounded corners measured as the conics their cubics stand for.
#include "gfx/contour_measure.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvo::gfx {
namespace {

TEST(ContourMeasureTest, ArcsMeasureAsSkiasConics) {
  struct At {
    float distance, x, y, tx, ty;
  };
  struct Case {
    const char* name;
    float resScale;
    float length;
    At at[3];
  };
  Path circle, oval, rrect, arc;
  circle.addCircle(0, 0, 45);
  Path flat;
  flat.addOval(Rect::makeLTRB(0, 0, 100, 40));
  oval.addPath(flat, Matrix::rotateDeg(30));
  rrect.addRRect(RRect::makeRectXY(Rect::makeLTRB(0, 0, 80, 50), 12, 12));
  arc.addArc(Rect::makeLTRB(0, 0, 60, 60), 30, 200);
  const Path* paths[] = {&circle, &circle, &oval, &rrect, &arc};
  // Measured as cubics the circle was 282.3282 long and 140 along lay 0.075 further round.
  const Case cases[] = {
      {"circle",
       1,
       282.2866,
       {{9, 44.1041, 8.9344, -0.1985, 0.9801},
        {140, -44.9863, 1.1116, -0.0247, -0.9997},
        {200, -11.5481, -43.4930, 0.9665, -0.2566}}},
      {"circle at 3×",
       3,
       282.6291,
       {{9, 44.1041, 8.9347, -0.1985, 0.9801},
        {140, -44.9812, 1.2992, -0.0289, -0.9996},
        {200, -11.8289, -43.4175, 0.9648, -0.2629}}},
      {"oval turned",
       1,
       229.7186,
       {{23, 55.3636, 72.0115, -0.9857, -0.1684},
        {100, -8.1111, 31.4180, -0.4938, -0.8696},
        {200, 65.4461, 41.5827, 0.7104, 0.7038}}},
      {"rounded rect", 1, 238.9124, {{100, 67.2719, 0, 1, 0}, {140, 80, 32.5438, 0, 1}, {200, 32.1843, 50, -1, 0}}},
      {"arc",
       1,
       104.4143,
       {{14, 46.4560, 55.0839, -0.8361, 0.5485},
        {23, 38.2721, 58.8370, -0.9612, 0.2757},
        {100, 7.5418, 10.1096, 0.6630, -0.7486}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto contours = measureContours(*paths[i], false, c.resScale);
    ASSERT_EQ(contours.size(), 1u);
    EXPECT_NEAR(contours[0]->length(), c.length, 2e-4);
    for (const At& at : c.at) {
      Point pos, tan;
      ASSERT_TRUE(contours[0]->posTan(at.distance, &pos, &tan));
      EXPECT_NEAR(pos.x, at.x, 2e-4) << at.distance;
      EXPECT_NEAR(pos.y, at.y, 2e-4) << at.distance;
      EXPECT_NEAR(tan.x, at.tx, 2e-4) << at.distance;
      EXPECT_NEAR(tan.y, at.ty, 2e-4) << at.distance;
    }
  }
}

TEST(ContourMeasureTest, ConicStretchesStayOnTheArc) {
  // Stretches of a circle within one quarter and across two: they start and end where the
  // measure puts those distances, run along the circle, and remain conics for measuring.
  Path circle;
  circle.addCircle(0, 0, 45);
  const auto contours = measureContours(circle, false, 1);
  ASSERT_EQ(contours.size(), 1u);
  const float stretches[][2] = {{20, 60}, {60, 150}};
  for (const auto& s : stretches) {
    SCOPED_TRACE(s[0]);
    Path out;
    contours[0]->segment(s[0], s[1], true, &out);
    Point start, stop, tan;
    contours[0]->posTan(s[0], &start, &tan);
    contours[0]->posTan(s[1], &stop, &tan);
    EXPECT_EQ(out.points().front(), start);
    EXPECT_NEAR(out.points().back().x, stop.x, 1e-4);
    EXPECT_NEAR(out.points().back().y, stop.y, 1e-4);
    EXPECT_EQ(out.conicTags().size(), size_t(out.countVerbs() - 1));
    const auto pieces = measureContours(out, false, 1);
    ASSERT_EQ(pieces.size(), 1u);
    // Measured again by chords of its own, which fall short of the arc by other amounts.
    EXPECT_NEAR(pieces[0]->length(), s[1] - s[0], (s[1] - s[0]) * 0.003f);
    for (float d = 0; d < pieces[0]->length(); d += 3) {
      Point p;
      ASSERT_TRUE(pieces[0]->posTan(d, &p, &tan));
      EXPECT_NEAR(std::hypot(p.x, p.y), 45, 2e-3) << d;
    }
  }
}

}  // namespace
}  // namespace tarvo::gfx
