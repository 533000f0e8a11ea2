// What the WebAssembly build needs from a C++ runtime, kept inside the module so that it has
// no imports: allocation that traps when memory is exhausted, and no exit-time work (the
// C library's exit hooks would otherwise pull in its file-descriptor calls).
#include <cstdlib>
#include <new>

#include "module_heap.h"

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) metalair::air_trap();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" void __wasm_call_dtors(void) {}
