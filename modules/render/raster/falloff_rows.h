// The shadow rings' falloff over a span of a mesh triangle, in float lanes (falloff_rows.cpp,
// compiled once per instruction set): the colours the mesh walk gives a falloff-correction
// program read through its clamped ramp, bit for bit, without a call per point.
#pragma once

#include "lanes/targets.h"

#include <cstdint>
#include <optional>

namespace tarvo::raster {

struct ShaderNode;

// What a falloff-correction program with a one-row ramp child needs per pixel.
struct FalloffProgram {
  static constexpr int kMaxRamp = 256;
  float correction = 0;
  float premul[4] = {};  // the colour, premultiplied and snapped to 1/255 steps
  int rampWidth = 0;     // 1 … kMaxRamp
  // The ramp texels' alphas as unit floats, texel i at i + 1, with the first texel once
  // before them and the last twice after: a tap at x0 in [-1, width] reads x0 + 1 and
  // x0 + 2 as the clamped taps would.
  float padded[kMaxRamp + 3] = {};
};

// One span of a triangle's row: the barycentrics at its first pixel centre and their step
// per pixel (double, as the mesh walk takes them), the vertices' shader coordinates, and the
// paint's alpha applied after the program's clamp.
struct FalloffSpan {
  double base0 = 0, base1 = 0, step0 = 0, step1 = 0;
  float u[3] = {}, w[3] = {};
  float paintAlpha = 1;
};

struct FalloffRowKernels {
  // count premultiplied colours (r, g, b, a) of the span into out; scratch holds count +
  // 8 floats. False (out unspecified) when a point is not finite, which the one-point path
  // maps differently.
  bool (*colors)(const FalloffProgram& program, const FalloffSpan& span, int count, float* scratch, float* out);
  // The same colours source-over onto count fully covered 8888 pixels, the bytes
  // colorsOverRow8888 gives them; false (pixels untouched) where colors() is false.
  bool (*over)(const FalloffProgram& program, const FalloffSpan& span, int count, float* scratch, uint8_t* px,
               bool bgra);
};
TARVO_LANES_DECLARE(extern const FalloffRowKernels kFalloffRowKernels)

// The program and its ramp when node is the falloff-correction program, placed without a
// map of its own, whose child is a one-row image sampled linearly and clamped, also without
// a map (the shadow rings' paint); none for any other shader.
std::optional<FalloffProgram> falloffProgramOf(const ShaderNode& node);

// Null for the scalar target (the mesh walk's own path is the reference).
const FalloffRowKernels* falloffRowKernels(lanes::Target target);

}  // namespace tarvo::raster
