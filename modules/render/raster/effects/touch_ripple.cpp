/*
 * Shades one pixel from its position, the uniforms and an optional mask, keeping no state between
 * calls. touchRipple turns progress into a centre, a radius and fades, then builds both the disc
 * and the ring from rippleSoftCircle. Where the ring shows, thresholded triangle noise scaled by
 * the turbulence gives the glitter amount, which mixes the disc's colour towards the sparkle
 * colour.
 */
#include "raster/effects/touch_ripple.h"

#include <cmath>

namespace tarvo::raster::effects {
namespace {

using L = TouchRippleLayout;

constexpr float kPi = 3.1415926535897932384626f;

float sat(float v) { return clamp(v, 0, 1); }
// How far v has gone from a to b, held to 0..1: sub(0.4, 0.5, 0.45) is 0.5. Needs a < b.
float sub(float a, float b, float v) { return (clamp(v, a, b) - a) / (b - a); }
float2 f2(const Uniforms& u, uint32_t offset) { return {u.f(offset), u.f(offset + 4)}; }
float length(float2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
// The shading language's mod: x - y floor(x / y).
float gmod(float x, float y) { return x - y * std::floor(x / y); }

// A larger disc less a smaller one, 5% of the full radius r either side of the current edge.
float softRing(float2 q, float2 c, float r, float pr, float blur) {
  const float thickness = 0.05f * r;
  const float current = r * pr;
  return sat(rippleSoftCircle(q, c, current + thickness, blur) -
             rippleSoftCircle(q, c, std::max(current - thickness, 0.f), blur));
}

float glitter(float2 uv, float t, float sparkleAlpha) {
  const float v = rippleTriangleNoise(uv);
  float s = 0;
  for (int i = 0; i < 4; ++i) {
    const float w = v + std::sin(kPi * (t + 0.35f * float(i)));
    const float lo = 0.1f * float(i);
    // Four narrow bands of the noise light up, each with its own phase; sat keeps overlapping hits
    // at 1.
    if (w >= lo && w < lo + 0.05f) s += 1;
  }
  return sat(s) * sparkleAlpha;
}

float circleGrid(float2 coord, float2 centre, float2 rotation, float cell) {
  const float c = rotation.x, s = rotation.y;
  const float dx = centre.x - coord.x, dy = centre.y - coord.y;
  // Columns (c, -s) and (s, c).
  float2 q{c * dx + s * dy + centre.x, -s * dx + c * dy + centre.y};
  q = {gmod(q.x, cell) / 0.8f, gmod(q.y, cell) / 0.8f};
  // A cell of 0.2 spans 0.25 after the division, so its dot is centred at 0.125 with radius
  // 0.08125.
  const float nr = cell / 0.8f * 0.5f;
  const float r = 0.65f * nr;
  return rippleSoftCircle(q, {nr, nr}, r, 50 * r);
}

}  // namespace

float rippleSoftCircle(float2 q, float2 c, float r, float blur) {
  const float d = length({q.x - c.x, q.y - c.y});
  // A circle of no radius covers nothing (the quotient would be undefined at its centre).
  if (!(r > 0)) return 0;
  // The blur is relative to r: at 1, coverage falls from 1 at half the radius to 0 at one and a
  // half.
  return 1 - smoothstep(1 - blur / 2, 1 + blur / 2, d / r);
}

float rippleTriangleNoise(float2 n) {
  n = {fract(n.x * 5.3987f), fract(n.y * 5.4421f)};
  const float d = n.y * (n.x + 21.5351f) + n.x * (n.y + 14.3137f);
  n = {n.x + d, n.y + d};
  const float m = n.x * n.y;
  return fract(95.4307f * m) + fract(75.04961f * m) - 1;
}

float rippleTurbulence(float2 uv, const Uniforms& u) {
  uv = {uv.x * 0.8f, uv.y * 0.8f};
  const float g1 = circleGrid(uv, f2(u, L::kCircle1), f2(u, L::kRotation1), 0.17f);
  const float g2 = circleGrid(uv, f2(u, L::kCircle2), f2(u, L::kRotation2), 0.2f);
  const float g3 = circleGrid(uv, f2(u, L::kCircle3), f2(u, L::kRotation3), 0.275f);
  // The grids' sum lies in -1..2, giving 0.05 to 1.25 before the clamp, so turbulence dims glitter
  // but never removes it.
  return sat(0.45f + 0.8f * (g1 * g1 + g2 - g3) / 2);
}

float4 touchRipple(float2 p, const Uniforms& u, const Child* children) {
  const float progress = u.f(L::kProgress);
  const float fadeIn = sub(0, 0.13f, progress);
  const float scaleIn = sub(0, 1, progress);
  const float fadeOutNoise = sub(0.4f, 0.5f, progress);
  const float fadeOutRipple = sub(0.4f, 1, progress);
  const float2 touch = f2(u, L::kTouch), origin = f2(u, L::kOrigin);
  // The centre reaches the origin at half progress and stays there.
  const float toCentre = sat(2 * progress);
  const float2 centre{mix(touch.x, origin.x, toCentre), mix(touch.y, origin.y, toCentre)};
  const float maxRadius = u.f(L::kMaxRadius);
  const float4 color = u.f4(L::kColor), sparkle = u.f4(L::kSparkleColor);

  const float ring = softRing(p, centre, maxRadius, scaleIn, 1);
  const float2 resolution = f2(u, L::kResolutionScale), noiseScale = f2(u, L::kNoiseScale);
  const float2 uv{p.x * resolution.x, p.y * resolution.y};
  // Snaps to the noise cell's corner so that its pixels glitter together; noiseScale must not be
  // zero.
  const float2 densityUv{uv.x - gmod(uv.x, noiseScale.x), uv.y - gmod(uv.y, noiseScale.y)};
  // Full from progress 0.13 to 0.4, gone by 0.5, while the disc fades until 1.
  const float noiseFade = std::min(fadeIn, 1 - fadeOutNoise);
  // The turbulence only matters where the glitter shows.
  float glitterAmount = 0;
  if (ring > 0 && noiseFade > 0) {
    glitterAmount = glitter(densityUv, u.f(L::kNoisePhase), sparkle.a) * ring * noiseFade;
    if (glitterAmount != 0) glitterAmount *= rippleTurbulence(uv, u);
  }
  const float waveAlpha =
      rippleSoftCircle(p, centre, maxRadius * scaleIn, 1) * std::min(fadeIn, 1 - fadeOutRipple) * color.a;
  const float4 wave{color.r * waveAlpha, color.g * waveAlpha, color.b * waveAlpha, waveAlpha};
  const float4 glitterColour{sparkle.r * sparkle.a, sparkle.g * sparkle.a, sparkle.b * sparkle.a, sparkle.a};
  float mask = 1;
  if (u.f(L::kHasMask) == 1) mask = children[0].eval(p).a > 0 ? 1.f : 0.f;
  return mix(wave, glitterColour, glitterAmount) * mask;
}

}  // namespace tarvo::raster::effects
