// The continuous-corner shape's distance and the region of a box it covers wholly: a fill of
// the shape through the coverage program evaluates the program only where the coverage is
// partial, and fills the rest plainly.
#pragma once

#include "geometry.h"
#include "path.h"

#include <optional>

namespace tarvo::gfx {

// How many points one corner's curve takes so that its chords stay within sagPixels of the
// curve, for a corner radius of radiusPixels (bounded, so a huge radius cannot make a huge path).
int continuousCornerPoints(float radiusPixels, float sagPixels);

// A box with continuous corners of the given radius (clamped to half the shorter side) cut
// in two by how deep a point lies by the distance below: the interior, a polygon whose every
// point lies at least depth inside the outline, and the band round it out to a polygon at
// least depth outside (even-odd: the outer polygon with the interior cut out). They share the
// interior's edges exactly. Each corner takes pointsPerCorner points, whose chords stray
// from the curve by at most sag (see continuousCornerPoints). None when the box, the radius
// or the depth leave no interior worth drawing.
struct ContinuousCornerRegions {
  Path interior, band;
};
std::optional<ContinuousCornerRegions> continuousCornerRegions(const Rect& box, float radius, float depth, float sag,
                                                               int pointsPerCorner);

// The distance of p (relative to the box's centre) whose zero is the outline: negative inside.
// The same mathematics as the coverage programs' distance, in doubles and without the half
// rounding (which keeps the zero where it is).
double continuousCornerDistance(double px, double py, double halfWidth, double halfHeight, double radius);

}  // namespace tarvo::gfx
