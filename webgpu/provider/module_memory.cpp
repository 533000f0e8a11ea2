// Range checks for module memory: the bridge relies on them instead of the memory's guard pages,
// so a bad address from the module is an error in the import, not a fault in the process.
#include "module_memory.h"

#include <string>

namespace tarvo::webgpu::ck {

uint8_t* moduleBytes(Gpu& gpu, uint32_t address, uint64_t length) {
  if (!gpu.memoryBase || !gpu.memory) throwCanvasKitError(gpu, "CanvasKit has not reached __tarvoCanvasKitLoaded");
  if (uint64_t{address} + length > gpu.memory->size)
    throwCanvasKitError(gpu, "the " + std::to_string(length) + " bytes at " + std::to_string(address) +
                                 " lie outside the module's memory");
  return gpu.memoryBase + address;
}

std::string_view moduleText(Gpu& gpu, uint32_t address) {
  const uint8_t* start = moduleBytes(gpu, address, 0);
  const uint64_t room = gpu.memory->size - uint64_t{address};
  const void* end = std::memchr(start, 0, room);
  if (!end)
    throwCanvasKitError(gpu, "the text at " + std::to_string(address) + " does not end inside the module's memory");
  return {reinterpret_cast<const char*>(start), static_cast<size_t>(static_cast<const uint8_t*>(end) - start)};
}

}  // namespace tarvo::webgpu::ck
