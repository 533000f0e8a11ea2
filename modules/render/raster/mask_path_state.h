#pragma once

#include <cstdint>

namespace tarvo::raster {

// The mask path's module-wide state (one per module instance): the whole-mask resampling
// switch and the count of approximate mask draws since the last recording was submitted.
// Every mask this raster draws is exact (it has no path or clip atlas that could run out and
// send a draw to a resampled whole-shape mask), so the count stays 0; the switch is kept so
// that a script sees the setting it made.
struct MaskPathState {
  bool wholeMaskResampling = true;
  uint32_t approximateMaskDraws = 0;
  // Hands the count over and starts again from 0.
  uint32_t takeApproximateMaskDraws() {
    uint32_t n = approximateMaskDraws;
    approximateMaskDraws = 0;
    return n;
  }
};

}  // namespace tarvo::raster
