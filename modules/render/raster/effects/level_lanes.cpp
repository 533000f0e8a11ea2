// The level downsample (four taps) and the 13-tap resample over lanes of pixels, each tap read
// from the source's image in lanes; along a row, the resample's taps grouped by their offset in
// x so that a step takes five horizontal taps of three mixed rows (ResampleRun). Built once per
// instruction set.
#include "raster/effects/image_row_taps_lanes.h"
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
    storeColours(out + start, n, c.r, c.g, c.b, c.a);
  }
}

void downsampleRow(const LevelProgramPlan& plan, const float2* points, int count, float4* out) {
  rowOf(plan, points, count, out, [](const LevelProgramPlan& p, F px, F py, const auto& tap) {
    const F cx = p.originX + px * p.f, cy = p.originY + py * p.f;
    const float o = p.o;
    return (tap(cx + -o, cy + -o) + tap(cx + o, cy + -o) + tap(cx + -o, cy + o) + tap(cx + o, cy + o)) * 0.25f;
  });
}

// The 13-tap resample's weights and offsets (in source texels).
constexpr float kCentre = 0.1055f, kAxisA = 0.0902f, kDiagonal = 0.0771f, kAxisB = 0.0564f;
constexpr float kA = 1.9601f, kB = 3.9207f;

void resamplePoints(const LevelProgramPlan& plan, const float2* points, int count, float4* out) {
  rowOf(plan, points, count, out, [](const LevelProgramPlan& p, F px, F py, const auto& tap) {
    const F cx = px / p.dstW * p.srcW, cy = py / p.dstH * p.srcH;
    constexpr float a = kA, b = kB;
    const Rgba axisA = tap(cx + a, cy + 0.f) + tap(cx - a, cy - 0.f) + tap(cx + 0.f, cy + a) + tap(cx - 0.f, cy - a);
    const Rgba diagonal = tap(cx + a, cy + a) + tap(cx + -a, cy + a) + tap(cx + a, cy + -a) + tap(cx + -a, cy + -a);
    const Rgba axisB = tap(cx + b, cy + 0.f) + tap(cx - b, cy - 0.f) + tap(cx + 0.f, cy + b) + tap(cx - 0.f, cy - b);
    const Rgba s = tap(cx, cy) * kCentre + axisA * kAxisA + diagonal * kDiagonal + axisB * kAxisB;
    return s * (1 / 1.0003f);
  });
}

// The resample along a run of points that share their y: every tap's rows are one of five
// (cy, cy ± a, cy ± b), mixed once per column. Grouped by their offset in x, the thirteen taps
// are a tap at cx of the rows' weighted sum (centre, axis-a rows and axis-b rows), taps at
// cx ± a of another (the axis-a weight on the centre row, the diagonal's on the axis-a rows)
// and taps at cx ± b of the centre row alone: five horizontal taps a step instead of thirteen
// bilinear ones. The same terms as the per-point program, summed in another order.
class ResampleRun {
 public:
  static constexpr int kMaxRun = 256;
  using Row = MixedRow<2 * kMaxRun + 128>;

  explicit ResampleRun(const LevelProgramPlan& plan) : p_(plan), image_(*plan.src->image) {}

  // Whether runs can be taken here: the source is an image whose map keeps the axes apart.
  static bool applies(const LevelProgramPlan& p) { return separableImage(p.src->image); }

  // Shades count points (at most kMaxRun, x increasing, y the same); false where the run's
  // terms are not finite or it reads more columns than a row holds.
  bool shade(const float2* points, int count, float4* out) const {
    const LevelProgramPlan& p = p_;
    const ChildImage& image = image_;
    const float cy = points[0].y / p.dstH * p.srcH;
    const float cx0 = points[0].x / p.dstW * p.srcW, cx1 = points[count - 1].x / p.dstW * p.srcW;
    for (const float term : {cy, cx0, cx1})
      if (!std::isfinite(term)) return false;
    const RowTap centre = rowTapAt(image, cy), aboveA = rowTapAt(image, cy + kA), belowA = rowTapAt(image, cy - kA),
                 aboveB = rowTapAt(image, cy + kB), belowB = rowTapAt(image, cy - kB);

    // sums[0] is tapped at cx, sums[1] at cx ± a, sums[2] (the centre row) at cx ± b.
    Row sums[3];
    if (!spanOf(columnTapsAt(image, endsOf(cx0, cx1, kB)), sums[0])) return false;
    sums[1].first = sums[2].first = sums[0].first;
    sums[1].count = sums[2].count = sums[0].count;
    const int first = sums[0].first, last = first + sums[0].count - 1;
    for (int x = first; x <= last; x += kN) {
      const ChildTaps::Colour c = verticalMix(image, centre, x, last);
      const ChildTaps::Colour a = add(verticalMix(image, aboveA, x, last), verticalMix(image, belowA, x, last));
      const ChildTaps::Colour b = add(verticalMix(image, aboveB, x, last), verticalMix(image, belowB, x, last));
      storeColumns(sums[0], x, c.r * kCentre + a.r * kAxisA + b.r * kAxisB, c.g * kCentre + a.g * kAxisA + b.g * kAxisB,
                   c.b * kCentre + a.b * kAxisA + b.b * kAxisB, c.a * kCentre + a.a * kAxisA + b.a * kAxisB);
      storeColumns(sums[1], x, c.r * kAxisA + a.r * kDiagonal, c.g * kAxisA + a.g * kDiagonal,
                   c.b * kAxisA + a.b * kDiagonal, c.a * kAxisA + a.a * kDiagonal);
      storeColumns(sums[2], x, c.r * kAxisB, c.g * kAxisB, c.b * kAxisB, c.a * kAxisB);
    }

    for (int start = 0; start < count; start += kN) {
      const int n = std::min(kN, count - start);
      const F cx = xsOf(points + start, n) / p.dstW * p.srcW;
      const ChildTaps::Colour s =
          add(add(tapRow(sums[0], columnTapsAt(image, cx)),
                  add(tapRow(sums[1], columnTapsAt(image, cx + kA)), tapRow(sums[1], columnTapsAt(image, cx - kA)))),
              add(tapRow(sums[2], columnTapsAt(image, cx + kB)), tapRow(sums[2], columnTapsAt(image, cx - kB))));
      constexpr float k = 1 / 1.0003f;
      storeColours(out + start, n, s.r * k, s.g * k, s.b * k, s.a * k);
    }
    return true;
  }

 private:
  static ChildTaps::Colour add(const ChildTaps::Colour& x, const ChildTaps::Colour& y) {
    return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a};
  }

  const LevelProgramPlan& p_;
  const ChildImage& image_;
};

// Runs of points along a row go through ResampleRun; the points between them, and runs it
// cannot take, one lane step at a time.
void resampleRow(const LevelProgramPlan& plan, const float2* points, int count, float4* out) {
  if (!ResampleRun::applies(plan)) {
    resamplePoints(plan, points, count, out);
    return;
  }
  const ResampleRun runs(plan);
  int pending = 0;  // the first point not yet shaded
  for (int start = 0; start < count;) {
    int end = start + 1;
    while (end < count && end - start < ResampleRun::kMaxRun && points[end].y == points[start].y &&
           points[end].x > points[end - 1].x && std::isfinite(points[end].x))
      ++end;
    const bool run = end - start >= kN && std::isfinite(points[start].x) && std::isfinite(points[start].y);
    if (run && runs.shade(points + start, end - start, out + start)) {
      resamplePoints(plan, points + pending, start - pending, out + pending);
      pending = end;
    }
    start = end;
  }
  resamplePoints(plan, points + pending, count - pending, out + pending);
}

}  // namespace

extern const LevelLanes kLevelLanes = {&downsampleRow, &resampleRow};

}  // namespace tarvo::raster::effects::TARVO_LANES_NS
