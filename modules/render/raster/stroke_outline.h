#pragma once

#include "gfx/paint.h"
#include "gfx/path.h"
#include "snapped_outline.h"

namespace tarvo::raster {

// A stroke's outline as Skia's stroker makes it, in the path's own units: each side
// of a curve offset as quads (halved until a quad lies within a quarter of a device pixel
// of the true offset; a cubic the path marks as standing for a conic offset as that conic),
// joins and caps as lines and conics, the inner side of a join taken
// through the pivot; a closed contour gives an outer and an inner contour, an open one a
// single contour round both sides and caps. Filled by winding, pieces that overlap count
// once. resScale is the device pixels per path unit. False when a contour holds what this
// stroker does not take (degenerate curves), for the caller's own stroker.
struct StrokeStyle {
  float width = 1;
  gfx::StrokeCap cap = gfx::StrokeCap::kButt;
  gfx::StrokeJoin join = gfx::StrokeJoin::kMiter;
  float miterLimit = 4;
};
bool strokeOutline(const gfx::Path& path, const StrokeStyle& style, float resScale, CurveOutline* out);

}  // namespace tarvo::raster
