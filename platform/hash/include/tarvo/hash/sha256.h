#pragma once
// SHA-256, the one digest the system computes: module identities, the shader cache's keys and
// scripts' digests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tarvo::hash {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// The digest as 64 lower-case hexadecimal digits, high nibble first.
std::string sha256Hex(const void* bytes, std::size_t length);

}  // namespace tarvo::hash
