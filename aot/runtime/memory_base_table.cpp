/*
 * Keeps the base addresses in a fixed array of atomics, where 0 marks a free slot, so that a
 * lookup takes no lock and can run in a signal handler.
 */
#include "aot/runtime/memory_base_table.h"

#include <array>
#include <atomic>

namespace tarvo_aot {
namespace {

std::array<std::atomic<std::uint64_t>, kMemoryBaseSlots> gMemoryBases{};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace

bool registerMemoryBase(std::uintptr_t base) noexcept {
  if (base == 0) return false;
  for (auto& slot : gMemoryBases) {
    if (slot.load(std::memory_order_acquire) == base) return true;
    std::uint64_t expected = 0;
    if (slot.compare_exchange_strong(expected, base, std::memory_order_seq_cst)) return true;
    // A lost race leaves the winner's value in expected, and that may be this very base.
    if (expected == base) return true;
  }
  return false;
}

void unregisterMemoryBase(std::uintptr_t base) noexcept {
  if (base == 0) return;
  // The scan goes on past a match, because registering can take a freed slot ahead of one that
  // already holds the same base.
  for (auto& slot : gMemoryBases) {
    std::uint64_t expected = base;
    slot.compare_exchange_strong(expected, 0, std::memory_order_seq_cst);
  }
}

bool addressInRegisteredMemory(std::uintptr_t address) noexcept {
  for (const auto& slot : gMemoryBases) {
    const std::uint64_t base = slot.load(std::memory_order_relaxed);
    if (base != 0 && base <= address && address - base < kMemoryReservationBytes) return true;
  }
  return false;
}

}  // namespace tarvo_aot
