// The exact-area scan converter: a path (y upward from the bitmap's bottom edge) becomes pixel
// coverage, emitted as merged spans in the top-down layout, bottom row first.
#pragma once

#include <cstdint>
#include <vector>

#include "media/bitmaps/bitmap_pixels.h"

namespace tarvo::render::media {

struct CoverageOptions {
  std::int32_t width = 0;
  std::int32_t height = 0;
  double tolerance = 0.0;
  bool evenOdd = false;   // clear: nonzero winding
  bool scale255 = false;  // a full pixel is (cell x 255) >> 28 rather than cell >> 20
};

// Appends the path's coverage spans; false (nothing appended) when the path is invalid.
bool scanConvertPath(const double* path, std::int32_t count, const CoverageOptions& options,
                     std::vector<BitmapRect>& spans);

// The exact covered area in pixels (before coverage is quantised to bytes), or -1 for an
// invalid path.
double scanCoveredArea(const double* path, std::int32_t count, const CoverageOptions& options);

// Appends one span, merging it with the list's last span (same row, or the row below).
void emitSpan(std::vector<BitmapRect>& spans, const BitmapRect& span);

}  // namespace tarvo::render::media
