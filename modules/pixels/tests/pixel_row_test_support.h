// Rows of pixels for the tests, written as bytes in memory order.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarvo::pixels::testing {

using Pixel = std::array<uint8_t, 4>;

inline std::vector<uint8_t> rowOf(const std::vector<Pixel>& pixels) {
  std::vector<uint8_t> bytes;
  for (const Pixel& p : pixels) bytes.insert(bytes.end(), p.begin(), p.end());
  return bytes;
}

inline std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes, size_t count) {
  std::vector<uint32_t> words(count);
  std::memcpy(words.data(), bytes.data(), count * 4);
  return words;
}

// The rounding the conversions promise, written as plain divisions.
inline uint32_t exactUnpremultiplied(uint32_t x, uint32_t alpha) {
  const uint32_t q = (x * 255 + alpha / 2) / alpha;
  return q > 255 ? 255 : q;
}

inline uint32_t exactPremultiplied(uint32_t x, uint32_t alpha) { return (x * alpha + 127) / 255; }

}  // namespace tarvo::pixels::testing
