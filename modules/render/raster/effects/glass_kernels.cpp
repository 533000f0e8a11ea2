/*
 * Evaluates the glass shape programs at single points or along rows of points, and finds the
 * kernel for a program id. A shape family decodes the uniforms into a header and geometry and
 * turns a point into a signed distance and a normal; the coverage, fill, band and warp templates
 * turn that sample into a colour. The field blur, pair field, shape coverage and popover shadow
 * read their own uniforms instead of going through a family. Both entry points construct the
 * program from uniforms and children before asking it for a colour, the row entry only once per
 * row. The table near the end ties each program number to its class, and the lookup searches that
 * table.
 */
#include "raster/effects/glass_kernels.h"

#include "raster/effects/continuous_shape_lanes.h"
#include "raster/effects/glass_shapes.h"
#include "raster/effects/shape_programs_plan.h"

#include <type_traits>

namespace tarvo::raster::effects {
namespace {

// Program numbers (the effect library's order).
enum Program : uint32_t {
  // A number becomes a registry id by adding kGlassProgramIdBase, so 3 is found as 0x103. Changing
  // a value here changes the id under which the lookup finds the kernel.
  kContinuousFill = 3,
  kContinuousBand = 4,
  kContinuousWarp = 8,
  kContinuousShape = 9,
  kPopoverFill = 20,
  kPopoverBand = 21,
  kPopoverWarp = 22,
  kContinuousCoverage = 23,
  kPopoverCoverage = 24,
  kShapePairField = 25,
  kFieldWarp = 26,
  kFieldBlur = 27,
  kGroupFill = 29,
  kGroupBand = 30,
  kGroupWarp = 31,
  kGroupCoverage = 32,
  kPopoverShadow = 33,
};

// The centre header: center (0), halfSize (8), radius (16), px (20).
constexpr uint32_t kCentreHeaderSize = 24;
// The arrow header after it: arrowBase (24), arrowProfile (40).
constexpr uint32_t kArrowHeaderSize = 32;
// The group header after it: groupCount, groupSpacing, groupOwner, groupRect[9], groupInfo[9].
constexpr uint32_t kGroupHeaderSize = 12 + 16 * kGroupMembers + 8 * kGroupMembers;

float2 operator+(float2 a, float2 b) { return {a.x + b.x, a.y + b.y}; }
float2 operator-(float2 a, float2 b) { return {a.x - b.x, a.y - b.y}; }
float2 operator*(float2 a, float k) { return {a.x * k, a.y * k}; }
float length(float2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }
// The floor bounds the divisor, so a zero vector stays zero instead of becoming not-a-number, and
// a vector shorter than the floor comes out shorter than 1.
float2 normalize(float2 a, float floor) { return a * (1 / std::max(length(a), floor)); }
float2 floor2(float2 a) { return {std::floor(a.x), std::floor(a.y)}; }
float4 splat(float v) { return {v, v, v, v}; }

float2 f2(const Uniforms& u, uint32_t offset) { return {u.f(offset), u.f(offset + 4)}; }

// A float2x2 in column order.
struct Matrix2 {
  // Each column is the image of one unit step along an axis; the warp uses the columns directly as
  // one-pixel steps.
  float2 c0, c1;
  float2 operator*(float2 p) const { return c0 * p.x + c1 * p.y; }
};
Matrix2 m22(const Uniforms& u, uint32_t offset) { return {f2(u, offset), f2(u, offset + 8)}; }

// What every shape program's header holds.
struct Header {
  // Offsets are in bytes. px scales the normal's footprint into the width of the antialiased edge.
  float2 center, halfSize;
  float radius, px;
};
Header readHeader(const Uniforms& u) { return {f2(u, 0), f2(u, 8), u.f(16), u.f(20)}; }

// A shape family: where its own uniforms end and how it measures a point relative to the
// centre. The group family also says whether the drawing owns the pixel.
struct ContinuousFamily {
  // The byte offset where a program's own uniforms begin after the family's header: 24 here, 56
  // for the popover, and 24 + 12 + 24 per member slot for the group. The programs add their own
  // offsets to it.
  static constexpr uint32_t kBody = kCentreHeaderSize;
  static constexpr bool kGroup = false;
  const Header h;
  const ContinuousShape box;
  // The box is built from h, so h must stay declared before it: members initialise in declaration
  // order.
  explicit ContinuousFamily(const Uniforms& u) : h(readHeader(u)), box(h.halfSize.x, h.halfSize.y, h.radius) {}
  ShapeSample shape(float2 q) const { return box.at(q.x, q.y); }
};

struct PopoverFamily {
  static constexpr uint32_t kBody = kCentreHeaderSize + kArrowHeaderSize;
  static constexpr bool kGroup = false;
  const Header h;
  PopoverArrow arrow;
  explicit PopoverFamily(const Uniforms& u) : h(readHeader(u)) {
    // Two four-float blocks at 24 and 40 end at 56, which is this family's kBody. The arrow takes
    // the profile's first and last components, as PopoverShadow does.
    const float4 base = u.f4(24), profile = u.f4(40);
    arrow = {base.r, base.g, base.b, base.a, profile.r, profile.a};
  }
  ShapeSample shape(float2 q) const {
    return popoverShapeSdf({q.x, q.y}, {h.halfSize.x, h.halfSize.y}, h.radius, arrow);
  }
};

struct GroupFamily {
  static constexpr uint32_t kBody = kCentreHeaderSize + kGroupHeaderSize;
  static constexpr bool kGroup = true;
  const Header h;
  GroupShape group;
  explicit GroupFamily(const Uniforms& u) : h(readHeader(u)) {
    // Clamped before the conversion to int, so the loop below stays within the member array
    // however large the uniform is.
    group.count = int(clamp(u.f(24), 0, kGroupMembers));
    group.spacing = u.f(28);
    group.owner = u.f(32);
    for (int i = 0; i < group.count; ++i) {
      const float4 rect = u.f4(36 + 16 * i);
      // The infos start after all kGroupMembers rectangle slots, not after the used ones: member 1
      // has its rectangle at 52 and its info at 36 + 16 * kGroupMembers + 8, whatever the count.
      const float2 info = f2(u, 36 + 16 * kGroupMembers + 8 * i);
      group.members[i] = {rect.r, rect.g, rect.b, rect.a, info.x, info.y};
    }
  }
  GroupSample field(float2 p) const { return groupField({p.x, p.y}, group); }
  // The group field works in the same space as the member rectangles, while callers pass points
  // relative to the centre, so the centre is added back.
  ShapeSample shape(float2 q) const { return field(q + h.center).shape; }
};

// The body's first sample: relative to the centre, or the group field (transparent where the
// drawing does not own the pixel).
template <class Family>
bool firstSample(const Family& family, float2 p, ShapeSample* s) {
  if constexpr (Family::kGroup) {
    const GroupSample g = family.field(p);
    // On false the sample is left unwritten, so callers must return before reading it.
    if (g.owned < 0.5f) return false;
    *s = g.shape;
  } else {
    *s = family.shape(p - family.h.center);
  }
  return true;
}

// How much the distance changes across one pixel: with px 0.5, a normal of (1, 0) gives 0.5 and a
// diagonal (0.707, 0.707) gives 0.707. It is 0 for a zero normal, which is why the callers put a
// floor under it before dividing.
float pixelWidth(const ShapeSample& s, float px) { return (std::fabs(s.nx) + std::fabs(s.ny)) * px; }

// Each program is a small object made once from its uniforms (and children), then asked for
// the colour at a point: per pixel through perPixel, or over a row through perRow, which
// reads the uniforms and builds the shape once for the whole row.
template <class Program>
float4 perPixel(float2 p, const Uniforms& u, const Child* children) {
  // Builds the whole program for a single point, shape included; rows go through perRow to avoid
  // that cost.
  return Program(u, children)(p);
}
template <class Program>
void perRow(const float2* points, int count, const Uniforms& u, const Child* children, float4* out) {
  const Program program(u, children);
  // Tested on a const object: a row() that is not const, or whose constraint excludes this family,
  // falls back to the loop without any error. The popover and group forms of the templates take
  // that path.
  if constexpr (requires { program.row(points, count, out); }) {
    program.row(points, count, out);
  } else {
    for (int i = 0; i < count; ++i) out[i] = program(points[i]);
  }
}

// Four points' x and y less a centre, in lanes.
void loadLanes(const float2* p, float2 center, shape_lanes::F32x4* x, shape_lanes::F32x4* y) {
  *x = shape_lanes::F32x4{p[0].x, p[1].x, p[2].x, p[3].x} - center.x;
  *y = shape_lanes::F32x4{p[0].y, p[1].y, p[2].y, p[3].y} - center.y;
}

// The antialiased mask of the shape times an opacity, spread evenly so that the four channels sum
// to the value.
template <class Family>
struct Coverage {
  const Family family;
  const float opacity;
  Coverage(const Uniforms& u, const Child*) : family(u), opacity(u.f(Family::kBody)) {}
  float4 operator()(float2 p) const {
    if constexpr (Family::kGroup) {
      ShapeSample s;
      if (!firstSample(family, p, &s)) return {};
      return at(s);
    } else {
      // Written without the early return, so a row of points runs as one straight loop.
      return at(family.shape(p - family.h.center));
    }
  }
  // Half coverage falls on the contour and the ramp is one pixel width wide. With fw 1, distances
  // -0.5, 0 and 0.5 give 1, 0.5 and 0; on the contour at opacity 0.8 each channel gets 0.5 * 0.8 *
  // 0.25 = 0.1.
  float4 at(const ShapeSample& s) const {
    const float fw = std::max(pixelWidth(s, family.h.px), 1e-4f);
    const float coverage = clamp(0.5f - s.distance / fw, 0, 1);
    return splat(coverage * opacity * 0.25f);
  }
  // The continuous family's row: four points at a time in lanes (the same operations as at()
  // on the shape's sample), the rest one by one.
  void row(const float2* points, int count, float4* out) const requires std::is_same_v<Family, ContinuousFamily> {
    using namespace shape_lanes;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
      F32x4 x, y;
      loadLanes(points + i, family.h.center, &x, &y);
      const ShapeLanes s = shape_lanes::at(family.box, x, y);
      const F32x4 fw =
          shape_lanes::max((shape_lanes::abs(s.nx) + shape_lanes::abs(s.ny)) * family.h.px, shape_lanes::splat(1e-4f));
      const F32x4 value = dialectClamp01(0.5f - s.distance / fw) * opacity * 0.25f;
      // Qualified because the using-directive also brings the lanes' splat into view.
      for (int k = 0; k < 4; ++k) out[i + k] = effects::splat(value[k]);
    }
    for (; i < count; ++i) out[i] = (*this)(points[i]);
  }
};

// The continuous family's shape and pixel for the lane programs.
ShapeProgramPlan shapePlan(const ContinuousFamily& family) {
  // Sets only what fill and band share; the caller adds its own fields before handing the plan to
  // the lane code.
  ShapeProgramPlan plan;
  plan.box = family.box;
  plan.centerX = family.h.center.x, plan.centerY = family.h.center.y, plan.px = family.h.px;
  return plan;
}

// A solid mask whose edge the offset moves inward when positive and outward when negative, with a
// falloff over the first 10 units outside the shape.
template <class Family>
struct Fill {
  const Family family;
  const float offset;
  Fill(const Uniforms& u, const Child*) : family(u), offset(u.f(Family::kBody)) {}
  // The continuous family's row over lanes on the best instruction set (one by one on scalar).
  void row(const float2* points, int count, float4* out) const requires std::is_same_v<Family, ContinuousFamily> {
    const tarvo::lanes::Target target = tarvo::lanes::bestTarget();
    if (target == tarvo::lanes::Target::kScalar) {
      // The same operator as the per-pixel entry, so the scalar target has no row arithmetic of
      // its own.
      for (int i = 0; i < count; ++i) out[i] = (*this)(points[i]);
      return;
    }
    ShapeProgramPlan plan = shapePlan(family);
    plan.offset = offset;
    TARVO_LANES_PICK(target, kShapeProgramLanes).fill(plan, points, count, out);
  }
  float4 operator()(float2 p) const {
    ShapeSample s;
    if (!firstSample(family, p, &s)) return {};
    const float fw = pixelWidth(s, family.h.px);
    // The falloff is 1 on and inside the contour and 0 from 10 units out. The easing is solved
    // only strictly between the two, with an argument between 0 and 1.
    const float ga = s.distance <= 0 ? 1 : s.distance >= 10 ? 0 : 1 - glassFillEasing(s.distance / 10);
    // With offset 2 and fw 1 the mask is full at distance -2.5, half at -2 and gone at -1.5. The
    // falloff therefore shows only where a small or negative offset leaves some mask outside the
    // contour.
    const float k = ga * clamp(0.5f - (s.distance + offset) / std::max(fw, 1e-4f), 0, 1);
    return splat(k * 0.25f);
  }
};

// One lobe of light along the edge: e is the depth inside the contour, h the band's height and dd
// how far the normal faces the light. fw must be above 0, since it divides here without a floor.
float bandValue(float e, float fw, float h, float spread, float dd, float curvature, bool linear) {
  const float x = clamp(e / std::max(h, 1e-6f), 0, 1);
  const float stepB = x < 1 ? 1.f : 0.f;
  // Curvature blends a flat 1 with the linear ramp. For e 2 and h 8, x is 0.25: the linear profile
  // gives 0.75, and curvature 0.5 gives 1 - 0.25 * 0.5 = 0.875. At x = 1 stepB drops to 0, so both
  // forms end at 0.
  const float profile = linear ? 1 - x : stepB + ((1 - x) - stepB) * curvature;
  // Fades over a pixel at both the contour (e = 0) and the band's inner end (e = h), each passing
  // through one half.
  const float aa = clamp(e / fw + 0.5f, 0, 1) * clamp((h - e) / fw + 0.5f, 0, 1);
  // Nothing shows until dd exceeds spread, then the lobe rises to full at dd = 1: spread 0.5 and
  // dd 0.75 give 0.5. The floor keeps the divisor positive when spread reaches 1.
  return profile * aa * clamp((dd - spread) / std::max(1 - spread, 1e-6f), 0, 1);
}
// Keeps 0 and 1 fixed and bends what lies between: x 0.5 becomes 0.333 for k = 1, stays 0.5 for k
// = 0 and becomes 0.667 for k = -0.5.
float soften(float x, float k) { return x / std::max(1 + k - k * x, 1e-6f); }

// Edge lighting from four lobes, two facing dir and two facing away from it, added into one grey
// value.
template <class Family>
struct Band {
  const Family family;
  const float2 dir;
  const float4 heights, spreads, amounts;
  const float curvature;
  Band(const Uniforms& u, const Child*)
      : family(u),
        dir(f2(u, Family::kBody)),
        heights(u.f4(Family::kBody + 8)),
        spreads(u.f4(Family::kBody + 24)),
        amounts(u.f4(Family::kBody + 40)),
        curvature(u.f(Family::kBody + 56)) {}
  float4 operator()(float2 p) const;
  // The continuous family's row over lanes on the best instruction set (one by one on scalar).
  void row(const float2* points, int count, float4* out) const requires std::is_same_v<Family, ContinuousFamily> {
    const tarvo::lanes::Target target = tarvo::lanes::bestTarget();
    if (target == tarvo::lanes::Target::kScalar) {
      // Row and single points share the operator here, so the scalar target draws the same band
      // either way.
      for (int i = 0; i < count; ++i) out[i] = (*this)(points[i]);
      return;
    }
    ShapeProgramPlan plan = shapePlan(family);
    plan.dir[0] = dir.x, plan.dir[1] = dir.y;
    const float4* lobes[3] = {&heights, &spreads, &amounts};
    float* into[3] = {plan.heights, plan.spreads, plan.amounts};
    for (int k = 0; k < 3; ++k)
      into[k][0] = lobes[k]->r, into[k][1] = lobes[k]->g, into[k][2] = lobes[k]->b, into[k][3] = lobes[k]->a;
    plan.curvature = curvature;
    TARVO_LANES_PICK(target, kShapeProgramLanes).band(plan, points, count, out);
  }
};

template <class Family>
float4 Band<Family>::operator()(float2 p) const {
  ShapeSample s;
  if (!firstSample(family, p, &s)) return {};
  const float e = -s.distance;
  // Skips points more than 5 units outside. For pixel widths up to 10 the lobes' outer fade is
  // already 0 there, so the early return does not change the result.
  if (e < -5) return {};
  const float fw = std::max(pixelWidth(s, family.h.px), 1e-4f);
  // The cosine between light and surface when dir has unit length; the opposite pair of lobes uses
  // its negative.
  const float t = dir.x * s.nx + dir.y * s.ny;
  // Heights and spreads use r and b for the lobes along dir, and g and a for those against it,
  // while amounts follow the order of the terms: r, g, b, a. Each pair has one curved and one
  // linear lobe.
  const float h = soften(bandValue(e, fw, heights.r, spreads.r, t, curvature, false), amounts.r) +
                  soften(bandValue(e, fw, heights.b, spreads.b, t, 0, true), amounts.g) +
                  soften(bandValue(e, fw, heights.g, spreads.g, -t, curvature, false), amounts.b) +
                  soften(bandValue(e, fw, heights.a, spreads.a, -t, 0, true), amounts.a);
  return splat(std::max(h, 0.f) * 0.25f);
}

// The field selector: the distance and normal a field texel carries (far outside where the
// texel is not valid).
struct FieldFamily {
  // A field warp has the plain centre header, so the warp's uniforms start at 24. The device
  // mapping at 48 and 64 is the one warpWith reads at kBody + 24 and + 40.
  static constexpr uint32_t kBody = kCentreHeaderSize;
  const Header h;
  const Matrix2 toDevice;
  const float2 toDeviceB;
  // Held by reference, so the children must outlive the program; both entry points build it on the
  // stack for the length of one call.
  const Child& field;
  FieldFamily(const Uniforms& u, const Child& fieldChild)
      : h(readHeader(u)), toDevice(m22(u, 48)), toDeviceB(f2(u, 64)), field(fieldChild) {}
  ShapeSample shape(float2 q) const {
    const float4 v = field.eval(toDevice * (q + h.center) + toDeviceB);
    // A distance this large normally drives the warp's coverage to 0, so the source shows through
    // where the field has no shape.
    if (v.a < 0.5f) return {10000, 1, 0};
    const float2 n = normalize({v.g, v.b}, 1e-6f);
    // Divides the distance by alpha, so 3 stored at alpha 0.75 reads as 4. The normal needs no
    // such division because normalising already removes a common scale.
    return {v.r / v.a, n.x, n.y};
  }
};

// The warp: refracts the source inside the shape along its rotated normal; outside the
// shape's map the source passes through unchanged.
template <class Family>
float4 warpWith(const Family& family, float2 p, const Uniforms& u, const Child& src) {
  // Body layout from here: toPoints (0) with its translation (16), toDevice (24) with its
  // translation (40), warp (48) and rotation (64).
  const uint32_t at = Family::kBody;
  const Matrix2 toPoints = m22(u, at), toDevice = m22(u, at + 24);
  const float2 toPointsB = f2(u, at + 16), toDeviceB = f2(u, at + 40);
  const float4 warp = u.f4(at + 48), rotation = u.f4(at + 64);
  const float2 center = family.h.center, halfSize = family.h.halfSize;

  const float2 point = toPoints * p + toPointsB;
  const float2 q = point - center;
  const ShapeSample sdf = family.shape(q);
  // A pixel width from the 2 × 2 quad of the source map, independent of how pixels are grouped.
  const float2 extent = float2{std::fabs(toDevice.c0.x), std::fabs(toDevice.c0.y)} * halfSize.x +
                        float2{std::fabs(toDevice.c1.x), std::fabs(toDevice.c1.y)} * halfSize.y;
  // The top-left pixel of the transformed rectangle's bounding box. Quads are counted from it, so
  // a pixel's quad depends on the shape's place and not on how the caller splits the work.
  const float2 mapOrigin = floor2(toDevice * center + toDeviceB - extent);
  const float2 pixel = p - mapOrigin;
  // A pixel coordinate of 5.5 gives quad 4 and lane 1: the second pixel of the pair that starts at
  // 4.
  const float2 quad = floor2(pixel * 0.5f) * 2;
  const float2 lane = floor2(pixel) - quad;
  // The centre of the quad's first pixel, in the shape's space. One device pixel to the right or
  // down is then a column of toPoints.
  const float2 q00 = toPoints * (mapOrigin + quad + float2{0.5f, 0.5f}) + toPointsB - center;
  const float2 stepX = toPoints.c0, stepY = toPoints.c1;
  const float d00 = family.shape(q00).distance, d10 = family.shape(q00 + stepX).distance;
  const float d01 = family.shape(q00 + stepY).distance, d11 = family.shape(q00 + stepX + stepY).distance;
  // The lane is 0 or 1 on each axis, so each mix picks the difference along the pixel's own row or
  // column. Their absolute sum is the distance's change over a pixel, with a floor for the
  // divisions below.
  const float fw =
      std::max(std::fabs(mix(d10 - d00, d11 - d01, lane.y)) + std::fabs(mix(d01 - d00, d11 - d10, lane.x)), 1e-4f);

  // The direction from the centre after stretching the box to a square: with half size 100 by 50,
  // the point (60, 30) becomes (60, 60), a pure diagonal. rotation.b then blends from the shape's
  // normal (0) to this one (1).
  const float2 oval = normalize({q.x, halfSize.x * q.y / std::max(halfSize.y, 1e-6f)}, 1e-6f);
  const float2 n = normalize({mix(sdf.nx, oval.x, rotation.b), mix(sdf.ny, oval.y, rotation.b)}, 1e-6f);
  // warp.b shifts the contour used for the bend, and warp.a insets the mask further without moving
  // the bend.
  const float e = sdf.distance + warp.b;
  const float inward = -e;
  const float maskIn = inward - warp.a;
  const float coverage = maskIn < -5 ? 0 : clamp(maskIn / fw + 0.5f, 0, 1);
  // Below one 8-bit step the blend would hardly show, so the source is returned as it is and the
  // second tap is skipped.
  if (coverage < 1.f / 255) return src.eval(p);
  const float h = clamp(inward / warp.r, 0, 1);
  const float flat = h < 1 ? 0.7071067981719971f : 1.f;
  // warp.g blends a constant profile with a quarter circle over the depth warp.r. The circle gives
  // 0 at the edge, 0.866 halfway and 1 at full depth, so the shift, scaled by 1 - fall, is
  // strongest at the edge and ends at 0.
  const float fall = mix(flat, std::sqrt(std::max(0.f, 1 - (1 - h) * (1 - h))), warp.g);
  const float2 rotated{n.x * rotation.r - n.y * rotation.g, n.x * rotation.g + n.y * rotation.r};
  // The second factor fades the shift over a pixel around depth warp.r, which softens the jump of
  // the constant profile from 0.707 to 1.
  const float k = (1 - fall) * clamp((e + warp.r) / fw + 0.5f, 0, 1);
  const float2 field{toHalf(rotated.x * k), toHalf(rotated.y * k)};
  // The shift is applied in the shape's space, scaled by rotation.a, and only then mapped to the
  // source's device space.
  const float2 source = toDevice * (point + field * rotation.a) + toDeviceB;
  return mix(src.eval(p), src.eval(source), toHalf(coverage));
}

template <class Family>
struct Warp {
  const Family family;
  // Kept because warpWith reads its matrices and parameters again at every point; only the family
  // is built once per row.
  const Uniforms& u;
  const Child& src;
  Warp(const Uniforms& uniforms, const Child* children) : family(uniforms), u(uniforms), src(children[0]) {}
  float4 operator()(float2 p) const { return warpWith(family, p, u, src); }
};

// Children: src, field.
struct FieldWarp {
  const FieldFamily family;
  const Uniforms& u;
  const Child& src;
  FieldWarp(const Uniforms& uniforms, const Child* children)
      : family(uniforms, children[1]), u(uniforms), src(children[0]) {}
  float4 operator()(float2 p) const { return warpWith(family, p, u, src); }
};

// Child source times the continuous shape's coverage.
struct ContinuousShapeCoverage {
  const Header h;
  const ContinuousShape box;
  const Child& source;
  ContinuousShapeCoverage(const Uniforms& u, const Child* children)
      : h(readHeader(u)), box(h.halfSize.x, h.halfSize.y, h.radius), source(children[0]) {}
  float4 operator()(float2 p) const {
    // continuousShapeCoverage() with the box made once.
    const ShapeSample s = box.at(p.x - h.center.x, p.y - h.center.y);
    const float fw = (std::fabs(s.nx) + std::fabs(s.ny)) * h.px;
    return with(p, std::clamp(0.5f - s.distance / std::max(fw, 1e-4f), 0.f, 1.f));
  }
  // Scales all four channels of the source, and skips the tap where nothing would show.
  float4 with(float2 p, float coverage) const {
    if (coverage <= 0) return {};
    return source.eval(p) * coverage;
  }
  // The coverage four points at a time in lanes; the source where it is above 0.
  void row(const float2* points, int count, float4* out) const {
    using namespace shape_lanes;
    int i = 0;
    // For 10 points, two steps cover the first 8 and the remaining 2 go through the operator. Only
    // the coverage runs in lanes; the source is still sampled point by point.
    for (; i + 4 <= count; i += 4) {
      F32x4 x, y;
      loadLanes(points + i, h.center, &x, &y);
      const ShapeLanes s = shape_lanes::at(box, x, y);
      const F32x4 fw = (shape_lanes::abs(s.nx) + shape_lanes::abs(s.ny)) * h.px;
      const F32x4 coverage = clamp01(0.5f - s.distance / shape_lanes::max(fw, shape_lanes::splat(1e-4f)));
      for (int k = 0; k < 4; ++k) out[i + k] = with(points[i + k], coverage[k]);
    }
    for (; i < count; ++i) out[i] = (*this)(points[i]);
  }
};

// firstRect (0), firstCorner (16), secondRect (32), secondCorner (48), deviceScale (64),
// fieldPadding (68).
struct ShapePairFieldProgram {
  PairField pair;
  ShapePairFieldProgram(const Uniforms& u, const Child*) {
    // Both shapes have the same layout 32 bytes apart: rectangle first, corner 16 bytes after it.
    for (int k = 0; k < 2; ++k) {
      const float4 rect = u.f4(32 * k);
      pair.rect[k][0] = rect.r;
      pair.rect[k][1] = rect.g;
      pair.rect[k][2] = rect.b;
      pair.rect[k][3] = rect.a;
      pair.corner[k] = u.f(32 * k + 16);
    }
    pair.deviceScale = u.f(64);
    pair.padding = u.f(68);
  }
  float4 operator()(float2 p) const {
    const FieldTexel t = shapePairField({p.x, p.y}, pair);
    return {t.r, t.g, t.b, t.a};
  }
};

// sampling (0), offsets[4] (16), weights[2] (80); child fieldInput.
struct FieldBlur {
  // A symmetric blur: each offset is tapped on both sides of the point with one shared weight.
  // sampling.r and .g scale the point into the input's space, and the sign of sampling.b picks the
  // mode.
  float4 sampling;
  float2 offsets[7];
  float weights[8];
  const Child& input;
  FieldBlur(const Uniforms& u, const Child* children) : sampling(u.f4(0)), input(children[0]) {
    const float4 o0 = u.f4(16), o1 = u.f4(32), o2 = u.f4(48), o3 = u.f4(64);
    const float2 all[7] = {{o0.r, o0.g}, {o0.b, o0.a}, {o1.r, o1.g}, {o1.b, o1.a},
                           {o2.r, o2.g}, {o2.b, o2.a}, {o3.r, o3.g}};
    std::copy(all, all + 7, offsets);
    const float4 w0 = u.f4(80), w1 = u.f4(96);
    const float w[8] = {w0.r, w0.g, w0.b, w0.a, w1.r, w1.g, w1.b, w1.a};
    std::copy(w, w + 8, weights);
  }
  float4 operator()(float2 p) const {
    const float2 c{p.x * sampling.r, p.y * sampling.g};
    const bool downsampling = sampling.b > 0;
    float4 sum = downsampling ? input.eval(c) * weights[0] : float4{};
    for (int i = 0; i < 7; ++i) {
      // Downsampling spends weight 0 on the centre tap and gives 1 to 7 to the pairs, 15 taps in
      // all. Otherwise there is no centre tap and the pairs use weights 0 to 6. A pair's weight
      // counts twice, so a constant input keeps its level only if the centre weight plus twice the
      // pair weights is 1.
      const float w = weights[downsampling ? i + 1 : i];
      sum = sum + (input.eval(c + offsets[i]) + input.eval(c - offsets[i])) * w;
    }
    return sum;
  }
};

// The Gaussian edge: about 1 far inside, about 0 far outside.
float gaussianEdge(float x) {
  // Works out as x * 0.7071 limited to -2 and 2, so the curve stops changing beyond about 2.83
  // either way. The polynomial gives 0.5 at 0 and 0.00024 at the far end.
  const float t = 4 * clamp(x * 0.70710678f * 0.25f + 0.5f, 0, 1) - 2;
  const float t2 = t * t;
  return (((0.0029544830322265625f * t2 - 0.034454345703125f) * t2 + 0.168212890625f) * t2 - 0.560546875f) * t + 0.5f;
}

// center (0), halfSize (8), radius (16), arrowBase (20), arrowProfile (36), shadow (52),
// band (68), px (76).
struct PopoverShadow {
  // These uniforms do not follow the shared header: the arrow starts at 20 and px comes last, so
  // readHeader and PopoverFamily cannot decode them.
  const float2 center, halfSize;
  const float radius;
  const float4 base, profile, shadow;
  const float2 band;
  const float px;
  PopoverShadow(const Uniforms& u, const Child*)
      : center(f2(u, 0)),
        halfSize(f2(u, 8)),
        radius(u.f(16)),
        base(u.f4(20)),
        profile(u.f4(36)),
        shadow(u.f4(52)),
        band(f2(u, 68)),
        px(u.f(76)) {}
  float4 operator()(float2 p) const;
};

float4 PopoverShadow::operator()(float2 p) const {
  const float2 q = p - center;
  const PopoverArrow arrow{base.r, base.g, base.b, base.a, profile.r, profile.a};
  const float footprint = popoverShapeSdf({q.x, q.y}, {halfSize.x, halfSize.y}, radius, arrow).distance;
  const float2 grown = halfSize + float2{shadow.b, shadow.a};
  // A negative spread can shrink the shape to nothing, and then there is no shadow.
  if (std::min(grown.x, grown.y) <= 0) return {};
  // The arrow moves out with the spread.
  const float moved = std::fabs(base.b) * shadow.b + std::fabs(base.a) * shadow.a;
  // Moves the arrow's base along its own direction by the spread on that axis: direction (0, -1)
  // and spread (8, 4) give moved = 4 and a shift of (0, -4).
  const PopoverArrow grownArrow{base.r + base.b * moved, base.g + base.a * moved, base.b, base.a, profile.r, profile.a};
  // Keeps the corner between square and the largest the grown box can hold; radius 12 with spread
  // -20 becomes 0.
  const float r = clamp(radius + std::min(shadow.b, shadow.a), 0, std::min(grown.x, grown.y));
  // Subtracting shadow.r from y draws the shadow that far along positive y.
  const float d = popoverShapeSdf({q.x, q.y - shadow.r}, {grown.x, grown.y}, r, grownArrow).distance;
  const float sigma = std::max(shadow.g, 1e-4f);
  // A positive band.x gives a soft ring of that width around the contour, the difference of two
  // shifted edges: width 4 and sigma 1 give about 0.957 on the contour. Otherwise the whole shape
  // is filled.
  const float a = band.x > 0 ? gaussianEdge((d - band.x / 2) / sigma) - gaussianEdge((d + band.x / 2) / sigma)
                             : gaussianEdge(d / sigma);
  // The last factor uses the original, unmoved shape and is 0 inside it, so the shadow does not
  // darken what lies under the popover itself.
  return {0, 0, 0, band.y * clamp(a, 0, 1) * clamp(footprint / px + 0.5f, 0, 1)};
}

constexpr uint32_t id(Program p) { return kGlassProgramIdBase + p; }

template <class P>
constexpr EffectKernel shaderKernel(uint32_t number) {
  // Only the point and row entries are provided; the two slots between them stay null.
  return {id(Program(number)), &perPixel<P>, nullptr, nullptr, &perRow<P>};
}

// Each number must be paired with the family whose uniform layout its callers fill, since nothing
// checks the layout at run time.
const EffectKernel kGlassKernels[] = {
    shaderKernel<Fill<ContinuousFamily>>(kContinuousFill),
    shaderKernel<Band<ContinuousFamily>>(kContinuousBand),
    shaderKernel<Warp<ContinuousFamily>>(kContinuousWarp),
    shaderKernel<ContinuousShapeCoverage>(kContinuousShape),
    shaderKernel<Fill<PopoverFamily>>(kPopoverFill),
    shaderKernel<Band<PopoverFamily>>(kPopoverBand),
    shaderKernel<Warp<PopoverFamily>>(kPopoverWarp),
    shaderKernel<Coverage<ContinuousFamily>>(kContinuousCoverage),
    shaderKernel<Coverage<PopoverFamily>>(kPopoverCoverage),
    shaderKernel<ShapePairFieldProgram>(kShapePairField),
    shaderKernel<FieldWarp>(kFieldWarp),
    shaderKernel<FieldBlur>(kFieldBlur),
    shaderKernel<Fill<GroupFamily>>(kGroupFill),
    shaderKernel<Band<GroupFamily>>(kGroupBand),
    shaderKernel<Warp<GroupFamily>>(kGroupWarp),
    shaderKernel<Coverage<GroupFamily>>(kGroupCoverage),
    shaderKernel<PopoverShadow>(kPopoverShadow),
};

}  // namespace

// Uses the same class as the table's kContinuousShape entry, so a direct call and a lookup run the
// same code.
float4 continuousShapeProgram(float2 p, const Uniforms& u, const Child* children) {
  return perPixel<ContinuousShapeCoverage>(p, u, children);
}
void continuousShapeProgramRow(const float2* points, int count, const Uniforms& u, const Child* children, float4* out) {
  perRow<ContinuousShapeCoverage>(points, count, u, children, out);
}

float glassFillEasing(float x) {
  constexpr float x1 = 0.60938f, y1 = 0.00663f, x2 = 0.47124f, y2 = 0.99115f;
  // One coordinate of the curve at t, with the end points fixed at 0 and 1.
  const auto along = [](float t, float c1, float c2) {
    const float s = 1 - t;
    return 3 * s * s * t * c1 + 3 * s * t * t * c2 + t * t * t;
  };
  float t = x;
  for (int i = 0; i < 8; ++i) {
    const float s = 1 - t;
    const float slope = 3 * s * s * x1 + 6 * s * t * (x2 - x1) + 3 * t * t * (1 - x2);
    // The floor limits the division where the curve is nearly flat, and the clamp keeps a step
    // from leaving the curve. Inputs 0 and 1 are already solved at the start and return 0 and 1.
    t = clamp(t - (along(t, x1, x2) - x) / std::max(slope, 1e-4f), 0, 1);
  }
  return along(t, y1, y2);
}

// Searches the table in order and returns a pointer into it, which stays valid for the whole run
// and is not the caller's to free.
const EffectKernel* findGlassEffectKernel(uint32_t wanted) {
  for (const EffectKernel& k : kGlassKernels)
    if (k.id == wanted) return &k;
  return nullptr;
}

}  // namespace tarvo::raster::effects
