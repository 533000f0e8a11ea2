// How the module reads integers that scripts pass or store as doubles.
#pragma once

#include <cmath>
#include <cstdint>

namespace tarvo::render {

// Truncation toward zero; NaN gives 0 and values beyond the 32-bit signed range the nearest limit.
constexpr std::int32_t toInt32(double value) {
  if (value != value) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(value);
}

// Handles: 0 for NaN and for values at or below -1, 0xFFFFFFFF at or above 2^32.
constexpr std::uint32_t toHandle(double value) {
  if (value != value || value <= -1.0) return 0;
  if (value >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(value);
}

}  // namespace tarvo::render
