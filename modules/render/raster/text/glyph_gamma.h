// Glyph coverage correction for a surface's text gamma: coverage is re-weighted so that a
// glyph blended linearly over the paint's opposite looks as it would blended in the
// gamma's space. The paint's luminance picks one of eight tables.
#pragma once

#include <array>
#include <cstdint>

namespace tarvo::render::text {

class GlyphMaskGamma {
 public:
  // gamma is used for both the paint and the device; contrast is the text mask boost.
  GlyphMaskGamma(float gamma, float contrast);
  // The table for a paint of this luminance (its top three bits choose).
  const std::array<uint8_t, 256>& table(uint8_t luminance) const { return tables_[luminance >> 5]; }
  // The luminance of an 8-bit colour, as the tables are chosen by: each channel is first cut
  // to the tables' three bits (spread back over 0…255), then weighed. Cutting first matters
  // for colours: (26, 77, 153) weighs 71 as it is (the third table) but 63 cut (the second).
  static uint8_t luminance(uint8_t r, uint8_t g, uint8_t b) {
    return uint8_t((level(r) * 54 + level(g) * 183 + level(b) * 19) >> 8);
  }

 private:
  // A channel cut to three bits and spread back over 0…255, as the tables are made for.
  static unsigned level(uint8_t v) {
    const unsigned i = v >> 5u;
    return (i << 5) | (i << 2) | (i >> 1);
  }

  std::array<std::array<uint8_t, 256>, 8> tables_{};
};

}  // namespace tarvo::render::text
