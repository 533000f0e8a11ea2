// One-pixel anti-aliased strokes: coverage per row, scaling, crossings and joint extension.
#include <gtest/gtest.h>

#include <vector>

#include "media/bitmaps/thin_stroke.h"
#include "span_list_support.h"

namespace tarvo::render::media::testing {
namespace {

using Path = std::vector<double>;

// The stroke's mask as a top-down byte grid.
std::vector<std::uint8_t> stroke(const Path& path, std::int32_t w, std::int32_t h, double strokeWidth = 1) {
  std::uint8_t* block = bitmapThinStroke(path.data(), static_cast<std::int32_t>(path.size()), w, h, strokeWidth, 0.25);
  EXPECT_NE(block, nullptr);
  return paintSpans(takeSpans(block), w, h);
}

std::uint8_t at(const std::vector<std::uint8_t>& grid, std::int32_t w, std::int32_t x, std::int32_t maskRow) {
  return grid[static_cast<std::size_t>(maskRow * w + x)];
}

TEST(ThinStroke, AVerticalLineOnAPixelCentreFillsOneColumn) {
  const Path line = {0, 5.5, 1, 1, 5.5, 9};
  std::uint8_t* block = bitmapThinStroke(line.data(), 6, 10, 10, 1, 0.25);
  const auto spans = takeSpans(block);
  ASSERT_EQ(spans.size(), 8u) << "one span of height 1 per row, no merging";
  for (std::size_t i = 0; i < spans.size(); ++i)
    EXPECT_EQ(spans[i], (BitmapRect{5, static_cast<std::int32_t>(i) + 1, 1, 1, 255})) << i;
}

TEST(ThinStroke, AVerticalLineOnAPixelEdgeSplits127And129) {
  const auto grid = stroke({0, 5, 1, 1, 5, 9}, 10, 10);
  for (int row = 1; row <= 8; ++row) {
    EXPECT_EQ(at(grid, 10, 4, row), 127) << row;
    EXPECT_EQ(at(grid, 10, 5, row), 129) << row;
  }
  EXPECT_EQ(at(grid, 10, 4, 0), 0);
  EXPECT_EQ(at(grid, 10, 4, 9), 0);
}

TEST(ThinStroke, WidthScalesCoverageNotGeometry) {
  const Path line = {0, 5, 1, 1, 5, 9};
  const auto one = stroke(line, 10, 10, 1);
  const auto half = stroke(line, 10, 10, 0.5);
  const auto three = stroke(line, 10, 10, 3);
  const auto negative = stroke(line, 10, 10, -1);
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(half[i], (32768 * one[i]) >> 16) << i;
    EXPECT_EQ(three[i], one[i]) << i;
    EXPECT_EQ(negative[i], one[i]) << i;
  }
  EXPECT_EQ(at(half, 10, 4, 3), 63);
  EXPECT_EQ(at(half, 10, 5, 3), 64);
}

TEST(ThinStroke, LineEndsKeepTheirFractionOfTheRow) {
  // From y = 1.25 to 8.5: the bottom row keeps 3/4 (t_b = 192), the top row half (t_t = 128).
  const auto grid = stroke({0, 5.5, 1.25, 1, 5.5, 8.5}, 10, 10);
  EXPECT_EQ(at(grid, 10, 5, 8), (255 * 192) >> 8);
  EXPECT_EQ(at(grid, 10, 5, 1), (255 * 128) >> 8);
  EXPECT_EQ(at(grid, 10, 5, 4), 255);
}

TEST(ThinStroke, ACrossingCombinesInsteadOfAdding) {
  // Half-width strokes give 127 each; at the crossing (127 + 127 + 3 x 127 + 2) >> 2 = 159.
  const auto both = stroke({0, 5.5, 1, 1, 5.5, 9, 0, 1, 5.5, 1, 9, 5.5}, 10, 10, 0.5);
  EXPECT_EQ(at(both, 10, 5, 4), (127 + 127 + 3 * 127 + 2) >> 2);
  EXPECT_EQ(at(both, 10, 3, 4), 127) << "the horizontal line alone";
  EXPECT_EQ(at(both, 10, 5, 2), 127) << "the vertical line alone";
}

TEST(ThinStroke, TheJointOfAHorizontalToVerticalTurnIsExtended) {
  const Path polyline = {0, 1, 1, 1, 8, 2, 1, 9, 9};
  const auto turned = stroke(polyline, 10, 10);
  // The second segment starts half a pixel back along its direction; drawn explicitly
  // from there (not adjacent, so not extended again) it gives the same mask.
  const float slope = 1.0f / 7.0f;
  const Path explicitStart = {0, 1, 1, 1, 8, 2, 0, static_cast<double>(8.0f - 0.5f * slope), 1.5, 1, 9, 9};
  EXPECT_EQ(turned, stroke(explicitStart, 10, 10));
  // The first segment alone leaves path row 1 (mask row 8) differently: the extension reaches it.
  const auto first = stroke({0, 1, 1, 1, 8, 2}, 10, 10);
  EXPECT_NE(std::vector<std::uint8_t>(turned.begin() + 80, turned.begin() + 90),
            std::vector<std::uint8_t>(first.begin() + 80, first.begin() + 90));

  // Turning back into the other quadrant is not extended: row 1 is the first segment's alone.
  const auto back = stroke({0, 1, 1, 1, 8, 2, 1, 7, 9}, 10, 10);
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 80, back.begin() + 90),
            std::vector<std::uint8_t>(first.begin() + 80, first.begin() + 90));
}

TEST(ThinStroke, AClosedSquareDrawsItsFirstSegmentOnce) {
  const auto closed = stroke({0, 2.5, 2.5, 1, 7.5, 2.5, 1, 7.5, 7.5, 1, 2.5, 7.5, 5}, 10, 10);
  const auto open = stroke({0, 2.5, 2.5, 1, 7.5, 2.5, 1, 7.5, 7.5, 1, 2.5, 7.5, 1, 2.5, 2.5}, 10, 10);
  EXPECT_EQ(closed, open) << "the joints of a square are not extended; the close adds nothing";
  EXPECT_EQ(at(closed, 10, 4, 7), 255) << "bottom side, path row 2";
  EXPECT_EQ(at(closed, 10, 5, 5), 0) << "inside";
}

TEST(ThinStroke, SlantedRowsFollowTheCornerAndEdgeFormulas) {
  // 45 degrees from (1, 1) to (9, 9): e = 2896 (W = 362), H = K = 4096; every row spans three
  // columns with both edges changing column: tri_L = (180^2 x 4096) >> 21 = 63, tri_R =
  // (181^2 x 4096) >> 21 = 63 and the middle W - 126 = 236, one column further right per row.
  const auto diagonal = stroke({0, 1, 1, 1, 9, 9}, 12, 12);
  for (int row = 1; row <= 8; ++row) {
    const int maskRow = 11 - row;
    EXPECT_EQ(at(diagonal, 12, row - 1, maskRow), 63) << row;
    EXPECT_EQ(at(diagonal, 12, row, maskRow), 236) << row;
    EXPECT_EQ(at(diagonal, 12, row + 1, maskRow), 63) << row;
    EXPECT_EQ(at(diagonal, 12, row + 2, maskRow), 0) << row;
  }
  // Steep, from (5.5, 1) to (6.5, 9): e = 2064 (W = 258), H = 512. In row 1 the left edge leaves
  // column 4 at once (tri_L of f = 255 is 0), the right edge stays in column 6 with fractions 1
  // and 33: (1 + 33) >> 1 = 17, and the middle takes 258 - 0 - 17.
  const auto steep = stroke({0, 5.5, 1, 1, 6.5, 9}, 10, 10);
  EXPECT_EQ(at(steep, 10, 4, 8), 0);
  EXPECT_EQ(at(steep, 10, 5, 8), 241);
  EXPECT_EQ(at(steep, 10, 6, 8), 17);
}

TEST(ThinStroke, ClosingAddsTheJointExtensionWhenItApplies) {
  // The closing line rises steeply into the start, the first segment leaves it mostly
  // horizontally in the same quadrant: the join record draws the first segment's extension.
  const Path closed = {0, 2, 1, 1, 9, 2, 1, 1.5, -5, 5};
  const Path open = {0, 2, 1, 1, 9, 2, 1, 1.5, -5, 1, 2, 1};
  const auto withJoin = stroke(closed, 10, 10);
  const auto without = stroke(open, 10, 10);
  EXPECT_NE(withJoin, without);
  for (int maskRow = 0; maskRow < 10; ++maskRow)
    for (int x = 0; x < 10; ++x)
      if (at(withJoin, 10, x, maskRow) != at(without, 10, x, maskRow)) {
        EXPECT_TRUE(x >= 1 && x <= 2 && maskRow >= 8) << "only next to the start: " << x << ", mask row " << maskRow;
      }
}

TEST(ThinStroke, PathsAndArguments) {
  const Path empty;
  const double none = 0;
  EXPECT_TRUE(takeSpans(bitmapThinStroke(&none, 0, 10, 10, 1, 0.25)).empty());
  const Path outside = {0, -20, -20, 1, -30, 40};
  std::uint8_t* block = bitmapThinStroke(outside.data(), 6, 10, 10, 1, 0.25);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(takeSpans(block).empty()) << "every segment beyond one side";
  const Path verb3 = {0, 1, 1, 3, 2, 2};
  EXPECT_EQ(bitmapThinStroke(verb3.data(), 6, 10, 10, 1, 0.25), nullptr);
  const Path short_ = {0, 1, 1, 1, 2};
  EXPECT_EQ(bitmapThinStroke(short_.data(), 5, 10, 10, 1, 0.25), nullptr);
  EXPECT_EQ(bitmapThinStroke(nullptr, 0, 10, 10, 1, 0.25), nullptr);
  EXPECT_EQ(bitmapThinStroke(&none, -1, 10, 10, 1, 0.25), nullptr);
  EXPECT_EQ(bitmapThinStroke(&none, 0, 0, 10, 1, 0.25), nullptr);
  // A path that begins with a line draws from (0, 0).
  EXPECT_EQ(stroke({1, 0, 5}, 10, 10), stroke({0, 0, 0, 1, 0, 5}, 10, 10));
}

TEST(ThinStroke, CurvesStayNearTheirOutline) {
  // A quadratic arch from (1, 1) over (5, 9) to (9, 1): its apex (5, 5) is drawn, the control is not.
  const auto grid = stroke({0, 1, 1, 2, 5, 9, 9, 1}, 10, 10);
  EXPECT_GT(at(grid, 10, 4, 4) + at(grid, 10, 5, 4), 200);
  EXPECT_EQ(at(grid, 10, 5, 0), 0);
  EXPECT_EQ(at(grid, 10, 5, 1), 0);
}

}  // namespace
}  // namespace tarvo::render::media::testing
