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

// The most bytes one decoded image, frame or canvas may take: the module's whole memory is
// 2 GiB, so nothing larger could ever be taken into it. Decoders read the sizes from the header
// and refuse past this before they allocate anything.
// A fuzzing build bounds decodes at 64 MiB, so that inputs at the bound fit the runs' memory.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr uint64_t kMaxDecodedBytes = uint64_t(1) << 26;
#else
inline constexpr uint64_t kMaxDecodedBytes = uint64_t(1) << 31;
#endif

// Whether `width` × `height` RGBA pixels are an image (both at least 1) within kMaxDecodedBytes.
inline bool fitsDecodeBound(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= int64_t(kMaxDecodedBytes) &&
         uint64_t(width) * uint64_t(height) <= kMaxDecodedBytes / 4;
}

// Format codes as scripts see them.
enum class ImageFormat : int { kPng = 0, kJpeg = 1, kGif = 2, kWebp = 3, kOther = 4, kUnknown = -1 };

// The format by its signature; kUnknown when no decoder here takes it.
ImageFormat sniffFormat(std::span<const uint8_t> bytes);

// Every decoder accepts only a complete image: truncated or corrupt data gives nothing, nor does
// an image past kMaxDecodedBytes or an allocation that fails (no decoder throws).
std::optional<DecodedImage> decodePng(std::span<const uint8_t> bytes);
std::optional<DecodedImage> decodeJpeg(std::span<const uint8_t> bytes);
// The full decode of any sniffed format (GIF and WebP: the first frame, complete).
std::optional<DecodedImage> decodeImage(std::span<const uint8_t> bytes);

}  // namespace tarvo::render::codecs
