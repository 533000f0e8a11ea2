// The native kernels of the backdrop material programs: the level sampling functions, the
// material body of the three shape families, the level downsample and resample, the colour
// matrix blender and the variable blur; the appearance programs (tint, crossfade, adaptive
// foreground, material state, adaptive ink, legacy vibrancy); the shadows' falloff correction and the
// symbol coverage's accumulate program. Registered under the glass program id base plus the
// program's number in the effect library.
#pragma once

#include "lanes/targets.h"
#include "raster/effects/effect_kernels.h"

#include <cstdint>

namespace tarvo::raster::effects {

// Null for an id that is not one of these programs.
const EffectKernel* findMaterialEffectKernel(uint32_t id);

// The variable blur's row on the given instruction set (kScalar: one pixel at a time, the
// form the lanes are checked against); the kernel's own row takes the best there is.
void variableBlurRowOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                       const Child* children, float4* out);
// Its colours clamped and put onto count fully covered 8888 pixels (the kernel's row over
// pixels, clampedColorsOverRow8888's bytes for them).
void variableBlurRowOverOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                           const Child* children, uint8_t* px, bool bgra, bool src);
// The same at a row's centres (the kernel's row over pixels): mappedRowCentres' points.
void variableBlurCentresOverOn(tarvo::lanes::Target target, const RowCentres& row, int count, const Uniforms& u,
                               const Child* children, uint8_t* px, bool bgra, bool src);

// The continuous material body's row on the given instruction set (kScalar: the one-pixel
// reference); the kernel's own row takes the best there is.
void continuousMaterialRowOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                             const Child* children, float4* out);
// The popover's and the group's material bodies likewise.
void popoverMaterialRowOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                          const Child* children, float4* out);
void groupMaterialRowOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                        const Child* children, float4* out);

// A blur radius in pixels to a pyramid level: max(0, log2(r < 2 ? 0.5 r + 1 : r)).
float levelOfBlurRadius(float r);

// The level pyramid as the programs read it: level0 at full resolution, atlas with the
// smaller levels side by side, their rectangles (lv) and count, and whether samples near a
// level's edge fade (the variable blur) or not (the materials).
struct LevelSampler {
  const Child* level0;
  const Child* atlas;
  float4 lv[12];
  float levels;
  bool normalizeEdges;
  // Level i at normalised backdrop coordinates uv; transparent for anything but 0 to 11.
  float4 level(float i, float2 uv) const;
  // Between the two levels around lod (clamped to the valid ones).
  float4 mip(float2 uv, float lod) const;
};

// The material state as the state pixel holds it.
struct MaterialStatePixel {
  float current = 0, target = 0, timer = 0, initialised = 0;
};
struct MaterialStateInputs {
  float probeLuma = 0;  // luma709 of the nine-probe mean
  float lightAppearance = 0, followsAppearance = 0;
  float switchLumaLow = 0, switchLumaHigh = 0;
  float elapsed = 0, debounce = 1, transition = 1, throttle = 1;  // seconds
};
// One frame of the material state machine: debounce, throttle and transition.
MaterialStatePixel materialStateStep(const MaterialStatePixel& previous, const MaterialStateInputs& in);

}  // namespace tarvo::raster::effects
