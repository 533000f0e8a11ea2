// Reads a compiled Metal library: the function list and where each function's AIR lies.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "air_error.h"

namespace metalair {

// Values of the TYPE tag; 3 and anything above 4 are not supported.
enum class AirFunctionType : std::uint8_t { Vertex = 0, Fragment = 1, Kernel = 2, Visible = 4 };

inline constexpr std::size_t kMaxLibraryBytes = 16u * 1024u * 1024u;
inline constexpr std::size_t kLibraryHeaderBytes = 88;

struct AirLibraryEntry {
  std::string name;                       // owned copy, without its NUL
  std::span<const std::uint8_t> bitcode;  // points into the caller's library bytes
  std::uint8_t type = 0;
};

using AirLibrary = std::vector<AirLibraryEntry>;

AirOutcome<AirLibrary> parse_metal_library(std::span<const std::uint8_t> library);

}  // namespace metalair
