// Compiled once per instruction set (tarvo_lane_kernels): everything here is in the target's
// namespace.
#include "blend_rows.h"

#include "lanes/lanes.h"

#include <math.h>
#include <string.h>

#if defined(__F16C__)
#include <immintrin.h>
#endif

namespace tarvo::raster::TARVO_LANES_NS {

namespace {

using lanes::F32;
using I32 = lanes::I32;
constexpr int kStep = lanes::kLanesOf<F32>;

// The formulas' operations over lanes.
[[gnu::always_inline]] inline F32 sel(I32 mask, F32 a, F32 b) { return lanes::select(mask, a, b); }
[[gnu::always_inline]] inline I32 andNot(I32 m, I32 n) { return m & ~n; }
[[gnu::always_inline]] inline I32 lessThan(F32 a, F32 b) { return a < b; }
[[gnu::always_inline]] inline I32 lessEqual(F32 a, F32 b) { return a <= b; }
[[gnu::always_inline]] inline I32 equal(F32 a, F32 b) { return a == b; }
[[gnu::always_inline]] inline F32 squareRoot(F32 v) {
  for (int l = 0; l < kStep; ++l) v[l] = sqrtf(v[l]);
  return v;
}

#include "blend_formulas.inc"

// kStep 8888 pixels at p as unit floats in r, g, b, a order (loadPixel's values).
[[gnu::always_inline]] inline BlendChannels<F32> unitChannels(const uint8_t* p, bool bgra, I32 bytes[4]) {
  const I32 words = lanes::load<I32>(p);  // one pixel a lane, channel k in bits 8k…8k+7
  for (int k = 0; k < 4; ++k) bytes[k] = (words >> (8 * k)) & 255;
  const int red = bgra ? 2 : 0, blue = bgra ? 0 : 2;
  return {lanes::bytesToUnit(bytes[red]), lanes::bytesToUnit(bytes[1]), lanes::bytesToUnit(bytes[blue]),
          lanes::bytesToUnit(bytes[3])};
}

// kStep colours of four floats, srcStep floats apart.
[[gnu::always_inline]] inline BlendChannels<F32> floatChannels(const float* src, int srcStep) {
  if (srcStep == 0)
    return {lanes::splat<F32>(src[0]), lanes::splat<F32>(src[1]), lanes::splat<F32>(src[2]), lanes::splat<F32>(src[3])};
  float channels[4][kStep];
  for (int l = 0; l < kStep; ++l)
    for (int k = 0; k < 4; ++k) channels[k][l] = src[l * srcStep + k];
  return {lanes::load<F32>(channels[0]), lanes::load<F32>(channels[1]), lanes::load<F32>(channels[2]),
          lanes::load<F32>(channels[3])};
}

// kStep pixels: the colours s blended onto the pixels' bytes at dst, mixed by coverage and
// stored; the arithmetic of blend(), of the loop's coverage mix and of storePixel(), lane by
// lane. Without coverage (Covered false: every pixel fully covered) nothing is mixed or kept,
// so the step is the blend and the store alone.
template <bool Covered>
[[gnu::always_inline]] inline void blendStepOf(int mode, const BlendChannels<F32>& s, uint8_t* dst,
                                               const uint8_t* coverage, bool bgra) {
  I32 bytes[4];
  const BlendChannels<F32> d = unitChannels(dst, bgra, bytes);
  const int red = bgra ? 2 : 0, blue = bgra ? 0 : 2;
  BlendChannels<F32> o = blendChannels<F32>(mode, s, d);
  if constexpr (!Covered) {
    const I32 r = lanes::unitToBytes32(o.r), g = lanes::unitToBytes32(o.g), b = lanes::unitToBytes32(o.b);
    lanes::store(dst, (bgra ? b : r) | g << 8 | (bgra ? r : b) << 16 | lanes::unitToBytes32(o.a) << 24);
    return;
  }
  // coverage 0: the pixel keeps its bytes
  const I32 cov = lanes::convert<I32>(lanes::load<lanes::Rebind<uint8_t, I32>>(coverage));
  const I32 keep = cov == 0;
  const I32 partial = cov < 255;
  const F32 t = lanes::convert<F32>(cov) / 255.f;
  o.r = sel(partial, d.r + (o.r - d.r) * t, o.r);
  o.g = sel(partial, d.g + (o.g - d.g) * t, o.g);
  o.b = sel(partial, d.b + (o.b - d.b) * t, o.b);
  o.a = sel(partial, d.a + (o.a - d.a) * t, o.a);
  // (In registers: an array of the four, zeroed first, was cleared through memory each step.)
  const I32 r = lanes::select(keep, bytes[red], lanes::unitToBytes32(o.r));
  const I32 g = lanes::select(keep, bytes[1], lanes::unitToBytes32(o.g));
  const I32 b = lanes::select(keep, bytes[blue], lanes::unitToBytes32(o.b));
  const I32 a = lanes::select(keep, bytes[3], lanes::unitToBytes32(o.a));
  lanes::store(dst, (bgra ? b : r) | g << 8 | (bgra ? r : b) << 16 | a << 24);
}

[[gnu::always_inline]] inline void blendStep(int mode, const BlendChannels<F32>& s, uint8_t* dst,
                                             const uint8_t* coverage, bool bgra) {
  if (coverage) blendStepOf<true>(mode, s, dst, coverage, bgra);
  else blendStepOf<false>(mode, s, dst, nullptr, bgra);
}

// The last few pixels of a row through one padded step (the padding keeps its bytes:
// coverage 0); step(colours, pixels, coverage) blends one step of pixels.
template <typename Step>
[[gnu::always_inline]] inline void blendRest(int rest, uint8_t* dst, const uint8_t* coverage, Step&& step) {
  uint8_t pixels[4 * kStep] = {};
  uint8_t cover[kStep] = {};
  for (int l = 0; l < rest; ++l) cover[l] = coverage ? coverage[l] : 255;
  memcpy(pixels, dst, size_t(4 * rest));
  step(pixels, cover);
  memcpy(dst, pixels, size_t(4 * rest));
}

// The coverage a step from i is blended under: null where it covers every pixel fully, which
// mixes nothing and keeps nothing (t = 1 leaves each result as it is).
[[gnu::always_inline]] inline const uint8_t* coverageOfStep(const uint8_t* coverage, int i) {
  if (!coverage || lanes::allOnes(lanes::load<lanes::Vec<uint8_t, kStep>>(coverage + i))) return nullptr;
  return coverage + i;
}

// One loop per mode, so the formula's switch is decided once per row and what depends on a
// uniform source alone can leave the loop.
template <int Mode>
void blendRowOf(const float* src, int srcStep, uint8_t* dst, const uint8_t* coverage, int count, bool bgra) {
  if (count <= 0) return;
  // A uniform source is read once: the pixels written could otherwise alias it.
  const BlendChannels<F32> uniform = floatChannels(src, 0);
  int i = 0;
  for (; i + kStep <= count; i += kStep) {
    // A step with no coverage (a shape's corners in its bounds) keeps its pixels.
    if (coverage && lanes::allZero(lanes::load<lanes::Vec<uint8_t, kStep>>(coverage + i))) continue;
    blendStep(Mode, srcStep ? floatChannels(src + i * srcStep, srcStep) : uniform, dst + 4 * i,
              coverageOfStep(coverage, i), bgra);
  }
  if (i == count) return;
  float colors[4 * kStep] = {};
  for (int l = 0; l < count - i; ++l) memcpy(colors + 4 * l, src + (i + l) * srcStep, 4 * sizeof(float));
  blendRest(count - i, dst + 4 * i, coverage ? coverage + i : nullptr, [&](uint8_t* pixels, const uint8_t* cover) {
    blendStep(Mode, floatChannels(colors, 4), pixels, cover, bgra);
  });
}

// Of a loop per mode, mode's (the 29 modes are 0…28).
template <class Fn, template <int> class Of, int... Modes>
struct ModeTable {
  static constexpr Fn loops[] = {Of<Modes>::loop...};
  static Fn of(int mode) { return mode >= 0 && mode < int(sizeof loops / sizeof loops[0]) ? loops[mode] : loops[2]; }
};
template <class Fn, template <int> class Of>
using AllModes = ModeTable<Fn, Of, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                           24, 25, 26, 27, 28>;

using RowLoop = void (*)(const float*, int, uint8_t*, const uint8_t*, int, bool);
template <int Mode>
struct RowOf {
  static constexpr RowLoop loop = blendRowOf<Mode>;
};

void blendRow(int mode, const float* src, int srcStep, uint8_t* dst, const uint8_t* coverage, int count, bool bgra) {
  AllModes<RowLoop, RowOf>::of(mode)(src, srcStep, dst, coverage, count, bgra);
}

// Source pixels in the destination's byte order, each channel times alpha.
[[gnu::always_inline]] inline BlendChannels<F32> scaledPixels(const uint8_t* p, float alpha, bool bgra) {
  I32 bytes[4];
  BlendChannels<F32> s = unitChannels(p, bgra, bytes);
  return {s.r * alpha, s.g * alpha, s.b * alpha, s.a * alpha};
}

constexpr int kMultiply = 24;  // gfx::BlendMode::kMultiply

// Multiply of opaque pixels onto opaque pixels, unscaled and fully covered: each channel is
// s·d, since the formula's other terms are s·(1 − 1) and d·(1 − 1), both +0 (a byte of 255 is
// exactly 1 as a unit float), and its alpha 1 + 1 − 1·1; the products of unit floats need no
// clamp. So this is the bytes of blendStep() for the step, without the rest of the formula.
// False (nothing written) where a pixel of either is not opaque. The channels' order does not
// matter: each byte is the product of its own two.
[[gnu::always_inline]] inline bool opaqueMultiplyStep(const uint8_t* src, uint8_t* dst) {
  const I32 s = lanes::load<I32>(src), d = lanes::load<I32>(dst);
  if (!lanes::allOpaque(s & d)) return false;
  I32 out = lanes::splat<I32>(int32_t(0xff000000u));
  for (int k = 0; k < 3; ++k) {
    const F32 product = lanes::bytesToUnit((s >> (8 * k)) & 255) * lanes::bytesToUnit((d >> (8 * k)) & 255);
    out |= lanes::convert<I32>(product * 255.f + 0.5f) << (8 * k);
  }
  lanes::store(dst, out);
  return true;
}

template <int Mode>
void blendPixelsRowOf(const uint8_t* src, float alpha, uint8_t* dst, const uint8_t* coverage, int count, bool bgra) {
  [[maybe_unused]] const bool unscaled = alpha == 1.f;
  int i = 0;
  for (; i + kStep <= count; i += kStep) {
    if (coverage && lanes::allZero(lanes::load<lanes::Vec<uint8_t, kStep>>(coverage + i))) continue;
    const uint8_t* cov = coverageOfStep(coverage, i);
    if constexpr (Mode == kMultiply)
      if (unscaled && !cov && opaqueMultiplyStep(src + 4 * i, dst + 4 * i)) continue;
    blendStep(Mode, scaledPixels(src + 4 * i, alpha, bgra), dst + 4 * i, cov, bgra);
  }
  if (i == count) return;
  uint8_t colors[4 * kStep] = {};
  memcpy(colors, src + 4 * i, size_t(4 * (count - i)));
  blendRest(count - i, dst + 4 * i, coverage ? coverage + i : nullptr, [&](uint8_t* pixels, const uint8_t* cover) {
    blendStep(Mode, scaledPixels(colors, alpha, bgra), pixels, cover, bgra);
  });
}

using PixelsLoop = void (*)(const uint8_t*, float, uint8_t*, const uint8_t*, int, bool);
template <int Mode>
struct PixelsOf {
  static constexpr PixelsLoop loop = blendPixelsRowOf<Mode>;
};

void blendPixelsRow(int mode, const uint8_t* src, float alpha, uint8_t* dst, const uint8_t* coverage, int count,
                    bool bgra) {
  AllModes<PixelsLoop, PixelsOf>::of(mode)(src, alpha, dst, coverage, count, bgra);
}

// kStep colours blended onto kStep float colours at dst and mixed by coverage, as
// blendStep() mixes them, stored back as floats.
[[gnu::always_inline]] inline void blendFloatStep(int mode, const BlendChannels<F32>& s, float* dst,
                                                  const uint8_t* coverage) {
  const BlendChannels<F32> d = floatChannels(dst, 4);
  BlendChannels<F32> o = blendChannels<F32>(mode, s, d);
  if (coverage) {
    const I32 cov = lanes::convert<I32>(lanes::load<lanes::Rebind<uint8_t, I32>>(coverage));
    const I32 keep = cov == 0, partial = cov < 255;
    const F32 t = lanes::convert<F32>(cov) / 255.f;
    o.r = sel(keep, d.r, sel(partial, d.r + (o.r - d.r) * t, o.r));
    o.g = sel(keep, d.g, sel(partial, d.g + (o.g - d.g) * t, o.g));
    o.b = sel(keep, d.b, sel(partial, d.b + (o.b - d.b) * t, o.b));
    o.a = sel(keep, d.a, sel(partial, d.a + (o.a - d.a) * t, o.a));
  }
  lanes::storeChannels4(dst, o.r, o.g, o.b, o.a);
}

void blendFloatRow(int mode, const float* src, int srcStep, float* dst, const uint8_t* coverage, int count) {
  int i = 0;
  for (; i + kStep <= count; i += kStep)
    blendFloatStep(mode, floatChannels(src + i * srcStep, srcStep), dst + 4 * i, coverage ? coverage + i : nullptr);
  if (i == count) return;
  float colors[4 * kStep] = {}, pixels[4 * kStep] = {};
  uint8_t cover[kStep] = {};
  for (int l = 0; l < count - i; ++l) {
    memcpy(colors + 4 * l, src + (i + l) * srcStep, 4 * sizeof(float));
    cover[l] = coverage ? coverage[i + l] : 255;
  }
  memcpy(pixels, dst + 4 * i, sizeof(float) * 4 * size_t(count - i));
  blendFloatStep(mode, floatChannels(colors, 4), pixels, cover);
  memcpy(dst + 4 * i, pixels, sizeof(float) * 4 * size_t(count - i));
}

#include "half_float.inc"

// Four halves with NaN among them: their packed conversions would keep a NaN's payload (and
// quieten a signalling one), where the one-value forms give the quiet NaN without it.
[[gnu::always_inline]] inline bool anyNaNHalf(uint64_t four) {
  for (int k = 0; k < 4; ++k) {
    const unsigned h = unsigned(four >> (16 * k)) & 0xffffu;
    if ((h & 0x7c00u) == 0x7c00u && (h & 0x3ffu)) return true;
  }
  return false;
}

void halfRowToFloats(const uint8_t* px, int count, float* out) {
  for (int i = 0; i < count;) {
#if defined(__F16C__)
    // Two pixels (eight halves) a step through the packed conversion, which is exact for
    // every half but NaN; a pixel with a NaN half takes the one-value form.
    for (; i + 2 <= count; i += 2) {
      uint64_t a, b;
      memcpy(&a, px + size_t(i) * 8, 8);
      memcpy(&b, px + size_t(i) * 8 + 8, 8);
      if (anyNaNHalf(a) || anyNaNHalf(b)) break;
      _mm256_storeu_ps(out + size_t(i) * 4,
                       _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + size_t(i) * 8))));
    }
    if (i == count) return;
#endif
    uint16_t h[4];
    memcpy(h, px + size_t(i) * 8, 8);
    for (int k = 0; k < 4; ++k) out[size_t(i) * 4 + size_t(k)] = halfToFloat(h[k]);
    ++i;
  }
}

void floatsToHalfRow(const float* in, const uint8_t* coverage, int count, uint8_t* px) {
  for (int i = 0; i < count;) {
#if defined(__F16C__)
    // Two pixels a step, rounded to nearest even by the packed conversion (floatToHalf's
    // rounding, overflow and underflow); a step with a NaN channel, or with a pixel the
    // coverage leaves out, takes the one-value form a pixel.
    for (; i + 2 <= count; i += 2) {
      if (coverage && !(coverage[i] && coverage[i + 1])) break;
      const __m256 v = _mm256_loadu_ps(in + size_t(i) * 4);
      if (_mm256_movemask_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q))) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px + size_t(i) * 8), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    }
    if (i == count) return;
#endif
    if (!coverage || coverage[i]) {
      uint16_t h[4];
      for (int k = 0; k < 4; ++k) h[k] = floatToHalf(in[size_t(i) * 4 + size_t(k)]);
      memcpy(px + size_t(i) * 8, h, 8);
    }
    ++i;
  }
}

}  // namespace

extern const BlendRowKernels kBlendRowKernels = {blendRow, blendPixelsRow, blendFloatRow, halfRowToFloats,
                                                 floatsToHalfRow};

}  // namespace tarvo::raster::TARVO_LANES_NS
