// A program's colours clamped as the runtime shader clamps them (alpha to 0…1, each channel to
// 0…alpha) and put onto fully covered 8888 pixels, source-over or source: the one arithmetic of
// the pixel rows' clampedColorsOverRow8888, for colours laid out a pixel at a time (r g b a r g
// b a …) or as a register a channel (a program's lanes), so both give the same bytes. Included
// by files built once per instruction set.
#pragma once

#include "lanes/lanes.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace tarvo::raster::TARVO_LANES_NS {
namespace clamped {

using ::tarvo::lanes::F32;

// ---- the arithmetic, lane by lane, whatever the layout ----

// Alpha clamped to 0…1 and a channel to 0…alpha: max(0, min(hi, v)) with the operands of
// lanes::min and max, so a NaN clamps alike everywhere.
template <class V>
[[gnu::always_inline]] inline V alphaOf(V a) {
  return ::tarvo::lanes::max(V{}, ::tarvo::lanes::min(V{} + 1.f, a));
}
template <class V>
[[gnu::always_inline]] inline V channelOf(V v, V alpha) {
  return ::tarvo::lanes::max(V{}, ::tarvo::lanes::min(alpha, v));
}
// A clamped channel over the pixel's channel d (a byte as a unit float) under the clamped alpha.
template <class V>
[[gnu::always_inline]] inline V over(V c, V d, V alpha) {
  return c + d * (1.f - alpha);
}

// ---- one pixel at a time ----

// A premultiplied float colour over one pixel under coverage: clamp to 0…1, ·255 + ½, truncate.
[[gnu::always_inline]] inline void colorOverPixel(uint8_t* p, const float* s, unsigned cov, bool bgra) {
  constexpr float k = 1.f / 255.f;
  const float channel[4] = {bgra ? s[2] : s[0], s[1], bgra ? s[0] : s[2], s[3]};
  const float keep = 1.f - s[3], t = cov / 255.f;
  for (int c = 0; c < 4; ++c) {
    const float d = p[c] * k;
    const float out = channel[c] + d * keep;
    p[c] = ::tarvo::lanes::unitToByte(cov < 255 ? d + (out - d) * t : out);
  }
}

[[gnu::always_inline]] inline void clampToPremul(const float* v, float out[4]) {
  const float a0 = 1.f < v[3] ? 1.f : v[3];
  const float a = 0.f > a0 ? 0.f : a0;
  for (int c = 0; c < 4; ++c) {
    const float m = a < v[c] ? a : v[c];
    out[c] = 0.f > m ? 0.f : m;
  }
}

// One program colour clamped onto a fully covered pixel.
[[gnu::always_inline]] inline void clampedColourOverPixel(uint8_t* p, const float* v, bool bgra, bool src) {
  float c[4];
  clampToPremul(v, c);
  if (!src) {
    colorOverPixel(p, c, 255, bgra);
    return;
  }
  using ::tarvo::lanes::unitToByte;
  p[0] = unitToByte(bgra ? c[2] : c[0]), p[1] = unitToByte(c[1]), p[2] = unitToByte(bgra ? c[0] : c[2]);
  p[3] = unitToByte(c[3]);
}

// ---- a pixel's colour a register (r g b a r g b a …) ----

using Floats = F32;
inline constexpr int kFloatPixels = ::tarvo::lanes::kLanesOf<Floats> / 4;
using FloatPixelBytes = ::tarvo::lanes::Vec<uint8_t, kFloatPixels * 4>;

// Pixels i… of a row of count, a register of colours at a time, as far as whole registers go.
template <bool Bgra, bool Src>
void colorsLanes(uint8_t* px, const float* colors, int count, int& i) {
  using namespace ::tarvo::lanes;
  const Floats one = splat<Floats>(1.f);
  // The register of colours from pixel `at`.
  const auto step = [&](int at) {
    const Floats v = load<Floats>(colors + size_t(at) * 4);
    Floats channel = channelOf(v, alphaOf(spreadAlpha(v)));
    if (Bgra) channel = swapRedBlue(channel);
    const Floats alpha = spreadAlpha(channel);
    uint8_t* p = px + size_t(at) * 4;
    // Opaque colours are their own bytes: the pixel's d·(1 − 1) adds nothing to them.
    if (Src || allOnes(alpha == one)) {
      store(p, narrow8(unitToBytes32(channel)));
      return;
    }
    const Floats d = bytesToUnit(load<FloatPixelBytes>(p));
    store(p, narrow8(unitToBytes32(over(channel, d, alpha))));
  };
#if defined(__AVX2__)
  // Two registers of colours that both store their own bytes are narrowed together: one pack
  // of both to bytes and one store, where each alone took its own (and the compiler's narrowing
  // of the two at once went a lane at a time).
  if constexpr (kLanesOf<Floats> == 8) {
    // Four registers of colours that all store their own bytes: two packs to words, one to
    // bytes, one permute into pixel order and one store of eight pixels, red and blue
    // swapped in the bytes (one shuffle) where they were swapped in each register of floats.
    // Opaque is read from each register's compare with 1 at its alpha lanes alone.
    const __m256i pixelOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i redBlue = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                             7, 10, 9, 8, 11, 14, 13, 12, 15);
    for (; i + 4 * kFloatPixels <= count; i += 4 * kFloatPixels) {
      const float* at = colors + size_t(i) * 4;
      Floats c[4];
      for (int j = 0; j < 4; ++j) {
        const Floats v = load<Floats>(at + 8 * j);
        c[j] = channelOf(v, alphaOf(spreadAlpha(v)));
      }
      if (!Src) {
        const Floats ones = Floats((c[0] == one) & (c[1] == one) & (c[2] == one) & (c[3] == one));
        if ((_mm256_movemask_ps(__m256(ones)) & 0x88) != 0x88) {
          for (int j = 0; j < 4; ++j) step(i + j * kFloatPixels);
          continue;
        }
      }
      const __m256i low = _mm256_packs_epi32(__m256i(unitToBytes32(c[0])), __m256i(unitToBytes32(c[1])));
      const __m256i high = _mm256_packs_epi32(__m256i(unitToBytes32(c[2])), __m256i(unitToBytes32(c[3])));
      __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), pixelOrder);
      if (Bgra) bytes = _mm256_shuffle_epi8(bytes, redBlue);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + size_t(i) * 4), bytes);
    }
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
    for (; i + 2 * kFloatPixels <= count; i += 2 * kFloatPixels) {
      const float* at = colors + size_t(i) * 4;
      const Floats v0 = load<Floats>(at), v1 = load<Floats>(at + 8);
      Floats c0 = channelOf(v0, alphaOf(spreadAlpha(v0)));
      Floats c1 = channelOf(v1, alphaOf(spreadAlpha(v1)));
      if (Bgra) c0 = swapRedBlue(c0), c1 = swapRedBlue(c1);
      if (!(Src || allOnes((spreadAlpha(c0) == one) & (spreadAlpha(c1) == one)))) {
        step(i), step(i + kFloatPixels);
        continue;
      }
      const __m256i words = _mm256_packs_epi32(__m256i(unitToBytes32(c0)), __m256i(unitToBytes32(c1)));
      const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px + size_t(i) * 4), _mm256_castsi256_si128(bytes));
    }
  }
#endif
  for (; i + kFloatPixels <= count; i += kFloatPixels) step(i);
}

// A row of count colours a pixel at a time onto count pixels; vector false: every pixel alone.
inline void colorsOverRow(uint8_t* px, const float* colors, int count, bool bgra, bool src, bool vector) {
  int i = 0;
  if (vector) {
    if (src) {
      if (bgra) colorsLanes<true, true>(px, colors, count, i);
      else colorsLanes<false, true>(px, colors, count, i);
    } else {
      if (bgra) colorsLanes<true, false>(px, colors, count, i);
      else colorsLanes<false, false>(px, colors, count, i);
    }
  }
  for (; i < count; ++i) clampedColourOverPixel(px + size_t(i) * 4, colors + size_t(i) * 4, bgra, src);
}

// ---- a register a channel: a lane a pixel ----

using Ints = ::tarvo::lanes::Rebind<int32_t, Floats>;
inline constexpr int kLanes = ::tarvo::lanes::kLanesOf<Floats>;

// kLanes pixels at p from the channels of their colours, each lane a pixel: four channels'
// bytes shifted into their places of each pixel's word, one store.
[[gnu::always_inline]] inline void channelsOver(uint8_t* p, Floats r, Floats g, Floats b, Floats a, bool bgra,
                                                bool src) {
  using namespace ::tarvo::lanes;
  const Floats alpha = alphaOf(a);
  r = channelOf(r, alpha), g = channelOf(g, alpha), b = channelOf(b, alpha), a = channelOf(a, alpha);
  if (bgra) std::swap(r, b);
  // Opaque lanes are their own bytes (d·(1 − 1) adds nothing), so a register of them leaves
  // the pixels unread; any other takes every lane over its pixel, opaque ones giving the same.
  if (!src && !allOnes(a == 1.f)) {
    constexpr float k = 1.f / 255.f;
    const Ints d = load<Ints>(p), low = splat<Ints>(255);
    const auto unit = [&](int shift) { return convert<Floats>((d >> shift) & low) * k; };
    r = over(r, unit(0), a), g = over(g, unit(8), a), b = over(b, unit(16), a), a = over(a, unit(24), a);
  }
  const Ints word = unitToBytes32(r) | unitToBytes32(g) << 8 | unitToBytes32(b) << 16 | unitToBytes32(a) << 24;
  store(p, word);
}

// The first n (at most kLanes) pixels at p from their channels' lanes: a short run through a
// register's worth of pixels copied aside, so it takes the same arithmetic.
[[gnu::always_inline]] inline void channelsOverRun(uint8_t* p, int n, Floats r, Floats g, Floats b, Floats a, bool bgra,
                                                   bool src) {
  if (n == kLanes) {
    channelsOver(p, r, g, b, a, bgra, src);
    return;
  }
  uint8_t run[kLanes * 4] = {};
  std::memcpy(run, p, size_t(n) * 4);
  channelsOver(run, r, g, b, a, bgra, src);
  std::memcpy(p, run, size_t(n) * 4);
}

}  // namespace clamped
}  // namespace tarvo::raster::TARVO_LANES_NS
