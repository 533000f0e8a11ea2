// The continuous-corner shape four points at a time, in compiler vector lanes: the same
// operations in the same order as ContinuousShape::at (continuous_shape.h), so each lane's
// result equals that function's bit for bit. Row kernels use it for the common case of a
// whole row measured against one box.
#pragma once

#include "raster/effects/continuous_shape.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo::raster::effects::lanes {

using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = int32_t __attribute__((vector_size(16)));
using u32x4 = uint32_t __attribute__((vector_size(16)));

// The scalar helpers' exact meanings (std::max, std::min, std::clamp are selects).
[[gnu::always_inline]] inline f32x4 select(i32x4 mask, f32x4 a, f32x4 b) { return mask ? a : b; }
[[gnu::always_inline]] inline f32x4 max(f32x4 a, f32x4 b) { return select(a < b, b, a); }
[[gnu::always_inline]] inline f32x4 min(f32x4 a, f32x4 b) { return select(b < a, b, a); }
[[gnu::always_inline]] inline f32x4 clamp(f32x4 v, f32x4 lo, f32x4 hi) {
  return select(v < lo, lo, select(hi < v, hi, v));
}
[[gnu::always_inline]] inline f32x4 splat(float v) { return f32x4{v, v, v, v}; }
[[gnu::always_inline]] inline f32x4 abs(f32x4 v) {
  return (f32x4)((u32x4)v & u32x4{0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu});
}
[[gnu::always_inline]] inline f32x4 sqrt(f32x4 v) {
#if defined(__SSE2__)
  return (f32x4)_mm_sqrt_ps((__m128)v);
#else
  return f32x4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// toHalfInline per lane.
[[gnu::always_inline]] inline f32x4 toHalf(f32x4 v) {
  const f32x4 a = abs(v);
  const i32x4 e = (i32x4)(((u32x4)a >> 23) & 0xffu) - 127;
  const f32x4 s = (f32x4)((u32x4)(10 - e + 127) << 23), inverse = (f32x4)((u32x4)(e - 10 + 127) << 23);
  const f32x4 x = a * s + 0.5f;
  const f32x4 kept = select(x < 4096.f, x, splat(0));
  const f32x4 magnitude = __builtin_convertvector(__builtin_convertvector(kept, i32x4), f32x4) * inverse;
  const u32x4 sign = (u32x4)v & 0x80000000u;
  const f32x4 rounded = (f32x4)(((u32x4)magnitude & 0x7fffffffu) | sign);
  const i32x4 finite = a <= std::numeric_limits<float>::max();
  return select(a < 6.1e-5f, splat(0), select(finite, rounded, v));
}

// std::clamp(v, 0, 1), as the scalar coverage takes it.
[[gnu::always_inline]] inline f32x4 clamp01(f32x4 v) { return clamp(v, splat(0), splat(1)); }
// The shader dialect's clamp: min(max(v, lo), hi).
[[gnu::always_inline]] inline f32x4 dialectClamp01(f32x4 v) { return min(max(v, splat(0)), splat(1)); }

struct ShapeLanes {
  f32x4 distance, nx, ny;
};

// ContinuousShape::at for four points (relative to the centre).
[[gnu::always_inline]] inline ShapeLanes at(const ContinuousShape& box, f32x4 px, f32x4 py) {
  const f32x4 one = splat(1), zero = splat(0);
  const f32x4 sx = select(px < 0.f, -one, one), sy = select(py < 0.f, -one, one);
  const f32x4 ax = abs(px), ay = abs(py);
  const f32x4 hx = splat(box.hx), hy = splat(box.hy);
  if (box.radius <= 0) {
    const f32x4 dx = ax - hx, dy = ay - hy;
    const i32x4 xFurther = dx > dy;
    return {max(dx, dy), select(xFurther, sx, zero), select(xFurther, zero, sy)};
  }
  const f32x4 rs = splat(box.rs), rm = splat(box.rm);
  const f32x4 qx = ax - hx + rm, qy = ay - hy + rm;
  const f32x4 ux = max(zero, (ax - hx + rs) / rs), uy = max(zero, (ay - hy + rs) / rs);
  const f32x4 l = sqrt(ux * ux + uy * uy);
  const f32x4 mx = max(ux, uy);
  const i32x4 flat = mx == 0.f;
  const f32x4 ratio = clamp(min(ux, uy) / select(flat, one, mx), zero, one);
  const f32x4 t = select(flat, zero, ratio);
  const f32x4 poly =
      (((-0.9260540008544922f * t + 3.1560099124908447f) * t - 3.6412200927734375f) * t + 1.268030047416687f) * t +
      0.2685309946537018f;
  const f32x4 f = (l + 1.f) - 1.f / (1.f - t * t * clamp(l, zero, one) * poly);
  const f32x4 gx = max(zero, 1.5286649f * ux - 0.528665f), gy = max(zero, 1.5286649f * uy - 0.528665f);
  const f32x4 g = sqrt(gx * gx + gy * gy) * 0.6541655659675598f + 0.3458344340324402f;
  const f32x4 a = f + (g - f) * box.csx, b = f + (g - f) * box.csy;
  const f32x4 sgn = select(uy > ux, one, -one);
  const f32x4 w = clamp(0.5f - sgn + sgn * t, zero, one);
  ShapeLanes out;
  out.distance = min(max(qx, qy), zero) + rs * toHalf(a + (b - a) * w - 1.f);
  const f32x4 mqx = max(qx, zero), mqy = max(qy, zero);
  const f32x4 ml = sqrt(mqx * mqx + mqy * mqy);
  const i32x4 positive = ml > 0.f;
  const f32x4 divisor = select(positive, ml, one);
  const f32x4 nx = mqx / divisor * sx, ny = mqy / divisor * sy;
  const i32x4 xFurther = qx > qy;
  out.nx = select(positive, nx, select(xFurther, sx, zero));
  out.ny = select(positive, ny, select(xFurther, zero, sy));
  return out;
}

}  // namespace tarvo::raster::effects::lanes
