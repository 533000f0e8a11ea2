/*
 * Checks convertRow against hand-written pixels for each mode and against plain division for every
 * pair of colour and alpha. Since the conversion has a four-pixel path and a single-pixel path,
 * the tests choose row lengths that lead the same values through both and expect equal results.
 * Empty rows, negative counts, odd addresses and conversion in place are covered as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pixel_row_test_support.h"
#include "pixel_rows.h"

namespace tarvo::pixels::testing {
namespace {

// Places `pixel` at every position of a row of seven (so it goes through both the
// four-pixel groups and the single-pixel tail) and returns what each position became.
std::vector<Pixel> convertedAtEachPosition(const Pixel& pixel, int32_t mode) {
  std::vector<Pixel> results;
  const Pixel filler = {9, 8, 7, 255};
  for (int position = 0; position < 7; ++position) {
    std::vector<Pixel> pixels(7, filler);
    pixels[position] = pixel;
    // The 0xcc fill makes a pixel that was never written differ from the expected values.
    std::vector<uint8_t> source = rowOf(pixels), destination(source.size(), 0xcc);
    convertRow(source.data(), destination.data(), 7, mode);
    Pixel out;
    // Positions 0 to 3 were converted as a group, 4 to 6 singly.
    std::copy_n(destination.begin() + 4 * position, 4, out.begin());
    results.push_back(out);
  }
  return results;
}

TEST(ConvertRow, EachModeConvertsAlphaColoursAndOrder) {
  struct Case {
    const char* name;
    int32_t mode;
    Pixel in, out;
  };
  // For colours 100, 50, 10 with alpha 200, adding half of alpha before dividing gives 25600 / 200
  // = 128, 12850 / 200 = 64 and 2650 / 200 = 13; mode 0 then exchanges the outer two. With alpha
  // 254, colour 127 is exactly 127.5 before rounding and goes up to 128.
  const std::vector<Case> cases = {
      {"0 unpremultiplies, then exchanges", 0, {64, 32, 16, 128}, {32, 64, 128, 128}},
      {"0 rounds to nearest", 0, {100, 50, 10, 200}, {13, 64, 128, 200}},
      {"0 keeps a transparent pixel's colour", 0, {10, 20, 30, 0}, {30, 20, 10, 0}},
      {"0 keeps an opaque pixel's colour", 0, {10, 20, 30, 255}, {30, 20, 10, 255}},
      {"1 unpremultiplies in place order", 1, {100, 50, 10, 200}, {128, 64, 13, 200}},
      {"1 clears a transparent pixel", 1, {10, 20, 30, 0}, {0, 0, 0, 0}},
      {"1 caps colours above alpha at 255", 1, {255, 200, 2, 1}, {255, 255, 255, 1}},
      {"1 alpha 254", 1, {254, 127, 1, 254}, {255, 128, 1, 254}},
      {"2 exchanges only", 2, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {"3 exchanges and makes opaque", 3, {1, 2, 3, 4}, {3, 2, 1, 255}},
      {"4 makes opaque only", 4, {1, 2, 3, 4}, {1, 2, 3, 255}},
      {"above 4 behaves as 2", 5, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {"far above 4 behaves as 2", 1 << 30, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {"negative behaves as 0", -1, {64, 32, 16, 128}, {32, 64, 128, 128}},
      {"most negative behaves as 0", INT32_MIN, {10, 20, 30, 0}, {30, 20, 10, 0}},
  };
  for (const Case& c : cases) {
    for (const Pixel& out : convertedAtEachPosition(c.in, c.mode)) {
      EXPECT_EQ(out, c.out) << c.name;
    }
  }
}

// Every colour byte with every alpha, in each of the three colour positions, through
// both code paths: the row of 65536 pixels is converted in groups of four, then a
// row of three pixels goes one by one.
TEST(ConvertRow, UnpremultiplyIsExactForEveryValueAndAlpha) {
  std::vector<uint8_t> row(4 * 65536);
  for (uint32_t alpha = 0; alpha < 256; ++alpha) {
    for (uint32_t x = 0; x < 256; ++x) {
      // The pixel's index is alpha * 256 + x, so the checks below can find the input of any result
      // again.
      uint8_t* p = &row[4 * (alpha * 256 + x)];
      // For a fixed alpha, each of the three expressions takes all 256 byte values as x runs, so
      // no colour position misses a value.
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(255 - x), p[2] = static_cast<uint8_t>(x ^ 0x5a);
      p[3] = static_cast<uint8_t>(alpha);
    }
  }
  // Alpha 0 and 255 leave the colour as it is, which also keeps zero away from the division.
  auto expected = [](uint32_t x, uint32_t alpha) {
    return alpha == 0 || alpha == 255 ? x : exactUnpremultiplied(x, alpha);
  };
  for (int32_t mode : {0, 1}) {
    std::vector<uint8_t> grouped = row;
    convertRow(grouped.data(), grouped.data(), 65536, mode);  // in place
    std::vector<uint8_t> single(row.size());
    // Rows of three never fill a group of four. As 65536 is 3 * 21845 + 1, the last row holds a
    // single pixel.
    for (size_t i = 0; i < 65536; i += 3) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(3, 65536 - i));
      convertRow(&row[4 * i], &single[4 * i], n, mode);
    }
    for (uint32_t alpha = 0; alpha < 256; ++alpha) {
      for (uint32_t x = 0; x < 256; ++x) {
        const uint8_t* in = &row[4 * (alpha * 256 + x)];
        // Only mode 1 zeroes the colours of transparent pixels; mode 0 keeps them.
        const bool cleared = mode == 1 && alpha == 0;
        Pixel want = {static_cast<uint8_t>(cleared ? 0 : expected(in[0], alpha)),
                      static_cast<uint8_t>(cleared ? 0 : expected(in[1], alpha)),
                      static_cast<uint8_t>(cleared ? 0 : expected(in[2], alpha)), static_cast<uint8_t>(alpha)};
        // Mode 0 also exchanges bytes 0 and 2, so the expected pixel is exchanged too.
        if (mode == 0) std::swap(want[0], want[2]);
        const size_t at = 4 * (alpha * 256 + x);
        ASSERT_EQ((Pixel{grouped[at], grouped[at + 1], grouped[at + 2], grouped[at + 3]}), want)
            << "grouped, mode " << mode << ", x " << x << ", alpha " << alpha;
        ASSERT_EQ((Pixel{single[at], single[at + 1], single[at + 2], single[at + 3]}), want)
            << "one by one, mode " << mode << ", x " << x << ", alpha " << alpha;
      }
    }
  }
}

TEST(ConvertRow, WritesNothingForAnEmptyRowAndWorksAtAnyAddress) {
  std::vector<uint8_t> destination(8, 0xcc);
  // A negative count has to behave like an empty row, leaving the fill untouched.
  for (int32_t count : {0, -4}) {
    convertRow(destination.data(), destination.data(), count, 3);
    EXPECT_EQ(destination, std::vector<uint8_t>(8, 0xcc)) << count;
  }

  // The extra leading byte puts the pixels at an offset of one, and five pixels make one group and
  // one single.
  std::vector<uint8_t> bytes(1 + 4 * 5, 0);
  for (int i = 0; i < 5; ++i) bytes[1 + 4 * i] = static_cast<uint8_t>(i), bytes[1 + 4 * i + 3] = 7;
  convertRow(bytes.data() + 1, bytes.data() + 1, 5, 3);
  for (int i = 0; i < 5; ++i) {
    // Pixel i went in as i, 0, 0, 7: mode 3 moves i to byte 2 and raises alpha to 255.
    EXPECT_EQ((Pixel{bytes[1 + 4 * i], bytes[2 + 4 * i], bytes[3 + 4 * i], bytes[4 + 4 * i]}),
              (Pixel{0, 0, static_cast<uint8_t>(i), 255}))
        << i;
  }
}

}  // namespace
}  // namespace tarvo::pixels::testing
