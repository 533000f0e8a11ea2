// Handles as the module build passes them: the module address of the object itself.
#pragma once

#include <cstdint>

#include "glass/glass_programs.h"

namespace tarvo::render::glass {

class AddressHandles final : public ObjectHandles {
 public:
  gfx::RefCounted* object(std::uint32_t handle) const override {
    return reinterpret_cast<gfx::RefCounted*>(static_cast<std::uintptr_t>(handle));
  }
  // A handle naming another kind of object has no uniform block.
  bool effectUniformBytes(std::uint32_t handle, std::uint32_t* bytes) const override {
    const gfx::RuntimeEffect* effect = runtimeEffect(handle);
    if (effect == nullptr) return false;
    *bytes = effect->uniformSize();
    return true;
  }
};

}  // namespace tarvo::render::glass
