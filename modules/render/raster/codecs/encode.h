// PNG and JPEG encoding of unpremultiplied RGBA rows (stride width × 4) with an EXIF block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvo::render::codecs {

struct RgbaView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

// Quantisation profiles: 0 by quality, 1 and 2 the photo library's (scales 0.06 and 0.058).
enum class JpegProfile : int { kQuality = 0, kPhotoFull = 1, kPhotoSubsampled = 2 };

// Composited over white, with an APP1 EXIF segment right after the tables; nothing for a
// quality that is not finite or for any libjpeg error.
std::optional<std::vector<uint8_t>> encodeJpeg(RgbaView image, std::span<const uint8_t> exif, JpegProfile profile,
                                               double quality);

// Zlib level 6, every row filter, the EXIF block as an "eXIf" chunk right after IHDR.
std::optional<std::vector<uint8_t>> encodePng(RgbaView image, std::span<const uint8_t> exif);

}  // namespace tarvo::render::codecs
