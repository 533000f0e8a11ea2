/*
 * Computes a numbered set of image effects on the CPU: material bodies, level building, variable
 * blur, colour blends and appearance state. A kernel reads its parameters from a uniform block at
 * fixed byte offsets and its images through child samplers, then gives the colour of one point.
 * The heavier programs also have row forms, which copy the same uniforms into a plan for lane code
 * and fall back to the per-point function on the scalar target, so an offset or formula changed in
 * one form must change in the other. Blurred reads go through LevelSampler::mip, with
 * levelOfBlurRadius turning a radius into a fractional level. Callers reach the programs by id
 * through findMaterialEffectKernel and the table it searches.
 */
#include "raster/effects/material_kernels.h"

#include "raster/effects/glass_kernels.h"
#include "raster/effects/glass_shapes.h"
#include "raster/effects/level_lanes.h"
#include "raster/effects/material_body_plan.h"
#include "raster/effects/variable_blur_plan.h"
#include "raster/pixel_rows.h"

#include <cmath>
#include <type_traits>

namespace tarvo::raster::effects {
namespace {

// Program numbers (the effect library's order).
enum Program : uint32_t {
  // These values are added to kGlassProgramIdBase to form the ids callers look up, so renumbering
  // one changes which program a caller gets. Gaps do no harm, since the table is searched by id
  // and not indexed.
  kLevelDownsample = 0,
  kLevelResample = 1,
  kContinuousMaterial = 2,
  kColorMatrix = 5,
  kVariableBlur = 6,
  kAdaptiveForeground = 10,
  kMaterialState = 11,
  kCrossfade = 12,
  kTint = 13,
  kPopoverMaterial = 19,
  kGroupMaterial = 28,
  kAdaptiveInk = 34,
  kLegacyVibrancyDark = 35,
  kLegacyVibrancyLight = 36,
  kFalloffCorrection = 37,
  kCoverageAccumulate = 38,
};

struct float3 {
  float r = 0, g = 0, b = 0;
};
float3 operator+(float3 a, float3 b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
float3 operator-(float3 a, float3 b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
float3 operator*(float3 a, float k) { return {a.r * k, a.g * k, a.b * k}; }
float3 operator-(float3 a, float k) { return {a.r - k, a.g - k, a.b - k}; }
float3 operator*(float3 a, float3 b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
float3 splat3(float v) { return {v, v, v}; }
float3 min3(float3 a, float3 b) { return {std::min(a.r, b.r), std::min(a.g, b.g), std::min(a.b, b.b)}; }
float3 max3(float3 a, float3 b) { return {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b)}; }
float3 clamp3(float3 v, float lo, float hi) { return {clamp(v.r, lo, hi), clamp(v.g, lo, hi), clamp(v.b, lo, hi)}; }
// t is not clamped, so a weight outside 0 to 1 extrapolates past a or b.
float3 mix3(float3 a, float3 b, float t) { return a + (b - a) * t; }
float dot3(float3 a, float3 b) { return a.r * b.r + a.g * b.g + a.b * b.b; }
float3 rgb(const float4& c) { return {c.r, c.g, c.b}; }
float4 withAlpha(float3 c, float a) { return {c.r, c.g, c.b, a}; }
// straight(c) = c.rgb / max(c.a, 1e-6)
float3 straight(const float4& c) { return rgb(c) * (1 / std::max(c.a, 1e-6f)); }
// The two luma functions are not interchangeable: faceMatrix and materialState use this one,
// adaptiveForeground the other. Both sets of weights add up to 1, so a grey keeps its value.
float luma709(float3 c) { return dot3(c, {0.2126f, 0.7152f, 0.0722f}); }
float luma601(float3 c) { return dot3(c, {0.299f, 0.587f, 0.114f}); }

float2 operator+(float2 a, float2 b) { return {a.x + b.x, a.y + b.y}; }
float2 operator-(float2 a, float2 b) { return {a.x - b.x, a.y - b.y}; }
float2 operator*(float2 a, float k) { return {a.x * k, a.y * k}; }
float2 operator*(float2 a, float2 b) { return {a.x * b.x, a.y * b.y}; }
float2 operator/(float2 a, float2 b) { return {a.x / b.x, a.y / b.y}; }
float4 operator-(const float4& a, const float4& b) { return {a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a}; }

// Offsets are in bytes, so consecutive floats stand 4 apart.
float2 f2(const Uniforms& u, uint32_t at) { return {u.f(at), u.f(at + 4)}; }
float3 f3(const Uniforms& u, uint32_t at) { return {u.f(at), u.f(at + 4), u.f(at + 8)}; }

// A float2x2 / float3x3 in column order.
struct Matrix2 {
  // c0 is where the x axis goes and c1 where the y axis goes: the point (1, 0) maps to c0.
  float2 c0, c1;
  float2 operator*(float2 p) const { return c0 * p.x + c1 * p.y; }
};
Matrix2 m22(const Uniforms& u, uint32_t at) { return {f2(u, at), f2(u, at + 8)}; }
struct Matrix3 {
  float3 c0, c1, c2;
  float3 operator*(float3 v) const { return c0 * v.r + c1 * v.g + c2 * v.b; }
};
// Nine floats packed without padding, 36 bytes, so the columns start at 0, 12 and 24.
Matrix3 m33(const Uniforms& u, uint32_t at) { return {f3(u, at), f3(u, at + 12), f3(u, at + 24)}; }

// ---------------------------------------------------------------------------------------------
// The level header: lv (float4[12], 0), levels (192), uvA (float2x2, 196), uvB (212).
constexpr uint32_t kLevelHeaderSize = 220;

struct LevelHeader {
  // Holds pointers into the caller's children array, so a header must not outlive it.
  LevelSampler sampler;
  Matrix2 uvA;
  float2 uvB;
};
// normalizeEdges is the caller's choice and not part of the block: the material bodies pass false,
// the variable blur true.
LevelHeader readLevelHeader(const Uniforms& u, const Child* children, bool normalizeEdges) {
  LevelHeader h{};
  h.sampler.level0 = &children[0];
  h.sampler.atlas = &children[1];
  // Twelve float4 values take 192 bytes, which is why levels follows at 192.
  for (int k = 0; k < 12; ++k) h.sampler.lv[k] = u.f4(16 * k);
  h.sampler.levels = u.f(192);
  h.sampler.normalizeEdges = normalizeEdges;
  h.uvA = m22(u, 196);
  h.uvB = f2(u, 212);
  return h;
}

// ---------------------------------------------------------------------------------------------
// The material body of the three shape families.

// The centre header follows the level header: center, halfSize, radius, px.
constexpr uint32_t kCentreAt = kLevelHeaderSize;
// Two float2 and two floats: 16 + 8 = 24 bytes.
constexpr uint32_t kCentreSize = 24;
constexpr uint32_t kArrowSize = 32;
// Three floats (count, spacing, owner), then a rectangle and an info pair for each possible
// member. The arrays have their full length whatever the count, so the material header after them
// stays at a constant offset.
constexpr uint32_t kGroupHeaderSize = 12 + 16 * kGroupMembers + 8 * kGroupMembers;

struct Centre {
  float2 center, halfSize;
  // px scales the width of the antialiased edge in materialBody.
  float radius, px;
};
Centre readCentre(const Uniforms& u) {
  return {f2(u, kCentreAt), f2(u, kCentreAt + 8), u.f(kCentreAt + 16), u.f(kCentreAt + 20)};
}

// One of three shape families that materialBody is instantiated with. A family gives the offset of
// its material header, its centre, shape() for a point relative to that centre, and field() for an
// absolute point, which is read only where kGroup is true.
struct ContinuousShape {
  static constexpr uint32_t kMaterialAt = kCentreAt + kCentreSize;
  static constexpr bool kGroup = false;
  Centre c;
  explicit ContinuousShape(const Uniforms& u) : c(readCentre(u)) {}
  ShapeSample shape(float2 q) const { return continuousShapeSdf(q.x, q.y, c.halfSize.x, c.halfSize.y, c.radius); }
  GroupSample field(float2) const { return {}; }
};

struct PopoverShape {
  static constexpr uint32_t kMaterialAt = kCentreAt + kCentreSize + kArrowSize;
  static constexpr bool kGroup = false;
  Centre c;
  PopoverArrow arrow;
  explicit PopoverShape(const Uniforms& u) : c(readCentre(u)) {
    const float4 base = u.f4(kCentreAt + kCentreSize), profile = u.f4(kCentreAt + kCentreSize + 16);
    // Only the first and last components of the second vector are used.
    arrow = {base.r, base.g, base.b, base.a, profile.r, profile.a};
  }
  ShapeSample shape(float2 q) const {
    return popoverShapeSdf({q.x, q.y}, {c.halfSize.x, c.halfSize.y}, c.radius, arrow, polylines);
  }
  // The corners and arrow the points of a row share, where a row's caller keeps them (none for
  // the one-pixel program, which would only fill them for one point).
  PopoverPolylines* polylines = nullptr;
  GroupSample field(float2) const { return {}; }
};

struct GroupFieldShape {
  static constexpr uint32_t kMaterialAt = kCentreAt + kCentreSize + kGroupHeaderSize;
  static constexpr bool kGroup = true;
  Centre c;
  GroupShape group;
  explicit GroupFieldShape(const Uniforms& u) : c(readCentre(u)) {
    constexpr uint32_t at = kCentreAt + kCentreSize;
    // Clamping the count keeps the loop below, and the later loops over it, within the fixed
    // member arrays.
    group.count = int(clamp(u.f(at), 0, kGroupMembers));
    group.spacing = u.f(at + 4);
    group.owner = u.f(at + 8);
    for (int i = 0; i < group.count; ++i) {
      const float4 rect = u.f4(at + 12 + 16 * i);
      // The info pairs start after the full rectangle array, not after the last rectangle in use.
      // Member 2 has its rectangle 12 + 32 = 44 bytes into the header.
      const float2 info = f2(u, at + 12 + 16 * kGroupMembers + 8 * i);
      group.members[i] = {rect.r, rect.g, rect.b, rect.a, info.x, info.y};
    }
  }
  GroupSample field(float2 p) const { return groupField({p.x, p.y}, group); }
  // The family's shapeSdf reads the group field at the absolute point.
  ShapeSample shape(float2 q) const { return field(q + c.center).shape; }
};

// The material header's uniforms, relative to where it starts.
struct MaterialUniforms {
  // Two displacement settings, each an amount and an inverse depth: r and g for the face sample, b
  // and a for the second sample mixed in by refrOpacity.
  float4 refr;
  // The signed distances between which the second sample fades in.
  float2 refrT;
  float refrOpacity;
  // A ramp of blur over signed distance. Entry 0 of blurAlpha is the starting level and the later
  // entries are amounts taken away from it, see blurAt.
  float blurAlpha[4], blurDist[4];
  float blurRadius;
  // r is the blur radius of the fill sample, g the weight of the lighter of face and fill, b that
  // of the darker, a the final mix towards the fill.
  float4 fill;
  float fillOn;
  // bleed is a displacement amount, an inverse depth and a blur radius; bleedMix is the start and
  // end distance of its fade, then its strength.
  float3 bleed, bleedMix;
  // Slope and offset applied to the face's luminance to get the bleed weight.
  float2 bleedDark;
  Matrix3 faceM;
  float3 faceB;
  float faceOpacity, maxLumaC;
  Matrix3 bleedM;
  float3 bleedB;
  // shadow is an offset, a factor on the distance (larger gives a sharper edge) and an opacity.
  // ring is a vertical offset, a width, a softness and an opacity.
  float4 shadow, shadowCol, ring;
  float ringMask;
  // kfh is the light direction, the band's thickness and the threshold on the facing term. kfh2 is
  // a roll-off, an inset added to the distance, a signed strength and an alpha gain.
  float4 kfh, kfh2;
  float2 kfhFlags;
};
// The bytes of the material header readMaterial reads.
constexpr uint32_t kMaterialHeaderSize = 312;

// Whether every float of the block from `from` up to `to` is finite.
bool finiteBetween(const Uniforms& u, uint32_t from, uint32_t to) {
  // The bound is checked on the end of the float, so a range whose length is not a multiple of 4
  // is not read past its end.
  for (uint32_t at = from; at + 4 <= to; at += 4)
    if (!std::isfinite(u.f(at))) return false;
  return true;
}

// m is the byte offset at which the header starts. For the continuous box it is 220 + 24 = 244, so
// its last field ends at 556.
MaterialUniforms readMaterial(const Uniforms& u, uint32_t m) {
  MaterialUniforms o{};
  o.refr = u.f4(m);
  o.refrT = f2(u, m + 16);
  o.refrOpacity = u.f(m + 24);
  for (int i = 0; i < 4; ++i) {
    o.blurAlpha[i] = u.f(m + 28 + 4 * i);
    o.blurDist[i] = u.f(m + 44 + 4 * i);
  }
  o.blurRadius = u.f(m + 60);
  o.fill = u.f4(m + 64);
  o.fillOn = u.f(m + 80);
  o.bleed = f3(u, m + 84);
  o.bleedMix = f3(u, m + 96);
  o.bleedDark = f2(u, m + 108);
  o.faceM = m33(u, m + 116);
  o.faceB = f3(u, m + 152);
  o.faceOpacity = u.f(m + 164);
  o.maxLumaC = u.f(m + 168);
  o.bleedM = m33(u, m + 172);
  o.bleedB = f3(u, m + 208);
  o.shadow = u.f4(m + 220);
  o.shadowCol = u.f4(m + 236);
  o.ring = u.f4(m + 252);
  o.ringMask = u.f(m + 268);
  o.kfh = u.f4(m + 272);
  o.kfh2 = u.f4(m + 288);
  // The last field read: it ends at 304 + 8 = 312, which kMaterialHeaderSize has to match because
  // the finite check in materialRowFor stops there.
  o.kfhFlags = f2(u, m + 304);
  return o;
}

// A Gaussian edge: about 1 far inside, about 0 far outside.
float gaussianEdge(float x) {
  // Maps x to t = 0.7071x limited to ±2, so the curve is flat beyond about ±2.83. x = 0 gives
  // exactly 0.5; the far ends give about 0.99976 and 0.00024, not exactly 1 and 0.
  const float t = 4 * clamp(x * 0.70710678f * 0.25f + 0.5f, 0, 1) - 2;
  const float t2 = t * t;
  return (((0.0029544830322265625f * t2 - 0.034454345703125f) * t2 + 0.168212890625f) * t2 - 0.560546875f) * t + 0.5f;
}

// A circular bevel: full displacement at the edge, none at depth 1 / invDepth.
float displacement(float amount, float invDepth, float d) {
  // s is the depth inside the shape as a share of the bevel; points outside have s = 0 and get the
  // full amount. At half depth, s = 0.5 gives sqrt(0.75) = 0.866, leaving 0.134 of the amount.
  const float s = clamp(-d * invDepth, 0, 1);
  return amount - clamp(std::sqrt(std::max((2 - s) * s, 0.f)), 0, 1) * amount;
}

// Starts at blurAlpha[0] and takes away each later entry in proportion to how far x has passed
// through its segment. With alphas 1, 0.5, 0.25, 0 and distances -10, -5, 0, 5, x = -2.5 gives 1 -
// 0.5 - 0.125 = 0.375 of the radius. A segment of zero length takes nothing away, which avoids
// dividing by zero.
float blurAt(const MaterialUniforms& m, float x) {
  float acc = 0;
  for (int i = 0; i < 3; ++i) {
    const float span = m.blurDist[i + 1] - m.blurDist[i];
    acc += m.blurAlpha[i + 1] * (span != 0 ? clamp((x - m.blurDist[i]) / span, 0, 1) : 0);
  }
  return (m.blurAlpha[0] - acc) * m.blurRadius;
}

float3 faceMatrix(const MaterialUniforms& m, float3 c) {
  // Bright colours are pulled down before the matrix: luma l becomes q · l, and the colour's
  // distance from grey is scaled by q and then raised by up to 30 percent. With maxLumaC 0.5 and l
  // 0.8, q is 0.6, the new luma 0.48 and the raise 1.12. Zero turns the step off.
  if (m.maxLumaC > 0) {
    const float l = luma709(c);
    const float q = clamp(1 - l * m.maxLumaC, 0, 1);
    c = splat3(q * l) + (c * q - q * l) * (1 + 0.3f * (1 - q));
  }
  return m.faceM * c + m.faceB;
}

// Works out the edge coverage first, then the weights of highlight, ring and shadow, and returns
// early where none of them shows. Only then does it sample the levels for the face, composite face
// over shadow, lay the ring on top and apply the highlight last, since that needs the finished
// colour and alpha.
template <class Family>
float4 materialBody(float2 p, const Uniforms& u, const Child* children) {
  const Family family(u);
  const Centre& c = family.c;
  ShapeSample s;
  if constexpr (Family::kGroup) {
    const GroupSample g = family.field(p);
    // A point the group does not own is left transparent before any other work.
    if (g.owned < 0.5f) return {};
    s = g.shape;
  } else {
    s = family.shape(p - c.center);
  }
  const LevelHeader level = readLevelHeader(u, children, false);
  const LevelSampler& L = level.sampler;
  const MaterialUniforms m = readMaterial(u, Family::kMaterialAt);
  const float d = s.distance;
  const float2 n{s.nx, s.ny};
  // The edge's width follows the normal's direction: with px = 1 it is 1 for an upright normal and
  // about 1.414 for a diagonal one.
  const float fw = (std::fabs(n.x) + std::fabs(n.y)) * c.px;
  // The floor keeps the divisions by this width finite where the normal is zero.
  const float fwFloor = std::max(fw, 1e-4f);
  // Half coverage lies on the outline itself. With a width of 1, d = -0.5 is fully covered and d =
  // 0.5 not at all.
  const float cov = clamp(0.5f - d / fwFloor, 0, 1);
  const float2 uv = level.uvA * p + level.uvB;
  // The normal is a direction, so it takes the matrix without the uvB offset. The displacements
  // below move samples along it.
  const float2 g = level.uvA * n;

  // Key and fill highlight.
  float hl = 0;
  if (m.kfh.b > 0) {
    // e is the distance to an outline moved by the inset and nd the depth inside that outline; hw
    // is half the edge's width.
    const float e = m.kfh2.g + d, nd = -e, hw = 0.5f * fw;
    bool skip;
    float mm, k2;
    // This mode lights only the partly covered edge pixels: the weight is 1 - cov, so a fully
    // covered pixel is skipped.
    if (m.kfhFlags.x > 0.5f) {
      skip = e >= hw || cov >= 1;
      mm = 1;
      k2 = 1 - cov;
    } else {
      // This mode lights a band of thickness kfh.b that fades inwards. With thickness 2, no inset,
      // an edge width of 1 and d = -1, ss is 0.5 and mm is 0.25 + 0.375 = 0.625; both edge factors
      // are 1, so w is 0.625.
      skip = e >= hw || m.kfh.b + hw <= nd;
      const float ss = clamp(nd / m.kfh.b, 0, 1);
      mm = (ss < 1 ? 0.25f : 0.f) + 0.75f * (1 - ss);
      k2 = clamp((e + m.kfh.b) / fwFloor + 0.5f, 0, 1);
    }
    if (!skip) {
      const float w = mm * k2 * clamp(nd / fwFloor + 0.5f, 0, 1);
      const float inv = 1 / std::max(1 - m.kfh.a, 1e-6f);
      // The cosine between light direction and normal if both have unit length. hl1 lights the
      // side where it is positive and hl2 the opposite side, each only above the threshold kfh.a.
      const float t = m.kfh.r * n.x + m.kfh.g * n.y;
      const float hl1 = clamp((t - m.kfh.a) * inv, 0, 1) * w;
      const float hl2 = clamp((-t - m.kfh.a) * inv, 0, 1) * w;
      // The roll-off lowers middle values and keeps 0 and 1 in place: with kfh2.r = 1, a term of
      // 0.5 becomes 0.5 / 1.5 = 0.333. The floor guards the division when kfh2.r is negative.
      hl = hl1 / std::max(m.kfh2.r * (1 - hl1) + 1, 1e-6f) + hl2 / std::max(m.kfh2.r * (1 - hl2) + 1, 1e-6f);
    }
  }
  // Ring.
  float rg = 0;
  if (m.ring.a > 0) {
    const float inv = 1 / std::max(m.ring.b, 1e-6f);
    // The ring has its own distance lookup, because it follows the outline shifted by ring.r along
    // y.
    const float a1 = family.shape(p - c.center - float2{0, m.ring.r}).distance * inv;
    // The difference of two soft edges, the second ring.g further in, leaves a band just inside
    // the shifted outline.
    const float band = clamp(gaussianEdge(a1) - gaussianEdge(a1 + m.ring.g * inv), 0, 1);
    // ringMask 0 draws the ring regardless of the shape's coverage and 1 multiplies it by the
    // coverage.
    rg = m.ring.a * band * (1 + (cov - 1) * m.ringMask);
    // Forces an exact zero outside the shape, where a mask above 1 would otherwise give a negative
    // weight.
    if (cov <= 0 && m.ringMask >= 1) rg = 0;
  }
  // Shadow: a positive y offset moves it down.
  float sh = 0;
  if (m.shadow.a != 0)
    sh = m.shadow.a * gaussianEdge(family.shape(p - c.center + float2{m.shadow.r, -m.shadow.g}).distance * m.shadow.b);
  // Nothing visible falls on this point, so the level samples below are skipped.
  if (cov <= 0 && sh < 1e-6f && hl < 1e-6f && rg < 1e-6f) return {};

  // Face.
  const float di = displacement(m.refr.r, m.refr.g, d);
  // The blur is taken at the displaced distance di + d and not at d, so it belongs to the place
  // the sample comes from.
  float3 face = straight(L.mip(uv + g * di, levelOfBlurRadius(blurAt(m, di + d))));
  if (m.fillOn > 0) {
    const float lod = levelOfBlurRadius(m.fill.r);
    // Two samples lie on a diagonal either side of uv, a quarter of the level number away in level
    // 0 texels.
    const float2 o = float2{lod * 0.25f, lod * 0.25f} / float2{L.lv[0].b, L.lv[0].a};
    const float3 bf = straight((L.mip(uv + o, lod) + L.mip(uv - o, lod)) * 0.5f);
    // The three weights add up to 1. With fill.g 0.5, fill.b 0.25, face 0.4 and fill colour 0.8
    // this gives 0.4 + 0.1 + 0.1 = 0.6; a fill.a of 0.5 then moves it to 0.7.
    const float3 mixed = max3(face, bf) * m.fill.g + min3(face, bf) * m.fill.b + face * (1 - m.fill.g - m.fill.b);
    face = mixed + (bf - mixed) * m.fill.a;
  }
  if (m.refrOpacity > 0) {
    const float dout = displacement(m.refr.b, m.refr.a, d);
    const float3 s2 = rgb(L.mip(uv + g * dout, levelOfBlurRadius(blurAt(m, dout + d))));
    const float span = m.refrT.y - m.refrT.x;
    // Equal fade distances give a weight of 0 and no division by zero.
    const float wr = (span != 0 ? clamp((d - m.refrT.x) / span, 0, 1) : 0) * m.refrOpacity;
    face = face + (s2 - face) * wr;
  }
  if (m.faceOpacity > 0) face = face + (faceMatrix(m, face) - face) * m.faceOpacity;
  if (m.bleedMix.b != 0) {
    const float db = displacement(m.bleed.r, m.bleed.g, d);
    const float3 bc = m.bleedM * straight(L.mip(uv + g * db, levelOfBlurRadius(m.bleed.b))) + m.bleedB;
    const float wb = m.bleedMix.g != m.bleedMix.r ? clamp((d - m.bleedMix.r) / (m.bleedMix.g - m.bleedMix.r), 0, 1) : 0;
    const float lum = clamp(dot3(face, {0.2125f, 0.7154f, 0.0721f}), 0, 1);
    // The weight is squared twice, with the distance fade applied between, so it ends as the
    // linear term to the fourth power times the fade squared times the strength. With slope -1,
    // offset 1 and luminance 0.2 the term is 0.8, which inside a full fade gives 0.41 of the
    // strength.
    float q = m.bleedDark.x * lum + m.bleedDark.y;
    q = q * q * wb;
    q = q * q * m.bleedMix.b;
    face = face + (bc - face) * q;
  }
  // Composite over the shadow, then the ring.
  const float4 shc = m.shadowCol * sh;
  // The shadow colour was scaled in all four channels and is used here as premultiplied. The face
  // goes over it as an opaque colour weighted by coverage.
  float4 o = shc + (withAlpha(face, 1) - shc) * cov;
  // The ring is black: it darkens what is there by its weight and then adds that weight to alpha
  // alone.
  o = o * (1 - rg);
  o.a += rg;
  if (hl > 1e-6f) {
    const float a = o.a;
    // The highlight needs an estimate of what lies behind the pixel: level 0 at the undisplaced
    // position.
    const float3 s0 = straight(L.level(0, uv));
    float3 s1 = s0;
    if (m.faceOpacity > 0) {
      float3 f2v = faceMatrix(m, s0);
      // With this flag the face matrix may only darken the backdrop when the strength is negative,
      // and only lighten it otherwise.
      if (m.kfhFlags.y > 0.5f) f2v = m.kfh2.b < 0 ? min3(f2v, s0) : max3(f2v, s0);
      s1 = s0 + (f2v - s0) * (m.faceOpacity * hl);
    }
    const bool full = a >= 1;
    // An opaque pixel needs no backdrop. Otherwise the backdrop is composited under the result, so
    // that the curve below works on the colour as it would be seen.
    const float3 col = full ? rgb(o) : s1 * (1 - a) + rgb(o);
    const float3 base = full ? float3{} : s0;
    // Gain with a roll-off for bright colours: for col 0.5 and strength times highlight 0.1, the
    // factor is 1 + 2 · 0.1 = 1.2 and the result 0.6.
    const float3 c2 = (splat3(1) + (splat3(3) - col * 2) * (m.kfh2.b * hl)) * col;
    const float na = (1 - a) * hl * m.kfh2.a + a;
    // Takes the backdrop's share out again, since drawing this premultiplied colour over the real
    // backdrop brings back (1 - na) of it.
    o = withAlpha(c2 - base * (1 - na), na);
  }
  return o;
}

// The lane program's reading of a family's shape, where it is not the continuous box: the
// family's own scalar functions at each lane's point.
template <class Family>
MaterialBodyPlan::Sample familySample(const void* shape, float x, float y) {
  // The pointer carries no type, so plan.shape must point to the same Family as the one this
  // function was instantiated with.
  const Family& family = *static_cast<const Family*>(shape);
  const float2 p{x, y};
  if constexpr (Family::kGroup) {
    const GroupSample g = family.field(p);
    // Written as a negated comparison to agree with materialBody, which rejects a point only when
    // owned < 0.5 holds; a value that is not a number counts as owned in both.
    return {g.shape.distance, g.shape.nx, g.shape.ny, !(g.owned < 0.5f)};
  } else {
    const ShapeSample s = family.shape(p - family.c.center);
    return {s.distance, s.nx, s.ny, true};
  }
}
// Takes a point already relative to the centre, whereas familySample takes the absolute one.
template <class Family>
float familyDistance(const void* shape, float qx, float qy) {
  return static_cast<const Family*>(shape)->shape({qx, qy}).distance;
}

// A material body's row: over lanes on the given instruction set (kScalar: one pixel at a
// time, the reference).
// The lanes leave out terms whose weight is 0, which the scalar program keeps as 0 · value: a
// block with a value that is not finite (the level header, centre, shape or material) makes
// that term not a number where the lanes would give a colour, so such a draw runs the scalar
// program, decided once per row call.
template <class Family>
void materialRowFor(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                    const Child* children, float4* out) {
  // The range runs from the start of the block to the end of the material header, so it also
  // covers the shape's own uniforms in between.
  if (target == tarvo::lanes::Target::kScalar || !finiteBetween(u, 0, Family::kMaterialAt + kMaterialHeaderSize)) {
    for (int i = 0; i < count; ++i) out[i] = materialBody<Family>(points[i], u, children);
    return;
  }
  Family family(u);
  // The family and the plan keep pointers to this local, and the plan can point to the family too,
  // so the row call has to finish before this function returns.
  PopoverPolylines polylines;
  if constexpr (std::is_same_v<Family, PopoverShape>) family.polylines = &polylines;
  const LevelHeader level = readLevelHeader(u, children, false);
  const MaterialUniforms m = readMaterial(u, Family::kMaterialAt);
  MaterialBodyPlan plan;
  plan.level0 = &children[0];
  plan.atlas = &children[1];
  for (int k = 0; k < 12; ++k) plan.lv[k] = level.sampler.lv[k];
  plan.levels = level.sampler.levels;
  // Stored column by column, as Matrix2 holds it.
  plan.uvA[0] = level.uvA.c0.x, plan.uvA[1] = level.uvA.c0.y, plan.uvA[2] = level.uvA.c1.x,
  plan.uvA[3] = level.uvA.c1.y;
  plan.uvB[0] = level.uvB.x, plan.uvB[1] = level.uvB.y;
  plan.centerX = family.c.center.x, plan.centerY = family.c.center.y, plan.px = family.c.px;
  // The qualified name is needed: unqualified, ContinuousShape here means the family struct above
  // and not the box type the plan stores.
  plan.box = tarvo::raster::effects::ContinuousShape(family.c.halfSize.x, family.c.halfSize.y, family.c.radius);
  const auto copy4 = [](float* to, const float4& v) { to[0] = v.r, to[1] = v.g, to[2] = v.b, to[3] = v.a; };
  const auto copy3 = [](float* to, const float3& v) { to[0] = v.r, to[1] = v.g, to[2] = v.b; };
  const auto copyMatrix = [&](float* to, const Matrix3& v) {
    copy3(to, v.c0), copy3(to + 3, v.c1), copy3(to + 6, v.c2);
  };
  copy4(plan.refr, m.refr);
  plan.refrT[0] = m.refrT.x, plan.refrT[1] = m.refrT.y;
  plan.refrOpacity = m.refrOpacity;
  for (int i = 0; i < 4; ++i) plan.blurAlpha[i] = m.blurAlpha[i], plan.blurDist[i] = m.blurDist[i];
  plan.blurRadius = m.blurRadius;
  copy4(plan.fill, m.fill);
  plan.fillOn = m.fillOn;
  copy3(plan.bleed, m.bleed);
  copy3(plan.bleedMix, m.bleedMix);
  plan.bleedDark[0] = m.bleedDark.x, plan.bleedDark[1] = m.bleedDark.y;
  copyMatrix(plan.faceM, m.faceM);
  copy3(plan.faceB, m.faceB);
  plan.faceOpacity = m.faceOpacity, plan.maxLumaC = m.maxLumaC;
  copyMatrix(plan.bleedM, m.bleedM);
  copy3(plan.bleedB, m.bleedB);
  copy4(plan.shadow, m.shadow);
  copy4(plan.shadowCol, m.shadowCol);
  copy4(plan.ring, m.ring);
  plan.ringMask = m.ringMask;
  copy4(plan.kfh, m.kfh);
  copy4(plan.kfh2, m.kfh2);
  plan.kfhFlags[0] = m.kfhFlags.x, plan.kfhFlags[1] = m.kfhFlags.y;
  // Passing the function lets the lanes use the same conversion from radius to level as the scalar
  // body.
  plan.levelOf = &levelOfBlurRadius;
  if constexpr (Family::kGroup) {
    // The group's field in lanes: each member's continuous box.
    MaterialBodyPlan::Group& g = plan.group;
    g.count = family.group.count, g.spacing = family.group.spacing, g.owner = family.group.owner;
    for (int i = 0; i < g.count; ++i) {
      const GroupMember& member = family.group.members[i];
      // Becomes a flag with the same negated test as ownership, so a value that is not a number
      // counts as excluded.
      g.centerX[i] = member.centerX, g.centerY[i] = member.centerY, g.excluded[i] = !(member.excluded < 0.5f);
      g.boxes[i] = tarvo::raster::effects::ContinuousShape(member.halfWidth, member.halfHeight, member.radius);
    }
    if (g.count == 0) {
      // No member: the field is 0 everywhere and owns nothing; the scalar functions say so.
      plan.sampleAt = &familySample<Family>;
      plan.distanceAt = &familyDistance<Family>;
      plan.shape = &family;
    }
  } else if constexpr (!std::is_same_v<Family, ContinuousShape>) {
    // Reached only for the popover, whose shape is also given in parameter form below.
    plan.sampleAt = &familySample<Family>;
    plan.distanceAt = &familyDistance<Family>;
    plan.shape = &family;
  }
  PopoverPlan popover;
  if constexpr (std::is_same_v<Family, PopoverShape>) {
    popover = {{family.c.halfSize.x, family.c.halfSize.y}, family.c.radius, family.arrow, &polylines};
    plan.popover = &popover;
  }
  TARVO_LANES_PICK(target, kMaterialBodyLanes).row(plan, points, count, out);
}
template <class Family>
void materialRow(const float2* points, int count, const Uniforms& u, const Child* children, float4* out) {
  // The target is looked up on each row call; the functions ending in RowOn take it from their
  // caller instead.
  materialRowFor<Family>(tarvo::lanes::bestTarget(), points, count, u, children, out);
}
// The rows on a given target by family, for the functions outside this file's namespace (where
// ContinuousShape names the drawing layer's box).
constexpr auto kContinuousMaterialRowFor = &materialRowFor<ContinuousShape>;
constexpr auto kPopoverMaterialRowFor = &materialRowFor<PopoverShape>;
constexpr auto kGroupMaterialRowFor = &materialRowFor<GroupFieldShape>;

// ---------------------------------------------------------------------------------------------
// Level downsample and resample.

// origin (0), f (8), o (12); child src.
float4 levelDownsample(float2 p, const Uniforms& u, const Child* children) {
  // A point maps to origin + p · f in the source, and four samples o away on the diagonals are
  // averaged. With origin 0, f = 2 and o = 0.5, the point (0.5, 0.5) maps to (1, 1) and the
  // samples hit the centres of the first 2 × 2 texels.
  const float2 origin = f2(u, 0);
  const float f = u.f(8), o = u.f(12);
  const float2 c = origin + p * f;
  const Child& src = children[0];
  return (src.eval(c + float2{-o, -o}) + src.eval(c + float2{o, -o}) + src.eval(c + float2{-o, o}) +
          src.eval(c + float2{o, o})) *
         0.25f;
}

// srcSize (0), dstSize (8); child src. Thirteen taps.
float4 levelResample(float2 p, const Uniforms& u, const Child* children) {
  const float2 srcSize = f2(u, 0), dstSize = f2(u, 8);
  // Goes through the unit square: with a source width of 100 and a destination width of 200, x =
  // 50.5 reads around 25.25.
  const float2 c = p / dstSize * srcSize;
  const Child& src = children[0];
  // Sample distances in source texels, which do not change with the scale between the two sizes.
  constexpr float a = 1.9601f, b = 3.9207f;
  const float4 axisA =
      src.eval(c + float2{a, 0}) + src.eval(c - float2{a, 0}) + src.eval(c + float2{0, a}) + src.eval(c - float2{0, a});
  const float4 diagonal = src.eval(c + float2{a, a}) + src.eval(c + float2{-a, a}) + src.eval(c + float2{a, -a}) +
                          src.eval(c + float2{-a, -a});
  const float4 axisB =
      src.eval(c + float2{b, 0}) + src.eval(c - float2{b, 0}) + src.eval(c + float2{0, b}) + src.eval(c - float2{0, b});
  const float4 s = src.eval(c) * 0.1055f + axisA * 0.0902f + diagonal * 0.0771f + axisB * 0.0564f;
  // The weights add up to 0.1055 + 4 · (0.0902 + 0.0771 + 0.0564) = 1.0003, so this division keeps
  // a flat colour unchanged.
  return s * (1 / 1.0003f);
}

// The two level programs' rows: over lanes on the best instruction set there is.
void levelDownsampleRow(const float2* points, int count, const Uniforms& u, const Child* children, float4* out) {
  const tarvo::lanes::Target target = tarvo::lanes::bestTarget();
  if (target == tarvo::lanes::Target::kScalar) {
    for (int i = 0; i < count; ++i) out[i] = levelDownsample(points[i], u, children);
    return;
  }
  LevelProgramPlan plan;
  plan.src = &children[0];
  // The same offsets as in levelDownsample; the two have to be changed together.
  plan.originX = u.f(0), plan.originY = u.f(4), plan.f = u.f(8), plan.o = u.f(12);
  TARVO_LANES_PICK(target, kLevelLanes).downsample(plan, points, count, out);
}
// Its row straight to bytes in the source mode, where the row's taps stand on texel centres
// (the points as mappedRowCentres writes them); false elsewhere.
bool levelDownsampleRowOver(const RowCentres& row, int count, const Uniforms& u, const Child* children, uint8_t* px,
                            bool bgra, bool src) {
  const tarvo::lanes::Target target = tarvo::lanes::bestTarget();
  // Declines before anything is written to px. The limit on count also protects the fixed array
  // below.
  if (!src || target == tarvo::lanes::Target::kScalar || count > kLevelBytesRow) return false;
  LevelProgramPlan plan;
  plan.src = &children[0];
  plan.originX = u.f(0), plan.originY = u.f(4), plan.f = u.f(8), plan.o = u.f(12);
  // Left unset: only the count points written are read.
  union Points {
    // An empty constructor starts no member, so the array is not filled before use.
    Points() {}
    float2 at[kLevelBytesRow];
  } points;
  // The points are written as a flat run of floats, which relies on float2 being two packed
  // floats, x then y.
  mappedRowCentres(&points.at[0].x, row.x, count, row.m, row.uy, row.vy, target);
  return TARVO_LANES_PICK(target, kLevelLanes).downsampleBytes(plan, points.at, count, px, bgra);
}
void levelResampleRow(const float2* points, int count, const Uniforms& u, const Child* children, float4* out) {
  const tarvo::lanes::Target target = tarvo::lanes::bestTarget();
  if (target == tarvo::lanes::Target::kScalar) {
    for (int i = 0; i < count; ++i) out[i] = levelResample(points[i], u, children);
    return;
  }
  LevelProgramPlan plan;
  plan.src = &children[0];
  plan.srcW = u.f(0), plan.srcH = u.f(4), plan.dstW = u.f(8), plan.dstH = u.f(12);
  TARVO_LANES_PICK(target, kLevelLanes).resample(plan, points, count, out);
}

// ---------------------------------------------------------------------------------------------
// The colour matrix blender: m (float3x3, 0), bias (36), alphaRow (48), alphaBias (64),
// clampRgb (68). The source carries quarter-scale coverage.
float4 colorMatrixBlend(float4 src, float4 dst, const Uniforms& u) {
  // The matrix works on straight colour; a fully transparent destination counts as black instead
  // of dividing by zero.
  const float3 unpremul = dst.a > 0 ? rgb(dst) * (1 / dst.a) : float3{};
  float3 v = m33(u, 0) * unpremul + f3(u, 36);
  // The uniform at 68 chooses how much clamping applies: 0 keeps values outside 0 to 1, 1 removes
  // them.
  v = mix3(v, clamp3(v, 0, 1), u.f(68));
  const float4 alphaRow = u.f4(48);
  const float va = clamp(
      alphaRow.r * unpremul.r + alphaRow.g * unpremul.g + alphaRow.b * unpremul.b + alphaRow.a * dst.a + u.f(64), 0, 1);
  // Undoes the quarter scale: a source alpha of 0.25 is full coverage. The source's colour
  // channels are not used.
  const float k = 4 * src.a;
  const float4 vv = withAlpha(v * va, va) * k;
  // Source over destination, with the transformed colour already premultiplied and scaled by
  // coverage.
  return vv + dst * (1 - vv.a);
}

// ---------------------------------------------------------------------------------------------
// The variable blur: the level header, then maskOriginHeight (220), radius (228), fillRadius
// (232), fillOpacity (236), plateOpacity (248), plateColor (252), cm[20] (264); children
// level0, atlas, maskImage.
float4 variableBlur(float2 p, const Uniforms& u, const Child* children) {
  const LevelHeader level = readLevelHeader(u, children, true);
  const LevelSampler& L = level.sampler;
  const float2 maskOriginHeight = f2(u, 220);
  const float radius = u.f(228), fillRadius = u.f(232);
  const float3 fillOpacity = f3(u, 236);
  const float plateOpacity = u.f(248);
  const float3 plateColor = f3(u, 252);
  const float2 texel{1 / L.lv[0].b, 1 / L.lv[0].a};

  // Finds the mask row for this height among 384. Halfway down gives 0.5 · 384 - 0.5 = 191.5; the
  // clamp holds points above or below the mask at its first or last row. The half added in the
  // lookup turns the index into a texel position.
  const float j = clamp((p.y - maskOriginHeight.x) / std::max(maskOriginHeight.y, 1e-6f) * 384 - 0.5f, 0, 383);
  const float r = radius * children[2].eval({0.5f, j + 0.5f}).r;
  const float2 uv = level.uvA * p + level.uvB;
  float lod = levelOfBlurRadius(r);
  // The spread grows with the level: a quarter of the level number in level 0 texels, so 0.5 of a
  // texel at level 2. At level 0 the four samples coincide.
  float2 o = texel * (lod * 0.25f);
  float3 c = straight((L.mip(uv + o, lod) + L.mip(uv - o, lod) + L.mip(uv + float2{o.x, -o.y}, lod) +
                       L.mip(uv + float2{-o.x, o.y}, lod)) *
                      0.25f);
  lod = levelOfBlurRadius(fillRadius);
  o = texel * (lod * 0.25f);
  const float3 f = straight((L.mip(uv + o, lod) + L.mip(uv - o, lod)) * 0.5f);
  // The first weight belongs to the darker colour and the second to the lighter, the reverse of
  // the material's fill, where g weights the lighter.
  const float3 mixed =
      min3(c, f) * fillOpacity.r + max3(c, f) * fillOpacity.g + c * (1 - fillOpacity.r - fillOpacity.g);
  c = mix3(mixed, f, fillOpacity.b);
  c = mix3(c, plateColor, plateOpacity);
  // The 4 × 5 colour matrix on the unpremultiplied colour, not premultiplied afterwards.
  float out[4];
  for (int row = 0; row < 4; ++row) {
    // Five floats a row, 20 bytes, so the last row starts at 324. The fourth entry is added
    // unmultiplied because alpha counts as 1 here.
    const uint32_t at = 264 + 20 * row;
    out[row] = clamp(c.r * u.f(at) + c.g * u.f(at + 4) + c.b * u.f(at + 8) + u.f(at + 12) + u.f(at + 16), 0, 1);
  }
  return {out[0], out[1], out[2], out[3]};
}

// The variable blur's lane program's terms of its uniforms and children.
VariableBlurPlan variableBlurPlan(const Uniforms& u, const Child* children) {
  const LevelHeader level = readLevelHeader(u, children, true);
  VariableBlurPlan plan;
  plan.level0 = &children[0];
  plan.atlas = &children[1];
  plan.mask = &children[2];
  for (int k = 0; k < 12; ++k) plan.lv[k] = level.sampler.lv[k];
  plan.levels = level.sampler.levels;
  plan.uvA[0] = level.uvA.c0.x, plan.uvA[1] = level.uvA.c0.y, plan.uvA[2] = level.uvA.c1.x,
  plan.uvA[3] = level.uvA.c1.y;
  plan.uvB[0] = level.uvB.x, plan.uvB[1] = level.uvB.y;
  const float2 maskOriginHeight = f2(u, 220);
  plan.maskOrigin = maskOriginHeight.x;
  // The same floor as in variableBlur, so a mask without height does not divide by zero.
  plan.maskHeight = std::max(maskOriginHeight.y, 1e-6f);
  plan.radius = u.f(228);
  // The fill's level is the same for the whole row and is worked out once; the main blur's level
  // depends on the mask and has to be found for each point.
  plan.fillLod = levelOfBlurRadius(u.f(232));
  plan.texelX = 1 / plan.lv[0].b;
  plan.texelY = 1 / plan.lv[0].a;
  const float3 fillOpacity = f3(u, 236), plateColor = f3(u, 252);
  plan.fillOpacity[0] = fillOpacity.r, plan.fillOpacity[1] = fillOpacity.g, plan.fillOpacity[2] = fillOpacity.b;
  plan.plateOpacity = u.f(248);
  plan.plateColor[0] = plateColor.r, plan.plateColor[1] = plateColor.g, plan.plateColor[2] = plateColor.b;
  for (int i = 0; i < 20; ++i) plan.colorMatrix[i] = u.f(264 + 4 * i);
  plan.levelOf = &levelOfBlurRadius;
  return plan;
}

// The variable blur's row: over lanes on the best instruction set there is.
void variableBlurRowFor(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                        const Child* children, float4* out) {
  if (target == tarvo::lanes::Target::kScalar) {
    for (int i = 0; i < count; ++i) out[i] = variableBlur(points[i], u, children);
    return;
  }
  TARVO_LANES_PICK(target, kVariableBlurLanes).row(variableBlurPlan(u, children), points, count, out);
}

// Its colours onto pixels: from the lanes, or the scalar program's colours a chunk at a time.
void variableBlurRowOverFor(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                            const Child* children, uint8_t* px, bool bgra, bool src) {
  if (target == tarvo::lanes::Target::kScalar) {
    constexpr int kChunk = 256;
    float4 colours[kChunk];
    for (int start = 0; start < count; start += kChunk) {
      const int n = std::min(kChunk, count - start);
      for (int i = 0; i < n; ++i) colours[i] = variableBlur(points[start + i], u, children);
      // Four bytes a pixel, with start widened to size_t before the multiplication so that the
      // offset is not computed in int.
      clampedColorsOverRow8888(px + size_t(start) * 4, &colours[0].r, n, bgra, src, target);
    }
    return;
  }
  TARVO_LANES_PICK(target, kVariableBlurLanes).rowOver(variableBlurPlan(u, children), points, count, px, bgra, src);
}

// The same at a row's centres: where the map keeps y (and px stays positive, so m3·px is one
// zero all along), the lanes work the x's out as they read them; elsewhere the points are
// written out a row's chunk at a time.
void variableBlurCentresOverFor(tarvo::lanes::Target target, const RowCentres& row, int count, const Uniforms& u,
                                const Child* children, uint8_t* px, bool bgra, bool src) {
  if (target != tarvo::lanes::Target::kScalar && row.m[3] == 0 && row.x >= 0) {
    // The last term is the y that the whole row shares, possible only because m[3] is zero in this
    // branch.
    const MappedRowTerms terms{row.x, row.m[0], row.uy, row.m[2], row.m[3] * (float(row.x) + 0.5f) + row.vy + row.m[5]};
    TARVO_LANES_PICK(target, kVariableBlurLanes)
        .mappedRowOver(variableBlurPlan(u, children), terms, count, px, bgra, src);
    return;
  }
  // On the stack (10 KB), not the heap: this runs once a row. Left unset: only the n points
  // written are read.
  constexpr int kChunk = 1280;
  union Points {
    Points() {}
    float2 at[kChunk];
  } points;
  for (int start = 0; start < count; start += kChunk) {
    const int n = std::min(kChunk, count - start);
    // Each chunk starts at its own x, so the points continue across chunk borders as one row.
    mappedRowCentres(&points.at[0].x, row.x + start, n, row.m, row.uy, row.vy);
    variableBlurRowOverFor(target, points.at, n, u, children, px + size_t(start) * 4, bgra, src);
  }
}
void variableBlurRow(const float2* points, int count, const Uniforms& u, const Child* children, float4* out) {
  variableBlurRowFor(tarvo::lanes::bestTarget(), points, count, u, children, out);
}
bool variableBlurRowOver(const RowCentres& row, int count, const Uniforms& u, const Child* children, uint8_t* px,
                         bool bgra, bool src) {
  variableBlurCentresOverFor(tarvo::lanes::bestTarget(), row, count, u, children, px, bgra, src);
  // Handles both source modes and any count, so unlike levelDownsampleRowOver it does not decline.
  return true;
}

// ---------------------------------------------------------------------------------------------
// Appearance programs.

// iLightTint (0), iDarkTint (16), iLightAppearance (32).
float4 materialTint(float2, const Uniforms& u, const Child*) {
  const float4 light = u.f4(0), dark = u.f4(16);
  // Both colours are premultiplied before mixing, so a transparent end adds no colour of its own.
  // A weight of 0 gives the dark tint and 1 the light one.
  return mix(float4{dark.r * dark.a, dark.g * dark.a, dark.b * dark.a, dark.a},
             float4{light.r * light.a, light.g * light.a, light.b * light.a, light.a}, u.f(32));
}

// iLightAppearance (0); children lightPaint, darkPaint.
float4 materialCrossfade(float2 p, const Uniforms& u, const Child* children) {
  // The second child comes first in the mix: 0 shows the dark paint, 1 the light.
  return mix(children[1].eval(p), children[0].eval(p), u.f(0));
}

// Colour filter without uniforms; child ink. The ink's colour at its origin, scaled by the
// incoming alpha: what is drawn keeps its coverage and takes the ink's colour.
float4 adaptiveInk(float4 color, const Uniforms&, const Child* children) { return children[0].eval({0, 0}) * color.a; }

// iScreenPixelPos (0), iForegroundOffset (8), iLocalToPixelX (16), iLocalToPixelY (24),
// iLightMaterialForeground (32), iDarkMaterialForeground (44), iLightAppearance (56); child
// sharpBg. One colour for the whole drawing.
float4 adaptiveForeground(float2, const Uniforms& u, const Child* children) {
  const float3 transfer = mix3(f3(u, 44), f3(u, 32), u.f(56));
  const float2 offset = f2(u, 8);
  // Carries the local offset into pixels along the two axis vectors. From (10, 10) with axes (2,
  // 0) and (0, 2), the offset (3, 4) reads the pixel (16, 18).
  const float2 point = f2(u, 0) + f2(u, 16) * offset.x + f2(u, 24) * offset.y;
  const float3 b = rgb(children[0].eval(point));
  const float l = luma601(b);
  // The three transfer values are a base, a slope on luma and the share of the backdrop's chroma
  // to keep. With 1, -1 and 0, a luma of 0.3 gives a plain grey of 0.7.
  return withAlpha(clamp3(splat3(transfer.r + transfer.g * l) + (b - l) * transfer.b, 0, 1), 1);
}

// iSize (0), iScreenPixelPos (8), iLocalToPixelX (16), iLocalToPixelY (24), iLightAppearance
// (32), iHasSharedMaterialProbe (36), iSharedMaterialProbeSize (40), iMaterialSwitchLuma (48),
// iMaterialFollowsAppearance (56), iElapsedSeconds (60), iDebounceSeconds (64),
// iTransitionSeconds (68), iThrottleSeconds (72); children sharpBg, materialProbeBg,
// previousState.
float4 materialState(float2, const Uniforms& u, const Child* children) {
  // The state from the last step is a single pixel, hence its centre.
  const float4 previous = children[2].eval({0.5f, 0.5f});
  const float2 size = f2(u, 0), screen = f2(u, 8), x = f2(u, 16), y = f2(u, 24), probeSize = f2(u, 40);
  const bool shared = u.f(36) > 0.5f;
  float3 sum{};
  for (int sy = 0; sy < 3; ++sy)
    for (int sx = 0; sx < 3; ++sx) {
      // Nine fixed positions in the unit square: 0.1147, 0.433 and 0.7513 across, and 0.2371,
      // 0.5554 and 0.8737 down. They do not change between steps, so a still background gives a
      // steady average.
      const float2 g{fract(sx * 0.3183f + 0.1147f), fract(sy * 0.3183f + 0.2371f)};
      // With a shared probe the positions scale to the probe image; otherwise they are mapped over
      // the element's area in the sharp background.
      sum = sum + rgb(shared ? children[1].eval(g * probeSize)
                             : children[0].eval(screen + x * (g.x * size.x) + y * (g.y * size.y)));
    }
  MaterialStateInputs in;
  in.probeLuma = luma709(sum * (1.f / 9));
  in.lightAppearance = u.f(32);
  in.switchLumaLow = u.f(48);
  in.switchLumaHigh = u.f(52);
  in.followsAppearance = u.f(56);
  in.elapsed = u.f(60);
  in.debounce = u.f(64);
  in.transition = u.f(68);
  in.throttle = u.f(72);
  const MaterialStatePixel next = materialStateStep({previous.r, previous.g, previous.b, previous.a}, in);
  // Written in the channel order in which previous was read, so the result can serve as the next
  // step's state.
  return {next.current, next.target, next.timer, next.initialised};
}

// The legacy vibrancy blend, dark or light.
template <bool kDark>
float4 legacyVibrancy(float4 src, float4 dst, const Uniforms&) {
  const float sa = src.a, da = dst.a;
  const float alpha = sa + da - sa * da;
  const float s[3] = {src.r, src.g, src.b}, d[3] = {dst.r, dst.g, dst.b};
  float blended[3];
  for (int i = 0; i < 3; ++i) {
    // The parts where only one of the two layers covers; overlap adds the part where both do.
    const float remainder = d[i] * (1 - sa) + s[i] * (1 - da);
    float overlap;
    if constexpr (kDark) {
      const float den = sa - s[i];
      // As the source nears full intensity the divisor goes to zero, and the overlap is then taken
      // as fully lit, sa · da.
      overlap = den >= 0.000001f ? d[i] * sa * sa / den : sa * da;
    } else {
      // The light form divides by the source channel, so a channel near zero gives no overlap.
      overlap = s[i] >= 0.000001f ? sa * da - sa * sa * (da - d[i]) / s[i] : 0;
    }
    // Keeps the result a valid premultiplied colour, with no channel above alpha or below zero.
    blended[i] = clamp(remainder + overlap, 0, alpha);
  }
  const float lum = blended[0] * 0.2125f + blended[1] * 0.7154f + blended[2] * 0.0721f;
  const float w1 = clamp(kDark ? 1 - lum : lum, 0, 1);
  // The fourth power confines the effect to the extremes: in the dark form a luminance of 0.2
  // gives 0.8 to the fourth, about 0.41, while 0.5 gives only about 0.06.
  const float weight = w1 * w1 * w1 * w1;
  // Lays the source, scaled by weight, over the blended colour.
  const float keep = 1 - sa * weight;
  return {blended[0] * keep + s[0] * weight, blended[1] * keep + s[1] * weight, blended[2] * keep + s[2] * weight,
          alpha * keep + sa * weight};
}

// correction (0), color (4); child falloff (a row of 128 samples). p is the radial
// coordinate: length 1 at the shadow's outer edge.
float4 falloffCorrection(float2 p, const Uniforms& u, const Child* children) {
  const float4 color = u.f4(4);
  // Rounds to the nearest step of 1/255, so the colour is the one an 8-bit pixel would hold: 0.5
  // becomes 128 / 255.
  const auto byte = [](float v) { return std::floor(v * 255 + 0.5f) / 255; };
  const float4 premul{byte(color.r * color.a), byte(color.g * color.a), byte(color.b * color.a), byte(color.a)};
  const float radial = std::sqrt(p.x * p.x + p.y * p.y);
  // The lookup runs from column 0 at the outer edge to column 128 · correction at the centre. Only
  // the sample's alpha is used, to scale the colour.
  return premul * children[0].eval({u.f(0) * (1 - radial) * 128, 0.5f}).a;
}

// falloffCorrection over a row of points: the colour made once, the same operations per point.
void falloffCorrectionRow(const float2* points, int count, const Uniforms& u, const Child* children, float4* out) {
  const float4 color = u.f4(4);
  const auto byte = [](float v) { return std::floor(v * 255 + 0.5f) / 255; };
  const float4 premul{byte(color.r * color.a), byte(color.g * color.a), byte(color.b * color.a), byte(color.a)};
  const float correction = u.f(0);
  const Child& falloff = children[0];
  // A child without a row function is sampled one point at a time, with the same result per point.
  if (!falloff.row) {
    for (int i = 0; i < count; ++i) {
      const float2 p = points[i];
      const float radial = std::sqrt(p.x * p.x + p.y * p.y);
      out[i] = premul * falloff.eval({correction * (1 - radial) * 128, 0.5f}).a;
    }
    return;
  }
  // The falloff's points for a chunk of the row, sampled in one call, then scaled.
  constexpr int kChunk = 64;
  float2 at[kChunk];
  float4 taps[kChunk];
  for (int start = 0; start < count; start += kChunk) {
    const int n = std::min(kChunk, count - start);
    for (int i = 0; i < n; ++i) {
      const float2 p = points[start + i];
      const float radial = std::sqrt(p.x * p.x + p.y * p.y);
      at[i] = {correction * (1 - radial) * 128, 0.5f};
    }
    falloff.row(falloff.context, at, n, taps);
    for (int i = 0; i < n; ++i) out[start + i] = premul * taps[i].a;
  }
}

// opacity (0), erase (4); children coverage (four times the resolution), prior.
float4 coverageAccumulate(float2 p, const Uniforms& u, const Child* children) {
  // The 4 × 4 block of coverage texels under this pixel: the point (3.5, 2.5) reads texel centres
  // from (12.5, 8.5) to (15.5, 11.5).
  const float2 origin{std::floor(p.x) * 4, std::floor(p.y) * 4};
  float sum = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) sum += children[0].eval(origin + float2{x + 0.5f, y + 0.5f}).a;
  const float c = sum / 16;
  const float old = children[1].eval(p).a;
  const float opacity = u.f(0);
  // Erasing moves the old value towards opacity by the coverage; otherwise new coverage builds up
  // over the old. With full coverage, old 0.5 and opacity 0.5, erasing gives 0.5 and accumulating
  // 0.75.
  const float a = u.f(4) != 0 ? opacity * c + old * (1 - c) : opacity * c + old * (1 - opacity * c);
  return {a, a, a, a};
}

// The kernel table: the one place that knows the registry's calling convention.
constexpr uint32_t id(Program p) { return kGlassProgramIdBase + p; }

// After the id come the per-point function, the blend, the colour filter, the row of colours and
// the row written straight to bytes. A null slot means the program has no such form, so a new
// entry must put its function in the right place.
const EffectKernel kMaterialKernels[] = {
    {id(kLevelDownsample), &levelDownsample, nullptr, nullptr, &levelDownsampleRow, &levelDownsampleRowOver},
    {id(kLevelResample), &levelResample, nullptr, nullptr, &levelResampleRow},
    {id(kContinuousMaterial), &materialBody<ContinuousShape>, nullptr, nullptr, &materialRow<ContinuousShape>},
    {id(kColorMatrix), nullptr, &colorMatrixBlend},
    {id(kVariableBlur), &variableBlur, nullptr, nullptr, &variableBlurRow, &variableBlurRowOver},
    {id(kAdaptiveForeground), &adaptiveForeground, nullptr},
    {id(kMaterialState), &materialState, nullptr},
    {id(kCrossfade), &materialCrossfade, nullptr},
    {id(kTint), &materialTint, nullptr},
    {id(kPopoverMaterial), &materialBody<PopoverShape>, nullptr, nullptr, &materialRow<PopoverShape>},
    {id(kGroupMaterial), &materialBody<GroupFieldShape>, nullptr, nullptr, &materialRow<GroupFieldShape>},
    {id(kAdaptiveInk), nullptr, nullptr, &adaptiveInk},
    {id(kLegacyVibrancyDark), nullptr, &legacyVibrancy<true>},
    {id(kLegacyVibrancyLight), nullptr, &legacyVibrancy<false>},
    {id(kFalloffCorrection), &falloffCorrection, nullptr, nullptr, &falloffCorrectionRow},
    {id(kCoverageAccumulate), &coverageAccumulate, nullptr},
};

}  // namespace

// The two branches meet at radius 2, where both give level 1; radius 0 gives level 0 and radius 8
// level 3. With 0 as the first argument, std::max also returns 0 when the logarithm of a negative
// value is not a number.
float levelOfBlurRadius(float r) { return std::max(0.f, std::log2(r < 2 ? 0.5f * r + 1 : r)); }

float4 LevelSampler::level(float i, float2 uv) const {
  // Level 0 is its own image, with no offset and no edge fading; the others share the atlas.
  if (i < 0.5f) return level0->eval(uv * float2{lv[0].b, lv[0].a});
  for (int k = 1; k < 12; ++k) {
    // Matches whole level numbers only, as mip passes them. A number that matches no entry gives
    // transparent.
    if (float(k) != i) continue;
    const float2 size{lv[k].b, lv[k].a};
    const float2 c = uv * size;
    float coverage = 1;
    // Fades a sample out across the level's border: one texel size spans the ramp, with 1 at half
    // a texel inside, 0.5 on the border and 0 at half a texel outside.
    if (normalizeEdges)
      coverage = clamp(c.x + 0.5f, 0, 1) * clamp(size.x + 0.5f - c.x, 0, 1) * clamp(c.y + 0.5f, 0, 1) *
                 clamp(size.y + 0.5f - c.y, 0, 1);
    // Samples stay half a texel inside their level's rectangle.
    const float2 inside{clamp(c.x, 0.5f, size.x - 0.5f), clamp(c.y, 0.5f, size.y - 0.5f)};
    // Keeping half a texel inside stops bilinear filtering from mixing in a neighbouring level's
    // texels.
    return atlas->eval(inside + float2{lv[k].r, lv[k].g}) * coverage;
  }
  return {};
}

// Blends the two nearest levels: 2.25 takes 0.75 of level 2 and 0.25 of level 3. A whole level
// needs only one lookup.
float4 LevelSampler::mip(float2 uv, float lod) const {
  lod = clamp(lod, 0, levels - 1);
  const float l0 = std::floor(lod), f = lod - l0;
  const float4 a = level(l0, uv);
  if (f <= 0) return a;
  return mix(a, level(std::min(l0 + 1, levels - 1), uv), f);
}

// Advances the light or dark state by one step. A wish to switch must last for the debounce time
// before the target flips; a throttle period then blocks the next flip, while current moves
// towards the target at a limited rate.
MaterialStatePixel materialStateStep(const MaterialStatePixel& previous, const MaterialStateInputs& in) {
  const float scheme = std::max(in.followsAppearance * in.lightAppearance,
                                smoothstep(in.switchLumaLow, in.switchLumaHigh, in.probeLuma));
  const float desired = scheme >= 0.5f ? 1.f : 0.f;
  // The first step takes the desired value at once, so nothing fades in from an arbitrary start.
  if (previous.initialised < 0.5f) return {desired, desired, 0, 1};
  // The three durations are floored so that a zero never divides zero.
  const float debounce = std::max(in.debounce, 1e-6f), transition = std::max(in.transition, 1e-6f),
              throttleTime = std::max(in.throttle, 1e-6f);
  float current = previous.current;
  float target = previous.target >= 0.5f ? 1.f : 0.f;
  const float timer = previous.timer;
  // One timer field holds two values. Below 0.5 it is half the debounce progress; above 0.5 it is
  // the throttle still left. So 0.2 means 40 percent of the debounce has passed, and 0.7 means 40
  // percent of the throttle remains.
  float candidate = timer < 0.5f ? 2 * timer : 0;
  float throttle = std::max(0.f, 2 * (timer - 0.5f) - in.elapsed / throttleTime);
  float changed = 0;
  // Both values are exactly 0 or 1 by now, so comparing them directly works.
  if (desired == target) {
    // Any step that agrees with the target drops the progress, so only an unbroken wish to switch
    // gets through.
    candidate = 0;
  } else if (throttle <= 0) {
    candidate = std::min(1.f, candidate + in.elapsed / debounce);
    // Slightly under 1, so that rounding in the summed steps does not cost an extra step. It also
    // keeps the stored progress below 0.5, clear of the throttle's half of the timer.
    if (candidate >= 0.999f) {
      target = desired;
      candidate = 0;
      throttle = 1;
      changed = 1;
    }
  }
  // No movement in the step that flips the target; the transition starts with the next one.
  const float stepT = (1 - changed) * std::min(1.f, in.elapsed / transition);
  // Limited to the distance left, so current does not overshoot. With 0.05 elapsed and a
  // transition of 0.25 it moves by at most 0.2.
  current += clamp(target - current, -stepT, stepT);
  return {current, target, throttle > 0 ? 0.5f + 0.5f * throttle : 0.5f * candidate, 1};
}

// Runs the row on the target the caller names, where materialRow would pick the best one; kScalar
// gives the per-pixel reference.
void continuousMaterialRowOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                             const Child* children, float4* out) {
  kContinuousMaterialRowFor(target, points, count, u, children, out);
}
void popoverMaterialRowOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                          const Child* children, float4* out) {
  kPopoverMaterialRowFor(target, points, count, u, children, out);
}
void groupMaterialRowOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                        const Child* children, float4* out) {
  kGroupMaterialRowFor(target, points, count, u, children, out);
}

void variableBlurRowOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                       const Child* children, float4* out) {
  variableBlurRowFor(target, points, count, u, children, out);
}
void variableBlurRowOverOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                           const Child* children, uint8_t* px, bool bgra, bool src) {
  variableBlurRowOverFor(target, points, count, u, children, px, bgra, src);
}
// Takes the row's mapping instead of finished points, which lets the lanes derive x themselves
// when y is constant along the row.
void variableBlurCentresOverOn(tarvo::lanes::Target target, const RowCentres& row, int count, const Uniforms& u,
                               const Child* children, uint8_t* px, bool bgra, bool src) {
  variableBlurCentresOverFor(target, row, count, u, children, px, bgra, src);
}

// Searches the table in order and returns a pointer into static storage, which the caller must not
// free, or null for an id that is not listed.
const EffectKernel* findMaterialEffectKernel(uint32_t wanted) {
  for (const EffectKernel& k : kMaterialKernels)
    if (k.id == wanted) return &k;
  return nullptr;
}

}  // namespace tarvo::raster::effects
