#pragma once
// The module's structures, arrays and texts as the imports read them: every range is checked
// against the memory's current size once, then fields are plain loads at base + address.

#include "canvas_kit.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarvo::webgpu::ck {

// Bytes [address, address + length) of module memory; raises when they are not all inside it,
// or when the instance never received its memory.
uint8_t* moduleBytes(Gpu& gpu, uint32_t address, uint64_t length);
// The NUL-terminated text at `address` (without its NUL); raises when no NUL lies inside memory.
std::string_view moduleText(Gpu& gpu, uint32_t address);

// One structure of the module, checked as a whole when it is taken.
class ModuleRecord {
 public:
  ModuleRecord(Gpu& gpu, uint32_t address, uint64_t size) : bytes_(moduleBytes(gpu, address, size)) {}

  uint32_t u32(uint32_t offset) const { return load<uint32_t>(offset); }
  int32_t i32(uint32_t offset) const { return load<int32_t>(offset); }
  uint64_t u64(uint32_t offset) const { return load<uint64_t>(offset); }
  float f32(uint32_t offset) const { return load<float>(offset); }
  double f64(uint32_t offset) const { return load<double>(offset); }

 private:
  template <typename T>
  T load(uint32_t offset) const {
    T value;
    std::memcpy(&value, bytes_ + offset, sizeof value);
    return value;
  }
  const uint8_t* bytes_;
};

// A module enum value in Dawn's numbering, typed for the Dawn field it fills.
template <typename DawnEnum>
DawnEnum moduleEnum(const Gpu& gpu, CkEnum which, uint32_t value, DawnEnum fallback) {
  return static_cast<DawnEnum>(translateEnum(gpu, which, value, static_cast<uint32_t>(fallback)));
}

}  // namespace tarvo::webgpu::ck
