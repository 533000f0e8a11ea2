/*
 * Maps effect program ids to native kernels. A small table holds the programs listed here, two of
 * them written in this file, and ids it lacks are passed on to the glass and material lookups. The
 * decoder and the drawing code then work through the entry's function pointers, where null means
 * the program has no such form.
 */
#include "effect_kernels.h"

#include "gfx/effect_programs.h"
#include "raster/effects/continuous_shape.h"
#include "raster/effects/glass_body.h"
#include "raster/effects/glass_container.h"
#include "raster/effects/glass_kernels.h"
#include "raster/effects/glass_refraction.h"
#include "raster/effects/material_kernels.h"
#include "raster/effects/svg_programs.h"
#include "raster/effects/touch_ripple.h"

namespace tarvo::raster::effects {

namespace {

// checkerboard: uniforms cellSize (float, offset 0), tint (float4, offset 4); child content.
float4 checkerboard(float2 p, const Uniforms& u, const Child* children) {
  float cell = std::max(u.f(0), 1e-3f);
  // Flooring keeps cells even across zero: with cell 10, (-3, 4) sums to -1 + 0, whose remainder
  // is -1, so it is tinted.
  bool even = (int64_t(std::floor(p.x / cell)) + int64_t(std::floor(p.y / cell))) % 2 == 0;
  if (even) return children[0].eval(p);
  float4 tint = u.f4(4);
  float a = clamp(tint.a, 0, 1);
  return {clamp(tint.r, 0, 1) * a, clamp(tint.g, 0, 1) * a, clamp(tint.b, 0, 1) * a, a};
}

// lighten_mix: uniform amount (float, offset 0); reads the destination.
float4 lightenMix(float4 src, float4 dst, const Uniforms& u) { return mix(dst, max(src, dst), clamp(u.f(0), 0, 1)); }

// Entries are positional: id, shader, blender, colorFilter, shaderRow. A misplaced pointer would
// change the program's role.
const EffectKernel kKernels[] = {
    {gfx::kEffectCheckerboard, &checkerboard, nullptr},
    {gfx::kEffectLightenMix, nullptr, &lightenMix},
    // continuous_shape: uniforms center (float2, offset 0), halfSize (float2, 8), radius
    // (float, 16), px (float, 20); child source.
    {gfx::kEffectContinuousShape, &continuousShapeProgram, nullptr, nullptr, &continuousShapeProgramRow},
    {gfx::kEffectTouchRipple, &touchRipple, nullptr},
    {gfx::kEffectSvgArithmetic, nullptr, &svgArithmetic},
    {gfx::kEffectSvgSourceColor, nullptr, nullptr, &svgSourceColor},
};

}  // namespace

// The first match wins, so an id in the table hides the same id in a later lookup.
const EffectKernel* findEffectKernel(uint32_t id) {
  for (const EffectKernel& k : kKernels)
    if (k.id == id) return &k;
  if (const EffectKernel* k = findGlassEffectKernel(id)) return k;
  if (const EffectKernel* k = findGlassBodyKernel(id)) return k;
  if (const EffectKernel* k = findGlassContainerKernel(id)) return k;
  if (const EffectKernel* k = findGlassRefractionKernel(id)) return k;
  return findMaterialEffectKernel(id);
}

}  // namespace tarvo::raster::effects
