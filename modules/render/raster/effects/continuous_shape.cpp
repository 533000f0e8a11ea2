#include "raster/effects/continuous_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarvo::raster::effects {
namespace {

constexpr float kRun = 1.5286649465560913f;

float clamp01(float v) { return std::clamp(v, 0.f, 1.f); }

}  // namespace

float toHalf(float v) {
  const float a = std::fabs(v);
  if (a < 6.1e-5f) return 0;
  if (!std::isfinite(a)) return v;
  // floor(log2(a)) is the exponent field of a (normal here), so the scale 2^(10 - e) and
  // its inverse are exact powers of two built from bits.
  uint32_t bits;
  std::memcpy(&bits, &a, 4);
  const int e = int((bits >> 23) & 0xff) - 127;
  const uint32_t scaleBits = uint32_t(10 - e + 127) << 23, inverseBits = uint32_t(e - 10 + 127) << 23;
  float s, inverse;
  std::memcpy(&s, &scaleBits, 4);
  std::memcpy(&inverse, &inverseBits, 4);
  return std::copysign(std::floor(a * s + 0.5f) * inverse, v);
}

ShapeSample continuousShapeSdf(float px, float py, float hx, float hy, float radius) {
  const float sx = px < 0 ? -1.f : 1.f, sy = py < 0 ? -1.f : 1.f;
  const float ax = std::fabs(px), ay = std::fabs(py);
  if (radius <= 0) {
    const float dx = ax - hx, dy = ay - hy;
    return dx > dy ? ShapeSample{std::max(dx, dy), sx, 0} : ShapeSample{std::max(dx, dy), 0, sy};
  }
  // 0 while the side holds the full run of radii, 1 once the radius reaches half the side.
  const float csx = clamp01(1.891557216644287f * (kRun - hx / radius));
  const float csy = clamp01(1.891557216644287f * (kRun - hy / radius));
  const float rs = kRun * radius;
  const float rm = rs + (radius - rs) * std::max(csx, csy);
  const float qx = ax - hx + rm, qy = ay - hy + rm;
  const float ux = std::max(0.f, (ax - hx + rs) / rs), uy = std::max(0.f, (ay - hy + rs) / rs);
  const float l = std::sqrt(ux * ux + uy * uy);
  const float mx = std::max(ux, uy);
  const float t = mx == 0 ? 0 : clamp01(std::min(ux, uy) / mx);
  const float poly =
      (((-0.9260540008544922f * t + 3.1560099124908447f) * t - 3.6412200927734375f) * t + 1.268030047416687f) * t +
      0.2685309946537018f;
  const float f = (l + 1) - 1 / (1 - t * t * std::clamp(l, 0.f, 1.f) * poly);
  // The circular arc in the same units.
  const float gx = std::max(0.f, 1.5286649f * ux - 0.528665f), gy = std::max(0.f, 1.5286649f * uy - 0.528665f);
  const float g = std::sqrt(gx * gx + gy * gy) * 0.6541655659675598f + 0.3458344340324402f;
  const float a = f + (g - f) * csx, b = f + (g - f) * csy;
  const float sgn = uy > ux ? 1.f : -1.f;
  const float w = clamp01(0.5f - sgn + sgn * t);
  ShapeSample out;
  out.distance = std::min(std::max(qx, qy), 0.f) + rs * toHalf(a + (b - a) * w - 1);
  const float mqx = std::max(qx, 0.f), mqy = std::max(qy, 0.f);
  const float ml = std::sqrt(mqx * mqx + mqy * mqy);
  if (ml > 0) {
    out.nx = mqx / ml * sx;
    out.ny = mqy / ml * sy;
  } else if (qx > qy) {
    out.nx = sx;
  } else {
    out.ny = sy;
  }
  return out;
}

float continuousShapeCoverage(float x, float y, float centerX, float centerY, float halfWidth, float halfHeight,
                              float radius, float px) {
  const ShapeSample s = continuousShapeSdf(x - centerX, y - centerY, halfWidth, halfHeight, radius);
  const float fw = (std::fabs(s.nx) + std::fabs(s.ny)) * px;
  return clamp01(0.5f - s.distance / std::max(fw, 1e-4f));
}

}  // namespace tarvo::raster::effects
