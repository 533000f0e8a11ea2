// Blurs, shadows and frames at 1170 × 2532 through our raster (1 and 16 threads) against
// native Skia in the same run: @napi-rs/canvas's prebuilt Skia, driven through its canvas 2D
// API by node (skia_canvas_scenes.js draws the same scenes and reports its mean frame time,
// which becomes the reference's iteration time). Scenes: a full-screen picture blurred with
// sigma 2, 12 and 40; a full screen with one drop-shadowed card; an app frame with effects
// (50 bordered rounded boxes, 10 shadows, 5 gradients, 2 blurred panels, 5 images); a
// geometry-only frame.
#include <benchmark/benchmark.h>

#include "gfx/command_encoder.h"
#include "raster/device_sink.h"
#include "raster/raster_device.h"
#include "scenes.h"

#include <cstdio>
#include <string>

#include "bench_exit.h"

namespace {

using namespace tarvo;

constexpr int kWidth = 1170, kHeight = 2532;

using raster::DeviceSink;

enum Scene { kBlur2, kBlur12, kBlur40, kCard, kApp, kGeometry };
const char* const kNames[] = {"blur sigma 2", "blur sigma 12", "blur sigma 40", "drop-shadowed card",
                              "app frame", "geometry frame"};

void drawScene(gfx::Canvas& canvas, Scene scene, const std::vector<gfx::Ref<gfx::Image>>& images) {
    switch (scene) {
        case kBlur2: gfx::scenes::drawBlurredScreen(canvas, kWidth, kHeight, 2); break;
        case kBlur12: gfx::scenes::drawBlurredScreen(canvas, kWidth, kHeight, 12); break;
        case kBlur40: gfx::scenes::drawBlurredScreen(canvas, kWidth, kHeight, 40); break;
        case kCard: gfx::scenes::drawShadowedCard(canvas, kWidth, kHeight); break;
        case kApp: gfx::scenes::drawEffectsFrame(canvas, kWidth, kHeight, images); break;
        case kGeometry: gfx::scenes::drawGeometryFrame(canvas, kWidth, kHeight); break;
    }
}

void BM_Ours(benchmark::State& state) {
    const Scene scene = Scene(state.range(0));
    raster::RasterDevice device(int(state.range(1)));
    // What is drawn is timed: program colours and filter outputs are not taken back from the
    // iteration before.
    device.executor().setKeepsDrawResults(false);
    uint32_t surface = device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888);
    DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
    const auto images = gfx::scenes::appFrameImages();
    for (auto _ : state) {
        drawScene(canvas, scene, images);
        if (!canvas.flush()) state.SkipWithError("flush failed");
    }
    state.SetLabel(kNames[scene]);
}
BENCHMARK(BM_Ours)
    ->ArgsProduct({{kBlur2, kBlur12, kBlur40, kCard, kApp, kGeometry}, {1, 16}})
    ->ArgNames({"scene", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Native Skia, single-threaded: one node run of frames frames per iteration, timed inside.
void BM_Skia(benchmark::State& state) {
    const Scene scene = Scene(state.range(0));
    // The scene and its frame count (and sigma) as skia_canvas_scenes.js takes them.
    static const char* const kArgs[] = {"blur 20 2", "blur 20 12", "blur 20 40", "card 20", "app 20", "geometry 20"};
    const std::string command = std::string("TARVO_THIRD_PARTY='") + TARVO_THIRD_PARTY + "' node '" +
                                TARVO_BENCH_SKIA_SCENES + "' " + kArgs[scene];
    for (auto _ : state) {
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
            if (pclose(pipe) != 0) out.clear();
        }
        const size_t at = out.find("\"ms\":");
        if (at == std::string::npos) {
            state.SkipWithError(("the Skia reference did not run: " + command).c_str());
            break;
        }
        state.SetIterationTime(std::stod(out.substr(at + 5)) / 1000.0);
    }
    state.SetLabel(std::string(kNames[scene]) + " (native Skia, 1 thread)");
}
BENCHMARK(BM_Skia)
    ->DenseRange(kBlur2, kGeometry)
    ->ArgNames({"scene"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

TARVO_BENCHMARK_MAIN()
