// Blending a source bitmap into a target bitmap of the same size with one of nineteen blend
// modes (0, 1, 3 to 15, 20, 24 to 26), each at its fixed precision.
#pragma once

#include <cstdint>

namespace tarvo::render::media {

// format 8194: pixels are B, G, R, A (only the luminance modes 12 to 15 notice); otherwise R, G, B, A.
// flags bit 0: the precise arithmetic of modes 1, 8, 20 and 24; bit 1: mode 24 through the
// rectangle list and the optional width x height coverage mask.
std::int32_t bitmapComposite(std::uint8_t* target, const std::uint8_t* source, std::int32_t width, std::int32_t height,
                             std::int32_t stride, std::int32_t mode, std::int32_t format, std::int32_t flags,
                             const std::uint8_t* rects, std::int32_t count, const std::uint8_t* mask);

// Whether a mode number is one of the nineteen that draw.
bool compositeModeIsSupported(std::int32_t mode);

}  // namespace tarvo::render::media
