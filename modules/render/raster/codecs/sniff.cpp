/*
 * Identifies an image format from its leading bytes alone, checking the length before each
 * comparison, so short or empty input yields kUnknown.
 */
#include <cstring>

#include "codecs/decoded_image.h"

namespace tarvo::render::codecs {

ImageFormat sniffFormat(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return ImageFormat::kPng;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::kJpeg;
  if (b.size() >= 4 && std::memcmp(b.data(), "GIF8", 4) == 0) return ImageFormat::kGif;
  // Bytes 4 to 7 hold the RIFF size, which varies by file, so they are skipped.
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return ImageFormat::kWebp;
  return ImageFormat::kUnknown;
}

}  // namespace tarvo::render::codecs
