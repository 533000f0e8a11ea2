// Reads of the records scripts lay out in module memory for the paragraph list: addresses are
// 32-bit offsets into this module's own memory, strings are NUL-terminated UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster/text/text_style.h"

namespace tarvo::render::paragraphs {

template <typename T>
inline const T* at(std::uint32_t address) {
  return reinterpret_cast<const T*>(static_cast<std::uintptr_t>(address));
}

inline std::uint32_t addressOf(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

inline text::Color colorAt(std::uint32_t address) {
  const float* c = at<float>(address);
  return {c[0], c[1], c[2], c[3]};
}

inline std::string cString(std::uint32_t address) { return address ? std::string(at<char>(address)) : std::string(); }

// An array of C strings, as scripts lay font family lists out.
inline std::vector<std::string> stringList(std::uint32_t address, std::uint32_t count) {
  std::vector<std::string> out;
  if (address == 0) return out;
  const std::uint32_t* pointers = at<std::uint32_t>(address);
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(cString(pointers[i]));
  return out;
}

}  // namespace tarvo::render::paragraphs
