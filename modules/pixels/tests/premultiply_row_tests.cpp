/*
 * Checks premultiplyRow, which scales the color bytes of a pixel by its alpha, in two ways. A
 * table of small rows pins the rounding, the return value (1 when no pixel is translucent, 0
 * otherwise) and where writing stops. A sweep over all 65536 pairs of value and alpha then
 * compares the color channels with exactPremultiplied, once for a whole row and once pixel by
 * pixel.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pixel_row_test_support.h"
#include "pixel_rows.h"

namespace tarvo::pixels::testing {
namespace {

TEST(PremultiplyRow, RoundsAndReportsWhetherTheRowWasOpaque) {
  const Pixel opaque = {1, 2, 3, 255};
  struct Case {
    const char* name;
    std::vector<Pixel> in, out;
    int32_t result;
  };
  // In the group case alpha 200 gives 100 * 200 / 255 = 78.4, stored as 78, and 10 * 200 / 255 =
  // 7.8, stored as 8. An empty row counts as opaque.
  const std::vector<Case> cases = {
      {"half alpha rounds up", {{255, 255, 255, 128}}, {{128, 128, 128, 128}}, 0},
      {"seven opaque pixels are left alone", std::vector<Pixel>(7, opaque), std::vector<Pixel>(7, opaque), 1},
      {"transparent", {{200, 100, 50, 0}}, {{0, 0, 0, 0}}, 0},
      {"one translucent in the tail",
       {opaque, opaque, opaque, opaque, {10, 20, 30, 254}},
       {opaque, opaque, opaque, opaque, {10, 20, 30, 254}},
       0},
      {"one translucent in a group",
       {opaque, {100, 50, 10, 200}, opaque, opaque, opaque},
       {opaque, {78, 39, 8, 200}, opaque, opaque, opaque},
       0},
      {"no pixels", {}, {}, 1},
  };
  for (const Case& c : cases) {
    // Four extra 0xcc bytes follow the row, and a write past the last pixel would change them.
    std::vector<uint8_t> source = rowOf(c.in), destination(source.size() + 4, 0xcc);
    EXPECT_EQ(premultiplyRow(source.data(), destination.data(), static_cast<int32_t>(c.in.size())), c.result) << c.name;
    std::vector<uint8_t> expected = rowOf(c.out);
    expected.insert(expected.end(), 4, 0xcc);
    EXPECT_EQ(destination, expected) << c.name;
  }
  uint8_t untouched[4] = {1, 2, 3, 4};
  EXPECT_EQ(premultiplyRow(untouched, untouched, -1), 1) << "negative count";
  EXPECT_EQ(untouched[3], 4);
}

TEST(PremultiplyRow, RoundsEveryValueAndAlphaExactly) {
  std::vector<uint8_t> row(4 * 65536);
  for (uint32_t alpha = 0; alpha < 256; ++alpha) {
    for (uint32_t x = 0; x < 256; ++x) {
      uint8_t* p = &row[4 * (alpha * 256 + x)];
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(255 - x), p[2] = static_cast<uint8_t>(x * 7);
      p[3] = static_cast<uint8_t>(alpha);
    }
  }
  std::vector<uint8_t> grouped = row;
  // Source and destination are the same buffer here; row keeps the unscaled input for the
  // comparison.
  EXPECT_EQ(premultiplyRow(grouped.data(), grouped.data(), 65536), 0);
  std::vector<uint8_t> single(row.size());
  for (size_t i = 0; i < 65536; ++i) premultiplyRow(&row[4 * i], &single[4 * i], 1);
  for (size_t i = 0; i < 65536; ++i) {
    const uint32_t alpha = row[4 * i + 3];
    for (int channel = 0; channel < 3; ++channel) {
      const uint32_t want = exactPremultiplied(row[4 * i + channel], alpha);
      ASSERT_EQ(grouped[4 * i + channel], want) << "grouped, pixel " << i << ", channel " << channel;
      ASSERT_EQ(single[4 * i + channel], want) << "one by one, pixel " << i << ", channel " << channel;
    }
    ASSERT_EQ(grouped[4 * i + 3], alpha);
  }
}

}  // namespace
}  // namespace tarvo::pixels::testing
