#include "raster/effects/glass_body.h"

#include "raster/effects/glass_backdrop.h"
#include "raster/effects/glass_body_plan.h"
#include "raster/effects/glass_body_steps.h"
#include "raster/effects/glass_geometry.h"
#include "raster/effects/glass_kernels.h"
#include "raster/effects/glass_rim.h"
#include "raster/effects/glass_shapes.h"
#include "raster/effects/glass_uniforms.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo::raster::effects {
namespace glass {
namespace {

constexpr uint32_t kGlassBodyProgram = 7;

float signOf(float v) { return v < 0 ? -1.f : v > 0 ? 1.f : 0.f; }

// Children: bg, sharpBg, materialProbeBg, narrowBg.
class GlassBody {
 public:
  GlassBody(const Uniforms& block, const Child* children)
      : u_(block, true),
        bg_(children[0]),
        sharpBg_(children[1]),
        narrowBg_(children[3]),
        halfSize_(u_.size * 0.5f),
        pw_(1 / std::max(u_.pixelsPerPoint, 0.001f)),
        merging_(u_.mergeCount > 0),
        contour_(u_.contourRing.r > 0 || u_.contourHighlight.r > 0) {
    backdrop_.bg = &children[0];
    backdrop_.materialProbe = &children[2];
    backdrop_.visibleMin = u_.visibleMin;
    backdrop_.visibleMax = u_.visibleMax;
    backdrop_.capturePadding = u_.capturePadding;
    backdrop_.sharedProbe = u_.hasSharedMaterialProbe > 0.5f;
    backdrop_.sharedProbeSize = u_.sharedMaterialProbeSize;
    // The nine-probe scheme and the dark-context grid read only uniforms: once per program.
    // The probe only scales the light material, so without one it is not sampled (a row's
    // nine backdrop reads).
    if (u_.adaptiveContrast * u_.measuredTransfer * u_.lightAppearance != 0)
      probe_ = backdrop_.scheme(u_.size, u_.screenPixelPos, u_.localToPixelX, u_.localToPixelY);
    if (u_.darkContextLean > 0) {
      v3 sum;
      for (int sy = 0; sy < 3; ++sy)
        for (int sx = 0; sx < 3; ++sx) {
          const v2 g = BackdropSampler::probePoint(sx, sy);
          sum += backdrop_.sample(u_.screenPixelPos + u_.localToPixelX * (g.x * u_.size.x) +
                                  u_.localToPixelY * (g.y * u_.size.y));
        }
      gridLuma_ = luma709(sum / 9.f);
    }
  }

  // Whether the lane program draws this body: it has no merging, arrow or contour.
  bool lanesDraw() const { return !merging_ && !contour_ && !(u_.arrowProfile.r > 0) && u_.finite; }
  GlassBodyPlan plan() const;

  float4 operator()(float2 at) const {
    const float4 c = shade({at.x, at.y});
    // No value that is not finite reaches a surface.
    const auto finite = [](float v) { return std::isfinite(v) ? v : 0.f; };
    return {finite(c.r), finite(c.g), finite(c.b), clamp(finite(c.a), 0, 1)};
  }

 private:
  v2 toPixels(v2 o) const { return u_.localToPixelX * o.x + u_.localToPixelY * o.y; }
  v3 sharp(v2 c) const { return rgb(sharpBg_.eval({c.x, c.y})); }
  v3 narrow(v2 c) const { return rgb(narrowBg_.eval({c.x, c.y})); }
  bool shaped() const { return u_.continuousCorners > 0.5f || u_.arrowProfile.r > 0; }
  ShapeSample glassShape(v2 p) const {
    const float r = cornerRadiusAt(p, u_.cornerRadii);
    if (u_.arrowProfile.r > 0) {
      const PopoverArrow arrow{u_.arrowBase.r, u_.arrowBase.g,    u_.arrowBase.b,
                               u_.arrowBase.a, u_.arrowProfile.r, u_.arrowProfile.a};
      return popoverShapeSdf({p.x, p.y}, {halfSize_.x, halfSize_.y}, r, arrow);
    }
    return continuousShapeSdf(p.x, p.y, halfSize_.x, halfSize_.y, r);
  }

  v3 contourPage(v2 pixel, float outside, v2 p) const;
  float4 shade(v2 local) const;

  const GlassUniforms u_;
  const Child& bg_;
  const Child& sharpBg_;
  const Child& narrowBg_;
  BackdropSampler backdrop_;
  const v2 halfSize_;
  const float pw_;
  const bool merging_, contour_;
  v3 probe_;
  float gridLuma_ = 0;
};

// The distance from the edge beyond which every term that depends on it has settled to its
// value far inside (the ramps at their ends, the fold's offset and the coverage's edge gone),
// with a margin for the lanes' reciprocal ramps; infinity where some term never settles.
float settledDepth(const GlassBodyPlan& p, const GlassUniforms& u) {
  constexpr float kNever = std::numeric_limits<float>::infinity();
  const float pw = p.pw;
  // The bevel's exponential rim weight reaches 0 at no distance.
  if (u.bevelShade.r >= 0.001f) return kNever;
  // std::max passes over a value that is not a number, so each reach is checked first.
  for (const float v : {pw, p.edgeZone, p.visibleFoldZone, u.rimWidth})
    if (!std::isfinite(v)) return kNever;
  float depth = std::max({p.edgeZone, p.visibleFoldZone + 2, 3.f, 3.35f * pw, 0.6f * pw + std::max(u.rimWidth, pw),
                          4 * pw, 1 + 0.5f * pw});
  if (u.bevelShade.g != 0) {
    // The lobes vanish once the side lobe's and the top lobe's closing ramps reach 1.
    for (const v2 ends : {u.lobeEnd, v2{u.lobeTop.b, u.lobeTop.a}}) {
      if (!(ends.y >= ends.x)) return kNever;
      depth = std::max(depth, ends.y);
    }
  }
  // The terms that scale what vanishes must be finite for their products to be 0.
  for (const float v : {p.foldReach, p.foldSizeTerm, p.thickness, p.clearRimScale, p.clearRimWeight, p.rimGain,
                        u.softFold.r, u.bevelShade.g, u.lobeBody.x, u.lobeBody.y, u.lobeTop.r, u.lobeTop.g,
                        u.adaptiveContrast, u.chromaticAberration, u.lensStrength, depth})
    if (!std::isfinite(v)) return kNever;
  return depth * 1.001f + 0.01f;
}

// The shape's distance at p (relative to the centre) in the corner of quadrant k, as the lane
// program computes it.
float bodyDistance(const GlassBodyPlan& p, const float radii[4], int k, v2 at) {
  if (p.shaped) return p.boxes[k].at(at.x, at.y).distance;
  const float r = radii[k];
  const float qx = at.x - p.halfSize.x + r, qy = at.y - p.halfSize.y + r;
  const float mx = std::max(qx, 0.f), my = std::max(qy, 0.f);
  return std::sqrt(mx * mx + my * my) + std::min(std::max(qx, qy), 0.f) - r;
}

// The straight stretch of the top and bottom sides (GlassBodyPlan::bandHalfX), checked as the
// lanes compute it: beyond the corners' curves their terms along the side are 0.
float straightHalfX(const GlassBodyPlan& p, const float radii[4], float curve) {
  const float half = p.halfSize.x - curve - (curve / 256 + 0.01f);
  if (!(half > 0)) return -1;
  for (int k = 0; k < 4; ++k) {
    if (!std::isfinite(radii[k])) return -1;
    const ContinuousShape& box = p.boxes[k];
    if (p.shaped && box.radius > 0 && std::max(0.f, (half - box.hx + box.rs) / box.rs) != 0) return -1;
    if (!p.shaped && !(half - p.halfSize.x + radii[k] <= 0)) return -1;
  }
  return half;
}

// One part of the deep interior (GlassBodyPlan's interior boxes): the box about the centre
// along one pair of sides (the top and bottom for alongX, else the left and right), between the
// corners' curves and deeper than the settled depth from every side. Along the straight
// stretch of a side the corner's terms are those of no corner and the distance grows with |p.x|
// and |p.y| (its float steps and the half-float rounding of the corner's curve move it by less
// than the slack), so the box's outermost point bounds every point inside it.
v2 straightStretch(const GlassBodyPlan& p, const float radii[4], float curve, float depth, bool alongX) {
  const v2 none{-1, -1};
  const float slack = curve / 256 + 0.01f;
  // Twice the slack inside: the corner's rounding may put the outermost point itself nearer.
  const float along = std::max(curve + slack, depth + 2 * slack), across = depth + 2 * slack;
  const v2 half =
      alongX ? v2{p.halfSize.x - along, p.halfSize.y - across} : v2{p.halfSize.x - across, p.halfSize.y - along};
  if (!(half.x > 0 && half.y > 0)) return none;
  for (int k = 0; k < 4; ++k) {
    // Corners of one radius are one box: each distinct radius is checked once.
    bool seen = false;
    for (int e = 0; e < k; ++e) seen = seen || radii[e] == radii[k];
    if (seen) continue;
    if (p.shaped) {
      // Beyond the corner's curve its lane terms along the side are 0.
      const ContinuousShape& box = p.boxes[k];
      const float along = alongX ? half.x - box.hx : half.y - box.hy;
      if (box.radius > 0 && std::max(0.f, (along + box.rs) / box.rs) != 0) return none;
    } else if (!((alongX ? half.x - p.halfSize.x : half.y - p.halfSize.y) + radii[k] <= 0)) {
      return none;
    }
    if (!(bodyDistance(p, radii, k, half) <= -(depth + slack))) return none;
  }
  return half;
}

GlassBodyPlan GlassBody::plan() const {
  const GlassUniforms& u = u_;
  GlassBodyPlan p;
  p.u = &u_;
  p.bg = &bg_;
  p.sharpBg = &sharpBg_;
  p.narrowBg = &narrowBg_;
  p.visibleMin = u.visibleMin;
  p.visibleMax = u.visibleMax;
  p.fadeSpan = std::max(u.capturePadding, 1.f);
  p.halfSize = halfSize_;
  p.pw = pw_;
  p.shaped = shaped();
  p.gridLuma = gridLuma_;
  p.tx = normalize(u.localToPixelX) * (0.4465f * u.pixelsPerPoint);
  p.ty = normalize(u.localToPixelY) * (0.4465f * u.pixelsPerPoint);
  p.onAxes = narrowBg_.grid != nullptr && p.tx.y == 0 && p.ty.x == 0;
  const float radii[4] = {u.cornerRadii.r, u.cornerRadii.g, u.cornerRadii.b, u.cornerRadii.a};
  for (int k = 0; k < 4; ++k) p.boxes[k] = ContinuousShape(halfSize_.x, halfSize_.y, radii[k]);

  const float light = u.lightAppearance;
  const float m = std::min(u.size.x, u.size.y);
  p.edgeZone = std::max(std::min(u.refractionInset, m * u.softFold.a), pw_);
  p.visibleFoldZone = std::min(p.edgeZone, m * mix(0.25f, 0.60f, u.bodyTint.a * (1 - u.adaptiveContrast)));
  const float strength = u.interactionIntensity * u.lensStrength;
  p.foldReach = std::min(m * strength, u.softFold.b);
  p.foldExponent = std::max(u.refractionExponent, 0.25031f);
  p.thickness = clamp(u.thickness, 0, 1);
  p.foldSizeTerm = smoothstep(20, 30, m);
  p.sizeTerm = smoothstep(62, 108, m);
  p.lightTerm = smoothstep(0.5f, 1, light);
  p.foldFrost = 1 - std::max(u.tintBody.r, u.softFold.g);
  p.lightMaterial = u.adaptiveContrast * u.measuredTransfer * light;
  const float lightSurface = p.lightMaterial * smoothstep(0.65f, 0.9f, maxComponent(probe_));
  p.darkWeight = u.adaptiveContrast * u.measuredTransfer * (1 - light);
  p.magnifyScale = 1 - 1 / std::max(u.magnification, 0.01f);
  p.retention = std::min(2.5f * u.chromaticAberration, 0.35f);
  p.shadeTerms = mix(v2{u.tintShade.b, u.tintShade.a}, v2{u.tintShade.r, u.tintShade.g}, light);
  const float4 tint = mix(u.glassColorDark, u.glassColor, light);
  const float4 darkTint = mix(u.darkGlassColorDark, u.darkGlassColor, light);
  p.tintRgb = rgb(tint);
  p.darkTintRgb = rgb(darkTint);
  p.tintWeight = tint.a * u.bodyOpacity;
  p.darkTintWeight = darkTint.a * u.bodyOpacity * 0.5f;
  p.vibrancyWeights = mix(v3{0.299f, 0.587f, 0.114f}, v3{0.2126f, 0.7152f, 0.0722f}, u.vibrancyRec709);

  // The rim's light terms (rimEdgeAmbient and rimEdgeHighlights).
  const v2 l = u.lightDir;
  p.lightAxis = l / std::max(length(l), 0.0001f);
  p.lightSign = l / std::max(std::max(std::fabs(l.x), std::fabs(l.y)), 0.0001f);
  p.alignment = std::fabs(std::fabs(p.lightSign.x) - std::fabs(p.lightSign.y));
  p.rimStart = mix(0.15f, 0.58f, p.alignment);
  p.rimEnd = mix(0.65f, 1.0f, p.alignment);
  p.rimGain = mix(mix(0.5f, 1.2f, u.adaptiveContrast), 1.35f, lightSurface);
  p.clearRimScale = mix(0.145f, 0.64f, u.lightAppearance);
  p.clearRimWeight = u.measuredTransfer * (1 - u.adaptiveContrast) * (1 - u.rimLighting.a);
  const v2 holeScale = max(u.bodyLiftExcludedScale, 0.001f);
  p.holeScaleX = holeScale.x;
  p.holeScaleY = holeScale.y;
  p.holeScaleMin = std::min(holeScale.x, holeScale.y);

  // The closing tints.
  p.pivot = mix(0.176f, 0.965f, light);
  p.gainT = mix(u.tintBody.b, u.tintBody.g, light);
  p.clearWeight = u.measuredTransfer * (1 - u.adaptiveContrast);
  p.access = mix(u.accessDark, u.accessLight, light);
  p.surfaceFrom = mix(0.145f, 1.0f, light);
  p.surfaceSlope = mix(0.2111f, 0.2473f, light);
  p.surfaceWeight = u.surfaceTint.a * (1 - u.bodyTint.a);
  p.shadeDepthScale = 1 - u.adaptiveContrast + u.adaptiveContrast * light * 0.65f;
  const v3 bodyTint = rgb(u.bodyTint);
  if (u.bodyTint.a > 0 && u.bodyTint.a < 1 && maxComponent(bodyTint) > 0.001f) {
    const float maxT = maxComponent(bodyTint);
    p.rel = bodyTint / maxT;
    const float red = bodyTint.r > bodyTint.b ? 1.f : 0.f;
    const float blackPeak =
        mix(mix(115 / 255.f, 147 / 255.f, red), mix(155 / 255.f, 173 / 255.f, red), u.adaptiveContrast);
    p.tintBlack = pow(bodyTint, 2.2f) * blackPeak;
    p.tintWhite = pow(bodyTint, 1.6f) * 0.80f;
    p.absorption = pow(max(1.f - p.rel, 0.f), 1.2f);
    const float a = u.bodyTint.a;
    p.darkResult = p.tintBlack * std::pow(a, 1.25f);
    if (u.adaptiveContrast > 0.5f) {
      const v3 ambient = red > 0 ? v3{105 / 255.f, 55 / 255.f, 54 / 255.f} : v3{49 / 255.f, 73 / 255.f, 101 / 255.f};
      p.darkResult = mix(ambient, p.darkResult, a);
    }
  }
  // The deep interior: the stretches beyond the corners' curves along either pair of sides.
  const float depth = settledDepth(p, u);
  p.settledDepth = depth;
  float curve = 0;  // how far the corners' curves reach along the sides
  bool finite = std::isfinite(depth);
  for (int k = 0; k < 4; ++k) {
    finite = finite && std::isfinite(radii[k]);
    curve = std::max(curve, p.shaped ? (p.boxes[k].radius > 0 ? p.boxes[k].rs : 0.f) : radii[k]);
  }
  if (finite) {
    p.interiorAlongX = straightStretch(p, radii, curve, depth, true);
    p.interiorAlongY = straightStretch(p, radii, curve, depth, false);
  }
  if (std::isfinite(curve) && u.bevelShade.g == 0) p.bandHalfX = straightHalfX(p, radii, curve);
  return p;
}

v3 GlassBody::contourPage(v2 pixel, float outside, v2 p) const {
  v2 n;
  if (shaped()) {
    const ShapeSample s = glassShape(p);
    n = {s.nx, s.ny};
  } else {
    n = roundedRectSurfaceNormal(p, halfSize_, cornerRadiusAt(p, u_.cornerRadii), 0.001f);
  }
  const v3 page = sharp(pixel);
  const float4& hl = u_.contourHighlight;
  if (hl.r > 0) {
    const float width = std::max(std::fabs(n.x) + std::fabs(n.y), 0.001f);
    const float cov = clamp(0.5f - outside / width, 0, 1);
    const float height = hl.r * u_.pixelsPerPoint;
    const float weight = (1 - cov) * clamp((height - outside) / width + 0.5f, 0, 1);
    const float dir = dot(u_.contourHighlightAxis, n);
    const float inv = 1 / std::max(1 - hl.g, 0.000001f);
    const float key = clamp((dir - hl.g) * inv, 0, 1) * weight;
    const float fill = clamp((-dir - hl.g) * inv, 0, 1) * weight;
    const float w = hl.a;
    const float h = key / (1 + w * (1 - key)) + fill / (1 + w * (1 - fill));
    return (hl.b * h * (3.f - 2.f * page) + 1.f) * page;
  }
  const float4& ring = u_.contourRing;
  const float endWeight = std::pow(std::fabs(halfSize_.x >= halfSize_.y ? n.x : n.y), 8.f);
  const v2 rows = mix(v2{ring.b, ring.a}, v2{ring.r, ring.g}, endWeight);
  const float depth = outside < 1.5f ? mix(rows.x, rows.y, clamp(outside - 0.5f, 0, 1))
                                     : rows.y * (1 - clamp((outside - 1.5f) / 0.7f, 0, 1));
  const float knee = u_.contourKnee.y * std::max(luma709(page) - u_.contourKnee.x, 0.f);
  v3 shaded = (u_.contourSlope * page - knee) * page;
  if (u_.glassColor.a == 1 && u_.lightAppearance > 0) {
    const float l = luma601(page);
    shaded = mix(rgb(u_.glassColor), grey(u_.tintShade.g), u_.contourSlope * (1 - l)) *
             (1 - 0.28f * (1 - mix(0.88f, 0.55f, endWeight) * std::pow(l, 1.5f)));
  }
  return mix(page, shaded, depth);
}

float4 GlassBody::shade(v2 local) const {
  const GlassUniforms& u = u_;
  const float pw = pw_;
  const v2 p = local - halfSize_;
  const v2 pixelCoord = u.screenPixelPos + toPixels(local);

  // Geometry.
  const float cornerR = cornerRadiusAt(p, u.cornerRadii);
  const v2 q = abs(p) - halfSize_ + cornerR;
  const float plainDist = length(max(q, 0.f)) + std::min(std::max(q.x, q.y), 0.f) - cornerR;
  float dist = plainDist;
  float edgeLen = 0;
  v2 n = roundedRectSurfaceNormal(p, halfSize_, cornerR, 0.001f, &edgeLen);
  if (shaped()) {
    const ShapeSample s = glassShape(p);
    dist = s.distance;
    n = {s.nx, s.ny};
  }

  // Merging.
  v2 mergeNormal;
  if (merging_) {
    const v2 ownNormal = roundedRectNormal(p, halfSize_, cornerR);
    MergeFold fold;
    fold.spacing = u.mergeSpacing;
    bool ownFolded = false;
    const int count = int(clamp(u.mergeCount, 0, kMergeMembers));
    for (int i = 0; i < count; ++i) {
      const float4& rect = u.mergeRect[i];
      const float4& info = u.mergeInfo[i];
      if (!ownFolded && info.g < 0.5f) {
        fold.fold(plainDist, ownNormal, true);
        ownFolded = true;
      }
      const v2 mp = local - v2{rect.r, rect.g};
      const v2 memberHalf{rect.b, rect.a};
      const float memberDist = roundedRectDistance(mp, memberHalf, info.r);
      if (info.b < 0.5f && (memberDist < plainDist || (memberDist == plainDist && info.g > 0.5f))) return {};
      fold.fold(memberDist, roundedRectNormal(mp, memberHalf, info.r), false);
    }
    if (!ownFolded) fold.fold(plainDist, ownNormal, true);
    dist = fold.acc;
    mergeNormal = ownNormal;
    const float g = length(fold.gradient);
    if (fold.merged && g > 0.0001f) {
      mergeNormal = fold.gradient / g;
      dist = dist / std::max(g, 0.05f);
    }
    if (fold.merged) {
      edgeLen = 1;
      n = mergeNormal;
    }
  }

  // Outside the shape: only the merge contour or the page contour is drawn.
  const float mask = 1 - smoothstep(-pw, pw, dist);
  if (mask <= 0) {
    if (merging_) return {0, 0, 0, mergeContour(dist, mergeNormal, u.mergeContour)};
    if (!contour_ || dist >= 2.2f * pw) return {};
    const v3 page = contourPage(pixelCoord, dist / pw, p);
    return {page.r, page.g, page.b, 1};
  }

  // Inside the shape: how much of the light material applies.
  const v3& probe = probe_;
  const float light = u.lightAppearance;
  const float lightMaterial = u.adaptiveContrast * u.measuredTransfer * light;
  const float lightSurface = lightMaterial * smoothstep(0.65f, 0.9f, maxComponent(probe));

  // The edge and fold zones, from the distance to the edge and the shape's size.
  const float d = std::fabs(dist);
  const float m = std::min(u.size.x, u.size.y);
  const float edgeZone = std::max(std::min(u.refractionInset, m * u.softFold.a), pw);
  const float edgeProgress = clamp(d / edgeZone, 0, 1);
  const float visibleFoldZone = std::min(edgeZone, m * mix(0.25f, 0.60f, u.bodyTint.a * (1 - u.adaptiveContrast)));
  const float edgeInfluence = 1 - smoothstep(0.65f, 1.0f, clamp(d / visibleFoldZone, 0, 1));
  const float strength = u.interactionIntensity * u.lensStrength;

  // The fold's refraction: the backdrop bent towards the edge, with chromatic aberration.
  const float foldReach = std::min(m * strength, u.softFold.b);
  const float foldOffset = foldReach * std::pow(1 - edgeProgress, std::max(u.refractionExponent, 0.25031f));
  const v2 magnifyShift = (local - u.magnifyCentre) * (1 - 1 / std::max(u.magnification, 0.01f));
  const v2 foldedPixel = pixelCoord - toPixels(n * foldOffset + magnifyShift);
  const float reach = u.chromaticAberration * 0.25f * edgeInfluence * smoothstep(0.50317f, 2.0f, d);
  const v2 chrom = toPixels(n * reach);
  const float edgePin = 1 - smoothstep(0, 2.031f, d);
  const float foldMix =
      edgeInfluence * mix(clamp(u.thickness, 0, 1), 1.f, edgePin) * u.softFold.r * smoothstep(20, 30, m);
  // The fold colour only reaches the pixel through foldMix: inside the fold zone's reach its
  // backdrop taps are not read at all.
  const bool folding = foldMix != 0;
  v3 foldColor;
  if (folding) {
    foldColor = {backdrop_.sample(foldedPixel - chrom).r, backdrop_.sample(foldedPixel).g,
                 backdrop_.sample(foldedPixel + chrom).b};
    if (foldReach < 0 && d < 6.5f) {
      const v3 sharpFold{sharp(foldedPixel - chrom).r, sharp(foldedPixel).g, sharp(foldedPixel + chrom).b};
      foldColor = mix(sharpFold, foldColor, smoothstep(3.5f, 6.5f, d));
    }
  }

  // The direct refraction of the body beyond the fold zone.
  const float direct = 1 - smoothstep(visibleFoldZone, visibleFoldZone + 2, d);
  const v2 directPixel = pixelCoord - toPixels(n * direct + magnifyShift);

  // The narrow 3 × 3 taps that give the body's sharp backdrop.
  const v2 tx = normalize(u.localToPixelX) * (0.4465f * u.pixelsPerPoint);
  const v2 ty = normalize(u.localToPixelY) * (0.4465f * u.pixelsPerPoint);
  // With the taps on the pixel axes (tx.y = ty.x = 0) they form a 3 × 3 grid, read at once.
  const bool onAxes = narrowBg_.grid != nullptr && tx.y == 0 && ty.x == 0;
  const auto narrowSum = [&](v2 centre) {
    v3 sum;
    if (onAxes) {
      const float xs[3] = {centre.x + tx.x * -1.f, centre.x + tx.x * 0.f, centre.x + tx.x * 1.f};
      const float ys[3] = {centre.y + ty.y * -1.f, centre.y + ty.y * 0.f, centre.y + ty.y * 1.f};
      float4 taps[9];
      narrowBg_.grid(narrowBg_.context, xs, 3, ys, 3, taps);
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
          const float w = (i == 0 ? 0.292f : 0.354f) * (j == 0 ? 0.292f : 0.354f);
          sum += rgb(taps[(j + 1) * 3 + i + 1]) * w;
        }
      return sum;
    }
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        const float w = (i == 0 ? 0.292f : 0.354f) * (j == 0 ? 0.292f : 0.354f);
        sum += narrow(centre + tx * float(i) + ty * float(j)) * w;
      }
    return sum;
  };
  const v3 sharpDirect = narrowSum(directPixel);
  const bool foldShare = folding && foldReach > 0 && edgeInfluence > 0;

  // The backdrop colour: sharp and wide reads blended by the rim frost, then the fold mixed in.
  const float rimFrost = smoothstep(0, 3, d);
  const float directBlur = mix(1.f, 1 - u.tintBody.r, rimFrost);
  const v3 wideDirect = backdrop_.sample(directPixel);
  const v3 directColor = mix(sharpDirect, wideDirect, directBlur);
  if (foldShare)
    foldColor = mix(narrowSum(foldedPixel), foldColor, mix(1.f, 1 - std::max(u.tintBody.r, u.softFold.g), rimFrost));
  v3 bgColor = folding ? mix(directColor, foldColor, foldMix) : directColor;

  // The rim's light and mask.
  const RimTerms rim = rimTerms(u, n, local, d, pw);
  const v3 rimColor = rim.color;
  const float rimMask = rim.mask;

  // The body tint and its shade over the backdrop.
  const BodyTint tinted = bodyTint(u, bgColor, light);
  const v3 tintRgb = tinted.tintRgb;
  const float backdropLuma = tinted.backdropLuma, bright = tinted.bright;
  v3 c = tinted.c;
  const v2 shadeTerms = mix(v2{u.tintShade.b, u.tintShade.a}, v2{u.tintShade.r, u.tintShade.g}, light);
  const float below = std::max(1 - backdropLuma, 0.f);
  c = clamp(mix(c, grey(shadeTerms.y), shadeTerms.x * mix(1 - std::pow(below, 1.5f), below, light)), 0, 1);

  // The backdrop's chroma, held to that of the wide read.
  {
    const v3 chroma = bgColor - luma709(bgColor);
    const float wl = luma709(wideDirect);
    const float excess = std::max(length(chroma) - length(wideDirect - wl), 0.f) *
                         mix(std::max(1 - 2 * wl, 0.f) / 0.12f, std::max(2 * wl - 1, 0.f) / 0.15f, light);
    bgColor -= chroma * (1 - 1 / (1 + excess * excess));
  }

  // Vibrancy.
  c = vibrancy(u, c);

  // The dark-context lean: the luma the light and dark bodies lean towards.
  const float darkLuma = luma709(bgColor);
  const float surfaceLuma = u.darkContextLean > 0 ? gridLuma_ : darkLuma;
  const float spread = smoothstep(0.08f, 0.2f, maxComponent(bgColor) - minComponent(bgColor));

  // The light body, with its lift hole.
  const float curveIn = darkLuma + u.darkContextLean * (1 - foldMix) * std::max(0.f, surfaceLuma - darkLuma) * spread;
  const LiftHole hole = liftHole(u, local, pw);
  const v2 lift = hole.lift, liftChroma = hole.liftChroma;
  c = mix(c, lightBody(bgColor, darkLuma, curveIn, hole, m, light), lightMaterial);

  // Detail the wide read lost, lifted back into the light material.
  const float unresolved = std::fabs(luma709(sharpDirect) - darkLuma);
  c = clamp(c + u.detailLift * lightMaterial * unresolved, 0, 1);

  // The dark body.
  {
    const float ci = darkLuma - u.darkContextLean * (1 - foldMix) * std::max(0.f, darkLuma - surfaceLuma) * spread;
    const float sizeTerm = smoothstep(62, 108, m);
    float target = 0.1275f + 0.9936f * ci - 0.3994f * ci * ci -
                   (mix(0.16f, 0.06f, smoothstep(0.55f, 0.75f, darkLuma)) +
                    0.3f * smoothstep(0.12f, 0.3f, length(sharpDirect - luma601(sharpDirect))) *
                        (1 - smoothstep(0.4f, 0.7f, luma601(wideDirect)))) *
                       unresolved;
    target = clamp(target, 0, 1) - 0.2471f * sizeTerm * ci * ci -
             0.09f * sizeTerm * ci * std::pow(std::max(1 - ci, 0.f), 3.5f);
    const float retention = std::min(2.5f * u.chromaticAberration, 0.35f);
    const float darkGain = 1.3f - 0.4f * darkLuma;
    const v3 wideChroma = wideDirect - luma709(wideDirect);
    const v3 sharpChroma = sharpDirect - luma709(sharpDirect);
    const v3 detail = sharpChroma * (std::max(length(sharpChroma) - length(wideChroma) - 0.06f, 0.f) /
                                     std::max(length(sharpChroma), 0.001f));
    const v3 darkBody = clamp(
        target + lift.y + (bgColor - darkLuma) * (darkGain * liftChroma.y) +
            (bgColor - darkLuma - wideChroma) * (retention * foldMix) +
            detail * ((1 - directBlur) * (1 - foldMix) * 0.9f * clamp((luma601(wideDirect) - 0.45f) / 0.43f, 0, 1)),
        0, 1);
    c = mix(c, darkBody, u.adaptiveContrast * u.measuredTransfer * (1 - light));
  }

  // The closing tints: tint pivot, clear, accessibility, surface and body tints.
  c = closingTints(u, c, bgColor, light, backdropLuma);

  // Rim and bevel, over the tinted surface (kept for the clear rim below).
  const v3 clearSurface = c;
  {
    const float rimDarkGain = mix(0.5f, 1.2f, u.adaptiveContrast);
    v3 rimBase = grey(1 - bright * 0.72f);
    if (std::fabs(u.bevelShade.b) >= 0.001f)
      rimBase = 1.f - mix(grey(luma601(c)), u.tintShade.r > 0 ? tintRgb : c, u.bevelShade.a) * u.bevelShade.b;
    const float measuredBevel =
        mix(1 - clamp((d - 0.5f * pw) / (3.2f * pw), 0, 1), std::exp(-d / 1.8f), u.bevelShade.r);
    rimBase = rimBase * (1.f + (c - luma709(c)) * u.rimChroma);
    c += rimColor * rimBase *
         ((u.bevelShade.r >= 0.001f ? measuredBevel : rimMask) * mix(rimDarkGain, 1.35f, lightSurface));
  }

  // The light lobes along the edge normal.
  v2 shadeNormal = n;
  if (!(edgeLen > 0.001f)) shadeNormal = q.x > q.y ? v2{signOf(p.x), 0} : v2{0, signOf(p.y)};
  float side = 0;
  c = lobes(u, c, shadeNormal, d, &side);

  // The wall reflection on the lit side.
  if (u.bevelShade.g > 0 && side > 0) {
    const v2 ray = toPixels(shadeNormal);
    const v2 wall = pixelCoord + ray * d;
    c += (sharp(wall + ray * 3.f) - sharp(directPixel)) * (u.lensStrength * 0.08f * side);
  }

  // The clear rim, blended from the surface before the rim and lobes.
  c = mix(c, mix(clearSurface, grey(1), clearRimOpacity(d, pw, u.lightAppearance)),
          u.measuredTransfer * (1 - u.adaptiveContrast) * (1 - u.rimLighting.a));
  c = min(c, 1.3f);

  // Coverage: the anti-aliased edge blended over the page contour.
  const float alpha = clamp(0.5f - dist / pw, 0, 1);
  if (contour_ && alpha < 1) {
    const v3 page = contourPage(pixelCoord, dist / pw, p);
    const v3 out = c * alpha + page * (1 - alpha);
    return {out.r, out.g, out.b, 1};
  }
  if (merging_ && alpha < 1)
    return {c.r * alpha, c.g * alpha, c.b * alpha,
            alpha + mergeContour(dist, mergeNormal, u.mergeContour) * (1 - alpha)};
  return {c.r * alpha, c.g * alpha, c.b * alpha, alpha};
}

float4 glassBodyPixel(float2 p, const Uniforms& u, const Child* children) { return GlassBody(u, children)(p); }
void rowOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u, const Child* children,
           float4* out) {
  const GlassBody body(u, children);
  if (target != tarvo::lanes::Target::kScalar && body.lanesDraw()) {
    const GlassBodyPlan plan = body.plan();
    TARVO_LANES_PICK(target, kGlassBodyLanes).row(plan, points, count, out);
    return;
  }
  for (int i = 0; i < count; ++i) out[i] = body(points[i]);
}
void glassBodyRow(const float2* points, int count, const Uniforms& u, const Child* children, float4* out) {
  rowOn(tarvo::lanes::bestTarget(), points, count, u, children, out);
}

}  // namespace
}  // namespace glass

namespace {
const EffectKernel kGlassBodyKernel{kGlassProgramIdBase + glass::kGlassBodyProgram, &glass::glassBodyPixel, nullptr,
                                    nullptr, &glass::glassBodyRow};
}  // namespace

void glassBodyRowOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                    const Child* children, float4* out) {
  glass::rowOn(target, points, count, u, children, out);
}

const EffectKernel* findGlassBodyKernel(uint32_t id) { return id == kGlassBodyKernel.id ? &kGlassBodyKernel : nullptr; }

}  // namespace tarvo::raster::effects
