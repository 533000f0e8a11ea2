// Blurred backdrops of a 1170 × 300 photograph (a full-width glass bar at scale 3): the level
// pyramid (level 0 at half resolution and the atlas of the halved levels), the variable blur
// across the full width (pyramid, profile mask and the blur program over every pixel), and
// the blur program alone over a pyramid built once, at 1 and 16 raster threads. The
// reference, same run: the drawing layer's plain Gaussian blur of the same backdrop at sigma
// 20.
#include <benchmark/benchmark.h>

#include "gfx/canvas.h"
#include "gfx/paint.h"
#include "gfx/surface.h"
#include "glass/blur_scratch.h"
#include "glass/level_pyramid.h"
#include "glass/tests/test_photograph.h"
#include "raster/raster_device.h"
#include "bench_device_backend.h"
#include "bench_exit.h"

namespace {

using namespace tarvo;
using render::glass::EffectLibrary;
using render::glass::LevelPyramid;
using render::glass::RegistryCompiler;

constexpr int kWidth = 1170, kHeight = 300;

struct Setup {
  // What is drawn is timed: program colours and filter outputs are not taken back from the
  // iteration before.
  explicit Setup(int threads) : device(threads), backend(device) { device.executor().setKeepsDrawResults(false); }
  raster::RasterDevice device;
  bench::DeviceBackend backend;
  RegistryCompiler compiler;
  EffectLibrary library{compiler};
  render::glass::SurfacePool pool;
  gfx::Ref<gfx::Surface> key = gfx::Surface::makeRaster(&backend, kWidth, kHeight);
  gfx::Ref<gfx::Image> photo =
      gfx::Image::makeFromRGBA(kWidth, kHeight, render::glass::testing::makePhotograph(kWidth, kHeight));
  Setup(const Setup&) = delete;
};

void BM_LevelPyramid(benchmark::State& state) {
  Setup s(int(state.range(0)));
  s.pool.configure(16, 64 << 20);
  auto source =
      gfx::ImageShader::make(s.photo, gfx::TileMode::kDecal, gfx::TileMode::kDecal, gfx::SamplingOptions::linear());
  for (auto _ : state) {
    LevelPyramid pyramid;
    render::glass::buildLevelPyramid(pyramid, s.library, s.pool, *s.key, source, {0, 0, 2, 0.5}, kWidth / 2,
                                     kHeight / 2, render::glass::kMaxPyramidLevels, gfx::TileMode::kDecal);
    if (pyramid.empty()) state.SkipWithError("no pyramid");
  }
  state.SetLabel("pyramid of 1170 x 300, level 0 at 585 x 150");
}

// The bar's variable blur: radius 16 ramping down the profile, a fill of radius 4, a little
// plate, the identity colour matrix.
void setUpVariableBlur(double* in) {
  const double setup[] = {
      0,       0,  2, 0.5, kWidth / 2, kHeight / 2, 0,   0, kWidth, kHeight, 1.0 / kWidth, 0, 0, 1.0 / kHeight, 0, 0, 0,
      kHeight, 16, 4, 0.1, 0.1,        0.3,         0.1, 1, 1,      1};
  std::copy(std::begin(setup), std::end(setup), in);
  for (int row = 0; row < 4; ++row) in[render::glass::variable_blur_input::kUniforms + 17 + 6 * row] = 1;
  for (size_t j = 0; j < render::glass::variable_blur_input::kProfileLength; ++j)
    in[render::glass::variable_blur_input::kProfile + j] = double(j) / 383;
}

void BM_VariableBlur(benchmark::State& state) {
  Setup s(int(state.range(0)));
  s.pool.configure(16, 64 << 20);
  render::glass::VariableBlur blur;
  setUpVariableBlur(blur.input());
  auto target = gfx::Surface::makeRaster(&s.backend, kWidth, kHeight);
  for (auto _ : state) {
    if (!blur.draw(*target->getCanvas(), s.key.get(), s.photo.get(), s.library, s.pool) || !target->flush())
      state.SkipWithError("not drawn");
  }
  state.SetLabel("full-width variable blur, 1170 x 300");
}

void BM_VariableBlurProgram(benchmark::State& state) {
  using namespace render::glass::variable_blur_input;
  Setup s(int(state.range(0)));
  s.pool.configure(16, 64 << 20);
  render::glass::VariableBlur blur;
  double* in = blur.input();
  setUpVariableBlur(in);
  // Once, for its mask: the pyramid it builds is built again here and kept.
  auto scratch = gfx::Surface::makeRaster(&s.backend, kWidth, kHeight);
  if (!blur.draw(*scratch->getCanvas(), s.key.get(), s.photo.get(), s.library, s.pool)) {
    state.SkipWithError("not drawn");
    return;
  }
  LevelPyramid pyramid;
  auto source =
      gfx::ImageShader::make(s.photo, gfx::TileMode::kDecal, gfx::TileMode::kDecal, gfx::SamplingOptions::linear());
  render::glass::buildLevelPyramid(pyramid, s.library, s.pool, *s.key, source, {0, 0, 2, 0.5}, kWidth / 2, kHeight / 2,
                                   render::glass::variableBlurLevelCount(16, 4, 255), gfx::TileMode::kDecal);
  std::vector<double> uniforms;
  for (const auto& entry : pyramid.table) uniforms.insert(uniforms.end(), entry.begin(), entry.end());
  uniforms.push_back(pyramid.count);
  uniforms.insert(uniforms.end(), in + kUniforms, in + kUniforms + kUniformCount);
  const auto linear = gfx::SamplingOptions::linear();
  auto shader = s.library.set(render::glass::ShapeFamily::kContinuous)
                    .variableBlur->makeShader(
                        render::glass::floatBlock(uniforms),
                        {gfx::ImageShader::make(pyramid.level0, gfx::TileMode::kDecal, gfx::TileMode::kDecal, linear),
                         gfx::ImageShader::make(pyramid.atlas, gfx::TileMode::kClamp, gfx::TileMode::kClamp, linear),
                         gfx::ImageShader::make(blur.mask(), gfx::TileMode::kClamp, gfx::TileMode::kClamp, linear)},
                        nullptr, nullptr);
  if (!shader) {
    state.SkipWithError("no program");
    return;
  }
  gfx::Paint paint;
  paint.setShader(shader);
  auto target = gfx::Surface::makeRaster(&s.backend, kWidth, kHeight);
  for (auto _ : state) {
    target->getCanvas()->drawRect(gfx::Rect::makeWH(kWidth, kHeight), paint);
    if (!target->flush()) state.SkipWithError("not drawn");
  }
  state.SetLabel("the blur program alone over its pyramid, 1170 x 300");
}

void BM_PlainBlurReference(benchmark::State& state) {
  Setup s(int(state.range(0)));
  render::glass::ScratchSurfaces scratch;
  for (auto _ : state) {
    if (!render::glass::blurPlain(scratch, kWidth, kHeight, s.key.get(), s.photo.get(), 20))
      state.SkipWithError("not drawn");
  }
  state.SetLabel("reference: plain Gaussian blur sigma 20, 1170 x 300");
}

BENCHMARK(BM_LevelPyramid)->Arg(1)->Arg(16)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VariableBlur)->Arg(1)->Arg(16)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VariableBlurProgram)->Arg(1)->Arg(16)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBlurReference)->Arg(1)->Arg(16)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

TARVO_BENCHMARK_MAIN()
