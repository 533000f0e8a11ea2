// Module memory as the gfx_* entries reach it: a span of an instance's memory (empty when it
// lies outside) and the failure message for one that does.
#pragma once

#include <cstdint>
#include <string>

#include "gfx_provider.h"
#include "raster/module_memory.h"

namespace tarvo::render::raster {

inline tarvo::raster::ModuleSpan span(GfxBinding& binding, uint32_t address, uint64_t length) {
  if (binding.memory == nullptr || length > UINT32_MAX) return {};
  return tarvo::raster::moduleSpan(binding.memory->data, binding.memory->size, address, uint32_t(length));
}

inline std::string outside(const char* entry, const char* what, uint32_t address, uint64_t length) {
  return std::string(entry) + ": " + what + " " + std::to_string(address) + "+" + std::to_string(length) +
         " lies outside module memory";
}

}  // namespace tarvo::render::raster
