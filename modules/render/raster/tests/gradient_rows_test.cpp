// The gradient kernels give the same floats on every target the processor runs. The ramp: a ramp
// of three stops with a hard stop, at positions on and between the stops, beyond the ends,
// and not finite, over a count that leaves a partial step. (Its baseline form is checked
// against the one-pixel ramp by the shading tests, in the run that forces that target.)
#include "gradient_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tarvo::raster {
namespace {

TEST(GradientRowsTest, EveryTargetGivesTheSameColours) {
    RampLanes ramp;
    const float positions[] = {0.1f, 0.5f, 0.5f, 0.9f};
    const float colors[4][4] = {{1, 0, 0.2f, 1}, {0, 1, 0, 0.5f}, {0.3f, 0.3f, 1, 1}, {0.9f, 0.6f, 0.3f, 0.8f}};
    ramp.stops = 4;
    for (int j = 0; j < 4; ++j) ramp.position[j] = positions[j];
    for (int j = 1; j < 4; ++j) {
        for (int c = 0; c < 4; ++c) {
            ramp.lower[c][j] = colors[j - 1][c];
            ramp.step[c][j] = colors[j][c] - colors[j - 1][c];
        }
        ramp.from[j] = positions[j - 1];
        ramp.span[j] = positions[j] - positions[j - 1];
    }
    for (int c = 0; c < 4; ++c) {
        ramp.first[c] = c < 3 ? colors[0][c] * colors[0][3] : colors[0][3];
        ramp.last[c] = c < 3 ? colors[3][c] * colors[3][3] : colors[3][3];
    }
    std::vector<float> t = {-1, 0, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 1, 2, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 101; ++i) t.push_back(float(i) / 97.f - 0.02f);
    const int n = int(t.size());
    std::vector<float> want(size_t(n) * 4);
    gradientRowKernels(lanes::Target::kBaseline).clampedRamp(ramp, t.data(), n, want.data());
    // Not finite: transparent; at and past the ends: the end colours.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(want[9 * 4 + c], 0.f);
        EXPECT_EQ(want[0 * 4 + c], ramp.first[c]);
        EXPECT_EQ(want[8 * 4 + c], ramp.last[c]);
    }
    for (lanes::Target target : lanes::supportedTargets()) {
        std::vector<float> got(size_t(n) * 4, -1.f);
        gradientRowKernels(target).clampedRamp(ramp, t.data(), n, got.data());
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0) << lanes::targetName(target);
    }
}

// Positions along linear, radial, sweep and two-point conical gradients (nested, apart and
// touching circles) under a rotating map: the same floats on
// every target, over a row that crosses the sweep's centre and ends in a partial step.
TEST(GradientRowsTest, EveryTargetGivesTheSamePositions) {
    const float linear[] = {3, -2, 40, 25}, radial[] = {17.5f, 2, 23}, sweep[] = {17.5f, 2, 30, 300};
    const float nested[] = {10, 2, 4, 20, 3, 30}, apart[] = {-5, 2, 5, 40, 8, 9}, touching[] = {10, 2, 4, 40, 2, 34};
    const struct {
        GradientPositions::Kind kind;
        const float* geometry;
    } kinds[] = {{GradientPositions::kLinear, linear}, {GradientPositions::kRadial, radial},
                 {GradientPositions::kSweep, sweep},   {GradientPositions::kConical, nested},
                 {GradientPositions::kConical, apart}, {GradientPositions::kConical, touching}};
    for (const auto& k : kinds)
        for (int y : {0, 2, 7}) {
            GradientPositions p;
            p.kind = k.kind;
            p.geometry = k.geometry;
            const float m[6] = {0.96f, -0.28f, 1.5f, 0.28f, 0.96f, -3.25f};
            std::memcpy(p.m, m, sizeof m);
            p.uy = m[1] * (float(y) + 0.5f), p.vy = m[4] * (float(y) + 0.5f);
            p.dx = linear[2] - linear[0], p.dy = linear[3] - linear[1], p.len2 = p.dx * p.dx + p.dy * p.dy;
            constexpr int kCount = 45;
            float want[kCount];
            gradientRowKernels(lanes::Target::kBaseline).positions(p, -9, kCount, want);
            for (lanes::Target target : lanes::supportedTargets()) {
                float got[kCount];
                gradientRowKernels(target).positions(p, -9, kCount, got);
                EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << lanes::targetName(target) << " kind " << k.kind;
            }
        }
}

}  // namespace
}  // namespace tarvo::raster
