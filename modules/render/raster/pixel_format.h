/*
 * Converts single pixels between their stored layouts and premultiplied floats, so that colour
 * arithmetic can be written once for every format. loadPixel and storePixel mirror each other's
 * channel order and must change together, along with bytesPerPixel, when a layout is added.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarvo::raster {

// Pixel layouts of surfaces and layers; every one is premultiplied.
enum class PixelFormat : uint8_t { kRGBA8888, kBGRA8888, kA8, kF16 };

inline int bytesPerPixel(PixelFormat f) {
  switch (f) {
    case PixelFormat::kA8: return 1;
    case PixelFormat::kF16: return 8;
    default: return 4;
  }
}

// Premultiplied colour in floats, 0…1.
struct PremulColor {
  float r = 0, g = 0, b = 0, a = 0;
};

#include "half_float.inc"

inline uint8_t unitToByte(float v) {
  v = v < 0 ? 0 : (v > 1 ? 1 : v);
  return uint8_t(v * 255.f + 0.5f);
}

// A colour's bytes as an 8888 pixel stores them, red and blue swapped where bgra.
inline void colorBytes8888(const PremulColor& c, bool bgra, uint8_t out[4]) {
  out[0] = unitToByte(bgra ? c.b : c.r);
  out[1] = unitToByte(c.g);
  out[2] = unitToByte(bgra ? c.r : c.b);
  out[3] = unitToByte(c.a);
}

inline PremulColor loadPixel(PixelFormat f, const uint8_t* p) {
  constexpr float k = 1.f / 255.f;
  switch (f) {
    case PixelFormat::kRGBA8888: return {p[0] * k, p[1] * k, p[2] * k, p[3] * k};
    case PixelFormat::kBGRA8888: return {p[2] * k, p[1] * k, p[0] * k, p[3] * k};
    // Only alpha is stored, so colour reads back as 0 and storePixel drops it.
    case PixelFormat::kA8: return {0, 0, 0, p[0] * k};
    case PixelFormat::kF16: {
      uint16_t h[4];
      // Copied rather than cast, as p need not be aligned for 16-bit access. Unlike the byte
      // formats, this path applies no clamp of its own.
      std::memcpy(h, p, 8);
      return {halfToFloat(h[0]), halfToFloat(h[1]), halfToFloat(h[2]), halfToFloat(h[3])};
    }
  }
  return {};
}

inline void storePixel(PixelFormat f, uint8_t* p, const PremulColor& c) {
  switch (f) {
    case PixelFormat::kRGBA8888:
      p[0] = unitToByte(c.r), p[1] = unitToByte(c.g), p[2] = unitToByte(c.b), p[3] = unitToByte(c.a);
      break;
    case PixelFormat::kBGRA8888:
      p[0] = unitToByte(c.b), p[1] = unitToByte(c.g), p[2] = unitToByte(c.r), p[3] = unitToByte(c.a);
      break;
    case PixelFormat::kA8: p[0] = unitToByte(c.a); break;
    case PixelFormat::kF16: {
      const uint16_t h[4] = {floatToHalf(c.r), floatToHalf(c.g), floatToHalf(c.b), floatToHalf(c.a)};
      std::memcpy(p, h, 8);
      break;
    }
  }
}

}  // namespace tarvo::raster
