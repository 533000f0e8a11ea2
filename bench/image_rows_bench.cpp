// The image row kernels alone, per vector target: 256-pixel rows of a 256-texel image under a
// 30° rotation at the kind scenes' 256 × 256 scale (bilinear and cubic) and of a 64-texel one
// under the 4× upscale of their bilinear and cubic covers, so a change to one kernel is measured apart from
// the draw around it.
#include <benchmark/benchmark.h>

#include "raster/image_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_exit.h"

namespace {

using namespace tarvo;

constexpr int kSize = 256, kRows = 64;

std::vector<uint8_t> texels(int size) {
  std::vector<uint8_t> t(size_t(size) * size * 4);
  for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(i * 2654435761u >> 24);
  for (size_t i = 3; i < t.size(); i += 4) t[i] = 255;
  for (size_t i = 0; i < t.size(); i += 4)
    for (int c = 0; c < 3; ++c) t[i + c] = uint8_t(t[i + c] & t[i + 3]);
  return t;
}

// surface: the side of the square surface the image is drawn over (kSize: the 256 × 256 scene;
// larger: the full-screen scene's upscale, at its scale of texels per pixel).
raster::AffineImageRow rotated(const std::vector<uint8_t>& t, float surface = kSize) {
  // The inverse of: rotate 30° about the surface centre, image over a reach of hypot(w, h).
  const float reach = std::hypot(surface, surface), scale = kSize / reach;
  const float c = std::cos(-float(M_PI) / 6), s = std::sin(-float(M_PI) / 6), h = kSize / 2.f;
  const float m0 = c * scale, m1 = -s * scale, m3 = s * scale, m4 = c * scale;
  return {t.data(),
          kSize,
          0,
          0,
          kSize - 1,
          kSize - 1,
          {m0, m1, kSize / 2.f - (m0 * h + m1 * h), m3, m4, kSize / 2.f - (m3 * h + m4 * h)}};
}

lanes::Target targetOf(const benchmark::State& state) { return lanes::supportedTargets()[size_t(state.range(0))]; }

// Times `row(y, out)` over kRows rows of kSize pixels a pass, labelled with the target.
template <typename Row>
void timeRows(benchmark::State& state, Row row) {
  std::vector<float> out(4 * kSize);
  for (auto _ : state)
    for (int y = 0; y < kRows; ++y) {
      row(y, out.data());
      benchmark::DoNotOptimize(out.data());
    }
  state.SetItemsProcessed(state.iterations() * kRows * kSize);
  state.SetLabel(lanes::targetName(targetOf(state)));
}

void BM_AffineLinear(benchmark::State& state) {
  const auto t = texels(kSize);
  const raster::AffineImageRow image = rotated(t);
  const raster::ImageRowKernels& k = raster::imageRowKernels(targetOf(state));
  timeRows(state, [&](int y, float* out) { k.affineLinear(image, 0, y, kSize, out); });
}

void BM_AffineLinearUpscale(benchmark::State& state) {
  // The full-screen scene's scale: its 256 texels over the 2789-pixel diagonal of 1170 × 2532.
  const auto t = texels(kSize);
  const raster::AffineImageRow image = rotated(t, 1972);
  const raster::ImageRowKernels& k = raster::imageRowKernels(targetOf(state));
  timeRows(state, [&](int y, float* out) { k.affineLinear(image, 0, y, kSize, out); });
}

void BM_AffineCubic(benchmark::State& state) {
  const auto t = texels(kSize);
  const raster::AffineImageRow image = rotated(t);
  const raster::ImageRowKernels& k = raster::imageRowKernels(targetOf(state));
  timeRows(state, [&](int y, float* out) { k.affineCubic(image, 1 / 3.f, 1 / 3.f, 0, y, kSize, out); });
}

void BM_AffineCubicUpscale(benchmark::State& state) {
  // The full-screen cubic scene's scale, as BM_AffineLinearUpscale's.
  const auto t = texels(kSize);
  const raster::AffineImageRow image = rotated(t, 1972);
  const raster::ImageRowKernels& k = raster::imageRowKernels(targetOf(state));
  timeRows(state, [&](int y, float* out) { k.affineCubic(image, 1 / 3.f, 1 / 3.f, 0, y, kSize, out); });
}

void BM_ScaledLinear(benchmark::State& state) {
  // A 64-texel image over 256 pixels: each column's taps as the sampler makes them.
  constexpr int kImage = 64;
  const auto t = texels(kImage);
  std::vector<int32_t> left(kSize), right(kSize), fraction(kSize);  // kSize: whole steps, no padding
  for (int i = 0; i < kSize; ++i) {
    // 16.16 of u − ½, its fraction f as 2f − 1 in Q15 (texel_lanes.h's fixedTexelPoint).
    const int q = int(std::floor(65536.f * (float(i) + 0.5f) * kImage / kSize + 0.5f)) - 32768, x0 = q >> 16;
    left[size_t(i)] = 4 * std::clamp(x0, 0, kImage - 1);
    right[size_t(i)] = 4 * std::clamp(x0 + 1, 0, kImage - 1);
    fraction[size_t(i)] = (q & 0xffff) - 32768;
  }
  const raster::ImageRowKernels& k = raster::imageRowKernels(targetOf(state));
  timeRows(state, [&](int y, float* out) {
    const int row = y * kImage / kRows;
    k.scaledLinear({t.data() + size_t(row) * kImage * 4, t.data() + size_t(std::min(row + 1, kImage - 1)) * kImage * 4,
                    -8192, left.data(), right.data(), fraction.data()},  // a fraction of 0.375
                   kSize, out);
  });
}

void BM_ScaledCubic(benchmark::State& state) {
  // The 64-texel image over 256 pixels with Mitchell weights, taps clamped at the edges.
  constexpr int kImage = 64;
  const auto t = texels(kImage);
  auto weights = [](float f, float* w) {
    for (int k = 0; k < 4; ++k) {
      const float d = std::fabs(f - float(k - 1)), b = 1 / 3.f, c = 1 / 3.f;
      w[k] = d < 1 ? ((12 - 9 * b - 6 * c) * d * d * d + (-18 + 12 * b + 6 * c) * d * d + (6 - 2 * b)) / 6
             : d < 2
                 ? ((-b - 6 * c) * d * d * d + (6 * b + 30 * c) * d * d + (-12 * b - 48 * c) * d + (8 * b + 24 * c)) / 6
                 : 0;
    }
  };
  std::vector<raster::CubicColumn> columns(kSize);
  for (int i = 0; i < kSize; ++i) {
    const float u = (float(i) + 0.5f) * kImage / kSize - 0.5f, f = std::floor(u);
    raster::CubicColumn& c = columns[size_t(i)];
    for (int k = 0; k < 4; ++k) c.texel[k] = std::clamp(int(f) - 1 + k, 0, kImage - 1);
    weights(u - f, c.weight);
  }
  const raster::ImageRowKernels& k = raster::imageRowKernels(targetOf(state));
  timeRows(state, [&](int y, float* out) {
    const float v = (float(y) + 0.5f) * kImage / kRows - 0.5f, f = std::floor(v);
    raster::ScaledCubicRow row{};
    for (int j = 0; j < 4; ++j) row.rows[j] = t.data() + size_t(std::clamp(int(f) - 1 + j, 0, kImage - 1)) * kImage * 4;
    weights(v - f, row.weight);
    row.columns = columns.data();
    k.scaledCubic(row, kSize, out);
  });
}

void registerAll() {
  for (int target = 0; target < int(lanes::supportedTargets().size()); ++target) {
    benchmark::RegisterBenchmark("BM_AffineLinear", BM_AffineLinear)->Arg(target)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_AffineLinearUpscale", BM_AffineLinearUpscale)
        ->Arg(target)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_AffineCubic", BM_AffineCubic)->Arg(target)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_AffineCubicUpscale", BM_AffineCubicUpscale)
        ->Arg(target)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ScaledLinear", BM_ScaledLinear)->Arg(target)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ScaledCubic", BM_ScaledCubic)->Arg(target)->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int status = tarvo::bench::runBenchmarksOrFail();
  benchmark::Shutdown();
  return status;
}
