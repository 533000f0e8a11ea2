// Affine sampling in 32.32 fixed point with the 16-step bilinear table.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/bitmaps/bitmap_sample.h"
#include "span_list_support.h"

namespace tarvo::render::media::testing {
namespace {

// A w x h bitmap whose channel c of pixel (x, y) is a distinct value.
std::vector<std::uint8_t> patterned(std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h * 4));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 37 + 11) % 256);
  return pixels;
}

TEST(BitmapSample, IdentityCopiesExactlyScaledByTheRecordAlpha) {
  const std::vector<std::uint8_t> source = patterned(5, 4);
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  for (std::int32_t flags : {0, 1, 2, 3}) {
    for (std::int32_t alpha : {255, 128, 0}) {
      std::vector<std::uint8_t> target(source.size(), 0xAB);
      const auto rects = rectList({{0, 0, 5, 4, alpha}});
      ASSERT_EQ(bitmapSample(target.data(), 5, 4, source.data(), 5, 4, identity, rects.data(), 1, flags), 1);
      const std::int32_t a = (flags & 2) != 0 ? 255 : alpha;
      for (std::size_t i = 0; i < source.size(); ++i)
        ASSERT_EQ(target[i], (source[i] * a + 127) / 255) << "flags " << flags << " alpha " << alpha << " byte " << i;
    }
  }
}

TEST(BitmapSample, QuarterPixelTranslationTakesTwoSixteenthsOfThePreviousColumn) {
  // One row; every channel of column x holds value[x].
  const std::int32_t value[4] = {16, 160, 48, 240};
  std::vector<std::uint8_t> source(16);
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 4; ++c) source[static_cast<std::size_t>(x * 4 + c)] = static_cast<std::uint8_t>(value[x]);
  const double translate[6] = {1, 0, 0, 1, 0.25, 0};
  std::vector<std::uint8_t> target(16, 0);
  const auto rects = rectList({{0, 0, 4, 1, 255}});
  ASSERT_EQ(bitmapSample(target.data(), 4, 1, source.data(), 4, 1, translate, rects.data(), 1, 0), 1);
  // Column 0's neighbour is clamped to itself; then 14/16 own + 2/16 previous, each term floored.
  const std::int32_t expected[4] = {16, 160 - 20 + 2, 48 - 6 + 20, 240 - 30 + 6};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(target[static_cast<std::size_t>(x * 4)], expected[x]) << "column " << x;
  // Nearest sampling takes the pixel under the centre's preimage.
  ASSERT_EQ(bitmapSample(target.data(), 4, 1, source.data(), 4, 1, translate, rects.data(), 1, 1), 1);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(target[static_cast<std::size_t>(x * 4)], value[x]) << "nearest, column " << x;
}

TEST(BitmapSample, ScaleByTwoUsesTheTableOnBothAxes) {
  // 2x2 source scaled to 4x4: target centre 0.5 maps to source 0.25 (fraction 4, weight 2, the
  // neighbour below clamps), 1.5 to 0.75 (fraction 12, weight 2 toward index 1).
  std::vector<std::uint8_t> source = {0, 0, 0, 0, 160, 160, 160, 160, 32, 32, 32, 32, 255, 255, 255, 255};
  const double scale[6] = {2, 0, 0, 2, 0, 0};
  std::vector<std::uint8_t> target(64, 0);
  const auto rects = rectList({{0, 0, 4, 4, 255}});
  ASSERT_EQ(bitmapSample(target.data(), 4, 4, source.data(), 2, 2, scale, rects.data(), 1, 0), 1);
  const auto at = [&](int x, int y) { return target[static_cast<std::size_t>((y * 4 + x) * 4)]; };
  EXPECT_EQ(at(0, 0), 0);
  EXPECT_EQ(at(1, 0), 0 - 0 + ((2 * 160) >> 4));  // 20
  EXPECT_EQ(at(2, 0), 160 - 20 + 0);              // 140
  // Rows first: va = 0 - 0 + (2·32 >> 4) = 4, vb = 160 - 20 + (2·255 >> 4) = 171; then 4 - 0 + (2·171 >> 4).
  EXPECT_EQ(at(1, 1), 25);
}

TEST(BitmapSample, AQuarterTurnStepsAcrossAxesExactly) {
  // x' = -y + 2, y' = x: turned clockwise. Both origins sit on pixel centres, so neither axis
  // interpolates and target (X, Y) takes source (column Y, row 1 - X).
  std::vector<std::uint8_t> source(3 * 2 * 4);
  for (std::size_t p = 0; p < 6; ++p)
    for (std::size_t c = 0; c < 4; ++c) source[p * 4 + c] = static_cast<std::uint8_t>(10 * (p + 1) + c);
  const double turn[6] = {0, 1, -1, 0, 2, 0};
  std::vector<std::uint8_t> target(2 * 3 * 4, 0);
  const auto rects = rectList({{0, 0, 2, 3, 255}});
  ASSERT_EQ(bitmapSample(target.data(), 2, 3, source.data(), 3, 2, turn, rects.data(), 1, 0), 1);
  const int expectedSourcePixel[3][2] = {{3, 0}, {4, 1}, {5, 2}};  // d a / e b / f c
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(target[static_cast<std::size_t>((y * 2 + x) * 4)],
                source[static_cast<std::size_t>(expectedSourcePixel[y][x] * 4)])
          << x << "," << y;
}

TEST(BitmapSample, SingularOrUnusableMatricesDrawNothing) {
  const std::vector<std::uint8_t> source = patterned(2, 2);
  const auto rects = rectList({{0, 0, 2, 2, 255}});
  const double matrices[][6] = {{0, 0, 0, 0, 1, 1}, {1, 2, 2, 4, 0, 0}, {NAN, 0, 0, 1, 0, 0}, {1e300, 0, 0, 1, 0, 0}};
  for (const auto& m : matrices) {
    std::vector<std::uint8_t> target(16, 0x5A);
    EXPECT_EQ(bitmapSample(target.data(), 2, 2, source.data(), 2, 2, m, rects.data(), 1, 0), 1);
    EXPECT_EQ(target, std::vector<std::uint8_t>(16, 0x5A));
  }
  // Returned before any record is looked at: an invalid record does not matter.
  const auto invalid = rectList({{5, 5, 1, 1, 255}});
  std::vector<std::uint8_t> target(16, 0);
  EXPECT_EQ(bitmapSample(target.data(), 2, 2, source.data(), 2, 2, matrices[0], invalid.data(), 1, 0), 1);
}

TEST(BitmapSample, ArgumentsAndRecords) {
  const std::vector<std::uint8_t> source = patterned(2, 2);
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  std::vector<std::uint8_t> target(16, 0);
  const auto rects = rectList({{0, 0, 1, 1, 255}, {1, 1, 2, 1, 255}, {1, 0, 1, 1, 255}});
  EXPECT_EQ(bitmapSample(target.data(), 2, 2, source.data(), 2, 2, identity, rects.data(), 3, 0), 0);
  EXPECT_EQ(target[0], source[0]) << "the record before the invalid one is drawn";
  EXPECT_EQ(target[4], 0) << "the record after it is not";
  EXPECT_EQ(bitmapSample(target.data(), 2, 2, source.data(), 2, 2, identity, nullptr, 0, 0), 1);
  EXPECT_EQ(bitmapSample(target.data(), 2, 2, source.data(), 2, 2, identity, nullptr, 1, 0), 0);
  EXPECT_EQ(bitmapSample(target.data(), 2, 2, source.data(), 2, 2, nullptr, rects.data(), 1, 0), 0);
  EXPECT_EQ(bitmapSample(target.data(), 0, 2, source.data(), 2, 2, identity, rects.data(), 1, 0), 0);
  EXPECT_EQ(bitmapSample(target.data(), 2, 2, source.data(), 2, 0, identity, rects.data(), 1, 0), 0);
  EXPECT_EQ(bitmapSample(target.data(), 2, 2, nullptr, 2, 2, identity, rects.data(), 1, 0), 0);
  EXPECT_EQ(bitmapSample(target.data(), 2, 2, source.data(), 2, 2, identity, rects.data(), -1, 0), 0);
}

}  // namespace
}  // namespace tarvo::render::media::testing
