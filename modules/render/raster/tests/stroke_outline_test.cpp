#include "raster/stroke_outline.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo::raster {
namespace {

// A conic shrunk to a point (as a dash too short to move off its start can be) strokes as a
// line of no length: round and square caps mark it half the width about the point, butt
// caps leave nothing.
TEST(StrokeOutlineTest, ConicShrunkToAPointKeepsItsCaps) {
  gfx::Path conic;
  conic.moveTo(20, 20).arcConicTo(20, 20, 20, 20, 0.7071f);
  ASSERT_EQ(conic.conicTags().size(), 1u);
  for (gfx::StrokeCap cap : {gfx::StrokeCap::kButt, gfx::StrokeCap::kRound, gfx::StrokeCap::kSquare}) {
    SCOPED_TRACE(int(cap));
    StrokeStyle style;
    style.width = 6;
    style.cap = cap;
    CurveOutline out;
    ASSERT_TRUE(strokeOutline(conic, style, 1, &out));
    if (cap == gfx::StrokeCap::kButt) {
      EXPECT_TRUE(out.verbs.empty());
      continue;
    }
    ASSERT_FALSE(out.points.empty());
    gfx::Rect bounds{out.points[0].x, out.points[0].y, out.points[0].x, out.points[0].y};
    for (const gfx::Point& p : out.points) {
      bounds.left = std::min(bounds.left, p.x), bounds.top = std::min(bounds.top, p.y);
      bounds.right = std::max(bounds.right, p.x), bounds.bottom = std::max(bounds.bottom, p.y);
    }
    EXPECT_EQ(bounds, gfx::Rect::makeLTRB(17, 17, 23, 23));
  }
}

}  // namespace
}  // namespace tarvo::raster
