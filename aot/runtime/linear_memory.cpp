/*
 * Backs each linear memory with one large address-space reservation and makes only its current
 * pages accessible through mprotect. Growth opens further pages in place, so the base address
 * stays the same for the memory's lifetime. The wasm_rt_ entry points forward to these functions;
 * a failed allocation becomes a trap, while a failed growth is reported as UINT32_MAX.
 */
#include "aot/runtime/linear_memory.h"

#include <sys/mman.h>

#include <cstdio>

#include "aot/runtime/memory_base_table.h"

namespace tarvo_aot {

bool allocateMemory(wasm_rt_memory_t& memory, std::uint32_t initialPages, std::uint32_t maxPages) noexcept {
  memory = wasm_rt_memory_t{};
  if (maxPages > kMaxMemoryPages) maxPages = kMaxMemoryPages;
  if (initialPages > maxPages) return false;
  void* region = mmap(nullptr, kMemoryReservationBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) return false;
  const std::uint64_t bytes = std::uint64_t{initialPages} * kWasmPageBytes;
  // With 0 pages nothing is opened, but the reservation is kept so that growMemory can open pages
  // in it later.
  if (bytes != 0 && mprotect(region, bytes, PROT_READ | PROT_WRITE) != 0) {
    munmap(region, kMemoryReservationBytes);
    return false;
  }
  memory.data = static_cast<uint8_t*>(region);
  memory.pages = initialPages;
  memory.max_pages = maxPages;
  memory.size = static_cast<std::uint32_t>(bytes);
  return true;
}

std::uint32_t growMemory(wasm_rt_memory_t& memory, std::uint32_t deltaPages) noexcept {
  const std::uint32_t previous = memory.pages;
  if (deltaPages == 0) return previous;
  // Added in 64 bits: 1 page plus a delta of 0xFFFFFFFF would wrap to 0 in 32 bits and pass the
  // limit check.
  const std::uint64_t pages = std::uint64_t{previous} + deltaPages;
  if (memory.data == nullptr || pages > memory.max_pages || pages > kMaxMemoryPages) return UINT32_MAX;
  const std::uint64_t bytes = pages * kWasmPageBytes;
  // Only the new tail is opened: from 2 to 5 pages, that is 196608 bytes from offset 131072. The
  // record changes only after this has succeeded.
  if (mprotect(memory.data + memory.size, bytes - memory.size, PROT_READ | PROT_WRITE) != 0) return UINT32_MAX;
  memory.pages = static_cast<std::uint32_t>(pages);
  memory.size = static_cast<std::uint32_t>(bytes);
  return previous;
}

void freeMemory(wasm_rt_memory_t& memory) noexcept {
  if (memory.data != nullptr) munmap(memory.data, kMemoryReservationBytes);
  memory = wasm_rt_memory_t{};
}

}  // namespace tarvo_aot

extern "C" {

void wasm_rt_allocate_memory(wasm_rt_memory_t* memory, uint32_t initial_pages, uint32_t max_pages) {
  if (!tarvo_aot::allocateMemory(*memory, initial_pages, max_pages)) {
    std::fprintf(stderr, "[aot] cannot allocate a linear memory of %u pages\n", initial_pages);
    // Translated code allocates only while instantiating, under a guard.
    wasm_rt_trap(WASM_RT_TRAP_OOB);
  }
}

uint32_t wasm_rt_grow_memory(wasm_rt_memory_t* memory, uint32_t pages) { return tarvo_aot::growMemory(*memory, pages); }

void wasm_rt_free_memory(wasm_rt_memory_t* memory) { tarvo_aot::freeMemory(*memory); }

}  // extern "C"
