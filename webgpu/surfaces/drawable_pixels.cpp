/*
 * Turns rows read back from a canvas texture into 8-bit B, G, R, A bytes. writeDrawableRows first
 * asks canvasTexelSize whether it knows the format, then copies, swaps or narrows row by row; half
 * floats go through halfToFloat and then unitToByte. No state is kept between calls.
 */
#include "drawable_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvo::webgpu {
namespace {

float halfToFloat(uint16_t half) {
  // For 0x3800 the exponent is 14 and the mantissa 0, which gives 1024 * 2^-11 = 0.5.
  const uint32_t sign = (half >> 15) & 1, exponent = (half >> 10) & 0x1f, mantissa = half & 0x3ff;
  float magnitude;
  if (exponent == 0) magnitude = std::ldexp(float(mantissa), -24);
  else if (exponent == 31) magnitude = mantissa ? 0.0f : INFINITY;  // NaN reads as nothing
  else magnitude = std::ldexp(float(mantissa | 0x400), int(exponent) - 25);
  return sign ? -magnitude : magnitude;
}

uint8_t unitToByte(float value) {
  // The negated test also catches NaN, and the next one infinity, so lround sees only finite
  // products: 0.5 gives 127.5 and becomes 128.
  if (!(value > 0)) return 0;
  if (value >= 1) return 255;
  return uint8_t(std::lround(value * 255.0f));
}

}  // namespace

uint32_t canvasTexelSize(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_BGRA8Unorm:
    case WGPUTextureFormat_RGBA8Unorm: return 4;
    case WGPUTextureFormat_RGBA16Float: return 8;
    default: return 0;
  }
}

bool writeDrawableRows(const TextureRows& rows, uint8_t* out, size_t outStride, uint32_t outWidth, uint32_t outHeight,
                       bool opaque) {
  if (!canvasTexelSize(rows.format)) return false;
  const uint32_t width = std::min(rows.width, outWidth), height = std::min(rows.height, outHeight);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = rows.bytes + y * rows.bytesPerRow;
    uint8_t* dst = out + y * outStride;
    switch (rows.format) {
      case WGPUTextureFormat_BGRA8Unorm: std::memcpy(dst, src, size_t(width) * 4); break;
      case WGPUTextureFormat_RGBA8Unorm:
        for (uint32_t x = 0; x < width; ++x) {
          dst[x * 4 + 0] = src[x * 4 + 2];
          dst[x * 4 + 1] = src[x * 4 + 1];
          dst[x * 4 + 2] = src[x * 4 + 0];
          dst[x * 4 + 3] = src[x * 4 + 3];
        }
        break;
      // Only rgba16float gets here, because the texel size check returned early for unknown
      // formats. A format added to canvasTexelSize needs its own case, or it would be read as half
      // floats.
      default: {  // rgba16float
        for (uint32_t x = 0; x < width; ++x) {
          uint16_t h[4];
          std::memcpy(h, src + x * 8, 8);
          dst[x * 4 + 0] = unitToByte(halfToFloat(h[2]));
          dst[x * 4 + 1] = unitToByte(halfToFloat(h[1]));
          dst[x * 4 + 2] = unitToByte(halfToFloat(h[0]));
          dst[x * 4 + 3] = unitToByte(halfToFloat(h[3]));
        }
        break;
      }
    }
    if (opaque)
      for (uint32_t x = 0; x < width; ++x) dst[x * 4 + 3] = 255;
  }
  return true;
}

}  // namespace tarvo::webgpu
