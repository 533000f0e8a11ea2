/*
 * Both conversions use one buffer as source and destination. Dividing by 4 drops an incomplete
 * last pixel: 10 bytes convert 2 pixels.
 */
#include "realm/services/bitmap_pixels.h"

#include "lanes/pixel_conversions.h"

namespace tarvo::realm {

void unpremultiplyPixels(std::span<uint8_t> rgba) {
  lanes::unpremultiplyRow(rgba.data(), rgba.data(), rgba.size() / 4);
}

void premultiplyPixels(std::span<uint8_t> rgba) { lanes::premultiplyRow(rgba.data(), rgba.data(), rgba.size() / 4); }

}  // namespace tarvo::realm
