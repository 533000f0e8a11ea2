// Premultiplying and unpremultiplying: the rounding rules on a table of edge values, and the
// rows (in lanes) giving the single pixel's bytes for every colour and alpha.
#include "lanes/pixel_conversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvo::lanes {
namespace {

// The table fixes hand-worked values, and the loops after it compare all 65536 pairs with
// floating-point quotients. At colour 128 and alpha 254, 128·254/255 is 127.498 and gives 127,
// while 128·255/254 is 128.504 and gives 129.
TEST(PixelConversions, EdgeValuesRoundToNearestAndAlphaZeroClears) {
  struct Case {
    unsigned colour, alpha;
    uint8_t premultiplied, unpremultiplied;
  };
  // premultiplied = round(c·a/255); unpremultiplied = min(255, round(c·255/a)), 0 at alpha 0.
  const Case cases[] = {
      {0, 0, 0, 0},         {1, 0, 0, 0},         {127, 0, 0, 0},       {128, 0, 0, 0},       {254, 0, 0, 0},
      {255, 0, 0, 0},       {0, 1, 0, 0},         {1, 1, 0, 255},       {127, 1, 0, 255},     {128, 1, 1, 255},
      {254, 1, 1, 255},     {255, 1, 1, 255},     {0, 254, 0, 0},       {1, 254, 1, 1},       {127, 254, 127, 128},
      {128, 254, 127, 129}, {254, 254, 253, 255}, {255, 254, 254, 255}, {0, 255, 0, 0},       {1, 255, 1, 1},
      {127, 255, 127, 127}, {128, 255, 128, 128}, {254, 255, 254, 254}, {255, 255, 255, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(premultiplyChannel(c.colour, c.alpha), c.premultiplied) << c.colour << " at " << c.alpha;
    EXPECT_EQ(unpremultiplyChannel(c.colour, c.alpha), c.unpremultiplied) << c.colour << " at " << c.alpha;
  }
  // Against the exact quotients for every pair.
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned c = 0; c < 256; ++c) {
      // Adding 0.5 before the floor rounds to nearest: at alpha 1, colour 127 is 0.498 and gives
      // 0, and 128 is 0.502 and gives 1. No tie can occur, because 2·c·a is even and an odd
      // multiple of 255 is odd.
      ASSERT_EQ(premultiplyChannel(c, a), uint8_t(std::floor(c * a / 255.0 + 0.5))) << c << " " << a;
      // Ties do occur here and go up: colour 1 at alpha 2 is 127.5 and gives 128. The check on a
      // avoids a division by zero, and the minimum caps colours greater than their alpha.
      const double straight = a ? std::min(255.0, std::floor(c * 255.0 / a + 0.5)) : 0.0;
      ASSERT_EQ(unpremultiplyChannel(c, a), uint8_t(straight)) << c << " " << a;
    }
}

// The truncating rule: integer division, alpha 0 and 255 leaving the colour as it is.
TEST(PixelConversions, TruncatedQuotientKeepsTransparentAndOpaqueColours) {
  const unsigned pixel[4] = {100, 50, 25, 128};
  EXPECT_EQ(unpremultiplyChannelTruncated(pixel[0], pixel[3]), 199);
  // 50·255/128 is 99.6, so truncation gives 99 where rounding to nearest would give 100.
  EXPECT_EQ(unpremultiplyChannelTruncated(pixel[1], pixel[3]), 99);
  EXPECT_EQ(unpremultiplyChannelTruncated(pixel[2], pixel[3]), 49);
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned c = 0; c < 256; ++c) {
      // Alpha 255 needs no case of its own, since c·255/255 is c.
      const unsigned want = a == 0 ? c : std::min(255u, c * 255 / a);
      ASSERT_EQ(unpremultiplyChannelTruncated(c, a), want) << c << " " << a;
    }
}

// Every colour at every alpha, in rows whose lengths end inside a register, in both channel
// orders and in place.
TEST(PixelConversions, RowsGiveThePixelsBytes) {
  std::vector<uint8_t> row;
  // The second and third channels are derived from c by different formulas, so a mix-up of the
  // channel order changes the bytes for most pixels.
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned c = 0; c < 256; ++c)
      row.insert(row.end(), {uint8_t(c), uint8_t(255 - c), uint8_t(c / 3), uint8_t(a)});
  // The full row has 65536 pixels; 65533, 5 and 1 leave a remainder after whole registers.
  for (size_t count : {row.size() / 4, row.size() / 4 - 3, size_t(5), size_t(1)}) {
    for (bool swap : {false, true}) {
      std::vector<uint8_t> premultiplied(count * 4), inPlace(row.begin(), row.begin() + count * 4);
      premultiplyRow(row.data(), premultiplied.data(), count, swap);
      premultiplyRow(inPlace.data(), inPlace.data(), count, swap);
      EXPECT_EQ(inPlace, premultiplied);
      for (size_t i = 0; i < count; ++i) {
        uint8_t want[4] = {row[4 * i], row[4 * i + 1], row[4 * i + 2], row[4 * i + 3]};
        // premultiplyPixel overwrites its argument, so it is given a copy of the source pixel.
        premultiplyPixel(want, swap);
        ASSERT_EQ(std::vector<uint8_t>(want, want + 4),
                  std::vector<uint8_t>(premultiplied.begin() + 4 * i, premultiplied.begin() + 4 * i + 4))
            << "pixel " << i << (swap ? " swapped" : "");
        // Row and pixel could agree on a wrong answer, so one channel is also held against
        // premultiplyChannel. With swap, the first input channel lands in the third output slot.
        EXPECT_EQ(want[swap ? 2 : 0], premultiplyChannel(row[4 * i], row[4 * i + 3]));
      }
    }
    for (bool swap : {false, true})
      for (AlphaZero zero : {AlphaZero::clear, AlphaZero::keep}) {
        std::vector<uint8_t> straight(count * 4), inPlaceStraight(row.begin(), row.begin() + count * 4);
        unpremultiplyRow(row.data(), straight.data(), count, swap, zero);
        unpremultiplyRow(inPlaceStraight.data(), inPlaceStraight.data(), count, swap, zero);
        EXPECT_EQ(inPlaceStraight, straight);
        for (size_t i = 0; i < count; ++i) {
          uint8_t want[4];
          unpremultiplyPixel(&row[4 * i], want, swap, zero);
          ASSERT_EQ(std::vector<uint8_t>(want, want + 4),
                    std::vector<uint8_t>(straight.begin() + 4 * i, straight.begin() + 4 * i + 4))
              << "pixel " << i << (swap ? " swapped" : "") << (zero == AlphaZero::keep ? " keeping" : "");
          const unsigned a = row[4 * i + 3];
          // With AlphaZero::keep, a pixel at alpha 0 passes its colours through, though swap still
          // reorders them; with clear, unpremultiplyChannel supplies the expected 0.
          const bool kept = a == 0 && zero == AlphaZero::keep;
          EXPECT_EQ(want[swap ? 2 : 0], kept ? row[4 * i] : unpremultiplyChannel(row[4 * i], a));
          EXPECT_EQ(want[1], kept ? row[4 * i + 1] : unpremultiplyChannel(row[4 * i + 1], a));
          EXPECT_EQ(want[swap ? 0 : 2], kept ? row[4 * i + 2] : unpremultiplyChannel(row[4 * i + 2], a));
        }
      }
  }
}

}  // namespace
}  // namespace tarvo::lanes
