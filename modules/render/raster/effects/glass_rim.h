// The rim lighting the glass body, the refraction programs and the container programs share:
// ambient light along the edge, key and kick highlights from the light direction, and the
// rim's masks.
#pragma once

#include "raster/effects/glass_math.h"

namespace tarvo::raster::effects::glass {

inline constexpr float kDefaultEdgeAmbient = 0.1f;

float rimEdgeFade(float t);
float rimLightAxisAlignment(v2 s);
float rimEdgeAmbient(v2 n, v2 light, float ambient);
// (key, kick) highlight weights at a point of a surface of the given size.
v2 rimEdgeHighlights(v2 n, v2 local, v2 size, v2 light);
float rimBrightness(v2 n, v2 local, v2 size, v2 light, float keyIntensity, float kickIntensity, float ambient);
// The one-intensity form: kick at 0.3 of the key.
float rimBrightness(v2 n, v2 local, v2 size, v2 light, float intensity, float ambient);
float clearRimOpacity(float d, float pw, float appearance);
float borderMask(float d, float pw);

}  // namespace tarvo::raster::effects::glass
