// Colour fills of raw pixel rows: source-over through rectangle coverage, the same through a
// clip mask, and an opaque colour through another image's alpha. Results: 1 ran, 0 refused.
#pragma once

#include <cstdint>

namespace tarvo::render::media {

// Source-over of a premultiplied colour (4 bytes) through each record's alpha. The first
// invalid record ends the call with 0; what the earlier records drew stays drawn.
std::int32_t bitmapFill(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride,
                        const std::uint8_t* colour, const std::uint8_t* rects, std::int32_t count);

// An unpremultiplied colour through record alpha times a width x height clip mask; pixels whose
// product stays below 255 are left alone.
std::int32_t bitmapFillClipped(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride,
                               const std::uint8_t* colour, const std::uint8_t* rects, std::int32_t count,
                               const std::uint8_t* mask);

// An opaque colour through the alpha bytes of a coverage image with the target's layout.
std::int32_t bitmapStrokeOpaque(std::uint8_t* target, const std::uint8_t* coverage, std::int32_t width,
                                std::int32_t height, std::int32_t stride, const std::uint8_t* colour);

}  // namespace tarvo::render::media
