// The lighter glass programs without a backdrop: the container body (kind 14) and edge (15),
// and the lens fold (18), a fold distortion of any content. Registered under the glass
// program id base plus their numbers.
#pragma once

#include "raster/effects/effect_kernels.h"

namespace tarvo::raster::effects {

// Null for an id that is not one of these programs.
const EffectKernel* findGlassContainerKernel(uint32_t id);

}  // namespace tarvo::raster::effects
