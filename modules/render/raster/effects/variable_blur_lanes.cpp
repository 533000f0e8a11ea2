// The variable blur over lanes of pixels (variableBlur in material_kernels.cpp, in the same
// order): the profile and the level it gives found once for a step whose pixels share a row,
// each level's taps read from the pyramid's images in lanes, and a level tapped only where some
// lane of the step stands on it. Built once per instruction set.
#include "raster/effects/glass_lanes.h"
#include "raster/effects/variable_blur_plan.h"

namespace tarvo::raster::effects::TARVO_LANES_NS {
namespace {

using namespace glass::lanes_of;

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

class BlurLanes {
 public:
  explicit BlurLanes(const VariableBlurPlan& plan) : p_(plan), level0_{plan.level0}, atlas_{plan.atlas} {}

  void shade(F px, F py, F out[4]) const;

 private:
  // LevelSampler::level for lanes standing on level i.
  Rgba level(F i, F u, F v) const {
    Rgba out;
    const I onZero = i < 0.5f;
    if (any(onZero)) {
      const Rgba c = of(level0_.at(u * p_.lv[0].b, v * p_.lv[0].a));
      out = pick(onZero, c, out);
    }
    for (int k = 1; k < 12; ++k) {
      const I mine = i == float(k);
      if (!any(mine)) continue;
      const float4& lv = p_.lv[k];
      const float sx = lv.b, sy = lv.a;
      const F cx = u * sx, cy = v * sy;
      const F coverage = clamp(cx + 0.5f, 0, 1) * clamp((sx + 0.5f) - cx, 0, 1) * clamp(cy + 0.5f, 0, 1) *
                         clamp((sy + 0.5f) - cy, 0, 1);
      const F ix = clamp(cx, 0.5f, sx - 0.5f), iy = clamp(cy, 0.5f, sy - 0.5f);
      const Rgba c = of(atlas_.at(ix + lv.r, iy + lv.g)) * coverage;
      out = pick(mine, c, out);
    }
    return out;
  }
  // LevelSampler::mip.
  Rgba mip(F u, F v, F lod) const {
    lod = clamp(lod, 0, p_.levels - 1);
    // floor(lod), which keeps a lod that is not a number.
    const F l0 = sel(lod == lod, __builtin_convertvector(floorToInt(lod), F), lod);
    const F f = lod - l0;
    const Rgba a = level(l0, u, v);
    const I flat = f <= 0;
    if (all(flat)) return a;
    const F next = min(l0 + 1, p_.levels - 1);
    return pick(flat, a, mixed(a, level(next, u, v), f));
  }
  static V3 straight(const Rgba& c) {
    const F k = 1 / max(c.a, 1e-6f);
    return {c.r * k, c.g * k, c.b * k};
  }

  const VariableBlurPlan& p_;
  const ChildTaps level0_, atlas_;
};

void BlurLanes::shade(F px, F py, F out[4]) const {
  const VariableBlurPlan& p = p_;
  const F j = clamp((py - p.maskOrigin) / p.maskHeight * 384 - 0.5f, 0, 383);
  F r;
  F lod;
  if (all(j == j[0])) {
    // One row of the profile for the whole step, and so one radius and one level.
    const float s = p.mask->sample(p.mask->context, {0.5f, j[0] + 0.5f}).r;
    const float radius = p.radius * s;
    r = splat(radius);
    lod = splat(p.levelOf(radius));
  } else {
    for (int i = 0; i < kN; ++i) r[i] = p.radius * p.mask->sample(p.mask->context, {0.5f, j[i] + 0.5f}).r;
    lod = max(splat(0), log2(sel(r < 2, 0.5f * r + 1, r)));
  }
  const F u = p.uvA[0] * px + p.uvA[2] * py + p.uvB[0], v = p.uvA[1] * px + p.uvA[3] * py + p.uvB[1];
  const F lodScale = lod * 0.25f;
  const F ox = p.texelX * lodScale, oy = p.texelY * lodScale;
  V3 c = straight((mip(u + ox, v + oy, lod) + mip(u - ox, v - oy, lod) + mip(u + ox, v - oy, lod) +
                   mip(u - ox, v + oy, lod)) *
                  0.25f);
  const float fillScale = p.fillLod * 0.25f;
  const float fx = p.texelX * fillScale, fy = p.texelY * fillScale;
  const F fillLod = splat(p.fillLod);
  const V3 f = straight((mip(u + fx, v + fy, fillLod) + mip(u - fx, v - fy, fillLod)) * 0.5f);
  const float rest = 1 - p.fillOpacity[0] - p.fillOpacity[1];
  const V3 low{min(c.r, f.r), min(c.g, f.g), min(c.b, f.b)}, high{max(c.r, f.r), max(c.g, f.g), max(c.b, f.b)};
  const V3 mixedColour = low * p.fillOpacity[0] + high * p.fillOpacity[1] + c * rest;
  c = mix(mixedColour, f, splat(p.fillOpacity[2]));
  c = mix(c, V3{splat(p.plateColor[0]), splat(p.plateColor[1]), splat(p.plateColor[2])}, splat(p.plateOpacity));
  for (int row = 0; row < 4; ++row) {
    const float* m = p.colorMatrix + 5 * row;
    out[row] = clamp(c.r * m[0] + c.g * m[1] + c.b * m[2] + m[3] + m[4], 0, 1);
  }
}

void rowOf(const VariableBlurPlan& plan, const float2* points, int count, float4* out) {
  shadePoints(BlurLanes(plan), points, count, out);
}

}  // namespace

extern const VariableBlurLanes kVariableBlurLanes = {&rowOf};

}  // namespace tarvo::raster::effects::TARVO_LANES_NS
