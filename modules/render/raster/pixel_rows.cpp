#include "pixel_rows.h"

#include "wide_lanes.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>
#if TARVO_WIDE_LANES
#include <immintrin.h>
#endif

namespace tarvo::raster {

namespace {

using u16x8 = uint16_t __attribute__((vector_size(16)));
using u8x8 = uint8_t __attribute__((vector_size(8)));
using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = int32_t __attribute__((vector_size(16)));
using u32x4 = uint32_t __attribute__((vector_size(16)));

inline unsigned div255(unsigned v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }
// Every product here is at most 255 · 255, so v + 128 + (v + 128) / 256 fits 16 bits.
inline u16x8 div255(u16x8 v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

void uniformPixel(uint8_t* p, const uint8_t c[4], unsigned k, bool src) {
    if (src) {
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(div255(c[i] * k + p[i] * (255 - k)));
        return;
    }
    const unsigned sa = div255(c[3] * k);
    for (int i = 0; i < 4; ++i) {
        const unsigned v = div255(c[i] * k) + div255(p[i] * (255 - sa));
        p[i] = uint8_t(v < 255 ? v : 255);
    }
}

// The scalar pixel rounded as unitToByte does: clamp to 0…1, ·255 + ½, truncate.
inline void colorOverPixel(uint8_t* p, const PremulColor& s, unsigned cov, bool bgra) {
    constexpr float k = 1.f / 255.f;
    const float channel[4] = {bgra ? s.b : s.r, s.g, bgra ? s.r : s.b, s.a};
    const float keep = 1.f - s.a, t = cov / 255.f;
    for (int c = 0; c < 4; ++c) {
        const float d = p[c] * k;
        const float out = channel[c] + d * keep;
        p[c] = unitToByte(cov < 255 ? d + (out - d) * t : out);
    }
}

// uniformRow8888's vector steps from the row's start: runs of sixteen pixels with no coverage
// skipped and, where the colour replaces the pixels, fully covered ones filled; the quads
// between blended by blend(pixels, coverage). Returns where it stopped (the last quad's end).
template <class Blend>
[[gnu::always_inline]] inline int uniformQuads(uint8_t* px, const uint8_t color8[4], const uint8_t* coverage,
                                               int count, bool replaces, const Blend& blend) {
    uint32_t packed;
    std::memcpy(&packed, color8, 4);
    const u32x4 fill = {packed, packed, packed, packed};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        // Long runs of no coverage or of full coverage, sixteen pixels at a time.
        while (i + 16 <= count) {
            uint64_t cov[2];
            std::memcpy(cov, coverage + i, 16);
            if (!(cov[0] | cov[1])) {
                i += 16;
            } else if (replaces && (cov[0] & cov[1]) == ~uint64_t(0)) {
                for (int j = 0; j < 4; ++j) std::memcpy(px + size_t(i + 4 * j) * 4, &fill, 16);
                i += 16;
            } else {
                break;
            }
        }
        if (i + 4 > count) break;
        uint32_t cov4;
        std::memcpy(&cov4, coverage + i, 4);
        if (!cov4) continue;  // nothing covered: the pixels stay
        if (cov4 == 0xffffffffu && replaces) {
            std::memcpy(px + size_t(i) * 4, &fill, 16);
            continue;
        }
        blend(px + size_t(i) * 4, cov4);
    }
    return i;
}

// Four pixels blended as two, each pair in eight 16-bit lanes.
struct PairBlend {
    u16x8 color, alpha;
    bool src;
    PairBlend(const uint8_t color8[4], bool src) : src(src) {
        for (int l = 0; l < 8; ++l) color[l] = color8[l & 3], alpha[l] = color8[3];
    }
    void operator()(uint8_t* px, uint32_t cov4) const {
        u8x8 covBytes = {};
        std::memcpy(&covBytes, &cov4, 4);
        for (int half = 0; half < 2; ++half) {
            uint8_t* p = px + half * 8;
            u8x8 bytes;
            std::memcpy(&bytes, p, 8);
            const u16x8 d = __builtin_convertvector(bytes, u16x8);
            const u8x8 spread = half ? u8x8{2, 2, 2, 2, 3, 3, 3, 3} : u8x8{0, 0, 0, 0, 1, 1, 1, 1};
            const u16x8 k = __builtin_convertvector(__builtin_shuffle(covBytes, spread), u16x8);
            u16x8 out;
            if (src) {
                out = div255(color * k + d * (255 - k));
            } else {
                const u16x8 sa = div255(alpha * k);
                out = div255(color * k) + div255(d * (255 - sa));
                out = out > 255 ? u16x8{} + 255 : out;
            }
            bytes = __builtin_convertvector(out, u8x8);
            std::memcpy(p, &bytes, 8);
        }
    }
};

#if TARVO_WIDE_LANES
// Four pixels in sixteen 16-bit lanes, for processors with AVX2: PairBlend's arithmetic on
// twice the pixels, so the same bytes.
struct WideBlend {
    __m256i color, alpha;
    bool src;
    [[gnu::target("avx2")]] WideBlend(const uint8_t color8[4], bool src) : src(src) {
        uint32_t packed;
        std::memcpy(&packed, color8, 4);
        color = _mm256_cvtepu8_epi16(_mm_set1_epi32(int(packed)));
        alpha = _mm256_set1_epi16(color8[3]);
    }
    // div255 in the lanes: (v + 128 + ((v + 128) >> 8)) >> 8.
    [[gnu::target("avx2")]] static __m256i div255(__m256i v) {
        v = _mm256_add_epi16(v, _mm256_set1_epi16(128));
        return _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), 8);
    }
    [[gnu::target("avx2")]] void operator()(uint8_t* p, uint32_t cov4) const {
        const __m256i full = _mm256_set1_epi16(255);
        const __m256i d = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
        const __m256i k = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(_mm_cvtsi32_si128(int(cov4)), spread));
        __m256i out;
        if (src) {
            out = div255(_mm256_add_epi16(_mm256_mullo_epi16(color, k), _mm256_mullo_epi16(d, _mm256_sub_epi16(full, k))));
        } else {
            const __m256i sa = div255(_mm256_mullo_epi16(alpha, k));
            out = _mm256_add_epi16(div255(_mm256_mullo_epi16(color, k)),
                                   div255(_mm256_mullo_epi16(d, _mm256_sub_epi16(full, sa))));
        }
        // The pack saturates: sums above 255 become 255, as the pair form clamps them.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(out, out), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
    }
};

[[gnu::target("avx2")]] int wideUniformQuads(uint8_t* px, const uint8_t color8[4], const uint8_t* coverage, int count,
                                             bool src, bool replaces) {
    return uniformQuads(px, color8, coverage, count, replaces, WideBlend(color8, src));
}
#endif

}  // namespace

void uniformRow8888(uint8_t* px, const uint8_t color8[4], const uint8_t* coverage, int count, bool src,
                    RowLanes lanes) {
    int i = 0;
    if (lanes != RowLanes::kScalar) {
        // Fully covered by an opaque colour (or by source): the colour itself.
        const bool replaces = src || color8[3] == 255;
#if TARVO_WIDE_LANES
        if (lanes == RowLanes::kVector && wideLanes())
            i = wideUniformQuads(px, color8, coverage, count, src, replaces);
        else
#endif
            i = uniformQuads(px, color8, coverage, count, replaces, PairBlend(color8, src));
    }
    for (; i < count; ++i)
        if (coverage[i]) uniformPixel(px + size_t(i) * 4, color8, coverage[i], src);
}

namespace {

#if TARVO_WIDE_LANES
// Four pixels a step, two in each group of eight float lanes, for processors with AVX2:
// colorOverPixel's operations in the same order (no fused multiply-add: the target has none),
// so the same floats and bytes. Quads with no coverage are skipped; uncovered pixels in a quad
// keep their bytes. Returns where it stopped (the last quad's end).
template <bool Bgra>
[[gnu::target("avx2")]] int wideColorsOver(uint8_t* px, const PremulColor* colors, const uint8_t* coverage,
                                           int count) {
    static_assert(sizeof(PremulColor) == 16);
    const __m256 k = _mm256_set1_ps(1.f / 255.f), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f);
    const __m256 byteScale = _mm256_set1_ps(255.f), half = _mm256_set1_ps(0.5f);
    const __m256i full = _mm256_set1_epi32(255);
    // Lanes of the quad's first and second pair of pixels: each pixel's coverage across its channels.
    const __m256i pairLanes[2] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3)};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t cov4;
        std::memcpy(&cov4, coverage + i, 4);
        if (!cov4) continue;  // nothing covered: the pixels stay
        uint8_t* p = px + size_t(i) * 4;
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m256i covs = _mm256_cvtepu8_epi32(_mm_cvtsi32_si128(int(cov4)));
        __m128i words[2];
        for (int pair = 0; pair < 2; ++pair) {
            __m256 channel = _mm256_loadu_ps(&colors[i + 2 * pair].r);
            if (Bgra) channel = _mm256_permute_ps(channel, _MM_SHUFFLE(3, 0, 1, 2));
            const __m256 keep = _mm256_sub_ps(one, _mm256_permute_ps(channel, _MM_SHUFFLE(3, 3, 3, 3)));
            const __m128i pixelBytes = pair ? _mm_srli_si128(before, 8) : before;
            const __m256 d = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(pixelBytes)), k);
            const __m256 out = _mm256_add_ps(channel, _mm256_mul_ps(d, keep));
            const __m256i cov = _mm256_permutevar8x32_epi32(covs, pairLanes[pair]);
            const __m256 t = _mm256_div_ps(_mm256_cvtepi32_ps(cov), byteScale);
            const __m256 mixed = _mm256_add_ps(d, _mm256_mul_ps(_mm256_sub_ps(out, d), t));
            __m256 v = _mm256_blendv_ps(out, mixed, _mm256_castsi256_ps(_mm256_cmpgt_epi32(full, cov)));
            // Clamped to 0…1 as unitToByte clamps (NaN, like a negative, becomes 0 either way).
            v = _mm256_min_ps(_mm256_max_ps(v, zero), one);
            const __m256i b = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, byteScale), half));
            words[pair] = _mm_packs_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
        }
        const __m128i after = _mm_packus_epi16(words[0], words[1]);
        const __m128i uncovered = _mm_cmpeq_epi32(_mm256_castsi256_si128(covs), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_blendv_epi8(after, before, uncovered));
    }
    return i;
}
#endif

}  // namespace

void colorsOverRow8888(uint8_t* px, const PremulColor* colors, const uint8_t* coverage, int count, bool bgra,
                       RowLanes lanes) {
    if (lanes == RowLanes::kScalar) {
        for (int i = 0; i < count; ++i)
            if (coverage[i]) colorOverPixel(px + size_t(i) * 4, colors[i], coverage[i], bgra);
        return;
    }
    int i = 0;
#if TARVO_WIDE_LANES
    if (lanes == RowLanes::kVector && wideLanes())
        i = bgra ? wideColorsOver<true>(px, colors, coverage, count) : wideColorsOver<false>(px, colors, coverage, count);
#endif
    // One pixel's four channels per vector; the same operations in the same order as the
    // scalar pixel, so the same floats and bytes.
    // The pixel's bytes widen to floats and the results narrow back in the vector registers
    // (both exact for 0…255).
    constexpr float k = 1.f / 255.f;
    const __m128i zero = _mm_setzero_si128();
    for (; i < count; ++i) {
        const unsigned cov = coverage[i];
        if (!cov) continue;
        uint8_t* p = px + size_t(i) * 4;
        const PremulColor& s = colors[i];
        f32x4 channel;
        std::memcpy(&channel, &s, sizeof channel);
        if (bgra) channel = __builtin_shuffle(channel, i32x4{2, 1, 0, 3});
        int32_t word;
        std::memcpy(&word, p, 4);
        const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
        const f32x4 d = f32x4(_mm_cvtepi32_ps(wide)) * k;
        const f32x4 out = channel + d * (1.f - s.a);
        f32x4 v = out;
        if (cov < 255) v = d + (out - d) * (cov / 255.f);
        v = v < 0.f ? f32x4{} : v;
        v = v > 1.f ? f32x4{} + 1.f : v;
        __m128i b = _mm_cvttps_epi32(__m128(v * 255.f + 0.5f));
        b = _mm_packs_epi32(b, b);
        b = _mm_packus_epi16(b, b);
        word = _mm_cvtsi128_si32(b);
        std::memcpy(p, &word, 4);
    }
}

void shadowUnderRow(uint8_t* out, const uint8_t* src, const uint8_t* shadow, const uint8_t tint[4], int count,
                    RowLanes lanes) {
    int i = 0;
    if (lanes != RowLanes::kScalar) {
        u16x8 colour;
        for (int l = 0; l < 8; ++l) colour[l] = tint[l & 3];
        for (; i + 2 <= count; i += 2) {
            if ((i & 3) == 0 && i + 4 <= count) {
                // Four pixels with no shadow, or under an opaque source (255 − 255 keeps
                // none of it), are the source as it is.
                uint32_t shadow4 = 0;
                if (shadow) std::memcpy(&shadow4, shadow + i, 4);
                uint64_t s4[2] = {};
                if (src) std::memcpy(s4, src + size_t(i) * 4, 16);
                constexpr uint64_t kAlphas = 0xff000000ff000000u;
                if (!shadow4 || (s4[0] & s4[1] & kAlphas) == kAlphas) {
                    std::memcpy(out + size_t(i) * 4, s4, 16);
                    i += 2;
                    continue;
                }
            }
            u16x8 s = {};
            if (src) {
                u8x8 bytes;
                std::memcpy(&bytes, src + size_t(i) * 4, 8);
                s = __builtin_convertvector(bytes, u16x8);
            }
            const uint16_t a0 = shadow ? shadow[i] : 0, a1 = shadow ? shadow[i + 1] : 0;
            const u16x8 sh = {a0, a0, a0, a0, a1, a1, a1, a1};
            const u16x8 keep = 255 - __builtin_shuffle(s, u16x8{3, 3, 3, 3, 7, 7, 7, 7});
            const u16x8 o = s + div255(div255(colour * sh) * keep);
            const u8x8 bytes = __builtin_convertvector(o, u8x8);
            std::memcpy(out + size_t(i) * 4, &bytes, 8);
        }
    }
    for (; i < count; ++i) {
        const uint8_t* s = src ? src + size_t(i) * 4 : nullptr;
        const unsigned sh = shadow ? shadow[i] : 0u, keep = s ? 255u - s[3] : 255u;
        for (int c = 0; c < 4; ++c)
            out[size_t(i) * 4 + c] = uint8_t((s ? s[c] : 0u) + div255(div255(tint[c] * sh) * keep));
    }
}

void pixelsOverRow8888(uint8_t* out, const uint8_t* in, int count, RowLanes lanes) {
    int i = 0;
    if (lanes != RowLanes::kScalar) {
        // Two pixels per vector; four source pixels all transparent keep theirs, all opaque
        // replace them (s + p·0/255 = s).
        constexpr uint64_t kAlphas = 0xff000000ff000000u;
        const auto pair = [&](int at) {
            u8x8 sb, db;
            std::memcpy(&sb, in + size_t(at) * 4, 8);
            std::memcpy(&db, out + size_t(at) * 4, 8);
            const u16x8 s = __builtin_convertvector(sb, u16x8), d = __builtin_convertvector(db, u16x8);
            const u16x8 sa = __builtin_shuffle(s, u16x8{3, 3, 3, 3, 7, 7, 7, 7});
            u16x8 o = s + div255(d * (255 - sa));
            o = o > 255 ? u16x8{} + 255 : o;
            o = sa == 0 ? d : o;
            const u8x8 ob = __builtin_convertvector(o, u8x8);
            std::memcpy(out + size_t(at) * 4, &ob, 8);
        };
        for (; i + 4 <= count; i += 4) {
            uint64_t s4[2];
            std::memcpy(s4, in + size_t(i) * 4, 16);
            if (!((s4[0] | s4[1]) & kAlphas)) continue;
            if ((s4[0] & s4[1] & kAlphas) == kAlphas) {
                std::memcpy(out + size_t(i) * 4, s4, 16);
                continue;
            }
            pair(i);
            pair(i + 2);
        }
        for (; i + 2 <= count; i += 2) pair(i);
    }
    for (; i < count; ++i) {
        const uint8_t* s = in + size_t(i) * 4;
        uint8_t* d = out + size_t(i) * 4;
        const unsigned sa = s[3];
        if (!sa) continue;
        for (int c = 0; c < 4; ++c) {
            const unsigned v = s[c] + div255(d[c] * (255 - sa));
            d[c] = uint8_t(v < 255 ? v : 255);
        }
    }
}

namespace {

// Two premultiplied texels (sb, in the pixels' channel order) source-over onto two pixels.
inline void texelPairOver(uint8_t* p, u8x8 sb) {
    u8x8 db;
    std::memcpy(&db, p, 8);
    const u16x8 s = __builtin_convertvector(sb, u16x8);
    const u16x8 d = __builtin_convertvector(db, u16x8);
    const u16x8 sa = __builtin_shuffle(s, u16x8{3, 3, 3, 3, 7, 7, 7, 7});
    u16x8 o = s + div255(d * (255 - sa));
    o = o > 255 ? u16x8{} + 255 : o;
    const u8x8 ob = __builtin_convertvector(o, u8x8);
    std::memcpy(p, &ob, 8);
}

#if TARVO_WIDE_LANES
// Four neighbouring texels a step in sixteen 16-bit lanes where all four pixels are fully
// covered, for processors with AVX2: texelPairOver's arithmetic on twice the pixels, so the
// same bytes. Returns where it stopped (the first quad not fully covered, or the end).
template <bool Bgra>
[[gnu::target("avx2")]] int wideTexelsOver(uint8_t* px, const uint8_t* row, const uint8_t* coverage, int count) {
    const __m128i order = Bgra ? _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15)
                               : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i alphas = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,  //
                                            6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    const __m256i full = _mm256_set1_epi16(255), half = _mm256_set1_epi16(128);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        if (coverage) {
            uint32_t cov4;
            std::memcpy(&cov4, coverage + i, 4);
            if (cov4 != 0xffffffffu) break;
        }
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(i) * 4));
        if (_mm_testz_si128(s, s)) continue;  // transparent texels keep the pixels
        if (Bgra) s = _mm_shuffle_epi8(s, order);
        uint8_t* p = px + size_t(i) * 4;
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(s, _mm_set1_epi8(-1))) & 0x8888) == 0x8888) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), s);  // opaque texels replace the pixels
            continue;
        }
        const __m256i s16 = _mm256_cvtepu8_epi16(s);
        const __m256i d16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m256i keep = _mm256_sub_epi16(full, _mm256_shuffle_epi8(s16, alphas));
        // div255 of d·(255 − sa): (v + 128 + ((v + 128) >> 8)) >> 8.
        const __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(d16, keep), half);
        const __m256i q = _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), 8);
        const __m256i o = _mm256_min_epu16(_mm256_add_epi16(s16, q), full);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(o, o), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
    }
    return i;
}
#endif

template <bool Bgra, bool Contiguous>
void texelsOver(uint8_t* px, const uint8_t* row, const int32_t* offsets, const uint8_t* coverage, int count,
                RowLanes lanes) {
    constexpr float k = 1.f / 255.f;
    auto texel = [&](int i) { return Contiguous ? row + size_t(i) * 4 : row + offsets[i]; };
    auto floatPixel = [&](int i) {
        const uint8_t* t = texel(i);
        colorOverPixel(px + size_t(i) * 4, PremulColor{t[0] * k, t[1] * k, t[2] * k, t[3] * k}, coverage[i], Bgra);
    };
    // Four neighbouring texels a step from i as long as all four pixels are fully covered;
    // returns where that stops.
    const auto fullQuads = [&](int i) {
#if TARVO_WIDE_LANES
        if (lanes == RowLanes::kVector && wideLanes())
            return i + wideTexelsOver<Bgra>(px + size_t(i) * 4, texel(i), coverage ? coverage + i : nullptr, count - i);
#endif
        for (; i + 4 <= count; i += 4) {
            if (coverage) {
                uint32_t cov4;
                std::memcpy(&cov4, coverage + i, 4);
                if (cov4 != 0xffffffffu) break;
            }
            uint8_t s16[16];
            std::memcpy(s16, texel(i), 16);
            uint64_t lo, hi;
            std::memcpy(&lo, s16, 8);
            std::memcpy(&hi, s16 + 8, 8);
            if ((lo | hi) == 0) continue;  // transparent texels keep the pixels
            for (int half = 0; half < 2; ++half) {
                u8x8 sb;
                std::memcpy(&sb, s16 + half * 8, 8);
                if (Bgra) sb = __builtin_shuffle(sb, u8x8{2, 1, 0, 3, 6, 5, 4, 7});
                uint8_t* p = px + size_t(i + half * 2) * 4;
                if (sb[3] == 255 && sb[7] == 255) std::memcpy(p, &sb, 8);  // opaque texels replace the pixels
                else texelPairOver(p, sb);
            }
        }
        return i;
    };
    // Two texels a step.
    const auto pair = [&](int i) {
        if (coverage && (coverage[i] != 255 || coverage[i + 1] != 255)) {
            if (coverage[i]) floatPixel(i);
            if (coverage[i + 1]) floatPixel(i + 1);
            return;
        }
        uint32_t t0, t1;
        if (Contiguous) {
            uint64_t both;
            std::memcpy(&both, texel(i), 8);
            if (!both) return;  // transparent texels keep the pixels
            t0 = uint32_t(both), t1 = uint32_t(both >> 32);
        } else {
            std::memcpy(&t0, texel(i), 4);
            std::memcpy(&t1, texel(i + 1), 4);
            if ((t0 | t1) == 0) return;
        }
        u8x8 sb;
        std::memcpy(&sb, &t0, 4);
        std::memcpy(reinterpret_cast<uint8_t*>(&sb) + 4, &t1, 4);
        if (Bgra) sb = __builtin_shuffle(sb, u8x8{2, 1, 0, 3, 6, 5, 4, 7});
        if ((t0 & t1) >> 24 == 255) {  // opaque texels replace the pixels
            std::memcpy(px + size_t(i) * 4, &sb, 8);
            return;
        }
        texelPairOver(px + size_t(i) * 4, sb);
    };
    int i = 0;
    if (lanes != RowLanes::kScalar) {
        // Runs of fully covered quads, and the quads between them (partly covered: an edge of
        // the clip or mask) two pixels at a time.
        while (i + 2 <= count) {
            if (Contiguous) i = fullQuads(i);
            for (const int end = std::min(i + 4, count); i + 2 <= end; i += 2) pair(i);
        }
    }
    for (; i < count; ++i) {
        const unsigned cov = coverage ? coverage[i] : 255u;
        if (!cov) continue;
        if (cov < 255) {
            floatPixel(i);
            continue;
        }
        const uint8_t* t = texel(i);
        uint8_t* d = px + size_t(i) * 4;
        const unsigned keep = 255u - t[3];
        for (int c = 0; c < 4; ++c) {
            const unsigned v = t[Bgra && c != 3 ? 2 - c : c] + div255(d[c] * keep);
            d[c] = uint8_t(v < 255 ? v : 255);
        }
    }
}

}  // namespace

void texelsOverRow8888(uint8_t* px, const uint8_t* row, const int32_t* offsets, const uint8_t* coverage, int count,
                       bool bgra, RowLanes lanes) {
    if (offsets) {
        if (bgra) texelsOver<true, false>(px, row, offsets, coverage, count, lanes);
        else texelsOver<false, false>(px, row, offsets, coverage, count, lanes);
    } else {
        if (bgra) texelsOver<true, true>(px, row, offsets, coverage, count, lanes);
        else texelsOver<false, true>(px, row, offsets, coverage, count, lanes);
    }
}

}  // namespace tarvo::raster
