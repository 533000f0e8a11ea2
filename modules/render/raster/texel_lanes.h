// Texels in four-channel float lanes: RasterImage::texel()'s values (bytes times 1/255, or
// float texels as stored) and the linear mix a + (b − a)·t, one vector operation for the four
// channels. Each lane does the scalar operations, so the results equal the scalar ones.
#pragma once

#include "pixel_format.h"
#include "raster_image.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo::raster::lanes {

using Lanes = float __attribute__((vector_size(16)));
using IntLanes = int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Lanes texel(const RasterImage::Level& l, int x, int y) {
    const size_t at = (size_t(y) * l.width + x) * 4;
    if (l.f32) {
        Lanes v;
        std::memcpy(&v, l.f32 + at, sizeof v);
        return v;
    }
    const uint8_t* p = l.rgba + at;
    const IntLanes bytes = {p[0], p[1], p[2], p[3]};
    constexpr float k = 1.f / 255.f;
    return __builtin_convertvector(bytes, Lanes) * k;
}

// The 8-bit texels at byte offsets a and b of one row.
[[gnu::always_inline]] inline void bytePair(const uint8_t* row, size_t a, size_t b, Lanes* outA, Lanes* outB) {
    constexpr float k = 1.f / 255.f;
#if defined(__SSE2__)
    uint32_t wa, wb;
    std::memcpy(&wa, row + a, 4);
    std::memcpy(&wb, row + b, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i words =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(wa)), _mm_cvtsi32_si128(int(wb))), zero);
    *outA = Lanes(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero))) * k;
    *outB = Lanes(_mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero))) * k;
#else
    const IntLanes ia = {row[a], row[a + 1], row[a + 2], row[a + 3]};
    const IntLanes ib = {row[b], row[b + 1], row[b + 2], row[b + 3]};
    *outA = __builtin_convertvector(ia, Lanes) * k;
    *outB = __builtin_convertvector(ib, Lanes) * k;
#endif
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

[[gnu::always_inline]] inline Lanes mix(Lanes a, Lanes b, float t) { return a + (b - a) * t; }

[[gnu::always_inline]] inline PremulColor color(Lanes c) { return {c[0], c[1], c[2], c[3]}; }

}  // namespace tarvo::raster::lanes
