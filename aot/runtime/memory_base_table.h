#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo_aot {

// Process-wide table of the base addresses of linear memories whose faults
// become traps. Shared by all threads without a lock.
inline constexpr std::size_t kMemoryBaseSlots = 1024;

// Every linear memory is an inaccessible reservation of this many bytes, of which
// only the current size is readable and writable.
inline constexpr std::uint64_t kMemoryReservationBytes = 0x200000000ull;

// Makes sure base is in the table. False when the table is full and base could
// not be entered: such a memory must not be handed out.
bool registerMemoryBase(std::uintptr_t base) noexcept;

// Clears every slot that holds base.
void unregisterMemoryBase(std::uintptr_t base) noexcept;

// Whether address lies in the reservation of a registered memory. Safe inside
// a signal handler.
bool addressInRegisteredMemory(std::uintptr_t address) noexcept;

}  // namespace tarvo_aot
