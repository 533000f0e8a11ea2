// Compiled once per instruction set (tarvo_lane_kernels): everything here is in the target's
// namespace.
#include "falloff_rows.h"

#include "lanes/lanes.h"

#include <math.h>

namespace tarvo::raster::TARVO_LANES_NS {

namespace {

using lanes::F32;
using lanes::I32;
constexpr int kStep = lanes::kLanesOf<F32>;
using F64 = lanes::Vec<double, kStep>;

[[gnu::always_inline]] inline F32 tapOf(const FalloffProgram& f, F32 u, F32 w);

// A span along which the shader point does not move (an edge of a ring, where the offsets
// change only across the edge): its point, from the barycentrics' first values in double.
// Such a span takes one tap for all its pixels.
bool steadyPoint(const FalloffSpan& s, float* u, float* w) {
  const double step2 = -s.step0 - s.step1;
  const double uStep = s.u[0] * s.step0 + s.u[1] * s.step1 + s.u[2] * step2;
  const double wStep = s.w[0] * s.step0 + s.w[1] * s.step1 + s.w[2] * step2;
  if (uStep != 0 || wStep != 0) return false;
  const double base2 = 1 - s.base0 - s.base1;
  *u = float(s.u[0] * s.base0 + s.u[1] * s.base1 + s.u[2] * base2);
  *w = float(s.w[0] * s.base0 + s.w[1] * s.base1 + s.w[2] * base2);
  return __builtin_isfinite(*u) && __builtin_isfinite(*w);
}

// Lane by lane what the mesh walk, the program and its ramp child compute for one point, in
// the same order: barycentrics from doubles, the shader point, its radial distance and the
// ramp's linear tap. False when a point is not finite.
[[gnu::always_inline]] inline bool taps(const FalloffProgram& f, const FalloffSpan& s, int first, int lanesUsed,
                                        float* out) {
  F64 k;
  for (int l = 0; l < kStep; ++l) k[l] = double(first + l);
  const F32 l0 = __builtin_convertvector(s.base0 + k * s.step0, F32);
  const F32 l1 = __builtin_convertvector(s.base1 + k * s.step1, F32);
  const F32 l2 = 1.f - l0 - l1;
  const F32 u = s.u[0] * l0 + s.u[1] * l1 + s.u[2] * l2;
  const F32 w = s.w[0] * l0 + s.w[1] * l1 + s.w[2] * l2;
  // A point that is not finite would go through the inverse map in the one-point path
  // (lanes past the span's end are left out).
  F32 finiteTest = (u - u) + (w - w);
  if (lanesUsed < kStep)
    finiteTest = lanes::select(__builtin_convertvector(k, F32) < float(first + lanesUsed), finiteTest, F32{});
  if (!lanes::allZero(lanes::bitcast<lanes::U32>(finiteTest))) return false;
  const F32 tap = tapOf(f, u, w);
  if (lanesUsed == kStep) {
    lanes::store(out, tap);
  } else {
    for (int l = 0; l < lanesUsed; ++l) out[l] = tap[l];
  }
  return true;
}

// The ramp's tap at shader points (u, w): their radial distance, the position along the
// ramp and the linear tap of its two texels, clamped at its ends, as the program takes it.
[[gnu::always_inline]] inline F32 tapOf(const FalloffProgram& f, F32 u, F32 w) {
  const F32 squares = u * u + w * w;
  F32 radial;
  for (int l = 0; l < kStep; ++l) radial[l] = sqrtf(squares[l]);
  F32 fx = f.correction * (1.f - radial) * 128.f - 0.5f;
  // Held within [-1, width] (NaN to -1): both taps then clamp to an end texel.
  const F32 low = lanes::splat<F32>(-1.f), high = lanes::splat<F32>(float(f.rampWidth));
  fx = lanes::select(fx >= low, fx, low);
  fx = lanes::select(fx > high, high, fx);
  I32 x0 = __builtin_convertvector(fx, I32);
  x0 = lanes::select(__builtin_convertvector(x0, F32) > fx, x0 - 1, x0);
  const F32 kx = fx - __builtin_convertvector(x0, F32);
  F32 tap;
  const int last = f.rampWidth - 1;
  if (lanes::allZero(lanes::bitcast<lanes::U32>(x0 < last))) {
    // Every lane at or past the last texel (the umbra): both taps are that texel.
    tap = lanes::splat<F32>(f.padded[last + 1]);
  } else {
    // The ramp is padded with its end texels (see FalloffProgram), so x0 + 1 indexes it
    // directly for x0 in [-1, width].
    F32 a, b;
    for (int l = 0; l < kStep; ++l) {
      a[l] = f.padded[x0[l] + 1];
      b[l] = f.padded[x0[l] + 2];
    }
    tap = a + (b - a) * kx;
  }
  return tap;
}

// The colour times a pixel's tap, the program's clamp to premultiplied 0…alpha, the walk's
// clamp again and the paint's alpha, for kStep pixels one channel a register.
struct StepColors {
  F32 c[4];
};
[[gnu::always_inline]] inline StepColors colorsOf(const FalloffProgram& f, const FalloffSpan& s, F32 tap) {
  const F32 zero{}, one = lanes::splat<F32>(1.f);
  StepColors out;
  for (int ch = 0; ch < 4; ++ch) out.c[ch] = f.premul[ch] * tap;
  const F32 alpha = lanes::max(zero, lanes::min(one, out.c[3]));
  for (int ch = 0; ch < 4; ++ch) out.c[ch] = lanes::max(zero, lanes::min(alpha, out.c[ch]));
  const F32 again = lanes::max(zero, lanes::min(one, out.c[3]));
  for (int ch = 0; ch < 4; ++ch) out.c[ch] = lanes::max(zero, lanes::min(again, out.c[ch])) * s.paintAlpha;
  return out;
}

bool spanTaps(const FalloffProgram& f, const FalloffSpan& s, int count, float* tap);

bool falloffColors(const FalloffProgram& f, const FalloffSpan& s, int count, float* scratch, float* out) {
  if (!spanTaps(f, s, count, scratch)) return false;
  // A pixel's four channels at once.
  const lanes::F32x4 premul = lanes::load<lanes::F32x4>(f.premul);
  const lanes::F32x4 zero{}, one = lanes::splat<lanes::F32x4>(1.f);
  for (int i = 0; i < count; ++i) {
    const lanes::F32x4 c = premul * scratch[i];
    const lanes::F32x4 alpha = lanes::max(zero, lanes::min(one, lanes::splat<lanes::F32x4>(c[3])));
    const lanes::F32x4 clamped = lanes::max(zero, lanes::min(alpha, c));
    const lanes::F32x4 again = lanes::max(zero, lanes::min(one, lanes::splat<lanes::F32x4>(clamped[3])));
    lanes::store(out + size_t(i) * 4, lanes::max(zero, lanes::min(again, clamped)) * s.paintAlpha);
  }
  return true;
}

// The colours source-over onto fully covered 8888 pixels as the float row blend does it:
// out = colour + pixel·(1 − colour alpha), each pixel byte · 1/255, rounded as unitToByte
// does; a step whose colours are all transparent leaves its pixels as they are.
template <bool Bgra>
void overPixels(const FalloffProgram& f, const FalloffSpan& s, const float* tap, int count, uint8_t* px) {
  using lanes::U32;
  constexpr float k = 1.f / 255.f;
  // The umbra's steps all take the last texel, a steady span's all its one tap: their
  // colours are worked out once.
  const F32 umbraTap = lanes::splat<F32>(count > 0 && tap[0] == tap[count - 1] ? tap[0] : f.padded[f.rampWidth]);
  const StepColors umbra = colorsOf(f, s, umbraTap);
  // Those colours over the same pixels give the same bytes: a step of them over the pixels
  // the last such step had (a plain background under a shadow) takes its bytes again.
  bool remembered = false;
  U32 rememberedIn{}, rememberedOut{};
  int i = 0;
  for (; i + kStep <= count; i += kStep) {
    const F32 t = lanes::load<F32>(tap + i);
    if (lanes::allZero(lanes::bitcast<U32>(t))) continue;
    const bool steady = lanes::allZero(lanes::bitcast<U32>(t != umbraTap));
    uint8_t* p = px + size_t(i) * 4;
    const U32 pixels = lanes::load<U32>(p);
    if (steady && remembered && lanes::allZero(pixels ^ rememberedIn)) {
      lanes::store(p, rememberedOut);
      continue;
    }
    const StepColors c = steady ? umbra : colorsOf(f, s, t);
    const F32 keep = 1.f - c.c[3];
    U32 result{};
    for (int ch = 0; ch < 4; ++ch) {
      const int from = Bgra && ch != 3 ? 2 - ch : ch;  // the channel the pixel's byte ch holds
      const F32 d = __builtin_convertvector((pixels >> (8 * ch)) & 255u, F32) * k;
      const F32 out = c.c[from] + d * keep;
      result |= lanes::bitcast<U32>(lanes::unitToBytes32(out)) << (8 * ch);
    }
    lanes::store(p, result);
    if (steady) remembered = true, rememberedIn = pixels, rememberedOut = result;
  }
  if (i < count) {
    // The last pixels one at a time, through the same lanes.
    float last[kStep] = {};
    for (int l = 0; l < count - i; ++l) last[l] = tap[i + l];
    uint8_t bytes[kStep * 4] = {};
    for (int l = 0; l < (count - i) * 4; ++l) bytes[l] = px[size_t(i) * 4 + l];
    overPixels<Bgra>(f, s, last, kStep, bytes);
    for (int l = 0; l < (count - i) * 4; ++l) px[size_t(i) * 4 + l] = bytes[l];
  }
}

// The span's taps into tap (count + kStep floats): one for a steady span, else one a pixel.
bool spanTaps(const FalloffProgram& f, const FalloffSpan& s, int count, float* tap) {
  float u, w;
  if (steadyPoint(s, &u, &w)) {
    const float t = tapOf(f, lanes::splat<F32>(u), lanes::splat<F32>(w))[0];
    for (int i = 0; i < count; ++i) tap[i] = t;
    return true;
  }
  for (int i = 0; i < count; i += kStep)
    if (!taps(f, s, i, count - i < kStep ? count - i : kStep, tap + i)) return false;
  return true;
}

bool falloffOver(const FalloffProgram& f, const FalloffSpan& s, int count, float* scratch, uint8_t* px, bool bgra) {
  if (!spanTaps(f, s, count, scratch)) return false;
  if (bgra) overPixels<true>(f, s, scratch, count, px);
  else overPixels<false>(f, s, scratch, count, px);
  return true;
}

}  // namespace

extern const FalloffRowKernels kFalloffRowKernels = {falloffColors, falloffOver};

}  // namespace tarvo::raster::TARVO_LANES_NS
