// The level pyramid's downsample and resample programs over lanes of pixels (levelDownsample
// and levelResample in material_kernels.cpp, the same taps summed in the same order). Data and
// the per-target tables only, so the lane files can include it.
#pragma once

#include "lanes/targets.h"
#include "raster/effects/shader_dialect.h"

namespace tarvo::raster::effects {

struct LevelProgramPlan {
  const Child* src = nullptr;
  float originX = 0, originY = 0, f = 0, o = 0;  // the downsample's uniforms
  float srcW = 0, srcH = 0, dstW = 0, dstH = 0;  // the resample's
};

// The longest row downsampleBytes takes.
constexpr int kLevelBytesRow = 2048;

struct LevelLanes {
  void (*downsample)(const LevelProgramPlan& plan, const float2* points, int count, float4* out);
  void (*resample)(const LevelProgramPlan& plan, const float2* points, int count, float4* out);
  // The downsample's row as source-mode 8888 bytes (the clamped colours' bytes), where every
  // point's taps stand on texel centres of an 8-bit image, for at most kLevelBytesRow points;
  // else false, px untouched.
  bool (*downsampleBytes)(const LevelProgramPlan& plan, const float2* points, int count, uint8_t* px, bool bgra);
};
TARVO_LANES_DECLARE(extern const LevelLanes kLevelLanes)

}  // namespace tarvo::raster::effects
