// Whether a node's subtree holds rasterised content: a node marked so by the script, or a
// compositor host holding an image.
#pragma once

#include <cstdint>

#include "scene/damage/damage_services.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::scene {

bool subtreeRaster(const SceneArrays& scene, DamageServices& services, std::int32_t slot);

}  // namespace tarvo::render::scene
