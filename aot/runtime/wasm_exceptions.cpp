// WebAssembly exception handling of translated code: per-thread active exception
// and unwind target. Outside any try block an exception traps at the guard.
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wasm-rt.h>

#include "aot/runtime/guard.h"

namespace {

constexpr uint32_t kMaxExceptionBytes = 256;

std::atomic<uint32_t> gNextTag{0};

thread_local uint32_t tExceptionTag = 0;
thread_local uint32_t tExceptionSize = 0;
thread_local unsigned char tException[kMaxExceptionBytes];

}  // namespace

__thread WASM_RT_UNWIND_TARGET* tarvo_aot::guard_tls::unwindTarget = nullptr;
using tarvo_aot::guard_tls::unwindTarget;

extern "C" {

uint32_t wasm_rt_register_tag(uint32_t /*size*/) { return gNextTag.fetch_add(1); }

void wasm_rt_load_exception(uint32_t tag, uint32_t size, const void* values) {
  if (size > kMaxExceptionBytes) {
    std::fprintf(stderr, "[aot] exception payload of %u bytes is too large\n", size);
    std::abort();
  }
  tExceptionTag = tag;
  tExceptionSize = size;
  if (size != 0) std::memcpy(tException, values, size);
}

void wasm_rt_throw(void) {
  if (unwindTarget == nullptr) wasm_rt_trap(WASM_RT_TRAP_UNCAUGHT_EXCEPTION);
  // Try blocks of translated code set their targets with WASM_RT_SETJMP.
  siglongjmp(*unwindTarget, WASM_RT_TRAP_UNCAUGHT_EXCEPTION);
}

WASM_RT_UNWIND_TARGET* wasm_rt_get_unwind_target(void) { return unwindTarget; }

void wasm_rt_set_unwind_target(WASM_RT_UNWIND_TARGET* target) { unwindTarget = target; }

uint32_t wasm_rt_exception_tag(void) { return tExceptionTag; }

uint32_t wasm_rt_exception_size(void) { return tExceptionSize; }

void* wasm_rt_exception(void) { return tException; }

}  // extern "C"
