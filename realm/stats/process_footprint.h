// The process's physical memory footprint, as the kernel reports it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvo::realm {

struct MemoryFootprint {
  uint64_t currentBytes = 0;
  uint64_t peakBytes = 0;
};

// Reads the resident set (VmRSS) and its high-water mark (VmHWM) of /proc/self/status.
MemoryFootprint processFootprint();
// The same figures from a status text; absent lines read as 0.
MemoryFootprint parseProcStatus(std::string_view status);

}  // namespace tarvo::realm
