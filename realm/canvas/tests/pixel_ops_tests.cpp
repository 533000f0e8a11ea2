/*
 * Checks the canvas pixel arithmetic against hand-worked values: reading premultiplied RGBA bytes
 * back as straight colour, premultiplying them, measuring how far paint reaches from a point, and
 * turning requested sizes into whole pixels. The tests share no state; each builds its own small
 * buffers and, apart from the first, runs a table of cases through one function. Refusals come
 * back as message text, compared word for word, so rewording an error breaks these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/pixel_ops.h"

namespace tarvo::realm::canvas {
namespace {

TEST(CanvasPixelReadTest, UnpremultipliesAndClipsTheRectangleToTheSource) {
  // 2 × 1 source: a half-transparent orange pixel and an opaque one.
  const std::vector<uint8_t> source = {128, 64, 0, 128, 10, 20, 30, 255};
  // Filled with 0xEE so that a pixel the read skips shows up, since the part outside the source
  // must be written as zeros rather than left alone.
  std::vector<uint8_t> out(4 * 3, 0xEE);
  // One pixel left of the source, three wide: the first stays transparent black.
  ASSERT_FALSE(readStraightPixels(source, 2, 1, -1, 0, 3, 1, out));
  // Straight colour is the stored value × 255 / alpha, rounded: 128 at alpha 128 gives 255, and 64
  // gives 127.5, which becomes 128.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 255, 128, 0, 128, 10, 20, 30, 255}));

  // Entirely outside, and far past the end: zeros, nothing read beyond the source.
  std::vector<uint8_t> far(4, 0xEE);
  // The offset fits an int, but four times it does not, so a byte position worked out in 32 bits
  // before clipping would overflow.
  ASSERT_FALSE(readStraightPixels(source, 2, 1, 2000000000, 2000000000, 1, 1, far));
  EXPECT_EQ(far, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(CanvasPixelReadTest, RefusesBadNumbersAndShortBuffers) {
  // Sixteen bytes hold exactly 2 × 2 pixels, so a 3 × 2 source, needing 24, is too short.
  std::vector<uint8_t> source(16), out(16);
  const double nan = std::nan("");
  const struct {
    double srcW, srcH, sx, sy, w, h;
    size_t outBytes;
    const char* error;
  } cases[] = {
      {2, 2, nan, 0, 2, 2, 16, "2d: invalid readback dimensions"},
      {2, 2, 0, 0, INFINITY, 2, 16, "2d: invalid readback dimensions"},
      {2, 2, 0, 0, 2147483648.0, 1, 16, "2d: invalid readback dimensions"},
      {2, 2, 0, 0, 0, 2, 16, "2d: invalid readback buffer"},
      {-1, 2, 0, 0, 2, 2, 16, "2d: invalid readback buffer"},
      {3, 2, 0, 0, 2, 2, 16, "2d: invalid readback buffer"},  // source too short
      {2, 2, 0, 0, 2, 2, 15, "2d: invalid readback buffer"},  // destination too short
      // width × 4 × height does not fit a 32-bit size: refused, not wrapped.
      {2, 2, 0, 0, 2147483647, 2147483647, 16, "2d: invalid readback buffer"},
  };
  // 2147483648 fails as a dimension, while 2147483647 passes that check and fails on buffer size.
  // Squared and times 4, the latter would wrap to 4 in 32 bits and seem to fit.
  for (const auto& c : cases) {
    std::vector<uint8_t> destination(c.outBytes);
    auto error = readStraightPixels(source, c.srcW, c.srcH, c.sx, c.sy, c.w, c.h, destination);
    ASSERT_TRUE(error) << c.srcW << " " << c.w;
    EXPECT_EQ(*error, c.error);
  }
}

TEST(CanvasPremultiplyTest, RoundsEachChannelAndReportsOpacity) {
  const struct {
    std::vector<uint8_t> in, out;
    bool opaque;
  } cases[] = {
      {{255, 255, 255, 128}, {128, 128, 128, 128}, false},
      {{200, 100, 50, 255}, {200, 100, 50, 255}, true},
      {{200, 100, 50, 0}, {0, 0, 0, 0}, false},
      {{1, 254, 127, 1}, {0, 1, 0, 1}, false},
      {{}, {}, true},
      // Trailing bytes that are no whole pixel are left as they are.
      {{10, 20, 30, 255, 7, 7}, {10, 20, 30, 255, 7, 7}, true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> pixels = c.in;
    // Source and destination are the same buffer, so premultiplying must work in place. An empty
    // buffer counts as opaque.
    EXPECT_EQ(premultiplyPixels(pixels, pixels), c.opaque);
    EXPECT_EQ(pixels, c.out);
  }
  // Every alpha and colour value against the formula, so a vectorised loop cannot drift.
  std::vector<uint8_t> all;
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned c = 0; c < 256; ++c)
      all.insert(all.end(), {uint8_t(c), uint8_t(255 - c), uint8_t(c / 2), uint8_t(a)});
  std::vector<uint8_t> out(all.size());
  premultiplyPixels(all, out);
  // Adding 127 before dividing by 255 rounds to nearest: at alpha 1, 127 gives 254 / 255 = 0 and
  // 254 gives 381 / 255 = 1.
  for (size_t i = 0; i < all.size(); i += 4)
    for (size_t k = 0; k < 3; ++k) ASSERT_EQ(out[i + k], (all[i + k] * all[i + 3] + 127) / 255) << i;
}

TEST(CanvasPixelReachTest, MeasuresTheFarthestPaintedCorner) {
  auto canvas = [](int w, int h, std::initializer_list<std::pair<int, int>> painted) {
    std::vector<uint8_t> pixels(size_t(w * h * 4), 0);
    // Only the alpha byte is set, so a black pixel must count as painted.
    for (auto [x, y] : painted) pixels[size_t((y * w + x) * 4 + 3)] = 255;
    return pixels;
  };
  const struct {
    std::vector<uint8_t> pixels;
    double w, h, cx, cy, reach;
  } cases[] = {
      {canvas(4, 4, {}), 4, 4, 2, 2, 0},
      {canvas(4, 4, {{0, 0}}), 4, 4, 0, 0, std::sqrt(2.0)},
      {canvas(4, 4, {{3, 3}}), 4, 4, 2, 2, std::sqrt(8.0)},
      {canvas(5, 1, {{1, 0}, {3, 0}}), 5, 1, 0, 0, std::hypot(4.0, 1.0)},
  };
  // Distance runs to a pixel's outer corner, not its origin: pixel (3, 3) seen from (2, 2) ends at
  // (4, 4), giving √8. With nothing painted the reach is 0.
  for (const auto& c : cases) {
    auto reach = paintedPixelReach(c.pixels, c.w, c.h, c.cx, c.cy);
    ASSERT_FALSE(reach.error);
    EXPECT_DOUBLE_EQ(reach.value, c.reach);
  }
  std::vector<uint8_t> pixels(16);
  const struct {
    double w, h, cx, cy;
    const char* error;
  } bad[] = {
      {1.5, 1, 0, 0, "2d: invalid pixel reach dimensions"},
      {-1, 1, 0, 0, "2d: invalid pixel reach dimensions"},
      {2, 2, std::nan(""), 0, "2d: invalid pixel reach dimensions"},
      {3, 2, 0, 0, "2d: invalid pixel reach buffer"},
      {2147483647, 2147483647, 0, 0, "2d: invalid pixel reach buffer"},
  };
  for (const auto& c : bad) EXPECT_EQ(paintedPixelReach(pixels, c.w, c.h, c.cx, c.cy).error, c.error);
}

TEST(CanvasSizeTest, ClampsBeforeConvertingAndRefusesWhatCannotBeAddressed) {
  const struct {
    double w, h;
    bool ok;
    uint32_t width, height;
  } cases[] = {
      {64, 32.9, true, 64, 32}, {-5, 10, true, 0, 10},      {std::nan(""), 10, true, 0, 10},
      {1e300, 1, false, 0, 0},  {INFINITY, 1, false, 0, 0}, {32767, 32767, true, 32767, 32767},
      {32768, 1, false, 0, 0},
  };
  // Fractions are dropped, and negative or NaN sides become 0, but sides above 32767 are refused
  // rather than clamped.
  for (const auto& c : cases) {
    auto size = canvasSizeOf(c.w, c.h);
    ASSERT_EQ(bool(size), c.ok) << c.w << "x" << c.h;
    if (size) {
      EXPECT_EQ(size->width, c.width);
      EXPECT_EQ(size->height, c.height);
      // The largest accepted canvas takes 4,294,705,156 bytes, more than a signed 32-bit integer
      // can hold.
      EXPECT_EQ(size->bytes, uint64_t(c.width) * c.height * 4);
    }
  }
}

}  // namespace
}  // namespace tarvo::realm::canvas
