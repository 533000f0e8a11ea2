#pragma once

#include <cstdlib>
#include <memory>

namespace tarvo::app {

// Owns memory from malloc, calloc or aligned_alloc. Code built without exceptions allocates
// this way to see a failed allocation as null; the C libraries' own values use UniquePtr.
struct MallocDeleter {
  void operator()(void* memory) const noexcept { std::free(memory); }
};

template <typename T>
using MallocPtr = std::unique_ptr<T, MallocDeleter>;

}  // namespace tarvo::app
