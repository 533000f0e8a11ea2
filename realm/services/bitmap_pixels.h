#pragma once

#include <cstdint>
#include <span>

namespace tarvo::realm {

// Premultiplied RGBA to straight alpha, in place, for each complete 4-byte pixel: with
// A > 0 each colour c becomes min(255, (c * 255 + A / 2) / A); with A = 0 all colours are 0.
void unpremultiplyPixels(std::span<uint8_t> rgba);

// Straight RGBA to premultiplied, in place, for each complete 4-byte pixel: each colour c
// becomes (A * c + 127) / 255 (opaque pixels stay as they are).
void premultiplyPixels(std::span<uint8_t> rgba);

}  // namespace tarvo::realm
