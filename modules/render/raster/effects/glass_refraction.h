// The refraction lens (kind 16) and refraction ends (kind 17): refraction-centred variants of
// the glass body over a captured backdrop. Registered under the glass program id base plus
// their numbers.
#pragma once

#include "raster/effects/effect_kernels.h"

namespace tarvo::raster::effects {

// Null for an id that is not one of these programs.
const EffectKernel* findGlassRefractionKernel(uint32_t id);

}  // namespace tarvo::raster::effects
