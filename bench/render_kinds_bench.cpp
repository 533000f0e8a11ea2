// Every kind of draw on its own (kind_scenes.h) at 256 × 256 and at 1170 × 2532, through our
// raster on 1 and 16 threads, against native Skia (@napi-rs/canvas, its canvas 2D API, one
// thread) and Skia's CanvasKit (wasm, one thread), both driven by node through
// kind_scenes.js in the same run, each scene's references right after our runs of it. Each
// reference reports its mean frame time, which becomes that scene's iteration time here.
#include <benchmark/benchmark.h>

#include "gfx/command_encoder.h"
#include "kind_scenes.h"
#include "raster/device_sink.h"
#include "raster/raster_device.h"

#include <cstdio>
#include <string>

#include "bench_exit.h"

namespace {

using namespace tarvo;

struct Size {
    int width, height;
    const char* name;
};
constexpr Size kSizes[] = {{256, 256, "256x256"}, {1170, 2532, "full screen"}};

void BM_Ours(benchmark::State& state) {
    const bench::KindScene& scene = bench::kindScenes()[size_t(state.range(0))];
    const Size size = kSizes[state.range(1)];
    raster::RasterDevice device(int(state.range(2)));
    uint32_t surface = device.createSurface(size.width, size.height, raster::PixelFormat::kRGBA8888);
    raster::DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(size.width, size.height, &sink);
    const bench::KindImages images = bench::kindImages();
    for (auto _ : state) {
        scene.draw(canvas, size.width, size.height, images);
        if (!canvas.flush()) state.SkipWithError("flush failed");
    }
    state.SetLabel(std::string(scene.name) + " " + size.name);
}

// The reference's mean milliseconds per frame of one scene at one size, from a node run made
// when the scene's turn comes, so it sees the machine as our runs of the scene beside it do:
// kind_scenes.js prints {"scene": …, "ms": …}. Negative when it did not run.
double referenceTime(const std::string& backend, const Size& size, const std::string& scene) {
    // Large surfaces take fewer frames so a run stays short.
    const int frames = size.width > 256 ? 5 : 40;
    const std::string command = std::string("TARVO_THIRD_PARTY='") + TARVO_THIRD_PARTY + "' node '" +
                                TARVO_BENCH_KIND_SCENES + "' " + backend + " " + std::to_string(size.width) + " " +
                                std::to_string(size.height) + " " + std::to_string(frames) + " " + scene;
    double ms = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, pipe)) {
            const std::string text = line;
            const size_t at = text.find("\"ms\":");
            if (at != std::string::npos) ms = std::stod(text.substr(at + 5));
        }
        if (pclose(pipe) != 0) ms = -1;
    }
    return ms;
}

void BM_Reference(benchmark::State& state, const char* backend, const char* label) {
    const bench::KindScene& scene = bench::kindScenes()[size_t(state.range(0))];
    const Size size = kSizes[state.range(1)];
    const double ms = referenceTime(backend, size, scene.name);
    for (auto _ : state) {
        if (ms < 0) {
            state.SkipWithError((std::string("the reference did not draw ") + scene.name).c_str());
            break;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    state.SetLabel(std::string(scene.name) + " " + size.name + " (" + label + ")");
}

void registerAll() {
    const int scenes = int(bench::kindScenes().size());
    for (int size = 0; size < 2; ++size)
        for (int scene = 0; scene < scenes; ++scene) {
            for (int threads : {1, 16})
                benchmark::RegisterBenchmark("BM_Ours", BM_Ours)
                    ->Args({scene, size, threads})
                    ->ArgNames({"scene", "size", "threads"})
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(size ? 0.5 : 0.2)
                    ->UseRealTime();
            benchmark::RegisterBenchmark("BM_Skia", BM_Reference, "skia", "native Skia, 1 thread")
                ->Args({scene, size})
                ->ArgNames({"scene", "size"})
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_CanvasKit", BM_Reference, "canvaskit", "CanvasKit, 1 thread")
                ->Args({scene, size})
                ->ArgNames({"scene", "size"})
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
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
