#include "text/glyph_rows.h"

namespace tarvo::render::text {

namespace {

// v / 255 rounded to nearest for v up to 255·255.
inline unsigned div255(unsigned v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

}  // namespace

void coverageOverRow(uint8_t* dst, const uint8_t* src, int count) {
  for (int i = 0; i < count; ++i) {
    const unsigned a = dst[i], b = src[i];
    dst[i] = uint8_t(a + b - div255(a * b));
  }
}

void colorOverRow(uint8_t* pixels, const uint8_t color[4], const uint8_t* coverage, int count) {
  for (int i = 0; i < count; ++i) {
    const unsigned k = coverage[i];
    if (!k) continue;
    uint8_t* p = pixels + 4 * i;
    const unsigned keep = 255 - div255(color[3] * k);
    for (int c = 0; c < 4; ++c) {
      const unsigned v = div255(color[c] * k) + div255(p[c] * keep);
      p[c] = uint8_t(v < 255 ? v : 255);
    }
  }
}

}  // namespace tarvo::render::text
