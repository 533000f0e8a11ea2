// What the variable blur's lane program reads: its children and uniforms, and the terms of the
// uniforms alone, worked out once per row call. Data only, so the per-target lane files can
// include it.
#pragma once

#include "lanes/targets.h"
#include "raster/effects/shader_dialect.h"

#include <cstdint>

namespace tarvo::raster::effects {

struct VariableBlurPlan {
  const Child* level0 = nullptr;
  const Child* atlas = nullptr;
  const Child* mask = nullptr;
  float4 lv[12];
  float levels = 0;
  float uvA[4] = {};  // columns: (c0.x, c0.y), (c1.x, c1.y)
  float uvB[2] = {};
  float maskOrigin = 0, maskHeight = 1;  // the height at least 1e-6
  float radius = 0;
  float fillLod = 0;  // the fill radius's level
  float texelX = 0, texelY = 0;
  float fillOpacity[3] = {};
  float plateOpacity = 0;
  float plateColor[3] = {};
  float colorMatrix[20] = {};
  // The scalar program's level of a blur radius (levelOfBlurRadius), for radii a whole step
  // shares.
  float (*levelOf)(float radius) = nullptr;
};

// A row of pixel centres through a map whose y does not move along it.
struct MappedRowTerms {
  int x = 0;
  float m0 = 0, uy = 0, m2 = 0, y = 0;
};

// The variable blur's row over lanes: out[i] is the program's colour at points[i], within a few
// units in the last place of the scalar program's.
struct VariableBlurLanes {
  void (*row)(const VariableBlurPlan& plan, const float2* points, int count, float4* out);
  // Those colours clamped and put onto count fully covered 8888 pixels at px from the lanes
  // (clampedColorsOverRow8888's bytes for them): source-over, or source where src.
  void (*rowOver)(const VariableBlurPlan& plan, const float2* points, int count, uint8_t* px, bool bgra, bool src);
  // The same at count pixel centres along a row whose map keeps y: point i is
  // (m0·px + uy + m2, y) for px = (x + i) + ½, px positive, worked out where the program reads it.
  void (*mappedRowOver)(const VariableBlurPlan& plan, const MappedRowTerms& row, int count, uint8_t* px, bool bgra,
                        bool src);
};
TARVO_LANES_DECLARE(extern const VariableBlurLanes kVariableBlurLanes)

}  // namespace tarvo::raster::effects
