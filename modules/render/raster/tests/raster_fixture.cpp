/*
 * Checks a rendered surface against a stored PNG, and generates a predictable image for tests to
 * draw. The comparison writes the surface out as a PNG, reads both files back through libpng as
 * 8-bit RGBA and counts the pixels that differ too much; in update mode it only writes the golden.
 */
#include "raster_fixture.h"

#include "raster/png_writer.h"

#include <png.h>

#include <cmath>
#include <cstdlib>

namespace tarvo::raster::testing {

// A failed ASSERT returns from this function only, so the calling test carries on after it.
void expectMatchesGolden(const Surface& surface, const std::string& name, int tolerance, int maxOff) {
  std::string path = std::string(TARVO_TEST_SOURCE_DIR) + "/golden/" + name + ".png";
  const char* update = std::getenv("TARVO_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    std::string error;
    ASSERT_TRUE(writePng(surface, path, &error)) << error;
    return;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << "missing golden " << path;
  // Must be set before PNG_IMAGE_SIZE, which derives the buffer size from it: four bytes a pixel
  // here.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> golden(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, golden.data(), 0, nullptr)) << image.message;
  // Equal dimensions make both buffers the same length, so the loop below can index them together.
  ASSERT_EQ(int(image.width), surface.width());
  ASSERT_EQ(int(image.height), surface.height());
  // Written out through the same conversion as the golden so both are unpremultiplied; named
  // by the test suite and test too, since several test programs (and tests of one suite, each
  // its own process) compare the same goldens at once.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string suite = test ? std::string(test->test_suite_name()) + "." + test->name() : "golden";
  // Parameterised test names contain slashes, which would read as directories in the path.
  for (char& ch : suite)
    if (ch == '/') ch = '_';
  std::string actualPath = std::string(TARVO_BUILD_DIR) + "/" + name + "." + suite + ".actual.png";
  std::string error;
  ASSERT_TRUE(writePng(surface, actualPath, &error)) << error;
  png_image actualImage{};
  actualImage.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&actualImage, actualPath.c_str()));
  actualImage.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> actual(PNG_IMAGE_SIZE(actualImage));
  ASSERT_TRUE(png_image_finish_read(&actualImage, nullptr, actual.data(), 0, nullptr));
  int off = 0, worst = 0;
  for (size_t i = 0; i < actual.size(); i += 4) {
    int diff = 0;
    // Colour of nearly transparent pixels carries no weight.
    int channels = (actual[i + 3] < 8 && golden[i + 3] < 8) ? 0 : 3;
    for (int k = 0; k < channels; ++k) diff = std::max(diff, std::abs(int(actual[i + k]) - int(golden[i + k])));
    // Alpha counts even where colour was skipped: alphas 7 and 0 differ by 7, beyond a tolerance
    // of 3.
    diff = std::max(diff, std::abs(int(actual[i + 3]) - int(golden[i + 3])));
    worst = std::max(worst, diff);
    if (diff > tolerance) ++off;
  }
  EXPECT_LE(off, maxOff) << name << ": " << off << " pixels differ beyond " << tolerance << " (worst " << worst
                         << "); actual written to " << actualPath;
}

std::vector<uint8_t> makeTestPattern(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
      // Squares of 4 pixels: x = 3, y = 0 sums to 0 and gives blue 255, x = 4 sums to 1 and gives
      // 0.
      bool check = ((x / 4) + (y / 4)) % 2 == 0;
      double angle = std::atan2(y - h / 2.0, x - w / 2.0);
      p[0] = uint8_t(127.5 + 127.5 * std::cos(angle));
      p[1] = uint8_t(127.5 + 127.5 * std::cos(angle + 2.094));
      p[2] = check ? 255 : 0;
      // Opaque, so the bytes are the same premultiplied or not.
      p[3] = 255;
    }
  return px;
}

}  // namespace tarvo::raster::testing
