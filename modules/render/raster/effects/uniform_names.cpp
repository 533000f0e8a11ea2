/*
 * Resolves uniform names against a descriptor found once, in the constructor, which does not
 * return without one, so lookups use it unchecked.
 */
#include "raster/effects/uniform_names.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarvo::raster::effects {

UniformNames::UniformNames(uint32_t programId) : id_(programId), descriptor_(gfx::findEffectDescriptor(programId)) {
  if (!descriptor_) {
    std::fprintf(stderr, "[raster] effect program %u has a kernel but no declared uniforms\n", programId);
    std::abort();
  }
}

uint32_t UniformNames::operator[](std::string_view name) const {
  // A linear search on each call; names must match exactly.
  for (const gfx::UniformSlot& slot : gfx::uniformLayout(*descriptor_))
    if (slot.name == name) return slot.offset;
  std::fprintf(stderr, "[raster] effect program %u declares no uniform %s\n", id_, std::string(name).c_str());
  std::abort();
}

}  // namespace tarvo::raster::effects
