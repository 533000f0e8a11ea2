// The glass body program: a glass surface over a captured backdrop, with merging into its
// neighbours, popover arrows and contour rings. Registered under the glass program id base
// plus its number (7).
#pragma once

#include "lanes/targets.h"
#include "raster/effects/effect_kernels.h"

namespace tarvo::raster::effects {

// Null for an id that is not the glass body.
const EffectKernel* findGlassBodyKernel(uint32_t id);

// The kernel's row on the given instruction set (kScalar: the program one pixel at a time, the
// scalar form the lanes are measured against); the kernel's own row takes the best there is.
void glassBodyRowOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                    const Child* children, float4* out);

}  // namespace tarvo::raster::effects
