// The device screenshot's file name and the crop of the window picture it keeps.

#include "tarvo/desktop/capture/screenshot_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tarvo {
namespace {

TEST(ScreenshotFile, NameCarriesTheUTCTime) {
  using namespace std::chrono;
  // 2026-03-04 05:06:07 UTC, whatever the machine's time zone.
  auto when = sys_days(year(2026) / 3 / 4) + hours(5) + minutes(6) + seconds(7) + milliseconds(900);
  EXPECT_EQ(screenshotFileName(when), "Simulator Screen Shot 2026-03-04-05-06-07.png");
}

// A picture whose every pixel names its own column and row, so a crop shows where it came from.
capture::PixelImage numberedImage(int width, int height) {
  capture::PixelImage image;
  image.width = width;
  image.height = height;
  image.stride = static_cast<std::size_t>(width) * 4;
  image.pixels.resize(image.stride * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* p = image.pixels.data() + y * image.stride + x * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 0;
      p[3] = 255;
    }
  return image;
}

TEST(ScreenshotFile, CropConvertsPointsToPixelsAndStaysInsideThePicture) {
  // 40×30 points at 2 pixels a point.
  auto image = numberedImage(80, 60);
  struct Case {
    const char* name;
    page::PageRect rect;
    int left, top, width, height;  // expected, in pixels; width 0: nothing
  };
  const std::vector<Case> cases = {
      {"whole", {0, 0, 40, 30}, 0, 0, 80, 60},
      {"inner", {5, 10, 10, 4}, 10, 20, 20, 8},
      {"over the right and bottom edges", {30, 25, 20, 20}, 60, 50, 20, 10},
      {"before the origin", {-5, -5, 10, 10}, 0, 0, 10, 10},
      {"outside", {50, 0, 10, 10}, 0, 0, 0, 0},
      {"empty", {5, 5, 0, 10}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cropped = cropToPoints(image, c.rect, 40);
    if (c.width == 0) {
      EXPECT_FALSE(cropped);
      continue;
    }
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->width, c.width);
    EXPECT_EQ(cropped->height, c.height);
    for (int y : {0, c.height - 1})
      for (int x : {0, c.width - 1}) {
        const auto* p = cropped->row(y) + x * 4;
        EXPECT_EQ(p[0], c.left + x);
        EXPECT_EQ(p[1], c.top + y);
      }
  }
  EXPECT_FALSE(cropToPoints(capture::PixelImage{}, {0, 0, 10, 10}, 40));
  EXPECT_FALSE(cropToPoints(image, {0, 0, 10, 10}, 0));
}

}  // namespace
}  // namespace tarvo
