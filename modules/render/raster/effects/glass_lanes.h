// The glass programs' vocabulary over lanes of pixels: two- and three-component vectors whose
// components are float vectors (one pixel a lane), with the scalar helpers' exact meanings
// (std::max and std::min as the selects they are, the guarded smoothstep), so a lane program
// reads as its scalar twin and each lane computes the same operations in the same order.
// Only pow and exp are approximations here (within a few units in the last place), and the
// child taps read a ChildImage in lanes with the scalar tap's arithmetic.
//
// Included only by files built once per instruction set: everything sits in that build's
// namespace, so no copy built for a wider set can stand in for a narrower one's.
#pragma once

#include "lanes/lanes.h"
#include "lanes/window_lookup.h"
#include "raster/effects/continuous_shape_lanes.h"
#include "raster/effects/shader_dialect.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tarvo::raster::effects::glass::lanes_of {
inline namespace TARVO_LANES_NS {

using F = ::tarvo::lanes::F32;
using I = ::tarvo::lanes::I32;
using U = ::tarvo::lanes::U32;
inline constexpr int kN = ::tarvo::lanes::kLanesOf<F>;

[[gnu::always_inline]] inline F splat(float v) { return F{} + v; }
// 0, 1, 2, … across the lanes.
[[gnu::always_inline]] inline I iota() {
  I v{};
  for (int i = 0; i < ::tarvo::lanes::kLanesOf<I>; ++i) v[i] = i;
  return v;
}
[[gnu::always_inline]] inline F sel(I m, F a, F b) { return m ? a : b; }
// Whether any or every lane of a comparison's mask is set: one mask move, not a loop.
[[gnu::always_inline]] inline unsigned maskBits(I m) { return ::tarvo::lanes::maskBits(m); }
[[gnu::always_inline]] inline bool any(I m) { return maskBits(m) != 0; }
[[gnu::always_inline]] inline bool all(I m) { return maskBits(m) == (1u << kN) - 1; }
// std::max(a, b) and std::min(a, b): a < b ? b : a and b < a ? b : a, which are maxps(b, a)
// and minps(b, a) (each gives its second operand when unordered), one instruction where the
// selects compile to a compare and a blend.
[[gnu::always_inline]] inline F max(F a, F b) { return ::tarvo::lanes::max(b, a); }
[[gnu::always_inline]] inline F min(F a, F b) { return ::tarvo::lanes::min(b, a); }
[[gnu::always_inline]] inline F max(F a, float b) { return max(a, splat(b)); }
[[gnu::always_inline]] inline F min(F a, float b) { return min(a, splat(b)); }
// The dialect's clamp: min(max(v, lo), hi).
[[gnu::always_inline]] inline F clamp(F v, float lo, float hi) { return min(max(v, lo), hi); }
[[gnu::always_inline]] inline F clamp(F v, F lo, F hi) { return min(max(v, lo), hi); }
[[gnu::always_inline]] inline F mix(F a, F b, F t) { return a + (b - a) * t; }
[[gnu::always_inline]] inline F mix(float a, float b, F t) { return a + (b - a) * t; }
[[gnu::always_inline]] inline F mix(F a, F b, float t) { return a + (b - a) * t; }
[[gnu::always_inline]] inline F mix(F a, float b, float t) { return a + (b - a) * t; }
[[gnu::always_inline]] inline F mix(float a, F b, F t) { return a + (b - a) * t; }
[[gnu::always_inline]] inline F mix(float a, F b, float t) { return a + (b - a) * t; }
[[gnu::always_inline]] inline F fabs(F v) {
  return ::tarvo::lanes::bitcast<F>(::tarvo::lanes::bitcast<U>(v) & 0x7fffffffu);
}
[[gnu::always_inline]] inline F sqrt(F v) { return shape_lanes::sqrt(v); }
// The glass smoothstep: equal edges give a step instead of a division by zero.
[[gnu::always_inline]] inline F smoothstep(float e0, float e1, F x) {
  const float span = e1 - e0;
  const F t = clamp(span != 0 ? (x - e0) / span : sel(x < e0, splat(0), splat(1)), 0, 1);
  return t * t * (3 - 2 * t);
}
[[gnu::always_inline]] inline F smoothstep(F e0, F e1, F x) {
  const F span = e1 - e0;
  const F t = clamp(sel(span != 0, (x - e0) / sel(span != 0, span, splat(1)), sel(x < e0, splat(0), splat(1))), 0, 1);
  return t * t * (3 - 2 * t);
}
[[gnu::always_inline]] inline F step(float edge, F x) { return sel(x < edge, splat(0), splat(1)); }

// floor() for |v| below 2³¹ as an integer, as int(std::floor(v)) gives it (lanes out of that
// range, and not-a-number, are the conversion's INT_MIN, as the scalar conversion's are).
[[gnu::always_inline]] inline I floorToInt(F v) {
  const I t = __builtin_convertvector(v, I);
  const F back = __builtin_convertvector(t, F);
  return t - ((back > v) & (t != std::numeric_limits<int32_t>::min()) ? 1 : 0);
}

// 2^x and log2(x) for x > 0 (Cephes' polynomials, about 2 ulp): the lane pow and exp.
[[gnu::always_inline]] inline F exp2(F x) {
  x = clamp(x, -126.99f, 127.99f);
  const I ip = floorToInt(x + 0.5f);
  const F f = x - __builtin_convertvector(ip, F);  // [-½, ½]
  const F p =
      ((((1.535336188319500e-4f * f + 1.339887440266574e-3f) * f + 9.618437357674640e-3f) * f + 5.550332471162809e-2f) *
           f +
       2.402264791363012e-1f) *
          f +
      6.931472028550421e-1f;
  const F r = p * f + 1.f;
  return r * ::tarvo::lanes::bitcast<F>((ip + 127) << 23);
}
[[gnu::always_inline]] inline F log2(F x) {
  const U bits = ::tarvo::lanes::bitcast<U>(x);
  I e = ::tarvo::lanes::bitcast<I>(bits >> 23) - 127;
  F m = ::tarvo::lanes::bitcast<F>((bits & 0x007fffffu) | 0x3f800000u);  // [1, 2)
  const I big = m > 1.41421356f;
  m = sel(big, m * 0.5f, m);
  e = e + (big ? 1 : 0);
  const F t = m - 1.f;
  const F z = t * t;
  F y = (((((((7.0376836292e-2f * t - 1.1514610310e-1f) * t + 1.1676998740e-1f) * t - 1.2420140846e-1f) * t +
            1.4249322787e-1f) *
               t -
           1.6668057665e-1f) *
              t +
          2.0000714765e-1f) *
             t -
         2.4999993993e-1f) *
            t +
        3.3333331174e-1f;
  y = y * t * z - 0.5f * z;
  const F ln = t + y;
  return ln * 1.4426950408889634f + __builtin_convertvector(e, F);
}
// std::pow(x, e) for x ≥ 0 (0 at 0 for e > 0).
[[gnu::always_inline]] inline F pow(F x, float e) {
  const F r = exp2(log2(sel(x > 0, x, splat(1))) * e);
  return sel(x > 0, r,
             sel(x == 0,
                 splat(e > 0    ? 0.f
                       : e == 0 ? 1.f
                                : std::numeric_limits<float>::infinity()),
                 splat(std::numeric_limits<float>::quiet_NaN())));
}
[[gnu::always_inline]] inline F exp(F x) { return exp2(x * 1.4426950408889634f); }

struct V2 {
  F x{}, y{};
};
struct V3 {
  F r{}, g{}, b{};
};

[[gnu::always_inline]] inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
[[gnu::always_inline]] inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
[[gnu::always_inline]] inline V2 operator*(V2 a, F k) { return {a.x * k, a.y * k}; }
[[gnu::always_inline]] inline V2 operator*(V2 a, float k) { return {a.x * k, a.y * k}; }
[[gnu::always_inline]] inline V3 operator+(V3 a, V3 b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
[[gnu::always_inline]] inline V3 operator-(V3 a, V3 b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
[[gnu::always_inline]] inline V3 operator*(V3 a, V3 b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
[[gnu::always_inline]] inline V3 operator*(V3 a, F k) { return {a.r * k, a.g * k, a.b * k}; }
[[gnu::always_inline]] inline V3 operator*(V3 a, float k) { return {a.r * k, a.g * k, a.b * k}; }
[[gnu::always_inline]] inline V3 operator+(V3 a, F k) { return {a.r + k, a.g + k, a.b + k}; }
[[gnu::always_inline]] inline V3 operator-(V3 a, F k) { return {a.r - k, a.g - k, a.b - k}; }
[[gnu::always_inline]] inline V3 operator+(V3 a, float k) { return {a.r + k, a.g + k, a.b + k}; }
[[gnu::always_inline]] inline V3 operator-(V3 a, float k) { return {a.r - k, a.g - k, a.b - k}; }

[[gnu::always_inline]] inline F signOf(F v) { return sel(v < 0, splat(-1), sel(v > 0, splat(1), splat(0))); }
// The normal the bevel's light lobes follow: the edge's own normal n, or, where the edge has no
// length (a flat side), the axis along which the corner offset q reaches farther, signed by p.
[[gnu::always_inline]] inline V2 lobeNormal(V2 p, V2 q, V2 n, F edgeLen) {
  const I flat = ~(edgeLen > 0.001f);
  const I xAxis = q.x > q.y;
  return {sel(flat, sel(xAxis, signOf(p.x), splat(0)), n.x), sel(flat, sel(xAxis, splat(0), signOf(p.y)), n.y)};
}
[[gnu::always_inline]] inline V3 operator-(float k, V3 a) { return {k - a.r, k - a.g, k - a.b}; }
[[gnu::always_inline]] inline V3 operator+(float k, V3 a) { return {a.r + k, a.g + k, a.b + k}; }
[[gnu::always_inline]] inline V3 grey(F v) { return {v, v, v}; }
[[gnu::always_inline]] inline V3 grey(float v) { return grey(splat(v)); }
[[gnu::always_inline]] inline V3 sel(I m, V3 a, V3 b) { return {sel(m, a.r, b.r), sel(m, a.g, b.g), sel(m, a.b, b.b)}; }
[[gnu::always_inline]] inline V2 sel(I m, V2 a, V2 b) { return {sel(m, a.x, b.x), sel(m, a.y, b.y)}; }
[[gnu::always_inline]] inline F dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
[[gnu::always_inline]] inline F dot(V3 a, V3 b) { return a.r * b.r + a.g * b.g + a.b * b.b; }
[[gnu::always_inline]] inline F length(V2 a) { return sqrt(dot(a, a)); }
[[gnu::always_inline]] inline F length(V3 a) { return sqrt(dot(a, a)); }
[[gnu::always_inline]] inline V3 mix(V3 a, V3 b, F t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }
[[gnu::always_inline]] inline V3 mix(V3 a, V3 b, float t) { return mix(a, b, splat(t)); }
[[gnu::always_inline]] inline V2 mix(V2 a, V2 b, F t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t)}; }
[[gnu::always_inline]] inline V3 clamp(V3 a, float lo, float hi) {
  return {clamp(a.r, lo, hi), clamp(a.g, lo, hi), clamp(a.b, lo, hi)};
}
[[gnu::always_inline]] inline V3 max(V3 a, float k) { return {max(a.r, k), max(a.g, k), max(a.b, k)}; }
[[gnu::always_inline]] inline V3 min(V3 a, float k) { return {min(a.r, k), min(a.g, k), min(a.b, k)}; }
[[gnu::always_inline]] inline F maxComponent(V3 a) { return max(a.r, max(a.g, a.b)); }
[[gnu::always_inline]] inline F minComponent(V3 a) { return min(a.r, min(a.g, a.b)); }
[[gnu::always_inline]] inline F luma601(V3 c) { return c.r * 0.299f + c.g * 0.587f + c.b * 0.114f; }
[[gnu::always_inline]] inline F luma709(V3 c) { return c.r * 0.2126f + c.g * 0.7152f + c.b * 0.0722f; }

using ::tarvo::lanes::LaneRange;
using ::tarvo::lanes::rangeOf;

// A child's colour at lanes of points of the program's space: from its image, read in lanes
// with ImageTaps' clamped linear arithmetic (the same texel coordinates, weights and mixes,
// so the same values), or else sample() once a lane.
struct ChildTaps {
  const Child* child = nullptr;

  struct Colour {
    F r, g, b, a;
  };

  // 8-bit texel words' four channels, 0 to 255.
  [[gnu::always_inline]] static Colour channelsOf(U w) {
    return {__builtin_convertvector(I(w & 0xffu), F), __builtin_convertvector(I((w >> 8) & 0xffu), F),
            __builtin_convertvector(I((w >> 16) & 0xffu), F), __builtin_convertvector(I(w >> 24), F)};
  }
  // The texel words (8-bit) at lane indices.
  [[gnu::always_inline]] static U gather(const uint8_t* rgba, I at) { return ::tarvo::lanes::gatherTexels(rgba, at); }
  [[gnu::always_inline]] static Colour texels(const ChildImage& image, I at) {
    if (image.f32) return unscaledTexels(image, at);
    constexpr float k = 1.f / 255.f;
    const Colour c = unscaledTexels(image, at);
    return {c.r * k, c.g * k, c.b * k, c.a * k};
  }
  // unscaledTexels for lanes known to lie in different image rows: straight to the gather.
  [[gnu::always_inline]] static Colour unscaledTexelsApart(const ChildImage& image, I at) {
    if (image.f32) return unscaledTexels(image, at);
    return channelsOf(gather(image.rgba, at));
  }
  // The scale from unscaledTexels' values to the texels' own (1/255 for 8-bit texels).
  [[gnu::always_inline]] static float unitOf(const ChildImage& image) { return image.f32 ? 1.f : 1.f / 255.f; }
  // The texels' channels before the scale to 0…1 (0…255 for 8-bit texels): sums of many
  // texels with weights scale the weights instead.
  [[gnu::always_inline]] static Colour unscaledTexels(const ChildImage& image, I at) {
    if (image.f32) {
      F r{}, g{}, b{}, a{};
      for (int i = 0; i < kN; ++i) {
        const float* t = image.f32 + size_t(uint32_t(at[i])) * 4;
        r[i] = t[0], g[i] = t[1], b[i] = t[2], a[i] = t[3];
      }
      return {r, g, b, a};
    }
    // Neighbouring pixels mostly tap neighbouring texels: a run of them is one load, and texels
    // within 16 of each other (a scale of up to two texels a pixel) two loads and permutes.
    U w;
    if (all(at == at[0] + iota())) {
      std::memcpy(&w, image.rgba + size_t(uint32_t(at[0])) * 4, sizeof w);
    } else {
#if defined(__AVX2__)
      const LaneRange r = rangeOf(at);
      const int64_t total = int64_t(image.width) * image.height;
      if (r.hi - r.lo < 2 * kN && total >= 2 * kN) {
        const int base = int(std::min<int64_t>(r.lo, total - 2 * kN));
        w = ::tarvo::lanes::permuteWindows(::tarvo::lanes::load<U>(image.rgba + size_t(base) * 4),
                                           ::tarvo::lanes::load<U>(image.rgba + size_t(base + kN) * 4), at - base);
      } else {
        w = gather(image.rgba, at);
      }
#else
      w = gather(image.rgba, at);
#endif
    }
    return channelsOf(w);
  }
  [[gnu::always_inline]] static Colour mixed(const Colour& a, const Colour& b, F t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
  }

  // One texel column pair and weight per lane, for u in texels.
  struct Columns {
    I xa, xb;
    F k;
  };
  [[gnu::always_inline]] static Columns columns(F u, int size) {
    const F f = u - 0.5f;
    const I x0 = floorToInt(f);
    const I top = I{} + (size - 1);
    const auto clampIndex = [&](I v) { return v < 0 ? I{} : v > top ? top : v; };
    return {clampIndex(x0), clampIndex(x0 + 1), f - __builtin_convertvector(x0, F)};
  }
  // Whether every lane's tap stands on a texel's centre of an 8-bit image, where the mixes
  // give that texel itself (a + (b − a)·0 is a for the finite b − a of 8-bit texels): the
  // level-0 downsample by two reads its texels so.
  [[gnu::always_inline]] static bool onCentres(const ChildImage& image, const Columns& x, const Columns& y) {
    return !image.f32 && all((x.k == 0) & (y.k == 0));
  }
  [[gnu::always_inline]] static Colour bilinear(const ChildImage& image, const Columns& x, const Columns& y) {
    const I ra = y.xa * image.width, rb = y.xb * image.width;
    if (onCentres(image, x, y)) return texels(image, ra + x.xa);
    if (image.f32) {
      const Colour top = mixed(texels(image, ra + x.xa), texels(image, ra + x.xb), x.k);
      const Colour bottom = mixed(texels(image, rb + x.xa), texels(image, rb + x.xb), x.k);
      return mixed(top, bottom, y.k);
    }
    // 8-bit texels are mixed as they are and the mix scaled to 0…1 once (within a unit in the
    // last place of scaling each texel first). Taps on the texels' columns (or rows) mix along
    // that axis to the first texel itself, as on the centres: pixel rows on the axes read so
    // wherever their taps move only across the rows, as along the body's straight sides.
    Colour c;
    if (all(x.k == 0)) {
      c = mixed(unscaledTexels(image, ra + x.xa), unscaledTexels(image, rb + x.xa), y.k);
    } else if (all(y.k == 0)) {
      c = mixed(unscaledTexels(image, ra + x.xa), unscaledTexels(image, ra + x.xb), x.k);
    } else {
      const Colour top = mixed(unscaledTexels(image, ra + x.xa), unscaledTexels(image, ra + x.xb), x.k);
      const Colour bottom = mixed(unscaledTexels(image, rb + x.xa), unscaledTexels(image, rb + x.xb), x.k);
      c = mixed(top, bottom, y.k);
    }
    constexpr float k = 1.f / 255.f;
    return {c.r * k, c.g * k, c.b * k, c.a * k};
  }
  // A decal image's bilinear tap at u, v in texels: the texels beyond it transparent, mixed as
  // the clamped ones are.
  [[gnu::always_inline]] static Colour decalBilinear(const ChildImage& image, F u, F v) {
    const Columns x = columns(u, image.width), y = columns(v, image.height);
    const I x0 = floorToInt(u - 0.5f), y0 = floorToInt(v - 0.5f);
    const I inX0 = (x0 >= 0) & (x0 < image.width), inX1 = (x0 >= -1) & (x0 < image.width - 1);
    const I inY0 = (y0 >= 0) & (y0 < image.height), inY1 = (y0 >= -1) & (y0 < image.height - 1);
    const auto keep = [](I in, Colour c) {
      return Colour{sel(in, c.r, F{}), sel(in, c.g, F{}), sel(in, c.b, F{}), sel(in, c.a, F{})};
    };
    const I ra = y.xa * image.width, rb = y.xb * image.width;
    if (onCentres(image, x, y)) return keep(inX0 & inY0, texels(image, ra + x.xa));
    const Colour top =
        mixed(keep(inX0 & inY0, texels(image, ra + x.xa)), keep(inX1 & inY0, texels(image, ra + x.xb)), x.k);
    const Colour bottom =
        mixed(keep(inX0 & inY1, texels(image, rb + x.xa)), keep(inX1 & inY1, texels(image, rb + x.xb)), x.k);
    return mixed(top, bottom, y.k);
  }

  [[gnu::always_inline]] Colour at(F x, F y) const {
    if (const ChildImage* image = child->image) {
      const float* m = image->m;
      const F u = m[0] * x + m[1] * y + m[2], v = m[3] * x + m[4] * y + m[5];
      if (image->decal) return decalBilinear(*image, u, v);
      return bilinear(*image, columns(u, image->width), columns(v, image->height));
    }
    F r{}, g{}, b{}, a{};
    for (int i = 0; i < kN; ++i) {
      const float4 s = child->sample(child->context, {x[i], y[i]});
      r[i] = s.r, g[i] = s.g, b[i] = s.b, a[i] = s.a;
    }
    return {r, g, b, a};
  }
  [[gnu::always_inline]] V3 rgb(V2 p) const {
    const Colour c = at(p.x, p.y);
    return {c.r, c.g, c.b};
  }
};

// s[at[i]] for each lane, for indices from 0 to 15 into 16 floats: two permutes where the
// register holds 8 lanes.
[[gnu::always_inline]] inline F lookup16(const float* s, I at) {
  if constexpr (kN == 8) {
    return ::tarvo::lanes::permuteWindows(::tarvo::lanes::load<F>(s), ::tarvo::lanes::load<F>(s + 8), at);
  } else {
    F out;
    for (int i = 0; i < kN; ++i) out[i] = s[at[i]];
    return out;
  }
}

// The x (kAxis 0) or the y (1) of n points (at most kN), the spare lanes of a short step
// repeating the last.
template <int kAxis>
[[gnu::always_inline]] inline F coordinatesOf(const float2* points, int n) {
  if (n == kN) {
    const F low = ::tarvo::lanes::load<F>(points), high = ::tarvo::lanes::load<F>(points + kN / 2);
    return ::tarvo::lanes::alternateLanes<kAxis>(low, high);
  }
  const auto of = [](const float2& p) {
    if constexpr (kAxis == 0) return p.x;
    else return p.y;
  };
  F v;
  for (int i = 0; i < n; ++i) v[i] = of(points[i]);
  for (int i = n; i < kN; ++i) v[i] = v[n - 1];
  return v;
}
[[gnu::always_inline]] inline F xsOf(const float2* points, int n) { return coordinatesOf<0>(points, n); }
[[gnu::always_inline]] inline F ysOf(const float2* points, int n = kN) { return coordinatesOf<1>(points, n); }

// Four channel lanes stored as the colours of n points (at most kN): a transpose for a whole
// step.
[[gnu::always_inline]] inline void storeColours(float4* out, int n, F r, F g, F b, F a) {
  if (n == kN) {
    ::tarvo::lanes::storeChannels4(&out->r, r, g, b, a);
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = {r[i], g[i], b[i], a[i]};
}

// Shades points a lane step at a time through program.shade(xs, ys, colour), the spare lanes of
// a short step repeating its last point, into one colour a point.
template <typename Program>
inline void shadePoints(const Program& program, const float2* points, int count, float4* out) {
  static_assert(sizeof(float2) == 8 && sizeof(float4) == 16);
  for (int start = 0; start < count; start += kN) {
    const int n = count - start < kN ? count - start : kN;
    F c[4];
    program.shade(xsOf(points + start, n), ysOf(points + start, n), c);
    storeColours(out + start, n, c[0], c[1], c[2], c[3]);
  }
}

}  // namespace TARVO_LANES_NS
}  // namespace tarvo::raster::effects::glass::lanes_of
