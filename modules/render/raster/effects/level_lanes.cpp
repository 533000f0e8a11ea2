// The level downsample (four taps) and the 13-tap resample over lanes of pixels, each tap read
// from the source's image in lanes. Built once per instruction set.
#include "raster/effects/glass_lanes.h"
#include "raster/effects/level_lanes.h"

namespace tarvo::raster::effects::TARVO_LANES_NS {
namespace {

using namespace glass::lanes_of;

struct Rgba {
  F r{}, g{}, b{}, a{};
};
[[gnu::always_inline]] inline Rgba operator+(const Rgba& x, const Rgba& y) {
  return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a};
}
[[gnu::always_inline]] inline Rgba operator*(const Rgba& x, float k) { return {x.r * k, x.g * k, x.b * k, x.a * k}; }

template <class Program>
void rowOf(const LevelProgramPlan& plan, const float2* points, int count, float4* out, Program program) {
  const ChildTaps src{plan.src};
  const auto tap = [&](F x, F y) {
    const ChildTaps::Colour c = src.at(x, y);
    return Rgba{c.r, c.g, c.b, c.a};
  };
  for (int start = 0; start < count; start += kN) {
    const int n = count - start < kN ? count - start : kN;
    F xs{}, ys{};
    for (int i = 0; i < n; ++i) xs[i] = points[start + i].x, ys[i] = points[start + i].y;
    // The spare lanes of a short step repeat its last point.
    for (int i = n; i < kN; ++i) xs[i] = xs[n - 1], ys[i] = ys[n - 1];
    const Rgba c = program(plan, xs, ys, tap);
    for (int i = 0; i < n; ++i) out[start + i] = {c.r[i], c.g[i], c.b[i], c.a[i]};
  }
}

void downsampleRow(const LevelProgramPlan& plan, const float2* points, int count, float4* out) {
  rowOf(plan, points, count, out, [](const LevelProgramPlan& p, F px, F py, const auto& tap) {
    const F cx = p.originX + px * p.f, cy = p.originY + py * p.f;
    const float o = p.o;
    return (tap(cx + -o, cy + -o) + tap(cx + o, cy + -o) + tap(cx + -o, cy + o) + tap(cx + o, cy + o)) * 0.25f;
  });
}

void resampleRow(const LevelProgramPlan& plan, const float2* points, int count, float4* out) {
  rowOf(plan, points, count, out, [](const LevelProgramPlan& p, F px, F py, const auto& tap) {
    const F cx = px / p.dstW * p.srcW, cy = py / p.dstH * p.srcH;
    constexpr float a = 1.9601f, b = 3.9207f;
    const Rgba axisA = tap(cx + a, cy + 0.f) + tap(cx - a, cy - 0.f) + tap(cx + 0.f, cy + a) + tap(cx - 0.f, cy - a);
    const Rgba diagonal = tap(cx + a, cy + a) + tap(cx + -a, cy + a) + tap(cx + a, cy + -a) + tap(cx + -a, cy + -a);
    const Rgba axisB = tap(cx + b, cy + 0.f) + tap(cx - b, cy - 0.f) + tap(cx + 0.f, cy + b) + tap(cx - 0.f, cy - b);
    const Rgba s = tap(cx, cy) * 0.1055f + axisA * 0.0902f + diagonal * 0.0771f + axisB * 0.0564f;
    return s * (1 / 1.0003f);
  });
}

}  // namespace

extern const LevelLanes kLevelLanes = {&downsampleRow, &resampleRow};

}  // namespace tarvo::raster::effects::TARVO_LANES_NS
