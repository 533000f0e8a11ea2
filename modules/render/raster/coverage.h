#pragma once

#include "gfx/matrix.h"
#include "gfx/paint.h"
#include "gfx/path.h"

#include <memory>
#include <vector>

namespace tarvo::raster {

// What to turn into coverage: a path in local coordinates under a matrix, filled or
// stroked (with joins, caps and an optional dash, all in local units; width 0 is a
// one-pixel hairline in device space).
struct Shape {
    const gfx::Path* path = nullptr;
    gfx::Matrix matrix;
    bool stroke = false;
    float strokeWidth = 0;
    gfx::StrokeCap cap = gfx::StrokeCap::kButt;
    gfx::StrokeJoin join = gfx::StrokeJoin::kMiter;
    float miter = 4;
    const std::vector<float>* dash = nullptr;  // on/off intervals; null or empty: solid
    float dashPhase = 0;
    bool antiAlias = true;
};

// An 8-bit coverage mask over a device area (row-major, stride = area width).
struct Mask {
    gfx::IRect area;
    std::vector<uint8_t> coverage;
    uint8_t at(int x, int y) const { return coverage[size_t(y - area.top) * area.width() + (x - area.left)]; }
};

// Turns shapes into coverage inside an area (pixels outside are not touched). One per
// raster thread: implementations keep scratch state.
class CoverageRasterizer {
public:
    virtual ~CoverageRasterizer() = default;
    // Fills mask->coverage for mask->area (already sized by the caller to area, zeroed).
    // Inverse fill types are the caller's business (it inverts the mask).
    virtual void rasterize(const Shape& shape, Mask* mask) = 0;
    virtual const char* name() const = 0;
};

enum class CoverageBackend { kAgg, kCairo };
std::unique_ptr<CoverageRasterizer> makeCoverageRasterizer(CoverageBackend backend);

}  // namespace tarvo::raster
