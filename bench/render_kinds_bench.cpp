// Every kind of draw on its own (kind_scenes.h) at 256 × 256 and at 1170 × 2532, through our
// raster on 1 and 16 threads, against native Skia (@napi-rs/canvas, its canvas 2D API, one
// thread) and Skia's CanvasKit (wasm, one thread), both driven by node through kind_scenes.js
// in the same run.
//
// Against native Skia the two sides are measured alike: rounds of a few frames, ours on one
// thread, ours on the pool and Skia's in turn (Skia's node process serving the scene between
// our rounds), ours on one thread and Skia's drawing thread on the same processor, every frame
// timed on its own, each side's figure the median of its frames. A
// mean of a handful of frames moved 2× between runs on a shared machine; medians of
// interleaved rounds see the same machine on both sides. A BM_Kind row's time is ours on one
// thread; its counters are the pool's and Skia's medians and the two ratios, and the run ends
// with the table of every scene. CanvasKit, far slower, is the median of one run of frames.
#include <benchmark/benchmark.h>
#include <sched.h>

#include "gfx/command_encoder.h"
#include "kind_scenes.h"
#include "raster/device_sink.h"
#include "raster/raster_device.h"
#include "interleaved_rounds.h"
#include "one_processor.h"
#include "reference_rounds.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tarvo;

struct Size {
  int width, height;
  const char* name;
  int rounds, framesPerRound;  // enough frames for a stable median, a run still short
};
constexpr Size kSizes[] = {{256, 256, "256x256", 25, 8}, {1170, 2532, "full screen", 15, 3}};
constexpr int kPoolThreads = 16;

// Our raster drawing one scene into its own surface, a frame at a time. Its images are its
// own: an image remembers the device it was uploaded to.
class OurScene {
 public:
  OurScene(const bench::KindScene& scene, const Size& size, int threads)
      : scene_(scene),
        size_(size),
        images_(bench::kindImages()),
        device_(threads),
        surface_(device_.createSurface(size.width, size.height, raster::PixelFormat::kRGBA8888)),
        sink_(device_, surface_),
        canvas_(size.width, size.height, &sink_) {
    // Every frame draws its kind: nothing is taken back from the frame before.
    device_.executor().setKeepsDrawResults(false);
  }

  // Draws one frame; false when its flush failed.
  bool frame() {
    scene_.draw(canvas_, size_.width, size_.height, images_);
    if (canvas_.flush()) return true;
    std::fprintf(stderr, "[bench] %s: %s\n", scene_.name, sink_.lastError().c_str());
    return false;
  }

 private:
  const bench::KindScene& scene_;
  const Size& size_;
  const bench::KindImages images_;
  raster::RasterDevice device_;
  uint32_t surface_;
  raster::DeviceSink sink_;
  gfx::RasterCanvas canvas_;
};

void BM_Kind(benchmark::State& state) {
  const bench::KindScene& scene = bench::kindScenes()[size_t(state.range(0))];
  const Size& size = kSizes[state.range(1)];
  state.SetLabel(std::string(scene.name) + " " + size.name);
  OurScene one(scene, size, 1), pool(scene, size, kPoolThreads);
  bench::ReferenceRounds skia(TARVO_BENCH_KIND_SCENES, TARVO_THIRD_PARTY, "skia", size.width, size.height, scene.name);
  if (!skia.ready()) {
    state.SkipWithError((std::string("native Skia did not start ") + scene.name).c_str());
    return;
  }
  const bench::OneProcessor processor;
  if (!processor.pinned() || !skia.pinDrawingThread(processor.processors()))
    std::fprintf(stderr, "[bench] %s: the one-thread sides could not share a processor\n", scene.name);
  const int perRound = size.framesPerRound;
  std::optional<std::vector<std::vector<double>>> ms;  // ours on one thread, ours on the pool, Skia's
  for (auto _ : state) {
    ms = bench::interleavedRounds({bench::timedCalls(perRound, [&] { return one.frame(); }),
                                   bench::timedCalls(perRound, [&] { return pool.frame(); }),
                                   bench::referenceAnswers(skia, std::to_string(perRound), perRound)},
                                  size.rounds);
    if (!ms) {
      state.SkipWithError((std::string("a round did not draw ") + scene.name).c_str());
      break;
    }
    state.SetIterationTime(bench::median((*ms)[0]) / 1000.0);
  }
  if (!ms) return;
  bench::setOursPoolSkiaCounters(state, bench::median((*ms)[0]), bench::median((*ms)[1]), bench::median((*ms)[2]));
}

// CanvasKit's median milliseconds of a frame of one scene at one size, from one node run:
// kind_scenes.js prints {"scene": …, "ms": …}. Negative when it did not run.
double canvasKitTime(const Size& size, const std::string& scene) {
  // Large surfaces take fewer frames so a run stays short.
  const int frames = size.width > 256 ? 5 : 40;
  const std::string command = std::string("TARVO_THIRD_PARTY='") + TARVO_THIRD_PARTY + "' node '" +
                              TARVO_BENCH_KIND_SCENES + "' canvaskit " + std::to_string(size.width) + " " +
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

void BM_CanvasKit(benchmark::State& state) {
  const bench::KindScene& scene = bench::kindScenes()[size_t(state.range(0))];
  const Size& size = kSizes[state.range(1)];
  const double ms = canvasKitTime(size, scene.name);
  for (auto _ : state) {
    if (ms < 0) {
      state.SkipWithError((std::string("CanvasKit did not draw ") + scene.name).c_str());
      break;
    }
    state.SetIterationTime(ms / 1000.0);
  }
  state.SetLabel(std::string(scene.name) + " " + size.name + " (CanvasKit, 1 thread)");
}

void registerAll() {
  const int scenes = int(bench::kindScenes().size());
  for (int size = 0; size < 2; ++size)
    for (int scene = 0; scene < scenes; ++scene) {
      // Named by scene, so that one kind runs alone: --benchmark_filter='^BM_Kind/mipmapDownscale/'.
      const std::string name = bench::kindScenes()[size_t(scene)].name;
      benchmark::RegisterBenchmark(("BM_Kind/" + name).c_str(), BM_Kind)
          ->Args({scene, size})
          ->ArgNames({"scene", "size"})
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_CanvasKit/" + name).c_str(), BM_CanvasKit)
          ->Args({scene, size})
          ->ArgNames({"scene", "size"})
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
  // A reference server that dies mid-run makes its round fail, not the bench.
  std::signal(SIGPIPE, SIG_IGN);
  registerAll();
  // The console's rows, then one table of every BM_Kind row (CanvasKit's rows have no Skia median).
  auto reporter = bench::oursPoolSkiaTable(32);
  return bench::runBenchmarksMain(argc, argv, reporter);
}
