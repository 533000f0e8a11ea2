// The native kernels of the glass shape programs: coverage, fill, band and warp of the three
// shape families (continuous corners, popover, group), the continuous shape coverage, the
// shape pair field, the field warp, the field blur and the popover shadow. Registered under
// the program ids the effect library composes them with (the glass program id base plus the
// program's number).
#pragma once

#include "raster/effects/effect_kernels.h"

#include <cstdint>

namespace tarvo::raster::effects {

// The registry ids of these programs: base + the program's number.
inline constexpr uint32_t kGlassProgramIdBase = 0x100;

// Null for an id that is not one of these programs.
const EffectKernel* findGlassEffectKernel(uint32_t id);

// The continuous shape coverage (child source times the shape's coverage; uniforms center,
// halfSize, radius, px), per pixel and over a row: the box fill's program.
float4 continuousShapeProgram(float2 p, const Uniforms& u, const Child* children);
void continuousShapeProgramRow(const float2* points, int count, const Uniforms& u, const Child* children, float4* out);

// The fill's easing: the cubic bezier with controls (0.60938, 0.00663), (0.47124, 0.99115)
// solved for x by Newton steps, returning its y.
float glassFillEasing(float x);

}  // namespace tarvo::raster::effects
