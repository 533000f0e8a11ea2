// Blocks of glyph coverage, a row at a time: glyph masks composited over each other into a
// run's coverage, and one colour composited through coverage onto premultiplied 8888 pixels.
// Both text paths (the drawing layer's glyph runs and the direct pixel painter) go through
// these, in lanes of the best instruction set the processor has (every target gives the same
// bytes; kScalar is the one-pixel-at-a-time reference).
#pragma once

#include "lanes/targets.h"

#include <cstddef>
#include <cstdint>

namespace tarvo::render::text {

// Glyph over glyph, as drawing them one after another would composite: dst = a + b − a·b/255
// with the quotient rounded to nearest, over width × height bytes (rows stride bytes apart).
void coverageOver(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int width, int height,
                  lanes::Target target = lanes::bestTarget());

// One premultiplied colour (r, g, b, a bytes in the pixels' channel order) source-over onto
// width × height 8888 pixels under coverage k (0 keeps the pixel):
//   out = min(255, c·k/255 + p·(255 − a·k/255)/255), each quotient rounded to nearest.
void colorOver(uint8_t* pixels, size_t rowBytes, const uint8_t color[4], const uint8_t* coverage, size_t coverageStride,
               int width, int height, lanes::Target target = lanes::bestTarget());

// A block of coverage where it lands on the pixels: width × height bytes, rows stride bytes
// apart, its top-left left pixels across and top rows down from the pixels' start.
struct CoverageBlock {
  int left = 0, top = 0, width = 0, height = 0;
  const uint8_t* bytes = nullptr;
  size_t stride = 0;
};

// colorOver through each of count blocks in turn: a run's glyphs, the colour's case and the
// instruction set picked once for all of them rather than once a glyph.
void colorOverBlocks(uint8_t* pixels, size_t rowBytes, const uint8_t color[4], const CoverageBlock* blocks,
                     size_t count, lanes::Target target = lanes::bestTarget());

}  // namespace tarvo::render::text
