// Image bitmaps for the Node script: encoded image bytes (PNG, JPEG, WebP, GIF's first
// frame, with the EXIF orientation) or raw RGBA pixels, cut to a source rectangle of the
// displayed image, resized, optionally flipped, as premultiplied RGBA rows top to bottom.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::nodehost {

inline constexpr const char* kBitmapDecodeError = "The source image could not be decoded.";
inline constexpr const char* kBitmapAllocationError = "The image bitmap could not be allocated.";
inline constexpr const char* kBitmapCancelled = "Image bitmap decode cancelled.";
// Largest output (and source image), in pixels: beyond it the bitmap is refused as not
// allocatable. A fuzzing build bounds it at 16 M pixels, so that it fits the runs' memory.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr uint64_t kMaximumBitmapPixels = uint64_t(1) << 24;
#else
inline constexpr uint64_t kMaximumBitmapPixels = uint64_t(1) << 28;
#endif

struct BitmapResult {
  uint64_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width × height × 4 on success
  std::string error;            // empty on success
};

// `width` and `height` describe raw input; `options` is the JSON options text.
BitmapResult decodeBitmap(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height,
                          const std::string& options);

// A decoded image: straight-alpha RGBA rows, and its orientation (1 to 8).
struct DecodedImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  int orientation = 1;
};
// False when no decoder reads the bytes.
bool decodeImageFile(const std::vector<uint8_t>& bytes, DecodedImage& image);
// The orientation value of an EXIF block ("Exif\0\0" then TIFF); 1 when absent.
int exifOrientation(const uint8_t* data, size_t size);

}  // namespace tarvo::nodehost
