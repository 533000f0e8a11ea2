// The blur pyramid's sampler over lanes (LevelSampler in glass_kernels.h): four-channel lane
// colours, and a level's or a mip's tap at lanes of uv, each level read only where some lane
// stands on it. Included only by files built once per instruction set (see glass_lanes.h).
#pragma once

#include "raster/effects/glass_lanes.h"

namespace tarvo::raster::effects::glass::lanes_of {
inline namespace TARVO_LANES_NS {

struct Rgba {
  F r{}, g{}, b{}, a{};
};
[[gnu::always_inline]] inline Rgba operator+(const Rgba& x, const Rgba& y) {
  return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a};
}
[[gnu::always_inline]] inline Rgba operator*(const Rgba& x, float k) { return {x.r * k, x.g * k, x.b * k, x.a * k}; }
[[gnu::always_inline]] inline Rgba operator*(const Rgba& x, F k) { return {x.r * k, x.g * k, x.b * k, x.a * k}; }
[[gnu::always_inline]] inline Rgba pick(I m, const Rgba& x, const Rgba& y) {
  return {sel(m, x.r, y.r), sel(m, x.g, y.g), sel(m, x.b, y.b), sel(m, x.a, y.a)};
}
[[gnu::always_inline]] inline Rgba mixed(const Rgba& x, const Rgba& y, F t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}
[[gnu::always_inline]] inline Rgba of(const ChildTaps::Colour& c) { return {c.r, c.g, c.b, c.a}; }
// c.rgb / max(c.a, 1e-6).
[[gnu::always_inline]] inline V3 straight(const Rgba& c) {
  const F k = 1 / max(c.a, 1e-6f);
  return {c.r * k, c.g * k, c.b * k};
}

class LevelLanes {
 public:
  // lv: the pyramid's table (x, y, width, height a level); normalizeEdges: whether a halved
  // level's taps fade over the half texel past its rectangle.
  LevelLanes(const Child* level0, const Child* atlas, const float4* lv, float levels, bool normalizeEdges)
      : level0_{level0}, atlas_{atlas}, lv_(lv), levels_(levels), normalizeEdges_(normalizeEdges) {}

  // LevelSampler::level for lanes standing on level i.
  Rgba level(F i, F u, F v) const {
    Rgba out;
    const I onZero = i < 0.5f;
    if (any(onZero)) {
      const Rgba c = of(level0_.at(u * lv_[0].b, v * lv_[0].a));
      out = pick(onZero, c, out);
    }
    for (int k = 1; k < 12; ++k) {
      const I mine = i == float(k);
      if (!any(mine)) continue;
      const float4& lv = lv_[k];
      const float sx = lv.b, sy = lv.a;
      const F cx = u * sx, cy = v * sy;
      const F ix = clamp(cx, 0.5f, sx - 0.5f), iy = clamp(cy, 0.5f, sy - 0.5f);
      Rgba c = of(atlas_.at(ix + lv.r, iy + lv.g));
      if (normalizeEdges_)
        c = c * (clamp(cx + 0.5f, 0, 1) * clamp((sx + 0.5f) - cx, 0, 1) * clamp(cy + 0.5f, 0, 1) *
                 clamp((sy + 0.5f) - cy, 0, 1));
      out = pick(mine, c, out);
    }
    return out;
  }
  // LevelSampler::mip.
  Rgba mip(F u, F v, F lod) const {
    lod = clamp(lod, 0, levels_ - 1);
    // floor(lod), which keeps a lod that is not a number.
    const F l0 = sel(lod == lod, __builtin_convertvector(floorToInt(lod), F), lod);
    const F f = lod - l0;
    const Rgba a = level(l0, u, v);
    const I flat = f <= 0;
    if (all(flat)) return a;
    const F next = min(l0 + 1, levels_ - 1);
    return pick(flat, a, mixed(a, level(next, u, v), f));
  }

 private:
  const ChildTaps level0_, atlas_;
  const float4* lv_;
  float levels_;
  bool normalizeEdges_;
};

// levelOfBlurRadius at lanes of radii.
[[gnu::always_inline]] inline F levelOfBlurRadius(F r) { return max(splat(0), log2(sel(r < 2, 0.5f * r + 1, r))); }

}  // namespace TARVO_LANES_NS
}  // namespace tarvo::raster::effects::glass::lanes_of
