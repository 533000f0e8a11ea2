// Blocks handed across the module boundary. Each block remembers its size so that a release
// with the wrong size is caught (and traps) instead of corrupting the heap.
#pragma once

#include <cstddef>

namespace metalair {

[[noreturn]] void air_trap();

// n must be at least 1; exhausted memory traps.
void* heap_alloc(std::size_t n);
// Traps unless block came from heap_alloc with this very size.
void heap_free(void* block, std::size_t n);

}  // namespace metalair
