// SHA-256 (FIPS 180-4) over one buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvo::render::media {

std::array<uint8_t, 32> sha256(const uint8_t* data, size_t size);

}  // namespace tarvo::render::media
