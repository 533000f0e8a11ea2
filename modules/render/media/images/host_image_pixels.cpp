/*
 * Checks that a byte count matches an image's dimensions and passes premultiplying and
 * unpremultiplying on to the lane conversions.
 */
#include "media/images/host_image_pixels.h"

#include "lanes/pixel_conversions.h"

namespace tarvo::render::media {

bool hostImageSizeValid(int32_t byteCount, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return false;
  // Dividing avoids overflowing the product; width × height × 4 then stays within 0xFFFFFFFC.
  if (uint32_t(width) > 0x3FFFFFFFu / uint32_t(height)) return false;
  return int64_t(byteCount) == int64_t(width) * 4 * height;
}

void unpremultiplyRows(const uint8_t* in, uint8_t* out, size_t pixels) { lanes::unpremultiplyRow(in, out, pixels); }

void premultiplyRows(const uint8_t* in, uint8_t* out, size_t pixels) { lanes::premultiplyRow(in, out, pixels); }

}  // namespace tarvo::render::media
