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

namespace sl = effects::shape_lanes;

// One group's results: per lane the coverage before its clamp (above 0 where covered) and the
// distance past the depth of a whole cover (0 or less where deep).
struct Group {
  F cover, depth;
};

[[gnu::always_inline]] inline Group shade(const ContinuousFillPlan& p, const sl::ShapeRowLanes<F>& row, F centres) {
  const F xs = ((p.scaleX * centres + 0.f) + p.translateX) - p.centerX;
  const sl::ShapeLanes<F> s = sl::at(p.box, xs, row);
  const F fw = (sl::abs(s.nx) + sl::abs(s.ny)) * p.px;
  return {0.5f - s.distance / sl::max(fw, sl::splat<F>(1e-4f)), s.distance - p.whole};
}

// The first n lanes of a group to outputs at on.
void storeRun(const Group& g, int at, int n, float* cover, float* depth) {
  if (n == kLanes) {
    std::memcpy(cover + at, &g.cover, sizeof g.cover);
    std::memcpy(depth + at, &g.depth, sizeof g.depth);
    return;
  }
  for (int k = 0; k < n; ++k) cover[at + k] = g.cover[k], depth[at + k] = g.depth[k];
}

// 0, 1, 2, … across the lanes.
Mask lanes() {
  Mask lane;
  for (int k = 0; k < kLanes; ++k) lane[k] = k;
  return lane;
}

// A group's pixel centres: float(column) + 0.5, exact for columns below 2^22.
F centres(Mask columns) { return __builtin_convertvector(columns, F) + 0.5f; }

ContinuousFillBits measureRows(const ContinuousFillPlan& p, const ContinuousFillSpan* spans, const float* dy, int count,
                               float* cover, float* depth) {
  const Mask lane = lanes();
  // Result i is span j's column from + (i - start j), in span j's row.
  int starts[4], total = 0;
  for (int j = 0; j < count; ++j) starts[j] = total, total += spans[j].to - spans[j].from;
  ContinuousFillBits bits;
  for (int i = 0; i < total; i += kLanes) {
    const Mask index = lane + i;
    Mask column = index + spans[0].from;
    F rowDy = sl::splat<F>(dy[0]);
    for (int j = 1; j < count; ++j) {
      const Mask later = index >= starts[j];
      column = later ? index + (spans[j].from - starts[j]) : column;
      rowDy = later ? sl::splat<F>(dy[j]) : rowDy;
    }
    const Group g = shade(p, sl::rowTerms(p.box, rowDy), centres(column));
    storeRun(g, i, kLanes, cover, depth);
    bits.covered |= uint64_t(::tarvo::lanes::maskBits(g.cover > 0.f)) << i;
    bits.deep |= uint64_t(::tarvo::lanes::maskBits(g.depth <= 0.f)) << i;
  }
  const uint64_t kept = total >= 64 ? ~uint64_t(0) : (uint64_t(1) << total) - 1;
  bits.covered &= kept, bits.deep &= kept;
  return bits;
}

// The spans' columns in order, kLanes a group whatever span they come from: the short spans of
// a row's two ends share groups.
void measure(const ContinuousFillPlan& p, float dy, const ContinuousFillSpan* spans, int count, float* cover,
             float* depth) {
  const sl::ShapeRowLanes<F> row = sl::rowTerms(p.box, sl::splat<F>(dy));  // the row's own terms, once
  const Mask lane = lanes();
  // A stretch of a gathered group's lanes: count of them from lane, to outputs at on.
  struct Segment {
    int lane, at, count;
  };
  Mask columns{};
  Segment segments[kLanes];
  int gathered = 0, segmentCount = 0;
  const auto flush = [&] {
    const Group g = shade(p, row, centres(columns));
    for (int i = 0; i < segmentCount; ++i) {
      const Segment& s = segments[i];
      for (int k = 0; k < s.count; ++k) cover[s.at + k] = g.cover[s.lane + k], depth[s.at + k] = g.depth[s.lane + k];
    }
    gathered = segmentCount = 0;
  };
  for (int i = 0; i < count; ++i) {
    const ContinuousFillSpan& s = spans[i];
    for (int x = s.from; x < s.to;) {
      if (gathered == 0 && s.to - x >= kLanes) {
        storeRun(shade(p, row, centres(lane + x)), s.at + (x - s.from), kLanes, cover, depth);
        x += kLanes;
        continue;
      }
      // Lanes from gathered on take this span's columns (those past its end are taken
      // by the next span's, or stay as harmless repeats).
      const int n = s.to - x < kLanes - gathered ? s.to - x : kLanes - gathered;
      columns = lane >= gathered ? (Mask{} + (x - gathered)) + lane : columns;
      segments[segmentCount++] = {gathered, s.at + (x - s.from), n};
      gathered += n, x += n;
      if (gathered == kLanes) flush();
    }
  }
  if (gathered) flush();
}

}  // namespace

extern const ContinuousFillLanes kContinuousFillLanes = {&measure, &measureRows};

}  // namespace tarvo::raster::TARVO_LANES_NS
