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
    // The luminance of an 8-bit colour, as the tables are chosen by.
    static uint8_t luminance(uint8_t r, uint8_t g, uint8_t b) { return uint8_t((r * 54 + g * 183 + b * 19) >> 8); }

private:
    std::array<std::array<uint8_t, 256>, 8> tables_{};
};

}  // namespace tarvo::render::text
