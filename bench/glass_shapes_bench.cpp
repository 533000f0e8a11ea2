// A 390 × 844-point screen at scale 3 (1170 × 2532 pixels) of 40 cards with continuous
// corners, at 1 and 16 raster threads: filled as the box fill fills them (the plain interior
// and the coverage program over the rest), and through the continuous-corner coverage
// program over each whole card. The reference is the same 40 cards as the rasteriser's own
// rounded rectangles in a solid colour, same run.
#include <benchmark/benchmark.h>

#include "gfx/command_encoder.h"
#include "gfx/rrect.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"
#include "layout/box/box_fill.h"
#include "layout/box/program_coverage_effect.h"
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

enum Fill { kRoundedRect = 0, kBoxFill = 1, kProgram = 2 };

// What the box fill asks of the module: the coverage program and colour shaders.
class FillServices final : public render::box::BoxServices {
 public:
  // Made once, as the module keeps its programs.
  gfx::Ref<render::box::CoverageEffect> continuousShapeEffect() override { return effect_; }
  gfx::Ref<gfx::Shader> colorShader(const gfx::Color4f& c) override { return gfx::ColorShader::make(c); }
  gfx::Ref<gfx::Shader> linearGradient(gfx::Point from, gfx::Point to, const gfx::Color4f& c0,
                                       const gfx::Color4f& c1) override {
    return gfx::GradientShader::makeLinear(from, to, {c0, c1}, {0, 1}, gfx::TileMode::kClamp);
  }
  render::box::RecordingCanvasEntry* recordingCanvas(const gfx::Canvas*) override { return nullptr; }
  render::box::WalkFillState* currentWalk() override { return nullptr; }
  gfx::RasterBackend* rasterBackend() override { return nullptr; }
  double traceClock() override { return -1; }
  void traceReport(std::int32_t, double, const std::string&) override {}

 private:
  gfx::Ref<render::box::CoverageEffect> effect_ = render::box::makeContinuousShapeEffect(nullptr);
};

// Four columns of ten cards, 86 × 76 points with 18-point corners.
gfx::Rect card(int i) {
  const int column = i % 4, row = i / 4;
  return gfx::Rect::makeXYWH(8 + column * 96.f, 12 + row * 83.f, 86, 76);
}

void draw(gfx::Canvas& canvas, Fill fill, const gfx::RuntimeEffect* effect, render::box::BoxServices& services) {
  canvas.clear(0xfff2f2f7u);
  canvas.save();
  canvas.scale(kScale, kScale);
  for (int i = 0; i < 40; ++i) {
    const gfx::Rect r = card(i);
    gfx::Paint paint;
    if (fill == kRoundedRect) {
      paint.setColor(0xff3a7bd5u);
      canvas.drawRRect(gfx::RRect::makeRectXY(r, 18, 18), paint);
    } else if (fill == kBoxFill) {
      render::box::BoxFill box;
      box.color = gfx::Color4f{0x3a / 255.f, 0x7b / 255.f, 0xd5 / 255.f, 1};
      box.x = r.left, box.y = r.top, box.width = r.width(), box.height = r.height();
      box.radii = {18, 18, 18, 18};
      box.smoothing = 1;
      render::box::fillBox(canvas, box, 1, services);
    } else {
      const float values[] = {r.centerX(), r.centerY(), r.width() / 2, r.height() / 2, 18, 1 / kScale, 4};
      std::vector<uint8_t> uniforms(sizeof values);
      std::memcpy(uniforms.data(), values, sizeof values);
      paint.setShader(effect->makeShader(std::move(uniforms), {}, nullptr, nullptr));
      canvas.drawRect(r.makeOutset(1, 1), paint);
    }
  }
  canvas.restore();
}

void BM_ContinuousCoverageScreen(benchmark::State& state) {
  const Fill fill = Fill(state.range(0));
  raster::RasterDevice device(int(state.range(1)));
  // What is drawn is timed: program colours and filter outputs are not taken back from the
  // iteration before.
  device.executor().setKeepsDrawResults(false);
  uint32_t surface = device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888);
  DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
  FillServices services;
  auto made = gfx::RuntimeEffect::makeForProgram(kContinuousCoverage);
  if (!made.effect || !services.continuousShapeEffect()) {
    state.SkipWithError(made.effect ? "no continuous-shape program" : made.error.c_str());
    return;
  }
  for (auto _ : state) {
    draw(canvas, fill, made.effect.get(), services);
    if (!canvas.flush()) state.SkipWithError("flush failed");
  }
  static const char* const kLabels[] = {"40 rounded rects (reference)", "40 continuous-corner box fills",
                                        "40 continuous coverage programs over whole cards"};
  state.SetLabel(kLabels[fill]);
}
BENCHMARK(BM_ContinuousCoverageScreen)
    ->ArgsProduct({{kRoundedRect, kBoxFill, kProgram}, {1, 16}})
    ->ArgNames({"fill", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

TARVO_BENCHMARK_MAIN()
