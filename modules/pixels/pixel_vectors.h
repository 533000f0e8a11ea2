// Four pixels at a time as vectors of four 32-bit lanes. Loads and stores go through
// memcpy, so rows need no alignment and a group is read whole before it is written.
#pragma once

#include <cstdint>
#include <cstring>

namespace tarvo::pixels {

typedef uint32_t Lanes __attribute__((vector_size(16)));

inline uint32_t loadPixel(const uint8_t* row, int32_t index) {
  uint32_t pixel;
  std::memcpy(&pixel, row + 4 * index, 4);
  return pixel;
}

inline void storePixel(uint8_t* row, int32_t index, uint32_t pixel) { std::memcpy(row + 4 * index, &pixel, 4); }

inline Lanes loadFour(const uint8_t* row, int32_t index) {
  Lanes lanes;
  std::memcpy(&lanes, row + 4 * index, 16);
  return lanes;
}

inline void storeFour(uint8_t* row, int32_t index, Lanes lanes) { std::memcpy(row + 4 * index, &lanes, 16); }

inline bool anyLane(Lanes lanes) { return (lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0; }

constexpr uint32_t kAlphaMask = 0xff000000u;

// Bytes 0 and 2 exchanged: red-green-blue-alpha <-> blue-green-red-alpha.
inline uint32_t swapRedBlue(uint32_t pixel) {
  return (pixel & 0xff00ff00u) | ((pixel >> 16) & 0xffu) | ((pixel & 0xffu) << 16);
}

inline Lanes swapRedBlue(Lanes pixels) {
  return (pixels & 0xff00ff00u) | ((pixels >> 16) & 0xffu) | ((pixels & 0xffu) << 16);
}

}  // namespace tarvo::pixels
