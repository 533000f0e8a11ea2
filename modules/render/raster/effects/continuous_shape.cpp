/*
 * Gives the inline shape mathematics ordinary linkable functions, and turns a signed distance into
 * pixel coverage.
 */
#include "raster/effects/continuous_shape.h"

namespace tarvo::raster::effects {

float toHalf(float v) { return toHalfInline(v); }

ShapeSample continuousShapeSdf(float px, float py, float hx, float hy, float radius) {
  return ContinuousShape(hx, hy, radius).at(px, py);
}

float continuousShapeCoverage(float x, float y, float centerX, float centerY, float halfWidth, float halfHeight,
                              float radius, float px) {
  const ShapeSample s = continuousShapeSdf(x - centerX, y - centerY, halfWidth, halfHeight, radius);
  // The ramp widens with the normal's slant: at px 1 a normal of (1, 0) gives width 1, so distance
  // 0.25 yields coverage 0.25.
  const float fw = (std::fabs(s.nx) + std::fabs(s.ny)) * px;
  return std::clamp(0.5f - s.distance / std::max(fw, 1e-4f), 0.f, 1.f);
}

}  // namespace tarvo::raster::effects
