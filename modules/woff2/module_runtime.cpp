// What the wasm32 build needs from its C and C++ runtime beyond the C library: memory
// growth that tells the scripts (their views of the memory go stale when it grows), and
// allocation that ends the module with a message when memory is exhausted, since the
// library is built without exceptions.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "../module_support/notifying_sbrk.h"

extern "C" {

// The C library's allocator grows the memory only through this.
void* sbrk(intptr_t increment) { return tarvo::module_support::notifyingSbrk(increment); }

}  // extern "C"

namespace {

[[noreturn]] void outOfMemory() {
  std::fputs("[woff2] out of memory\n", stderr);
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (block == nullptr) outOfMemory();
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
