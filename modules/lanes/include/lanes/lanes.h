// The lane types and the operations over them that every per-pixel kernel is written in.
// Each lane operation is a compiler vector operation (GCC and clang vector extensions), so
// one kernel source compiles for whichever instruction set its file is built for: 16-byte
// registers for the x86-64 baseline, SSE4.1 and wasm32, 32 bytes for AVX2, 64 for AVX-512.
//
// Everything here sits in an inline namespace named after that instruction set. The linker
// keeps one copy of each inline function, and without the namespace it could keep the AVX2
// copy of a helper that baseline code calls.
#pragma once

#include "lanes/target_namespace.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tarvo::lanes {
inline namespace TARVO_LANES_NS {

// Vectors of N lanes of T: Vec<uint16_t, 8> is eight 16-bit lanes in 16 bytes. (A class
// member, since GCC drops the attribute from an alias template.)
template <class T, int Bytes>
struct VectorOf {
  typedef T type __attribute__((vector_size(Bytes)));
};

template <class T, int N>
using Vec = typename VectorOf<T, int(sizeof(T)) * N>::type;

// The lane type and count of a vector type.
template <class V>
using LaneOf = std::remove_cvref_t<decltype(V{}[0])>;
template <class V>
inline constexpr int kLanesOf = int(sizeof(V) / sizeof(LaneOf<V>));
// The vector of the same lane count with lanes of T.
template <class T, class V>
using Rebind = Vec<T, kLanesOf<V>>;

// The widest register of the instruction set this file is built for, in bytes.
#if defined(__AVX512BW__)
inline constexpr int kBytes = 64;
#elif defined(__AVX2__)
inline constexpr int kBytes = 32;
#else
inline constexpr int kBytes = 16;
#endif

// Registers of the build's widest kind.
using U8 = Vec<uint8_t, kBytes>;
using U16 = Vec<uint16_t, kBytes / 2>;
using I16 = Vec<int16_t, kBytes / 2>;
using U32 = Vec<uint32_t, kBytes / 4>;
using I32 = Vec<int32_t, kBytes / 4>;
using F32 = Vec<float, kBytes / 4>;
// Four-channel 8-bit pixels per register when they are widened to 16-bit lanes.
inline constexpr int kWidePixels = kBytes / 8;

// Fixed widths, for kernels whose shape does not follow the register (one pixel's four
// float channels, a pixel pair).
using U8x4 = Vec<uint8_t, 4>;
using U8x8 = Vec<uint8_t, 8>;
using U8x16 = Vec<uint8_t, 16>;
using U16x4 = Vec<uint16_t, 4>;
using U16x8 = Vec<uint16_t, 8>;
using U16x16 = Vec<uint16_t, 16>;
using U32x2 = Vec<uint32_t, 2>;
using U32x4 = Vec<uint32_t, 4>;
using U32x8 = Vec<uint32_t, 8>;
using I32x4 = Vec<int32_t, 4>;
using I32x8 = Vec<int32_t, 8>;
using U64x2 = Vec<uint64_t, 2>;
using F32x4 = Vec<float, 4>;
using F32x8 = Vec<float, 8>;

// ---- memory: unaligned, through memcpy, so rows need no alignment ----

template <class V>
[[gnu::always_inline]] inline V load(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
[[gnu::always_inline]] inline void store(void* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// Every lane s.
template <class V>
[[gnu::always_inline]] inline V splat(LaneOf<V> s) {
  return V{} + s;
}

// The same bytes seen as another vector of the same size.
template <class To, class From>
[[gnu::always_inline]] inline To bitcast(From v) {
  static_assert(sizeof(To) == sizeof(From));
  To t;
  std::memcpy(&t, &v, sizeof t);
  return t;
}

// ---- widening and narrowing (lane counts stay) ----

namespace detail {
#if defined(__SSE2__)
[[gnu::always_inline]] inline __m128i low128(const void* p, size_t bytes) {
  // Four or eight bytes go in by a move from a general register: written over a zeroed
  // register in memory and read back whole, they stalled every load on the partial store.
  if (bytes == 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(int(w));
  }
#if defined(__x86_64__)
  if (bytes == 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return _mm_cvtsi64_si128(static_cast<long long>(w));
  }
#endif
  __m128i v = _mm_setzero_si128();
  std::memcpy(&v, p, bytes);
  return v;
}
#endif
}  // namespace detail

// Each lane converted to the lanes of To: zero-extended from unsigned lanes, exact for
// integers to float below 2²⁴. Narrowed integers must fit their new lanes: the x86 packs
// saturate the others where the generic form wraps them, so a kernel that must wrap masks
// first. GCC spells the byte widenings and narrowings lane by lane through general registers,
// so those between 8-bit and 16- or 32-bit lanes use the target's zero-extend and pack
// instructions.
template <class To, class From>
[[gnu::always_inline]] inline To convert(From v) {
  using F = LaneOf<From>;
  using T = LaneOf<To>;
  static_assert(kLanesOf<To> == kLanesOf<From>);
  constexpr size_t n = size_t(kLanesOf<From>);
#if defined(__SSE2__)
  if constexpr (sizeof(F) == 1 && std::is_unsigned_v<F> && sizeof(T) == 2 && std::is_integral_v<T>) {
#if defined(__AVX512BW__)
    if constexpr (n == 32) return To(_mm512_cvtepu8_epi16(__m256i(v)));
#endif
#if defined(__AVX2__)
    if constexpr (n == 16) return To(_mm256_cvtepu8_epi16(__m128i(v)));
#endif
    if constexpr (n == 8 || n == 4) {
      const __m128i x = detail::low128(&v, n);
#if defined(__SSE4_1__)
      const __m128i w = _mm_cvtepu8_epi16(x);
#else
      const __m128i w = _mm_unpacklo_epi8(x, _mm_setzero_si128());
#endif
      To t;
      std::memcpy(&t, &w, sizeof t);
      return t;
    }
  }
  if constexpr (sizeof(F) == 1 && std::is_unsigned_v<F> && sizeof(T) == 4 && std::is_integral_v<T>) {
#if defined(__AVX512F__)
    if constexpr (n == 16) return To(_mm512_cvtepu8_epi32(__m128i(v)));
#endif
#if defined(__AVX2__)
    if constexpr (n == 8) return To(_mm256_cvtepu8_epi32(detail::low128(&v, 8)));
#endif
    if constexpr (n == 4) {
      const __m128i x = detail::low128(&v, 4);
#if defined(__SSE4_1__)
      return To(_mm_cvtepu8_epi32(x));
#else
      const __m128i zero = _mm_setzero_si128();
      return To(_mm_unpacklo_epi16(_mm_unpacklo_epi8(x, zero), zero));
#endif
    }
  }
  if constexpr (sizeof(F) == 2 && std::is_unsigned_v<F> && sizeof(T) == 4 && std::is_integral_v<T>) {
#if defined(__AVX2__)
    if constexpr (n == 8) return To(_mm256_cvtepu16_epi32(__m128i(v)));
#endif
    if constexpr (n == 4) {
      const __m128i x = detail::low128(&v, 8);
#if defined(__SSE4_1__)
      return To(_mm_cvtepu16_epi32(x));
#else
      return To(_mm_unpacklo_epi16(x, _mm_setzero_si128()));
#endif
    }
  }
  if constexpr (sizeof(F) == 2 && sizeof(T) == 1) {
#if defined(__AVX512BW__)
    if constexpr (n == 32) return To(_mm512_cvtepi16_epi8(__m512i(v)));
#endif
#if defined(__AVX2__)
    if constexpr (n == 16) {
      const __m256i w = __m256i(v);
      return To(_mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
    }
#endif
    if constexpr (n == 16)
      return To(_mm_packus_epi16(__m128i(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7)),
                                 __m128i(__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15))));
    if constexpr (n == 8) {
      const __m128i w = __m128i(v);
      const __m128i packed = _mm_packus_epi16(w, w);
      To t;
      std::memcpy(&t, &packed, sizeof t);
      return t;
    }
  }
  if constexpr (sizeof(F) == 4 && std::is_integral_v<F> && sizeof(T) == 1) {
#if defined(__AVX512F__)
    if constexpr (n == 16) return To(_mm512_cvtepi32_epi8(__m512i(v)));
#endif
#if defined(__AVX2__)
    if constexpr (n == 8) {
      const __m256i w = __m256i(v);
      const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
      const __m128i packed = _mm_packus_epi16(words, words);
      To t;
      std::memcpy(&t, &packed, sizeof t);
      return t;
    }
#endif
    if constexpr (n == 4) {
      const __m128i w = __m128i(v);
      const __m128i words = _mm_packs_epi32(w, w);
      const __m128i packed = _mm_packus_epi16(words, words);
      To t;
      std::memcpy(&t, &packed, sizeof t);
      return t;
    }
  }
  if constexpr (sizeof(F) == 1 && std::is_unsigned_v<F> && std::is_floating_point_v<T>) {
    return __builtin_convertvector(convert<Rebind<int32_t, From>>(v), To);
  }
#endif
  return __builtin_convertvector(v, To);
}

template <class V>
[[gnu::always_inline]] inline auto widen16(V bytes) {
  return convert<Rebind<uint16_t, V>>(bytes);
}
template <class V>
[[gnu::always_inline]] inline auto widen32(V v) {
  return convert<Rebind<uint32_t, V>>(v);
}

// The low and high halves of a vector.
template <class V>
[[gnu::always_inline]] inline auto lowHalf(V v) {
  using H = Vec<LaneOf<V>, kLanesOf<V> / 2>;
  H h;
  std::memcpy(&h, &v, sizeof h);
  return h;
}
template <class V>
[[gnu::always_inline]] inline auto highHalf(V v) {
  using H = Vec<LaneOf<V>, kLanesOf<V> / 2>;
  H h;
  std::memcpy(&h, reinterpret_cast<const char*>(&v) + sizeof h, sizeof h);
  return h;
}

// 16- or 32-bit lanes to bytes (lanes known to be at most 255).
template <class V>
[[gnu::always_inline]] inline auto narrow8(V v) {
  return convert<Rebind<uint8_t, V>>(v);
}

// 16-bit lanes to bytes, values above 255 becoming 255.
template <class V>
[[gnu::always_inline]] inline auto saturate8(V v) {
  using L = LaneOf<V>;
  static_assert(sizeof(L) == 2);
  return narrow8(V(v < L(256) ? v : V{} + L(255)));
}

// ---- arithmetic ----

// min(a, b) = a < b ? a : b and max(a, b) = a > b ? a : b lane by lane (so a NaN in a gives b):
// the definitions of the x86 float min and max instructions, which GCC does not find for
// the float form of the expression.
template <class V>
[[gnu::always_inline]] inline V min(V a, V b) {
#if defined(__SSE2__)
  if constexpr (std::is_same_v<LaneOf<V>, float> && sizeof(V) == 16) return V(_mm_min_ps(__m128(a), __m128(b)));
#endif
#if defined(__AVX2__)
  if constexpr (std::is_same_v<LaneOf<V>, float> && sizeof(V) == 32) return V(_mm256_min_ps(__m256(a), __m256(b)));
#endif
  return a < b ? a : b;
}
template <class V>
[[gnu::always_inline]] inline V max(V a, V b) {
#if defined(__SSE2__)
  if constexpr (std::is_same_v<LaneOf<V>, float> && sizeof(V) == 16) return V(_mm_max_ps(__m128(a), __m128(b)));
#endif
#if defined(__AVX2__)
  if constexpr (std::is_same_v<LaneOf<V>, float> && sizeof(V) == 32) return V(_mm256_max_ps(__m256(a), __m256(b)));
#endif
  return a > b ? a : b;
}
// a where mask is set (all ones), else b. mask is a comparison's result.
template <class M, class V>
[[gnu::always_inline]] inline V select(M mask, V a, V b) {
  return mask ? a : b;
}

// v / 255 rounded to nearest, for v up to 255·255 (16-bit lanes) or any 32-bit product of
// two bytes: (v + 128 + ((v + 128) >> 8)) >> 8. The same rule as the scalar form below.
template <class V>
[[gnu::always_inline]] inline V div255(V v) {
  const V t = v + 128;
#if defined(__SSE2__)
  // In 16-bit lanes the rule is the high half of t·257: floor((t + t/256)/256), and t/256's
  // fraction cannot carry the integer t + floor(t/256) past a multiple of 256. One multiply
  // where GCC spells two shifts and an add.
  if constexpr (std::is_same_v<LaneOf<V>, uint16_t> && sizeof(V) == 16)
    return V(_mm_mulhi_epu16(__m128i(t), _mm_set1_epi16(257)));
#endif
#if defined(__AVX2__)
  if constexpr (std::is_same_v<LaneOf<V>, uint16_t> && sizeof(V) == 32)
    return V(_mm256_mulhi_epu16(__m256i(t), _mm256_set1_epi16(257)));
#endif
  return (t + (t >> 8)) >> 8;
}
[[gnu::always_inline]] constexpr unsigned div255(unsigned v) {
  const unsigned t = v + 128;
  return (t + (t >> 8)) >> 8;
}

// (c·factor + add) >> 32 in each 32-bit lane, for factor < 2³² and add < 2³²: a division
// by a constant as one 32 × 32 → 64-bit multiply per lane.
template <class V>
[[gnu::always_inline]] inline V mulShift32(V c, uint32_t factor, uint32_t add) {
  static_assert(sizeof(LaneOf<V>) == 4);
#if defined(__AVX2__)
  if constexpr (sizeof(V) == 64) {
    // Two halves: GCC 12's 512-bit multiply and shift read an undefined register it then
    // warns about, and the halves cost no more.
    using H = Vec<LaneOf<V>, kLanesOf<V> / 2>;
    const H lo = mulShift32(__builtin_shufflevector(c, c, 0, 1, 2, 3, 4, 5, 6, 7), factor, add);
    const H hi = mulShift32(__builtin_shufflevector(c, c, 8, 9, 10, 11, 12, 13, 14, 15), factor, add);
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
#endif
#if defined(__AVX2__)
  if constexpr (sizeof(V) == 32) {
    const __m256i v = __m256i(c), f = _mm256_set1_epi64x(factor), a = _mm256_set1_epi64x(add);
    const __m256i even = _mm256_add_epi64(_mm256_mul_epu32(v, f), a);
    const __m256i odd = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v, 32), f), a);
    return V(_mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xaa));
  }
#endif
#if defined(__SSE2__)
  if constexpr (sizeof(V) == 16) {
    const __m128i v = __m128i(c), f = _mm_set1_epi64x(factor), a = _mm_set1_epi64x(add);
    const __m128i even = _mm_add_epi64(_mm_mul_epu32(v, f), a);
    const __m128i odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), f), a);
    const __m128i high = _mm_set_epi32(-1, 0, -1, 0);
    return V(_mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, high)));
  }
#endif
  using W = Rebind<uint64_t, V>;
  const W wide = (__builtin_convertvector(c, W) * uint64_t(factor) + uint64_t(add)) >> 32;
  return __builtin_convertvector(wide, V);
}

// ---- four-channel pixels, one channel a lane (channel c of pixel p at lane 4p + c) ----

// Each pixel's lane 3 (alpha) in all four of its lanes.
template <class V>
[[gnu::always_inline]] inline V spreadAlpha(V p) {
  constexpr int n = kLanesOf<V>;
  if constexpr (n == 4) return __builtin_shufflevector(p, p, 3, 3, 3, 3);
  if constexpr (n == 8) return __builtin_shufflevector(p, p, 3, 3, 3, 3, 7, 7, 7, 7);
  if constexpr (n == 16) return __builtin_shufflevector(p, p, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
  if constexpr (n == 32)
    return __builtin_shufflevector(p, p, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 19, 19, 19, 19, 23, 23,
                                   23, 23, 27, 27, 27, 27, 31, 31, 31, 31);
}

// Four bytes per pixel: byte i of b repeated four times.
template <class B>
[[gnu::always_inline]] inline auto repeatEach4(B b) {
  constexpr int n = kLanesOf<B>;
  if constexpr (n == 1) return __builtin_shufflevector(b, b, 0, 0, 0, 0);
  if constexpr (n == 2) return __builtin_shufflevector(b, b, 0, 0, 0, 0, 1, 1, 1, 1);
  if constexpr (n == 4) return __builtin_shufflevector(b, b, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  if constexpr (n == 8)
    return __builtin_shufflevector(b, b, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6,
                                   6, 6, 7, 7, 7, 7);
}

// One byte per pixel (coverage, a mask) each repeated across its pixel's four 16-bit lanes.
template <class V>
[[gnu::always_inline]] inline V spreadBytes(const uint8_t* perPixel) {
  static_assert(sizeof(LaneOf<V>) == 2);
  using Bytes = Vec<uint8_t, kLanesOf<V> / 4>;
  return convert<V>(repeatEach4(load<Bytes>(perPixel)));
}

// Channels 0 and 2 of every four-channel pixel exchanged (RGBA <-> BGRA): on packed 8-bit
// pixels through their 32-bit words, on float or wider lanes by a shuffle.
template <class V>
[[gnu::always_inline]] inline V swapRedBlue(V p) {
  using L = LaneOf<V>;
  if constexpr (sizeof(L) == 1) {
    using W = Vec<uint32_t, int(sizeof(V)) / 4>;
    const W w = bitcast<W>(p);
    return bitcast<V>((w & 0xff00ff00u) | ((w >> 16) & 0xffu) | ((w & 0xffu) << 16));
  } else {
    constexpr int n = kLanesOf<V>;
    if constexpr (n == 4) return __builtin_shufflevector(p, p, 2, 1, 0, 3);
    if constexpr (n == 8) return __builtin_shufflevector(p, p, 2, 1, 0, 3, 6, 5, 4, 7);
    if constexpr (n == 16) return __builtin_shufflevector(p, p, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  }
}

// a's lanes then b's, in one vector twice as long.
template <class V>
[[gnu::always_inline]] inline auto concat(V a, V b) {
  constexpr int n = kLanesOf<V>;
  if constexpr (n == 1) return __builtin_shufflevector(a, b, 0, 1);
  if constexpr (n == 2) return __builtin_shufflevector(a, b, 0, 1, 2, 3);
  if constexpr (n == 4) return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
  if constexpr (n == 8) return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  if constexpr (n == 16)
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                   22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
}

// Every other lane of low then high, in order, from lane kFirst: the even lanes (kFirst 0) or
// the odd ones (1), which deinterleaves pairs (x y points into their xs and their ys).
template <int kFirst, class V>
[[gnu::always_inline]] inline V alternateLanes(V low, V high) {
  static_assert(kFirst == 0 || kFirst == 1);
  constexpr int n = kLanesOf<V>;
#if defined(__AVX2__)
  // Within each 128-bit half, then the halves' 64-bit quarters into order: GCC spells the
  // generic shuffle as two lane permutes from constants and a blend.
  if constexpr (sizeof(V) == 32 && sizeof(LaneOf<V>) == 4) {
    constexpr int pick = kFirst == 0 ? _MM_SHUFFLE(2, 0, 2, 0) : _MM_SHUFFLE(3, 1, 3, 1);
    const __m256 halves = _mm256_shuffle_ps(bitcast<__m256>(low), bitcast<__m256>(high), pick);
    return bitcast<V>(_mm256_permute4x64_pd(_mm256_castps_pd(halves), 0xd8));
  }
#endif
  if constexpr (n == 8) {
    return __builtin_shufflevector(low, high, kFirst, kFirst + 2, kFirst + 4, kFirst + 6, kFirst + 8, kFirst + 10,
                                   kFirst + 12, kFirst + 14);
  } else if constexpr (n == 4) {
    return __builtin_shufflevector(low, high, kFirst, kFirst + 2, kFirst + 4, kFirst + 6);
  } else {
    V out;
    for (int i = 0; i < n; ++i) out[i] = 2 * i + kFirst < n ? low[2 * i + kFirst] : high[2 * i + kFirst - n];
    return out;
  }
}

// x and y interleaved, x0 y0 x1 y1 …, as the low and the high half: alternateLanes undone.
template <class V>
[[gnu::always_inline]] inline void interleave(V x, V y, V& low, V& high) {
  constexpr int n = kLanesOf<V>;
  if constexpr (n == 8) {
    low = __builtin_shufflevector(x, y, 0, 8, 1, 9, 2, 10, 3, 11);
    high = __builtin_shufflevector(x, y, 4, 12, 5, 13, 6, 14, 7, 15);
  } else if constexpr (n == 4) {
    low = __builtin_shufflevector(x, y, 0, 4, 1, 5);
    high = __builtin_shufflevector(x, y, 2, 6, 3, 7);
  } else {
    for (int i = 0; i < n; ++i) {
      const int at = 2 * i;
      (at < n ? low : high)[at % n] = x[i];
      (at + 1 < n ? low : high)[(at + 1) % n] = y[i];
    }
  }
}

// Four channels repeated across every pixel of the vector.
template <class V>
[[gnu::always_inline]] inline V repeatPixel(const uint8_t channels[4]) {
  if constexpr (std::is_integral_v<LaneOf<V>> && kLanesOf<V> % 4 == 0) {
    // The pixel's word in every 32-bit lane, widened: a broadcast and a zero-extend.
    uint32_t word;
    std::memcpy(&word, channels, 4);
    using Words = Vec<uint32_t, kLanesOf<V> / 4>;
    return convert<V>(bitcast<Vec<uint8_t, kLanesOf<V>>>(splat<Words>(word)));
  } else {
    V v;
    for (int l = 0; l < kLanesOf<V>; ++l) v[l] = channels[l & 3];
    return v;
  }
}

// ---- tests over whole vectors ----

// Whether every lane is zero.
template <class V>
[[gnu::always_inline]] inline bool allZero(V v) {
#if defined(__SSE4_1__)
  if constexpr (sizeof(V) == 16) return _mm_testz_si128(__m128i(v), __m128i(v));
#endif
#if defined(__AVX2__)
  if constexpr (sizeof(V) == 32) return _mm256_testz_si256(__m256i(v), __m256i(v));
#endif
  if constexpr (sizeof(V) <= 8) {
    uint64_t w = 0;
    std::memcpy(&w, &v, sizeof v);
    return w == 0;
  } else {
    using W = Vec<uint64_t, int(sizeof(V)) / 8>;
    const W w = bitcast<W>(v);
    uint64_t any = 0;
    for (int i = 0; i < kLanesOf<W>; ++i) any |= w[i];
    return any == 0;
  }
}

// The top bit of each 32-bit lane of a comparison's mask, lane i at bit i: one mask move
// where the target has it.
template <class M>
[[gnu::always_inline]] inline unsigned maskBits(M m) {
  static_assert(sizeof(LaneOf<M>) == 4);
#if defined(__AVX__)
  if constexpr (sizeof(M) == 32) return unsigned(_mm256_movemask_ps(__m256(m)));
#endif
#if defined(__SSE2__)
  if constexpr (sizeof(M) == 16) return unsigned(_mm_movemask_ps(__m128(m)));
#endif
  unsigned bits = 0;
  for (int i = 0; i < kLanesOf<M>; ++i) bits |= (m[i] < 0 ? 1u : 0u) << i;
  return bits;
}

// Whether every bit of every lane is set.
template <class V>
[[gnu::always_inline]] inline bool allOnes(V v) {
  if constexpr (sizeof(V) <= 8) {
    uint64_t w = 0;
    std::memcpy(&w, &v, sizeof v);
    return w == (sizeof(V) == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * sizeof(V))) - 1);
  } else {
#if defined(__SSE4_1__)
    if constexpr (sizeof(V) == 16) return _mm_test_all_ones(__m128i(v));
#endif
#if defined(__AVX2__)
    if constexpr (sizeof(V) == 32) return _mm256_testc_si256(__m256i(v), _mm256_set1_epi32(-1));
#endif
    using W = Vec<uint64_t, int(sizeof(V)) / 8>;
    const W w = bitcast<W>(v);
    uint64_t all = ~uint64_t(0);
    for (int i = 0; i < kLanesOf<W>; ++i) all &= w[i];
    return all == ~uint64_t(0);
  }
}

// Whether every pixel of packed 8-bit four-channel pixels has alpha 255.
template <class V>
[[gnu::always_inline]] inline bool allOpaque(V p) {
  using W = Vec<uint32_t, int(sizeof(V)) / 4>;
  return allZero(~bitcast<W>(p) & 0xff000000u);
}

// Whether every pixel of packed 8-bit four-channel pixels has alpha 0.
template <class V>
[[gnu::always_inline]] inline bool allTransparent(V p) {
  using W = Vec<uint32_t, int(sizeof(V)) / 4>;
  return allZero(bitcast<W>(p) & 0xff000000u);
}

// ---- float lanes ----

// (a·b + 2¹⁴) >> 15 of signed 16-bit lanes, kept to 16 bits: the rounded product of two Q15
// fractions (SSSE3's pmulhrsw, whose one overflow, −1 · −1, wraps as this does). The 8-bit
// bilinear taps weigh with it.
template <class V>
[[gnu::always_inline]] inline V mulQ15(V a, V b) {
  static_assert(std::is_same_v<LaneOf<V>, int16_t>);
#if defined(__AVX2__)
  if constexpr (sizeof(V) == 32) return V(_mm256_mulhrs_epi16(__m256i(a), __m256i(b)));
#endif
#if defined(__SSSE3__)
  if constexpr (sizeof(V) == 16) return V(_mm_mulhrs_epi16(__m128i(a), __m128i(b)));
#elif defined(__SSE2__)
  if constexpr (sizeof(V) == 16) {
    // Twice the 32-bit product's high half, plus (low + 2^14) / 2^15 of its low half: the
    // unsigned average with 2^14 − 1 forms low + 2^14 halved without losing its 17th bit.
    const __m128i high = _mm_mulhi_epi16(__m128i(a), __m128i(b)), low = _mm_mullo_epi16(__m128i(a), __m128i(b));
    const __m128i rounded = _mm_srli_epi16(_mm_avg_epu16(low, _mm_set1_epi16(0x3fff)), 14);
    return V(_mm_add_epi16(_mm_add_epi16(high, high), rounded));
  }
#endif
  V out;
  for (int l = 0; l < kLanesOf<V>; ++l) out[l] = int16_t((int32_t(a[l]) * int32_t(b[l]) + 0x4000) >> 15);
  return out;
}

// The scalar form.
[[gnu::always_inline]] constexpr int16_t mulQ15(int16_t a, int16_t b) {
  return int16_t((int32_t(a) * int32_t(b) + 0x4000) >> 15);
}

// a + (b − a)·t: the linear mix every bilinear tap uses, in this order so each lane gives
// the scalar expression's float.
template <class V, class T>
[[gnu::always_inline]] inline V mix(V a, V b, T t) {
  return a + (b - a) * t;
}

// The 32-bit words at byte offsets of base, one a lane (an RGBA texel each): AVX2's gather,
// else a load a lane.
template <class V>
[[gnu::always_inline]] inline V gatherWords(const uint8_t* base, V offsets) {
  static_assert(sizeof(LaneOf<V>) == 4 && std::is_integral_v<LaneOf<V>>);
#if defined(__AVX2__)
  if constexpr (sizeof(V) == 32)
    return V(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base), __m256i(offsets), 1));
  if constexpr (sizeof(V) == 16) return V(_mm_i32gather_epi32(reinterpret_cast<const int*>(base), __m128i(offsets), 1));
#endif
  V words;
  for (int l = 0; l < kLanesOf<V>; ++l) {
    LaneOf<V> w;
    std::memcpy(&w, base + offsets[l], 4);
    words[l] = w;
  }
  return words;
}

// Four channel vectors (one pixel a lane) stored as pixels of four floats, r g b a, from out:
// a transpose in shuffles instead of a store a lane.
template <class V>
[[gnu::always_inline]] inline void storeChannels4(float* out, V r, V g, V b, V a) {
  static_assert(std::is_same_v<LaneOf<V>, float>);
  constexpr int n = kLanesOf<V>;
#if defined(__AVX__)
  // Pairs of channels interleaved within each 128-bit half, then pairs of pairs, then the
  // halves exchanged: GCC spells the generic shuffles with five more cross-half permutes.
  if constexpr (n == 8) {
    const __m256 rgLow = _mm256_unpacklo_ps(__m256(r), __m256(g)), rgHigh = _mm256_unpackhi_ps(__m256(r), __m256(g));
    const __m256 baLow = _mm256_unpacklo_ps(__m256(b), __m256(a)), baHigh = _mm256_unpackhi_ps(__m256(b), __m256(a));
    const __m256 p0 = _mm256_shuffle_ps(rgLow, baLow, _MM_SHUFFLE(1, 0, 1, 0));    // pixels 0, 4
    const __m256 p1 = _mm256_shuffle_ps(rgLow, baLow, _MM_SHUFFLE(3, 2, 3, 2));    // 1, 5
    const __m256 p2 = _mm256_shuffle_ps(rgHigh, baHigh, _MM_SHUFFLE(1, 0, 1, 0));  // 2, 6
    const __m256 p3 = _mm256_shuffle_ps(rgHigh, baHigh, _MM_SHUFFLE(3, 2, 3, 2));  // 3, 7
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(p0, p1, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
    return;
  }
#endif
  if constexpr (n == 4) {
    const V rgLow = __builtin_shufflevector(r, g, 0, 4, 1, 5), rgHigh = __builtin_shufflevector(r, g, 2, 6, 3, 7);
    const V baLow = __builtin_shufflevector(b, a, 0, 4, 1, 5), baHigh = __builtin_shufflevector(b, a, 2, 6, 3, 7);
    store(out, V(__builtin_shufflevector(rgLow, baLow, 0, 1, 4, 5)));
    store(out + 4, V(__builtin_shufflevector(rgLow, baLow, 2, 3, 6, 7)));
    store(out + 8, V(__builtin_shufflevector(rgHigh, baHigh, 0, 1, 4, 5)));
    store(out + 12, V(__builtin_shufflevector(rgHigh, baHigh, 2, 3, 6, 7)));
  } else if constexpr (n == 8) {
    const V rgLow = __builtin_shufflevector(r, g, 0, 8, 1, 9, 2, 10, 3, 11);
    const V rgHigh = __builtin_shufflevector(r, g, 4, 12, 5, 13, 6, 14, 7, 15);
    const V baLow = __builtin_shufflevector(b, a, 0, 8, 1, 9, 2, 10, 3, 11);
    const V baHigh = __builtin_shufflevector(b, a, 4, 12, 5, 13, 6, 14, 7, 15);
    store(out, V(__builtin_shufflevector(rgLow, baLow, 0, 1, 8, 9, 2, 3, 10, 11)));
    store(out + 8, V(__builtin_shufflevector(rgLow, baLow, 4, 5, 12, 13, 6, 7, 14, 15)));
    store(out + 16, V(__builtin_shufflevector(rgHigh, baHigh, 0, 1, 8, 9, 2, 3, 10, 11)));
    store(out + 24, V(__builtin_shufflevector(rgHigh, baHigh, 4, 5, 12, 13, 6, 7, 14, 15)));
  } else {
    for (int l = 0; l < n; ++l) {
      out[4 * l] = r[l];
      out[4 * l + 1] = g[l];
      out[4 * l + 2] = b[l];
      out[4 * l + 3] = a[l];
    }
  }
}

// The square root of each float or double lane, correctly rounded as the scalar sqrt is
// (so every target gives the scalar bits). GCC spells the generic form lane by lane with an
// errno check, so x86 takes the packed instruction; vectors wider than the register go a
// half at a time.
template <class V>
[[gnu::always_inline]] inline V sqrt(V v) {
  using L = LaneOf<V>;
  static_assert(std::is_floating_point_v<L>);
#if defined(__SSE2__)
  if constexpr (sizeof(V) == 16 && std::is_same_v<L, float>) return V(_mm_sqrt_ps(__m128(v)));
  if constexpr (sizeof(V) == 16 && std::is_same_v<L, double>) return V(_mm_sqrt_pd(__m128d(v)));
#endif
#if defined(__AVX__)
  if constexpr (sizeof(V) == 32 && std::is_same_v<L, float>) return V(_mm256_sqrt_ps(__m256(v)));
  if constexpr (sizeof(V) == 32 && std::is_same_v<L, double>) return V(_mm256_sqrt_pd(__m256d(v)));
#endif
  if constexpr (sizeof(V) > size_t(kBytes) && kLanesOf<V> == 8) {
    // Halves by shuffles: through memory (lowHalf, highHalf) the wide halves would be
    // written as words and read back whole, a stalled store forward each.
    return concat(sqrt(__builtin_shufflevector(v, v, 0, 1, 2, 3)), sqrt(__builtin_shufflevector(v, v, 4, 5, 6, 7)));
  } else if constexpr (sizeof(V) > size_t(kBytes) && kLanesOf<V> == 4) {
    return concat(sqrt(__builtin_shufflevector(v, v, 0, 1)), sqrt(__builtin_shufflevector(v, v, 2, 3)));
  } else {
    for (int l = 0; l < kLanesOf<V>; ++l) v[l] = __builtin_sqrt(v[l]);
    return v;
  }
}

// Clamped to 0…1, then ·255 + ½ truncated: the byte a unit float rounds to. NaN, like a
// negative, gives 0.
template <class V>
[[gnu::always_inline]] inline auto unitToBytes32(V v) {
  using I = Rebind<int32_t, V>;
  v = min(max(v, V{}), V{} + 1.f);
  return __builtin_convertvector(v * 255.f + 0.5f, I);
}

// The scalar form: the byte one unit float rounds to.
[[gnu::always_inline]] inline uint8_t unitToByte(float v) {
  v = v > 0.f ? v : 0.f;
  v = v < 1.f ? v : 1.f;
  return uint8_t(v * 255.f + 0.5f);
}

// Bytes as unit floats (b · 1/255, the same float the scalar code computes).
template <class V>
[[gnu::always_inline]] inline auto bytesToUnit(V bytes) {
  using F = Rebind<float, V>;
  constexpr float k = 1.f / 255.f;
  return convert<F>(bytes) * k;
}

// Two pixels' four bytes (at pa and pb) as unit floats, widened together: the bilinear taps'
// load.
[[gnu::always_inline]] inline void bytesToUnitPair(const uint8_t* pa, const uint8_t* pb, F32x4* a, F32x4* b) {
  constexpr float k = 1.f / 255.f;
#if defined(__SSE2__)
  uint32_t wa, wb;
  std::memcpy(&wa, pa, 4);
  std::memcpy(&wb, pb, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i words =
      _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(wa)), _mm_cvtsi32_si128(int(wb))), zero);
  *a = F32x4(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero))) * k;
  *b = F32x4(_mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero))) * k;
#else
  *a = bytesToUnit(load<U8x4>(pa));
  *b = bytesToUnit(load<U8x4>(pb));
#endif
}

}  // namespace TARVO_LANES_NS
}  // namespace tarvo::lanes
