#include "realm/services/bitmap_pixels.h"

#include <algorithm>

namespace tarvo::realm {

void unpremultiplyPixels(std::span<uint8_t> rgba) {
  for (size_t at = 0; at + 4 <= rgba.size(); at += 4) {
    const unsigned alpha = rgba[at + 3];
    for (size_t channel = 0; channel < 3; ++channel) {
      uint8_t& colour = rgba[at + channel];
      colour = alpha == 0 ? 0 : uint8_t(std::min(255u, (colour * 255u + alpha / 2) / alpha));
    }
  }
}

void premultiplyPixels(std::span<uint8_t> rgba) {
  for (size_t at = 0; at + 4 <= rgba.size(); at += 4) {
    const unsigned alpha = rgba[at + 3];
    if (alpha == 255) continue;
    for (size_t channel = 0; channel < 3; ++channel) {
      uint8_t& colour = rgba[at + channel];
      colour = uint8_t((alpha * colour + 127u) / 255u);
    }
  }
}

}  // namespace tarvo::realm
