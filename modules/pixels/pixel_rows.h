// Row operations on 32-bit pixels: changed spans between two rows, conversions between
// premultiplied and straight alpha and between the two channel orders, and premultiplying.
// A pixel is four bytes in memory order; byte 3 is alpha. Rows need no alignment, and a
// source may be its own destination.
#pragma once

#include <array>
#include <cstdint>

namespace tarvo::pixels {

// T[0] = 65536, T[a] = ceil(65536 / a): the division by alpha becomes a multiplication
// and one correction step.
constexpr std::array<uint32_t, 256> makeReciprocalAlphaTable() {
  std::array<uint32_t, 256> table{};
  table[0] = 65536;
  for (uint32_t a = 1; a < 256; ++a) table[a] = (65536 + a - 1) / a;
  return table;
}

// The module's only data: the wasm32 build places it at address 65536 of the imported memory.
extern const std::array<uint32_t, 256> reciprocalAlphaTable;

// Conversion modes of convertRow; above 4 behaves as kSwap, below 0 as kUnpremultiplySwap.
enum ConvertMode : int32_t {
  kUnpremultiplySwap = 0,
  kUnpremultiplyClearTransparent = 1,
  kSwap = 2,
  kOpaqueSwap = 3,
  kOpaque = 4,
};

// Writes the first and last index (inclusive) of every run of differing pixels to `out`
// as 32-bit values; returns how many values it wrote (at most count + 1).
int32_t diffRowSpans(const uint8_t* rowA, const uint8_t* rowB, int32_t count, uint8_t* out);

void convertRow(const uint8_t* source, uint8_t* destination, int32_t count, int32_t mode);

// Returns 1 when every pixel is fully opaque (also for an empty row), else 0.
int32_t premultiplyRow(const uint8_t* source, uint8_t* destination, int32_t count);

}  // namespace tarvo::pixels
