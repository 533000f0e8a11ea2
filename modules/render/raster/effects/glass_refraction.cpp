/*
 * Shades a glass shape point by point: it measures the distance to the outline, bends and
 * disperses backdrop reads near the edge, builds the body colour from them, adds rim light and
 * returns premultiplied colour. A program object does the work that depends on uniforms alone in
 * its constructor, then shades any number of points without changing. Rows share one object and
 * hand a plan of its terms to the lane code, falling back to the point form for the scalar target
 * or non-finite uniforms. The plan points into the object, which therefore has to outlive the lane
 * call. A compile-time flag separates the lens from the ends variant, and a small table offers
 * both by id.
 */
#include "raster/effects/glass_refraction.h"

#include "raster/effects/glass_refraction_plan.h"

#include "raster/effects/glass_backdrop.h"
#include "raster/effects/glass_body_steps.h"
#include "raster/effects/glass_geometry.h"
#include "raster/effects/glass_kernels.h"
#include "raster/effects/glass_rim.h"
#include "raster/effects/glass_shapes.h"

#include <type_traits>

namespace tarvo::raster::effects {
namespace glass {
namespace {

// Added to kGlassProgramIdBase to form the kernel ids. They must differ, because the lookup
// returns the first match.
constexpr uint32_t kLensProgram = 16, kEndsProgram = 17;

// Zero and NaN both give 0, so a point exactly on a centre line gets no direction along that axis.
float signOf(float v) { return v < 0 ? -1.f : v > 0 ? 1.f : 0.f; }

// Children: bg, sharpBg, materialProbeBg, narrowBg. Ends: the cap-fold variant.
template <bool Ends>
class Refraction {
 public:
  // Keeps references and pointers into the children array, so that array must outlive the program.
  // The later initialisers read u_, which works because u_ is declared first.
  Refraction(const Uniforms& block, const Child* children)
      : u_(block, false),
        bg_(children[0]),
        sharpBg_(children[1]),
        halfSize_(u_.size * 0.5f),
        pw_(1 / std::max(u_.pixelsPerPoint, 0.001f)),
        light_(u_.lightAppearance),
        lightMaterial_(u_.adaptiveContrast * u_.measuredTransfer * u_.lightAppearance),
        darkMaterial_(u_.adaptiveContrast * u_.measuredTransfer * (1 - u_.lightAppearance)) {
    backdrop_.bg = &children[0];
    backdrop_.materialProbe = &children[2];
    backdrop_.visibleMin = u_.visibleMin;
    backdrop_.visibleMax = u_.visibleMax;
    backdrop_.capturePadding = u_.capturePadding;
    backdrop_.sharedProbe = u_.hasSharedMaterialProbe > 0.5f;
    backdrop_.sharedProbeSize = u_.sharedMaterialProbeSize;
    // The scheme and the dark-context grid read only uniforms: once per program. The lens
    // samples the scheme only where the light material weighs.
    if (Ends || lightMaterial_ != 0) {
      const v3 probe = backdrop_.scheme(u_.size, u_.screenPixelPos, u_.localToPixelX, u_.localToPixelY);
      // The brightest probe channel sets the level: 0.65 or less gives 0, 0.775 gives half and 0.9
      // or more gives the full light material weight. It later strengthens the rim light.
      lightSurface_ = lightMaterial_ * smoothstep(0.65f, 0.9f, maxComponent(probe));
    }
    // shade tests the same condition before it reads gridLuma_, so a skipped grid is not mistaken
    // for a black backdrop.
    if (u_.darkContextLean > 0) {
      v3 sum;
      for (int sy = 0; sy < 3; ++sy)
        for (int sx = 0; sx < 3; ++sx) {
          // The probe point is a fraction of the size; it is scaled to a local offset and carried
          // to pixels along the two local axes.
          const v2 g = BackdropSampler::probePoint(sx, sy);
          sum += backdrop_.sample(u_.screenPixelPos + u_.localToPixelX * (g.x * u_.size.x) +
                                  u_.localToPixelY * (g.y * u_.size.y));
        }
      // The divisor matches the 3 by 3 grid and has to change with it.
      gridLuma_ = luma709(sum / 9.f);
    }
  }

  // The lane program's reading of this one: the uniforms, children and the terms worked out above.
  // Whether the lane programs give this draw's colours (see GlassUniforms::finite).
  bool lanesDraw() const { return u_.finite; }
  // The plan borrows u_ from this object and the children from the caller, so it is valid only
  // while both live.
  RefractionPlan plan() const {
    RefractionPlan p;
    p.u = &u_;
    p.bg = &bg_;
    p.sharpBg = &sharpBg_;
    p.halfSize = halfSize_;
    p.pw = pw_, p.light = light_, p.lightMaterial = lightMaterial_, p.darkMaterial = darkMaterial_;
    p.lightSurface = lightSurface_, p.gridLuma = gridLuma_;
    const float radii[4] = {u_.cornerRadii.r, u_.cornerRadii.g, u_.cornerRadii.b, u_.cornerRadii.a};
    // One continuous shape is prepared per corner radius, in the r, g, b, a order of cornerRadii.
    for (int k = 0; k < 4; ++k) p.boxes[k] = ContinuousShape(halfSize_.x, halfSize_.y, radii[k]);
    return p;
  }

  // A non-finite component becomes 0 and alpha is held to 0..1. Colour has no upper clamp here, so
  // values above 1 pass through.
  float4 operator()(float2 at) const {
    const float4 c = shade({at.x, at.y});
    const auto finite = [](float v) { return std::isfinite(v) ? v : 0.f; };
    return {finite(c.r), finite(c.g), finite(c.b), clamp(finite(c.a), 0, 1)};
  }

 private:
  // Maps an offset, not a position: no origin is added, so callers add screenPixelPos themselves.
  v2 toPixels(v2 o) const { return u_.localToPixelX * o.x + u_.localToPixelY * o.y; }
  v3 sharp(v2 c) const { return rgb(sharpBg_.eval({c.x, c.y})); }
  // A point offset with its x component scaled, as the dispersion takes it.
  static v2 wider(v2 o) { return {o.x * 1.4f, o.y}; }
  // Red, green and blue from three backdrop samples around c.
  v3 dispersed(v2 c, v2 chrom) const {
    // Red is read ahead along chrom, green at the centre and blue behind, which costs three reads
    // even when chrom is zero.
    return {backdrop_.sample(c + chrom).r, backdrop_.sample(c).g, backdrop_.sample(c - chrom).b};
  }
  v3 reflection(v2 c, v2 chrom) const {
    // lensOptics.a is the sharp share of each read: 0 takes the sampler's colour, 1 the sharp
    // child's.
    const auto at = [&](v2 x) { return mix(backdrop_.sample(x), sharp(x), u_.lensOptics.a); };
    // With no aberration the three positions coincide, so one read gives the same colour.
    if (u_.chromaticAberration == 0) return at(c);
    return {at(c + chrom).r, at(c).g, at(c - chrom).b};
  }
  float bodyCurve(float l) const {
    const float4& k = u_.bodyCurve;
    // A cubic in l, nested to save multiplications: k.r + k.g l + k.b l² + k.a l³.
    return k.r + l * (k.g + l * (k.b + l * k.a));
  }
  float4 shade(v2 local) const;

  // Must stay the first member, since the members below are initialised from it.
  const GlassUniforms u_;
  const Child& bg_;
  const Child& sharpBg_;
  BackdropSampler backdrop_;
  const v2 halfSize_;
  const float pw_, light_, lightMaterial_, darkMaterial_;
  // Zero stands when the constructor skips the matching probe.
  float lightSurface_ = 0, gridLuma_ = 0;
};

// The order of stages matters: sampling settles bgColor, the body stages turn it into c, and the
// edge terms go on top. bgColor stays untouched after sampling because later stages still measure
// the backdrop from it.
template <bool Ends>
float4 Refraction<Ends>::shade(v2 local) const {
  const GlassUniforms& u = u_;
  const float pw = pw_, light = light_;
  const v2 p = local - halfSize_;

  // The shape's distance and normal (no arrow, no merge); nothing is drawn outside it.
  const float cornerR = cornerRadiusAt(p, u.cornerRadii);
  // Signed offsets from the inner corner point. For half size (50, 20), radius 10 and p = (45,
  // 15), q is (5, 5) and dist is 7.07 - 10 = -2.93, so inside is negative.
  const v2 q = abs(p) - halfSize_ + cornerR;
  float dist = length(max(q, 0.f)) + std::min(std::max(q.x, q.y), 0.f) - cornerR;
  float edgeLen = 0;
  v2 n = roundedRectSurfaceNormal(p, halfSize_, cornerR, 0.001f, &edgeLen);
  // Only dist and n are replaced; cornerR, q and edgeLen keep their plain rounded-rectangle values
  // for the steps below.
  if (u.continuousCorners > 0.5f) {
    const ShapeSample s = continuousShapeSdf(p.x, p.y, halfSize_.x, halfSize_.y, cornerR);
    dist = s.distance;
    n = {s.nx, s.ny};
  }
  const float mask = 1 - smoothstep(-0.5f * pw, 0.5f * pw, dist);
  // The negated test also stops a NaN mask, before any backdrop read is made.
  if (!(mask > 0)) return {};

  // The edge and refraction zones, and the magnified sample point.
  const float d = std::fabs(dist);
  const float m = std::min(u.size.x, u.size.y);
  // The edges are reversed, so the influence is 1 at the outline and falls to 0 at refractionZone:
  // for a zone of 10, depth 2 gives 0.896.
  const float edgeInfluence = smoothstep(u.refractionZone, 0, d);
  const float feather = std::min(u.refractionZone, 12.f);
  // Full down to the inset, then faded over at most 12 units: inset 20 with zone 40 ends at depth
  // 32.
  const float refractionVisible = 1 - smoothstep(u.refractionInset, u.refractionInset + feather, d);
  // The exponent floor matters where the influence is 0: a zero exponent would make the power 1
  // and spread the edge effect over the interior.
  const float edgeSq = std::pow(edgeInfluence, std::max(u.refractionExponent, 0.25031f)) * refractionVisible;
  v2 axes{u.magnification, u.magnification};
  // Keeps the full magnification on the shorter side and eases it on the longer. At size 200 by 50
  // and magnification 1.2 the axes are 1.05 and 1.2.
  if (Ends && u.rimFold.b > 0) axes = v2{1, 1} - (1 - u.magnification) * (v2{m, m} / u.size);
  // Taking this shift away leaves centre + offset / axes: at magnification 2, a point 10 from the
  // centre reads the backdrop 5 from it.
  const v2 magnifyShift =
      (local - u.magnifyCentre) * v2{1 - 1 / std::max(axes.x, 0.01f), 1 - 1 / std::max(axes.y, 0.01f)};
  const v2 pixelCoord = u.screenPixelPos + toPixels(local) - toPixels(magnifyShift);

  v3 bgColor;
  float foldMix = 0, reflectMix = 0, foldCurve = 0, wallBand = 0;
  // Each term is tested because any one of them can move a sample or bring in the reflection by
  // itself; a new optical term that does so belongs in this list.
  const bool identity = !Ends && u.lensStrength == 0 && u.chromaticAberration == 0 && u.rimFold.g == 0 &&
                        u.reflectionPersistence == 0 && u.refractionSampleOffset.x == 0 &&
                        u.refractionSampleOffset.y == 0;
  if (identity) {
    // Identity optics: the backdrop as it is.
    bgColor = backdrop_.sample(pixelCoord);
  } else {
    // The refraction offset towards the edge.
    const float strength = u.interactionIntensity * refractionVisible * u.lensStrength;
    const float refScale = 0.05f * m;
    v2 refract;
    float sampleShift = 0, capPrism = 0;
    v2 wallChrom;
    // The variants use rimFold differently. The lens takes r as pull, g as band depth and b as
    // exponent; the ends take r as blur radius, g as wall pull and b as wall depth.
    if (!Ends) {
      refract = n * (edgeSq * strength * refScale * 0.82f * u.lensOptics.r) * u.refractionAnisotropy;
      // Only normals with a positive x get the extra sample offset, in full from n.x = 0.5.
      sampleShift = edgeInfluence * smoothstep(0, 0.5f, n.x);
      // The rim fold, which replaces the plain offset inside its band.
      if (u.rimFold.g > 0) {
        // Confines the fold to edges whose normal is mostly vertical: none up to 0.15, full from
        // 0.62.
        const float axis = smoothstep(0.15f, 0.62f, std::fabs(n.y));
        const float band = u.rimFold.g * axis;
        const float foldT = band > 0 ? 1 - smoothstep(0, band, d) : 0.f;
        foldMix = std::pow(foldT, std::max(u.rimFold.b, 0.1f));
        const float pull = foldMix * u.rimFold.r * axis * u.interactionIntensity;
        // The plain offset fades out as the fold fades in. The pull has the opposite sign, so once
        // refract is subtracted the fold reads along the normal and the plain offset against it.
        refract = refract * ((1 - foldT) * (1 - foldT)) - n * pull;
        // From here foldMix is the share of the full pull actually applied; it weights the
        // dispersion, the softening and the dark-context lean.
        foldMix = clamp(pull / std::max(u.rimFold.r, 0.001f), 0, 1);
        sampleShift = 0;
      }
    } else {
      // Cap fold.
      const v2 capInner = max(halfSize_ - cornerR, 0.f);
      const float capCentre = capInner.x;
      const v2 capQ = abs(p) - capInner;
      const float endT = clamp((std::fabs(p.x) - capCentre) / std::max(cornerR, 0.001f), 0, 1);
      // Carries the sign of y only; the sign of x is put back when refract is formed.
      const v2 capVec{std::max(capQ.x, 0.f), signOf(p.y) * std::max(capQ.y, 0.f)};
      const float capLen = length(capVec) + std::min(std::max(capQ.x, capQ.y), 0.f);
      // Near the cap centre the direction is undefined, so a fixed one avoids dividing by almost
      // nothing.
      const v2 capDir = capLen > 0.001f ? capVec / capLen : v2{1, 0};
      const float minor = 2 * std::min(halfSize_.x, halfSize_.y);
      const float band = std::max(minor * u.softFold.a, 0.001f);
      const float rimT = clamp(1 - std::max(cornerR - capLen, 0.f) / band, 0, 1);
      // Fades the fold over half a radius from the cap centre towards the middle: with radius 25
      // and centre 75, x = 70 gives 1 - 5 / 12.5 = 0.6.
      const float runFade =
          clamp(1 - std::max(capCentre - std::fabs(p.x), 0.f) / std::max(0.5f * cornerR, 0.001f), 0, 1);
      foldCurve = std::pow(rimT, std::max(u.refractionExponent, 0.25031f)) * runFade;
      // softFold.b caps the displacement, so a large shape does not bend the backdrop in
      // proportion to its size.
      refract = v2{signOf(p.x) * capDir.x, capDir.y} *
                (foldCurve * std::min(minor * u.lensStrength, u.softFold.b) * u.interactionIntensity * u.lensOptics.r) *
                u.refractionAnisotropy;
      foldMix = 0.3f * foldCurve;
      capPrism = foldMix * endT;
      // Wall.
      if (u.rimFold.g > 0) {
        // Only the side whose normal points to negative y has the wall.
        const float wallMix = smoothstep(0.15f, 0.4f, -n.y);
        const float depthW = d / std::max(u.rimFold.b, 0.001f);
        const float s = std::min(depthW, 1.f);
        // A quarter-circle profile, steep at the edge and level at the wall's depth: s = 0 gives
        // 1, 0.5 gives 0.134 and 1 gives 0.
        const float pull = u.rimFold.g * (1 - std::sqrt((2 - s) * s)) * u.interactionIntensity;
        refract = mix(refract, n * pull, wallMix);
        wallBand = wallMix * (1 - smoothstep(0.85f, 1.25f, depthW));
        wallChrom = n * (0.3f * wallBand * u.chromaticAberration);
        // The wall brings its own dispersion in wallChrom, so the cap's share gives way to it.
        capPrism = capPrism * (1 - wallMix);
      }
    }
    // The refracted and reflected sample points.
    const v2 refractedPixel = pixelCoord + toPixels(u.refractionSampleOffset * sampleShift - refract);
    // Added to the sample point where refract is subtracted, so the reflection reads the other way
    // along the normal when refractionAnisotropy and reflectionDirection are positive.
    v2 reflect = n * (edgeSq * strength * refScale * 1.16f);
    reflect.x *= 1.3f * u.lensOptics.g;
    const v2 reflectedPixel = pixelCoord + toPixels(reflect) * u.reflectionDirection;
    // A persistence of 1 keeps the reflection in full even at zero lens strength; at 0 it follows
    // the strength up to 1.
    const float presence = mix(std::min(1.f, strength), 1.f, u.reflectionPersistence);
    reflectMix = smoothstep(0.18f, u.lensOptics.b, edgeInfluence) * presence * u.reflectionOpacity;
    // Dispersion: the refracted colour read per channel, softened across the fold.
    const v2 chrom = toPixels(wider(n * (edgeSq * u.chromaticAberration)));
    v3 refractColor;
    if (!Ends) {
      const v2 foldChrom = toPixels(wider(n * (foldMix * u.chromaticAberration)));
      const auto sampleAt = [&](v2 c) {
        return u.chromaticAberration == 0 ? backdrop_.sample(c) : dispersed(c, foldChrom);
      };
      refractColor = sampleAt(refractedPixel);
      if (foldMix > 0) {
        // Perpendicular to the normal, so the softening runs along the edge and does not smear
        // across it.
        const v2 tangent = toPixels(v2{-n.y, n.x} * (foldMix * u.rimFold.r * 0.6f));
        for (int k = 1; k <= 2; ++k) {
          refractColor += sampleAt(refractedPixel + tangent * (k * 0.5f));
          refractColor += sampleAt(refractedPixel - tangent * (k * 0.5f));
        }
        // Five reads: the centre and two on each side, at half and full tangent.
        refractColor = refractColor / 5.f;
      }
    } else {
      const v2 foldChrom = toPixels(wider(-n * (capPrism * u.chromaticAberration)) + wallChrom);
      refractColor = dispersed(refractedPixel, foldChrom);
      // Four half-pixel diagonal reads replace the single one in proportion to wallBand.
      if (wallBand > 0) {
        v3 soft;
        for (const v2 o : {v2{0.5f, 0.5f}, v2{-0.5f, 0.5f}, v2{0.5f, -0.5f}, v2{-0.5f, -0.5f}})
          soft += dispersed(refractedPixel + o, foldChrom);
        refractColor = mix(refractColor, soft * 0.25f, wallBand);
      }
      if (foldCurve > 0) {
        const v2 radial = toPixels(n * (foldCurve * u.rimFold.r));
        const v2 tangent{-radial.y, radial.x};
        for (int k = 0; k < 4; ++k) {
          // k = 0 and 1 go both ways along the normal, 2 and 3 both ways across it.
          const v2 o = (k < 2 ? radial : tangent) * (k % 2 == 0 ? 0.5f : -0.5f);
          refractColor += dispersed(refractedPixel + o, foldChrom);
          refractColor += dispersed(refractedPixel + o * 2.f, foldChrom);
        }
        // The starting colour plus four directions of two reads each makes nine.
        refractColor = refractColor / 9.f;
      }
    }
    // The reflection, mixed over the refracted colour.
    const v3 reflectColor =
        Ends ? v3{mix(backdrop_.sample(reflectedPixel + chrom), sharp(reflectedPixel + chrom), u.lensOptics.a).r,
                  mix(backdrop_.sample(reflectedPixel), sharp(reflectedPixel), u.lensOptics.a).g,
                  mix(backdrop_.sample(reflectedPixel - chrom), sharp(reflectedPixel - chrom), u.lensOptics.a).b}
             : reflection(reflectedPixel, chrom);
    bgColor = mix(refractColor, reflectColor, reflectMix);
  }

  // The share of the sharp backdrop near the edge.
  const v3 sharpColor = sharp(pixelCoord);
  // Larger exponents lessen the sharp share; the floor of 1 stops small ones from enlarging it.
  bgColor = mix(bgColor, sharpColor, edgeSq * u.refractionSharpShare / std::max(u.refractionExponent, 1.f));
  const v2 rel = p / halfSize_;
  // 0 at the centre, 0.25 at the middle of a side and 0.5 at a box corner.
  const float fresnel = dot(rel, rel) * 0.25f;

  // The rim's light and mask, and the body tint.
  const RimTerms rim = rimTerms(u, n, local, d, pw);
  const BodyTint tinted = bodyTint(u, bgColor, light);
  v3 c = tinted.c;

  // The body curve, with detail the blur lost lifted back.
  const float cL = luma601(bgColor);
  const float curveLevel = bodyCurve(cL);
  // The curve sets the level and the backdrop keeps its colour offsets: level 0.7 with a channel
  // 0.1 above luma and a chroma factor of 1.5 gives 0.85.
  const v3 curveBody = clamp(curveLevel + (bgColor - cL) * u.bodyCurveChroma.x, 0, 1);
  c = mix(c, curveBody, u.bodyCurveChroma.y * u.bodyOpacity);
  {
    const float unresolved = std::fabs(luma601(sharpColor) - cL);
    // The floor keeps the square root real when the backdrop luma exceeds 1.
    const float darkShare = std::max(1 - cL, 0.f);
    c += grey(u.detailLift * light * unresolved * std::fabs(cL - 0.5f) * darkShare * std::sqrt(darkShare));
  }

  // The body curve's rim level, from a backdrop probe a short way along the normal.
  float curveRim;
  {
    const v2 probe = pixelCoord + toPixels(n) * (6 * u.pixelsPerPoint);
    const float rL = luma601(rgb(bg_.eval({probe.x, probe.y})));
    const float rimLevel = bodyCurve(rL);
    curveRim =
        u.bodyCurveRim.r + rL * u.bodyCurveRim.g + rimLevel * u.bodyCurveRim.b + curveLevel * u.bodyCurveRimShape.g;
    // 1 where the nearest side is the top or bottom, with ties counted as such: in a 200 by 50
    // shape, (100, 5) gives 1.
    const float horizontal = std::min(local.x, u.size.x - local.x) >= std::min(local.y, u.size.y - local.y) ? 1.f : 0.f;
    const v2 along = abs(local - halfSize_) / max(halfSize_, 0.001f);
    const float centreAlong = mix(along.y, along.x, horizontal);
    // A bell along the nearest side, strongest at its middle; the floor covers a zero width.
    curveRim += u.bodyCurveRimShape.b * std::exp(-centreAlong * centreAlong /
                                                 std::max(2 * u.bodyCurveRimShape.a * u.bodyCurveRimShape.a, 0.0001f));
    const v2 edgePoint = local + n * d;
    const v2 gap = min(edgePoint, u.size - edgePoint);
    const float4& wrapK = u.bodyCurveRimWrap;
    // On the vertical sides the rim decays with distance from the corner. Along the top and bottom
    // it is full from 1.528 radii in: radius 20 blends from 28.56 to 30.56.
    const float wrap =
        mix(wrapK.r * std::exp(-gap.y / std::max(wrapK.g, 0.001f)) * (1 - smoothstep(wrapK.b, wrapK.a, gap.y)), 1.f,
            smoothstep(1.528f * u.radius - 2, 1.528f * u.radius, gap.x));
    // Without a wrap strength only the top and bottom keep the rim; a shape factor of 0 leaves it
    // unchanged everywhere.
    curveRim *= mix(1.f, wrapK.r > 0 ? wrap : horizontal, u.bodyCurveRimShape.r);
  }

  // The rim level's fall-off with depth from the edge.
  {
    const float4& ramp = u.bodyCurveRimRamp;
    const float depth = std::max(d - mix(1.5f, 0.5f, ramp.r) * pw, 0.f);
    const float reach = std::max(u.bodyCurveRim.a, 0.001f);
    // ramp.r above 0.5 picks the straight fall over the exponential: at depth 4 and reach 8 that
    // is 0.5 against 0.607. ramp.g then blends in a second exponential with its own length.
    const float fall = mix(ramp.r > 0.5f ? clamp(1 - depth / reach, 0, 1) : std::exp(-depth / reach),
                           std::exp(-depth / std::max(ramp.b, 0.001f)), ramp.g);
    const float liftR = std::max(curveRim, 0.f) * fall * u.bodyCurveChroma.y;
    const v3 room = max(1.f - c, 0.001f);
    // Approaches white instead of passing it: a channel at 0.8 lifted by 0.2 gives 1 - 0.2 * 0.368
    // = 0.926, where plain addition gives 1. Small lifts come out almost the same either way.
    const v3 soft{1 - room.r * std::exp(-liftR / room.r), 1 - room.g * std::exp(-liftR / room.g),
                  1 - room.b * std::exp(-liftR / room.b)};
    c = mix(c + liftR, soft, ramp.a);
  }
  // The border and rim light below take only the weight the body curve leaves, so the two edge
  // models do not add up in full.
  const float modeledEdge = 1 - u.bodyCurveChroma.y;

  // Vibrancy, dark-context lean, lift hole, light and dark bodies.
  c = vibrancy(u, c);
  const float darkLuma = luma709(bgColor);
  const float surfaceLuma = u.darkContextLean > 0 ? gridLuma_ : darkLuma;
  // Withholds the lean from near-grey backdrops: a channel spread of 0.08 or less gets none, 0.2
  // or more gets all.
  const float spread = smoothstep(0.08f, 0.2f, maxComponent(bgColor) - minComponent(bgColor));
  const LiftHole hole = liftHole(u, local, pw);
  if (Ends || lightMaterial_ != 0) {
    // The light body only leans brighter, towards a grid average above the local luma; the dark
    // body below only leans darker.
    const float curveIn = darkLuma + u.darkContextLean * (1 - foldMix) * std::max(0.f, surfaceLuma - darkLuma) * spread;
    c = mix(c, lightBody(bgColor, darkLuma, curveIn, hole, m, light), lightMaterial_);
  }
  if (Ends || darkMaterial_ != 0) {
    // With local luma 0.6, grid 0.4, lean 0.5, no fold and full spread, ci becomes 0.5.
    const float ci = darkLuma - u.darkContextLean * (1 - foldMix) * std::max(0.f, darkLuma - surfaceLuma) * spread;
    // Compresses the range: ci = 0 gives 0.1275, 0.5 gives about 0.524 and 1 about 0.722.
    const float target = clamp(0.1275f + 0.9936f * ci - 0.3994f * ci * ci, 0, 1);
    const float gain = 1.3f - 0.4f * ci + std::min(2.5f * u.chromaticAberration, 0.35f) * reflectMix;
    const v3 darkBody = clamp(target + hole.lift.y + (bgColor - darkLuma) * (gain * hole.liftChroma.y), 0, 1);
    c = mix(c, darkBody, darkMaterial_);
  }

  // The closing tints.
  c = closingTints(u, c, bgColor, light, tinted.backdropLuma);

  // The edge: border, rim light, lobes and the Fresnel sheen.
  const v3 clearSurface = c;
  c = mix(c, grey(0), tinted.bright * rim.border * 0.12f * modeledEdge);
  c += rim.color * (rim.mask * mix(0.3f, 0.85f, lightSurface_) * (1 - tinted.bright * 0.72f) * modeledEdge);
  v2 shadeNormal = n;
  // With no usable edge length, the normal of the nearer side stands in, chosen from q, so the
  // lobes still have a direction.
  if (!(edgeLen > 0.001f)) shadeNormal = q.x > q.y ? v2{signOf(p.x), 0} : v2{0, signOf(p.y)};
  float side = 0;
  c = lobes(u, c, shadeNormal, d, &side);
  if (!Ends || u.rimFold.b <= 0) c += grey(fresnel * 0.04f * (1 - u.adaptiveContrast));

  // The clear rim, blended from the surface before the edge terms.
  c = mix(c, mix(clearSurface, grey(1), clearRimOpacity(d, pw, u.lightAppearance)),
          u.measuredTransfer * (1 - u.adaptiveContrast));
  // Leaves some headroom above 1 for the edge terms; negative values are not touched.
  c = min(c, 1.3f);

  // Ends: edge highlight, key and fill, fringe.
  if (Ends && u.rimFold.g > 0) {
    {
      // Shifts the outline out by 2/3, so the one-unit band runs from 2/3 outside the edge to 1/3
      // inside; coverage still trims the outer part.
      const float e = dist - 2.f / 3, nd = -e;
      if (e < 0.5f * pw && nd < 1 + 0.5f * pw) {
        const float s = clamp(nd, 0, 1);
        const float profile = (s < 1 ? 0.25f : 0.f) + 0.75f * (1 - s);
        const float w = profile * clamp((e + 1) / pw + 0.5f, 0, 1) * clamp(nd / pw + 0.5f, 0, 1);
        // Splits the weight by the way the normal faces in x: n.x = 1 gives all to a, and n.x = 0
        // gives a third to each.
        const float a = clamp((n.x + 0.5f) / 1.5f, 0, 1) * w, b = clamp((-n.x + 0.5f) / 1.5f, 0, 1) * w;
        const float hl = a / (0.5f * (1 - a) + 1) + b / (0.5f * (1 - b) + 1);
        // Scales the colour down, darker tones relatively more: at hl = 1, white goes to 0.7 and
        // 0.5 goes to 0.2.
        c = (-0.3f * hl * (3.f - 2.f * c) + 1.f) * c;
      }
    }
    const float k = -dist;
    if (k >= -5) {
      const float t = -n.y;
      const float in = clamp(k / pw + 0.5f, 0, 1);
      const float s = clamp(k, 0, 1);
      const float stepK = s < 1 ? 1.f : 0.f;
      // Starts at 1 on the edge, falls to 0.25 just short of one unit in and then drops to 0; the
      // last two factors soften both ends over a pixel.
      const float prof = (stepK + ((1 - s) - stepK) * 0.75f) * in * clamp((1 - k) / pw + 0.5f, 0, 1);
      const float diffuse = (1 - clamp(k / 8, 0, 1)) * in * clamp((8 - k) / pw + 0.5f, 0, 1);
      // Stretches t from 0.61566..1 to 0..1, so only normals close to vertical catch the key, and
      // their opposites the fill.
      const float dKey = diffuse * clamp((t - 0.61566f) / 0.38434f, 0, 1);
      const float dFill = diffuse * clamp((-t - 0.61566f) / 0.38434f, 0, 1);
      // The quotient holds back middling values: 1 stays 1 but 0.5 becomes 0.075. Only one facing
      // is non-zero at a time, so h never exceeds 0.5.
      const float h =
          0.25f * (prof * (clamp((t - 0.17365f) / 0.82635f, 0, 1) + clamp((-t - 0.17365f) / 0.82635f, 0, 1)) +
                   dKey / (12.3333f - 11.3333f * dKey) + dFill / (12.3333f - 11.3333f * dFill));
      // Each row sums to about 1.267, so greys stay grey while brightening: 0.5 becomes about
      // 0.833. Colours also gain saturation.
      const v3 vib =
          clamp(v3{1.3192f * c.r - 0.0478f * c.g - 0.0047f * c.b, -0.0142f * c.r + 1.2856f * c.g - 0.0048f * c.b,
                   -0.0142f * c.r - 0.0476f * c.g + 1.3285f * c.b} +
                    0.2f,
                0, 1);
      c = mix(c, vib, h);
      const v2 f = n * n;
      // Tints the edge by removing light: red at the top and bottom, green and blue at the sides,
      // each peaking at its own depth. A vertical normal at k = 0.95 loses 9 percent of red.
      c = c * (1.f - v3{0.09f * f.y * clamp(1 - std::fabs(k - 0.95f) / 0.6f, 0, 1),
                        0.12f * f.x * clamp(1 - std::fabs(k - 0.85f) / 0.6f, 0, 1),
                        0.11f * f.x * clamp(1 - std::fabs(k - 1.15f) / 0.9f, 0, 1)});
    }
  }

  // Coverage, premultiplied.
  const float alpha = mix(mask, clamp(0.5f - dist / pw, 0, 1), u.measuredTransfer * (1 - u.adaptiveContrast));
  // The same alpha scales every channel, so colour above 1 survives in proportion to coverage.
  return {c.r * alpha, c.g * alpha, c.b * alpha, alpha};
}

// Builds a whole program for one point, repeating the constructor's probe reads each time; the row
// form pays for them once.
template <class P>
float4 perPixel(float2 p, const Uniforms& u, const Child* children) {
  return P(u, children)(p);
}
// The row over lanes on the given instruction set; kScalar runs the program a point at a time,
// the form the lanes are checked against.
template <class P>
void rowOn(tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u, const Child* children,
           float4* out) {
  const P program(u, children);
  // The lanes run only for finite uniforms; otherwise each point goes through the call operator,
  // which zeroes non-finite results.
  if (target == tarvo::lanes::Target::kScalar || !program.lanesDraw()) {
    for (int i = 0; i < count; ++i) out[i] = program(points[i]);
    return;
  }
  // Declared after program and used in the same scope, so its pointers stay valid through the lane
  // call.
  const RefractionPlan plan = program.plan();
  const RefractionLanes& lanes = TARVO_LANES_PICK(target, kRefractionLanes);
  (std::is_same_v<P, Refraction<true>> ? lanes.ends : lanes.lens)(plan, points, count, out);
}
// Same work as rowOn, with the instruction set chosen by bestTarget instead of the caller.
template <class P>
void perRow(const float2* points, int count, const Uniforms& u, const Child* children, float4* out) {
  rowOn<P>(tarvo::lanes::bestTarget(), points, count, u, children, out);
}

}  // namespace
}  // namespace glass

namespace {
template <class P>
constexpr EffectKernel kernelOf(uint32_t number) {
  // The id is the base plus the program number, and both entry points are instantiated from the
  // same class, so they can't end up on different variants.
  return {kGlassProgramIdBase + number, &glass::perPixel<P>, nullptr, nullptr, &glass::perRow<P>};
}
const EffectKernel kKernels[] = {
    kernelOf<glass::Refraction<false>>(glass::kLensProgram),
    kernelOf<glass::Refraction<true>>(glass::kEndsProgram),
};
}  // namespace

// Turns the run-time flag into the compile-time variant and lets the caller name the target, so
// scalar and lane results can be compared on the same points.
void glassRefractionRowOn(tarvo::lanes::Target target, bool ends, const float2* points, int count, const Uniforms& u,
                          const Child* children, float4* out) {
  if (ends) glass::rowOn<glass::Refraction<true>>(target, points, count, u, children, out);
  else glass::rowOn<glass::Refraction<false>>(target, points, count, u, children, out);
}

// Returns a pointer into a static table, which the caller must not free, or null when the id is
// neither program's.
const EffectKernel* findGlassRefractionKernel(uint32_t id) {
  for (const EffectKernel& k : kKernels)
    if (k.id == id) return &k;
  return nullptr;
}

}  // namespace tarvo::raster::effects
