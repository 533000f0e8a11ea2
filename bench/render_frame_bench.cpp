// The drawing layer on a typical app screen at 1170 × 2532 (50 rounded boxes with borders,
// 5 images, 2 layers): a full repaint and a 100 × 100 damage repaint, at 1 and 16 raster
// threads, with AGG and with cairo coverage. The budget of a 120 Hz display is 8.33 ms.
#include <benchmark/benchmark.h>

#include "gfx/command_encoder.h"
#include "raster/raster_device.h"
#include "scenes.h"

#include <memory>

#include "bench_exit.h"

namespace {

using namespace tarvo;

constexpr int kWidth = 1170, kHeight = 2532;

// Counts the calls that cross from the module to the native side.
class CountingSink final : public gfx::CommandSink {
 public:
  CountingSink(raster::RasterDevice& device, uint32_t surface) : device_(device), surface_(surface) {}
  bool submit(const uint8_t* data, size_t size) override {
    ++crossings;
    std::string error;
    return device_.execute(surface_, data, size, &error);
  }
  uint32_t uploadImage(const gfx::Image& image) override {
    ++crossings;
    return device_.createImage(image.width(), image.height(), raster::PixelFormat::kRGBA8888, image.pixels().data(),
                               size_t(image.width()) * 4, true);
  }
  int crossings = 0;

 private:
  raster::RasterDevice& device_;
  uint32_t surface_;
};

void drawFrame(gfx::Canvas& canvas, bool damage, const std::vector<gfx::Ref<gfx::Image>>& images) {
  canvas.save();
  if (damage) canvas.clipRect(gfx::Rect::makeXYWH(500, 1200, 100, 100));
  gfx::scenes::drawAppFrame(canvas, kWidth, kHeight, images);
  canvas.restore();
}

// Encode and rasterise one frame per iteration, as the module and the provider will.
void BM_Frame(benchmark::State& state) {
  auto backend = state.range(0) == 0 ? raster::CoverageBackend::kAgg : raster::CoverageBackend::kCairo;
  int threads = int(state.range(1));
  bool damage = state.range(2) != 0;
  raster::RasterDevice device(threads, backend);
  // What is drawn is timed, as the reference draws it: program colours and filter outputs are
  // not taken back from the iteration before.
  device.executor().setKeepsDrawResults(false);
  uint32_t surface = device.createSurface(kWidth, kHeight, raster::PixelFormat::kBGRA8888);
  CountingSink sink(device, surface);
  auto images = gfx::scenes::appFrameImages();
  gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
  drawFrame(canvas, damage, images);  // first frame uploads the images
  canvas.flush();
  int before = sink.crossings;
  int frames = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    drawFrame(canvas, damage, images);
    bytes = canvas.pendingCommands().size();
    if (!canvas.flush()) state.SkipWithError("flush failed");
    ++frames;
  }
  state.counters["crossings_per_frame"] = double(sink.crossings - before) / std::max(frames, 1);
  state.counters["command_bytes"] = double(bytes);
  state.SetLabel(std::string(backend == raster::CoverageBackend::kAgg ? "agg" : "cairo") +
                 (damage ? " damage" : " full") + " threads=" + std::to_string(threads));
}

// The module half alone: encoding the frame's calls into a command buffer.
void BM_EncodeFrame(benchmark::State& state) {
  auto images = gfx::scenes::appFrameImages();
  for (auto& image : images) image->setNativeHandle(1);
  gfx::RasterCanvas canvas(kWidth, kHeight, nullptr);
  for (auto _ : state) {
    drawFrame(canvas, false, images);
    benchmark::DoNotOptimize(canvas.pendingCommands().data());
    canvas.flush();
  }
}

// Coverage alone: the frame's 50 rounded boxes, filled and stroked with anti-aliasing,
// into masks of their device bounds.
void BM_Coverage(benchmark::State& state) {
  auto coverage = raster::makeCoverageRasterizer(state.range(0) == 0 ? raster::CoverageBackend::kAgg
                                                                     : raster::CoverageBackend::kCairo);
  std::vector<gfx::Path> boxes;
  for (int i = 0; i < 50; ++i) {
    gfx::Path p;
    p.addRRect(
        gfx::RRect::makeRectXY(gfx::Rect::makeXYWH(30.5f + (i % 2) * 570.f, 40 + (i / 2) * 98.f, 540, 86), 18, 18));
    boxes.push_back(p);
  }
  for (auto _ : state) {
    for (const auto& path : boxes) {
      for (int stroke = 0; stroke < 2; ++stroke) {
        raster::Shape shape;
        shape.path = &path;
        shape.stroke = stroke;
        shape.strokeWidth = 2;
        raster::Mask mask;
        mask.area = path.getBounds().makeOutset(3, 3).roundOut();
        mask.coverage.assign(size_t(mask.area.width()) * mask.area.height(), 0);
        coverage->rasterize(shape, &mask);
        benchmark::DoNotOptimize(mask.coverage.data());
      }
    }
  }
  state.SetLabel(coverage->name());
}

}  // namespace

BENCHMARK(BM_Coverage)->ArgName("cairo")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame)
    ->ArgNames({"cairo", "threads", "damage"})
    ->ArgsProduct({{0, 1}, {1, 4, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncodeFrame)->Unit(benchmark::kMicrosecond);

TARVO_BENCHMARK_MAIN()
