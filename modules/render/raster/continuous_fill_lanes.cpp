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
namespace sl = effects::shape_lanes;

// The centres of a group's pixels from its first column: float(x + k) + 0.5 exactly, for x
// below 2^22.
F centres() {
    F c;
    for (int k = 0; k < kLanes; ++k) c[k] = float(k) + 0.5f;
    return c;
}

void measureSpan(const ContinuousFillPlan& p, float dy, int x, int count, float* out, uint8_t* flags) {
    const F ys = sl::splat<F>(dy), zero{}, one = sl::splat<F>(1);
    const F offsets = centres();
    F color[4];
    for (int ch = 0; ch < 4; ++ch) color[ch] = sl::splat<F>(p.color[ch]);
    for (int done = 0; done < count; done += kLanes) {
        const F xs = ((p.scaleX * (float(x + done) + offsets) + 0.f) + p.translateX) - p.centerX;
        const sl::ShapeLanes<F> s = sl::at(p.box, xs, ys);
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
        for (int k = 0; k < n; ++k)
            flags[done + k] = uint8_t((covered[k] ? kFillCovered : 0) | (deep[k] ? kFillDeep : 0));
    }
}

void measure(const ContinuousFillPlan& p, float dy, const ContinuousFillSpan* spans, int count, int left, float* out,
             uint8_t* flags) {
    for (int i = 0; i < count; ++i) {
        const ContinuousFillSpan& s = spans[i];
        if (s.to > s.from)
            measureSpan(p, dy, s.from, s.to - s.from, out + size_t(s.from - left) * 4, flags + (s.from - left));
    }
}

}  // namespace

extern const ContinuousFillLanes kContinuousFillLanes = {&measure};

}  // namespace tarvo::raster::TARVO_LANES_NS
