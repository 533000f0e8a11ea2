#include "aot/runtime/trap_codes.h"

#include <wasm-rt.h>

namespace tarvo_aot {

const char* trapDescription(int code) noexcept {
  // The codes are those of the translated code's wasm-rt.h. Stack exhaustion is
  // detected by the fault handler and reported as an out-of-bounds trap, so its
  // own code reads the same merged text.
  switch (code) {
    case WASM_RT_TRAP_NONE: return "No error";
    case WASM_RT_TRAP_OOB:
    case WASM_RT_TRAP_EXHAUSTION: return "Out-of-bounds access in linear memory or a table, or call stack exhausted";
    case WASM_RT_TRAP_INT_OVERFLOW: return "Integer overflow on divide or truncation";
    case WASM_RT_TRAP_DIV_BY_ZERO: return "Integer divide by zero";
    case WASM_RT_TRAP_INVALID_CONVERSION: return "Conversion from NaN to integer";
    case WASM_RT_TRAP_UNREACHABLE: return "Unreachable instruction executed";
    case WASM_RT_TRAP_CALL_INDIRECT: return "Invalid call_indirect or return_call_indirect";
    case WASM_RT_TRAP_UNCAUGHT_EXCEPTION: return "Uncaught exception";
    default: return "invalid trap code";
  }
}

}  // namespace tarvo_aot
