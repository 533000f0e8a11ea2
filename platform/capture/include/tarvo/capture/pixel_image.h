#pragma once
// A captured picture in memory: rows top to bottom, 4 bytes a pixel in the renderer's own order
// (B, G, R, A on this machine, alpha premultiplied), so a capture is one copy out of the texture.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo::capture {

struct PixelImage {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes a row
  std::vector<std::uint8_t> pixels;

  bool empty() const { return width <= 0 || height <= 0 || pixels.empty(); }
  // Pointer to the first byte of row `y`.
  const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * stride; }
};

}  // namespace tarvo::capture
