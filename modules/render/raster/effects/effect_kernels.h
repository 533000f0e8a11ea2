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
// The pixel centres of a row in a program's space, as its map gives them: point i is
// (m0·px + uy + m2, m3·px + vy + m5) for px = (x + i) + ½, in that order (mappedRowCentres'
// points), uy and vy the row's share of the map.
struct RowCentres {
  int x = 0;
  float m[6] = {};
  float uy = 0, vy = 0;
};
// The row form's colours at a row's centres, clamped as a runtime shader's are (alpha to
// 0…1, each channel to 0…alpha) and put onto count fully covered 8888 pixels at px,
// source-over (src: source), red first or blue first (bgra): the bytes clampedColorsOverRow8888
// gives for them, written from the program's own lanes, the points worked out only where the
// program needs them. False, px untouched, where the program cannot take these pixels in this
// mode (the caller then puts the row form's colours over them).
using ShaderRowOverKernel = bool (*)(const RowCentres& row, int count, const Uniforms& u, const Child* children,
                                     uint8_t* px, bool bgra, bool src);
using BlenderKernel = float4 (*)(float4 src, float4 dst, const Uniforms& u);
// Premultiplied colour in, premultiplied colour out; children are sampled at points of their
// own space.
using ColorFilterKernel = float4 (*)(float4 color, const Uniforms& u, const Child* children);

struct EffectKernel {
  uint32_t id;
  ShaderKernel shader = nullptr;
  BlenderKernel blender = nullptr;
  ColorFilterKernel colorFilter = nullptr;
  ShaderRowKernel shaderRow = nullptr;          // optional; the shader's row form
  ShaderRowOverKernel shaderRowOver = nullptr;  // optional, with shaderRow; its colours onto pixels
};

// Null for an id without a kernel.
const EffectKernel* findEffectKernel(uint32_t id);

}  // namespace tarvo::raster::effects
