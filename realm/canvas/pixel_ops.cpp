/*
 * Converts between premultiplied and straight alpha and measures how far painted pixels lie from a
 * point, over tightly packed four-byte pixels with alpha last. Sizes arrive as doubles and are
 * checked for range, then against the length of the buffers, before any pixel is touched. Bad
 * input comes back as an error text, not an exception.
 */
#include "realm/canvas/pixel_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lanes/pixel_conversions.h"

namespace tarvo::realm::canvas {
namespace {

// The largest 32-bit signed value: anything within it converts to int64_t exactly once truncated,
// and sums such as x0 + w cannot overflow.
constexpr double kMaxDimension = 2147483647;

// width × 4 × height in unsigned 64-bit; nothing when it overflows.
std::optional<uint64_t> rectBytes(int64_t width, int64_t height) {
  uint64_t bytes;
  if (width < 0 || height < 0 || __builtin_mul_overflow(uint64_t(width), uint64_t(height), &bytes) ||
      __builtin_mul_overflow(bytes, uint64_t(4), &bytes))
    return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> readStraightPixels(std::span<const uint8_t> source, double srcWidth, double srcHeight,
                                              double sx, double sy, double width, double height,
                                              std::span<uint8_t> destination) {
  for (double v : {srcWidth, srcHeight, sx, sy, width, height})
    if (!std::isfinite(v) || std::fabs(v) > kMaxDimension) return "2d: invalid readback dimensions";
  const int64_t sw = int64_t(srcWidth), sh = int64_t(srcHeight), x0 = int64_t(sx), y0 = int64_t(sy);
  const int64_t w = int64_t(width), h = int64_t(height);
  const auto sourceBytes = rectBytes(sw, sh), destinationBytes = rectBytes(w, h);
  // An empty source is accepted and reads as transparent, but the destination rectangle needs at
  // least one pixel. A refusal leaves the destination untouched.
  if (sw < 0 || sh < 0 || w <= 0 || h <= 0 || !sourceBytes || !destinationBytes || source.size() < *sourceBytes ||
      destination.size() < *destinationBytes)
    return "2d: invalid readback buffer";
  // Pixels outside the source, and the colours of those with zero alpha, keep this zero. It runs
  // before the source is read, so the two buffers must not overlap.
  std::fill(destination.begin(), destination.end(), uint8_t(0));
  // Only the part of the rectangle inside the source is read.
  const int64_t left = std::max<int64_t>(x0, 0), right = std::min<int64_t>(x0 + w, sw);
  // With x0 = -2, w = 5 and sw = 10, columns 0 to 2 are read and land in output columns 2 to 4.
  const int64_t top = std::max<int64_t>(y0, 0), bottom = std::min<int64_t>(y0 + h, sh);
  for (int64_t row = top; row < bottom; ++row) {
    const uint8_t* in = source.data() + (uint64_t(row) * uint64_t(sw) + uint64_t(left)) * 4;
    uint8_t* out = destination.data() + (uint64_t(row - y0) * uint64_t(w) + uint64_t(left - x0)) * 4;
    for (int64_t column = left; column < right; ++column, in += 4, out += 4) {
      const unsigned a = in[3];
      out[3] = uint8_t(a);
      if (a == 0) continue;
      if (a == 255) {
        std::memcpy(out, in, 3);
        continue;
      }
      // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives 16384 / 128 = 128. The cap
      // catches colours above their alpha, which would not fit a byte.
      for (int c = 0; c < 3; ++c) out[c] = uint8_t(std::min(255u, (in[c] * 255u + a / 2) / a));
    }
  }
  return std::nullopt;
}

bool premultiplyPixels(std::span<const uint8_t> from, std::span<uint8_t> to) {
  const size_t count = std::min(from.size(), to.size()) / 4;
  const uint8_t* in = from.data();
  uint8_t* out = to.data();
  // The AND stays 255 only if every alpha is 255, so an empty buffer counts as opaque.
  unsigned allOpaque = 255;
  for (size_t i = 0; i < count; ++i) allOpaque &= in[i * 4 + 3];  // read before an in-place write
  lanes::premultiplyRow(in, out, count);
  return allOpaque == 255;
}

// Answers the distance from (cx, cy) to the farthest corner of a pixel with non-zero alpha, or 0
// if there is none. Unlike the readback, it refuses fractional sizes instead of truncating them.
Reach paintedPixelReach(std::span<const uint8_t> pixels, double width, double height, double cx, double cy) {
  auto whole = [](double v) { return std::isfinite(v) && v >= 0 && v <= kMaxDimension && std::trunc(v) == v; };
  if (!whole(width) || !whole(height) || !std::isfinite(cx) || !std::isfinite(cy))
    return {0, "2d: invalid pixel reach dimensions"};
  const auto bytes = rectBytes(int64_t(width), int64_t(height));
  if (!bytes || pixels.size() < *bytes) return {0, "2d: invalid pixel reach buffer"};
  const uint64_t w = uint64_t(width), h = uint64_t(height);
  double reach = 0;
  for (uint64_t i = 0; i < h; ++i) {
    const uint8_t* row = pixels.data() + i * w * 4;
    uint64_t j = 0;
    while (j < w && row[j * 4 + 3] == 0) ++j;
    if (j == w) continue;
    // Column j is painted, so w is at least 1 and this scan stops at j at the latest. Pixels
    // between the two ends cannot lie farther away in the same row.
    uint64_t k = w - 1;
    while (row[k * 4 + 3] == 0) --k;
    const double dj = double(j), dk = double(k), di = double(i);
    // Both edges of each end pixel count: a lone pixel at column 2, row 3 seen from (0, 0) gives
    // dx 3, dy 4 and reach 5.
    const double dx =
        std::max({std::fabs(dj - cx), std::fabs(dj + 1 - cx), std::fabs(dk - cx), std::fabs(dk + 1 - cx)});
    const double dy = std::max(std::fabs(di - cy), std::fabs(di + 1 - cy));
    reach = std::max(reach, std::hypot(dx, dy));
  }
  return {reach, std::nullopt};
}

}  // namespace tarvo::realm::canvas
