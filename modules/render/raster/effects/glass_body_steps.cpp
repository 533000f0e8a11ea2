/*
 * Computes rim masks, tinted backdrop colours and shading for one point of the glass body, keeping
 * no state between calls. liftHole's result is an argument of lightBody, and closingTints takes a
 * backdrop luma like the one bodyTint returns. The rim code treats d as depth from the edge: its
 * masks are full at small d and fade as d grows. Inside closingTints the order matters, because
 * each tint works on the colour left by the one before.
 */
#include "raster/effects/glass_body_steps.h"

#include "raster/effects/glass_rim.h"

namespace tarvo::raster::effects::glass {

RimTerms rimTerms(const GlassUniforms& u, v2 n, v2 local, float d, float pw) {
  RimTerms out;
  // Both rims light the same edge from the same direction: its highlights are found once.
  const v2 h = rimEdgeHighlights(n, local, u.size, u.lightDir);
  const float rimBright =
      rimEdgeAmbient(n, u.lightDir, u.edgeAmbient) + h.x * u.lightIntensity + h.y * (0.3f * u.lightIntensity);
  out.border = borderMask(d, pw);
  // Full up to d = 0.6 pw and gone at 4 pw: with pw 0.5 the mask holds to 0.3 and ends at 2.
  const float regular = 1 - smoothstep(0, 3.4f * pw, d - 0.6f * pw);
  // The floor of pw keeps the ramp from shrinking to zero width when rimWidth is 0; the step below
  // then picks the border mask instead.
  const float configured = 1 - smoothstep(0, std::max(u.rimWidth, pw), d - 0.6f * pw);
  const float clearRim = mix(out.border, configured, step(0.001f, u.rimWidth));
  out.mask = mix(clearRim, regular, u.adaptiveContrast);
  const float bevel = mix(rimBright, u.edgeAmbient, u.adaptiveContrast);
  const float directional =
      rimEdgeAmbient(n, u.lightDir, u.rimLighting.r) + h.x * u.rimLighting.g + h.y * u.rimLighting.b;
  out.color = grey(mix(bevel, directional, u.rimLighting.a));
  return out;
}

BodyTint bodyTint(const GlassUniforms& u, v3 bgColor, float light) {
  BodyTint out;
  const float4 tint = mix(u.glassColorDark, u.glassColor, light);
  const float4 darkTint = mix(u.darkGlassColorDark, u.darkGlassColor, light);
  out.tintRgb = rgb(tint);
  out.backdropLuma = luma601(bgColor);
  out.bright = smoothstep(0.82f, 0.98f, out.backdropLuma) * u.adaptiveContrast;
  // The dark tint goes on first at half strength, so the glass tint covers it: at tint.a 0.5 and
  // bodyOpacity 1, half of this result remains.
  out.c = mix(bgColor, rgb(darkTint), darkTint.a * u.bodyOpacity * 0.5f);
  out.c = mix(out.c, out.tintRgb, tint.a * u.bodyOpacity);
  return out;
}

v3 vibrancy(const GlassUniforms& u, v3 c) {
  const v3 weights = mix(v3{0.299f, 0.587f, 0.114f}, v3{0.2126f, 0.7152f, 0.0722f}, u.vibrancyRec709);
  // A vibrancy of 0 gives plain luma and 1 returns c unchanged; above 1 the colours move beyond c,
  // and nothing here clamps them.
  return mix(dot(c, weights), c, u.vibrancy);
}

LiftHole liftHole(const GlassUniforms& u, v2 local, float pw) {
  const v2 holeScale = max(u.bodyLiftExcludedScale, 0.001f);
  // The rounded-rectangle distance is taken in the hole's unscaled space, then multiplied by the
  // smaller scale. With scale 2 by 1 and half width 10, a point at x = 24 gives 24 / 2 - 10 = 2,
  // so distances along the larger scale read short.
  const v2 hq = abs(local - v2{u.bodyLiftExcludedRect.r, u.bodyLiftExcludedRect.g}) / holeScale -
                v2{u.bodyLiftExcludedRect.b, u.bodyLiftExcludedRect.a} + u.bodyLiftExcludedRadius;
  const float holeDist = (length(max(hq, 0.f)) + std::min(std::max(hq.x, hq.y), 0.f) - u.bodyLiftExcludedRadius) *
                         std::min(holeScale.x, holeScale.y);
  // 0 inside the excluded rectangle and 1 outside, so bodyLiftOutside and the extra chroma apply
  // only outside it.
  const float hole = smoothstep(-pw, pw, holeDist);
  return {u.bodyLift + u.bodyLiftOutside * hole, v2{1, 1} + u.bodyLiftChroma * hole};
}

v3 lightBody(v3 bgColor, float darkLuma, float curveIn, const LiftHole& hole, float m, float light) {
  // Runs from 0.5199 at curveIn 0 to 0.9925 at curveIn 1.
  const float level = 0.5199f + curveIn * (0.4992f - 0.0266f * curveIn);
  const float gain = 0.96f - 0.04f * darkLuma;
  const v3 body = clamp(level + hole.lift.x + (bgColor - darkLuma) * (gain * hole.liftChroma.x), 0, 1);
  // A lift of at most 0.01294, which vanishes when darkLuma is 0 or 1, m is 62 or less, or light
  // is 0.5 or less.
  return clamp(body + 0.01294f * (1 - std::exp(-darkLuma / 0.2f)) * (1 - smoothstep(0.9f, 1, darkLuma)) *
                          smoothstep(62, 108, m) * smoothstep(0.5f, 1, light),
               0, 1);
}

v3 closingTints(const GlassUniforms& u, v3 c, v3 bgColor, float light, float backdropLuma) {
  // Tint pivot.
  {
    const float pivot = mix(0.176f, 0.965f, light);
    const float gainT = mix(u.tintBody.b, u.tintBody.g, light);
    // Scales contrast about the pivot: at light 1 and gain 0.5, 0.765 becomes 0.965 - 0.1 = 0.865.
    c = clamp(pivot + (c - pivot) * gainT, 0, 1);
  }
  // Clear body.
  const float cl = luma709(bgColor);
  c = mix(c, clamp(cl * 0.954f + 0.1255f + (bgColor - cl) * 1.06f, 0, 1),
          u.measuredTransfer * (1 - u.adaptiveContrast));
  // Accessibility body.
  {
    const v3 a = mix(u.accessDark, u.accessLight, light);
    const float accessLevel = a.r + cl * (a.g + cl * a.b);
    c = mix(c, clamp(accessLevel + (bgColor - cl) * std::max(a.g, 0.f), 0, 1), u.accessBody);
  }
  // Surface tint.
  const float from = luma709(c);
  {
    const v3 tinted =
        clamp(rgb(u.surfaceTint) + (from - mix(0.145f, 1.0f, light)) * mix(0.2111f, 0.2473f, light), 0, 1);
    // The surface tint gives way as the body tint grows opaque, and has no weight once bodyTint.a
    // is 1.
    c = mix(c, tinted, u.surfaceTint.a * (1 - u.bodyTint.a));
  }
  // Body tint: opaque, or absorbing.
  const v3 tint = rgb(u.bodyTint);
  if (u.bodyTint.a >= 1) {
    // With adaptiveContrast 0 this is 1 whatever the light, so a luma of 0.5 shifts the tint by
    // -0.5 * 0.2473, about -0.124.
    const float tl = mix(std::max(light, 0.25f * smoothstep(0.70f, 0.90f, backdropLuma)), 1.f, 1 - u.adaptiveContrast);
    v3 tc = clamp(tint + (from - mix(0.145f, 1.0f, tl)) * mix(0.2111f, 0.2473f, tl), 0, 1);
    const float shadeDepth =
        clamp((0.55f - backdropLuma) / 0.55f, 0, 1) * (1 - u.adaptiveContrast + u.adaptiveContrast * light * 0.65f);
    tc = tc * (1 - 0.10f * shadeDepth);
    c = mix(tc, grey(maxComponent(tc)), 0.14f * shadeDepth);
  } else if (u.bodyTint.a > 0 && maxComponent(tint) > 0.001f) {
    const float maxT = maxComponent(tint);
    const v3 rel = tint / maxT;
    const float red = tint.r > tint.b ? 1.f : 0.f;
    const float blackPeak =
        mix(mix(115 / 255.f, 147 / 255.f, red), mix(155 / 255.f, 173 / 255.f, red), u.adaptiveContrast);
    const v3 targetBlack = pow(tint, 2.2f) * blackPeak;
    const v3 targetWhite = pow(tint, 1.6f) * 0.80f;
    const v3 target = mix(targetBlack, targetWhite, backdropLuma);
    const float slope = 1.25f + 0.5f * (1 - backdropLuma);
    // The tint's strongest channel has rel 1 and absorbs nothing. A channel at 0 absorbs 1.25 to
    // 1.75, which can pass 1, hence the max with 0 below.
    const v3 absorption = pow(max(1.f - rel, 0.f), 1.2f) * slope;
    const float a = u.bodyTint.a;
    const v3 base = c * 0.80f;
    const v3 transmitted = max(base * (1.f - absorption * a), 0.f);
    const v3 reflected = (target - base * max(1.f - absorption, 0.f)) * a * rel;
    // The edges are reversed: 1 over a black backdrop, falling to 0 at luma 0.20.
    const float darkBlend = smoothstep(0.20f, 0, backdropLuma);
    v3 darkResult = targetBlack * std::pow(a, 1.25f);
    if (u.adaptiveContrast > 0.5f) {
      const v3 ambient = red > 0 ? v3{105 / 255.f, 55 / 255.f, 54 / 255.f} : v3{49 / 255.f, 73 / 255.f, 101 / 255.f};
      darkResult = mix(ambient, darkResult, a);
    }
    c = clamp(mix(transmitted + max(reflected, 0.f), darkResult, darkBlend), 0, 1);
  }
  return c;
}

v3 lobes(const GlassUniforms& u, v3 c, v2 shadeNormal, float d, float* side) {
  *side = shadeNormal.x * shadeNormal.x * (1 - smoothstep(u.lobeEnd.x, u.lobeEnd.y, d));
  // At lobeBody.x 0 the shade subtracts a flat grey; at 1 it subtracts in proportion to c, which
  // keeps the hue.
  return c - mix(grey(1), c, u.lobeBody.x) *
                 (u.bevelShade.g * (std::max(-shadeNormal.y, 0.f) * smoothstep(u.lobeTop.r, u.lobeTop.g, d) *
                                        (1 - smoothstep(u.lobeTop.b, u.lobeTop.a, d)) +
                                    u.lobeBody.y * *side));
}

}  // namespace tarvo::raster::effects::glass
