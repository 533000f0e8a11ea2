// What a continuous-corner box fill in one colour measures a row with over lanes: the shape,
// the map from device columns to the program's space and the colour. Data only, so the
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
    float color[4] = {};               // the colour child's, premultiplied
    float alpha = 1;                   // the draw's
    float whole = 0;                   // a point at this distance or deeper is covered wholly
};

// Per pixel of a measured run: whether the program covers it at all, and whether it lies deep
// enough inside to be covered wholly.
enum ContinuousFillFlag : uint8_t { kFillCovered = 1, kFillDeep = 2 };

// Columns [from, to) of a row.
struct ContinuousFillSpan {
    int from = 0, to = 0;
};

struct ContinuousFillLanes {
    // The pixels of spans (count of them) of the row whose point relative to the centre is dy
    // down: the program's colours, clamped as a program's are and times alpha, into out (four
    // floats a pixel), and their flags, both indexed from column left. The pixels are
    // independent of one another, so the spans of both ends of a row measured in one call
    // are in flight at once.
    void (*measure)(const ContinuousFillPlan& plan, float dy, const ContinuousFillSpan* spans, int count, int left,
                    float* out, uint8_t* flags);
};
TARVO_LANES_DECLARE(extern const ContinuousFillLanes kContinuousFillLanes)

}  // namespace tarvo::raster
