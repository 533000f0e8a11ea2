// The glyph row kernels, compiled once per instruction set (glyph_row_kernels.cpp); glyph_rows.h
// is what callers use.
#pragma once

#include "text/glyph_rows.h"

#include "lanes/targets.h"

#include <cstddef>
#include <cstdint>

namespace tarvo::render::text {

struct GlyphRowKernels {
  void (*coverageOver)(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int width, int height);
  void (*colorOver)(uint8_t* pixels, size_t rowBytes, const uint8_t color[4], const uint8_t* coverage,
                    size_t coverageStride, int width, int height);
  void (*colorOverBlocks)(uint8_t* pixels, size_t rowBytes, const uint8_t color[4], const CoverageBlock* blocks,
                          size_t count);
};

TARVO_LANES_DECLARE(extern const GlyphRowKernels kGlyphRowKernels)

}  // namespace tarvo::render::text
