// The vector loops of the blur's passes as kernels compiled once per instruction set
// (blur_box_kernels.cpp through tarvo_lane_kernels).
#pragma once

#include "lanes/targets.h"

#include <cstddef>
#include <cstdint>

namespace tarvo::raster {

// The running state of three box filters over `lanes` independent lines (blur_engine.cpp's
// BoxPass): three sums per lane, then the rings of what leaves each box a window later
// (n0, n1 and n2 steps of lanes each) and where each ring stands.
struct BoxSums {
  uint32_t* sums;
  uint32_t* ring;
  int n0, n1, n2;
  int c0, c1, c2;
  // Each output is (sum·factor + add) >> 32.
  uint32_t factor, add;
};

struct BlurBoxKernels {
  // 32-bit lanes in one register of the target: a horizontal pass runs wideLanes / channels
  // rows at once.
  int wideLanes;
  // n steps of the three boxes over `lanes` lanes (4, 16, or wideLanes with rows > 1): the
  // lanes are `rows` lines of lanes / rows bytes, line r's input at in + r·inRow and output
  // at out + r·outRow, each step inStep and outStep on. in null: no input (zeros enter);
  // out null: nothing written.
  void (*segment)(BoxSums& s, int lanes, int rows, int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out,
                  ptrdiff_t outStep, ptrdiff_t inRow, ptrdiff_t outRow);
  // acc[e] += src[e]·k for e in 0…n-1 (one tap of the exact kernel over a run of outputs).
  void (*addTap)(float* __restrict acc, const float* __restrict src, float k, size_t n);
};

TARVO_LANES_DECLARE(extern const BlurBoxKernels kBlurBoxKernels)

}  // namespace tarvo::raster
