// The calls that open each frame of a surface, in the frame driver's order, before the paint
// walk: the program-side frame state, the frame glass record, then the backdrop cache's pass
// over the surface's damage.
#pragma once

#include <cstdint>

#include "glass/glass_state.h"
#include "scene/damage/damage_registry.h"

namespace tarvo::render::glass {

// The cache's frame pass with the accumulator's damage (0: no accumulator, every entry goes);
// fatal for an id that names no accumulator. Returns the number of entries invalidated.
std::int32_t cacheFrame(GlassState& glass, scene::DamageRegistry& damage, std::int32_t accumulator, double key,
                        double scale);

// All three, as the frame driver makes them for one surface.
std::int32_t openGlassFrame(GlassState& glass, scene::DamageRegistry& damage, std::uint32_t surface,
                            std::int32_t accumulator, double key, double scale, double programValue, double frameValue);

}  // namespace tarvo::render::glass
