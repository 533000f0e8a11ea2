// What the continuous family's fill and edge band programs read over lanes: the shape and the
// programs' uniforms. Data only, so the per-target lane files can include it.
#pragma once

#include "lanes/targets.h"
#include "raster/effects/continuous_shape.h"
#include "raster/effects/shader_dialect.h"

namespace tarvo::raster::effects {

struct ShapeProgramPlan {
  ContinuousShape box{0, 0, 0};
  float centerX = 0, centerY = 0, px = 0;
  float offset = 0;  // the fill's
  // The band's: its direction, and its heights, spreads and softenings, four components each
  // as the uniforms hold them.
  float dir[2] = {};
  float heights[4] = {}, spreads[4] = {}, amounts[4] = {};
  float curvature = 0;
};

// The continuous fill and band rows over lanes: out[i] is the program's colour at points[i],
// the same bits as the one-pixel program's.
struct ShapeProgramLanes {
  void (*fill)(const ShapeProgramPlan& plan, const float2* points, int count, float4* out);
  void (*band)(const ShapeProgramPlan& plan, const float2* points, int count, float4* out);
};
TARVO_LANES_DECLARE(extern const ShapeProgramLanes kShapeProgramLanes)

}  // namespace tarvo::raster::effects
