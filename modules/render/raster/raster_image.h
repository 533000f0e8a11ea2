#pragma once

#include "pixel_format.h"

#include "gfx/geometry.h"

#include <memory>
#include <mutex>
#include <vector>

namespace tarvo::raster {

// An immutable image, premultiplied: RGBA8888, or float texels when made from half-float
// pixels (their values are kept as stored, signed and beyond 1 included, as a half-float
// image keeps them), with its mipmap chain made on first use.
class RasterImage {
 public:
  // Copies width·height pixels of format from pixels (rowBytes apart). Unpremultiplied
  // input (8888 only) is premultiplied here. Null for bad sizes or A8 marked unpremultiplied.
  static std::shared_ptr<RasterImage> makeFromPixels(int width, int height, PixelFormat format, const uint8_t* pixels,
                                                     size_t rowBytes, bool premultiplied = true);

  int width() const { return width_; }
  int height() const { return height_; }
  // The level-0 bytes of an 8-bit image; null for a float one.
  const uint8_t* rgba() const { return base_; }
  bool floatTexels() const { return floatBase_ != nullptr; }
  // Made from alpha-only (A8) pixels: drawn, it takes the paint's colour.
  bool alphaOnly() const { return alphaOnly_; }

  struct Level {
    int width, height;
    const uint8_t* rgba;         // 8-bit texels, or null
    const float* f32 = nullptr;  // float texels of a half-float image, or null
  };
  // Level 0 is the image; each next level halves (at least 1 pixel). Thread-safe.
  int levelCount() const;
  Level level(int index) const;
  PremulColor texel(const Level& l, int x, int y) const {
    if (l.f32) {
      const float* f = l.f32 + (size_t(y) * l.width + x) * 4;
      return {f[0], f[1], f[2], f[3]};
    }
    const uint8_t* p = l.rgba + (size_t(y) * l.width + x) * 4;
    constexpr float k = 1.f / 255.f;
    return {p[0] * k, p[1] * k, p[2] * k, p[3] * k};
  }

 private:
  RasterImage(int w, int h) : width_(w), height_(h) {}
  void buildMips() const;
  int width_, height_;
  bool alphaOnly_ = false;
  const uint8_t* base_ = nullptr;
  const float* floatBase_ = nullptr;
  mutable std::once_flag mipsOnce_;
  mutable std::vector<std::unique_ptr<uint8_t[]>> levels_;
  mutable std::vector<std::vector<float>> floatLevels_;  // a float image's levels instead
  mutable std::vector<std::pair<int, int>> sizes_;
};

}  // namespace tarvo::raster
