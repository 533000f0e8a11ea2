// Rows of premultiplied colours blended onto 8-bit premultiplied pixels with any of the 29
// modes, in float lanes (blend_rows.cpp, compiled once per instruction set): the bytes
// blend() and the one-pixel loop give, pixel for pixel.
#pragma once

#include "lanes/targets.h"

#include <cstdint>

namespace tarvo::raster {

struct BlendRowKernels {
  // Blends count colours (premultiplied r, g, b, a floats; srcStep 4 walks them, 0 repeats
  // the first) onto count 8888 pixels at dst (BGRA order when bgra) with mode, a
  // gfx::BlendMode, each result mixed with the pixel by coverage/255 (coverage null: full;
  // a pixel of coverage 0 keeps its bytes), clamped and rounded to bytes.
  void (*blendRow)(int mode, const float* src, int srcStep, uint8_t* dst, const uint8_t* coverage, int count,
                   bool bgra);
  // blendRow() of count source pixels in dst's format (8888, premultiplied) each scaled by
  // alpha: a layer drawn back onto its parent.
  void (*blendPixelsRow)(int mode, const uint8_t* src, float alpha, uint8_t* dst, const uint8_t* coverage, int count,
                         bool bgra);
  // blendRow() onto count premultiplied float colours at dst (r, g, b, a each), left as
  // floats for a destination of another format (F16, A8) to store: a pixel of coverage 0
  // keeps its colour, and nothing is clamped.
  void (*blendFloatRow)(int mode, const float* src, int srcStep, float* dst, const uint8_t* coverage, int count);
  // count F16 pixels (four halves each) as four floats each: halfToFloat's values.
  void (*halfRowToFloats)(const uint8_t* px, int count, float* out);
  // count colours of four floats stored as F16 pixels: floatToHalf's halves; a pixel of
  // coverage 0 is not written (coverage null: every pixel is).
  void (*floatsToHalfRow)(const float* in, const uint8_t* coverage, int count, uint8_t* px);
};
TARVO_LANES_DECLARE(extern const BlendRowKernels kBlendRowKernels)

// The table for lanes::bestTarget(), picked once.
const BlendRowKernels& blendRowKernels();
const BlendRowKernels& blendRowKernels(lanes::Target target);

}  // namespace tarvo::raster
