// The colour arithmetic the shaders, the image shader and the colour filters share, kept
// inline because it runs once per pixel.
#pragma once

#include "pixel_format.h"
#include "shading.h"

#include <algorithm>

namespace tarvo::raster::shading {

// Inlined into the per-pixel gradient and image paths.
[[gnu::always_inline]] inline PremulColor premul(const UnpremulColor& c) {
  float a = std::clamp(c.a, 0.f, 1.f);
  return {std::clamp(c.r, 0.f, 1.f) * a, std::clamp(c.g, 0.f, 1.f) * a, std::clamp(c.b, 0.f, 1.f) * a, a};
}

inline PremulColor lerp(const PremulColor& a, const PremulColor& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

}  // namespace tarvo::raster::shading
