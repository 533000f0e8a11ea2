// Oriented, scaled bitmap draws and the reduction that precedes smaller draws.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "media/bitmaps/bitmap_draw.h"

namespace tarvo::render::media::testing {
namespace {

// An opaque colour per letter, so expectations can be drawn as letter grids.
std::array<std::uint8_t, 4> letterColour(char letter) {
  // Letters count from 1, so 'a' gives (40, 225, 7) and 'f' gives (240, 75, 42). Only 'a' to 'f'
  // are usable as they stand: at 'g', 7 x 40 = 280 would wrap in a byte.
  const auto n = static_cast<std::uint8_t>(letter - 'a' + 1);
  return {static_cast<std::uint8_t>(n * 40), static_cast<std::uint8_t>(255 - n * 30), static_cast<std::uint8_t>(n * 7),
          255};
}

// Turns a letter grid into tightly packed RGBA rows, top row first. Nothing records the width, so
// the rows must be equally long and match the size passed to the draw.
std::vector<std::uint8_t> fromLetters(const std::vector<std::string>& rows) {
  std::vector<std::uint8_t> pixels;
  for (const std::string& row : rows)
    for (char letter : row) {
      // A dot is a fully transparent pixel, the same as the zeroed target, so the dots in an
      // expected grid check that nothing was painted there.
      const auto colour = letter == '.' ? std::array<std::uint8_t, 4>{0, 0, 0, 0} : letterColour(letter);
      pixels.insert(pixels.end(), colour.begin(), colour.end());
    }
  return pixels;
}

// Six different letters in a 3 x 2 grid make all eight results distinct, so one orientation cannot
// pass for another.
TEST(BitmapDraw, EightOrientationsOfAnAsymmetricSource) {
  const std::vector<std::uint8_t> source = fromLetters({"abc", "def"});
  struct Case {
    std::int32_t code;
    std::vector<std::string> expected;  // a 5 x 5 target, drawn at (1, 1)
  };
  // To read a row, follow one edge. In code 3 the source's left column, read from the bottom up as
  // "da", becomes the top row, which is a clockwise turn.
  const Case cases[] = {
      {0, {".....", ".abc.", ".def.", ".....", "....."}}, {1, {".....", ".fed.", ".cba.", ".....", "....."}},
      {2, {".....", ".cf..", ".be..", ".ad..", "....."}},  // turned counter-clockwise
      {3, {".....", ".da..", ".eb..", ".fc..", "....."}},  // turned clockwise
      {4, {".....", ".cba.", ".fed.", ".....", "....."}},  // mirrored left to right
      {5, {".....", ".def.", ".abc.", ".....", "....."}},  // mirrored top to bottom
      {6, {".....", ".ad..", ".be..", ".cf..", "....."}},  // across the main diagonal
      {7, {".....", ".fc..", ".eb..", ".da..", "....."}},  // across the other diagonal
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> target(5 * 5 * 4, 0);
    // Bit 1 of the code is set for 2, 3, 6 and 7, the orientations that swap the axes. For these
    // the rectangle must be 2 x 3 instead of 3 x 2, so that each source pixel still covers exactly
    // one target pixel and no scaling blurs the letters.
    const bool rotated = (c.code & 2) != 0;
    const double w = rotated ? 2 : 3, h = rotated ? 3 : 2;
    ASSERT_EQ(bitmapDraw(target.data(), 5, 5, source.data(), 3, 2, 1, 1, w, h, c.code), 1) << c.code;
    // The whole 5 x 5 target is compared, so a draw that spills into the one-pixel margin fails as
    // well.
    EXPECT_EQ(target, fromLetters(c.expected)) << "orientation " << c.code;
  }
}

TEST(BitmapDraw, SourceOverWithinTheRectangleOnly) {
  // A half-transparent source over an opaque target; nothing outside the rectangle changes.
  const std::vector<std::uint8_t> source = {64, 0, 0, 128};
  std::vector<std::uint8_t> target(4 * 3 * 4);
  for (std::size_t i = 0; i < target.size(); i += 4) target[i + 2] = 200, target[i + 3] = 255;
  const std::vector<std::uint8_t> before = target;
  // One source pixel is stretched over two columns of row 1. Red is already premultiplied and
  // arrives as 64, while the target's blue becomes 200 x 127 / 255 = 99.6, stored as 100, and
  // alpha adds up to 255.
  ASSERT_EQ(bitmapDraw(target.data(), 4, 3, source.data(), 1, 1, 1, 1, 2, 1, 0), 1);
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 3; ++y) {
      const std::size_t at = static_cast<std::size_t>((y * 4 + x) * 4);
      // These are the only two pixels allowed to change; the others are compared with the copy
      // taken before the draw.
      const bool inside = y == 1 && (x == 1 || x == 2);
      const std::vector<std::uint8_t> pixel(target.begin() + static_cast<long>(at),
                                            target.begin() + static_cast<long>(at) + 4);
      const std::vector<std::uint8_t> expected =
          inside ? std::vector<std::uint8_t>{64, 0, 100, 255}
                 : std::vector<std::uint8_t>(before.begin() + static_cast<long>(at),
                                             before.begin() + static_cast<long>(at) + 4);
      EXPECT_EQ(pixel, expected) << x << "," << y;
    }
}

// Separates an empty draw, which succeeds and paints nothing, from bad arguments, which return 0.
// A width of zero or a negative height is merely empty, but a rectangle with a NaN or an infinity
// is refused.
TEST(BitmapDraw, ArgumentsAndEmptyRectangles) {
  std::vector<std::uint8_t> source(4, 255), target(16, 7);
  const std::vector<std::uint8_t> untouched = target;
  EXPECT_EQ(bitmapDraw(target.data(), 2, 2, source.data(), 1, 1, 0, 0, 0, 2, 0), 1);
  EXPECT_EQ(bitmapDraw(target.data(), 2, 2, source.data(), 1, 1, 0, 0, 2, -1, 0), 1);
  EXPECT_EQ(target, untouched) << "w or h <= 0 draws nothing";
  EXPECT_EQ(bitmapDraw(target.data(), 2, 2, source.data(), 1, 1, NAN, 0, 2, 2, 0), 0);
  EXPECT_EQ(bitmapDraw(target.data(), 2, 2, source.data(), 1, 1, 0, 0, INFINITY, 2, 0), 0);
  // Orientation codes run from 0 to 7, so both neighbours of the range are tried.
  EXPECT_EQ(bitmapDraw(target.data(), 2, 2, source.data(), 1, 1, 0, 0, 2, 2, 8), 0);
  EXPECT_EQ(bitmapDraw(target.data(), 2, 2, source.data(), 1, 1, 0, 0, 2, 2, -1), 0);
  // An empty target or source bitmap is an error, unlike an empty rectangle.
  EXPECT_EQ(bitmapDraw(target.data(), 0, 2, source.data(), 1, 1, 0, 0, 2, 2, 0), 0);
  EXPECT_EQ(bitmapDraw(target.data(), 2, 2, source.data(), 1, 0, 0, 0, 2, 2, 0), 0);
  EXPECT_EQ(bitmapDraw(target.data(), 2, 2, nullptr, 1, 1, 0, 0, 2, 2, 0), 0);
  EXPECT_EQ(target, untouched);
}

TEST(BitmapReduce, SizesFollowTheRectangleInSourceAxes) {
  // Each axis is sized on its own. 12.5 rounds up to 13; 200 is larger than the source's 100, so
  // that axis keeps 100; and 0.2 would round to 0 but is held at 1.
  const ReducedBitmap size = reducedSizeFor(25, 12.5, 100, 50);
  EXPECT_EQ(size.width, 25);
  EXPECT_EQ(size.height, 13);
  const ReducedBitmap oneAxis = reducedSizeFor(200, 0.2, 100, 50);
  EXPECT_EQ(oneAxis.width, 100) << "not smaller: kept";
  EXPECT_EQ(oneAxis.height, 1) << "at least one row";
}

// A flat image must come out flat to the byte, which holds only if the filter weights for each
// output pixel add up to one. The 50 to 13 step is not a whole ratio, so those weights differ from
// row to row.
TEST(BitmapReduce, PreservesFlatColourAndStaysPremultiplied) {
  std::vector<std::uint8_t> flat(100 * 50 * 4);
  for (std::size_t i = 0; i < flat.size(); i += 4) flat[i] = 30, flat[i + 1] = 60, flat[i + 2] = 90, flat[i + 3] = 120;
  const ReducedBitmap reduced = reduceBitmap(flat.data(), 100, 50, 25, 13);
  // The size is asserted first because the loop below builds iterators from it.
  ASSERT_EQ(reduced.pixels.size(), 25u * 13u * 4u);
  for (std::size_t i = 0; i < reduced.pixels.size(); i += 4)
    ASSERT_EQ(std::vector<std::uint8_t>(reduced.pixels.begin() + static_cast<long>(i),
                                        reduced.pixels.begin() + static_cast<long>(i) + 4),
              (std::vector<std::uint8_t>{30, 60, 90, 120}))
        << "pixel " << i / 4;
  // Stripes of opaque white and transparent: the lobes ring, yet colour never exceeds alpha.
  std::vector<std::uint8_t> stripes(100 * 50 * 4, 0);
  // p % 100 is the column, so the pattern restarts on each row and forms vertical stripes: columns
  // 0 to 2 are white, 3 to 6 clear, and so on. Sharp edges like these are where a filter with
  // negative lobes overshoots.
  for (std::size_t p = 0; p < 100 * 50; ++p)
    if ((p % 100) % 7 < 3)
      std::fill(stripes.begin() + static_cast<long>(p * 4), stripes.begin() + static_cast<long>(p * 4) + 4, 255);
  const ReducedBitmap striped = reduceBitmap(stripes.data(), 100, 50, 25, 13);
  // Colour and alpha are equal in every source pixel, so a colour byte above alpha in the result
  // would mean that the channels were rounded or clamped differently.
  for (std::size_t i = 0; i < striped.pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c) ASSERT_LE(striped.pixels[i + static_cast<std::size_t>(c)], striped.pixels[i + 3]);
}

TEST(BitmapReduce, OneOutputSampleCentresItsTaps) {
  // n = 3 to m = 1: d = 3, f = 1, taps -5 .. 7 clamped; the symmetric lobes weigh the ends equally.
  const std::vector<std::uint8_t> row = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0};
  const ReducedBitmap reduced = reduceBitmap(row.data(), 3, 1, 1, 1);
  ASSERT_EQ(reduced.pixels.size(), 4u);
  EXPECT_GT(reduced.pixels[3], 0);
  EXPECT_LT(reduced.pixels[3], 255);
}

TEST(BitmapDraw, ReducedDrawCoversTheRoundedRectangle) {
  // Unrotated into 25 x 12.5, and turned (code 3) into 12.5 x 25: both reduce to 25 x 13 in
  // source axes and cover the rectangle rounded to whole pixels (12.5 rounds to 13).
  struct Case {
    std::int32_t code;
    double w, h;
    int columns, rows;
  };
  // Code 3 swaps the axes, so its 12.5 x 25 rectangle is 25 x 12.5 as the source sees it. The
  // covered area on the target is turned as well: 13 columns by 25 rows.
  for (const Case& c : {Case{0, 25, 12.5, 25, 13}, Case{3, 12.5, 25, 13, 25}}) {
    // Opaque white everywhere, so the reduced bitmap stays opaque and an alpha of 255 or 0 alone
    // tells covered pixels from uncovered ones, edges included.
    std::vector<std::uint8_t> source(100 * 50 * 4, 255);
    std::vector<std::uint8_t> target(30 * 30 * 4, 0);
    ASSERT_EQ(bitmapDraw(target.data(), 30, 30, source.data(), 100, 50, 0, 0, c.w, c.h, c.code), 1);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x) {
        // The rectangle starts at (0, 0), so comparing with the rounded size is enough. The half
        // pixel at 12.5 must be covered fully, not blended.
        const bool inside = x < c.columns && y < c.rows;
        EXPECT_EQ(target[static_cast<std::size_t>((y * 30 + x) * 4 + 3)], inside ? 255 : 0)
            << c.code << ": " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace tarvo::render::media::testing
