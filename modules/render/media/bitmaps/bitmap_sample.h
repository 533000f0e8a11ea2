// Affine resampling of a source bitmap into rectangles of a target bitmap, in 32.32 fixed
// point with a 16-step bilinear table. Target pixels are replaced, not blended.
#pragma once

#include <cstdint>

namespace tarvo::render::media {

// matrix: six doubles mapping source to target (x' = m0 x + m2 y + m4, y' = m1 x + m3 y + m5).
// flags bit 0: nearest sampling; bit 1: records draw at full alpha. A singular matrix draws
// nothing and answers 1.
std::int32_t bitmapSample(std::uint8_t* target, std::int32_t targetWidth, std::int32_t targetHeight,
                          const std::uint8_t* source, std::int32_t sourceWidth, std::int32_t sourceHeight,
                          const double* matrix, const std::uint8_t* rects, std::int32_t count, std::int32_t flags);

}  // namespace tarvo::render::media
