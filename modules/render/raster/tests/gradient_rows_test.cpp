// The gradient kernels give the same floats on every target the processor runs. The ramp: a ramp
// of three stops with a hard stop, at positions on and between the stops, beyond the ends,
// and not finite, over a count that leaves a partial step. (Its baseline form is checked
// against the one-pixel ramp by the shading tests, in the run that forces that target.)
#include "gradient_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  std::vector<float> t = {-1,
                          0,
                          0.1f,
                          0.3f,
                          0.5f,
                          0.7f,
                          0.9f,
                          1,
                          2,
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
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

// A radial position is the float distance over the radius: within 2⁻²² of the exact
// quotient, relatively, and finite where the squares of the offsets overflow a float.
TEST(GradientRowsTest, RadialPositionsAreWithinTheStatedError) {
  const float radial[] = {17.5f, 2, 23};
  GradientPositions p;
  p.kind = GradientPositions::kRadial;
  p.geometry = radial;
  const float m[6] = {0.96f, -0.28f, 1.5f, 0.28f, 0.96f, -3.25f};
  std::memcpy(p.m, m, sizeof m);
  constexpr int kCount = 61;
  for (float scale : {1.f, 1e3f, 3e19f}) {
    for (int y = -40; y < 40; y += 7) {
      const float py = float(y) + 0.5f;
      GradientPositions q = p;
      for (int i = 0; i < 6; ++i) q.m[i] = m[i] * scale;
      q.uy = q.m[1] * py, q.vy = q.m[4] * py;
      for (lanes::Target target : lanes::supportedTargets()) {
        float t[kCount];
        gradientRowKernels(target).positions(q, -30, kCount, t);
        for (int i = 0; i < kCount; ++i) {
          const float px = float(-30 + i) + 0.5f;
          const float u = q.m[0] * px + q.uy + q.m[2], v = q.m[3] * px + q.vy + q.m[5];
          const long double dx = (long double)(u - radial[0]), dy = (long double)(v - radial[1]);
          const long double exact = std::sqrt(dx * dx + dy * dy) / radial[2];
          ASSERT_TRUE(std::isfinite(t[i])) << "at " << u << "," << v;
          EXPECT_LE(std::fabs((long double)t[i] - exact), exact * std::ldexp(1.L, -22))
              << lanes::targetName(target) << " at " << u << "," << v;
        }
      }
    }
  }
}

// The conical roots go through one reciprocal of the quadratic's a: each position is the
// exactly computed root's float or its neighbour (the product is within a unit in the last
// place of double of the quotient, so it can only fall to the other side of a float's
// rounding boundary), over nested, apart and touching circles.
TEST(GradientRowsTest, ConicalPositionsAreTheExactRootsFloat) {
  const float nested[] = {10, 2, 4, 20, 3, 30}, apart[] = {-5, 2, 5, 40, 8, 9}, bench[] = {96, 96, 16, 128, 128, 128};
  for (const float* g : {nested, apart, bench}) {
    GradientPositions p;
    p.kind = GradientPositions::kConical;
    p.geometry = g;
    const float m[6] = {0.96f, -0.28f, 1.5f, 0.28f, 0.96f, -3.25f};
    std::memcpy(p.m, m, sizeof m);
    constexpr int kCount = 67;
    for (int y = -20; y < 60; y += 3) {
      const float py = float(y) + 0.5f;
      p.uy = m[1] * py, p.vy = m[4] * py;
      float t[kCount];
      gradientRowKernels(lanes::Target::kBaseline).positions(p, -30, kCount, t);
      for (int i = 0; i < kCount; ++i) {
        const float px = float(-30 + i) + 0.5f;
        const float u = m[0] * px + p.uy + m[2], v = m[3] * px + p.vy + m[5];
        // The root in long double, chosen as the rows choose it.
        using L = long double;
        const L cdx = g[3] - g[0], cdy = g[4] - g[1], dr = g[5] - g[2], pdx = u - g[0], pdy = v - g[1];
        const L a = cdx * cdx + cdy * cdy - dr * dr, b = pdx * cdx + pdy * cdy + L(g[2]) * dr,
                c = pdx * pdx + pdy * pdy - L(g[2]) * g[2];
        const L disc = b * b - a * c;
        if (disc < 0) {
          EXPECT_TRUE(std::isnan(t[i]));
          continue;
        }
        const L r1 = (b + std::sqrt(disc)) / a, r2 = (b - std::sqrt(disc)) / a;
        const L hi = std::max(r1, r2), lo = std::min(r1, r2);
        const L root = g[2] + hi * dr >= 0 ? hi : g[2] + lo * dr >= 0 ? lo : L(NAN);
        if (std::isnan(double(root))) {
          EXPECT_TRUE(std::isnan(t[i]));
          continue;
        }
        const float want = float(root);
        EXPECT_TRUE(t[i] == want || t[i] == std::nextafter(want, INFINITY) || t[i] == std::nextafter(want, -INFINITY))
            << "at " << u << "," << v << ": " << t[i] << " against " << want;
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::raster
