// The C library's break for modules whose scripts keep views of the memory: the memory grows in
// whole pages and the scripts are told, since their views go stale when it grows. Included by one
// source of each such module, which defines `sbrk` over it.
#pragma once

#include <cerrno>
#include <cstdint>

extern "C" {
__attribute__((import_module("env"), import_name("emscripten_notify_memory_growth"))) void
emscripten_notify_memory_growth(uint32_t memoryIndex);
}

namespace tarvo::module_support {

inline void* notifyingSbrk(intptr_t increment) {
  constexpr uintptr_t kPageSize = 65536;
  if (increment == 0) return reinterpret_cast<void*>(__builtin_wasm_memory_size(0) * kPageSize);
  if (increment < 0 || static_cast<uintptr_t>(increment) % kPageSize != 0) {
    errno = EINVAL;
    return reinterpret_cast<void*>(-1);
  }
  const uintptr_t previous = __builtin_wasm_memory_grow(0, static_cast<uintptr_t>(increment) / kPageSize);
  if (previous == SIZE_MAX) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  emscripten_notify_memory_growth(0);
  return reinterpret_cast<void*>(previous * kPageSize);
}

}  // namespace tarvo::module_support
