// A continuous-corner box fill's row measured over lanes: the same operations in the same
// order as the one-pixel program (ContinuousShape::at, then the coverage and the clamps), so
// every target gives the same bits. Built once per instruction set.
#include "raster/continuous_fill_plan.h"
#include "raster/effects/continuous_shape_lanes.h"

#include <cstring>

namespace tarvo::raster::TARVO_LANES_NS {
namespace {

using F = ::tarvo::lanes::F32;
constexpr int kLanes = ::tarvo::lanes::kLanesOf<F>;
using Mask = ::tarvo::lanes::Rebind<int32_t, F>;

// The first n lanes' flags (each below 256) as bytes: one shuffle where the target has it,
// instead of a lane-by-lane extract.
[[gnu::always_inline]] inline void storeFlags(Mask laneFlags, int n, uint8_t* out) {
#if defined(__AVX2__)
    if constexpr (sizeof(Mask) == 32) {
        const __m256i lowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                                  0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m256i packed = _mm256_shuffle_epi8(__m256i(laneFlags), lowBytes);
        const uint64_t bytes = uint64_t(uint32_t(_mm256_cvtsi256_si32(packed))) |
                               uint64_t(uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1)))) << 32;
        if (n == 8) {
            std::memcpy(out, &bytes, 8);
        } else {
            for (int k = 0; k < n; ++k) out[k] = uint8_t(bytes >> (8 * k));
        }
        return;
    }
#endif
    for (int k = 0; k < n; ++k) out[k] = uint8_t(laneFlags[k]);
}
namespace sl = effects::shape_lanes;

// The centres of a group's pixels from its first column: float(x + k) + 0.5 exactly, for x
// below 2^22.
F centres() {
    F c;
    for (int k = 0; k < kLanes; ++k) c[k] = float(k) + 0.5f;
    return c;
}

void measureSpan(const ContinuousFillPlan& p, const sl::ShapeRowLanes<F>& row, int x, int count, float* out,
                 uint8_t* flags) {
    const F zero{}, one = sl::splat<F>(1);
    const F offsets = centres();
    F color[4];
    for (int ch = 0; ch < 4; ++ch) color[ch] = sl::splat<F>(p.color[ch]);
    for (int done = 0; done < count; done += kLanes) {
        const F xs = ((p.scaleX * (float(x + done) + offsets) + 0.f) + p.translateX) - p.centerX;
        const sl::ShapeLanes<F> s = sl::at(p.box, xs, row);
        const F fw = (sl::abs(s.nx) + sl::abs(s.ny)) * p.px;
        const F coverage = sl::clamp01(0.5f - s.distance / sl::max(fw, sl::splat<F>(1e-4f)));
        // The colour times the coverage (nothing where it is 0 or less), the program's clamp
        // to premultiplied 0…alpha, then the draw's alpha.
        const auto covered = coverage > 0.f;
        F c[4];
        for (int ch = 0; ch < 4; ++ch) c[ch] = covered ? color[ch] * coverage : zero;
        const F a = ::tarvo::lanes::max(zero, ::tarvo::lanes::min(one, c[3]));
        for (int ch = 0; ch < 4; ++ch) c[ch] = ::tarvo::lanes::max(zero, ::tarvo::lanes::min(a, c[ch])) * p.alpha;
        const auto deep = s.distance <= p.whole;
        const int n = count - done < kLanes ? count - done : kLanes;
        if (n == kLanes) {
            ::tarvo::lanes::storeChannels4(out + size_t(done) * 4, c[0], c[1], c[2], c[3]);
        } else {
            float group[4 * kLanes];
            ::tarvo::lanes::storeChannels4(group, c[0], c[1], c[2], c[3]);
            std::memcpy(out + size_t(done) * 4, group, sizeof(float) * 4 * size_t(n));
        }
        const Mask laneFlags = (covered & (Mask{} + int32_t(kFillCovered))) | (deep & (Mask{} + int32_t(kFillDeep)));
        storeFlags(laneFlags, n, flags + done);
    }
}

void measure(const ContinuousFillPlan& p, float dy, const ContinuousFillSpan* spans, int count, int left, float* out,
             uint8_t* flags) {
    const sl::ShapeRowLanes<F> row = sl::rowTerms(p.box, sl::splat<F>(dy));  // the row's own terms, once
    for (int i = 0; i < count; ++i) {
        const ContinuousFillSpan& s = spans[i];
        if (s.to > s.from)
            measureSpan(p, row, s.from, s.to - s.from, out + size_t(s.from - left) * 4, flags + (s.from - left));
    }
}

}  // namespace

extern const ContinuousFillLanes kContinuousFillLanes = {&measure};

}  // namespace tarvo::raster::TARVO_LANES_NS
