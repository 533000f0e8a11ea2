/*
 * Blends one premultiplied colour in plain floats, and picks the row kernels that do the same in
 * lanes. Both instantiate the formulas of blend_formulas.inc, here with bool masks and float
 * values. The helpers must stand before that include, since argument-dependent lookup finds
 * nothing for floats.
 */
#include "blend.h"

#include "blend_rows.h"

#include <cmath>

namespace tarvo::raster {

namespace {

// The formulas' operations for one pixel's floats (blend_rows.cpp has them for lanes).
[[gnu::always_inline]] inline float sel(bool mask, float a, float b) { return mask ? a : b; }
[[gnu::always_inline]] inline bool andNot(bool m, bool n) { return m && !n; }
[[gnu::always_inline]] inline bool lessThan(float a, float b) { return a < b; }
[[gnu::always_inline]] inline bool lessEqual(float a, float b) { return a <= b; }
[[gnu::always_inline]] inline bool equal(float a, float b) { return a == b; }
[[gnu::always_inline]] inline float squareRoot(float v) { return std::sqrt(v); }

#include "blend_formulas.inc"

}  // namespace

PremulColor blend(gfx::BlendMode mode, const PremulColor& s, const PremulColor& d) {
  const BlendChannels<float> o = blendChannels<float>(int(mode), {s.r, s.g, s.b, s.a}, {d.r, d.g, d.b, d.a});
  return {o.r, o.g, o.b, o.a};
}

const BlendRowKernels& blendRowKernels(lanes::Target target) { return TARVO_LANES_PICK(target, kBlendRowKernels); }

const BlendRowKernels& blendRowKernels() {
  // Concurrent first callers wait for one initialisation; later calls reuse its table.
  static const BlendRowKernels& kernels = blendRowKernels(lanes::bestTarget());
  return kernels;
}

}  // namespace tarvo::raster
