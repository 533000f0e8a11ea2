/*
 * Turns an edge normal and a light direction into the brightness of a rim. The light is scaled by
 * its larger component, and how near it lies to an axis then steers both the ambient term and the
 * key and kick highlights that rimBrightness adds up. The masks at the end depend on distance and
 * pixel size, not on the light.
 */
#include "raster/effects/glass_rim.h"

namespace tarvo::raster::effects::glass {
namespace {

// Brings the larger component to ±1, so {3, -4} gives {0.75, -1}; the floor keeps a zero light at
// {0, 0} instead of dividing by zero.
v2 lightSign(v2 light) { return light / std::max(std::max(std::fabs(light.x), std::fabs(light.y)), 0.0001f); }

}  // namespace

float rimEdgeFade(float t) { return 1 - smoothstep(0, 0.65f, t); }

float rimLightAxisAlignment(v2 s) { return std::fabs(std::fabs(s.x) - std::fabs(s.y)); }

float rimEdgeAmbient(v2 n, v2 light, float ambient) {
  const v2 axis = light / std::max(length(light), 0.0001f);
  const v2 sign = lightSign(light);
  const float parallel = 1 - std::fabs(dot(n, axis));
  return ambient * mix(1.f, parallel, rimLightAxisAlignment(sign));
}

v2 rimEdgeHighlights(v2 n, v2 local, v2 size, v2 light) {
  const v2 uv = clamp(local / size, 0, 1);
  const v2 corner = step(0, light);
  const v2 sign = lightSign(light);
  const v2 cornerProgress = {mix(uv.x, 1 - uv.x, corner.x), mix(uv.y, 1 - uv.y, corner.y)};
  // Progress starts at 0 in the corner the light vector points to. Multiplying by abs(sign) holds
  // it at 0 for a light along one axis, so the edge facing it keeps its highlight from end to end.
  const v2 keyProgress = cornerProgress * abs(sign);
  const float al = rimLightAxisAlignment(sign);
  const float start = mix(0.15f, 0.58f, al), end = mix(0.65f, 1.0f, al);
  const v2 ns = n * sign;
  const v2 keyFacing = smoothstep(start, end, ns), kickFacing = smoothstep(start, end, -ns);
  const float key = std::max(keyFacing.y * rimEdgeFade(keyProgress.x), keyFacing.x * rimEdgeFade(keyProgress.y));
  const v2 kickProgress = v2{1 - cornerProgress.x, 1 - cornerProgress.y} * abs(sign);
  const float kick = std::max(kickFacing.y * rimEdgeFade(kickProgress.x), kickFacing.x * rimEdgeFade(kickProgress.y));
  return {key, kick};
}

float rimBrightness(v2 n, v2 local, v2 size, v2 light, float keyIntensity, float kickIntensity, float ambient) {
  const v2 h = rimEdgeHighlights(n, local, size, light);
  return rimEdgeAmbient(n, light, ambient) + h.x * keyIntensity + h.y * kickIntensity;
}

float rimBrightness(v2 n, v2 local, v2 size, v2 light, float intensity, float ambient) {
  return rimBrightness(n, local, size, light, intensity, 0.3f * intensity, ambient);
}

float clearRimOpacity(float d, float pw, float appearance) {
  return mix(0.145f, 0.64f, appearance) * (1 - 0.7f * clamp(d, 0, 1)) * clamp((1 - d) / pw + 0.5f, 0, 1);
}

// Full up to d = 1.35 pw, half at 2.35 pw, gone from 3.35 pw.
float borderMask(float d, float pw) { return 1 - smoothstep(0, 2 * pw, d - 1.35f * pw); }

}  // namespace tarvo::raster::effects::glass
