// A 390 × 844-point screen at scale 3 (1170 × 2532 pixels) of 40 cards filled through the
// continuous-corner coverage program, at 1 and 16 raster threads. The reference is the
// same 40 cards as the rasteriser's own rounded rectangles in a solid colour, same run.
#include <benchmark/benchmark.h>

#include "gfx/command_encoder.h"
#include "gfx/rrect.h"
#include "gfx/runtime_effect.h"
#include "raster/device_sink.h"
#include "raster/raster_device.h"

#include <cstring>

#include "bench_exit.h"

namespace {

using namespace tarvo;

constexpr float kScale = 3, kPointsW = 390, kPointsH = 844;
constexpr int kWidth = int(kPointsW * kScale), kHeight = int(kPointsH * kScale);
// The continuous coverage program's id: the glass program base plus its number.
constexpr uint32_t kContinuousCoverage = gfx::kEffectGlassProgramBase + 23;

using raster::DeviceSink;

// Four columns of ten cards, 86 × 76 points with 18-point corners.
gfx::Rect card(int i) {
    const int column = i % 4, row = i / 4;
    return gfx::Rect::makeXYWH(8 + column * 96.f, 12 + row * 83.f, 86, 76);
}

void draw(gfx::Canvas& canvas, bool program, const gfx::RuntimeEffect* effect) {
    canvas.clear(0xfff2f2f7u);
    canvas.save();
    canvas.scale(kScale, kScale);
    for (int i = 0; i < 40; ++i) {
        const gfx::Rect r = card(i);
        gfx::Paint paint;
        if (!program) {
            paint.setColor(0xff3a7bd5u);
            canvas.drawRRect(gfx::RRect::makeRectXY(r, 18, 18), paint);
            continue;
        }
        const float values[] = {r.centerX(), r.centerY(), r.width() / 2, r.height() / 2, 18, 1 / kScale, 4};
        std::vector<uint8_t> uniforms(sizeof values);
        std::memcpy(uniforms.data(), values, sizeof values);
        paint.setShader(effect->makeShader(std::move(uniforms), {}, nullptr, nullptr));
        canvas.drawRect(r.makeOutset(1, 1), paint);
    }
    canvas.restore();
}

void BM_ContinuousCoverageScreen(benchmark::State& state) {
    const bool program = state.range(0) != 0;
    raster::RasterDevice device(int(state.range(1)));
    uint32_t surface = device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888);
    DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
    auto made = gfx::RuntimeEffect::makeForProgram(kContinuousCoverage);
    if (!made.effect) {
        state.SkipWithError(made.error.c_str());
        return;
    }
    for (auto _ : state) {
        draw(canvas, program, made.effect.get());
        if (!canvas.flush()) state.SkipWithError("flush failed");
    }
    state.SetLabel(program ? "40 continuous coverage fills" : "40 rounded rects (reference)");
}
BENCHMARK(BM_ContinuousCoverageScreen)
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->ArgNames({"program", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

TARVO_BENCHMARK_MAIN()
