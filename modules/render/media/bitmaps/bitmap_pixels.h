// What every bitmap operation shares: the rounding division, the rectangle records scripts
// pass, and the span lists returned in one block of the module's allocator.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tarvo::render::media {

// Nearest integer to x / 255 for 0 <= x <= 65025; also applied as written to larger sums.
constexpr std::int32_t div255(std::int32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// Source-over of one premultiplied pixel with two channels per 32-bit lane: each channel
// becomes min(255, source + div255(target x keep)), keep = 255 - source alpha. Pixels are
// loaded as little-endian words, so the lanes hold channels 0 and 2, then 1 and 3.
inline std::uint32_t sourceOverPacked(std::uint32_t target, std::uint32_t source, std::uint32_t keep) {
  constexpr std::uint32_t kLanes = 0x00FF00FFu;
  const auto lanes = [keep](std::uint32_t channels) {
    std::uint32_t x = channels * keep + 0x00800080u;  // each 16-bit lane stays below 65536
    x = (x + ((x >> 8) & kLanes)) >> 8;
    return x & kLanes;
  };
  const auto saturate = [](std::uint32_t sum) { return (sum | (((sum & 0x01000100u) >> 8) * 0xFFu)) & kLanes; };
  const std::uint32_t even = saturate(lanes(target & kLanes) + (source & kLanes));
  const std::uint32_t odd = saturate(lanes((target >> 8) & kLanes) + ((source >> 8) & kLanes));
  return even | (odd << 8);
}

// One 20-byte rectangle record (also a span: alpha carries the coverage).
struct BitmapRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::int32_t alpha = 0;
  friend bool operator==(const BitmapRect&, const BitmapRect&) = default;
};
static_assert(sizeof(BitmapRect) == 20);

inline BitmapRect readRect(const std::uint8_t* rects, std::int32_t index) {
  BitmapRect record;
  std::memcpy(&record, rects + static_cast<std::size_t>(index) * sizeof(BitmapRect), sizeof record);
  return record;
}

// Inside a width x height bitmap, with an alpha (as unsigned) of at most 255.
constexpr bool rectIsValid(const BitmapRect& r, std::int32_t width, std::int32_t height) {
  return r.x >= 0 && r.y >= 0 && r.w >= 0 && static_cast<std::int64_t>(r.x) <= static_cast<std::int64_t>(width) - r.w &&
         r.h >= 0 && static_cast<std::int64_t>(r.y) <= static_cast<std::int64_t>(height) - r.h &&
         static_cast<std::uint32_t>(r.alpha) <= 255u;
}

// Rows of 4-byte pixels: width in 1 .. 2^29 - 1 and a stride of at least four bytes per pixel.
constexpr bool rowsAreValid(std::int32_t width, std::int32_t height, std::int32_t stride) {
  return width >= 1 && height >= 1 && width < (1 << 29) &&
         static_cast<std::int64_t>(stride) >= 4 * static_cast<std::int64_t>(width);
}

inline std::uint8_t* pixelAt(std::uint8_t* base, std::int32_t stride, std::int32_t x, std::int32_t y) {
  return base + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x) * 4;
}

// A span list as the operations hand it out: an i32 count, then the records. Null when the
// module's allocator cannot give the block.
inline std::uint8_t* spanListBlock(const std::vector<BitmapRect>& spans) {
  const std::size_t bytes = sizeof(std::int32_t) + spans.size() * sizeof(BitmapRect);
  auto* block = static_cast<std::uint8_t*>(std::malloc(bytes));
  if (block == nullptr) return nullptr;
  const auto count = static_cast<std::int32_t>(spans.size());
  std::memcpy(block, &count, sizeof count);
  if (!spans.empty()) std::memcpy(block + sizeof count, spans.data(), spans.size() * sizeof(BitmapRect));
  return block;
}

// Double to a signed 64-bit integer by truncation, saturating at the limits, NaN giving 0.
inline std::int64_t truncToInt64(double value) {
  if (value != value) return 0;
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

// Double to i32 by truncation, saturating, NaN giving 0.
inline std::int32_t truncToInt32(double value) {
  if (value != value) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace tarvo::render::media
