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

}  // namespace
}  // namespace tarvo::render::text
