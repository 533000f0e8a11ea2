// Glyph coverage under the two surface text gammas: 1 leaves coverage as rasterised, 1.4
// thins dark text and thickens light text so the linear blend lands where a blend in the
// gamma's space would.
#include "text/glyph_gamma.h"

#include <gtest/gtest.h>

namespace tarvo::render::text {
namespace {

TEST(GlyphMaskGammaTest, GammaOneIsTheIdentity) {
  GlyphMaskGamma gamma(1.0f, 0.0f);
  for (int lum = 0; lum < 256; lum += 32)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(gamma.table(uint8_t(lum))[size_t(i)], i) << lum;
}

TEST(GlyphMaskGammaTest, GammaOnePointFourByPaintLuminance) {
  GlyphMaskGamma gamma(1.4f, 0.0f);
  struct Case {
    uint8_t r, g, b;
    uint8_t half;  // what coverage 128 becomes
  };
  // Black: 1 − (1 − 128/255)^(1/1.4); white: (128/255)^(1/1.4).
  const Case cases[] = {{0, 0, 0, 100}, {255, 255, 255, 156}, {0, 0, 255, 100}, {255, 255, 0, 156}};
  for (const auto& c : cases) {
    const auto& t = gamma.table(GlyphMaskGamma::luminance(c.r, c.g, c.b));
    EXPECT_EQ(t[128], c.half) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  // Every table keeps empty and full coverage and never decreases.
  for (int lum = 0; lum < 256; lum += 32) {
    const auto& t = gamma.table(uint8_t(lum));
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
    for (int i = 1; i < 256; ++i) ASSERT_LE(t[size_t(i - 1)], t[size_t(i)]) << lum << " at " << i;
  }
}

// A paint's table: its channels are cut to three bits before they are weighed, so colours whose
// plain weighted sum lies just over a table's edge may take the table below it. The tables
// each colour takes are Skia's.
TEST(GlyphMaskGammaTest, ColoursChooseTablesByTheirChannelsCutToThreeBits) {
  GlyphMaskGamma gamma(1.4f, 0.0f);
  struct Case {
    uint8_t r, g, b;
    int table;
  };
  const Case cases[] = {
      {26, 77, 153, 1},                                                        // weighs 71 uncut: the third table
      {255, 0, 255, 2}, {204, 26, 26, 1}, {51, 153, 51, 3}, {128, 128, 0, 4},  // 118 uncut
      {64, 64, 0, 2},   {0, 255, 0, 5},   {0, 120, 0, 2},   {150, 0, 0, 0},
      {0, 0, 255, 0},   {63, 63, 63, 1},  {64, 64, 64, 2},  {255, 255, 255, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(&gamma.table(GlyphMaskGamma::luminance(c.r, c.g, c.b)), &gamma.table(uint8_t(c.table << 5)))
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

}  // namespace
}  // namespace tarvo::render::text
