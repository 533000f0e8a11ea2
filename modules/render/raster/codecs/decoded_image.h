// What a decode gives: unpremultiplied RGBA rows (stride width × 4) and the EXIF orientation
// (0 when the file carries none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvo::render::codecs {

struct DecodedImage {
  int width = 0;
  int height = 0;
  int orientation = 0;
  std::vector<uint8_t> rgba;
};

// Format codes as scripts see them.
enum class ImageFormat : int { kPng = 0, kJpeg = 1, kGif = 2, kWebp = 3, kOther = 4, kUnknown = -1 };

// The format by its signature; kUnknown when no decoder here takes it.
ImageFormat sniffFormat(std::span<const uint8_t> bytes);

// Every decoder accepts only a complete image: truncated or corrupt data gives nothing.
std::optional<DecodedImage> decodePng(std::span<const uint8_t> bytes);
std::optional<DecodedImage> decodeJpeg(std::span<const uint8_t> bytes);
// The full decode of any sniffed format (GIF and WebP: the first frame, complete).
std::optional<DecodedImage> decodeImage(std::span<const uint8_t> bytes);

}  // namespace tarvo::render::codecs
