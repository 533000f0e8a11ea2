// A 390 × 844-point screen at scale 3 (1170 × 2532 pixels) of 20 rounded cards, each over its
// ambient and spot shadow: drawn as analytic rings (the path drawShadow takes for them) and,
// in the same run, through the general shadow model (blurred coverage masks), at 1 and 16
// raster threads. The ratio general / analytic is the figure.
#include <benchmark/benchmark.h>

#include "gfx/command_encoder.h"
#include "gfx/rrect.h"
#include "gfx/shadows.h"
#include "raster/device_sink.h"
#include "raster/raster_device.h"
#include "bench_exit.h"

namespace {

using namespace tarvo;

constexpr float kScale = 3, kPointsW = 390, kPointsH = 844;
constexpr int kWidth = int(kPointsW * kScale), kHeight = int(kPointsH * kScale);

using raster::DeviceSink;

// Two columns of ten cards, 170 × 64 points with 16-point corners, 6 points up.
void draw(gfx::Canvas& canvas, bool analytic) {
  canvas.clear(0xfff2f2f7u);
  canvas.save();
  canvas.scale(kScale, kScale);
  gfx::Paint card;
  card.setColor(0xffffffffu);
  card.setAntiAlias(true);
  for (int i = 0; i < 20; ++i) {
    const gfx::Rect r = gfx::Rect::makeXYWH(16 + (i % 2) * 186.f, 24 + (i / 2) * 80.f, 170, 64);
    gfx::PathBuilder builder;
    builder.addRRect(gfx::RRect::makeRectXY(r, 16, 16));
    const gfx::Path path = builder.detach();
    const gfx::Point3 plane{0, 0, 6}, light{195, -100, 200};
    if (analytic) gfx::drawShadow(canvas, path, plane, light, 260, 0x1a000000u, 0x40000000u);
    else gfx::drawGeneralShadow(canvas, path, plane, light, 260, 0x1a000000u, 0x40000000u);
    canvas.drawPath(path, card);
  }
  canvas.restore();
}

void BM_TwentyShadows(benchmark::State& state) {
  const bool analytic = state.range(0) != 0;
  raster::RasterDevice device(int(state.range(1)));
  uint32_t surface = device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888);
  DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
  for (auto _ : state) {
    draw(canvas, analytic);
    if (!canvas.flush()) state.SkipWithError("flush failed");
  }
  state.SetLabel(analytic ? "20 cards, analytic shadows" : "20 cards, general shadows (reference)");
}
BENCHMARK(BM_TwentyShadows)
    ->ArgsProduct({{1, 0}, {1, 16}})
    ->ArgNames({"analytic", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

TARVO_BENCHMARK_MAIN()
