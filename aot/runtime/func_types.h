#pragma once

#include <cstdint>
#include <vector>

#include <wasm-rt.h>

namespace tarvo_aot {

// Identity of a module function type: the runtime's process-wide index, equal for
// equal signatures whichever module registered them. 0 is no type (non-function
// imports, empty table elements).
using FuncTypeId = std::uint32_t;
inline constexpr FuncTypeId kNoFuncType = 0;

inline bool sameFuncType(FuncTypeId a, FuncTypeId b) noexcept { return a == b; }

// The identity of the signature, registering it on first use. Thread-safe.
FuncTypeId funcTypeFor(const std::vector<wasm_rt_type_t>& params, const std::vector<wasm_rt_type_t>& results);

}  // namespace tarvo_aot
