// Damage accumulation per frame for 1,000 rows: rows added one by one and through the ingress
// block, a pass opened and closed with 1,000 painted units, against the bare union of the same
// rects as the reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "scene/damage/damage_registry.h"
#include "bench_exit.h"

namespace {

using namespace tarvo::render::scene;

constexpr int kRows = 1000;

// The fixed seed gives every benchmark the same rectangles, so their times can be compared. Sides
// are at least 4 long, so none is empty, and with left edges below 1100 and widths below 60 the
// right edges stay under 1160.
std::vector<DamageRect> frameRects() {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> x(0, 1100), y(0, 2500), size(4, 60);
  std::vector<DamageRect> rects;
  for (int i = 0; i < kRows; ++i) {
    const double l = x(random), t = y(random);
    rects.push_back(DamageRect::of(l, t, l + size(random), t + size(random)));
  }
  return rects;
}

void BM_UnionReference(benchmark::State& state) {
  const auto rects = frameRects();
  for (auto _ : state) {
    // A fresh target each iteration makes the union grow from nothing; a kept one would already
    // cover every rectangle after the first.
    DamageRect target;
    for (const DamageRect& r : rects) uniteDamage(target, r);
    benchmark::DoNotOptimize(target);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_UnionReference);

void BM_DamageFrameAdds(benchmark::State& state) {
  const auto rects = frameRects();
  DamageRegistry registry;
  const std::int32_t h = registry.create();
  for (auto _ : state) {
    // The rows go in before the pass opens, and the same rectangles are then appended as painted
    // units while it is open.
    for (const DamageRect& r : rects) registry.add(h, 0, r);
    beginPass(registry.accumulator(h), PassSurface{1170, 2532, 3, 0.5, false}, false, registry.out());
    DamageAccumulator& a = registry.accumulator(h);
    for (const DamageRect& r : rects) appendPainted(a, r);
    // One accumulator serves all iterations, so each pass is ended before the next frame's rows
    // are added.
    registry.end(h);
  }
  // A row counts as one item although its rectangle is used twice, once added and once painted.
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DamageFrameAdds);

void BM_DamageFrameBatch(benchmark::State& state) {
  const auto rects = frameRects();
  DamageRegistry registry;
  const std::int32_t h = registry.create();
  for (auto _ : state) {
    double* row = registry.reserveIngress(kRows);
    for (const DamageRect& r : rects) {
      row[0] = 0, row[1] = 0, row[2] = 0, row[3] = r.left, row[4] = r.top, row[5] = r.right, row[6] = r.bottom;
      // Row i starts at i * kIngressRowDoubles, so the step follows the constant and not the seven
      // values written here.
      row += kIngressRowDoubles;
    }
    // The count has to match the rows written above. From here on the frame is the same as in
    // BM_DamageFrameAdds, so the two differ only in how the rows arrive.
    registry.applyIngress(h, kRows);
    beginPass(registry.accumulator(h), PassSurface{1170, 2532, 3, 0.5, false}, false, registry.out());
    DamageAccumulator& a = registry.accumulator(h);
    for (const DamageRect& r : rects) appendPainted(a, r);
    registry.end(h);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DamageFrameBatch);

}  // namespace

TARVO_BENCHMARK_MAIN()
