// The first few items of a short array copied in copies of fixed sizes: a loop of single
// copies, or one copy of n items, compiles to a call to memcpy, which costs more than a few
// items do. In the build's target namespace, so a file built for a wider instruction set keeps
// its own copy.
#pragma once

#include "lanes/target_namespace.h"

#include <cstdint>
#include <cstring>

namespace tarvo::raster::few {
inline namespace TARVO_LANES_NS {

// The first n (under 2·Chunk) items of Size bytes from `from` to `to`.
template <int Size, int Chunk>
[[gnu::always_inline]] inline void copyFirst(void* to, const void* from, int n) {
  int at = 0;
  if (n & Chunk) {
    std::memcpy(static_cast<uint8_t*>(to), from, size_t(Size) * Chunk);
    at = Size * Chunk;
  }
  if constexpr (Chunk > 1)
    copyFirst<Size, Chunk / 2>(static_cast<uint8_t*>(to) + at, static_cast<const uint8_t*>(from) + at, n);
}

}  // namespace TARVO_LANES_NS
}  // namespace tarvo::raster::few
