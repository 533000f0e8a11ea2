// The art the application ships, laid out as windows show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "canvas.h"
#include "frame_art.h"
#include "frame_image.h"

namespace tarvo::frame {
namespace {

namespace fs = std::filesystem;
using testing::Canvas;

Art shippedArt() {
  std::ifstream in(fs::path(TARVO_TEST_SOURCE_DIR) / ".." / ".." / "resources" / "frame-art.json");
  std::ostringstream text;
  text << in.rdbuf();
  return decodeFrameArt(text.str());
}

// The largest alpha on the image's outermost rows and columns.
int edgeAlpha(Canvas& image) {
  int most = 0;
  for (int x = 0; x < image.width(); ++x)
    most = std::max({most, image.alpha(x, 0), image.alpha(x, image.height() - 1)});
  for (int y = 0; y < image.height(); ++y)
    most = std::max({most, image.alpha(0, y), image.alpha(image.width() - 1, y)});
  return most;
}

// The reserve is the room the layout keeps around the device, and window sizes include it: the
// body's shadows must fade out inside it, at a window's own size (the device at scale 1 plus the
// reserve) on screens of device scale 2 and 3, and in views that scale the device up (three
// times its size plus the reserve, and a large square).
TEST(ShippedFrameArt, BodyShadowsEndInsideTheView) {
  const Art art = shippedArt();
  const Reserve& r = art.reserve;
  int drawn = 0;
  for (const auto& [device, record] : art.devices) {
    for (const auto& [key, pose] : record.poses) {
      const struct {
        double width, height, scale;
      } views[] = {
          {pose.width + r.leftPad + r.rightPad, pose.height + r.topPad + r.bottomPad, 2},
          {pose.width + r.leftPad + r.rightPad, pose.height + r.topPad + r.bottomPad, 3},
          {3 * pose.width + r.leftPad + r.rightPad, 3 * pose.height + r.topPad + r.bottomPad, 1},
          {1400, 1400, 1},
          {1400, 1400, 3},
      };
      for (const auto& view : views) {
        SCOPED_TRACE(device + " " + key + " " + std::to_string(view.width) + "x" + std::to_string(view.height) + " @" +
                     std::to_string(view.scale));
        SurfaceHandle image = renderFrame(art, pose, view.width, view.height, view.scale);
        ASSERT_TRUE(image);
        Canvas canvas(std::move(image));
        EXPECT_EQ(edgeAlpha(canvas), 0);
        ++drawn;
      }
    }
  }
  EXPECT_GT(drawn, 0);
}

}  // namespace
}  // namespace tarvo::frame
