/*
 * Reads the backdrop for glass surfaces, softening reads beyond the captured region and averaging
 * nine probes into one colour.
 */
#include "raster/effects/glass_backdrop.h"

namespace tarvo::raster::effects::glass {

v3 BackdropSampler::sample(v2 c) const {
  const v2 beyond = max(max(visibleMin - c, c - visibleMax), 0.f);
  const float outside = length(beyond);
  const v3 s = rgb(bg->eval({c.x, c.y}));
  if (outside <= 0) return s;
  // The raw sample's share falls from 1 at the border to 0.35 once outside reaches the padding.
  const float w = 1 - 0.65f * smoothstep(0, std::max(capturePadding, 1.f), outside);
  const v2 clamped = clamp(c, visibleMin, visibleMax);
  return mix(rgb(bg->eval({clamped.x, clamped.y})), s, w);
}

v2 BackdropSampler::probePoint(int sx, int sy) {
  // For 0, 1, 2 this gives x = 0.1147, 0.433, 0.7513.
  return fract(v2{float(sx), float(sy)} * 0.3183f + v2{0.1147f, 0.2371f});
}

v3 BackdropSampler::scheme(v2 size, v2 screenPos, v2 x, v2 y) const {
  v3 sum;
  for (int sy = 0; sy < 3; ++sy)
    for (int sx = 0; sx < 3; ++sx) {
      const v2 g = probePoint(sx, sy);
      if (sharedProbe) {
        const v2 at = g * sharedProbeSize;
        sum += rgb(materialProbe->eval({at.x, at.y}));
      } else {
        sum += sample(screenPos + x * (g.x * size.x) + y * (g.y * size.y));
      }
    }
  return sum / 9.f;
}

}  // namespace tarvo::raster::effects::glass
