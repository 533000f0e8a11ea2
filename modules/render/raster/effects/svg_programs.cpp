/*
 * Computes colours in floats but lands each channel on an 8-bit level before any premultiplying;
 * the blender works on straight colours.
 */
#include "raster/effects/svg_programs.h"

#include <cmath>

namespace tarvo::raster::effects {
namespace {

float4 unpremul(const float4& c) {
  // Written negated so that a NaN alpha, like zero, gives transparent black.
  if (!(c.a > 0)) return {0, 0, 0, 0};
  return {c.r / c.a, c.g / c.a, c.b / c.a, c.a};
}

// Truncates: 0.5 becomes 127/255 here, but 128/255 in svgSourceColor, which adds a half.
float steps(float v) { return std::floor(clamp(v * 255, 0, 255)) / 255; }

}  // namespace

float4 svgArithmetic(float4 src, float4 dst, const Uniforms& u) {
  const float4 k = u.f4(0);
  const float4 s = unpremul(src), d = unpremul(dst);
  auto channel = [&](float sc, float dc) { return steps(k.r * sc * dc + k.g * sc + k.b * dc + k.a); };
  const float4 v{channel(s.r, d.r), channel(s.g, d.g), channel(s.b, d.b), channel(s.a, d.a)};
  return {v.r * v.a, v.g * v.a, v.b * v.a, v.a};
}

float4 svgSourceColor(float4 color, const Uniforms&, const Child*) {
  auto q = [](float c) { return std::floor(c * 255 + 0.5f) / 255; };
  return {q(color.r), q(color.g), q(color.b), q(color.a)};
}

}  // namespace tarvo::raster::effects
