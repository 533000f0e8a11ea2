// The registry of native kernels: one per effect program (gfx/effect_programs.h).
#pragma once

#include "shader_dialect.h"

#include <cstdint>

namespace tarvo::raster::effects {

using ShaderKernel = float4 (*)(float2 p, const Uniforms& u, const Child* children);
using BlenderKernel = float4 (*)(float4 src, float4 dst, const Uniforms& u);
// Premultiplied colour in, premultiplied colour out.
using ColorFilterKernel = float4 (*)(float4 color, const Uniforms& u);

struct EffectKernel {
    uint32_t id;
    ShaderKernel shader = nullptr;
    BlenderKernel blender = nullptr;
    ColorFilterKernel colorFilter = nullptr;
};

// Null for an id without a kernel.
const EffectKernel* findEffectKernel(uint32_t id);

}  // namespace tarvo::raster::effects
