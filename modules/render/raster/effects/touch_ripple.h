// The touch-feedback ripple program: a soft disc that grows from the touch point towards the
// origin, with a band of glittering noise along its edge. In 32-bit floats, like the program.
#pragma once

#include "raster/effects/shader_dialect.h"

namespace tarvo::raster::effects {

// Uniform offsets in the program's block (declaration order, packed).
struct TouchRippleLayout {
  static constexpr uint32_t kOrigin = 0, kTouch = 8, kProgress = 16, kMaxRadius = 20, kResolutionScale = 24,
                            kNoiseScale = 32, kHasMask = 40, kNoisePhase = 44, kTurbulencePhase = 48, kCircle1 = 52,
                            kCircle2 = 60, kCircle3 = 68, kRotation1 = 76, kRotation2 = 84, kRotation3 = 92,
                            kColor = 100, kSparkleColor = 116, kSize = 132;
};

// The pieces of the program, for tests.
float rippleSoftCircle(float2 q, float2 c, float r, float blur);
float rippleTriangleNoise(float2 n);
float rippleTurbulence(float2 uv, const Uniforms& u);

// The program at position p (device pixels of the box); premultiplied colour. The child is
// sampled only when in_hasMask is 1.
float4 touchRipple(float2 p, const Uniforms& u, const Child* children);

}  // namespace tarvo::raster::effects
