// Initialisation and trap entry of the runtime that translated modules link against.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <wasm-rt.h>

#include "aot/runtime/guard.h"
#include "aot/runtime/trap_codes.h"

namespace {
std::atomic<bool> gInitialized{false};
}

extern "C" {

void wasm_rt_init(void) {
  tarvo_aot::ensureSignalStack();
  gInitialized.store(true, std::memory_order_release);
}

bool wasm_rt_is_initialized(void) { return gInitialized.load(std::memory_order_acquire); }

// Runtime state is process-long (types, the fault handler); nothing to undo.
void wasm_rt_free(void) {}

void wasm_rt_trap(wasm_rt_trap_t code) {
  if (code == WASM_RT_TRAP_NONE) {
    std::fputs("[aot] trap raised without a reason\n", stderr);
    std::abort();
  }
  tarvo_aot::trapLongjmp(static_cast<int>(code));
}

const char* wasm_rt_strerror(wasm_rt_trap_t trap) { return tarvo_aot::trapDescription(static_cast<int>(trap)); }

}  // extern "C"
