// What the refraction programs' lane form reads: the uniforms, the children and the terms of
// the uniforms alone (the backdrop scheme, the dark-context grid, the material weights), worked
// out once per row call by the scalar program's constructor. Data only, so the per-target
// lane files can include it.
#pragma once

#include "lanes/targets.h"
#include "raster/effects/continuous_shape.h"
#include "raster/effects/glass_uniforms.h"

namespace tarvo::raster::effects::glass {

struct RefractionPlan {
  const GlassUniforms* u = nullptr;
  const Child* bg = nullptr;
  const Child* sharpBg = nullptr;
  v2 halfSize;
  float pw = 0;  // a device pixel in points
  float light = 0, lightMaterial = 0, darkMaterial = 0;
  float lightSurface = 0, gridLuma = 0;
  // The continuous-corner box of each corner (top-left, top-right, bottom-right, bottom-left).
  ContinuousShape boxes[4] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
};

// The refraction lens's and ends' rows over lanes: out[i] is the program's colour at points[i]
// (finite, alpha in 0…1), within a few units in the last place of the scalar program's.
struct RefractionLanes {
  void (*lens)(const RefractionPlan& plan, const float2* points, int count, float4* out);
  void (*ends)(const RefractionPlan& plan, const float2* points, int count, float4* out);
};
TARVO_LANES_DECLARE(extern const RefractionLanes kRefractionLanes)

}  // namespace tarvo::raster::effects::glass
