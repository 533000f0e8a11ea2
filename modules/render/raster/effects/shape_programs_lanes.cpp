// The continuous family's fill and edge band programs over lanes of pixels (Fill and Band in
// glass_kernels.cpp, the same operations in the same order, so the same bits). Built once per
// instruction set.
#include "raster/effects/continuous_shape_lanes.h"
#include "raster/effects/glass_lanes.h"
#include "raster/effects/shape_programs_plan.h"

namespace tarvo::raster::effects::TARVO_LANES_NS {
namespace {

using namespace glass::lanes_of;

// glassFillEasing.
[[gnu::always_inline]] inline F fillEasing(F x) {
  // Cubic Bezier from (0,0) to (1,1): Newton steps find the t whose x coordinate is the input,
  // then the curve's y at that t is returned. The count is fixed, so all lanes run the same steps.
  constexpr float x1 = 0.60938f, y1 = 0.00663f, x2 = 0.47124f, y2 = 0.99115f;
  const auto along = [](F t, float c1, float c2) {
    const F s = 1 - t;
    return 3 * s * s * t * c1 + 3 * s * t * t * c2 + t * t * t;
  };
  F t = x;
  for (int i = 0; i < 8; ++i) {
    const F s = 1 - t;
    const F slope = 3 * s * s * x1 + 6 * s * t * (x2 - x1) + 3 * t * t * (1 - x2);
    // The floor on the slope avoids dividing by zero where the curve is flat, and the clamp keeps
    // a long step on the curve.
    t = clamp(t - (along(t, x1, x2) - x) / max(slope, 1e-4f), 0, 1);
  }
  return along(t, y1, y2);
}

struct Shape {
  shape_lanes::ShapeLanes<F> s;
  F fw;  // the pixel width, not floored
};
// The width is |nx| + |ny| pixels, so 1 px on a straight side and about 1.41 px on a diagonal. It
// is 0 for a zero normal, hence the floors before dividing.
[[gnu::always_inline]] inline Shape shapeAt(const ShapeProgramPlan& p, F x, F y) {
  const shape_lanes::ShapeLanes<F> s = shape_lanes::at(p.box, x - p.centerX, y - p.centerY);
  return {s, (fabs(s.nx) + fabs(s.ny)) * p.px};
}
[[gnu::always_inline]] inline void grey(F v, F out[4]) { out[0] = out[1] = out[2] = out[3] = v; }

struct FillLanes {
  const ShapeProgramPlan& p;
  void shade(F x, F y, F out[4]) const {
    const Shape a = shapeAt(p, x, y);
    const F d = a.s.distance;
    const F eased = 1 - fillEasing(d / 10);
    // Both branches are computed for all lanes; this discards the easing outside 0 to 10.
    const F ga = sel(d <= 0, splat(1), sel(d >= 10, splat(0), eased));
    const F k = ga * clamp(0.5f - (d + p.offset) / max(a.fw, 1e-4f), 0, 1);
    grey(k * 0.25f, out);
  }
};

// bandValue, for a lobe's uniforms.
[[gnu::always_inline]] inline F bandValue(F e, F fw, float h, float spread, F dd, float curvature, bool linear) {
  const F x = clamp(e / (h < 1e-6f ? 1e-6f : h), 0, 1);
  const F stepB = sel(x < 1, splat(1), splat(0));
  // Curvature blends a flat band (0) into a linear ramp (1): x = 0.25 at curvature 0.5 gives
  // 0.875.
  const F profile = linear ? 1 - x : stepB + ((1 - x) - stepB) * curvature;
  const F aa = clamp(e / fw + 0.5f, 0, 1) * clamp((h - e) / fw + 0.5f, 0, 1);
  const float rest = 1 - spread;
  return profile * aa * clamp((dd - spread) / (rest < 1e-6f ? 1e-6f : rest), 0, 1);
}
// Keeps 0 and 1 fixed and, for positive k, lowers what lies between: x = 0.5, k = 1 gives 1/3.
[[gnu::always_inline]] inline F soften(F x, float k) { return x / max(1 + k - k * x, 1e-6f); }

struct BandLanes {
  const ShapeProgramPlan& p;
  void shade(F x, F y, F out[4]) const {
    const Shape a = shapeAt(p, x, y);
    const F e = -a.s.distance;
    const F fw = max(a.fw, 1e-4f);
    const F t = p.dir[0] * a.s.nx + p.dir[1] * a.s.ny;
    // Heights and spreads are indexed 0, 2, 1, 3 while amounts run in order; the last two lobes
    // face away from dir.
    const F h = soften(bandValue(e, fw, p.heights[0], p.spreads[0], t, p.curvature, false), p.amounts[0]) +
                soften(bandValue(e, fw, p.heights[2], p.spreads[2], t, 0, true), p.amounts[1]) +
                soften(bandValue(e, fw, p.heights[1], p.spreads[1], -t, p.curvature, false), p.amounts[2]) +
                soften(bandValue(e, fw, p.heights[3], p.spreads[3], -t, 0, true), p.amounts[3]);
    grey(sel(e < -5, splat(0), max(h, 0.f) * 0.25f), out);
  }
};

void fillRow(const ShapeProgramPlan& plan, const float2* points, int count, float4* out) {
  shadePoints(FillLanes{plan}, points, count, out);
}
void bandRow(const ShapeProgramPlan& plan, const float2* points, int count, float4* out) {
  shadePoints(BandLanes{plan}, points, count, out);
}

}  // namespace

// Without extern, a namespace-scope const would have internal linkage.
extern const ShapeProgramLanes kShapeProgramLanes = {&fillRow, &bandRow};

}  // namespace tarvo::raster::effects::TARVO_LANES_NS
