#pragma once

#include "gfx/path.h"

#include <vector>

namespace tarvo::raster {

// The dashes of path as Skia lays them out: each contour measured by splitting its
// curves in halves until each piece lies within tolerance (½ / resScale, "cheap" distance:
// the larger axis) of its chord, the chords' lengths summed (arcs, ovals and rounded
// corners halved as the conics their cubics stand for); a distance along the contour
// is then a parameter interpolated linearly between the pieces' ends, and each dash is the
// part of the real curve between two such parameters. (Chord sums fall a little short of
// the curve's length, so dash ends land slightly further along than the true arc length
// would put them.) intervals are on/off lengths (an even count, none negative, a positive
// sum); phase shifts the pattern's start. A closed contour that starts and ends inside a
// dash joins the two ends into one piece. Returns false (out untouched) when the
// intervals cannot dash or the dashes would be too many to draw.
bool dashPath(const gfx::Path& path, const std::vector<float>& intervals, float phase, float resScale, gfx::Path* out);

}  // namespace tarvo::raster
