// The glass body program: a glass surface over a captured backdrop, with merging into its
// neighbours, popover arrows and contour rings. Registered under the glass program id base
// plus its number (7).
#pragma once

#include "raster/effects/effect_kernels.h"

namespace tarvo::raster::effects {

// Null for an id that is not the glass body.
const EffectKernel* findGlassBodyKernel(uint32_t id);

}  // namespace tarvo::raster::effects
