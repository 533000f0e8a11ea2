// The programs SVG content uses for 8-bit exact results: the arithmetic composite as a
// blender (uniform k, a 4-vector) and the source-colour quantiser as a colour filter.
#pragma once

#include "raster/effects/shader_dialect.h"

namespace tarvo::raster::effects {

// With s and d the source and destination unpremultiplied, v = k.x s d + k.y s + k.z d + k.w
// per channel, v = floor(clamp(255 v, 0, 255)) / 255, premultiplied again.
float4 svgArithmetic(float4 src, float4 dst, const Uniforms& u);

// Each channel rounded to the nearest multiple of 1/255.
float4 svgSourceColor(float4 color, const Uniforms& u, const Child* children);

}  // namespace tarvo::raster::effects
