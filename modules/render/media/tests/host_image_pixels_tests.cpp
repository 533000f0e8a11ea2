// Host image conversions: created rows unpremultiplied, read back premultiplied, size checks.
#include <gtest/gtest.h>

#include <vector>

#include "media/images/host_image_pixels.h"

namespace tarvo::render::media {
namespace {

TEST(HostImagePixels, RoundTripOfAHalfTransparentPixel) {
  const std::vector<uint8_t> rows{100, 50, 25, 128, 9, 9, 9, 0, 128, 0, 0, 128};
  std::vector<uint8_t> stored(rows.size()), back(rows.size());
  // Stored colour is c × 255 / alpha, rounded: 100 × 255 / 128 = 199.2 gives 199, and 50 gives
  // 99.6, so 100. Alpha 0 clears the colour, so the 9s do not come back.
  unpremultiplyRows(rows.data(), stored.data(), 3);
  EXPECT_EQ(stored, (std::vector<uint8_t>{199, 100, 50, 128, 0, 0, 0, 0, 255, 0, 0, 128}));
  premultiplyRows(stored.data(), back.data(), 3);
  EXPECT_EQ(back, (std::vector<uint8_t>{100, 50, 25, 128, 0, 0, 0, 0, 128, 0, 0, 128}));
}

TEST(HostImagePixels, SizeChecks) {
  EXPECT_TRUE(hostImageSizeValid(2 * 4 * 3, 2, 3));
  EXPECT_FALSE(hostImageSizeValid(2 * 4 * 3 - 1, 2, 3));
  EXPECT_FALSE(hostImageSizeValid(0, 0, 3));
  EXPECT_FALSE(hostImageSizeValid(4, 1, -1));
  // Four bytes for each of 0x40000000 pixels make 2^32, which is 0 in 32 bits and would match the
  // length 0 passed here.
  EXPECT_FALSE(hostImageSizeValid(0, 0x40000000, 1));  // width × height above 0x3FFFFFFF
}

}  // namespace
}  // namespace tarvo::render::media
