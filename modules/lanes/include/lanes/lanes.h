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

// Each lane converted to the wider type: zero-extended for unsigned lanes, exact for
// integers to float below 2²⁴.
template <class To, class From>
[[gnu::always_inline]] inline To convert(From v) {
    return __builtin_convertvector(v, To);
}

template <class V>
[[gnu::always_inline]] inline auto widen16(V bytes) {
    return __builtin_convertvector(bytes, Rebind<uint16_t, V>);
}
template <class V>
[[gnu::always_inline]] inline auto widen32(V v) {
    return __builtin_convertvector(v, Rebind<uint32_t, V>);
}

// 16-bit lanes to bytes, keeping the low byte (for lanes known to be at most 255).
template <class V>
[[gnu::always_inline]] inline auto narrow8(V v) {
    return __builtin_convertvector(v, Rebind<uint8_t, V>);
}

// 16-bit lanes to bytes, values above 255 becoming 255.
template <class V>
[[gnu::always_inline]] inline auto saturate8(V v) {
    using L = LaneOf<V>;
    static_assert(sizeof(L) == 2);
    v = v < L(256) ? v : V{} + L(255);
#if defined(__SSE2__)
    if constexpr (sizeof(V) == 16) {
        // One pack instruction where the generic narrowing masks and shuffles; the clamp
        // above keeps every lane a non-negative 16-bit value, which the pack keeps exact.
        const __m128i w = __m128i(v);
        const U8x16 packed = bitcast<U8x16>(_mm_packus_epi16(w, w));
        return __builtin_shufflevector(packed, packed, 0, 1, 2, 3, 4, 5, 6, 7);
    }
#endif
    return __builtin_convertvector(v, Rebind<uint8_t, V>);
}

// ---- arithmetic ----

template <class V>
[[gnu::always_inline]] inline V min(V a, V b) {
    return a < b ? a : b;
}
template <class V>
[[gnu::always_inline]] inline V max(V a, V b) {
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

// ---- four-channel pixels in 16-bit lanes (channel c of pixel p at lane 4p + c) ----

// Each pixel's lane 3 (alpha) in all four of its lanes.
template <class V>
[[gnu::always_inline]] inline V spreadAlpha(V pixels) {
    static_assert(sizeof(LaneOf<V>) == 2);
    using W = Vec<uint64_t, int(sizeof(V)) / 8>;
    W a = bitcast<W>(pixels) >> 48;
    a |= a << 16;
    a |= a << 32;
    return bitcast<V>(a);
}

// count bytes (one a pixel) each repeated across its pixel's four 16-bit lanes.
template <class V>
[[gnu::always_inline]] inline V spreadBytes(const uint8_t* perPixel) {
    static_assert(sizeof(LaneOf<V>) == 2);
    constexpr int kPixels = kLanesOf<V> / 4;
    using Bytes = Vec<uint8_t, kPixels>;
    using Words = Vec<uint64_t, kPixels>;
    Words w = __builtin_convertvector(load<Bytes>(perPixel), Words);
    w |= w << 16;
    w |= w << 32;
    return bitcast<V>(w);
}

// Four channels repeated across every pixel of the vector.
template <class V>
[[gnu::always_inline]] inline V repeatPixel(const uint8_t channels[4]) {
    V v;
    for (int l = 0; l < kLanesOf<V>; ++l) v[l] = channels[l & 3];
    return v;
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

// ---- float lanes ----

// a + (b − a)·t: the linear mix every bilinear tap uses, in this order so each lane gives
// the scalar expression's float.
template <class V, class T>
[[gnu::always_inline]] inline V mix(V a, V b, T t) {
    return a + (b - a) * t;
}

// Clamped to 0…1, then ·255 + ½ truncated: the byte a unit float rounds to. NaN, like a
// negative, gives 0.
template <class V>
[[gnu::always_inline]] inline auto unitToBytes32(V v) {
    using I = Rebind<int32_t, V>;
    v = v > 0.f ? v : V{};
    v = v < 1.f ? v : V{} + 1.f;
    return __builtin_convertvector(v * 255.f + 0.5f, I);
}

// Bytes as unit floats (b · 1/255, the same float the scalar code computes).
template <class V>
[[gnu::always_inline]] inline auto bytesToUnit(V bytes) {
    using F = Rebind<float, V>;
    constexpr float k = 1.f / 255.f;
    return __builtin_convertvector(__builtin_convertvector(bytes, Rebind<int32_t, V>), F) * k;
}

}  // namespace TARVO_LANES_NS
}  // namespace tarvo::lanes
