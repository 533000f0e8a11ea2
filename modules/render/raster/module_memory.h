#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo::raster {

// A span of an instance's linear memory named by a module address and a length. The import
// provider reads command buffers and pixels in place through these; a span that does not
// lie wholly inside the memory is refused (the provider turns that into a trap).
struct ModuleSpan {
  uint8_t* data = nullptr;
  size_t size = 0;
  explicit operator bool() const { return data != nullptr; }
};

inline ModuleSpan moduleSpan(uint8_t* memoryBase, uint64_t memorySize, uint32_t address, uint32_t length) {
  if (!memoryBase || uint64_t(address) + length > memorySize || length == 0) return {};
  return {memoryBase + address, length};
}

}  // namespace tarvo::raster
