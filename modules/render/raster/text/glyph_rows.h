// Rows of glyph coverage: glyph masks composited over each other into a run's coverage, and
// one colour composited through coverage onto premultiplied 8888 pixels. Both text paths (the
// drawing layer's glyph runs and the direct pixel painter) go through these, a row at a time.
#pragma once

#include <cstdint>

namespace tarvo::render::text {

// Glyph over glyph, as drawing them one after another would composite: dst = a + b − a·b/255
// with the quotient rounded to nearest.
void coverageOverRow(uint8_t* dst, const uint8_t* src, int count);

// One premultiplied colour (r, g, b, a bytes in the pixels' channel order) source-over onto
// count 8888 pixels under coverage k (0 keeps the pixel):
//   out = min(255, c·k/255 + p·(255 − a·k/255)/255), each quotient rounded to nearest.
void colorOverRow(uint8_t* pixels, const uint8_t color[4], const uint8_t* coverage, int count);

}  // namespace tarvo::render::text
