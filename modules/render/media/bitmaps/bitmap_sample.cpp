/*
 * Inverts a source-to-target matrix and walks rectangles of the target, finding for a target pixel
 * the source point its centre came from. The inverse becomes column and row increments in 32.32
 * fixed point, so stepping along a row is plain addition. axisTap turns a coordinate into a source
 * index, a neighbour and a weight; bitmapSample then mixes the four pixels, scales them by the
 * alpha and overwrites the target. Rectangles are checked as they are reached, so those before a
 * bad one are already drawn when 0 comes back.
 */
#include "media/bitmaps/bitmap_sample.h"

#include <algorithm>
#include <cmath>

#include "media/bitmaps/bitmap_pixels.h"

namespace tarvo::render::media {
namespace {

// Neighbour weight in sixteenths, indexed by the top four fraction bits. A pixel centre is at .5,
// so entries 7 and 8 give 0, while entries 0 and 15, at the pixel's edges, give an even 8:8 mix.
constexpr std::int32_t kWeights[16] = {8, 4, 4, 2, 2, 1, 1, 0, 0, 1, 1, 2, 2, 4, 4, 8};

// A double as 32.32 fixed point (wrapping arithmetic keeps the incremental sums defined).
std::uint64_t toFixed32(double value) { return static_cast<std::uint64_t>(truncToInt64(value * 4294967296.0)); }

double roundedToSingle(double value) {
  if (value != value) return std::nan("");
  return static_cast<double>(static_cast<float>(value));
}

std::int32_t fractionTop4(std::uint64_t coordinate) { return static_cast<std::int32_t>((coordinate >> 28) & 15); }
std::int64_t integerPart(std::uint64_t coordinate) { return static_cast<std::int64_t>(coordinate) >> 32; }
bool lowBitsZero(std::uint64_t value) { return (value & 0xFFFFFFFFu) == 0; }

// One axis of one target pixel: the source index, its neighbour and the neighbour's weight.
struct AxisTap {
  std::int32_t index;
  std::int32_t neighbour;
  std::int32_t weight;
};

AxisTap axisTap(std::uint64_t coordinate, std::int32_t size, bool interpolate) {
  const std::int64_t i = integerPart(coordinate);
  const std::int32_t t = fractionTop4(coordinate);
  // Left of the centre the neighbour is the previous pixel, right of it the next. Coordinate 3.0
  // has t = 0 and mixes pixels 3 and 2 by half; 3.5 has t = 8 and takes pixel 3 alone.
  const std::int64_t n = t < 7 ? i - 1 : (t > 8 ? i + 1 : i);
  // Points outside the source repeat its border pixels, which also keeps the reads in bitmapSample
  // within the source.
  const auto clampIndex = [size](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, size - 1));
  };
  return {clampIndex(i), clampIndex(n), interpolate ? kWeights[t] : 0};
}

}  // namespace

std::int32_t bitmapSample(std::uint8_t* target, std::int32_t targetWidth, std::int32_t targetHeight,
                          const std::uint8_t* source, std::int32_t sourceWidth, std::int32_t sourceHeight,
                          const double* matrix, const std::uint8_t* rects, std::int32_t count, std::int32_t flags) {
  if ((count != 0 && rects == nullptr) || target == nullptr || targetWidth < 1 || source == nullptr ||
      matrix == nullptr || targetHeight < 1 || sourceWidth < 1 || sourceHeight < 1 || count < 0)
    return 0;
  double m[6];
  for (int n = 0; n < 6; ++n) m[n] = roundedToSingle(matrix[n]);
  const double det = m[0] * m[3] - m[1] * m[2];
  if (det == 0.0 || !std::isfinite(det)) return 1;

  // Preimage of each target pixel centre, per target column and row.
  const std::uint64_t stepColumnX = toFixed32(m[3] / det);
  const std::uint64_t stepColumnY = toFixed32(-m[2] / det);
  // The 0.5 terms start from the centre of target pixel (0, 0). Under the identity matrix the
  // origin is 0.5, so t = 8, the weight is 0 and pixels are copied.
  const std::uint64_t originColumn = toFixed32(((0.5 - m[4]) * m[3] - (0.5 - m[5]) * m[2]) / det);
  const std::uint64_t stepRowX = toFixed32(-m[1] / det);
  const std::uint64_t stepRowY = toFixed32(m[0] / det);
  const std::uint64_t originRow = toFixed32(((0.5 - m[5]) * m[0] - (0.5 - m[4]) * m[1]) / det);

  bool interpolateColumns = false;
  bool interpolateRows = false;
  if ((flags & 1) == 0) {
    // True when a skew or rotation step occurs together with a straight one. A quarter turn has
    // just the cross steps and stays false, so it can still skip blending.
    const bool crossTerms = (stepColumnY != 0 || stepRowX != 0) && (stepRowY != 0 || stepColumnX != 0);
    // Whole-number steps keep the fraction constant over the bitmap; at 5 to 10 the neighbour
    // would weigh at most 1/16, so it is dropped.
    const auto aligned = [](std::uint64_t origin) { return fractionTop4(origin) >= 5 && fractionTop4(origin) <= 10; };
    interpolateColumns =
        !(lowBitsZero(stepColumnX) && lowBitsZero(stepColumnY) && !crossTerms && aligned(originColumn));
    interpolateRows = !(lowBitsZero(stepRowX) && lowBitsZero(stepRowY) && !crossTerms && aligned(originRow));
  }

  const std::size_t targetStride = static_cast<std::size_t>(targetWidth) * 4;
  const std::size_t sourceStride = static_cast<std::size_t>(sourceWidth) * 4;
  for (std::int32_t n = 0; n < count; ++n) {
    const BitmapRect rect = readRect(rects, n);
    if (!rectIsValid(rect, targetWidth, targetHeight)) return 0;
    const std::int32_t alpha = (flags & 2) != 0 ? 255 : rect.alpha;
    for (std::int32_t y = rect.y; y < rect.y + rect.h; ++y) {
      const auto row = static_cast<std::uint64_t>(y);
      std::uint64_t column = originColumn + stepColumnX * static_cast<std::uint64_t>(rect.x) + stepColumnY * row;
      std::uint64_t sourceRow = originRow + stepRowX * static_cast<std::uint64_t>(rect.x) + stepRowY * row;
      std::uint8_t* out = target + static_cast<std::size_t>(y) * targetStride + static_cast<std::size_t>(rect.x) * 4;
      for (std::int32_t x = 0; x < rect.w; ++x, out += 4, column += stepColumnX, sourceRow += stepRowX) {
        const AxisTap cx = axisTap(column, sourceWidth, interpolateColumns);
        const AxisTap cy = axisTap(sourceRow, sourceHeight, interpolateRows);
        const std::uint8_t* p00 =
            source + static_cast<std::size_t>(cy.index) * sourceStride + static_cast<std::size_t>(cx.index) * 4;
        const std::uint8_t* p10 =
            source + static_cast<std::size_t>(cy.neighbour) * sourceStride + static_cast<std::size_t>(cx.index) * 4;
        const std::uint8_t* p01 =
            source + static_cast<std::size_t>(cy.index) * sourceStride + static_cast<std::size_t>(cx.neighbour) * 4;
        const std::uint8_t* p11 =
            source + static_cast<std::size_t>(cy.neighbour) * sourceStride + static_cast<std::size_t>(cx.neighbour) * 4;
        const std::int32_t wx = cx.weight;
        const std::int32_t wy = cy.weight;
        for (int c = 0; c < 4; ++c) {
          // Both shifts round the same way, so equal pixels give their value back exactly: 255
          // with weight 1 is 255 - 15 + 15.
          const std::int32_t va = p00[c] - ((wy * p00[c]) >> 4) + ((wy * p10[c]) >> 4);
          const std::int32_t vb = p01[c] - ((wy * p01[c]) >> 4) + ((wy * p11[c]) >> 4);
          const std::int32_t v = va - ((wx * va) >> 4) + ((wx * vb) >> 4);
          out[c] = static_cast<std::uint8_t>((v * alpha + 127) / 255);
        }
      }
    }
  }
  return 1;
}

}  // namespace tarvo::render::media
