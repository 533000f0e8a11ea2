// A bench built on the benches' common main: one row that measures (with a counter for the
// closing table), one that cannot; bench_main_test runs it with the standard flags.
#include <benchmark/benchmark.h>

#include "interleaved_rounds.h"

namespace {

void BM_Measures(benchmark::State& state) {
  int sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sum += 1);
  state.counters["ours_ms"] = 1.5;
  state.SetLabel("measured row");
}
BENCHMARK(BM_Measures)->Iterations(10);

void BM_CannotMeasure(benchmark::State& state) {
  state.SkipWithError("the reference did not start");
  for (auto _ : state) {
  }
}
BENCHMARK(BM_CannotMeasure)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  tarvo::bench::ClosingTableReporter reporter(16, "row", {{"ours", "ours_ms", 8, 2}}, "(ms)");
  return tarvo::bench::runBenchmarksMain(argc, argv, reporter);
}
