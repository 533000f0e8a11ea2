// Path coverage handed out as a span list, and clip masks built from a path or from packed
// bytes, optionally intersected with the mask already there.
#pragma once

#include <cstdint>

namespace tarvo::render::media {

// A new span-list block (the caller frees it), or null for bad arguments, an invalid path or
// a failed allocation.
std::uint8_t* bitmapCoverage(const double* path, std::int32_t count, std::int32_t width, std::int32_t height,
                             double tolerance, std::int32_t evenOdd, std::int32_t scale255);

// kind 1: even-odd path; kind 2: (width x height + 3) / 4 doubles each holding four mask bytes
// in its low 32 bits; any other kind: nonzero path.
std::int32_t bitmapClip(const double* shape, std::int32_t count, std::int32_t width, std::int32_t height,
                        double tolerance, std::int32_t kind, std::uint8_t* mask, std::int32_t intersect);

}  // namespace tarvo::render::media
