// The drawing layer's effects over a full 1170 × 2532 surface at 1 and 16 raster threads:
// a 40-pixel Gaussian blur (kernel radius 40, sigma 40 / 3) of a layer, and the
// checkerboard effect kernel with a colour child filling the surface. The reference is a
// plain solid fill of the same surface in the same run.
#include <benchmark/benchmark.h>

#include "gfx/command_encoder.h"
#include "gfx/image_filters.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"
#include "raster/device_sink.h"
#include "raster/raster_device.h"

#include <cstring>

#include "bench_exit.h"

namespace {

using namespace tarvo;

constexpr int kWidth = 1170, kHeight = 2532;

using raster::DeviceSink;

enum class Work { kSolid, kBlur, kEffect };

void draw(gfx::Canvas& canvas, Work work) {
  gfx::Paint paint;
  paint.setColor(0xff3a7bd5);
  const gfx::Rect all = gfx::Rect::makeWH(kWidth, kHeight);
  if (work == Work::kBlur) {
    gfx::Paint layer;
    layer.setImageFilter(gfx::ImageFilters::blur(40.f / 3, 40.f / 3, gfx::TileMode::kClamp));
    canvas.saveLayer(&all, &layer);
    for (int i = 0; i < 20; ++i) canvas.drawRect(gfx::Rect::makeXYWH(40.f + i * 50, 40.f + i * 120, 300, 200), paint);
    canvas.restore();
    return;
  }
  if (work == Work::kEffect) {
    auto effect = gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard).effect;
    float values[5] = {24, 1, 0.5f, 0, 1};
    std::vector<uint8_t> uniforms(sizeof values);
    std::memcpy(uniforms.data(), values, sizeof values);
    std::string error;
    paint.setShader(effect->makeShader(uniforms, {gfx::ColorShader::make({0, 0.6f, 1, 1})}, nullptr, &error));
  }
  canvas.drawRect(all, paint);
}

void BM_Effects(benchmark::State& state) {
  const Work work = Work(state.range(0));
  raster::RasterDevice device(int(state.range(1)));
  // What is drawn is timed: program colours and filter outputs are not taken back from the
  // iteration before.
  device.executor().setKeepsDrawResults(false);
  uint32_t surface = device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888);
  DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
  for (auto _ : state) {
    draw(canvas, work);
    if (!canvas.flush()) state.SkipWithError("flush failed");
  }
  static const char* const names[] = {"solid fill (reference)", "blur 40 px", "checkerboard effect"};
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_Effects)
    ->ArgsProduct({{0, 1, 2}, {1, 16}})
    ->ArgNames({"work", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

TARVO_BENCHMARK_MAIN()
