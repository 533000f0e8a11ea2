// The rendering module's CPU bitmap operations: path coverage and compositing throughput.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "media/bitmaps/bitmap_composite.h"
#include "media/bitmaps/coverage_mask.h"
#include "bench_exit.h"

namespace {

using tarvo::render::media::bitmapComposite;
using tarvo::render::media::bitmapCoverage;

// 10,000 star-shaped polygons of 20 edges inside a 256 x 256 bitmap, as path doubles.
const std::vector<std::vector<double>>& polygons() {
  // Built once, on the first call, and then shared by both evenOdd rows. The fixed seed gives them
  // the same shapes, and building stays out of the timed loop.
  static const std::vector<std::vector<double>> all = [] {
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::vector<double>> out;
    for (int n = 0; n < 10000; ++n) {
      std::vector<double> path;
      // Centres lie in 40..216 and radii stay below 40, so every vertex falls inside 0..256 on
      // both axes.
      const double cx = 40 + unit(random) * 176, cy = 40 + unit(random) * 176;
      for (int k = 0; k < 20; ++k) {
        // Each vertex keeps to its own 18 degree sector: k = 3 with a draw of 0.5 gives 3.45 * 18
        // = 62.1 degrees. Angles therefore only increase, and the outline goes round its centre
        // once without crossing itself.
        const double angle = (k + unit(random) * 0.9) * 2 * M_PI / 20;
        const double r = 4 + unit(random) * 36;
        path.insert(path.end(), {k == 0 ? 0.0 : 1.0, cx + r * std::cos(angle), cy + r * std::sin(angle)});
      }
      // Twenty triples and this lone value make 61 doubles per path.
      path.push_back(5);
      out.push_back(std::move(path));
    }
    return out;
  }();
  return all;
}

void CoverageOf10000Polygons(benchmark::State& state) {
  const auto& paths = polygons();
  const bool evenOdd = state.range(0) != 0;
  std::size_t spans = 0;
  for (auto _ : state) {
    for (const auto& path : paths) {
      // The caller owns the returned block and must free it; that release is part of the measured
      // time.
      std::uint8_t* block =
          bitmapCoverage(path.data(), static_cast<std::int32_t>(path.size()), 256, 256, 0.25, evenOdd, 1);
      std::int32_t count = 0;
      // The block starts with a 32-bit count, copied out so that no aligned integer access is
      // needed.
      std::memcpy(&count, block, sizeof count);
      spans += static_cast<std::size_t>(count);
      std::free(block);
    }
  }
  benchmark::DoNotOptimize(spans);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(paths.size()));
}
BENCHMARK(CoverageOf10000Polygons)->Arg(0)->Arg(1)->ArgName("evenOdd")->Unit(benchmark::kMillisecond);

constexpr std::int32_t kSide = 1024;

std::vector<std::uint8_t> randomPremultiplied(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSide) * kSide * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const auto alpha = static_cast<std::uint8_t>(random() % 256);
    // The modulus is alpha + 1, so a colour never exceeds its alpha: alpha 100 gives 0..100, and
    // alpha 0 gives 0 instead of dividing by zero.
    for (int c = 0; c < 3; ++c)
      pixels[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(random() % (alpha + 1u));
    pixels[i + 3] = alpha;
  }
  return pixels;
}

// Reference: copying the same bytes, the floor any per-pixel pass pays.
void CopyReference1024(benchmark::State& state) {
  const auto source = randomPremultiplied(2);
  auto target = randomPremultiplied(3);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), target.size());
    benchmark::ClobberMemory();
  }
  // Items are pixels here and in Composite1024, so the two rates compare directly.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSide * kSide);
}
BENCHMARK(CopyReference1024)->Unit(benchmark::kMillisecond);

void Composite1024(benchmark::State& state) {
  const auto mode = static_cast<std::int32_t>(state.range(0));
  const auto flags = static_cast<std::int32_t>(state.range(1));
  const auto source = randomPremultiplied(2);
  const auto original = randomPremultiplied(3);
  auto target = original;
  const std::int32_t whole[5] = {0, 0, kSide, kSide, 200};
  for (auto _ : state) {
    // Restoring the 4 MiB target is kept out of the time; without it each pass would blend into
    // the previous result.
    state.PauseTiming();
    target = original;  // every pass blends into the same pixels
    state.ResumeTiming();
    bitmapComposite(target.data(), source.data(), kSide, kSide, kSide * 4, mode, 0, flags,
                    reinterpret_cast<const std::uint8_t*>(whole), 1, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSide * kSide);
}
// Nineteen modes run with flags 0, then four more mode and flags pairs, making 23 rows.
BENCHMARK(Composite1024)
    ->ArgNames({"mode", "flags"})
    ->ArgsProduct({{0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 24, 25, 26}, {0}})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({20, 1})
    ->Args({24, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

TARVO_BENCHMARK_MAIN()
