// Texels in four-channel float lanes: RasterImage::texel()'s values (bytes times 1/255, or
// float texels as stored) and the linear mix a + (b − a)·t, one vector operation for the four
// channels. Each lane does the scalar operations, so the results equal the scalar ones.
#pragma once

#include "pixel_format.h"
#include "raster_image.h"

#include "lanes/lanes.h"

#include <cstdint>
#include <cstring>

namespace tarvo::raster::lanes {

using Lanes = ::tarvo::lanes::F32x4;
using IntLanes = ::tarvo::lanes::I32x4;

[[gnu::always_inline]] inline Lanes texel(const RasterImage::Level& l, int x, int y) {
    const size_t at = (size_t(y) * l.width + x) * 4;
    if (l.f32) return ::tarvo::lanes::load<Lanes>(l.f32 + at);
    return ::tarvo::lanes::bytesToUnit(::tarvo::lanes::load<::tarvo::lanes::U8x4>(l.rgba + at));
}

// The 8-bit texels at byte offsets a and b of one row.
[[gnu::always_inline]] inline void bytePair(const uint8_t* row, size_t a, size_t b, Lanes* outA, Lanes* outB) {
    namespace L = ::tarvo::lanes;
    *outA = L::bytesToUnit(L::load<L::U8x4>(row + a));
    *outB = L::bytesToUnit(L::load<L::U8x4>(row + b));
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

[[gnu::always_inline]] inline PremulColor color(Lanes c) { return {c[0], c[1], c[2], c[3]}; }

}  // namespace tarvo::raster::lanes
