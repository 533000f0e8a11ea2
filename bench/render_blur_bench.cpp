// Blurs, shadows and frames at 1170 × 2532 through our raster (1 and 16 threads) against
// native Skia in the same run: @napi-rs/canvas's prebuilt Skia, driven through its canvas 2D
// API by node (skia_canvas_scenes.js draws the same scenes). Scenes: a full-screen picture
// blurred with sigma 2, 12 and 40; a full screen with one drop-shadowed card; an app frame with
// effects (50 bordered rounded boxes, 10 shadows, 5 gradients, 2 blurred panels, 5 images); a
// geometry-only frame.
//
// The sides are measured alike, as render_kinds_bench does: rounds of a few frames, ours on one
// thread, ours on the pool and Skia's in turn (Skia's node process serving the scene between
// our rounds), ours on one thread and Skia's drawing thread on the same processor, every frame
// timed on its own, each side's figure the median of its frames. A mean of one node run taken
// apart from ours could not tell the frames apart from the machine's load. A row's time is ours
// on one thread; its counters are the pool's and Skia's medians and the two ratios, and the run
// ends with the table of every scene.
#include <benchmark/benchmark.h>

#include "gfx/command_encoder.h"
#include "raster/device_sink.h"
#include "raster/raster_device.h"
#include "interleaved_rounds.h"
#include "one_processor.h"
#include "reference_rounds.h"
#include "scenes.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tarvo;

constexpr int kWidth = 1170, kHeight = 2532;

using raster::DeviceSink;

enum Scene { kBlur2, kBlur12, kBlur40, kCard, kApp, kGeometry };
const char* const kNames[] = {"blur sigma 2",       "blur sigma 12", "blur sigma 40",
                              "drop-shadowed card", "app frame",     "geometry frame"};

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

constexpr int kPoolThreads = 16;
constexpr int kRounds = 15, kFramesPerRound = 3;  // enough frames for a stable median, a run still short

// Our raster drawing one scene into its own surface, a frame at a time. Its images are its
// own: an image remembers the device it was uploaded to.
class OurScene {
 public:
  OurScene(Scene scene, int threads)
      : scene_(scene),
        device_(threads),
        surface_(device_.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888)),
        sink_(device_, surface_),
        canvas_(kWidth, kHeight, &sink_),
        images_(gfx::scenes::appFrameImages()) {
    // What is drawn is timed: program colours and filter outputs are not taken back from the
    // frame before.
    device_.executor().setKeepsDrawResults(false);
  }

  // Draws one frame; false when its flush failed.
  bool frame() {
    drawScene(canvas_, scene_, images_);
    if (canvas_.flush()) return true;
    std::fprintf(stderr, "[bench] %s: %s\n", kNames[scene_], sink_.lastError().c_str());
    return false;
  }

 private:
  Scene scene_;
  raster::RasterDevice device_;
  uint32_t surface_;
  DeviceSink sink_;
  gfx::RasterCanvas canvas_;
  const std::vector<gfx::Ref<gfx::Image>> images_;
};

// skia_canvas_scenes.js's arguments serving one scene: the scene, "serve", the sigma of a blur.
std::vector<std::string> referenceArguments(Scene scene) {
  static const char* const kArgs[][2] = {{"blur", "2"}, {"blur", "12"}, {"blur", "40"},
                                         {"card", ""},  {"app", ""},    {"geometry", ""}};
  std::vector<std::string> args = {TARVO_BENCH_SKIA_SCENES, kArgs[scene][0], "serve"};
  if (*kArgs[scene][1]) args.emplace_back(kArgs[scene][1]);
  return args;
}

void BM_Scene(benchmark::State& state) {
  const Scene scene = Scene(state.range(0));
  state.SetLabel(kNames[scene]);
  OurScene one(scene, 1), pool(scene, kPoolThreads);
  bench::ReferenceRounds skia(referenceArguments(scene), TARVO_THIRD_PARTY);
  if (!skia.ready()) {
    state.SkipWithError((std::string("native Skia did not start ") + kNames[scene]).c_str());
    return;
  }
  const bench::OneProcessor processor;
  if (!processor.pinned() || !skia.pinDrawingThread(processor.processors()))
    std::fprintf(stderr, "[bench] %s: the one-thread sides could not share a processor\n", kNames[scene]);
  std::optional<std::vector<std::vector<double>>> ms;  // ours on one thread, ours on the pool, Skia's
  for (auto _ : state) {
    ms = bench::interleavedRounds({bench::timedCalls(kFramesPerRound, [&] { return one.frame(); }),
                                   bench::timedCalls(kFramesPerRound, [&] { return pool.frame(); }),
                                   bench::referenceAnswers(skia, std::to_string(kFramesPerRound), kFramesPerRound)},
                                  kRounds);
    if (!ms) {
      state.SkipWithError((std::string("a round did not draw ") + kNames[scene]).c_str());
      break;
    }
    state.SetIterationTime(bench::median((*ms)[0]) / 1000.0);
  }
  if (!ms) return;
  bench::setOursPoolSkiaCounters(state, bench::median((*ms)[0]), bench::median((*ms)[1]), bench::median((*ms)[2]));
}
BENCHMARK(BM_Scene)
    ->DenseRange(kBlur2, kGeometry)
    ->ArgNames({"scene"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A reference server that dies mid-run makes its round fail, not the bench.
  std::signal(SIGPIPE, SIG_IGN);
  // The console's rows, then one table of every scene.
  auto reporter = bench::oursPoolSkiaTable(24);
  return bench::runBenchmarksMain(argc, argv, reporter);
}
