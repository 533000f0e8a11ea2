// Rectangle fills, clipped fills and the opaque stroke through coverage alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "media/bitmaps/bitmap_fill.h"
#include "span_list_support.h"

namespace tarvo::render::media::testing {
namespace {

using Px = std::array<std::uint8_t, 4>;

// A small bitmap of one repeated pixel, with rows padded past width x 4.
struct Bitmap {
  // The stride is in bytes and counts the padding: a bitmap 3 wide has rows of 12 + 8 = 20 bytes.
  std::int32_t width, height, stride;
  std::vector<std::uint8_t> bytes;
  Bitmap(std::int32_t w, std::int32_t h, Px fill, std::int32_t padding = 8)
      : width(w), height(h), stride(w * 4 + padding) {
    // Every byte starts as 0xEE and then only the pixels are overwritten, so the padding keeps a
    // marker that reveals a write past the end of a row.
    bytes.assign(static_cast<std::size_t>(stride * h), 0xEE);
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) set(x, y, fill);
  }
  // Returns a copy of the pixel. Neither at nor set checks its coordinates, so callers must stay
  // inside the bitmap; an x past the width would land in the padding or the next row.
  Px at(std::int32_t x, std::int32_t y) const {
    const std::uint8_t* p = &bytes[static_cast<std::size_t>(y * stride + x * 4)];
    return {p[0], p[1], p[2], p[3]};
  }
  void set(std::int32_t x, std::int32_t y, Px v) {
    std::uint8_t* p = &bytes[static_cast<std::size_t>(y * stride + x * 4)];
    for (int c = 0; c < 4; ++c) p[c] = v[c];
  }
};

// One fill of one rectangle. The alpha field belongs to the rectangle record and is separate from
// the fourth byte of colour; the cases depend on how the two combine.
struct FillCase {
  const char* name;
  Px target;
  Px colour;
  std::int32_t alpha;
  Px expected;
};

TEST(BitmapFill, PixelFormulaCases) {
  // In the first case red is 255 x 128 / 255 = 128 and the remaining blue 255 x 127 / 255 = 127.
  // In the third, 200 x 1 / 255 would round to 1, yet the pixel stays as it was because the
  // combined alpha rounds to 0. In the fourth, 200 stays 200 and is not cut to 78 by the colour's
  // own alpha of 100. In the last, 255 + 127 = 382 is held at 255.
  const FillCase cases[] = {
      {"alpha 128 of opaque red over opaque blue", {0, 0, 255, 255}, {255, 0, 0, 255}, 128, {128, 0, 127, 255}},
      {"opaque colour at alpha 255 replaces exactly", {9, 80, 200, 255}, {12, 34, 56, 255}, 255, {12, 34, 56, 255}},
      {"colour alpha times record alpha rounds to 0: untouched",
       {9, 80, 200, 120},
       {200, 100, 50, 1},
       1,
       {9, 80, 200, 120}},
      {"colour bytes scale by the record only, not by their own alpha",
       {0, 0, 0, 0},
       {200, 100, 50, 100},
       255,
       {200, 100, 50, 100}},
      {"sums clamp at 255", {255, 255, 255, 255}, {255, 255, 255, 128}, 255, {255, 255, 255, 255}},
  };
  for (const FillCase& c : cases) {
    Bitmap bitmap(3, 2, c.target);
    // Covers columns 1 and 2 of both rows, so (2, 1) is its far corner and (0, 0) lies just
    // outside.
    const auto rects = rectList({{1, 0, 2, 2, c.alpha}});
    EXPECT_EQ(bitmapFill(bitmap.bytes.data(), 3, 2, bitmap.stride, c.colour.data(), rects.data(), 1), 1) << c.name;
    EXPECT_EQ(bitmap.at(2, 1), c.expected) << c.name;
    EXPECT_EQ(bitmap.at(0, 0), c.target) << c.name << ": outside the rectangle";
    // Byte 12 is the first one after the three pixels of row 0, where a fill one column too wide
    // would write.
    EXPECT_EQ(bitmap.bytes[12], 0xEE) << c.name << ": row padding";
  }
}

// Compares the packed arithmetic with the plain per-channel formula for all 256 x 256 x 256
// combinations of keep, source and target.
TEST(BitmapSourceOver, PackedLanesEqualTheChannelFormulaForEveryByte) {
  for (std::uint32_t keep = 0; keep < 256; ++keep)
    for (std::uint32_t source = 0; source < 256; ++source)
      for (std::uint32_t target = 0; target < 256; target += 1) {
        // Four channels with different bytes, so a carry between lanes would show.
        const std::uint32_t t = target | ((255 - target) << 8) | ((target ^ 0x5A) << 16) | ((target * 7 & 255) << 24);
        const std::uint32_t s = source | ((source ^ 0xA5) << 8) | ((255 - source) << 16) | ((source * 3 & 255) << 24);
        // Take keep, source and target all at 255. The lowest lane sums to 510 and must stop at
        // 255, while the next lane holds target 0 and source 90 and must stay 90; a carry out of
        // the first lane would make it 91.
        const std::uint32_t packed = sourceOverPacked(t, s, keep);
        for (int c = 0; c < 4; ++c) {
          const auto tc = static_cast<std::int32_t>((t >> (8 * c)) & 255);
          const auto sc = static_cast<std::int32_t>((s >> (8 * c)) & 255);
          const auto expected =
              static_cast<std::uint32_t>(std::min(255, sc + div255(tc * static_cast<std::int32_t>(keep))));
          // ASSERT stops at the first wrong byte, where EXPECT could print millions of failures.
          ASSERT_EQ((packed >> (8 * c)) & 255, expected) << "keep " << keep << " source " << sc << " target " << tc;
        }
      }
}

TEST(BitmapFill, AnInvalidRecordEndsTheCallAfterTheDrawnOnes) {
  Bitmap bitmap(4, 4, {0, 0, 0, 0});
  const Px colour = {255, 255, 255, 255};
  // Columns 1 to 4 need a width of 5, and the bitmap has 4. The third record is valid by itself
  // but comes after the bad one.
  const auto rects = rectList({{0, 0, 1, 1, 255}, {1, 1, 4, 1, 255}, {3, 3, 1, 1, 255}});  // the second runs one past
  EXPECT_EQ(bitmapFill(bitmap.bytes.data(), 4, 4, bitmap.stride, colour.data(), rects.data(), 3), 0);
  EXPECT_EQ(bitmap.at(0, 0), colour);
  // This pixel lies inside both the bitmap and the bad record, so it shows that a record is
  // checked before any of it is painted.
  EXPECT_EQ(bitmap.at(1, 1), (Px{0, 0, 0, 0}));
  EXPECT_EQ(bitmap.at(3, 3), (Px{0, 0, 0, 0}));
}

TEST(BitmapFill, RecordValidity) {
  struct Case {
    BitmapRect rect;
    std::int32_t expected;
  };
  // An empty rectangle is valid even at (4, 4), just past the last pixel. Alpha must lie in 0 to
  // 255. In the last case 2147483647 + 2 does not fit in 32 bits and would wrap to a negative
  // number that passes a plain x + w <= width test.
  const Case cases[] = {
      {{0, 0, 4, 4, 255}, 1},  {{0, 0, 0, 0, 255}, 1},  {{4, 4, 0, 0, 9}, 1},    {{-1, 0, 1, 1, 255}, 0},
      {{0, -1, 1, 1, 255}, 0}, {{0, 0, -1, 1, 255}, 0}, {{0, 0, 1, -1, 255}, 0}, {{3, 0, 2, 1, 255}, 0},
      {{0, 3, 1, 2, 255}, 0},  {{0, 0, 1, 1, 256}, 0},  {{0, 0, 1, 1, -1}, 0},   {{2147483647, 0, 2, 1, 0}, 0},
  };
  for (const Case& c : cases) {
    Bitmap bitmap(4, 4, {1, 2, 3, 4});
    const Px colour = {0, 0, 0, 255};
    const auto rects = rectList({c.rect});
    EXPECT_EQ(bitmapFill(bitmap.bytes.data(), 4, 4, bitmap.stride, colour.data(), rects.data(), 1), c.expected)
        << c.rect.x << "," << c.rect.y << " " << c.rect.w << "x" << c.rect.h << " alpha " << c.rect.alpha;
  }
}

// The record would paint (0, 0) opaque black, so the final look at that pixel exposes any refused
// call that drew all the same.
TEST(BitmapFill, ArgumentChecks) {
  Bitmap bitmap(4, 4, {1, 2, 3, 4});
  const Px colour = {0, 0, 0, 255};
  const auto rects = rectList({{0, 0, 1, 1, 255}});
  std::uint8_t* p = bitmap.bytes.data();
  EXPECT_EQ(bitmapFill(p, 4, 4, bitmap.stride, colour.data(), nullptr, 0), 1) << "count 0 without records";
  EXPECT_EQ(bitmapFill(p, 4, 4, bitmap.stride, colour.data(), nullptr, 3), 0) << "count 3 without records";
  EXPECT_EQ(bitmapFill(p, 4, 4, bitmap.stride, colour.data(), rects.data(), -1), 0);
  EXPECT_EQ(bitmapFill(p, 4, 4, 15, colour.data(), rects.data(), 1), 0) << "stride below width x 4";
  // 2^29 x 4 is 2^31, one more than the largest 32-bit signed integer, so the row size must be
  // computed in a wider type to see that even this stride is too small.
  EXPECT_EQ(bitmapFill(p, 1 << 29, 4, INT32_MAX, colour.data(), rects.data(), 1), 0) << "width 2^29";
  EXPECT_EQ(bitmapFill(p, 0, 4, bitmap.stride, colour.data(), rects.data(), 1), 0);
  EXPECT_EQ(bitmapFill(p, 4, 0, bitmap.stride, colour.data(), rects.data(), 1), 0);
  EXPECT_EQ(bitmapFill(nullptr, 4, 4, bitmap.stride, colour.data(), rects.data(), 1), 0);
  EXPECT_EQ(bitmapFill(p, 4, 4, bitmap.stride, nullptr, rects.data(), 1), 0);
  EXPECT_EQ(bitmap.at(0, 0), (Px{1, 2, 3, 4})) << "refused calls touch nothing";
}

TEST(BitmapFillClipped, ProductBelow255LeavesThePixel) {
  struct Case {
    const char* name;
    std::int32_t alpha;
    std::uint8_t mask;
    Px target;
    Px colour;
    Px expected;
  };
  // The record's alpha times the mask byte decides the coverage: 2 x 127 = 254 is below 255 and
  // leaves the pixel alone, while 255 x 1 = 255 gives coverage 1. Unlike the plain fill, this one
  // scales the colour by its own alpha: 200 x 128 / 255 = 100.4, stored as 100.
  const Case cases[] = {
      {"254 is not touched", 2, 127, {0, 0, 0, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}},
      {"255 moves by coverage 1", 255, 1, {0, 0, 0, 0}, {255, 255, 255, 255}, {1, 1, 1, 1}},
      {"opaque colour at full coverage", 255, 255, {10, 20, 30, 40}, {200, 100, 0, 255}, {200, 100, 0, 255}},
      {"opaque colour at half coverage floors", 255, 128, {0, 255, 100, 0}, {255, 0, 100, 255}, {128, 127, 100, 128}},
      {"unpremultiplied colour below 255", 255, 255, {0, 0, 0, 0}, {200, 100, 0, 128}, {100, 50, 0, 128}},
  };
  for (const Case& c : cases) {
    Bitmap bitmap(2, 2, c.target);
    // The mask has one byte per pixel and no row padding, although the bitmap's rows are padded.
    // Index 3 is therefore pixel (1, 1), and the other three pixels are masked out.
    std::vector<std::uint8_t> mask = {0, 0, 0, c.mask};
    const auto rects = rectList({{0, 0, 2, 2, c.alpha}});
    EXPECT_EQ(
        bitmapFillClipped(bitmap.bytes.data(), 2, 2, bitmap.stride, c.colour.data(), rects.data(), 1, mask.data()), 1);
    EXPECT_EQ(bitmap.at(1, 1), c.expected) << c.name;
    EXPECT_EQ(bitmap.at(0, 0), c.target) << c.name << ": mask 0";
  }
  Bitmap bitmap(2, 2, {0, 0, 0, 0});
  const Px colour = {1, 1, 1, 1};
  // The mask is required even when the count is 0 and there is nothing to draw.
  EXPECT_EQ(bitmapFillClipped(bitmap.bytes.data(), 2, 2, bitmap.stride, colour.data(), nullptr, 0, nullptr), 0)
      << "no mask";
}

// Each channel moves from the target towards the colour by coverage / 255, and alpha moves towards
// 255 whatever the colour's fourth byte says.
TEST(BitmapStrokeOpaque, ColourThroughCoverageAlpha) {
  struct Case {
    const char* name;
    std::uint8_t coverage;
    Px target;
    Px expected;
  };
  const Px colour = {0, 255, 100, 7};  // its alpha byte is ignored
  // In the last case red goes from 10 towards 0 by -10 x 100 / 255 = -3.92. Rounding down gives -4
  // and stores 6, whereas integer division in C++ cuts towards zero and would store 7.
  const Case cases[] = {
      {"no coverage", 0, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"full coverage is the colour, opaque", 255, {10, 20, 30, 40}, {0, 255, 100, 255}},
      {"half coverage", 128, {255, 0, 100, 255}, {127, 128, 100, 255}},
      {"the signed quotient rounds down", 100, {10, 0, 100, 0}, {6, 100, 100, 100}},
  };
  for (const Case& c : cases) {
    Bitmap target(1, 1, c.target, 0);
    // Coverage is read from the alpha byte of a four-byte pixel; the 9s in the colour bytes must
    // have no effect. Both bitmaps are built without padding because one stride, 4, serves them
    // both.
    Bitmap coverage(1, 1, {9, 9, 9, c.coverage}, 0);
    EXPECT_EQ(bitmapStrokeOpaque(target.bytes.data(), coverage.bytes.data(), 1, 1, 4, colour.data()), 1);
    EXPECT_EQ(target.at(0, 0), c.expected) << c.name;
  }
  Bitmap target(1, 1, {1, 1, 1, 1}, 0);
  EXPECT_EQ(bitmapStrokeOpaque(target.bytes.data(), nullptr, 1, 1, 4, colour.data()), 0);
  // A one-pixel row needs 4 bytes, so a stride of 3 is refused. The target doubles as the coverage
  // here only to supply a pointer that is not null.
  EXPECT_EQ(bitmapStrokeOpaque(target.bytes.data(), target.bytes.data(), 1, 1, 3, colour.data()), 0);
  EXPECT_EQ(bitmapStrokeOpaque(target.bytes.data(), target.bytes.data(), 1, 1, 4, nullptr), 0);
}

}  // namespace
}  // namespace tarvo::render::media::testing
