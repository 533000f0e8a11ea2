// What the wasm32 build needs beyond the C library: the allocator grows the
// memory only by asking the host (the scripts' memory views go stale when it
// grows), and the entries the module host binds for the constructor and the
// stack.
#include <cerrno>
#include <cstdint>

extern "C" {

__attribute__((import_module("env"), import_name("emscripten_resize_heap"))) int32_t emscripten_resize_heap(
    uint32_t requestedSize);

// The C library's allocator grows the memory only through this, in whole pages.
void* sbrk(intptr_t increment) {
  constexpr uintptr_t kPageSize = 65536;
  const uintptr_t end = __builtin_wasm_memory_size(0) * kPageSize;
  if (increment == 0) return reinterpret_cast<void*>(end);
  if (increment < 0 || static_cast<uintptr_t>(increment) % kPageSize != 0 ||
      static_cast<uint64_t>(end) + static_cast<uintptr_t>(increment) > UINT32_MAX) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  const uint32_t needed = static_cast<uint32_t>(end + static_cast<uintptr_t>(increment));
  if (emscripten_resize_heap(needed) == 0 || __builtin_wasm_memory_size(0) * kPageSize < needed) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  // The host may grow past the request; the allocator takes what it asked
  // for from the old end and finds the rest at the next call.
  return reinterpret_cast<void*>(end);
}

__asm__(".globaltype __stack_pointer, i32\n");

__attribute__((export_name("_emscripten_stack_alloc"))) uint32_t stackAlloc(uint32_t size) {
  uint32_t stackPointer;
  __asm__ volatile("global.get __stack_pointer\n\tlocal.set %0" : "=r"(stackPointer));
  stackPointer = (stackPointer - size) & ~15u;
  __asm__ volatile("local.get %0\n\tglobal.set __stack_pointer" : : "r"(stackPointer));
  return stackPointer;
}

__attribute__((export_name("_emscripten_stack_restore"))) void stackRestore(uint32_t stackPointer) {
  __asm__ volatile("local.get %0\n\tglobal.set __stack_pointer" : : "r"(stackPointer));
}

__attribute__((export_name("emscripten_stack_get_current"))) uint32_t stackGetCurrent() {
  uint32_t stackPointer;
  __asm__ volatile("global.get __stack_pointer\n\tlocal.set %0" : "=r"(stackPointer));
  return stackPointer;
}

}  // extern "C"
