// The refraction lens and ends over lanes of pixels (Refraction<Ends>::shade in
// glass_refraction.cpp, step by step in the same order). Built once per instruction set. What
// depends on the uniforms alone is worked out once per row, in the plan or in the lane
// program's constructor; a lane outside the shape gives transparent black; the fold's, the
// wall's and the cap's extra taps are read only where some lane of the step needs them, and
// the terms a zero uniform turns off are skipped as the scalar program skips them.
#include "raster/effects/glass_lanes.h"
#include "raster/effects/glass_refraction_plan.h"

namespace tarvo::raster::effects::glass::TARVO_LANES_NS {
namespace {

using namespace lanes_of;

V2 uniform2(v2 v) { return {splat(v.x), splat(v.y)}; }
V3 uniform3(v3 v) { return {splat(v.r), splat(v.g), splat(v.b)}; }
V3 uniform3(float4 v) { return {splat(v.r), splat(v.g), splat(v.b)}; }
[[gnu::always_inline]] inline V2 operator*(V2 a, V2 b) { return {a.x * b.x, a.y * b.y}; }
[[gnu::always_inline]] inline V2 operator*(V2 a, v2 b) { return {a.x * b.x, a.y * b.y}; }
[[gnu::always_inline]] inline V2 neg(V2 a) { return {-a.x, -a.y}; }
// Used to average tap sums, so k must equal the number of taps added, the centre one included: 5
// for the lens's fold, 9 for the cap's.
[[gnu::always_inline]] inline V3 over(V3 a, float k) { return {a.r / k, a.g / k, a.b / k}; }
// The scalar dialect's v2 mix.
[[gnu::always_inline]] inline V2 mix2(V2 a, V2 b, F t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t)}; }

// One object serves one row. It keeps references to the plan and to the uniforms the plan points
// at, so both must outlive it. Ends is fixed at compile time, which drops the other program's
// branches from the lane loop.
template <bool Ends>
class RefractionLanesOf {
 public:
  explicit RefractionLanesOf(const RefractionPlan& plan) : p_(plan), u_(*plan.u), bg_{plan.bg}, sharp_{plan.sharpBg} {
    const GlassUniforms& u = u_;
    const float light = plan.light;
    m_ = std::min(u.size.x, u.size.y);
    // The floor keeps the exponent above zero, so an edge influence of 0 still gives 0 after pow
    // and the interior is not bent.
    refractionPower_ = std::max(u.refractionExponent, 0.25031f);
    axes_ = v2{u.magnification, u.magnification};
    // The ends squeeze fully across the short side and less along the long one. For a 200 by 50
    // shape at magnification 0.8, m_ is 50 and the axes come out as 0.95 and 0.8.
    if (Ends && u.rimFold.b > 0) axes_ = v2{1, 1} - (1 - u.magnification) * (v2{m_, m_} / u.size);
    // The share of the distance from magnifyCentre that shade takes off the sample point. At 1.25
    // it is 0.2, so a point 10 away reads the backdrop 8 away, which enlarges it. The floor of
    // 0.01 avoids a division by zero.
    magnify_ = v2{1 - 1 / std::max(axes_.x, 0.01f), 1 - 1 / std::max(axes_.y, 0.01f)};
    // True when no term can move, split or reflect the sample, so one backdrop tap gives the full
    // path's colour. Magnification is not tested because it is already in pixelCoord. A new
    // optical term in shade must be added here, or it is skipped whenever the others are zero.
    identity_ = !Ends && u.lensStrength == 0 && u.chromaticAberration == 0 && u.rimFold.g == 0 &&
                u.reflectionPersistence == 0 && u.refractionSampleOffset.x == 0 && u.refractionSampleOffset.y == 0;
    // The rim's light: its axis, sign and their alignment (rimEdgeAmbient, rimEdgeHighlights).
    lightAxis_ = u.lightDir / std::max(length(u.lightDir), 0.0001f);
    lightSign_ = u.lightDir / std::max(std::max(std::fabs(u.lightDir.x), std::fabs(u.lightDir.y)), 0.0001f);
    // 1 for a light along an axis, 0 for a diagonal one. A lightDir of (0.5, -1) gives 0.5, and
    // the rim thresholds then become 0.365 and 0.825.
    alignment_ = std::fabs(std::fabs(lightSign_.x) - std::fabs(lightSign_.y));
    rimStart_ = mix(0.15f, 0.58f, alignment_), rimEnd_ = mix(0.65f, 1.0f, alignment_);
    // bodyTint.
    const float4 tint = mix(u.glassColorDark, u.glassColor, light);
    const float4 darkTint = mix(u.darkGlassColorDark, u.darkGlassColor, light);
    tintRgb_ = rgb(tint), darkTintRgb_ = rgb(darkTint);
    darkTintWeight_ = darkTint.a * u.bodyOpacity * 0.5f, tintWeight_ = tint.a * u.bodyOpacity;
    vibrancyWeights_ = mix(v3{0.299f, 0.587f, 0.114f}, v3{0.2126f, 0.7152f, 0.0722f}, u.vibrancyRec709);
    holeScale_ = max(u.bodyLiftExcludedScale, 0.001f);
    // The light body's glow comes in with the shape's short side, from none at 62 to full at 108
    // (half at 85), and with light above 0.5.
    glowTerm_ = smoothstep(62, 108, m_), glowLight_ = smoothstep(0.5f, 1, light);
    // closingTints.
    pivot_ = mix(0.176f, 0.965f, light), gainT_ = mix(u.tintBody.b, u.tintBody.g, light);
    access_ = mix(u.accessDark, u.accessLight, light);
    surfaceFrom_ = mix(0.145f, 1.0f, light), surfaceSlope_ = mix(0.2111f, 0.2473f, light);
    // Without adaptive contrast this is 1. With it in full, it is 0.65 in light and 0 in dark.
    shadeDepthScale_ = 1 - u.adaptiveContrast + u.adaptiveContrast * light * 0.65f;
    const v3 bodyTint = rgb(u.bodyTint);
    // Picks the translucent tint's branch in closingTints; a tint with alpha of 1 or more takes
    // the solid branch there. The test on the largest component also protects the division by maxT
    // below.
    absorbing_ = !(u.bodyTint.a >= 1) && u.bodyTint.a > 0 && maxComponent(bodyTint) > 0.001f;
    if (absorbing_) {
      const float maxT = maxComponent(bodyTint);
      // Scaled so the strongest channel is 1 and so absorbs nothing. A tint of (0.8, 0.4, 0.2)
      // gives (1, 0.5, 0.25), and an absorption of about (0, 0.44, 0.71).
      rel_ = bodyTint / maxT;
      const float red = bodyTint.r > bodyTint.b ? 1.f : 0.f;
      const float blackPeak =
          mix(mix(115 / 255.f, 147 / 255.f, red), mix(155 / 255.f, 173 / 255.f, red), u.adaptiveContrast);
      // The tint's colours over a black and over a white backdrop; closingTints mixes between them
      // by the backdrop's luma.
      tintBlack_ = pow(bodyTint, 2.2f) * blackPeak;
      tintWhite_ = pow(bodyTint, 1.6f) * 0.80f;
      absorption_ = pow(max(1.f - rel_, 0.f), 1.2f);
      darkResult_ = tintBlack_ * std::pow(u.bodyTint.a, 1.25f);
      if (u.adaptiveContrast > 0.5f) {
        const v3 ambient = red > 0 ? v3{105 / 255.f, 55 / 255.f, 54 / 255.f} : v3{49 / 255.f, 73 / 255.f, 101 / 255.f};
        // darkResult_ already carries alpha to the power 1.25, so the tint's final weight here is
        // alpha to the power 2.25: about 0.21 at alpha 0.5, beside 0.5 of the ambient colour.
        darkResult_ = mix(ambient, darkResult_, u.bodyTint.a);
      }
    }
  }

  // Takes local coordinates measured from the box's top left corner and writes premultiplied r, g,
  // b and alpha lanes.
  void shade(F lx, F ly, F out[4]) const;

 private:
  // Applies the linear part alone, so it suits offsets. A position also needs screenPixelPos
  // added, as pixelCoord does.
  V2 toPixels(V2 o) const {
    return {u_.localToPixelX.x * o.x + u_.localToPixelY.x * o.y, u_.localToPixelX.y * o.x + u_.localToPixelY.y * o.y};
  }
  // BackdropSampler::sample.
  [[gnu::always_inline]] V3 backdrop(V2 c) const {
    const F bx = max(max(u_.visibleMin.x - c.x, c.x - u_.visibleMax.x), 0.f);
    const F by = max(max(u_.visibleMin.y - c.y, c.y - u_.visibleMax.y), 0.f);
    const F outside = sqrt(bx * bx + by * by);
    const V3 s = bg_.rgb(c);
    const I inside = outside <= 0;
    if (all(inside)) return s;
    // Outside the visible rectangle the colour leans on the nearest visible point. With a padding
    // of 20, a point 10 outside keeps 0.675 of its own sample, and from 20 outwards it keeps 0.35.
    const F w = 1 - 0.65f * smoothstep(0, std::max(u_.capturePadding, 1.f), outside);
    const V2 clamped{clamp(c.x, splat(u_.visibleMin.x), splat(u_.visibleMax.x)),
                     clamp(c.y, splat(u_.visibleMin.y), splat(u_.visibleMax.y))};
    return sel(inside, s, mix(bg_.rgb(clamped), s, w));
  }
  V3 sharp(V2 c) const { return sharp_.rgb(c); }
  // Stretches the colour split along x in local space, so it must come before toPixels.
  static V2 wider(V2 o) { return {o.x * 1.4f, o.y}; }
  // Costs three backdrop reads: red ahead along chrom, green at the point, blue behind.
  V3 dispersed(V2 c, V2 chrom) const { return {backdrop(c + chrom).r, backdrop(c).g, backdrop(c - chrom).b}; }
  V3 reflectionAt(V2 x) const { return mix(backdrop(x), sharp(x), u_.lensOptics.a); }
  F bodyCurve(F l) const {
    const float4& k = u_.bodyCurve;
    return k.r + l * (k.g + l * (k.b + l * k.a));
  }
  // A diagonal light leaves the ambient even all round. A light along an axis keeps it on edges
  // whose normal is square to the light and removes it on those facing towards or away from it.
  F rimEdgeAmbient(V2 n, float ambient) const {
    const F parallel = 1 - fabs(n.x * lightAxis_.x + n.y * lightAxis_.y);
    return ambient * mix(1.f, parallel, splat(alignment_));
  }
  V3 closingTints(V3 c, V3 bgColor, F backdropLuma) const;

  const RefractionPlan& p_;
  const GlassUniforms& u_;
  const ChildTaps bg_, sharp_;
  float m_ = 0, refractionPower_ = 0;
  v2 axes_, magnify_;
  bool identity_ = false;
  v2 lightAxis_, lightSign_;
  float alignment_ = 0, rimStart_ = 0, rimEnd_ = 0;
  v3 tintRgb_, darkTintRgb_, vibrancyWeights_;
  float darkTintWeight_ = 0, tintWeight_ = 0, glowTerm_ = 0, glowLight_ = 0;
  v2 holeScale_;
  float pivot_ = 0, gainT_ = 0, surfaceFrom_ = 0, surfaceSlope_ = 0, shadeDepthScale_ = 0;
  // Not a colour: r, g and b are the constant, linear and square coefficients of a level curve
  // over luma.
  v3 access_;
  // rel_, tintBlack_, tintWhite_, absorption_ and darkResult_ are set only when this is true, so
  // test it before reading them.
  bool absorbing_ = false;
  v3 rel_, tintBlack_, tintWhite_, absorption_, darkResult_;
};

// Works in a fixed order, each step reading the one before: gain about a pivot, measured transfer,
// access level, surface tint, then the body tint. bgColor is the optical result before any tint,
// so the transfer and access steps rebuild from the backdrop instead of adjusting c.
template <bool Ends>
V3 RefractionLanesOf<Ends>::closingTints(V3 c, V3 bgColor, F backdropLuma) const {
  const GlassUniforms& u = u_;
  const float light = p_.light;
  c = clamp(pivot_ + (c - pivot_) * gainT_, 0, 1);
  const F cl = luma709(bgColor);
  // Chroma about the luma is scaled by 1.06 and the level is remapped: a luma of 0.5 becomes
  // 0.6025. Full adaptive contrast turns this step off.
  c = mix(c, clamp((bgColor - cl) * 1.06f + (cl * 0.954f + 0.1255f), 0, 1),
          u.measuredTransfer * (1 - u.adaptiveContrast));
  {
    const v3 a = access_;
    const F accessLevel = a.r + cl * (a.g + cl * a.b);
    c = mix(c, clamp((bgColor - cl) * std::max(a.g, 0.f) + accessLevel, 0, 1), u.accessBody);
  }
  // Taken before the surface tint, so both the surface tint and the solid body tint follow the
  // same underlying brightness.
  const F from = luma709(c);
  {
    // Lets some of the underlying brightness show through the tint. In full light, a luma of 0.6
    // shifts each channel by (0.6 - 1) * 0.2473, about -0.1.
    const F k = (from - surfaceFrom_) * surfaceSlope_;
    const V3 tinted = clamp(V3{u.surfaceTint.r + k, u.surfaceTint.g + k, u.surfaceTint.b + k}, 0, 1);
    c = mix(c, tinted, u.surfaceTint.a * (1 - u.bodyTint.a));
  }
  if (u.bodyTint.a >= 1) {
    // Without adaptive contrast this is 1. With it in full, it is the light value, raised to as
    // much as 0.25 over a very bright backdrop.
    const F tl = mix(max(splat(light), 0.25f * smoothstep(0.70f, 0.90f, backdropLuma)), 1.f, 1 - u.adaptiveContrast);
    V3 tc = clamp(uniform3(u.bodyTint) + (from - mix(0.145f, 1.0f, tl)) * mix(0.2111f, 0.2473f, tl), 0, 1);
    // Starts below a backdrop luma of 0.55 and is half way at 0.275. It darkens the tint by up to
    // 10% and then pulls it up to 14% towards grey.
    const F shadeDepth = clamp((0.55f - backdropLuma) / 0.55f, 0, 1) * shadeDepthScale_;
    tc = tc * (1 - 0.10f * shadeDepth);
    c = mix(tc, lanes_of::grey(maxComponent(tc)), 0.14f * shadeDepth);
  } else if (absorbing_) {
    const V3 target = mix(uniform3(tintBlack_), uniform3(tintWhite_), backdropLuma);
    // Absorption is steeper over dark backdrops, 1.75 at black against 1.25 at white. The product
    // with absorption_ can pass 1, hence the clamps at zero below.
    const F slope = 1.25f + 0.5f * (1 - backdropLuma);
    const V3 absorption = uniform3(absorption_) * slope;
    const float a = u.bodyTint.a;
    const V3 base = c * 0.80f;
    const V3 transmitted = max(base * (1.f - absorption * a), 0.f);
    const V3 reflected = (target - base * max(1.f - absorption, 0.f)) * a * uniform3(rel_);
    // 1 over black and 0 from a luma of 0.2 up, so near black the precomputed dark colour replaces
    // the absorption model.
    const F darkBlend = smoothstep(0.20f, 0, backdropLuma);
    c = clamp(mix(transmitted + max(reflected, 0.f), uniform3(darkResult_), darkBlend), 0, 1);
  }
  return c;
}

// Geometry comes first, then optics, body colour, closing tints and edge terms. Lanes outside the
// shape are carried through the arithmetic with the rest and cleared at the end, so whatever they
// hold in between must not reach out.
template <bool Ends>
void RefractionLanesOf<Ends>::shade(F lx, F ly, F out[4]) const {
  const GlassUniforms& u = u_;
  const float pw = p_.pw, light = p_.light;
  const v2 halfSize = p_.halfSize;
  const V2 local{lx, ly};
  const V2 p{lx - halfSize.x, ly - halfSize.y};

  // The shape's distance and normal (no arrow, no merge); nothing is drawn outside it.
  const float4& radii = u.cornerRadii;
  // The four masks split the plane without a gap, with zero counted as right and bottom. The radii
  // run top left, top right, bottom right, bottom left.
  const I left = p.x < 0, top = p.y < 0, right = p.x >= 0, bottom = p.y >= 0;
  const F cornerR = sel(left & top, splat(radii.r),
                        sel(right & top, splat(radii.g), sel(right & bottom, splat(radii.b), splat(radii.a))));
  const V2 q{fabs(p.x) - halfSize.x + cornerR, fabs(p.y) - halfSize.y + cornerR};
  const F qmx = max(q.x, 0.f), qmy = max(q.y, 0.f);
  // Negative inside, zero on the edge. With half sizes 50 and 20 and a radius of 10, the centre
  // gives -20 and the middle of the right side gives 0.
  F dist = sqrt(qmx * qmx + qmy * qmy) + min(max(q.x, q.y), 0.f) - cornerR;
  F edgeLen;
  V2 n;
  {
    const F ix = halfSize.x - cornerR, iy = halfSize.y - cornerR;
    // The offset from the rectangle through the corner centres. It is zero inside that rectangle,
    // so there the normal is zero too and the offsets along it vanish.
    const V2 toEdge{p.x - clamp(p.x, -ix, ix), p.y - clamp(p.y, -iy, iy)};
    edgeLen = length(toEdge);
    const I far = edgeLen > 0.001f;
    // Both sides of sel are worked out, so lanes with a zero length do divide by zero; the mask
    // discards those quotients.
    n = {sel(far, toEdge.x / edgeLen, splat(0)), sel(far, toEdge.y / edgeLen, splat(0))};
  }
  // Only dist and n are replaced here. q and edgeLen keep their circular-corner values and go to
  // lobeNormal in that form.
  if (u.continuousCorners > 0.5f) {
    const float rs[4] = {radii.r, radii.g, radii.b, radii.a};
    for (int k = 0; k < 4; ++k) {
      bool seen = false;
      for (int e = 0; e < k; ++e) seen = seen || rs[e] == rs[k];
      // Lanes are matched by radius value, so the first box of an equal set serves them all. Radii
      // of 12, 12, 4, 4 run for k = 0 and k = 2. Exact comparison works because cornerR was copied
      // from these same floats.
      if (seen) continue;
      const I mine = cornerR == rs[k];
      if (!any(mine)) continue;
      const shape_lanes::ShapeLanes<F> s = shape_lanes::at(p_.boxes[k], p.x, p.y);
      dist = sel(mine, s.distance, dist);
      n = sel(mine, V2{s.nx, s.ny}, n);
    }
  }
  const F mask = 1 - smoothstep(-0.5f * pw, 0.5f * pw, dist);
  // Written as the negation of mask > 0 so that a lane whose distance is not a number also counts
  // as outside.
  const I outsideShape = ~(mask > 0);
  if (all(outsideShape)) {
    out[0] = out[1] = out[2] = out[3] = F{};
    return;
  }

  // The edge and refraction zones, and the magnified sample point.
  const F d = fabs(dist);
  const float m = m_;
  // 1 at the edge, falling to 0 at refractionZone inside. With a zone of 20, a depth of 10 gives
  // 0.5, and an exponent of 2 makes that 0.25.
  const F edgeInfluence = smoothstep(u.refractionZone, 0, d);
  const float feather = std::min(u.refractionZone, 12.f);
  const F refractionVisible = 1 - smoothstep(u.refractionInset, u.refractionInset + feather, d);
  const F edgeSq = pow(edgeInfluence, refractionPower_) * refractionVisible;
  const V2 magnifyShift{(lx - u.magnifyCentre.x) * magnify_.x, (ly - u.magnifyCentre.y) * magnify_.y};
  const V2 pixelCoord = uniform2(u.screenPixelPos) + toPixels(local) - toPixels(magnifyShift);

  V3 bgColor;
  // Declared outside the branch because the light and dark bodies read them later; identity optics
  // leave both at 0.
  F foldMix = splat(0), reflectMix = splat(0);
  if (identity_) {
    // Identity optics: the backdrop as it is.
    bgColor = backdrop(pixelCoord);
  } else {
    // The refraction offset towards the edge.
    const F strength = u.interactionIntensity * refractionVisible * u.lensStrength;
    const float refScale = 0.05f * m;
    V2 refract;
    F sampleShift = splat(0), capPrism = splat(0), foldCurve = splat(0), wallBand = splat(0);
    V2 wallChrom;
    if (!Ends) {
      // n points outwards and refract is subtracted from the sample point, so a positive strength
      // reads the backdrop from further inside.
      refract = n * (edgeSq * strength * refScale * 0.82f * u.lensOptics.r) * u.refractionAnisotropy;
      // Limits refractionSampleOffset to edges facing right, in full from n.x = 0.5.
      sampleShift = edgeInfluence * smoothstep(0, 0.5f, n.x);
      // The rim fold, which replaces the plain offset inside its band.
      if (u.rimFold.g > 0) {
        const F axis = smoothstep(0.15f, 0.62f, fabs(n.y));
        const F band = u.rimFold.g * axis;
        // Band is 0 where the normal has little vertical part, and smoothstep would then divide by
        // zero; sel puts 0 in those lanes.
        const F foldT = sel(band > 0, 1 - smoothstep(splat(0), band, d), splat(0));
        foldMix = pow(foldT, std::max(u.rimFold.b, 0.1f));
        const F pull = foldMix * u.rimFold.r * axis * u.interactionIntensity;
        // The plain offset fades out as the fold takes over. The fold pulls the other way, so a
        // positive rimFold.r reads from further outside.
        refract = refract * ((1 - foldT) * (1 - foldT)) - n * pull;
        // Brings foldMix back to a share between 0 and 1 that includes the axis and interaction
        // factors; the softening, colour split and context lean use it below.
        foldMix = clamp(pull / std::max(u.rimFold.r, 0.001f), 0, 1);
        sampleShift = splat(0);
      }
    } else {
      // Cap fold.
      const V2 capInner{max(halfSize.x - cornerR, 0.f), max(halfSize.y - cornerR, 0.f)};
      const F capCentre = capInner.x;
      const V2 capQ{fabs(p.x) - capInner.x, fabs(p.y) - capInner.y};
      const F endT = clamp((fabs(p.x) - capCentre) / max(cornerR, 0.001f), 0, 1);
      const V2 capVec{max(capQ.x, 0.f), signOf(p.y) * max(capQ.y, 0.f)};
      const F capLen = length(capVec) + min(max(capQ.x, capQ.y), 0.f);
      const I along = capLen > 0.001f;
      // At the cap's centre there is no direction, so it falls back to (1, 0). The x part is
      // measured on |p.x|, which is why refract restores its sign below while y already carries
      // its own.
      const V2 capDir{sel(along, capVec.x / capLen, splat(1)), sel(along, capVec.y / capLen, splat(0))};
      const float minor = 2 * std::min(halfSize.x, halfSize.y);
      const float band = std::max(minor * u.softFold.a, 0.001f);
      const F rimT = clamp(1 - max(cornerR - capLen, 0.f) / band, 0, 1);
      // Fades the fold along the straight run towards the middle. With a radius of 20 and cap
      // centres at 80, it is 0.5 at |p.x| = 75 and 0 from 70 inwards.
      const F runFade = clamp(1 - max(capCentre - fabs(p.x), 0.f) / max(0.5f * cornerR, 0.001f), 0, 1);
      foldCurve = pow(rimT, refractionPower_) * runFade;
      // softFold.b caps the offset, so a large shape does not bend without limit.
      refract = V2{signOf(p.x) * capDir.x, capDir.y} *
                (foldCurve * std::min(minor * u.lensStrength, u.softFold.b) * u.interactionIntensity * u.lensOptics.r) *
                u.refractionAnisotropy;
      foldMix = 0.3f * foldCurve;
      capPrism = foldMix * endT;
      // Wall.
      if (u.rimFold.g > 0) {
        // The wall is on edges that face up, since y grows downwards.
        const F wallMix = smoothstep(0.15f, 0.4f, -n.y);
        const F depthW = d / std::max(u.rimFold.b, 0.001f);
        const F s = min(depthW, 1.f);
        // A quarter-circle profile: 1 at the edge, 0.4 at s = 0.2, 0 at s = 1. Capping s at 1 ends
        // the pull there and keeps the root's argument from going negative.
        const F pull = u.rimFold.g * (1 - sqrt((2 - s) * s)) * u.interactionIntensity;
        refract = mix2(refract, n * pull, wallMix);
        wallBand = wallMix * (1 - smoothstep(0.85f, 1.25f, depthW));
        wallChrom = n * (0.3f * wallBand * u.chromaticAberration);
        // The wall brings its own colour split in wallChrom, so the cap's is withdrawn where the
        // wall takes over.
        capPrism = capPrism * (1 - wallMix);
      }
    }
    // The refracted and reflected sample points.
    const V2 refractedPixel =
        pixelCoord +
        toPixels(V2{u.refractionSampleOffset.x * sampleShift, u.refractionSampleOffset.y * sampleShift} - refract);
    V2 reflect = n * (edgeSq * strength * refScale * 1.16f);
    reflect.x = reflect.x * (1.3f * u.lensOptics.g);
    const V2 reflectedPixel = pixelCoord + toPixels(reflect) * u.reflectionDirection;
    // With reflectionPersistence at 1 the reflection stays in full even at zero lens strength; at
    // 0 it follows the strength up to 1.
    const F presence = mix(min(strength, 1.f), 1.f, u.reflectionPersistence);
    reflectMix = smoothstep(0.18f, u.lensOptics.b, edgeInfluence) * presence * u.reflectionOpacity;
    // Dispersion: the refracted colour read per channel, softened across the fold.
    const V2 chrom = toPixels(wider(n * (edgeSq * u.chromaticAberration)));
    V3 refractColor;
    if (!Ends) {
      const V2 foldChrom = toPixels(wider(n * (foldMix * u.chromaticAberration)));
      // With no aberration the three channel taps would fall on one point, so a single read gives
      // the same colour.
      const auto sampleAt = [&](V2 c) { return u.chromaticAberration == 0 ? backdrop(c) : dispersed(c, foldChrom); };
      refractColor = sampleAt(refractedPixel);
      // Lanes outside the shape are masked out so they cannot trigger the extra taps by
      // themselves.
      const I folded = (foldMix > 0) & ~outsideShape;
      if (any(folded)) {
        // Blurs along the edge, not across it: five taps at -1, -0.5, 0, 0.5 and 1 times this
        // vector.
        const V2 tangent = toPixels(V2{-n.y, n.x} * (foldMix * u.rimFold.r * 0.6f));
        V3 sum = refractColor;
        for (int k = 1; k <= 2; ++k) {
          sum = sum + sampleAt(refractedPixel + tangent * (k * 0.5f));
          sum = sum + sampleAt(refractedPixel - tangent * (k * 0.5f));
        }
        refractColor = sel(folded, over(sum, 5.f), refractColor);
      }
    } else {
      // The split runs against the normal for the cap, while wallChrom runs along it and is added
      // after wider, so it is not stretched.
      const V2 foldChrom = toPixels(wider(neg(n) * (capPrism * u.chromaticAberration)) + wallChrom);
      refractColor = dispersed(refractedPixel, foldChrom);
      const I walled = (wallBand > 0) & ~outsideShape;
      if (any(walled)) {
        V3 soft;
        for (const v2 o : {v2{0.5f, 0.5f}, v2{-0.5f, 0.5f}, v2{0.5f, -0.5f}, v2{-0.5f, -0.5f}})
          soft = soft + dispersed(refractedPixel + uniform2(o), foldChrom);
        refractColor = sel(walled, mix(refractColor, soft * 0.25f, wallBand), refractColor);
      }
      const I curved = (foldCurve > 0) & ~outsideShape;
      if (any(curved)) {
        const V2 radial = toPixels(n * (foldCurve * u.rimFold.r));
        const V2 tangent{-radial.y, radial.x};
        V3 sum = refractColor;
        for (int k = 0; k < 4; ++k) {
          // k = 0 and 1 go both ways along radial, 2 and 3 along tangent. Each adds a half and a
          // full step, which with the centre makes the nine taps divided out below.
          const V2 o = (k < 2 ? radial : tangent) * (k % 2 == 0 ? 0.5f : -0.5f);
          sum = sum + dispersed(refractedPixel + o, foldChrom);
          sum = sum + dispersed(refractedPixel + o * 2.f, foldChrom);
        }
        refractColor = sel(curved, over(sum, 9.f), refractColor);
      }
    }
    // The reflection, mixed over the refracted colour. Where no lane weighs it (the interior,
    // away from the edge) the mix by 0 gives the refracted colour, so its taps are not read.
    bgColor = refractColor;
    if (any(reflectMix != 0)) {
      V3 reflectColor;
      if (Ends || u.chromaticAberration != 0)
        reflectColor = {reflectionAt(reflectedPixel + chrom).r, reflectionAt(reflectedPixel).g,
                        reflectionAt(reflectedPixel - chrom).b};
      else reflectColor = reflectionAt(reflectedPixel);
      bgColor = mix(refractColor, reflectColor, reflectMix);
    }
  }

  // The share of the sharp backdrop near the edge. The sharp tap weighs nothing where no lane
  // takes a share and the detail lift is off: then it is not read.
  const F sharpShare = edgeSq * u.refractionSharpShare / std::max(u.refractionExponent, 1.f);
  const bool detail = u.detailLift * light != 0;
  const bool sharpRead = detail || any(sharpShare != 0);
  const V3 sharpColor = sharpRead ? sharp(pixelCoord) : V3{};
  if (sharpRead) bgColor = mix(bgColor, sharpColor, sharpShare);
  const V2 rel{p.x / halfSize.x, p.y / halfSize.y};
  // 0 at the centre, 0.25 at the middle of a side and 0.5 at the box's corner.
  const F fresnel = dot(rel, rel) * 0.25f;

  // The rim's light and mask (rimTerms).
  F rimBorder, rimMask;
  V3 rimColor;
  {
    const F uvx = clamp(lx / u.size.x, 0, 1), uvy = clamp(ly / u.size.y, 0, 1);
    const float cornerX = u.lightDir.x < 0 ? 0.f : 1.f, cornerY = u.lightDir.y < 0 ? 0.f : 1.f;
    // Both are measured from the corner lightDir points to. A direction of (1, -1) puts the key on
    // the top and right edges, fading away from the top right corner, and the kick on the opposite
    // two. For (0, -1) asx is 0, so the key does not fade along the top.
    const F cpx = mix(uvx, 1 - uvx, cornerX), cpy = mix(uvy, 1 - uvy, cornerY);
    const float asx = std::fabs(lightSign_.x), asy = std::fabs(lightSign_.y);
    const F nsx = n.x * lightSign_.x, nsy = n.y * lightSign_.y;
    const auto fade = [](F t) { return 1 - smoothstep(0, 0.65f, t); };
    const F key = max(smoothstep(rimStart_, rimEnd_, nsy) * fade(cpx * asx),
                      smoothstep(rimStart_, rimEnd_, nsx) * fade(cpy * asy));
    const F kick = max(smoothstep(rimStart_, rimEnd_, -nsy) * fade((1 - cpx) * asx),
                       smoothstep(rimStart_, rimEnd_, -nsx) * fade((1 - cpy) * asy));
    const F rimBright = rimEdgeAmbient(n, u.edgeAmbient) + key * u.lightIntensity + kick * (0.3f * u.lightIntensity);
    // Full down to 1.35 pixels inside the edge and gone at 3.35. The configured width replaces it
    // once rimWidth reaches 0.001.
    rimBorder = 1 - smoothstep(0, 2 * pw, d - 1.35f * pw);
    const F regular = 1 - smoothstep(0, 3.4f * pw, d - 0.6f * pw);
    const F configured = 1 - smoothstep(0, std::max(u.rimWidth, pw), d - 0.6f * pw);
    const F clearRim = mix(rimBorder, configured, u.rimWidth < 0.001f ? 0.f : 1.f);
    rimMask = mix(clearRim, regular, u.adaptiveContrast);
    const F bevel = mix(rimBright, u.edgeAmbient, u.adaptiveContrast);
    const F directional = rimEdgeAmbient(n, u.rimLighting.r) + key * u.rimLighting.g + kick * u.rimLighting.b;
    rimColor = lanes_of::grey(mix(bevel, directional, u.rimLighting.a));
  }

  // The body tint (bodyTint).
  const F backdropLuma = luma601(bgColor);
  const F bright = smoothstep(0.82f, 0.98f, backdropLuma) * u.adaptiveContrast;
  V3 c = mix(bgColor, uniform3(darkTintRgb_), darkTintWeight_);
  c = mix(c, uniform3(tintRgb_), tintWeight_);

  // The body curve, with detail the blur lost lifted back.
  const F cL = luma601(bgColor);
  const F curveLevel = bodyCurve(cL);
  const V3 curveBody = clamp((bgColor - cL) * u.bodyCurveChroma.x + curveLevel, 0, 1);
  c = mix(c, curveBody, u.bodyCurveChroma.y * u.bodyOpacity);
  if (detail) {
    const F unresolved = fabs(luma601(sharpColor) - cL);
    const F darkShare = max(1 - cL, 0.f);
    // The lift vanishes at mid grey and at white and is strongest near black, so it brings back
    // lost detail mainly in dark areas.
    c = c + lanes_of::grey(u.detailLift * light * unresolved * fabs(cL - 0.5f) * darkShare * sqrt(darkShare));
  }

  // The body curve's rim level, from a backdrop probe a short way along the normal.
  F curveRim;
  {
    const V2 probe = pixelCoord + toPixels(n) * (6 * u.pixelsPerPoint);
    const F rL = luma601(bg_.rgb(probe));
    const F rimLevel = bodyCurve(rL);
    curveRim =
        u.bodyCurveRim.r + rL * u.bodyCurveRim.g + rimLevel * u.bodyCurveRim.b + curveLevel * u.bodyCurveRimShape.g;
    // 1 where the nearest side of the box is the top or bottom, 0 where it is the left or right.
    const F horizontal = sel(min(lx, u.size.x - lx) >= min(ly, u.size.y - ly), splat(1), splat(0));
    const F alongX = fabs(lx - halfSize.x) / std::max(halfSize.x, 0.001f);
    const F alongY = fabs(ly - halfSize.y) / std::max(halfSize.y, 0.001f);
    const F centreAlong = mix(alongY, alongX, horizontal);
    const float4& shape = u.bodyCurveRimShape;
    // A bell-shaped bump centred on the side's middle, shape.b high; at a distance of shape.a it
    // has fallen to about 0.61 of that.
    curveRim = curveRim + shape.b * exp(-centreAlong * centreAlong / std::max(2 * shape.a * shape.a, 0.0001f));
    const V2 edgePoint = local + n * d;
    const F gapX = min(edgePoint.x, u.size.x - edgePoint.x), gapY = min(edgePoint.y, u.size.y - edgePoint.y);
    const float4& wrapK = u.bodyCurveRimWrap;
    // Near the left and right ends the rim fades with height above or below; on the straight run
    // it is 1. For a radius of 20 the change happens between gaps of 28.56 and 30.56.
    const F wrap = mix(wrapK.r * exp(-gapY / std::max(wrapK.g, 0.001f)) * (1 - smoothstep(wrapK.b, wrapK.a, gapY)),
                       splat(1), smoothstep(1.528f * u.radius - 2, 1.528f * u.radius, gapX));
    curveRim = curveRim * mix(1.f, wrapK.r > 0 ? wrap : horizontal, shape.r);
  }

  // The rim level's fall-off with depth from the edge.
  {
    const float4& ramp = u.bodyCurveRimRamp;
    const F depth = max(d - mix(1.5f, 0.5f, ramp.r) * pw, 0.f);
    const float reach = std::max(u.bodyCurveRim.a, 0.001f);
    const F fall = mix(ramp.r > 0.5f ? clamp(1 - depth / reach, 0, 1) : exp(-depth / reach),
                       exp(-depth / std::max(ramp.b, 0.001f)), ramp.g);
    const F liftR = max(curveRim, 0.f) * fall * u.bodyCurveChroma.y;
    const V3 room = max(1.f - c, 0.001f);
    // Adds light without passing 1. For c = 0.8 and a lift of 0.2 it gives about 0.926 where the
    // plain sum gives 1. The floor on room keeps the division valid when c has reached 1.
    const V3 soft{1 - room.r * exp(-liftR / room.r), 1 - room.g * exp(-liftR / room.g),
                  1 - room.b * exp(-liftR / room.b)};
    c = mix(c + liftR, soft, ramp.a);
  }
  // The body curve's rim and the border and rim light below share one weight, so turning one up
  // turns the other down.
  const float modeledEdge = 1 - u.bodyCurveChroma.y;

  // Vibrancy, dark-context lean, lift hole, light and dark bodies.
  {
    const v3 w = vibrancyWeights_;
    c = mix(lanes_of::grey(c.r * w.r + c.g * w.g + c.b * w.b), c, u.vibrancy);
  }
  const F darkLuma = luma709(bgColor);
  const F surfaceLuma = u.darkContextLean > 0 ? splat(p_.gridLuma) : darkLuma;
  // The context lean acts on colourful lanes only: it starts at a channel range of 0.08 and is
  // full at 0.2.
  const F spread = smoothstep(0.08f, 0.2f, maxComponent(bgColor) - minComponent(bgColor));
  F liftX, liftY, chromaX, chromaY;
  {
    const float4& rect = u.bodyLiftExcludedRect;
    const float radius = u.bodyLiftExcludedRadius;
    const F hqx = fabs(lx - rect.r) / holeScale_.x - rect.b + radius,
            hqy = fabs(ly - rect.g) / holeScale_.y - rect.a + radius;
    const F mx = max(hqx, 0.f), my = max(hqy, 0.f);
    // Distance to a rounded rectangle in scaled space, brought back by the smaller scale. hole is
    // 0 inside it and 1 outside, so the Outside lifts and chroma changes spare the excluded area.
    const F holeDist =
        (sqrt(mx * mx + my * my) + min(max(hqx, hqy), 0.f) - radius) * std::min(holeScale_.x, holeScale_.y);
    const F hole = smoothstep(-pw, pw, holeDist);
    liftX = u.bodyLift.x + u.bodyLiftOutside.x * hole, liftY = u.bodyLift.y + u.bodyLiftOutside.y * hole;
    chromaX = 1 + u.bodyLiftChroma.x * hole, chromaY = 1 + u.bodyLiftChroma.y * hole;
  }
  if (Ends || p_.lightMaterial != 0) {
    // The light body only ever leans up towards the surface luma, and the dark body below only
    // down; the fold weakens both.
    const F curveIn = darkLuma + u.darkContextLean * (1 - foldMix) * max(splat(0), surfaceLuma - darkLuma) * spread;
    // Compresses the backdrop into the upper range: 0 gives 0.52, 0.5 gives about 0.763 and 1
    // gives about 0.993.
    const F level = 0.5199f + curveIn * (0.4992f - 0.0266f * curveIn);
    const F gain = 0.96f - 0.04f * darkLuma;
    const V3 body = clamp((bgColor - darkLuma) * (gain * chromaX) + (level + liftX), 0, 1);
    const F glow =
        0.01294f * (1 - exp(-darkLuma / 0.2f)) * (1 - smoothstep(0.9f, 1, darkLuma)) * glowTerm_ * glowLight_;
    c = mix(c, clamp(body + glow, 0, 1), p_.lightMaterial);
  }
  if (Ends || p_.darkMaterial != 0) {
    const F ci = darkLuma - u.darkContextLean * (1 - foldMix) * max(splat(0), darkLuma - surfaceLuma) * spread;
    // The dark counterpart: 0 gives 0.1275, 0.5 about 0.524 and 1 about 0.722.
    const F target = clamp(0.1275f + 0.9936f * ci - 0.3994f * ci * ci, 0, 1);
    const F gain = 1.3f - 0.4f * ci + std::min(2.5f * u.chromaticAberration, 0.35f) * reflectMix;
    const V3 darkBody = clamp((bgColor - darkLuma) * (gain * chromaY) + (target + liftY), 0, 1);
    c = mix(c, darkBody, p_.darkMaterial);
  }

  // The closing tints.
  c = closingTints(c, bgColor, backdropLuma);

  // The edge: border, rim light, lobes and the Fresnel sheen.
  const V3 clearSurface = c;
  c = mix(c, lanes_of::grey(0.f), bright * rimBorder * 0.12f * modeledEdge);
  c = c + rimColor * (rimMask * mix(0.3f, 0.85f, p_.lightSurface) * (1 - bright * 0.72f) * modeledEdge);
  const V2 shadeNormal = lobeNormal(p, q, n, edgeLen);
  {
    const F side = shadeNormal.x * shadeNormal.x * (1 - smoothstep(u.lobeEnd.x, u.lobeEnd.y, d));
    // With lobeBody.x at 1 the lobe darkens in proportion to the colour; at 0 it takes the same
    // amount off each channel.
    const V3 lobe = mix(lanes_of::grey(1), c, u.lobeBody.x);
    const F k = u.bevelShade.g * (max(-shadeNormal.y, 0.f) * smoothstep(u.lobeTop.r, u.lobeTop.g, d) *
                                      (1 - smoothstep(u.lobeTop.b, u.lobeTop.a, d)) +
                                  u.lobeBody.y * side);
    c = c - lobe * k;
  }
  if (!Ends || u.rimFold.b <= 0) c = c + lanes_of::grey(fresnel * 0.04f * (1 - u.adaptiveContrast));

  // The clear rim, blended from the surface before the edge terms.
  {
    const F opacity =
        mix(0.145f, 0.64f, u.lightAppearance) * (1 - 0.7f * clamp(d, 0, 1)) * clamp((1 - d) / pw + 0.5f, 0, 1);
    // At full measured transfer with no adaptive contrast this replaces c outright, and the
    // border, rim light, lobes and sheen above drop out.
    c = mix(c, mix(clearSurface, lanes_of::grey(1), opacity), u.measuredTransfer * (1 - u.adaptiveContrast));
  }
  // Leaves headroom above 1 for the rim light; there is no lower bound here.
  c = min(c, 1.3f);

  // Ends: edge highlight, key and fill, fringe.
  if (Ends && u.rimFold.g > 0) {
    {
      // The band covers dist from -1/3 to 2/3. near is half a pixel wider on each side, to take in
      // the soft ends of the coverage clamps.
      const F e = dist - 2.f / 3, nd = -e;
      const I near = (e < 0.5f * pw) & (nd < 1 + 0.5f * pw);
      if (any(near)) {
        const F s = clamp(nd, 0, 1);
        const F profile = sel(s < 1, splat(0.25f), splat(0)) + 0.75f * (1 - s);
        const F w = profile * clamp((e + 1) / pw + 0.5f, 0, 1) * clamp(nd / pw + 0.5f, 0, 1);
        const F a = clamp((n.x + 0.5f) / 1.5f, 0, 1) * w, b = clamp((-n.x + 0.5f) / 1.5f, 0, 1) * w;
        const F hl = a / (0.5f * (1 - a) + 1) + b / (0.5f * (1 - b) + 1);
        // The weight is negative, so this deepens the colour: with hl = 1, a channel at 1 becomes
        // 0.7 and one at 0.5 becomes 0.2.
        const F k = -0.3f * hl;
        const V3 lit{(k * (3.f - 2.f * c.r) + 1.f) * c.r, (k * (3.f - 2.f * c.g) + 1.f) * c.g,
                     (k * (3.f - 2.f * c.b) + 1.f) * c.b};
        c = sel(near, lit, c);
      }
    }
    const F k = -dist;
    const I inner = k >= -5;
    if (any(inner)) {
      const F t = -n.y;
      const F in = clamp(k / pw + 0.5f, 0, 1);
      const F s = clamp(k, 0, 1);
      const F stepK = sel(s < 1, splat(1), splat(0));
      const F prof = (stepK + ((1 - s) - stepK) * 0.75f) * in * clamp((1 - k) / pw + 0.5f, 0, 1);
      const F diffuse = (1 - clamp(k / 8, 0, 1)) * in * clamp((8 - k) / pw + 0.5f, 0, 1);
      const F dKey = diffuse * clamp((t - 0.61566f) / 0.38434f, 0, 1);
      const F dFill = diffuse * clamp((-t - 0.61566f) / 0.38434f, 0, 1);
      // The quotient favours the strong end: a dKey of 1 stays 1, but 0.5 drops to 0.075. The key
      // faces up and the fill faces down.
      const F h = 0.25f * (prof * (clamp((t - 0.17365f) / 0.82635f, 0, 1) + clamp((-t - 0.17365f) / 0.82635f, 0, 1)) +
                           dKey / (12.3333f - 11.3333f * dKey) + dFill / (12.3333f - 11.3333f * dFill));
      // Raises saturation and level together. Each row sums to about 1.267, so a grey stays
      // neutral and 0.5 becomes about 0.83.
      const V3 vib =
          clamp(V3{1.3192f * c.r - 0.0478f * c.g - 0.0047f * c.b, -0.0142f * c.r + 1.2856f * c.g - 0.0048f * c.b,
                   -0.0142f * c.r - 0.0476f * c.g + 1.3285f * c.b} +
                    0.2f,
                0, 1);
      V3 lit = mix(c, vib, h);
      const F fx = n.x * n.x, fy = n.y * n.y;
      // Thin colour fringes about one unit deep: red is reduced on edges facing up or down, green
      // and blue on those facing sideways, each peaking at a slightly different depth.
      lit = lit * V3{1.f - 0.09f * fy * clamp(1 - fabs(k - 0.95f) / 0.6f, 0, 1),
                     1.f - 0.12f * fx * clamp(1 - fabs(k - 0.85f) / 0.6f, 0, 1),
                     1.f - 0.11f * fx * clamp(1 - fabs(k - 1.15f) / 0.9f, 0, 1)};
      c = sel(inner, lit, c);
    }
  }

  // Coverage, premultiplied, and no value that is not finite.
  const F alpha = mix(mask, clamp(0.5f - dist / pw, 0, 1), u.measuredTransfer * (1 - u.adaptiveContrast));
  // An infinity or a NaN minus itself is NaN, so the test fails and the lane becomes 0. This
  // relies on the compiler not assuming finite arithmetic.
  const auto finite = [](F v) { return sel((v - v) == 0, v, splat(0)); };
  out[0] = sel(outsideShape, splat(0), finite(c.r * alpha));
  out[1] = sel(outsideShape, splat(0), finite(c.g * alpha));
  out[2] = sel(outsideShape, splat(0), finite(c.b * alpha));
  out[3] = sel(outsideShape, splat(0), clamp(finite(alpha), 0, 1));
}

template <bool Ends>
void rowOf(const RefractionPlan& plan, const float2* points, int count, float4* out) {
  shadePoints(RefractionLanesOf<Ends>(plan), points, count, out);
}

}  // namespace

// extern is needed because a namespace-scope const is otherwise private to its translation unit.
// The lens comes first and the ends second.
extern const RefractionLanes kRefractionLanes = {&rowOf<false>, &rowOf<true>};

}  // namespace tarvo::raster::effects::glass::TARVO_LANES_NS
