// Reading the span-list blocks that the coverage and stroke operations hand out.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "media/bitmaps/bitmap_pixels.h"

namespace tarvo::render::media {

// Found by the test framework next to the type.
inline void PrintTo(const BitmapRect& r, std::ostream* out) {
  *out << "{x " << r.x << ", y " << r.y << ", " << r.w << " x " << r.h << ", alpha " << r.alpha << "}";
}

}  // namespace tarvo::render::media

namespace tarvo::render::media::testing {

// The spans of a block, which is freed.
inline std::vector<BitmapRect> takeSpans(std::uint8_t* block) {
  std::vector<BitmapRect> spans;
  if (block == nullptr) return spans;
  std::int32_t count = 0;
  std::memcpy(&count, block, sizeof count);
  spans.resize(static_cast<std::size_t>(count));
  if (count > 0) std::memcpy(spans.data(), block + sizeof count, spans.size() * sizeof(BitmapRect));
  std::free(block);
  return spans;
}

// The spans painted into a width x height byte grid (top-down).
inline std::vector<std::uint8_t> paintSpans(const std::vector<BitmapRect>& spans, std::int32_t width,
                                            std::int32_t height) {
  std::vector<std::uint8_t> grid(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  for (const BitmapRect& s : spans)
    for (std::int32_t y = s.y; y < s.y + s.h; ++y)
      for (std::int32_t x = s.x; x < s.x + s.w; ++x)
        grid[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(s.alpha);
  return grid;
}

inline std::vector<std::uint8_t> rectList(const std::vector<BitmapRect>& rects) {
  std::vector<std::uint8_t> bytes(rects.size() * sizeof(BitmapRect));
  if (!rects.empty()) std::memcpy(bytes.data(), rects.data(), bytes.size());
  return bytes;
}

}  // namespace tarvo::render::media::testing
