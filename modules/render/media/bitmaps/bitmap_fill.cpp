/*
 * Blends a single colour into rows of four-byte pixels, with the amount per pixel coming from
 * rectangle records, from records times a clip mask, or from another image's alpha. The two
 * record-driven fills share one argument check, then read, validate and draw each record in turn.
 * The stroke has no records and visits the whole image. The blends use integer arithmetic, and
 * their rounding differs from path to path.
 */
#include "media/bitmaps/bitmap_fill.h"

#include <algorithm>
#include <cstring>

#include "media/bitmaps/bitmap_pixels.h"

namespace tarvo::render::media {
namespace {

// Floor of a signed quotient by 255.
constexpr std::int32_t floorDiv255(std::int32_t value) { return value >= 0 ? value / 255 : -((-value + 254) / 255); }

bool fillArgumentsAreValid(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride,
                           const std::uint8_t* colour, const std::uint8_t* rects, std::int32_t count) {
  // A null record list is accepted only with a count of 0, in which case the fill returns 1 and
  // draws nothing.
  if (count != 0 && rects == nullptr) return false;
  if (count < 0 || pixels == nullptr || colour == nullptr) return false;
  return rowsAreValid(width, height, stride);
}

}  // namespace

std::int32_t bitmapFill(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride,
                        const std::uint8_t* colour, const std::uint8_t* rects, std::int32_t count) {
  if (!fillArgumentsAreValid(pixels, width, height, stride, colour, rects, count)) return 0;
  for (std::int32_t n = 0; n < count; ++n) {
    const BitmapRect rect = readRect(rects, n);
    if (!rectIsValid(rect, width, height)) return 0;
    const std::int32_t alpha = div255(rect.alpha * colour[3]);
    if (alpha == 0) continue;  // a zero alpha takes the whole source as zero
    // Coverage scales all four premultiplied bytes alike. Byte 0 goes into the low bits to match
    // what memcpy loads on a little-endian target such as WebAssembly.
    const std::uint32_t source = static_cast<std::uint32_t>(div255(rect.alpha * colour[0])) |
                                 static_cast<std::uint32_t>(div255(rect.alpha * colour[1])) << 8 |
                                 static_cast<std::uint32_t>(div255(rect.alpha * colour[2])) << 16 |
                                 static_cast<std::uint32_t>(alpha) << 24;
    const auto keep = static_cast<std::uint32_t>(255 - alpha);
    for (std::int32_t y = rect.y; y < rect.y + rect.h; ++y) {
      std::uint8_t* pixel = pixelAt(pixels, stride, rect.x, y);
      for (std::int32_t x = 0; x < rect.w; ++x, pixel += 4) {
        std::uint32_t word;
        // Copying through memcpy lets a pixel be handled as one word without assuming that its
        // address is aligned.
        std::memcpy(&word, pixel, 4);
        word = sourceOverPacked(word, source, keep);
        std::memcpy(pixel, &word, 4);
      }
    }
  }
  return 1;
}

std::int32_t bitmapFillClipped(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride,
                               const std::uint8_t* colour, const std::uint8_t* rects, std::int32_t count,
                               const std::uint8_t* mask) {
  if (!fillArgumentsAreValid(pixels, width, height, stride, colour, rects, count) || mask == nullptr) return 0;
  const std::int32_t f = colour[3];
  for (std::int32_t n = 0; n < count; ++n) {
    const BitmapRect rect = readRect(rects, n);
    if (!rectIsValid(rect, width, height)) return 0;
    for (std::int32_t y = rect.y; y < rect.y + rect.h; ++y) {
      std::uint8_t* pixel = pixelAt(pixels, stride, rect.x, y);
      // The mask is indexed by target position, not from the rectangle's corner, and its rows are
      // width bytes apart, not stride.
      const std::uint8_t* clip = mask + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + rect.x;
      for (std::int32_t x = 0; x < rect.w; ++x, pixel += 4) {
        const std::int32_t v = rect.alpha * clip[x];
        // Below 255 the division would give k = 0. Record alpha 128 with mask 128 gives 16384, so
        // k = 64.
        if (v < 255) continue;
        const std::int32_t k = v / 255;
        // An opaque colour is a plain mix whose weights add up to 255, so it needs no cap: 100
        // towards 200 with k = 64 gives 31900 / 255 = 125.
        if (f == 255) {
          for (int c = 0; c < 3; ++c)
            pixel[c] = static_cast<std::uint8_t>((pixel[c] * (255 - k) + colour[c] * k) / 255);
          pixel[3] = static_cast<std::uint8_t>(pixel[3] + k * (255 - pixel[3]) / 255);
        } else {
          // The colour is multiplied by its own alpha first, then by k. The terms are rounded
          // separately, so their sums are capped at 255 to keep the narrowing from wrapping.
          const std::int32_t sourceAlpha = div255(f * k);
          for (int c = 0; c < 3; ++c)
            pixel[c] = static_cast<std::uint8_t>(
                std::min(255, div255(k * div255(f * colour[c])) + div255(pixel[c] * (255 - sourceAlpha))));
          pixel[3] = static_cast<std::uint8_t>(std::min(255, sourceAlpha + div255(pixel[3] * (255 - sourceAlpha))));
        }
      }
    }
  }
  return 1;
}

std::int32_t bitmapStrokeOpaque(std::uint8_t* target, const std::uint8_t* coverage, std::int32_t width,
                                std::int32_t height, std::int32_t stride, const std::uint8_t* colour) {
  if (target == nullptr || coverage == nullptr || colour == nullptr || !rowsAreValid(width, height, stride)) return 0;
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* pixel = pixelAt(target, stride, 0, y);
    const std::uint8_t* cover = coverage + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (std::int32_t x = 0; x < width; ++x, pixel += 4) {
      const std::int32_t e = cover[x * 4 + 3];
      if (e == 0) continue;
      // The step is negative when the colour is darker, and flooring keeps it moving: from 1
      // towards 0 with e = 128, -128 floors to -1 and gives 0, where truncation would leave 1.
      // With e = 255 the colour is reached exactly.
      for (int c = 0; c < 3; ++c)
        pixel[c] = static_cast<std::uint8_t>(pixel[c] + floorDiv255(e * (colour[c] - pixel[c])));
      // Alpha closes e / 255 of its gap to 255, so it cannot overflow: from 0 with e = 128 it
      // becomes 128.
      pixel[3] = static_cast<std::uint8_t>(pixel[3] + (255 - pixel[3]) * e / 255);
    }
  }
  return 1;
}

}  // namespace tarvo::render::media
