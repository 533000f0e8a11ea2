// The popover outline in lanes against popoverShapeSdf on every instruction set the processor
// runs: over cards with and without room for their corners' runs, arrows on each side, off
// centre and pinned to a corner (the lanes the scalar function answers), square corners, and
// points inside, along the edges, round the corners and the arrow and outside, the samples are
// the scalar function's bits.
#include "raster/effects/glass_shapes.h"
#include "raster/effects/material_body_plan.h"

#include "lanes/targets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tarvo::raster::effects {
namespace {

TEST(PopoverShapeLanesTest, EveryTargetGivesTheScalarFunctionsSamples) {
  struct Card {
    Point2 half;
    float radius;
    PopoverArrow arrow;
  };
  const std::vector<Card> cards = {
      {{100, 60}, 20, {0, -60, 0, -1, 12, 0}},     // top arrow, centred
      {{100, 60}, 36, {-70, -60, 0, -1, 12, 0}},   // near its corner: the corner's radius capped
      {{100, 60}, 20, {-70, -60, 0, -1, 12, 31}},  // pinned to the start corner
      {{100, 60}, 12, {60, -60, 0, -1, 12, -21}},  // pinned to the end corner
      {{100, 60}, 4, {0, 60, 0, 1, 8, 0}},         // bottom
      {{100, 60}, 20, {100, 10, 1, 0, 16, 0}},     // right side
      {{100, 60}, 20, {-100, -20, -1, 0, 10, 0}},  // left side
      {{180, 40}, 28, {0, 40, 0, 1, 12, 0}},       // the dock: runs longer than half its height
      {{100, 60}, 0, {0, -60, 0, -1, 12, 0}},      // square corners
      {{100, 60}, 20, {0, -60, 0, -1, 0, 0}},      // no arrow
  };
  for (const Card& card : cards) {
    SCOPED_TRACE(testing::Message() << "card " << card.half.x << " x " << card.half.y << ", radius " << card.radius
                                    << ", arrow at " << card.arrow.baseX << ", " << card.arrow.baseY);
    std::vector<Point2> points;
    for (float y = -card.half.y - 20; y <= card.half.y + 20; y += 0.77f)
      for (float x = -card.half.x - 20; x <= card.half.x + 20; x += 0.61f) points.push_back({x, y});
    std::vector<ShapeSample> scalar(points.size());
    for (size_t i = 0; i < points.size(); ++i)
      scalar[i] = popoverShapeSdf(points[i], card.half, card.radius, card.arrow);
    for (const tarvo::lanes::Target target : tarvo::lanes::supportedTargets()) {
      if (target == tarvo::lanes::Target::kScalar) continue;
      SCOPED_TRACE(tarvo::lanes::targetName(target));
      PopoverPolylines polylines;
      const PopoverPlan plan{card.half, card.radius, card.arrow, &polylines};
      std::vector<ShapeSample> lanes(points.size());
      // Rows of awkward lengths, so steps end short.
      for (size_t start = 0; start < points.size(); start += 101)
        TARVO_LANES_PICK(target, kMaterialBodyLanes)
            .popoverSamples(plan, points.data() + start, int(std::min<size_t>(101, points.size() - start)),
                            lanes.data() + start);
      size_t differing = 0, first = 0;
      for (size_t i = 0; i < points.size(); ++i)
        if (std::memcmp(&scalar[i], &lanes[i], sizeof(ShapeSample)) != 0 && differing++ == 0) first = i;
      EXPECT_EQ(differing, 0u) << "first at (" << points[first].x << ", " << points[first].y << "): scalar "
                               << scalar[first].distance << " " << scalar[first].nx << " " << scalar[first].ny
                               << ", lanes " << lanes[first].distance << " " << lanes[first].nx << " "
                               << lanes[first].ny;
    }
  }
}

}  // namespace
}  // namespace tarvo::raster::effects
