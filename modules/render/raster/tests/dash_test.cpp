// Dashes laid out along measured contours: where each dash starts and ends for a phase,
// and a closed contour's first and last dashes joined into one.
#include "raster/dash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tarvo::raster {
namespace {

// The first point of each contour of a dashed path.
std::vector<gfx::Point> starts(const gfx::Path& p) {
  std::vector<gfx::Point> out;
  size_t i = 0;
  for (gfx::PathVerb v : p.verbs()) {
    if (v == gfx::PathVerb::kMove) out.push_back(p.points()[i]);
    i += size_t(gfx::pointsForVerb(v));
  }
  return out;
}

TEST(DashTest, PhasesShiftTheDashesAlongALine) {
  struct Case {
    float phase;
    float first, second, lastEnd;  // where the first two dashes start, where the last ends
  };
  // A 100-long line, 10 on and 5 off: a phase of 12 (or −3, counted back, or 27, wrapped)
  // starts 3 into the gap; a phase of 4 leaves 6 of the first dash.
  const Case cases[] = {{0, 0, 15, 100}, {12, 3, 18, 100}, {-3, 3, 18, 100}, {27, 3, 18, 100}, {4, 0, 11, 96}};
  gfx::Path line;
  line.moveTo(0, 7).lineTo(100, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "phase " << c.phase);
    gfx::Path out;
    ASSERT_TRUE(dashPath(line, {10, 5}, c.phase, 1, &out));
    const auto s = starts(out);
    ASSERT_EQ(s.size(), 7u);
    EXPECT_FLOAT_EQ(s[0].x, c.first);
    EXPECT_FLOAT_EQ(s[1].x, c.second);
    for (size_t k = 2; k < s.size(); ++k) EXPECT_NEAR(s[k].x - s[k - 1].x, 15, 1e-4);
    EXPECT_FLOAT_EQ(out.points().back().x, c.lastEnd);
  }
}

TEST(DashTest, ClosedContoursJoinTheirFirstAndLastDashes) {
  // A 40 × 40 square (160 around), 10 on and 5 off: eleven dashes, the last (150…160)
  // running on into the first (0…10) as one piece.
  gfx::Path square;
  square.addRect(gfx::Rect::makeLTRB(0, 0, 40, 40));
  gfx::Path out;
  ASSERT_TRUE(dashPath(square, {10, 5}, 0, 1, &out));
  const auto s = starts(out);
  ASSERT_EQ(s.size(), 10u);
  EXPECT_FLOAT_EQ(s.back().x, 0);  // 150 along: on the left side, 10 above the start
  EXPECT_FLOAT_EQ(s.back().y, 10);
  EXPECT_FLOAT_EQ(out.points().back().x, 10);  // and on to 10 along the top
  EXPECT_FLOAT_EQ(out.points().back().y, 0);
}

TEST(DashTest, CurvesAreMeasuredByTheirHalvedChords) {
  // A circle of radius 45 measured as Skia measures its four conics: halved chords whose
  // sum falls short of the arc, so a dash they measure as 140 long ends further round, at
  // Skia's point (-44.9863, 1.1116), not at the true arc length's (-44.9791, 1.3715).
  gfx::Path circle;
  circle.addCircle(0, 0, 45);
  gfx::Path out;
  ASSERT_TRUE(dashPath(circle, {140, 1000}, 0, 1, &out));
  const gfx::Point end = out.points().back();
  EXPECT_NEAR(end.x, -44.9863, 2e-4);
  EXPECT_NEAR(end.y, 1.1116, 2e-4);
  // Refused: an odd count, a negative interval, nothing to repeat.
  for (const std::vector<float>& bad : std::vector<std::vector<float>>{{10}, {10, -1}, {0, 0}})
    EXPECT_FALSE(dashPath(circle, bad, 0, 1, &out));
}

}  // namespace
}  // namespace tarvo::raster
