// The refraction lens (kind 16) and refraction ends (kind 17): refraction-centred variants of
// the glass body over a captured backdrop. Registered under the glass program id base plus
// their numbers.
#pragma once

#include "lanes/targets.h"
#include "raster/effects/effect_kernels.h"

namespace tarvo::raster::effects {

// Null for an id that is not one of these programs.
const EffectKernel* findGlassRefractionKernel(uint32_t id);

// The lens's (ends false) or the ends' row on the given instruction set (kScalar: the program a
// point at a time, the form the lanes are checked against); the kernels' own rows take the best
// there is.
void glassRefractionRowOn(tarvo::lanes::Target target, bool ends, const float2* points, int count, const Uniforms& u,
                          const Child* children, float4* out);

}  // namespace tarvo::raster::effects
