// Bilinear image rows under an affine map, in float lanes (image_rows.cpp, compiled once per
// instruction set): ImageSampler's linear samples of 8-bit texels, bit for bit, with the map,
// the taps' limits and the mixes done for many pixels at once.
#pragma once

#include "lanes/targets.h"

#include <cstdint>

namespace tarvo::raster {

struct AffineLinearRow {
    const uint8_t* texels;  // RGBA, premultiplied, width texels a row
    int width;
    int left, top, right, bottom;  // inclusive texel limits
    float m[6];                    // device → texel map: u = m0·x + m1·y + m2, v = m3·x + m4·y + m5
};

struct ImageRowKernels {
    // The colours (premultiplied r, g, b, a floats) of count pixels from (x, y) rightwards:
    // each pixel centre mapped, less half a texel, its four texels clamped to the limits and
    // mixed across then down, as ImageSampler::linearAt mixes them.
    void (*affineLinear)(const AffineLinearRow& image, int x, int y, int count, float* out);
};
TARVO_LANES_DECLARE(extern const ImageRowKernels kImageRowKernels)

const ImageRowKernels& imageRowKernels();
const ImageRowKernels& imageRowKernels(lanes::Target target);

}  // namespace tarvo::raster
