// A program's uniforms found by name in its one declaration (the effect table of
// gfx/effect_programs.h), so a kernel reads each value at its declared offset instead of
// counting positions in a second copy of the list.
#pragma once

#include "gfx/effect_programs.h"

#include <cstdint>
#include <string_view>

namespace tarvo::raster::effects {

class UniformNames {
 public:
  // The declaration of program id; a program without one is a fault of the build (the
  // registry only binds kernels to declared programs) and ends the process with a message.
  explicit UniformNames(uint32_t programId);
  // The byte offset of the uniform called name; a name the declaration lacks ends the process
  // with a message, as above.
  uint32_t operator[](std::string_view name) const;

 private:
  uint32_t id_;
  const gfx::EffectDescriptor* descriptor_;
};

}  // namespace tarvo::raster::effects
