// Texels in four-channel float lanes: RasterImage::texel()'s values (bytes times 1/255, or
// float texels as stored) and the linear mix a + (b − a)·t, one vector operation for the four
// channels. Each lane does the scalar operations, so the results equal the scalar ones.
#pragma once

#include "pixel_format.h"
#include "raster_image.h"

#include "lanes/lanes.h"

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstring>

namespace tarvo::raster::lanes {

using Lanes = ::tarvo::lanes::F32x4;
using IntLanes = ::tarvo::lanes::I32x4;

// One RGBA texel's bytes, and as unit floats (byte · 1/255), from its 32-bit word: a four-byte
// vector widened lane by lane compiles to byte-at-a-time code on the baseline target.
[[gnu::always_inline]] inline IntLanes texelBytes(const uint8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  return IntLanes(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero));
#else
  const auto bits = uint32_t(word);
  return IntLanes{int32_t(bits & 255), int32_t((bits >> 8) & 255), int32_t((bits >> 16) & 255), int32_t(bits >> 24)};
#endif
}
[[gnu::always_inline]] inline Lanes unitsOf(const uint8_t* p) {
  return __builtin_convertvector(texelBytes(p), Lanes) * (1.f / 255.f);
}

[[gnu::always_inline]] inline Lanes texel(const RasterImage::Level& l, int x, int y) {
  const size_t at = (size_t(y) * l.width + x) * 4;
  if (l.f32) return ::tarvo::lanes::load<Lanes>(l.f32 + at);
  return unitsOf(l.rgba + at);
}

// The 8-bit texels at byte offsets a and b of one row.
[[gnu::always_inline]] inline void bytePair(const uint8_t* row, size_t a, size_t b, Lanes* outA, Lanes* outB) {
  ::tarvo::lanes::bytesToUnitPair(row + a, row + b, outA, outB);
}

// texel() at columns xa and xb of row y.
[[gnu::always_inline]] inline void texelPair(const RasterImage::Level& l, int xa, int xb, int y, Lanes* a, Lanes* b) {
  if (!l.f32) {
    bytePair(l.rgba + size_t(y) * l.width * 4, size_t(xa) * 4, size_t(xb) * 4, a, b);
    return;
  }
  *a = texel(l, xa, y);
  *b = texel(l, xb, y);
}

[[gnu::always_inline]] inline Lanes mix(Lanes a, Lanes b, float t) { return ::tarvo::lanes::mix(a, b, t); }

// ---- 8-bit bilinear taps in fixed point ----
// Bilinear draws of 8-bit texels weigh them in fixed point, as Skia's 8-bit pipeline does:
// the sample point less half a texel in 16.16, its whole part the first texel and its
// fraction f as the Q15 value 2f − 1; each row's pair mixed to 7 fractional bits, then the
// two rows to the byte, each step rounded. The lane rows (image_rows.cpp) do the same
// integer steps, so every target gives these bytes.

// The 16.16 fixed point of u − ½ (rounded to the nearest 1/65536), u first held to
// [−1, right + 1.5]: beyond that both taps clamp to one edge texel whatever the fraction, and
// within it the product stays inside an int for images up to 32767 texels. NaN takes −1.
[[gnu::always_inline]] inline int32_t fixedTexelPoint(float u, int right) {
  const float hi = float(right) + 1.5f;
  float c = u >= -1.f ? u : -1.f;
  c = c <= hi ? c : hi;
  return int32_t(std::floor(65536.f * c + 0.5f)) - 32768;
}

// The first texel of a fixed point, and its fraction as 2f − 1 in Q15.
[[gnu::always_inline]] inline int fixedTexel(int32_t q) { return q >> 16; }
[[gnu::always_inline]] inline int16_t fixedFraction(int32_t q) { return int16_t((q & 0xffff) - 32768); }

// The rounded Q15 product t·x / 2¹⁵ of each lane (lanes::mulQ15), taken in 32-bit lanes: for
// the fractions and differences below it never leaves 16 bits, so no lane wraps.
template <typename V>
[[gnu::always_inline]] inline V fixedProduct(int16_t t, V x) {
  return (int32_t(t) * x + 0x4000) >> 15;
}
#if defined(__SSE2__)
// Each lane's value lies in 16 bits, so one multiply-add of 16-bit halves against t in the low
// halves gives the product exactly, where a 32-bit lane multiply takes several steps before SSE4.1.
template <>
[[gnu::always_inline]] inline IntLanes fixedProduct(int16_t t, IntLanes x) {
  const __m128i product = _mm_madd_epi16(__m128i(x), _mm_set1_epi32(int32_t(uint16_t(t))));
  return (IntLanes(product) + 0x4000) >> 15;
}
#endif

// left and right mixed by fraction t, to 7 fractional bits: ((2f − 1)(r − l) + (r + l))·128,
// halved with rounding. The sum always lies in 0…65535 (16-bit lanes hold it unsigned).
template <typename V>
[[gnu::always_inline]] inline V fixedAcross(V left, V right, int16_t t) {
  return ((fixedProduct(t, (right - left) * 128) + (right + left) * 128 + 1) & 0xffff) >> 1;
}

// Two such mixes (7 fractional bits) mixed by fraction t, rounded to the byte.
template <typename V>
[[gnu::always_inline]] inline V fixedDown(V top, V bottom, int16_t t) {
  return ((fixedProduct(t, bottom - top) + bottom + top + 0x80) & 0xffff) >> 8;
}

// The bilinear colour of four RGBA texels (a, b the upper pair, c, d the lower) at fractions
// tx, ty, as unit floats of its bytes (RasterImage::texel()'s byte · 1/255); the four
// channels go side by side.
[[gnu::always_inline]] inline Lanes fixedBilinear(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                                  const uint8_t* d, int16_t tx, int16_t ty) {
  const IntLanes bytes =
      fixedDown(fixedAcross(texelBytes(a), texelBytes(b), tx), fixedAcross(texelBytes(c), texelBytes(d), tx), ty);
  return __builtin_convertvector(bytes, Lanes) * (1.f / 255.f);
}

[[gnu::always_inline]] inline PremulColor color(Lanes c) { return {c[0], c[1], c[2], c[3]}; }

}  // namespace tarvo::raster::lanes
