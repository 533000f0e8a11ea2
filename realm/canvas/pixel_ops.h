// Pixel passes that need no drawing context: straight-alpha read-back, premultiplying and
// the reach of painted pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarvo::realm::canvas {

// Reads the rectangle (sx, sy, width, height) of a premultiplied source as straight-alpha
// R,G,B,A into `destination`; pixels outside the source stay transparent black. Returns
// an error text ("2d: …") when the numbers or buffers are unusable. All products are
// taken in unsigned 64-bit.
std::optional<std::string> readStraightPixels(std::span<const uint8_t> source, double srcWidth, double srcHeight,
                                              double sx, double sy, double width, double height,
                                              std::span<uint8_t> destination);

// Premultiplies every whole pixel of `from` into `to` (same length, may be the same
// bytes); answers whether every alpha is 255.
bool premultiplyPixels(std::span<const uint8_t> from, std::span<uint8_t> to);

// The farthest corner of a painted pixel from (cx, cy), or an error text.
struct Reach {
  double value = 0;
  std::optional<std::string> error;
};
Reach paintedPixelReach(std::span<const uint8_t> pixels, double width, double height, double cx, double cy);

}  // namespace tarvo::realm::canvas
