#include "blur_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "wide_lanes.h"
#if TARVO_WIDE_LANES
#include <immintrin.h>
#endif

namespace tarvo::raster {

namespace {

using gfx::IRect;

// Three box filters run as one: a leading edge enters the first running sum, each sum
// feeds the next, and ring buffers hold what leaves each box a window later. Everything
// stays in exact integers until the one division at the end. lanes independent lines
// (channels of a pixel, or the channels of a strip of columns) advance together; Lanes > 0
// fixes their count at compile time (a pixel's channels), 0 takes it at run time. Vector
// runs groups of four lanes in vector registers; the scalar loop gives the same bytes.
using u8x4 = uint8_t __attribute__((vector_size(4)));
using u32x2 = uint32_t __attribute__((vector_size(8)));
using u32x4 = uint32_t __attribute__((vector_size(16)));
using u64x2 = uint64_t __attribute__((vector_size(16)));

inline u32x4 load4(const uint32_t* p) {
    u32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(uint32_t* p, u32x4 v) { std::memcpy(p, &v, sizeof v); }

// Four lanes' bytes (each at most 255, as every divided sum is) into four bytes at out.
inline void narrow4(uint8_t* out, u32x4 v) {
#if defined(__SSE2__)
    // Two saturating packs: exact for 0…255, where the generic conversion takes each lane
    // out to a general register and back.
    __m128i w = reinterpret_cast<__m128i>(v);
    w = _mm_packs_epi32(w, w);
    w = _mm_packus_epi16(w, w);
    const int32_t word = _mm_cvtsi128_si32(w);
    std::memcpy(out, &word, 4);
#else
    const u8x4 bytes = __builtin_convertvector(v, u8x4);
    std::memcpy(out, &bytes, 4);
#endif
}

// (c·factor + add) >> 32 in each lane, for c, factor < 2³² and add ≤ 2³¹.
inline u32x4 divide4(u32x4 c, uint64_t factor, uint64_t add) {
#if defined(__SSE2__)
    // One 32 × 32 → 64-bit multiply per lane pair.
    const __m128i v = reinterpret_cast<__m128i>(c);
    const __m128i f = _mm_set1_epi64x(int64_t(factor)), a = _mm_set1_epi64x(int64_t(add));
    const __m128i even = _mm_add_epi64(_mm_mul_epu32(v, f), a);
    const __m128i odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), f), a);
    const __m128i high = _mm_set_epi32(-1, 0, -1, 0);
    return reinterpret_cast<u32x4>(_mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, high)));
#else
    u64x2 lo = __builtin_convertvector(__builtin_shufflevector(c, c, 0, 1), u64x2);
    u64x2 hi = __builtin_convertvector(__builtin_shufflevector(c, c, 2, 3), u64x2);
    lo = (lo * factor + add) >> 32;
    hi = (hi * factor + add) >> 32;
    return __builtin_shufflevector(__builtin_convertvector(lo, u32x2), __builtin_convertvector(hi, u32x2), 0, 1, 2, 3);
#endif
}

#if TARVO_WIDE_LANES
// The eight-lane forms of load4, divide4 and narrow4, for code built for AVX2.
using u32x8 = uint32_t __attribute__((vector_size(32)));

[[gnu::target("avx2"), gnu::always_inline]] inline u32x8 widen8(const uint8_t* p) {
    return reinterpret_cast<u32x8>(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
[[gnu::target("avx2"), gnu::always_inline]] inline u32x8 load8(const uint32_t* p) {
    return reinterpret_cast<u32x8>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
[[gnu::target("avx2"), gnu::always_inline]] inline void store8(uint32_t* p, u32x8 v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), reinterpret_cast<__m256i>(v));
}
[[gnu::target("avx2"), gnu::always_inline]] inline u32x8 divide8(u32x8 c, uint64_t factor, uint64_t add) {
    const __m256i v = reinterpret_cast<__m256i>(c);
    const __m256i f = _mm256_set1_epi64x(int64_t(factor)), a = _mm256_set1_epi64x(int64_t(add));
    const __m256i even = _mm256_add_epi64(_mm256_mul_epu32(v, f), a);
    const __m256i odd = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v, 32), f), a);
    return reinterpret_cast<u32x8>(_mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xaa));
}
[[gnu::target("avx2"), gnu::always_inline]] inline void narrow8(uint8_t* out, u32x8 v) {
    const __m256i w = reinterpret_cast<__m256i>(v);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}
#endif

template <int Lanes, bool Vector>
class BoxPass {
public:
    BoxPass(int window, int lanes, bool alphaOnly, bool wide = false)
        : lanes_(Lanes > 0 ? Lanes : lanes), n0_(window - 1), n1_(window - 1), n2_((window & 1) ? window - 1 : window),
          wide_(wide) {
        const bool odd = window & 1;
        border_ = odd ? 3 * ((window - 1) / 2) : 3 * (window / 2) - 1;
        const uint64_t w2 = uint64_t(window) * window, w3 = w2 * window;
        const uint64_t divisor = odd ? w3 : w3 + w2;
        factor_ = uint64_t(std::llround(4294967296.0 / double(divisor)));
        // Colour planes carry half the divisor in the last sum; masks round at the divide.
        start2_ = alphaOnly ? 0u : uint32_t((divisor + 1) >> 1);
        roundAdd_ = alphaOnly ? (uint64_t(1) << 31) : 0;
        sums_.resize(size_t(3) * lanes);
        ring_.resize(size_t(n0_ + n1_ + n2_) * lanes);
    }
    int border() const { return border_; }

    void reset() {
        std::fill(sums_.begin(), sums_.begin() + 2 * lanes_, 0u);
        std::fill(sums_.begin() + 2 * lanes_, sums_.end(), start2_);
        std::fill(ring_.begin(), ring_.end(), 0u);
        c0_ = c1_ = c2_ = 0;
    }

    // n steps with input (In) from in, inStep bytes apart, and output (Out) likewise.
    template <bool In, bool Out>
    void segment(int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out, ptrdiff_t outStep) {
        if constexpr (Lanes > 0 && Lanes % 4 == 0 && Vector) {
#if TARVO_WIDE_LANES
            if constexpr (Lanes % 8 == 0) {
                if (wide_) {
                    wideSegment<In, Out>(n, in, inStep, out, outStep);
                    return;
                }
            }
#endif
            pixelSegment<In, Out>(n, in, inStep, out, outStep);
            return;
        }
        if (Lanes == 1) {
            alphaSegment<In, Out>(n, in, inStep, out, outStep);
            return;
        }
        for (int i = 0; i < n; ++i) {
            run<In, Out>(in, out);
            if (In) in += inStep;
            if (Out) out += outStep;
            advance(c0_, c1_, c2_);
        }
    }

private:
    // The three rings' positions one step on.
    void advance(int& c0, int& c1, int& c2) const {
        if (++c0 == n0_) c0 = 0;
        if (++c1 == n1_) c1 = 0;
        if (++c2 == n2_) c2 = 0;
    }

    template <bool In, bool Out>
    void run(const uint8_t* __restrict in, uint8_t* __restrict out) {
        const int lanes = Lanes > 0 ? Lanes : lanes_;
        uint32_t* __restrict s0 = sums_.data();
        uint32_t* __restrict s1 = s0 + lanes;
        uint32_t* __restrict s2 = s1 + lanes;
        uint32_t* __restrict b0 = ring_.data() + size_t(c0_) * lanes;
        uint32_t* __restrict b1 = ring_.data() + size_t(n0_ + c1_) * lanes;
        uint32_t* __restrict b2 = ring_.data() + size_t(n0_ + n1_ + c2_) * lanes;
        const uint64_t factor = factor_, add = roundAdd_;
        int l = 0;
        if (Vector) {
            // Four lanes at a time in vector registers; the division's 64-bit products in
            // two halves.
            for (; l + 4 <= lanes; l += 4) {
                u32x4 lead = {};
                if (In) {
                    u8x4 bytes;
                    std::memcpy(&bytes, in + l, 4);
                    lead = __builtin_convertvector(bytes, u32x4);
                }
                const u32x4 a = load4(s0 + l) + lead;
                const u32x4 b = load4(s1 + l) + a;
                const u32x4 c = load4(s2 + l) + b;
                if (Out) narrow4(out + l, divide4(c, factor, add));
                store4(s2 + l, c - load4(b2 + l));
                store4(b2 + l, b);
                store4(s1 + l, b - load4(b1 + l));
                store4(b1 + l, a);
                store4(s0 + l, a - load4(b0 + l));
                store4(b0 + l, lead);
            }
        }
        for (; l < lanes; ++l) {
            const uint32_t lead = In ? in[l] : 0u;
            const uint32_t a = s0[l] + lead;
            const uint32_t b = s1[l] + a;
            const uint32_t c = s2[l] + b;
            if (Out) out[l] = uint8_t((uint64_t(c) * factor + add) >> 32);
            s2[l] = c - b2[l];
            b2[l] = b;
            s1[l] = b - b1[l];
            b1[l] = a;
            s0[l] = a - b0[l];
            b0[l] = lead;
        }
    }

    // A few lanes (a pixel's four channels along a row, or a narrow strip of columns down
    // them) in groups of four: the sums stay in registers for the whole run.
    template <bool In, bool Out>
    void pixelSegment(int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out, ptrdiff_t outStep) {
        constexpr int G = Lanes / 4;
        u32x4 s0[G], s1[G], s2[G];
        for (int g = 0; g < G; ++g) {
            s0[g] = load4(sums_.data() + 4 * g);
            s1[g] = load4(sums_.data() + Lanes + 4 * g);
            s2[g] = load4(sums_.data() + 2 * Lanes + 4 * g);
        }
        uint32_t* const ring = ring_.data();
        uint32_t* const r1 = ring + size_t(n0_) * Lanes;
        uint32_t* const r2 = ring + size_t(n0_ + n1_) * Lanes;
        int c0 = c0_, c1 = c1_, c2 = c2_;
        for (int i = 0; i < n; ++i) {
            uint32_t* p2 = r2 + size_t(c2) * Lanes;
            uint32_t* p1 = r1 + size_t(c1) * Lanes;
            uint32_t* p0 = ring + size_t(c0) * Lanes;
            for (int g = 0; g < G; ++g) {
                u32x4 lead = {};
                if (In) {
                    u8x4 bytes;
                    std::memcpy(&bytes, in + 4 * g, 4);
                    lead = __builtin_convertvector(bytes, u32x4);
                }
                const u32x4 a = s0[g] + lead, b = s1[g] + a, c = s2[g] + b;
                if (Out) narrow4(out + 4 * g, divide4(c, factor_, roundAdd_));
                s2[g] = c - load4(p2 + 4 * g);
                store4(p2 + 4 * g, b);
                s1[g] = b - load4(p1 + 4 * g);
                store4(p1 + 4 * g, a);
                s0[g] = a - load4(p0 + 4 * g);
                store4(p0 + 4 * g, lead);
            }
            if (In) in += inStep;
            if (Out) out += outStep;
            advance(c0, c1, c2);
        }
        for (int g = 0; g < G; ++g) {
            store4(sums_.data() + 4 * g, s0[g]);
            store4(sums_.data() + Lanes + 4 * g, s1[g]);
            store4(sums_.data() + 2 * Lanes + 4 * g, s2[g]);
        }
        c0_ = c0, c1_ = c1, c2_ = c2;
    }

#if TARVO_WIDE_LANES
public:
    // pixelSegment eight lanes at a time, for processors with AVX2: the same sums, ring and
    // division, so the same bytes. Rows > 1 runs that many lines at once (Rows rows of a
    // horizontal pass, Lanes / Rows lanes each), line r read at in + r·inRow and written at
    // out + r·outRow.
    template <bool In, bool Out, int Rows = 1>
    [[gnu::target("avx2")]] void wideSegment(int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out, ptrdiff_t outStep,
                                             ptrdiff_t inRow = 0, ptrdiff_t outRow = 0) {
        static_assert(Lanes % 8 == 0 && (Rows == 1 || (Lanes == 8 && (Rows == 2 || Rows == 8))));
        constexpr int G = Lanes / 8;
        constexpr int Width = 8 / Rows;  // bytes a line gives each step
        u32x8 s0[G], s1[G], s2[G];
        for (int g = 0; g < G; ++g) {
            s0[g] = load8(sums_.data() + 8 * g);
            s1[g] = load8(sums_.data() + Lanes + 8 * g);
            s2[g] = load8(sums_.data() + 2 * Lanes + 8 * g);
        }
        uint32_t* const ring = ring_.data();
        uint32_t* const r1 = ring + size_t(n0_) * Lanes;
        uint32_t* const r2 = ring + size_t(n0_ + n1_) * Lanes;
        int c0 = c0_, c1 = c1_, c2 = c2_;
        for (int i = 0; i < n; ++i) {
            uint32_t* p2 = r2 + size_t(c2) * Lanes;
            uint32_t* p1 = r1 + size_t(c1) * Lanes;
            uint32_t* p0 = ring + size_t(c0) * Lanes;
            for (int g = 0; g < G; ++g) {
                u32x8 lead = {};
                if (In && Rows == 1) {
                    lead = widen8(in + 8 * g);
                } else if (In) {
                    uint8_t bytes[8];
                    for (int r = 0; r < Rows; ++r) std::memcpy(bytes + r * Width, in + r * inRow, Width);
                    lead = widen8(bytes);
                }
                const u32x8 a = s0[g] + lead, b = s1[g] + a, c = s2[g] + b;
                if (Out && Rows == 1) {
                    narrow8(out + 8 * g, divide8(c, factor_, roundAdd_));
                } else if (Out) {
                    uint8_t bytes[8];
                    narrow8(bytes, divide8(c, factor_, roundAdd_));
                    for (int r = 0; r < Rows; ++r) std::memcpy(out + r * outRow, bytes + r * Width, Width);
                }
                s2[g] = c - load8(p2 + 8 * g);
                store8(p2 + 8 * g, b);
                s1[g] = b - load8(p1 + 8 * g);
                store8(p1 + 8 * g, a);
                s0[g] = a - load8(p0 + 8 * g);
                store8(p0 + 8 * g, lead);
            }
            if (In) in += inStep;
            if (Out) out += outStep;
            advance(c0, c1, c2);
        }
        for (int g = 0; g < G; ++g) {
            store8(sums_.data() + 8 * g, s0[g]);
            store8(sums_.data() + Lanes + 8 * g, s1[g]);
            store8(sums_.data() + 2 * Lanes + 8 * g, s2[g]);
        }
        c0_ = c0, c1_ = c1, c2_ = c2;
    }
#endif

private:
    // One lane (a mask) along a row, its sums in registers.
    template <bool In, bool Out>
    void alphaSegment(int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out, ptrdiff_t outStep) {
        uint32_t s0 = sums_[0], s1 = sums_[1], s2 = sums_[2];
        uint32_t* const r0 = ring_.data();
        uint32_t* const r1 = r0 + n0_;
        uint32_t* const r2 = r1 + n1_;
        int c0 = c0_, c1 = c1_, c2 = c2_;
        const uint64_t factor = factor_, add = roundAdd_;
        for (int i = 0; i < n; ++i) {
            uint32_t lead = 0;
            if (In) {
                lead = *in;
                in += inStep;
            }
            const uint32_t a = s0 + lead, b = s1 + a, c = s2 + b;
            if (Out) {
                *out = uint8_t((uint64_t(c) * factor + add) >> 32);
                out += outStep;
            }
            s2 = c - r2[c2];
            r2[c2] = b;
            s1 = b - r1[c1];
            r1[c1] = a;
            s0 = a - r0[c0];
            r0[c0] = lead;
            advance(c0, c1, c2);
        }
        sums_[0] = s0, sums_[1] = s1, sums_[2] = s2;
        c0_ = c0, c1_ = c1, c2_ = c2;
    }

    int lanes_, n0_, n1_, n2_;
    bool wide_;
    int border_ = 0;
    uint64_t factor_ = 0, roundAdd_ = 0;
    uint32_t start2_ = 0;
    std::vector<uint32_t> sums_, ring_;
    int c0_ = 0, c1_ = 0, c2_ = 0;
};

// The exact kernel for small sigmas, over a ring of the last window inputs, one lane at a
// time (the reference the lane form below is checked against).
class ExactScalarPass {
public:
    ExactScalarPass(float sigma, int lanes) : lanes_(lanes) {
        radius_ = blurSigmaToRadius(sigma);
        window_ = 2 * radius_ + 1;
        kernel_ = exactKernel(sigma);
        ring_.resize(size_t(window_) * lanes);
        sum_.resize(size_t(lanes));
    }
    int border() const { return radius_; }

    void reset() {
        std::fill(ring_.begin(), ring_.end(), 0.f);
        base_ = 0;
    }

    void step(const uint8_t* in, uint8_t* out) {
        const int lanes = lanes_;
        float* lead = ring_.data() + size_t((base_ + window_ - 1) % window_) * lanes;
        for (int l = 0; l < lanes; ++l) lead[l] = in ? float(in[l]) * (1 / 255.f) : 0.f;
        if (out) {
            std::fill(sum_.begin(), sum_.end(), 0.f);
            for (int i = 0; i < window_; ++i) {
                const float* row = ring_.data() + size_t((i + base_) % window_) * lanes;
                const float k = kernel_[size_t(i)];
                for (int l = 0; l < lanes; ++l) sum_[size_t(l)] += row[l] * k;
            }
            for (int l = 0; l < lanes; ++l)
                out[l] = uint8_t(std::clamp(sum_[size_t(l)] * 255.f + 0.5f, 0.f, 255.f));
        }
        base_ = (base_ + 1) % window_;
    }

    template <bool In, bool Out>
    void segment(int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out, ptrdiff_t outStep) {
        for (int i = 0; i < n; ++i) {
            step(In ? in : nullptr, Out ? out : nullptr);
            if (In) in += inStep;
            if (Out) out += outStep;
        }
    }

private:
    int lanes_, radius_ = 0, window_ = 1, base_ = 0;
    std::vector<float> kernel_, ring_, sum_;
};

// Adds k times src[e] to acc[e] for e in 0…n-1 (one tap of the exact kernel over a run of
// outputs); in AVX2 registers where the processor has them (no fused multiply-add, so the
// same sums).
void addTap(float* __restrict acc, const float* __restrict src, float k, size_t n) {
    for (size_t e = 0; e < n; ++e) acc[e] += src[e] * k;
}
#if TARVO_WIDE_LANES
[[gnu::target("avx2")]] void addTapWide(float* __restrict acc, const float* __restrict src, float k, size_t n) {
    for (size_t e = 0; e < n; ++e) acc[e] += src[e] * k;
}
#endif

// The exact kernel over a line held whole in floats (window - 1 zeros ahead of its first
// input), so a segment's outputs are summed tap by tap across all of their lanes at once.
// Each output lane takes the taps in the same order as ExactScalarPass, so the bytes are the
// same.
class ExactPass {
public:
    ExactPass(float sigma, int lanes, bool wide) : lanes_(size_t(lanes)), kernel_(exactKernel(sigma)) {
        window_ = kernel_.size();
        radius_ = int(window_ / 2);
#if TARVO_WIDE_LANES
        if (wide) add_ = &addTapWide;
#else
        (void)wide;
#endif
    }
    int border() const { return radius_; }

    void reset() { line_.assign((window_ - 1) * lanes_, 0.f); }

    template <bool In, bool Out>
    void segment(int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out, ptrdiff_t outStep) {
        if (n <= 0) return;
        // The window of the first of these outputs starts where the line stood before them.
        const size_t first = line_.size() - (window_ - 1) * lanes_;
        const size_t count = size_t(n) * lanes_;
        line_.resize(line_.size() + count, 0.f);
        if (In) {
            float* lead = line_.data() + line_.size() - count;
            for (int s = 0; s < n; ++s, in += inStep, lead += lanes_)
                for (size_t l = 0; l < lanes_; ++l) lead[l] = float(in[l]) * (1 / 255.f);
        }
        if (!Out) return;
        sums_.assign(count, 0.f);
        for (size_t i = 0; i < window_; ++i) add_(sums_.data(), line_.data() + first + i * lanes_, kernel_[i], count);
        const float* sum = sums_.data();
        for (int s = 0; s < n; ++s, out += outStep, sum += lanes_)
            for (size_t l = 0; l < lanes_; ++l) out[l] = uint8_t(std::clamp(sum[l] * 255.f + 0.5f, 0.f, 255.f));
    }

private:
    size_t lanes_, window_ = 1;
    int radius_ = 0;
    std::vector<float> kernel_, line_, sums_;
    void (*add_)(float*, const float*, float, size_t) = &addTap;
};

// One line of a pass: source elements at [s0, s1) (indices relative to the output's
// first), each lanes bytes and srcStep apart, into n outputs dstStep apart. An input
// enters border steps before the output it centres on; inputs further back than the
// filter's support no longer reach any output, so they are not fed at all. Rows > 1 runs
// that many lines at once (the pass's wideSegment), lanes / Rows bytes of each, the lines
// srcRow and dstRow bytes apart.
template <class Pass, int Rows = 1>
void runLine(Pass& pass, int lanes, const uint8_t* src, ptrdiff_t srcStep, int s0, int s1, uint8_t* dst,
             ptrdiff_t dstStep, int n, ptrdiff_t srcRow = 0, ptrdiff_t dstRow = 0) {
    const int b = pass.border();
    const int start = std::max(s0 - b, -(2 * b + 1));
    for (int i = 0; i < std::min(std::max(start, 0), n); ++i)
        for (int r = 0; r < Rows; ++r) std::memset(dst + r * dstRow + i * dstStep, 0, size_t(lanes / Rows));
    if (start >= n) return;
    pass.reset();
    const auto segment = [&]<bool In, bool Out>(int count, const uint8_t* from, uint8_t* to) {
        if constexpr (Rows > 1) pass.template wideSegment<In, Out, Rows>(count, from, srcStep, to, dstStep, srcRow, dstRow);
        else pass.template segment<In, Out>(count, from, srcStep, to, dstStep);
    };
    // Stretches where input and output are each present or not throughout.
    const int marks[] = {0, s0 - b, s1 - b, n};
    for (int i = start; i < n;) {
        int next = n;
        for (int m : marks)
            if (m > i && m < next) next = m;
        const bool in = i + b >= s0 && i + b < s1, out = i >= 0;
        const uint8_t* from = in ? src + ptrdiff_t(i + b - s0) * srcStep : nullptr;
        uint8_t* to = out ? dst + i * dstStep : nullptr;
        if (in && out) segment.template operator()<true, true>(next - i, from, to);
        else if (in) segment.template operator()<true, false>(next - i, from, to);
        else if (out) segment.template operator()<false, true>(next - i, from, to);
        else segment.template operator()<false, false>(next - i, from, to);
        i = next;
    }
}

// Runs count tasks on the pool (or here, in order, without one).
void spread(WorkerPool* pool, int count, const std::function<void(int)>& task) {
    if (!pool || count <= 1) {
        for (int i = 0; i < count; ++i) task(i);
        return;
    }
    pool->run(count, [&](int index, int) { task(index); });
}

constexpr int kRowsPerTask = 16;
// The vertical pass runs strips of this many lanes (4 RGBA columns, 16 mask columns): few
// enough that their sums stay in registers.
constexpr int kStripLanes = 16;

// One axis's pass over a line with the right filter for sigma.
template <class F>
void withPass(float sigma, int lanes, bool alphaOnly, BlurLanes mode, const F& f) {
    const bool vector = mode != BlurLanes::kScalar;
#if TARVO_WIDE_LANES
    const bool wide = mode == BlurLanes::kVector && wideLanes();
#else
    const bool wide = false;
#endif
    if (sigma < kMaxExactBlurSigma) {
        if (!vector) {
            ExactScalarPass pass(sigma, lanes);
            f(pass);
        } else {
            ExactPass pass(sigma, lanes, wide);
            f(pass);
        }
    } else if (lanes == 4 && vector) {
        BoxPass<4, true> pass(boxBlurWindow(sigma), lanes, alphaOnly);
        f(pass);
    } else if (lanes == kStripLanes && vector) {
        BoxPass<kStripLanes, true> pass(boxBlurWindow(sigma), lanes, alphaOnly, wide);
        f(pass);
    } else if (lanes == 4) {
        BoxPass<4, false> pass(boxBlurWindow(sigma), lanes, alphaOnly);
        f(pass);
    } else if (lanes == 1) {
        BoxPass<1, false> pass(boxBlurWindow(sigma), lanes, alphaOnly);
        f(pass);
    } else if (vector) {
        BoxPass<0, true> pass(boxBlurWindow(sigma), lanes, alphaOnly);
        f(pass);
    } else {
        BoxPass<0, false> pass(boxBlurWindow(sigma), lanes, alphaOnly);
        f(pass);
    }
}

uint8_t* at(const Plane8& p, int x, int y, int channels) {
    return p.data + size_t(y - p.bounds.top) * p.rowBytes + size_t(x - p.bounds.left) * channels;
}

void clear(const Plane8& p, int channels) {
    for (int y = p.bounds.top; y < p.bounds.bottom; ++y)
        std::memset(at(p, p.bounds.left, y, channels), 0, size_t(p.bounds.width()) * channels);
}

void directBlur(const Plane8& src, const Plane8& dst, int channels, float sigmaX, float sigmaY, WorkerPool* pool,
                ScratchBytes* scratch, BlurLanes mode) {
    const bool blurX = !blurIsIdentity(sigmaX), blurY = !blurIsIdentity(sigmaY);
    const bool alphaOnly = channels == 1;
    if (dst.bounds.isEmpty()) return;
    clear(dst, channels);
    if (src.bounds.isEmpty()) return;
    if (!blurX && !blurY) {
        IRect r = src.bounds;
        if (!r.intersect(dst.bounds)) return;
        for (int y = r.top; y < r.bottom; ++y)
            std::memcpy(at(dst, r.left, y, channels), at(src, r.left, y, channels), size_t(r.width()) * channels);
        return;
    }
    // The horizontal pass writes into dst directly, or into the rows the vertical pass reads.
    // Every byte of it is written by the horizontal pass, so it starts uninitialised.
    std::unique_ptr<uint8_t[]> fresh;
    std::vector<uint8_t> lent;  // from scratch, when there is one
    Plane8 vertical = src;  // what the vertical pass reads
    if (blurX) {
        const int ry = blurY ? blurSigmaToRadius(sigmaY) : 0;
        IRect rows{dst.bounds.left, dst.bounds.top - ry, dst.bounds.right, dst.bounds.bottom + ry};
        IRect made{rows.left, std::max(rows.top, src.bounds.top), rows.right, std::min(rows.bottom, src.bounds.bottom)};
        Plane8 out;
        if (blurY) {
            if (made.top >= made.bottom) return;
            const size_t size = size_t(made.width()) * made.height() * channels;
            if (scratch) lent = scratch->take(size);
            else fresh = std::make_unique_for_overwrite<uint8_t[]>(size);
            out = {scratch ? lent.data() : fresh.get(), size_t(made.width()) * channels, made};
        } else {
            out = dst;
        }
        const int first = made.top, count = made.bottom - made.top;
        spread(pool, (count + kRowsPerTask - 1) / kRowsPerTask, [&](int task) {
            int y = first + task * kRowsPerTask;
            const int end = std::min(first + count, first + (task + 1) * kRowsPerTask);
            const auto line = [&](auto& pass, int row) {
                runLine(pass, channels, at(src, src.bounds.left, row, channels), channels, src.bounds.left - made.left,
                        src.bounds.right - made.left, at(out, made.left, row, channels), channels, made.width());
            };
#if TARVO_WIDE_LANES
            // Eight lanes of rows at once where the processor has AVX2: two rows of colour, eight
            // of a mask.
            if (mode == BlurLanes::kVector && wideLanes() && !(sigmaX < kMaxExactBlurSigma) &&
                (channels == 1 || channels == 4)) {
                BoxPass<8, true> pass(boxBlurWindow(sigmaX), 8, alphaOnly);
                const auto rows = [&]<int Rows>() {
                    for (; y + Rows <= end; y += Rows)
                        runLine<BoxPass<8, true>, Rows>(pass, 8, at(src, src.bounds.left, y, channels), channels,
                                                        src.bounds.left - made.left, src.bounds.right - made.left,
                                                        at(out, made.left, y, channels), channels, made.width(),
                                                        ptrdiff_t(src.rowBytes), ptrdiff_t(out.rowBytes));
                };
                if (channels == 4) rows.template operator()<2>();
                else rows.template operator()<8>();
            }
#endif
            if (y < end)
                withPass(sigmaX, channels, alphaOnly, mode, [&](auto& pass) {
                    for (; y < end; ++y) line(pass, y);
                });
        });
        if (!blurY) return;
        vertical = out;
    }
    // Columns of dst the vertical source covers, in strips.
    const int left = std::max(dst.bounds.left, vertical.bounds.left);
    const int right = std::min(dst.bounds.right, vertical.bounds.right);
    if (left >= right) return;
    const int columnsPerStrip = kStripLanes / channels;
    const int strips = (right - left + columnsPerStrip - 1) / columnsPerStrip;
    spread(pool, strips, [&](int strip) {
        const int x0 = left + strip * columnsPerStrip, x1 = std::min(right, x0 + columnsPerStrip);
        withPass(sigmaY, (x1 - x0) * channels, alphaOnly, mode, [&](auto& pass) {
            runLine(pass, (x1 - x0) * channels, at(vertical, x0, vertical.bounds.top, channels),
                    ptrdiff_t(vertical.rowBytes), vertical.bounds.top - dst.bounds.top,
                    vertical.bounds.bottom - dst.bounds.top, at(dst, x0, dst.bounds.top, channels),
                    ptrdiff_t(dst.rowBytes), dst.bounds.height());
        });
    });
    if (scratch) scratch->give(std::move(lent));
}

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int ceilDiv(int a, int b) { return -floorDiv(-a, b); }

// Sigmas beyond the box limit: blur a reduced copy and scale the result back up.
void reducedBlur(const Plane8& src, const Plane8& dst, int channels, float sigmaX, float sigmaY, int fx, int fy,
                 WorkerPool* pool, BlurLanes mode) {
    const IRect& sb = src.bounds;
    IRect small{floorDiv(sb.left, fx), floorDiv(sb.top, fy), ceilDiv(sb.right, fx), ceilDiv(sb.bottom, fy)};
    std::vector<uint8_t> reduced(size_t(small.width()) * small.height() * channels);
    Plane8 smallSrc{reduced.data(), size_t(small.width()) * channels, small};
    const unsigned area = unsigned(fx * fy);
    spread(pool, (small.height() + kRowsPerTask - 1) / kRowsPerTask, [&](int task) {
        for (int y = small.top + task * kRowsPerTask; y < std::min(small.bottom, small.top + (task + 1) * kRowsPerTask); ++y)
            for (int x = small.left; x < small.right; ++x)
                for (int c = 0; c < channels; ++c) {
                    unsigned sum = 0;
                    for (int j = 0; j < fy; ++j) {
                        const int sy = y * fy + j;
                        if (sy < sb.top || sy >= sb.bottom) continue;
                        for (int i = 0; i < fx; ++i) {
                            const int sx = x * fx + i;
                            if (sx >= sb.left && sx < sb.right) sum += at(src, sx, sy, channels)[c];
                        }
                    }
                    at(smallSrc, x, y, channels)[c] = uint8_t((sum + area / 2) / area);
                }
    });
    const IRect& db = dst.bounds;
    IRect smallOut{floorDiv(db.left, fx) - 1, floorDiv(db.top, fy) - 1, ceilDiv(db.right, fx) + 1, ceilDiv(db.bottom, fy) + 1};
    std::vector<uint8_t> blurred(size_t(smallOut.width()) * smallOut.height() * channels);
    Plane8 smallDst{blurred.data(), size_t(smallOut.width()) * channels, smallOut};
    directBlur(smallSrc, smallDst, channels, sigmaX / float(fx), sigmaY / float(fy), pool, nullptr, mode);
    spread(pool, (db.height() + kRowsPerTask - 1) / kRowsPerTask, [&](int task) {
        for (int y = db.top + task * kRowsPerTask; y < std::min(db.bottom, db.top + (task + 1) * kRowsPerTask); ++y) {
            const float v = (float(y) + 0.5f) / float(fy) - 0.5f;
            const int y0 = int(std::floor(v));
            const float ty = v - float(y0);
            for (int x = db.left; x < db.right; ++x) {
                const float u = (float(x) + 0.5f) / float(fx) - 0.5f;
                const int x0 = int(std::floor(u));
                const float tx = u - float(x0);
                const uint8_t* p00 = at(smallDst, x0, y0, channels);
                const uint8_t* p10 = at(smallDst, x0 + 1, y0, channels);
                const uint8_t* p01 = at(smallDst, x0, y0 + 1, channels);
                const uint8_t* p11 = at(smallDst, x0 + 1, y0 + 1, channels);
                uint8_t* out = at(dst, x, y, channels);
                for (int c = 0; c < channels; ++c) {
                    const float top = p00[c] + (p10[c] - p00[c]) * tx;
                    const float bottom = p01[c] + (p11[c] - p01[c]) * tx;
                    out[c] = uint8_t(std::clamp(top + (bottom - top) * ty + 0.5f, 0.f, 255.f));
                }
            }
        }
    });
}

}  // namespace

std::vector<float> exactKernel(float sigma) {
    const int radius = blurSigmaToRadius(sigma), window = 2 * radius + 1;
    std::vector<float> kernel;
    kernel.resize(size_t(window));
    const float denominator = 1.f / (2.f * sigma * sigma);
    float sum = 0;
    for (int i = 0; i < window; ++i) {
        const float x = float(i - radius);
        sum += kernel[size_t(i)] = std::exp(-(x * x * denominator));
    }
    const float scale = 1.f / sum;
    for (float& k : kernel) k *= scale;
    return kernel;
}

int blurSigmaToRadius(float sigma) { return blurIsIdentity(sigma) ? 0 : int(std::ceil(3.f * sigma)); }

int boxBlurWindow(float sigma) {
    return std::max(1, int(std::floor(sigma * 3 * std::sqrt(2 * float(M_PI)) / 4 + 0.5f)));
}

void blurPlane8(const Plane8& src, const Plane8& dst, int channels, float sigmaX, float sigmaY, WorkerPool* pool,
                BlurLanes mode, ScratchBytes* scratch) {
    int fx = 1, fy = 1;
    while (sigmaX / float(fx) > kMaxBoxBlurSigma) fx *= 2;
    while (sigmaY / float(fy) > kMaxBoxBlurSigma) fy *= 2;
    if (fx > 1 || fy > 1) reducedBlur(src, dst, channels, sigmaX, sigmaY, fx, fy, pool, mode);
    else directBlur(src, dst, channels, sigmaX, sigmaY, pool, scratch, mode);
}

}  // namespace tarvo::raster
