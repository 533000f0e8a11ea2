// The registry of native kernels: one per effect program (gfx/effect_programs.h).
#pragma once

#include "shader_dialect.h"

#include <cstdint>

namespace tarvo::raster::effects {

using ShaderKernel = float4 (*)(float2 p, const Uniforms& u, const Child* children);
// A shader program over a row of points at once (count points in, count colours out, each
// colour equal to the one ShaderKernel gives for its point): one call per row instead of
// one per pixel, with the uniforms read once.
using ShaderRowKernel = void (*)(const float2* points, int count, const Uniforms& u, const Child* children,
                                 float4* out);
// A shader program's row straight to 8-bit pixels, for the source mode at full coverage: the
// bytes its clamped colours round to, stored in place of count pixels at px (red and blue
// swapped where bgra), where it can take all the points; else false, px untouched.
using ShaderBytesRowKernel = bool (*)(const float2* points, int count, const Uniforms& u, const Child* children,
                                      uint8_t* px, bool bgra);
using BlenderKernel = float4 (*)(float4 src, float4 dst, const Uniforms& u);
// Premultiplied colour in, premultiplied colour out; children are sampled at points of their
// own space.
using ColorFilterKernel = float4 (*)(float4 color, const Uniforms& u, const Child* children);

struct EffectKernel {
    uint32_t id;
    ShaderKernel shader = nullptr;
    BlenderKernel blender = nullptr;
    ColorFilterKernel colorFilter = nullptr;
    ShaderRowKernel shaderRow = nullptr;  // optional; the shader's row form
    ShaderBytesRowKernel shaderBytesRow = nullptr;  // optional; its row as source-mode bytes
};

// Null for an id without a kernel.
const EffectKernel* findEffectKernel(uint32_t id);

}  // namespace tarvo::raster::effects
