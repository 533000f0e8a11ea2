// The material body over lanes of pixels (materialBody in material_kernels.cpp, step by step
// in the same order): the continuous shape's and the group field's distance and normal in
// lanes (the popover's outline too, with its scalar function's bits), the highlight, ring and
// shadow terms only where their uniforms turn them on, a lane that nothing covers transparent,
// and each pyramid level tapped only where some lane stands on it. Built once per instruction
// set.
#include "raster/effects/continuous_shape_lanes.h"
#include "raster/effects/level_sampler_lanes.h"
#include "raster/effects/material_body_plan.h"
#include "raster/effects/material_popover_lanes.h"

namespace tarvo::raster::effects::TARVO_LANES_NS {
namespace {

using namespace glass::lanes_of;

[[gnu::always_inline]] inline F dot3(const V3& c, float x, float y, float z) { return c.r * x + c.g * y + c.b * z; }
[[gnu::always_inline]] inline V3 uniform3(const float* v) { return {splat(v[0]), splat(v[1]), splat(v[2])}; }
[[gnu::always_inline]] inline V3 max3(const V3& a, const V3& b) {
  return {max(a.r, b.r), max(a.g, b.g), max(a.b, b.b)};
}
[[gnu::always_inline]] inline V3 min3(const V3& a, const V3& b) {
  return {min(a.r, b.r), min(a.g, b.g), min(a.b, b.b)};
}
[[gnu::always_inline]] inline V3 sel3(I m, const V3& a, const V3& b) { return sel(m, a, b); }
// A column-major 3 × 3 matrix times c, plus b.
[[gnu::always_inline]] inline V3 affine(const float* m, const float* b, const V3& c) {
  return {m[0] * c.r + m[3] * c.g + m[6] * c.b + b[0], m[1] * c.r + m[4] * c.g + m[7] * c.b + b[1],
          m[2] * c.r + m[5] * c.g + m[8] * c.b + b[2]};
}

// gaussianEdge.
[[gnu::always_inline]] inline F gaussianEdge(F x) {
  // The clamp holds t between -2 and 2, so the polynomial falls from about 0.9998 deep inside,
  // through 0.5 at x = 0, to about 0.0002 from x = 2.83 on. The tail never reaches exactly 0.
  const F t = 4 * clamp(x * 0.70710678f * 0.25f + 0.5f, 0, 1) - 2;
  const F t2 = t * t;
  return (((0.0029544830322265625f * t2 - 0.034454345703125f) * t2 + 0.168212890625f) * t2 - 0.560546875f) * t + 0.5f;
}
// displacement.
[[gnu::always_inline]] inline F displacement(float amount, float invDepth, F d) {
  // A quarter-circle profile: the full amount at the edge and outside it, 0 once -d reaches the
  // depth. Halfway in, s = 0.5 gives sqrt(0.75) = 0.866, leaving about 13% of the amount.
  const F s = clamp(-d * invDepth, 0, 1);
  return amount - clamp(sqrt(max((2 - s) * s, 0.f)), 0, 1) * amount;
}

// Evaluates one plan at kN points at a time. It keeps a reference to the plan, so the plan must
// outlive it.
class MaterialLanes {
 public:
  explicit MaterialLanes(const MaterialBodyPlan& plan)
      : p_(plan), levels_(plan.level0, plan.atlas, plan.lv, plan.levels, false) {}

  void shade(F px, F py, F out[4]) const;

 private:
  // groupField at lanes of points of the program's space, and which lanes this member owns.
  shape_lanes::ShapeLanes<F> groupField(F x, F y, I* owned) const {
    // Members fold into one smooth union in index order while the nearest non-excluded one is
    // tracked apart. An excluded member still shapes the field but can't own a lane.
    const MaterialBodyPlan::Group& g = p_.group;
    F distance = splat(0), ownerDistance = splat(1e30f), gx = splat(0), gy = splat(0);
    I owner = I{} - 1;
    for (int i = 0; i < g.count; ++i) {
      const shape_lanes::ShapeLanes<F> s = shape_lanes::at(g.boxes[i], x - g.centerX[i], y - g.centerY[i]);
      if (!g.excluded[i]) {
        // The strict comparison gives a tie to the lower index.
        const I nearer = s.distance < ownerDistance;
        ownerDistance = sel(nearer, s.distance, ownerDistance);
        owner = nearer ? I{} + i : owner;
      }
      if (i == 0) {
        distance = s.distance, gx = s.nx, gy = s.ny;
        continue;
      }
      const F inv = 1 / max(sqrt(gx * gx + gy * gy), 0.0001f);
      const F ux = gx * inv, uy = gy * inv;
      // The blend width depends on how far the normals disagree: 0 where they agree, half the
      // spacing where perpendicular, the whole spacing where opposed.
      const F blend = g.spacing * (1 - (ux * s.nx + uy * s.ny)) * 0.5f;
      const F t = clamp(0.5f + 0.5f * (s.distance - distance) / max(blend, 0.0001f), 0, 1);
      // A smooth minimum. With both distances 4 and blend 10, t is 0.5 and the result is 4 - 10 *
      // 0.25 = 1.5, so the union bulges outward where members meet.
      distance = s.distance + (distance - s.distance) * t - blend * t * (1 - t);
      gx = s.nx + (gx - s.nx) * t, gy = s.ny + (gy - s.ny) * t;
    }
    // Mixed normals shorten the gradient, so distance and normal are divided by its length. The
    // floor limits that scaling to 20 times where opposing normals cancel.
    const F len = max(sqrt(gx * gx + gy * gy), 0.05f);
    // Lanes where every member was excluded keep owner -1 and belong to nobody.
    if (owned) *owned = (owner >= 0) & (__builtin_convertvector(owner, F) == g.owner);
    return {distance / len, gx / len, gy / len};
  }
  shape_lanes::ShapeLanes<F> popover(F qx, F qy) const {
    const popover_lanes::Sample s = popover_lanes::at(*p_.popover, qx, qy);
    return {s.distance, s.nx, s.ny};
  }
  // The shape's distance (and normal) at points relative to the centre.
  shape_lanes::ShapeLanes<F> shape(F qx, F qy) const {
    // The group's centres are in the program's space, so the centre is added back before sampling.
    // Ownership isn't needed for the offset shapes.
    if (p_.group.count > 0) return groupField(qx + p_.centerX, qy + p_.centerY, nullptr);
    if (p_.popover) return popover(qx, qy);
    if (!p_.distanceAt) return shape_lanes::at(p_.box, qx, qy);
    // This path fills in distances only and leaves the normals 0; the ring and the shadow read
    // nothing else.
    shape_lanes::ShapeLanes<F> s{};
    for (int i = 0; i < kN; ++i) s.distance[i] = p_.distanceAt(p_.shape, qx[i], qy[i]);
    return s;
  }
  // The body's own sample at points of the program's space, and which lanes it owns.
  shape_lanes::ShapeLanes<F> body(F px, F py, F qx, F qy, I* owned) const {
    if (p_.group.count > 0) return groupField(px, py, owned);
    if (p_.popover) {
      *owned = I{} - 1;
      return popover(qx, qy);
    }
    if (!p_.sampleAt) {
      *owned = I{} - 1;
      return shape_lanes::at(p_.box, qx, qy);
    }
    shape_lanes::ShapeLanes<F> s{};
    for (int i = 0; i < kN; ++i) {
      // sampleAt takes points of the program's space, while distanceAt takes them relative to the
      // centre.
      const MaterialBodyPlan::Sample one = p_.sampleAt(p_.shape, px[i], py[i]);
      s.distance[i] = one.distance, s.nx[i] = one.nx, s.ny[i] = one.ny;
      (*owned)[i] = one.owned ? -1 : 0;
    }
    return s;
  }
  F blurAt(F x) const {
    const MaterialBodyPlan& m = p_;
    F acc = splat(0);
    for (int i = 0; i < 3; ++i) {
      const float span = m.blurDist[i + 1] - m.blurDist[i];
      // blurAlpha[1..3] are drops from blurAlpha[0], each phased in over its own span, not values
      // at the stops. With alphas 1, 0.5, 0.25, 0 and stops 0, 10, 20, 30, x = 15 gives 1 - 0.5 -
      // 0.125 = 0.375 of the radius. An empty span adds no drop and avoids dividing by 0.
      acc = acc + m.blurAlpha[i + 1] * (span != 0 ? clamp((x - m.blurDist[i]) / span, 0, 1) : splat(0));
    }
    return (m.blurAlpha[0] - acc) * m.blurRadius;
  }
  V3 faceMatrix(V3 c) const {
    if (p_.maxLumaC > 0) {
      const F l = luma709(c);
      // Brighter colours are scaled down more, and their distance from grey is widened by up to
      // 30% to make up for it. Luma 0.8 with maxLumaC 0.5 gives q = 0.6, so luma 0.48 and a
      // widening of 1.12.
      const F q = clamp(1 - l * p_.maxLumaC, 0, 1);
      c = grey(q * l) + (c * q - q * l) * (1 + 0.3f * (1 - q));
    }
    return affine(p_.faceM, p_.faceB, c);
  }

  const MaterialBodyPlan& p_;
  const LevelLanes levels_;
};

void MaterialLanes::shade(F px, F py, F out[4]) const {
  const MaterialBodyPlan& m = p_;
  const F qx = px - m.centerX, qy = py - m.centerY;
  I owned;
  const shape_lanes::ShapeLanes<F> s = body(px, py, qx, qy, &owned);
  const F d = s.distance;
  const V2 n{s.nx, s.ny};
  // The change in distance across one pixel, which makes the coverage ramp about a pixel wide: 0.5
  // at d = 0, full at half a pixel inside.
  const F fw = (fabs(n.x) + fabs(n.y)) * m.px;
  const F fwFloor = max(fw, 1e-4f);
  const F cov = clamp(0.5f - d / fwFloor, 0, 1);
  const F u = m.uvA[0] * px + m.uvA[2] * py + m.uvB[0], v = m.uvA[1] * px + m.uvA[3] * py + m.uvB[1];
  // The normal goes through the uv matrix without its offset, so a displacement along it can be
  // added straight to u and v.
  const F gx = m.uvA[0] * n.x + m.uvA[2] * n.y, gy = m.uvA[1] * n.x + m.uvA[3] * n.y;

  // Key and fill highlight.
  F hl = splat(0);
  if (m.kfh[2] > 0) {
    const F e = m.kfh2[1] + d, nd = -e, hw = 0.5f * fw;
    I skip;
    F mm, k2;
    // With the flag set, the highlight lives only where coverage is partial or absent. Otherwise
    // it is a band kfh[2] deep inside the edge, with weight 1 at the edge, 0.625 halfway and 0.25
    // just before its inner end.
    if (m.kfhFlags[0] > 0.5f) {
      skip = (e >= hw) | (cov >= 1);
      mm = splat(1);
      k2 = 1 - cov;
    } else {
      skip = (e >= hw) | (m.kfh[2] + hw <= nd);
      const F ss = clamp(nd / m.kfh[2], 0, 1);
      mm = sel(ss < 1, splat(0.25f), splat(0)) + 0.75f * (1 - ss);
      k2 = clamp((e + m.kfh[2]) / fwFloor + 0.5f, 0, 1);
    }
    if (!all(skip)) {
      const F w = mm * k2 * clamp(nd / fwFloor + 0.5f, 0, 1);
      const float inv = 1 / (1 - m.kfh[3] < 1e-6f ? 1e-6f : 1 - m.kfh[3]);
      const F t = m.kfh[0] * n.x + m.kfh[1] * n.y;
      // Ramps from 0 where the normal's component along the direction equals kfh[3] to 1 at full
      // alignment; hl2 does the same for the opposite direction.
      const F hl1 = clamp((t - m.kfh[3]) * inv, 0, 1) * w;
      const F hl2 = clamp((-t - m.kfh[3]) * inv, 0, 1) * w;
      // Bends the response but keeps 0 and 1 in place: with kfh2[0] = 1, 0.5 becomes 0.5 / 1.5 =
      // 0.33.
      const F sum = hl1 / max(m.kfh2[0] * (1 - hl1) + 1, 1e-6f) + hl2 / max(m.kfh2[0] * (1 - hl2) + 1, 1e-6f);
      hl = sel(skip, splat(0), sum);
    }
  }
  // Ring.
  F rg = splat(0);
  if (m.ring[3] > 0) {
    const float inv = 1 / (m.ring[2] < 1e-6f ? 1e-6f : m.ring[2]);
    const F a1 = shape(qx - 0.f, qy - m.ring[0]).distance * inv;
    // The difference of two soft edges ring[1] apart leaves a band just inside the offset outline.
    const F band = clamp(gaussianEdge(a1) - gaussianEdge(a1 + m.ring[1] * inv), 0, 1);
    // ringMask runs from 0, ring unaffected by coverage, to 1, ring multiplied by coverage.
    rg = m.ring[3] * band * (1 + (cov - 1) * m.ringMask);
    if (m.ringMask >= 1) rg = sel(cov <= 0, splat(0), rg);
  }
  // Shadow: a positive y offset moves it down.
  F sh = splat(0);
  if (m.shadow[3] != 0)
    sh = m.shadow[3] * gaussianEdge(shape(qx + m.shadow[0], qy + -m.shadow[1]).distance * m.shadow[2]);
  // A lane another group member owns is transparent, as is one nothing covers.
  const I none = ((cov <= 0) & (sh < 1e-6f) & (hl < 1e-6f) & (rg < 1e-6f)) | ~owned;
  // Ring, shadow and highlight are worked out before this test because they can show where
  // coverage is 0. Leaving here saves all the pyramid taps.
  if (all(none)) {
    out[0] = out[1] = out[2] = out[3] = F{};
    return;
  }

  // Face.
  const F di = displacement(m.refr[0], m.refr[1], d);
  // The blur radius is taken at di + d, the distance where the displaced tap lands, not at the
  // pixel's own distance.
  V3 face = straight(levels_.mip(u + gx * di, v + gy * di, levelOfBlurRadius(blurAt(di + d))));
  if (m.fillOn > 0) {
    const float lod = m.levelOf(m.fill[0]);
    // Two taps set diagonally apart by a quarter of a level 0 texel per level, in uv: level 2 on a
    // width of 200 gives 0.5 / 200 = 0.0025.
    const float ox = lod * 0.25f / m.lv[0].b, oy = lod * 0.25f / m.lv[0].a;
    const V3 bf = straight((levels_.mip(u + ox, v + oy, splat(lod)) + levels_.mip(u - ox, v - oy, splat(lod))) * 0.5f);
    // The three weights sum to 1, so a face equal to the fill passes through unchanged.
    const V3 mixedColour = max3(face, bf) * m.fill[1] + min3(face, bf) * m.fill[2] + face * (1 - m.fill[1] - m.fill[2]);
    face = mixedColour + (bf - mixedColour) * m.fill[3];
  }
  if (m.refrOpacity > 0) {
    const F dout = displacement(m.refr[2], m.refr[3], d);
    const Rgba s2 = levels_.mip(u + gx * dout, v + gy * dout, levelOfBlurRadius(blurAt(dout + d)));
    const float span = m.refrT[1] - m.refrT[0];
    const F wr = (span != 0 ? clamp((d - m.refrT[0]) / span, 0, 1) : splat(0)) * m.refrOpacity;
    face = face + (V3{s2.r, s2.g, s2.b} - face) * wr;
  }
  if (m.faceOpacity > 0) face = face + (faceMatrix(face) - face) * m.faceOpacity;
  if (m.bleedMix[2] != 0) {
    const F db = displacement(m.bleed[0], m.bleed[1], d);
    const V3 bc =
        affine(m.bleedM, m.bleedB, straight(levels_.mip(u + gx * db, v + gy * db, splat(m.levelOf(m.bleed[2])))));
    const F wb =
        m.bleedMix[1] != m.bleedMix[0] ? clamp((d - m.bleedMix[0]) / (m.bleedMix[1] - m.bleedMix[0]), 0, 1) : splat(0);
    const F lum = clamp(dot3(face, 0.2125f, 0.7154f, 0.0721f), 0, 1);
    F q = m.bleedDark[0] * lum + m.bleedDark[1];
    // Squared twice, so the dark term counts to the fourth power and wb to the second: a term of
    // 0.5 with wb 1 leaves 0.0625 of bleedMix[2].
    q = q * q * wb;
    q = q * q * m.bleedMix[2];
    face = face + (bc - face) * q;
  }
  // Composite over the shadow, then the ring.
  const Rgba shc{m.shadowCol[0] * sh, m.shadowCol[1] * sh, m.shadowCol[2] * sh, m.shadowCol[3] * sh};
  // The face counts as opaque, so coverage alone mixes it over the premultiplied shadow.
  Rgba o{shc.r + (face.r - shc.r) * cov, shc.g + (face.g - shc.g) * cov, shc.b + (face.b - shc.b) * cov,
         shc.a + (1 - shc.a) * cov};
  // The ring is black: it dims the colour by 1 - rg and adds only alpha.
  o = o * (1 - rg);
  o.a = o.a + rg;
  const I lit = hl > 1e-6f;
  if (any(lit)) {
    const F a = o.a;
    // The highlight works on the sharp, undisplaced backdrop from level 0.
    const V3 s0 = straight(levels_.level(splat(0), u, v));
    V3 s1 = s0;
    if (m.faceOpacity > 0) {
      V3 f2v = faceMatrix(s0);
      // Keeps the matrix from going against the highlight's sign: it may only darken when kfh2[2]
      // is negative, and only brighten otherwise.
      if (m.kfhFlags[1] > 0.5f) f2v = m.kfh2[2] < 0 ? min3(f2v, s0) : max3(f2v, s0);
      s1 = s0 + (f2v - s0) * (m.faceOpacity * hl);
    }
    const I full = a >= 1;
    const V3 rgbO{o.r, o.g, o.b};
    const V3 col = sel3(full, rgbO, s1 * (1 - a) + rgbO);
    const V3 base = sel3(full, V3{}, s0);
    // A channel at 0.5 with kfh2[2] * hl = 0.1 is scaled by 1 + 2 * 0.1, giving 0.6.
    const V3 c2 = (1.f + (3.f - col * 2.f) * (m.kfh2[2] * hl)) * col;
    const F na = (1 - a) * hl * m.kfh2[3] + a;
    // Takes out the backdrop's share, so that compositing the result over s0 with alpha na gives
    // c2 again. Opaque lanes have base 0 and nothing to take out.
    const V3 lifted = c2 - base * (1 - na);
    o = {sel(lit, lifted.r, o.r), sel(lit, lifted.g, o.g), sel(lit, lifted.b, o.b), sel(lit, na, o.a)};
  }
  out[0] = sel(none, F{}, o.r);
  out[1] = sel(none, F{}, o.g);
  out[2] = sel(none, F{}, o.b);
  out[3] = sel(none, F{}, o.a);
}

void rowOf(const MaterialBodyPlan& plan, const float2* points, int count, float4* out) {
  shadePoints(MaterialLanes(plan), points, count, out);
}

void popoverSamples(const PopoverPlan& shape, const Point2* points, int count, ShapeSample* out) {
  for (int start = 0; start < count; start += kN) {
    const int n = count - start < kN ? count - start : kN;
    F xs{}, ys{};
    for (int i = 0; i < kN; ++i) {
      // A short last batch repeats the final point in its spare lanes, so nothing past the end is
      // read; only the first n results are written. With 8 lanes and 11 points, the second batch
      // has n = 3.
      const Point2& p = points[start + (i < n ? i : n - 1)];
      xs[i] = p.x, ys[i] = p.y;
    }
    const popover_lanes::Sample s = popover_lanes::at(shape, xs, ys);
    for (int i = 0; i < n; ++i) out[start + i] = {s.distance[i], s.nx[i], s.ny[i]};
  }
}

}  // namespace

// A namespace-scope const has internal linkage by default; extern lets other files reach this
// target's table.
extern const MaterialBodyLanes kMaterialBodyLanes = {&rowOf, &popoverSamples};

}  // namespace tarvo::raster::effects::TARVO_LANES_NS
