/*
 * Turns paths into coverage through scanConvertPath, either handed back as a span block or painted
 * into a mask of one byte per pixel. bitmapClip can also unpack mask bytes from doubles. When
 * intersecting, it builds the new shape in a scratch buffer and multiplies it into the mask last,
 * so a call that returns 0 leaves the mask as it was.
 */
#include "media/bitmaps/coverage_mask.h"

#include <cstring>
#include <vector>

#include "media/bitmaps/bitmap_pixels.h"
#include "media/bitmaps/coverage_scan.h"

namespace tarvo::render::media {
namespace {

// The low 32 bits of a double truncated to 64 bits (at or above 2^63: all ones; at or below
// -2^63 and NaN: 0).
std::uint32_t packedWord(double value) {
  if (value != value || value <= -9223372036854775808.0) return 0;
  if (value >= 9223372036854775808.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

}  // namespace

std::uint8_t* bitmapCoverage(const double* path, std::int32_t count, std::int32_t width, std::int32_t height,
                             double tolerance, std::int32_t evenOdd, std::int32_t scale255) {
  if (path == nullptr || count < 0 || width < 1 || height < 1) return nullptr;
  std::vector<BitmapRect> spans;
  if (!scanConvertPath(path, count, {width, height, tolerance, evenOdd != 0, scale255 != 0}, spans)) return nullptr;
  return spanListBlock(spans);
}

std::int32_t bitmapClip(const double* shape, std::int32_t count, std::int32_t width, std::int32_t height,
                        double tolerance, std::int32_t kind, std::uint8_t* mask, std::int32_t intersect) {
  if (width < 1 || height < 1 || shape == nullptr || mask == nullptr) return 0;
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> scratch;
  std::uint8_t* out = mask;
  if (intersect != 0) {
    scratch.assign(bytes, 0);
    out = scratch.data();
  } else {
    // Spans skip uncovered pixels, so the mask has to start at zero. This happens before the shape
    // is checked: a call that then returns 0 leaves the mask cleared.
    std::memset(mask, 0, bytes);
  }
  if (kind == 2) {
    if (static_cast<std::int64_t>(count) != (static_cast<std::int64_t>(bytes) + 3) / 4) return 0;
    // Lowest byte first: a word of 0x44332211 fills four mask bytes with 0x11, 0x22, 0x33, 0x44.
    // Ten bytes take three doubles, the last one half used.
    for (std::size_t i = 0; i < bytes; ++i)
      out[i] = static_cast<std::uint8_t>(packedWord(shape[i / 4]) >> (8 * (i % 4)));
  } else {
    std::vector<BitmapRect> spans;
    if (!scanConvertPath(shape, count, {width, height, tolerance, kind == 1, false}, spans)) return 0;
    for (const BitmapRect& span : spans)
      for (std::int32_t y = span.y; y < span.y + span.h; ++y)
        std::memset(out + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + span.x, span.alpha,
                    static_cast<std::size_t>(span.w));
  }
  // Coverages multiply: 128 with 128 gives 64, and 255 leaves the other value unchanged.
  if (intersect != 0)
    for (std::size_t i = 0; i < bytes; ++i) mask[i] = static_cast<std::uint8_t>(div255(mask[i] * scratch[i]));
  return 1;
}

}  // namespace tarvo::render::media
