#pragma once

#include <cstdint>

#include <wasm-rt.h>

namespace tarvo_aot {

inline constexpr std::uint32_t kWasmPageBytes = 65536;
// The byte size of a memory is a 32-bit field, so 65536 pages cannot be expressed.
inline constexpr std::uint32_t kMaxMemoryPages = 65535;

// Reserves the memory's whole region (inaccessible) and opens its first
// initialPages. maxPages above the cap is lowered to it. False, with the record
// left empty, when initialPages exceeds the maximum or the reservation fails.
bool allocateMemory(wasm_rt_memory_t& memory, std::uint32_t initialPages, std::uint32_t maxPages) noexcept;

// Opens delta more pages; returns the previous page count, or UINT32_MAX when
// the new count would pass the maximum (the memory is then unchanged).
std::uint32_t growMemory(wasm_rt_memory_t& memory, std::uint32_t deltaPages) noexcept;

void freeMemory(wasm_rt_memory_t& memory) noexcept;

}  // namespace tarvo_aot
