// A pen's quarter-pixel placement rounds halves away from zero, as lround does, on both
// sides of zero and at the magnitudes where a double's fraction runs out.
#include "text/glyph_cache.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvo::render::text {
namespace {

GlyphPlacement byLround(double pen) {
  const long quarters = std::lround(pen * GlyphCache::kPhases);
  const long whole =
      quarters >= 0 ? quarters / GlyphCache::kPhases : -((-quarters + GlyphCache::kPhases - 1) / GlyphCache::kPhases);
  return {whole, int(quarters - whole * GlyphCache::kPhases)};
}

TEST(GlyphPlacement, RoundsQuartersAsLroundDoes) {
  const double pens[] = {0.0,
                         -0.0,
                         0.125,
                         -0.125,
                         0.12499999999999999,
                         0.375,
                         -0.375,
                         4.9,
                         -4.9,
                         1.875,
                         -1.875,
                         2.625,
                         -2.625,
                         1e7 + 0.125,
                         -1e7 - 0.125,
                         0x1p50 + 0.125,
                         -0x1p50 - 0.125,
                         0x1p51,
                         0x1p53,
                         -0x1p53};
  for (double pen : pens) {
    SCOPED_TRACE(pen);
    const GlyphPlacement got = placeOnPhase(pen), want = byLround(pen);
    EXPECT_EQ(got.whole, want.whole);
    EXPECT_EQ(got.phase, want.phase);
  }
  // Every eighth of a pixel (the halves between quarters) and its neighbours either side.
  for (int eighths = -400; eighths <= 400; ++eighths) {
    for (double pen : {eighths / 8.0, std::nextafter(eighths / 8.0, 1e9), std::nextafter(eighths / 8.0, -1e9)}) {
      SCOPED_TRACE(pen);
      const GlyphPlacement got = placeOnPhase(pen), want = byLround(pen);
      EXPECT_EQ(got.whole, want.whole);
      EXPECT_EQ(got.phase, want.phase);
    }
  }
}

}  // namespace
}  // namespace tarvo::render::text
