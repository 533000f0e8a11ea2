// Rows of 8-bit coverage combined in lanes (coverage_rows.cpp, compiled once per instruction
// set): a draw's mask scaled by its clip's, the bytes the one-pixel div255(m·c) gives.
#pragma once

#include "lanes/targets.h"

#include <cstdint>

namespace tarvo::raster {

struct CoverageRowKernels {
  // out[i] = div255(mask[i] · clip[i]) for count pixels; `vector` false works them one at a
  // time (the reference every target gives the bytes of).
  void (*scaled)(uint8_t* out, const uint8_t* mask, const uint8_t* clip, int count, bool vector);
};
TARVO_LANES_DECLARE(extern const CoverageRowKernels kCoverageRowKernels)

// mask scaled by clip into out through target's kernel (the best target by default).
void scaledCoverageRow(uint8_t* out, const uint8_t* mask, const uint8_t* clip, int count,
                       lanes::Target target = lanes::bestTarget());

}  // namespace tarvo::raster
