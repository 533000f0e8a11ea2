/*
 * Holds the one-pixel-at-a-time blending loops and the choice between them and the vector kernels.
 * A call for any target but kScalar goes straight to that target's kernel table; the loops here
 * are the arithmetic the kernels must match byte for byte.
 */
#include "text/glyph_rows.h"

#include "text/glyph_row_kernels.h"

#include "lanes/lanes.h"

namespace tarvo::render::text {

void coverageOver(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int width, int height,
                  lanes::Target target) {
  if (width <= 0 || height <= 0) return;
  if (target != lanes::Target::kScalar)
    return TARVO_LANES_PICK(target, kGlyphRowKernels).coverageOver(dst, dstStride, src, srcStride, width, height);
  for (int y = 0; y < height; ++y, dst += dstStride, src += srcStride) {
    for (int i = 0; i < width; ++i) {
      const unsigned a = dst[i], b = src[i];
      // Two half-covered masks, 128 and 128, give 256 − 64 = 192; full over full gives 255, so the
      // sum fits a byte.
      dst[i] = uint8_t(a + b - lanes::div255(a * b));
    }
  }
}

void colorOverBlocks(uint8_t* pixels, size_t rowBytes, const uint8_t color[4], const CoverageBlock* blocks,
                     size_t count, lanes::Target target) {
  if (target != lanes::Target::kScalar)
    return TARVO_LANES_PICK(target, kGlyphRowKernels).colorOverBlocks(pixels, rowBytes, color, blocks, count);
  // Empty blocks need no test here: colorOver returns early for them.
  for (size_t i = 0; i < count; ++i) {
    const CoverageBlock& b = blocks[i];
    colorOver(pixels + size_t(b.top) * rowBytes + size_t(b.left) * 4, rowBytes, color, b.bytes, b.stride, b.width,
              b.height, target);
  }
}

void colorOver(uint8_t* pixels, size_t rowBytes, const uint8_t color[4], const uint8_t* coverage, size_t coverageStride,
               int width, int height, lanes::Target target) {
  if (width <= 0 || height <= 0) return;
  if (target != lanes::Target::kScalar)
    return TARVO_LANES_PICK(target, kGlyphRowKernels)
        .colorOver(pixels, rowBytes, color, coverage, coverageStride, width, height);
  for (int y = 0; y < height; ++y, pixels += rowBytes, coverage += coverageStride) {
    for (int i = 0; i < width; ++i) {
      const unsigned k = coverage[i];
      if (!k) continue;
      uint8_t* p = pixels + 4 * i;
      const unsigned keep = 255 - lanes::div255(color[3] * k);
      for (int c = 0; c < 4; ++c) {
        const unsigned v = lanes::div255(color[c] * k) + lanes::div255(p[c] * keep);
        // With no channel above its alpha the sum stays within 255. The clamp is for one that is:
        // 255 with alpha 128, fully covered over 255, gives 255 + 127 = 382.
        p[c] = uint8_t(v < 255 ? v : 255);
      }
    }
  }
}

}  // namespace tarvo::render::text
