// The CPU half of copying decoded pixels into a texture: rows, flips, alpha and byte order.
#include "pixel_copy.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::webgpu {
namespace {

// Each case runs `convertPixels` on the same four pixels and compares the whole output, so a wrong
// size fails as well as a wrong byte.
TEST(PixelCopy, ConvertsTheRectangleRowByRow) {
  // A 2 x 2 source: row 0 holds A B, row 1 holds C D.
  const std::vector<uint8_t> source = {100, 50, 25, 128, 1,   2, 3, 255,  //
                                       4,   5,  6,  0,   200, 8, 9, 100};
  struct Case {
    const char* name;
    PixelCopy copy;
    std::vector<uint8_t> expected;
  };
  // Adds the shared source to a case that names only what it varies. The copy keeps a bare pointer
  // into `source`, which must outlive the conversions below.
  auto base = [&](PixelCopy copy) {
    copy.pixels = source.data();
    copy.byteLength = source.size();
    copy.sourceWidth = 2;
    return copy;
  };
  // Dividing by alpha is c * 255 / a, rounded down: A's 100 at alpha 128 gives 199.2, stored as
  // 199. D's 200 at alpha 100 gives 510, stored as 255, while its 9 gives 22.95, stored as 22.
  const Case cases[] = {
      {"straight alpha divides partly transparent pixels only",
       base({.width = 2, .height = 1}),
       {199, 99, 49, 128, 1, 2, 3, 255}},
      {"premultiplied destination copies unchanged",
       base({.width = 1, .height = 1, .premultipliedAlpha = true}),
       {100, 50, 25, 128}},
      {"bgra order", base({.width = 1, .height = 1, .bgra = true}), {49, 99, 199, 128}},
      {"alpha 0 is never changed", base({.originY = 1, .width = 1, .height = 1}), {4, 5, 6, 0}},
      {"channels truncate and saturate at 255",
       base({.originX = 1, .originY = 1, .width = 1, .height = 1}),
       {255, 20, 22, 100}},
      {"flipY takes the last row first",
       base({.width = 1, .height = 2, .flipY = true, .premultipliedAlpha = true}),
       {4, 5, 6, 0, 100, 50, 25, 128}},
      {"rows past the source stay zero",
       base({.originY = 1, .width = 1, .height = 2, .premultipliedAlpha = true}),
       {4, 5, 6, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const PixelCopyResult result = convertPixels(c.copy);
    EXPECT_FALSE(result.refused) << c.name;
    EXPECT_EQ(result.bytes, c.expected) << c.name;
  }
}

TEST(PixelCopy, ASourceOfWidth4And32BytesHasTwoRows) {
  // Opaque white passes the alpha division unchanged and can't be mistaken for the zero fill.
  std::vector<uint8_t> source(32, 255);
  // No source height is passed: 32 bytes at 4 pixels of 4 bytes a row make two rows, so the third
  // requested row has no source.
  const PixelCopyResult result =
      convertPixels({.pixels = source.data(), .byteLength = 32, .sourceWidth = 4, .width = 4, .height = 3});
  // Must stop the test on a mismatch, because the iterators below step 32 bytes into the result.
  ASSERT_EQ(result.bytes.size(), 48u);
  EXPECT_EQ(std::vector<uint8_t>(result.bytes.begin(), result.bytes.begin() + 32), source);
  EXPECT_EQ(std::vector<uint8_t>(result.bytes.begin() + 32, result.bytes.end()), std::vector<uint8_t>(16, 0));
}

TEST(PixelCopy, RefusesColumnsPastTheSourceWidth) {
  std::vector<uint8_t> source(16, 1);
  struct Case {
    uint32_t originX, width;
    bool refused;
  };
  // Columns fit when originX + width is at most 2. 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and
  // seem to fit, yet must be refused. An empty width is accepted even from column 5.
  const Case cases[] = {{0, 2, false}, {1, 1, false},          {1, 2, true},
                        {0, 3, true},  {0xFFFFFFFFu, 2, true}, {5, 0, false}};
  for (const Case& c : cases) {
    // The 16 bytes hold exactly the two rows requested, so only the columns vary between cases.
    const PixelCopyResult result = convertPixels({.pixels = source.data(),
                                                  .byteLength = 16,
                                                  .sourceWidth = 2,
                                                  .originX = c.originX,
                                                  .width = c.width,
                                                  .height = 2});
    EXPECT_EQ(result.refused.has_value(), c.refused) << c.originX << "+" << c.width;
  }
}

}  // namespace
}  // namespace tarvo::webgpu
