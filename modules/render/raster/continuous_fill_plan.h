// What a continuous-corner box fill in one colour measures a row with over lanes: the shape
// and the map from device columns to the program's space. Data only, so the
// per-target lane file can include it.
#pragma once

#include "lanes/targets.h"
#include "raster/effects/continuous_shape.h"

#include <cstdint>

namespace tarvo::raster {

struct ContinuousFillPlan {
  effects::ContinuousShape box{0, 0, 0};
  float centerX = 0, px = 0;
  float scaleX = 1, translateX = 0;  // u = scaleX · (x + 0.5) + translateX
  float whole = 0;                   // a point at this distance or deeper is covered wholly
};

// Columns [from, to) of a row, whose results go to the outputs from index at on.
struct ContinuousFillSpan {
  int from = 0, to = 0, at = 0;
};

// Which of a call's results are covered and which are covered wholly: bit i for result i.
struct ContinuousFillBits {
  uint64_t covered = 0, deep = 0;
};

struct ContinuousFillLanes {
  // The pixels of spans (count of them) of the row whose point relative to the centre is dy
  // down, each span's results from its own index on: the program's coverage before its clamp
  // into cover (a pixel is covered where it is above 0, and its colour is the colour times
  // the clamped coverage), and the distance less the plan's whole depth into depth (0 or less
  // where the pixel is covered wholly). How far each is from 0 says how near a pixel is to
  // changing state, so a row's ends can be placed between pixels. The pixels are independent
  // of one another, so the spans' columns are worked out a register at a time across spans:
  // the short spans of both ends of a row share registers.
  void (*measure)(const ContinuousFillPlan& plan, float dy, const ContinuousFillSpan* spans, int count, float* cover,
                  float* depth);
  // The same for spans (count of them, at most 4, their at unused) each in its own row (dy
  // of its own), whose results go one after the other from index 0, at most 64 in all, a
  // whole register at a time (the outputs have a register's room past them); and the
  // results' states as bits, so that a row's ends are found without reading the results
  // back. Two rows measured in one call are worked out side by side.
  ContinuousFillBits (*measureRows)(const ContinuousFillPlan& plan, const ContinuousFillSpan* spans, const float* dy,
                                    int count, float* cover, float* depth);
};
TARVO_LANES_DECLARE(extern const ContinuousFillLanes kContinuousFillLanes)

}  // namespace tarvo::raster
