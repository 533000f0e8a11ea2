// Cache keys as trace text: the prefix, then every double's eight bytes in memory order as hex.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

namespace tarvo::render::box {

template <typename Doubles>
std::string cacheKeyText(const char* prefix, const Doubles& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = prefix;
  for (double v : key) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i, bits >>= 8) {
      const unsigned byte = unsigned(bits & 0xff);
      text += kHex[byte >> 4];
      text += kHex[byte & 0xf];
    }
  }
  return text + ";";
}

}  // namespace tarvo::render::box
