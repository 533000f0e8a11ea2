// Anti-aliased one-pixel strokes of a path's outline into a coverage mask of their own, handed
// out as a span list. Narrower strokes keep the geometry and scale the coverage.
#pragma once

#include <cstdint>

namespace tarvo::render::media {

// A new span-list block (the caller frees it), or null for bad arguments, an invalid path or
// a failed allocation.
std::uint8_t* bitmapThinStroke(const double* path, std::int32_t count, std::int32_t width, std::int32_t height,
                               double strokeWidth, double tolerance);

}  // namespace tarvo::render::media
