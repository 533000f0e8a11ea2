#pragma once
// PNG encoding over libpng, for every picture the program writes as PNG: captures, canvas
// exports, the rendering module's encoder and test goldens. Safe on any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::gfx {

// How the 8-bit, four-channel pixels lie in memory; premultiplied ones are written straight.
enum class PngPixels { StraightRGBA, PremultipliedRGBA, PremultipliedBGRA };

struct PngRaster {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next, at least width * 4
  PngPixels layout = PngPixels::StraightRGBA;
};

struct PngOptions {
  int compressionLevel = 6;  // zlib's 0 to 9
  // Only the Sub filter: faster to write, for pictures written while the next is taken.
  bool fastFilter = false;
  // Marks the colours as sRGB (an sRGB chunk).
  bool sRGB = false;
};

// The PNG bytes of `raster` (8-bit RGBA, alpha straight); none when it is empty, its stride is
// short of a row, or libpng fails.
std::optional<std::vector<std::uint8_t>> encodePng(const PngRaster& raster, const PngOptions& options = {});

}  // namespace tarvo::gfx
