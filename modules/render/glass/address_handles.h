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
  // Scripts pass the handles of effects they were given; the module has no type tags to check.
  bool effectUniformBytes(std::uint32_t handle, std::uint32_t* bytes) const override {
    if (handle == 0) return false;
    *bytes = static_cast<const gfx::RuntimeEffect*>(object(handle))->uniformSize();
    return true;
  }
};

}  // namespace tarvo::render::glass
