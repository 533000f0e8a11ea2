// The surface route's frame protocol on a 390 x 844 frame: the pixel conversion of the
// body (four pixels a step against one at a time) and the change search for one changed
// pixel against a held frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "realm/compositor/surface_frames.h"
#include "bench_exit.h"

namespace {

constexpr size_t width = 390, height = 844;

std::vector<uint8_t> translucentFrame() {
  std::mt19937 random(7);
  std::vector<uint8_t> pixels(4 * width * height);
  for (auto& byte : pixels) byte = uint8_t(random());
  return pixels;
}

void convertVector(benchmark::State& state) {
  auto source = translucentFrame();
  std::vector<uint8_t> target(source.size());
  for (auto _ : state) {
    tarvo::realm::convertPremultipliedBgra(source.data(), target.data(), width * height);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(width * height));
}
BENCHMARK(convertVector);

void convertScalar(benchmark::State& state) {
  auto source = translucentFrame();
  std::vector<uint8_t> target(source.size());
  for (auto _ : state) {
    tarvo::realm::convertPremultipliedBgraScalar(source.data(), target.data(), width * height);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(width * height));
}
BENCHMARK(convertScalar);

void changeOfOnePixel(benchmark::State& state) {
  auto before = translucentFrame();
  auto now = before;
  now[4 * (width * 500 + 200)] ^= 1;
  for (auto _ : state) benchmark::DoNotOptimize(tarvo::realm::changeRectangle(&before, now, width, height));
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(changeOfOnePixel);

}  // namespace

TARVO_BENCHMARK_MAIN()
