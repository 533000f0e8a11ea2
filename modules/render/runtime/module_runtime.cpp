// What the wasm32 build needs from its C and C++ runtime beyond the C library: memory growth
// that tells the scripts (their views of the memory go stale when it grows), allocation that
// ends the module call when memory is exhausted (the module is built without exceptions),
// the allocator under the names scripts call, and the stack pointer.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "../../module_support/notifying_sbrk.h"

#include "runtime/fatal.h"

extern "C" {

// The C library's allocator grows the memory only through this.
void* sbrk(intptr_t increment) { return tarvo::module_support::notifyingSbrk(increment); }

__attribute__((export_name("_malloc"))) void* scriptMalloc(size_t size) { return std::malloc(size); }
__attribute__((export_name("_free"))) void scriptFree(void* block) { std::free(block); }
// Aligned blocks for the WebGPU bridge's copies of mapped ranges.
__attribute__((export_name("memalign"))) void* scriptMemalign(size_t alignment, size_t size) {
  void* block = nullptr;
  return posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) == 0 ? block : nullptr;
}

__asm__(".globaltype __stack_pointer, i32\n");

__attribute__((export_name("_emscripten_stack_restore"))) void stackRestore(uint32_t stackPointer) {
  __asm__ volatile("local.get %0\n\tglobal.set __stack_pointer" : : "r"(stackPointer));
}

// Takes `size` bytes (16-byte aligned) off the stack for a caller outside the module, which
// puts the stack pointer back with _emscripten_stack_restore.
__attribute__((export_name("_emscripten_stack_alloc"))) uint32_t stackAlloc(uint32_t size) {
  uint32_t stackPointer;
  __asm__ volatile("global.get __stack_pointer\n\tlocal.set %0" : "=r"(stackPointer));
  stackPointer = (stackPointer - size) & ~uint32_t{15};
  __asm__ volatile("local.get %0\n\tglobal.set __stack_pointer" : : "r"(stackPointer));
  return stackPointer;
}

__attribute__((export_name("emscripten_stack_get_current"))) uint32_t stackGetCurrent() {
  uint32_t stackPointer;
  __asm__ volatile("global.get __stack_pointer\n\tlocal.set %0" : "=r"(stackPointer));
  return stackPointer;
}

}  // extern "C"

void* operator new(std::size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (block == nullptr) tarvo_native_fail("out of memory");
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
