#pragma once
// The CPU half of copying decoded RGBA pixels into a texture: one pass over the copied
// rectangle into one buffer in the texture's byte order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::webgpu {

struct PixelCopy {
  const uint8_t* pixels = nullptr;  // RGBA, 4 bytes a pixel, rows packed
  size_t byteLength = 0;
  uint32_t sourceWidth = 0;
  uint32_t originX = 0, originY = 0;
  uint32_t width = 0, height = 0;  // the copied rectangle
  bool flipY = false;
  bool premultipliedAlpha = false;  // the destination wants premultiplied pixels (the source's own form)
  bool bgra = false;                // the destination stores blue, green, red, alpha
};

// Rows below the source's last whole row stay zero. Nothing outside the source is read: a
// rectangle whose columns reach past the source's width is refused with the reason, as is one
// too large to hold in memory.
struct PixelCopyResult {
  std::vector<uint8_t> bytes;
  std::optional<std::string> refused;
};
PixelCopyResult convertPixels(const PixelCopy& copy);

}  // namespace tarvo::webgpu
