// The continuous-corner shape over lanes of points, in the lane types of lanes/lanes.h and for
// any width: the same operations in the same order as ContinuousShape::at
// (continuous_shape.h), so each lane's result equals that function's bit for bit. Row kernels
// use it for the common case of a whole row measured against one box. Everything sits in the
// build's target namespace, so a file built for a wider instruction set keeps its own copy.
#pragma once

#include "lanes/lanes.h"
#include "raster/effects/continuous_shape.h"

#include <cstdint>
#include <limits>

namespace tarvo::raster::effects::shape_lanes {
inline namespace TARVO_LANES_NS {

using ::tarvo::lanes::F32x4;
template <class F>
using MaskOf = ::tarvo::lanes::Rebind<int32_t, F>;
template <class F>
using BitsOf = ::tarvo::lanes::Rebind<uint32_t, F>;

template <class F>
[[gnu::always_inline]] inline F splat(float v) {
  return F{} + v;
}
inline F32x4 splat(float v) { return splat<F32x4>(v); }
// The scalar helpers' exact meanings (std::max, std::min, std::clamp are selects).
template <class F>
[[gnu::always_inline]] inline F select(MaskOf<F> mask, F a, F b) {
  return mask ? a : b;
}
template <class F>
[[gnu::always_inline]] inline F max(F a, F b) {
  return a < b ? b : a;
}
template <class F>
[[gnu::always_inline]] inline F min(F a, F b) {
  return b < a ? b : a;
}
template <class F>
[[gnu::always_inline]] inline F clamp(F v, F lo, F hi) {
  return v < lo ? lo : (hi < v ? hi : v);
}
template <class F>
[[gnu::always_inline]] inline F abs(F v) {
  return ::tarvo::lanes::bitcast<F>(::tarvo::lanes::bitcast<BitsOf<F>>(v) & 0x7fffffffu);
}
template <class F>
[[gnu::always_inline]] inline F sqrt(F v) {
#if defined(__AVX__)
  if constexpr (sizeof(F) == 32) return F(_mm256_sqrt_ps(__m256(v)));
#endif
#if defined(__SSE2__)
  if constexpr (sizeof(F) == 16) return F(_mm_sqrt_ps(__m128(v)));
#endif
  F out;
  for (int i = 0; i < ::tarvo::lanes::kLanesOf<F>; ++i) out[i] = __builtin_sqrtf(v[i]);
  return out;
}

// toHalfInline per lane.
template <class F>
[[gnu::always_inline]] inline F toHalf(F v) {
  using I = MaskOf<F>;
  using B = BitsOf<F>;
  const F a = abs(v);
  const I e = I((::tarvo::lanes::bitcast<B>(a) >> 23) & 0xffu) - 127;
  const F s = ::tarvo::lanes::bitcast<F>(B(10 - e + 127) << 23);
  const F inverse = ::tarvo::lanes::bitcast<F>(B(e - 10 + 127) << 23);
  const F x = a * s + 0.5f;
  const F kept = select<F>(x < 4096.f, x, F{});
  const F magnitude = __builtin_convertvector(__builtin_convertvector(kept, I), F) * inverse;
  const B sign = ::tarvo::lanes::bitcast<B>(v) & 0x80000000u;
  const F rounded = ::tarvo::lanes::bitcast<F>((::tarvo::lanes::bitcast<B>(magnitude) & 0x7fffffffu) | sign);
  const I finite = a <= std::numeric_limits<float>::max();
  return select<F>(a < 6.1e-5f, F{}, select<F>(finite, rounded, v));
}

// std::clamp(v, 0, 1), as the scalar coverage takes it.
template <class F>
[[gnu::always_inline]] inline F clamp01(F v) {
  return clamp(v, F{}, splat<F>(1));
}
// The shader dialect's clamp: min(max(v, lo), hi).
template <class F>
[[gnu::always_inline]] inline F dialectClamp01(F v) {
  return min(max(v, F{}), splat<F>(1));
}

template <class F>
struct ShapeLanes {
  F distance, nx, ny;
};

// The terms of ContinuousShape::at that depend on the point's y alone: a row kernel, whose
// lanes share one y, computes them once per row (the same operations, so the same bits).
template <class F>
struct ShapeRowLanes {
  F sy, ay, qy, uy, uy2, gy2, mqy2, mqy;
};

template <class F>
[[gnu::always_inline]] inline ShapeRowLanes<F> rowTerms(const ContinuousShape& box, F py) {
  const F one = splat<F>(1), zero{};
  ShapeRowLanes<F> r{};
  r.sy = select<F>(py < 0.f, -one, one);
  r.ay = abs(py);
  const F hy = splat<F>(box.hy);
  if (box.radius <= 0) return r;
  const F rs = splat<F>(box.rs), rm = splat<F>(box.rm);
  r.qy = r.ay - hy + rm;
  r.uy = max(zero, (r.ay - hy + rs) / rs);
  r.uy2 = r.uy * r.uy;
  const F gy = max(zero, 1.5286649f * r.uy - 0.528665f);
  r.gy2 = gy * gy;
  r.mqy = max(r.qy, zero);
  r.mqy2 = r.mqy * r.mqy;
  return r;
}

// ContinuousShape::at for a lane of points (relative to the centre) whose y terms are row's.
template <class F>
[[gnu::always_inline]] inline ShapeLanes<F> at(const ContinuousShape& box, F px, const ShapeRowLanes<F>& row) {
  using I = MaskOf<F>;
  const F one = splat<F>(1), zero{};
  const F sx = select<F>(px < 0.f, -one, one), sy = row.sy;
  const F ax = abs(px), ay = row.ay;
  const F hx = splat<F>(box.hx), hy = splat<F>(box.hy);
  if (box.radius <= 0) {
    const F dx = ax - hx, dy = ay - hy;
    const I xFurther = dx > dy;
    return {max(dx, dy), select<F>(xFurther, sx, zero), select<F>(xFurther, zero, sy)};
  }
  const F rs = splat<F>(box.rs), rm = splat<F>(box.rm);
  const F qx = ax - hx + rm, qy = row.qy;
  const F ux = max(zero, (ax - hx + rs) / rs), uy = row.uy;
  const F l = sqrt(ux * ux + row.uy2);
  const F mx = max(ux, uy);
  const I flat = mx == 0.f;
  const F ratio = clamp(min(ux, uy) / select<F>(flat, one, mx), zero, one);
  const F t = select<F>(flat, zero, ratio);
  const F poly =
      (((-0.9260540008544922f * t + 3.1560099124908447f) * t - 3.6412200927734375f) * t + 1.268030047416687f) * t +
      0.2685309946537018f;
  const F f = (l + 1.f) - 1.f / (1.f - t * t * clamp(l, zero, one) * poly);
  const F gx = max(zero, 1.5286649f * ux - 0.528665f);
  const F g = sqrt(gx * gx + row.gy2) * 0.6541655659675598f + 0.3458344340324402f;
  const F a = f + (g - f) * box.csx, b = f + (g - f) * box.csy;
  const F sgn = select<F>(uy > ux, one, -one);
  const F w = clamp(0.5f - sgn + sgn * t, zero, one);
  ShapeLanes<F> out;
  out.distance = min(max(qx, qy), zero) + rs * toHalf(a + (b - a) * w - 1.f);
  const F mqx = max(qx, zero), mqy = row.mqy;
  const F ml = sqrt(mqx * mqx + row.mqy2);
  const I positive = ml > 0.f;
  const F divisor = select<F>(positive, ml, one);
  const F nx = mqx / divisor * sx, ny = mqy / divisor * sy;
  const I xFurther = qx > qy;
  out.nx = select<F>(positive, nx, select<F>(xFurther, sx, zero));
  out.ny = select<F>(positive, ny, select<F>(xFurther, zero, sy));
  return out;
}

// ContinuousShape::at for a lane of points each (relative to the centre).
template <class F>
[[gnu::always_inline]] inline ShapeLanes<F> at(const ContinuousShape& box, F px, F py) {
  return at(box, px, rowTerms(box, py));
}

}  // namespace TARVO_LANES_NS
}  // namespace tarvo::raster::effects::shape_lanes
