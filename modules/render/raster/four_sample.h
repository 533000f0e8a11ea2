#pragma once

#include "gfx/matrix.h"
#include "gfx/path.h"
#include "surface_properties.h"

#include <cstddef>
#include <cstdint>

namespace tarvo::raster {

// Surface property flags the drawing layer reads besides Skia's own low bits.
// With kFourSampleSmallPathsFlag, small concave anti-aliased filled paths get their
// coverage from the four-sample rasteriser below instead of the exact-area fill.
constexpr uint32_t kFourSampleSmallPathsFlag = 0x40;


// What the eligibility test needs to know of a path draw.
struct FourSampleCandidate {
    uint32_t surfaceFlags = 0;
    bool antiAlias = true;
    bool fill = true;           // false: stroked or hairline
    bool hasPathEffect = false;
    const gfx::Path* path = nullptr;
    gfx::Matrix matrix;         // the device transform
};
// True when the draw's path is marked for four-sample coverage: flag set, anti-aliased
// fill without a path effect, not inverse, not empty, concave, no perspective, and device
// bounds rounded out within 1024 × 1024 and 65536 pixels.
bool wantsFourSampleCoverage(const FourSampleCandidate& draw);

// The sample layout: in sixteenths of a pixel, sample k of a pixel lies at
// (kSampleX[pattern][k], kSampleY[k]).
enum class SamplePattern : uint8_t { kA, kB };
constexpr int kSampleY[4] = {2, 6, 10, 14};
constexpr int kSampleX[2][4] = {{6, 14, 2, 10}, {10, 2, 14, 6}};
// Pattern from the rounded-out mapped bounds width × height.
SamplePattern chooseSamplePattern(int width, int height);

// A device coordinate in sixteenths of a pixel, rounded to nearest, ties to even.
int32_t toSixteenths(float v);

// Rasterises path (inverse bit ignored) mapped by matrix into a width × height A8 mask
// (row stride in bytes): every pixel becomes 0, 64, 128, 191 or 255 by how many of its
// four samples are inside. A path with no edges leaves the mask untouched.
void rasterizeFourSample(const gfx::Path& path, const gfx::Matrix& matrix, int width, int height,
                         uint8_t* mask, size_t stride);

}  // namespace tarvo::raster
