// A clamped gradient ramp over many positions at once, in float lanes (gradient_rows.cpp,
// compiled once per instruction set): the colours the one-pixel ramp gives, bit for bit.
#pragma once

#include "lanes/targets.h"

#include <cstdint>

namespace tarvo::raster {

// A ramp of at most kMaxStops stops, laid out for the lanes: interval j runs from stop j − 1
// to stop j.
struct RampLanes {
  static constexpr int kMaxStops = 8;
  int stops = 0;
  float position[kMaxStops] = {};                           // the stops' positions
  float from[kMaxStops] = {}, span[kMaxStops] = {};         // interval j's start and length
  float lower[4][kMaxStops] = {}, step[4][kMaxStops] = {};  // per channel: stop j − 1's and the rise to stop j
  float first[4] = {}, last[4] = {};                        // the end stops' premultiplied colours
  // When every interval's length is a power of two (or 0), 1 / length: dividing by such a
  // length and multiplying by its reciprocal give the same float (both round the same
  // real), so the weight takes a multiplication. Otherwise exactSpans is false.
  bool exactSpans = false;
  float reciprocal[kMaxStops] = {};
  // Every stop's alpha is 1: the colours' alpha is 1 wherever the position is finite.
  bool opaque = false;
  // Every interval's length is a power of two (exactSpans) above 0 and each channel's lerp
  // ends, lower and lower + step as floats, lie in 0…1: where the ramp keeps its lerp, the
  // weight lies in 0…1 and the lerp, monotonic in it, between its ends, so clamping it
  // changes nothing.
  bool plain = false;
};

// Where a row's pixel centres fall along a linear, radial, sweep or two-point conical
// gradient: the map to the
// gradient's space (u = m0·px + uy + m2, v = m3·px + vy + m5 for px = x + i + ½, uy and vy
// the row's share) and the kind's position, as the one-pixel code computes them.
struct GradientPositions {
  enum Kind { kLinear, kRadial, kSweep, kConical } kind = kLinear;
  const float* geometry = nullptr;  // the gradient's geometry as decoded
  float m[6] = {};
  float uy = 0, vy = 0;
  float dx = 0, dy = 0, len2 = 0;  // a linear gradient's direction and its squared length (> 0)
  // The reciprocal of the kind's last divisor (a linear gradient's len2, a radial one's
  // radius, a sweep's span of degrees) where that is a power of two, which makes the
  // division a multiplication of the same float; 0 where it is not.
  float exactReciprocal = 0;
  // How rampOver8888 takes the positions into 0…1 before its clamped ramp: clamped, or
  // repeated (t − ⌊t⌋) or mirrored (t − 2⌊t/2⌋, folded back above 1) as the one-pixel tile does.
  enum Tiling { kClamped, kRepeated, kMirrored } tiling = kClamped;
};

struct GradientRowKernels {
  // t[i] for count pixels from x (NaN where a conical gradient has no circle through the
  // pixel).
  void (*positions)(const GradientPositions& g, int x, int count, float* t);
  // The colours (premultiplied r, g, b, a) at positions t[0…n): t clamped to 0…1, the end
  // stops' colours at or beyond the ends, between them the unpremultiplied stops mixed,
  // clamped and premultiplied; transparent where t is not finite.
  void (*clampedRamp)(const RampLanes& ramp, const float* t, int n, float* out);
  // positions() and clampedRamp() of count pixels from x, each colour times alpha, then
  // source-over the count 8888 pixels at px under coverage (null: all fully covered; 0
  // keeps a pixel): the bytes colorsOverRow8888 gives those colours, without them passing
  // through memory. bgra: the pixels take red in byte 2.
  void (*rampOver8888)(const GradientPositions& g, const RampLanes& ramp, int x, int count, float alpha,
                       const uint8_t* coverage, bool bgra, uint8_t* px);
};
TARVO_LANES_DECLARE(extern const GradientRowKernels kGradientRowKernels)

const GradientRowKernels& gradientRowKernels();
const GradientRowKernels& gradientRowKernels(lanes::Target target);

}  // namespace tarvo::raster
