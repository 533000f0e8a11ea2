/*
 * Checks RGBA buffer sizes and converts rows between premultiplied and straight alpha in rounded
 * integer arithmetic, leaving alpha unchanged.
 */
#include "media/host_image_pixels.h"

namespace tarvo::render::media {

bool hostImageSizeValid(int32_t byteCount, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return false;
  // Dividing avoids overflow and keeps width × height × 4 within 32 bits: 0x3FFFFFFF × 4 is
  // 0xFFFFFFFC.
  if (uint32_t(width) > 0x3FFFFFFFu / uint32_t(height)) return false;
  return int64_t(byteCount) == int64_t(width) * 4 * height;
}

void unpremultiplyRows(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels * 4; i += 4) {
    const uint32_t a = in[i + 3];
    for (int c = 0; c < 3; ++c) {
      // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A colour
      // above its alpha overshoots, as 200 at alpha 100 gives 510, and is clamped.
      const uint32_t v = a == 0 ? 0 : (in[i + c] * 255u + a / 2) / a;
      out[i + c] = uint8_t(v > 255 ? 255 : v);
    }
    out[i + 3] = uint8_t(a);
  }
}

void premultiplyRows(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels * 4; i += 4) {
    const uint32_t a = in[i + 3];
    for (int c = 0; c < 3; ++c) out[i + c] = uint8_t((in[i + c] * a + 127) / 255);
    out[i + 3] = uint8_t(a);
  }
}

}  // namespace tarvo::render::media
