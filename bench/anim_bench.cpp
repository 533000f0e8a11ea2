// One animation step with 1,000 running drives (timing lanes of 60 Hz progress samples, and
// springs), against the 8.33 ms frame budget of a 120 Hz display. The reference is the floor
// of the same work: 1,000 sampled interpolations written into a plain array.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "anim/anim_runtime.h"
#include "bench_exit.h"

namespace {

using namespace tarvo::render;

constexpr int kDrives = 1000;

// The step touches no scene without entries.
class NoScene final : public anim::AnimScene {
 public:
  const scene::SceneArrays& arrays() const override { return arrays_; }
  void retainedChanged(std::int32_t) override {}
  void markParentChanged(std::int32_t) override {}
  scene::PaintExtent paintExtent(std::int32_t, double, double) override { return {}; }
  scene::NodeRect rectToRoot(std::int32_t, double, double, double, double) override { return {}; }
  bool shadowedRect(std::int32_t, std::int32_t, double*) override { return false; }
  std::int32_t glassSlotLimit() const override { return 0; }
  bool glassProgramFor(std::int32_t, double) const override { return false; }
  scene::Matrix3 localMatrix(std::int32_t, bool, double, double, double, double) override { return {}; }
  YGNodeRef layoutNode(std::int32_t, std::int32_t) override { return nullptr; }

 private:
  scene::SceneArrays arrays_;
};

std::vector<double> samples() {
  std::vector<double> out;
  for (int i = 0; i <= 30; ++i) {
    const double u = i / 30.0;
    out.push_back(u * u * (3 - 2 * u));
  }
  return out;
}

// A drive of 2 values: a sampled timing lane and a spring, in a parallel group.
void createDrive(anim::AnimDrives& drives, const std::vector<double>& progress) {
  std::vector<std::int32_t> words{2,
                                  0,
                                  1,
                                  0,
                                  1,
                                  /*parallel*/ 6,
                                  2,
                                  /*timing*/ 0,
                                  0,
                                  0,
                                  std::int32_t(progress.size()),
                                  /*spring*/ 1,
                                  1,
                                  0};
  std::vector<double> doubles{0, 0, 0, /*timing*/ 0, 100, 0};
  doubles.insert(doubles.end(), progress.begin(), progress.end());
  doubles.insert(doubles.end(), {/*spring*/ 0, 100, 170, 26, 1, 0, 0.001, 0.001});
  drives.create(words.data(), words.data() + words.size(), doubles.data(), doubles.data() + doubles.size());
}

void BM_StepThousandRunningDrives(benchmark::State& state) {
  NoScene scene;
  anim::GlassAnimParams overrides;
  anim::AnimRuntime runtime(anim::libraryMotionMath(), overrides, scene);
  const std::vector<double> progress = samples();
  for (int i = 0; i < kDrives; ++i) createDrive(runtime.drives, progress);
  double t = 0;
  runtime.step.step(t);
  for (auto _ : state) {
    // Time moves forward within the springs' and samples' running time, then starts again.
    t += 0.001;
    if (t > 400) {
      state.PauseTiming();
      runtime.drives = anim::AnimDrives{};
      for (int i = 0; i < kDrives; ++i) createDrive(runtime.drives, progress);
      t = 0;
      runtime.step.step(t);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(runtime.step.step(t));
  }
  if (runtime.drives.finishedList()[0] != 0 && t < 400) state.SkipWithError("drives finished while measured");
  state.SetItemsProcessed(state.iterations() * kDrives);
}
BENCHMARK(BM_StepThousandRunningDrives)->Unit(benchmark::kMicrosecond);

void BM_ReferenceSampledInterpolation(benchmark::State& state) {
  const std::vector<double> progress = samples();
  std::vector<double> values(2 * kDrives);
  double t = 0;
  for (auto _ : state) {
    t += 0.001;
    for (int i = 0; i < kDrives; ++i) {
      const double h = std::floor(t / 16.666666666666668);
      const auto at = static_cast<std::size_t>(std::min(h, 29.0));
      values[static_cast<std::size_t>(2 * i)] = progress[at] + (progress[at + 1] - progress[at]) * 0.5;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kDrives);
}
BENCHMARK(BM_ReferenceSampledInterpolation)->Unit(benchmark::kMicrosecond);

}  // namespace

TARVO_BENCHMARK_MAIN()
