// Point lists of smoothed outlines against a golden text (tests/golden/smooth_outlines.txt),
// whose shapes the geometry tests check by their properties. TARVO_UPDATE_GOLDENS=1
// rewrites it for a person to look at.
#include "layout/box/box_geometry.h"

#include "gfx/op_log_canvas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarvo::render::box {
namespace {

// Corner radii run top left, top right, bottom right, bottom left. In the 40x200 case the top
// corners, 30 and 10, fill the width of 40 exactly.
struct Outline {
  const char* name;
  BoxRadii radii;
  double w, h, smoothing;
};

TEST(SmoothOutlineGoldenTest, PointListsMatch) {
  const Outline outlines[] = {
      {"20x20 radius 10 smoothing 1 (a circle)", {10, 10, 10, 10}, 20, 20, 1},
      {"200x200 radius 20 smoothing 1 (full room)", {20, 20, 20, 20}, 200, 200, 1},
      {"100x100 radius 20 smoothing 0 (circular corners)", {20, 20, 20, 20}, 100, 100, 0},
      {"40x200 radii 30 10 10 30 smoothing 1 (split points)", {30, 10, 10, 30}, 40, 200, 1},
      {"40x100 radii 30 0 0 0 smoothing 1 (line to a split point)", {30, 0, 0, 0}, 40, 100, 1},
      {"120x100 radii 10 40 10 40 smoothing 0.5", {10, 40, 10, 40}, 120, 100, 0.5},
  };
  std::string text;
  for (const auto& o : outlines) {
    const gfx::Path path = smoothPath(overlapClamp(o.w, o.h, o.radii), 0, 0, o.w, o.h, o.smoothing);
    // The convexity hint is part of the text, so a path that gains or loses the mark fails the
    // test even when its points stay the same.
    text += std::string(o.name) + "\n" + gfx::describe(path) +
            (path.convexityHint() == gfx::PathConvexity::kConvex ? " convex" : " unmarked") + "\n";
  }
  const std::string file = std::string(TARVO_TEST_SOURCE_DIR) + "/golden/smooth_outlines.txt";
  // Just the value 1 rewrites the file. The test then returns without comparing, so such a run
  // passes whatever the outlines look like.
  if (const char* update = std::getenv("TARVO_UPDATE_GOLDENS"); update && std::string(update) == "1") {
    std::ofstream(file) << text;
    return;
  }
  std::ifstream in(file);
  // Stops here so that a missing file is not reported as a difference from an empty text.
  ASSERT_TRUE(in) << "missing golden " << file;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str());
}

}  // namespace
}  // namespace tarvo::render::box
