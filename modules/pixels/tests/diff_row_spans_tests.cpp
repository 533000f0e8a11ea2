/*
 * Checks diffRowSpans by building two rows that differ at chosen pixels and comparing the reported
 * spans with expected ones. Listed cases aim at the edges of the 64-pixel blocks that the function
 * skips, while random rows are compared with a plain reference that never skips. A last test moves
 * the rows and the output to odd offsets.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "pixel_row_test_support.h"
#include "pixel_rows.h"

namespace tarvo::pixels::testing {
namespace {

// Spans of two rows of `count` pixels that differ exactly at `differing`, through an
// output buffer one word larger than the largest result allowed.
std::vector<uint32_t> spansOf(int32_t count, const std::set<int32_t>& differing, int32_t* result) {
  // The clamp keeps the buffer sizes valid for the negative count among the cases.
  std::vector<uint8_t> a(4 * std::max(count, 0), 0x5a), b = a;
  for (int32_t i : differing) b[4 * i + (i % 4)] ^= 0x80;  // one byte, a different one each time
  std::vector<uint8_t> out(4 * (std::max(count, 0) + 2), 0xee);
  *result = diffRowSpans(a.data(), b.data(), count, out.data());
  std::vector<uint32_t> words = wordsOf(out, std::max(*result, 0));
  // The byte right after the reported values must still hold the fill.
  EXPECT_EQ(out[4 * std::max(*result, 0)], 0xee) << "wrote past its result";
  return words;
}

// Spans found by comparing pixel by pixel, without skipping.
std::vector<uint32_t> referenceSpans(int32_t count, const std::set<int32_t>& differing) {
  std::vector<uint32_t> spans;
  for (int32_t i = 0; i < count; ++i) {
    if (!differing.count(i)) continue;
    // A pixel right after the last span's end extends it; any other opens a span of one. Pixels 3,
    // 4, 9 give 3,3, then 3,4, then 3,4,9,9.
    if (spans.empty() || spans.back() + 1 != static_cast<uint32_t>(i)) spans.push_back(i), spans.push_back(i);
    else spans.back() = i;
  }
  return spans;
}

TEST(DiffRowSpans, FindsEachRunOfDifferingPixels) {
  struct Case {
    const char* name;
    int32_t count;
    std::set<int32_t> differing;
    std::vector<uint32_t> spans;
  };
  const std::vector<Case> cases = {
      {"equal rows", 10, {}, {}},
      {"pixels 3, 4 and 9 of 10", 10, {3, 4, 9}, {3, 4, 9, 9}},
      {"everywhere", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 9}},
      {"no pixels", 0, {}, {}},
      {"negative count", -5, {}, {}},
      {"first and last only", 5, {0, 4}, {0, 0, 4, 4}},
      {"alternating: the most spans a row can have", 5, {0, 2, 4}, {0, 0, 2, 2, 4, 4}},
      {"a run across a skipped block's edge", 200, {60, 61, 62, 63, 64, 65}, {60, 65}},
      {"last pixel of a skipped block", 128, {63}, {63, 63}},
      {"first pixel after two equal blocks", 200, {128}, {128, 128}},
      {"tail shorter than a block", 70, {69}, {69, 69}},
      {"a run that ends the row", 130, {100, 101, 129}, {100, 101, 129, 129}},
  };
  for (const Case& c : cases) {
    int32_t result = 0;
    EXPECT_EQ(spansOf(c.count, c.differing, &result), c.spans) << c.name;
    EXPECT_EQ(result, static_cast<int32_t>(c.spans.size())) << c.name;
  }
}

TEST(DiffRowSpans, SkippingEqualRunsNeverChangesTheResult) {
  // The fixed seed makes a failing round repeatable by its number.
  std::mt19937 random(19);
  for (int round = 0; round < 300; ++round) {
    // Lengths of 0 to 399 range from rows shorter than one block to rows with six blocks and a
    // tail.
    const int32_t count = static_cast<int32_t>(random() % 400);
    std::set<int32_t> differing;
    // Without changes in an empty row, the remainder by count below is never taken with zero.
    const int32_t changes = count ? static_cast<int32_t>(random() % 12) : 0;
    for (int32_t k = 0; k < changes; ++k) {
      const int32_t start = static_cast<int32_t>(random() % count);
      // A run has one to five pixels, is cut at the row's end and may overlap an earlier one.
      for (int32_t i = start; i < std::min(count, start + static_cast<int32_t>(random() % 5) + 1); ++i)
        differing.insert(i);
    }
    int32_t result = 0;
    ASSERT_EQ(spansOf(count, differing, &result), referenceSpans(count, differing)) << "round " << round;
  }
}

TEST(DiffRowSpans, ReadsRowsAtAnyAddress) {
  // The rows start at offsets 3 and 1 and the output at 2, so no two share an alignment within a
  // word. Pixel 70 lies past the first skipped block and differs only in its alpha byte.
  std::vector<uint8_t> a(4 * 80 + 3, 0), b(4 * 80 + 1, 0);
  b[1 + 4 * 70 + 3] = 1;
  std::vector<uint8_t> out(4 * 4 + 2);
  ASSERT_EQ(diffRowSpans(a.data() + 3, b.data() + 1, 80, out.data() + 2), 2);
  // Drops the two offset bytes so that the words can be read from the start.
  std::vector<uint8_t> shifted(out.begin() + 2, out.end());
  EXPECT_EQ(wordsOf(shifted, 2), (std::vector<uint32_t>{70, 70}));
}

}  // namespace
}  // namespace tarvo::pixels::testing
