/*
 * Runs a Node script through the shell to get reference pixels, then measures how far a surface of
 * ours is from them. The script hands its picture over in a raw file, which is read back as plain
 * bytes. The comparison fills a histogram of per-pixel differences, from which beyond() later
 * answers for whichever tolerance a test picks.
 */
#include "canvaskit_reference.h"

#include "raster/png_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tarvo::raster::testing {

std::vector<uint8_t> canvasKitPixels(const std::string& script, const std::string& argument, const std::string& name) {
  const std::string out = std::string(TARVO_BUILD_DIR) + "/" + name + ".canvaskit.raw";
  const std::string command = std::string("TARVO_THIRD_PARTY='") + TARVO_THIRD_PARTY + "' node '" +
                              TARVO_TEST_SOURCE_DIR + "/" + script + "' '" + argument + "' '" + out + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Strictly above level: beyond(0) counts pixels that differ at all, beyond(255) is 0, and a
// negative level counts every pixel.
size_t PixelComparison::beyond(int level) const {
  size_t count = 0;
  for (int d = std::max(level + 1, 0); d < 256; ++d) count += pixelsAt[size_t(d)];
  return count;
}

PixelComparison compareWithReference(const Surface& ours, const std::vector<uint8_t>& theirs, const std::string& name) {
  const int width = ours.width(), height = ours.height();
  PixelComparison result;
  EXPECT_EQ(theirs.size(), size_t(width) * size_t(height) * 4) << name;
  // EXPECT_EQ does not leave the function, so this return keeps the loops from reading past the
  // end of theirs; the result then has no pixels.
  if (theirs.size() != size_t(width) * size_t(height) * 4) return result;
  std::string error;
  const std::string base = std::string(TARVO_BUILD_DIR) + "/" + name;
  EXPECT_TRUE(writePng(ours, base + ".ours.png", &error)) << error;
  auto reference =
      Surface::wrap(const_cast<uint8_t*>(theirs.data()), width, height, size_t(width) * 4, PixelFormat::kRGBA8888);
  EXPECT_TRUE(writePng(*reference, base + ".canvaskit.png", &error)) << error;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Four bytes per pixel in RGBA order are assumed for ours as well.
      const uint8_t* a = ours.row(y) + size_t(x) * 4;
      const uint8_t* b = theirs.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
      int d = 0;
      for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
      ++result.pixelsAt[size_t(d)];
      // The strict comparison keeps the first pixel, in row order, that reaches the worst
      // difference.
      if (d > result.worst) result.worst = d, result.worstX = x, result.worstY = y;
    }
  result.pixels = size_t(width) * size_t(height);
  return result;
}

}  // namespace tarvo::raster::testing
