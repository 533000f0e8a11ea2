// Four pixels at a time as vectors of four 32-bit lanes. Loads and stores go through
// memcpy, so rows need no alignment and a group is read whole before it is written.
#pragma once

#include <cstdint>
#include <cstring>

#include "lanes/lanes.h"

namespace tarvo::pixels {

using Lanes = lanes::U32x4;

inline uint32_t loadPixel(const uint8_t* row, int32_t index) {
  uint32_t pixel;
  std::memcpy(&pixel, row + 4 * index, 4);
  return pixel;
}

inline void storePixel(uint8_t* row, int32_t index, uint32_t pixel) { std::memcpy(row + 4 * index, &pixel, 4); }

inline Lanes loadFour(const uint8_t* row, int32_t index) { return lanes::load<Lanes>(row + 4 * index); }

inline void storeFour(uint8_t* row, int32_t index, Lanes pixels) { lanes::store(row + 4 * index, pixels); }

inline bool anyLane(Lanes pixels) { return !lanes::allZero(pixels); }

constexpr uint32_t kAlphaMask = 0xff000000u;

// Bytes 0 and 2 exchanged: red-green-blue-alpha <-> blue-green-red-alpha.
inline uint32_t swapRedBlue(uint32_t pixel) {
  return (pixel & 0xff00ff00u) | ((pixel >> 16) & 0xffu) | ((pixel & 0xffu) << 16);
}

inline Lanes swapRedBlue(Lanes pixels) {
  return (pixels & 0xff00ff00u) | ((pixels >> 16) & 0xffu) | ((pixels & 0xffu) << 16);
}

}  // namespace tarvo::pixels
