// The continuous-corner shape and its coverage: the mathematics of the continuous-shape
// coverage program that the box fill draws one rectangle with. In 32-bit floats, like the
// program it stands for.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tarvo::raster::effects {

struct ShapeSample {
  float distance = 0;    // signed: negative inside
  float nx = 0, ny = 0;  // outward normal
};

// v rounded to the 10 fraction bits a half float keeps (0 below 6.1e-5).
float toHalf(float v);

// Distance and normal of p (relative to the centre) to the box of half size (hx, hy) with
// continuous corners of the given radius.
ShapeSample continuousShapeSdf(float px, float py, float hx, float hy, float radius);

// The program's coverage of pixel point (x, y): 1 inside, 0 outside, anti-aliased over about
// one px. The program multiplies its source colour by it.
float continuousShapeCoverage(float x, float y, float centerX, float centerY, float halfWidth, float halfHeight,
                              float radius, float px);

// The inline forms the kernels' row loops are built from: the same operations in the same
// order as the functions above (so the same results, bit for bit), without branches on a
// pixel's values, so that a loop over points can run several points per instruction.

[[gnu::always_inline]] inline float toHalfInline(float v) {
  const float a = std::fabs(v);
  // floor(log2(a)) is the exponent field of a (normal here), so the scale 2^(10 - e) and
  // its inverse are exact powers of two built from bits.
  uint32_t bits;
  std::memcpy(&bits, &a, 4);
  const int e = int((bits >> 23) & 0xff) - 127;
  const uint32_t scaleBits = uint32_t(10 - e + 127) << 23, inverseBits = uint32_t(e - 10 + 127) << 23;
  float s, inverse;
  std::memcpy(&s, &scaleBits, 4);
  std::memcpy(&inverse, &inverseBits, 4);
  // a · s + 0.5 lies in [1024.5, 2048.5) for the values kept, where the truncation is floor;
  // anything else (tiny, infinite, not a number) is replaced below.
  const float x = a * s + 0.5f;
  const float kept = x < 4096.f ? x : 0.f;
  const float rounded = std::copysign(float(int32_t(kept)) * inverse, v);
  const bool finite = a <= std::numeric_limits<float>::max();
  return a < 6.1e-5f ? 0.f : finite ? rounded : v;
}

// One box's continuous-corner shape, with what depends only on the box worked out once.
struct ContinuousShape {
  static constexpr float kRun = 1.5286649465560913f;
  float hx, hy, radius;
  float csx = 1, csy = 1, rs = 0, rm = 0;

  ContinuousShape(float halfX, float halfY, float r) : hx(halfX), hy(halfY), radius(r) {
    if (radius <= 0) return;
    // 0 while the side holds the full run of radii, 1 once the radius reaches half the side.
    csx = std::clamp(1.891557216644287f * (kRun - hx / radius), 0.f, 1.f);
    csy = std::clamp(1.891557216644287f * (kRun - hy / radius), 0.f, 1.f);
    rs = kRun * radius;
    rm = rs + (radius - rs) * std::max(csx, csy);
  }

  // p relative to the centre.
  [[gnu::always_inline]] ShapeSample at(float px, float py) const {
    const float sx = px < 0 ? -1.f : 1.f, sy = py < 0 ? -1.f : 1.f;
    const float ax = std::fabs(px), ay = std::fabs(py);
    if (radius <= 0) {
      const float dx = ax - hx, dy = ay - hy;
      const bool xFurther = dx > dy;
      return {std::max(dx, dy), xFurther ? sx : 0.f, xFurther ? 0.f : sy};
    }
    const float qx = ax - hx + rm, qy = ay - hy + rm;
    const float ux = std::max(0.f, (ax - hx + rs) / rs), uy = std::max(0.f, (ay - hy + rs) / rs);
    const float l = std::sqrt(ux * ux + uy * uy);
    const float mx = std::max(ux, uy);
    const float ratio = std::clamp(std::min(ux, uy) / (mx == 0 ? 1.f : mx), 0.f, 1.f);
    const float t = mx == 0 ? 0.f : ratio;
    const float poly =
        (((-0.9260540008544922f * t + 3.1560099124908447f) * t - 3.6412200927734375f) * t + 1.268030047416687f) * t +
        0.2685309946537018f;
    const float f = (l + 1) - 1 / (1 - t * t * std::clamp(l, 0.f, 1.f) * poly);
    // The circular arc in the same units.
    const float gx = std::max(0.f, 1.5286649f * ux - 0.528665f), gy = std::max(0.f, 1.5286649f * uy - 0.528665f);
    const float g = std::sqrt(gx * gx + gy * gy) * 0.6541655659675598f + 0.3458344340324402f;
    const float a = f + (g - f) * csx, b = f + (g - f) * csy;
    const float sgn = uy > ux ? 1.f : -1.f;
    const float w = std::clamp(0.5f - sgn + sgn * t, 0.f, 1.f);
    ShapeSample out;
    out.distance = std::min(std::max(qx, qy), 0.f) + rs * toHalfInline(a + (b - a) * w - 1);
    const float mqx = std::max(qx, 0.f), mqy = std::max(qy, 0.f);
    const float ml = std::sqrt(mqx * mqx + mqy * mqy);
    const float divisor = ml > 0 ? ml : 1.f;
    const float nx = mqx / divisor * sx, ny = mqy / divisor * sy;
    const bool xFurther = qx > qy;
    out.nx = ml > 0 ? nx : xFurther ? sx : 0.f;
    out.ny = ml > 0 ? ny : xFurther ? 0.f : sy;
    return out;
  }
};

}  // namespace tarvo::raster::effects
