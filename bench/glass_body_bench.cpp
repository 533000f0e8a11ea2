// The glass body over a dock: a 360 × 80-point body with 28-point corners at scale 3 over a
// backdrop image, one draw per iteration, at 1 and 16 raster threads. The reference, in the same
// run, puts the same rectangle of the backdrop image where the dock is (the pixels without the
// glass) the way a page draws an image's rect: drawImageRect, as a canvas's drawImage with a
// source rectangle does, not a fill with an image shader (which samples every pixel through the
// shader's matrix and is several times slower for the same pixels). The frame budget is 8.33 ms.
// The refraction lens and ends over the same dock, and the continuous, popover and group
// material bodies, follow. TARVO_LANES=scalar runs every program a point at a time (the form
// before the lanes), for before-and-after pairs. One row alone:
// --benchmark_filter='^BM_GlassBodyDock/glass:0/threads:1$'.
#include <benchmark/benchmark.h>

#include "gfx/command_encoder.h"
#include "gfx/effect_programs.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"
#include "raster/device_sink.h"
#include "raster/raster_device.h"

#include <cstring>
#include <string>

#include "bench_exit.h"

namespace {

using namespace tarvo;

constexpr int kScale = 3, kWidth = 1170, kHeight = 2532;
constexpr float kDockX = 15, kDockY = 740, kDockW = 360, kDockH = 80, kRadius = 28;

using raster::DeviceSink;

// Writes the named uniform of the effect's block where its layout puts it.
void setUniform(std::vector<uint8_t>& bytes, const gfx::EffectDescriptor& d, const char* name,
                std::initializer_list<float> values) {
  for (const gfx::UniformSlot& slot : gfx::uniformLayout(d))
    if (slot.name == name) std::memcpy(bytes.data() + slot.offset, values.begin(), values.size() * 4);
}

std::vector<uint8_t> uniforms(const gfx::EffectDescriptor& d) {
  std::vector<uint8_t> bytes(gfx::uniformBlockSize(d));
  const auto set = [&](const char* name, std::initializer_list<float> values) { setUniform(bytes, d, name, values); };
  set("iSize", {kDockW, kDockH});
  set("iRadius", {kRadius});
  set("iCornerRadii", {kRadius, kRadius, kRadius, kRadius});
  set("iGlassColor", {1, 1, 1, 0.08f});
  set("iGlassColorDark", {0.2f, 0.2f, 0.22f, 0.2f});
  set("iBodyOpacity", {1});
  set("iThickness", {0.6f});
  set("iLightDir", {-0.5f, -0.85f});
  set("iLightIntensity", {0.9f});
  set("iEdgeAmbient", {0.12f});
  set("iInteractionIntensity", {1});
  set("iChromaticAberration", {0.6f});
  set("iRefractionInset", {16});
  set("iLensStrength", {0.35f});
  set("iRefractionExponent", {2.2f});
  set("iMagnification", {1});
  set("iScreenPixelPos", {kDockX * kScale, kDockY * kScale});
  set("iLocalToPixelX", {kScale, 0});
  set("iLocalToPixelY", {0, kScale});
  set("iPixelsPerPoint", {kScale});
  set("iVisibleMax", {kWidth, kHeight});
  set("iVibrancy", {1.1f});
  set("iCapturePadding", {12});
  set("iLightAppearance", {1});
  set("iTintBody", {0.5f, 1, 1});
  set("iBodyLiftExcludedScale", {1, 1});
  set("iRimLighting", {0.15f, 0.9f, 0.35f, 0.6f});
  set("iSoftFold", {1, 0.4f, 18, 0.35f});
  set("iContinuousCorners", {1});
  return bytes;
}

gfx::Ref<gfx::Image> backdrop() {
  std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &px[(size_t(y) * kWidth + x) * 4];
      p[0] = uint8_t(x * 255 / kWidth), p[1] = uint8_t(y * 255 / kHeight), p[2] = ((x / 40 + y / 40) % 2) * 200;
      p[3] = 255;
    }
  return gfx::Image::makeFromRGBA(kWidth, kHeight, std::move(px));
}

// The backdrop as the glass programs' children read it: clamped at its sides, sampled linearly.
gfx::Ref<gfx::Shader> clampedBackdrop(const gfx::Ref<gfx::Image>& image) {
  return gfx::ImageShader::make(image, gfx::TileMode::kClamp, gfx::TileMode::kClamp, gfx::SamplingOptions::linear());
}

// The phone-sized surface every body is drawn into, through the raster device at a number of
// threads.
struct DockTarget {
  explicit DockTarget(int threads)
      : device(threads),
        surface(device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888)),
        sink(device, surface),
        canvas(kWidth, kHeight, &sink) {
    // What is drawn is timed: program colours and filter outputs are not taken back from
    // the iteration before.
    device.executor().setKeepsDrawResults(false);
  }

  // The timed loop: draw(canvas) in the dock's points at the screen's scale, flushed, once per
  // iteration.
  template <typename Draw>
  void drawInDockEachIteration(benchmark::State& state, Draw draw) {
    for (auto _ : state) {
      canvas.save();
      canvas.scale(kScale, kScale);
      canvas.translate(kDockX, kDockY);
      draw(canvas);
      canvas.restore();
      if (!canvas.flush()) state.SkipWithError("flush failed");
    }
  }
  // The dock's rectangle filled with the paint.
  void drawDockEachIteration(benchmark::State& state, const gfx::Paint& paint) {
    drawInDockEachIteration(state, [&](gfx::RasterCanvas& c) { c.drawRect(gfx::Rect::makeWH(kDockW, kDockH), paint); });
  }

  raster::RasterDevice device;
  uint32_t surface;
  DeviceSink sink;
  gfx::RasterCanvas canvas;
};

void BM_GlassBodyDock(benchmark::State& state) {
  const bool glass = state.range(0) != 0;
  DockTarget target(int(state.range(1)));
  auto made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectGlassProgramBase + 7);
  if (!made.effect) {
    state.SkipWithError(made.error.c_str());
    return;
  }
  auto image = backdrop();
  if (glass) {
    auto shaderOfBackdrop = clampedBackdrop(image);
    gfx::Paint paint;
    paint.setShader(made.effect->makeShader(uniforms(made.effect->descriptor()),
                                            {shaderOfBackdrop, shaderOfBackdrop, shaderOfBackdrop, shaderOfBackdrop},
                                            nullptr, nullptr));
    target.drawDockEachIteration(state, paint);
  } else {
    // The backdrop's pixels under the dock, drawn onto the same pixels; kFast, as a canvas's
    // drawImage may sample past its source rectangle.
    const gfx::Rect source = gfx::Rect::makeXYWH(kDockX * kScale, kDockY * kScale, kDockW * kScale, kDockH * kScale);
    target.drawInDockEachIteration(state, [&](gfx::RasterCanvas& c) {
      c.drawImageRect(image.get(), source, gfx::Rect::makeWH(kDockW, kDockH), gfx::SamplingOptions::linear(), nullptr,
                      gfx::SrcRectConstraint::kFast);
    });
  }
  state.SetLabel(glass ? "glass body, 360 x 80 pt dock" : "drawImageRect of the backdrop's same rect (reference)");
}
BENCHMARK(BM_GlassBodyDock)
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->ArgNames({"glass", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The refraction lens (16) and ends (17) over the same dock, their body curve and rim level on.
void BM_RefractionDock(benchmark::State& state) {
  const bool ends = state.range(0) != 0;
  DockTarget target(int(state.range(1)));
  auto made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectGlassProgramBase + (ends ? 17 : 16));
  if (!made.effect) {
    state.SkipWithError(made.error.c_str());
    return;
  }
  const gfx::EffectDescriptor& d = made.effect->descriptor();
  std::vector<uint8_t> bytes = uniforms(d);
  const auto set = [&](const char* name, std::initializer_list<float> values) { setUniform(bytes, d, name, values); };
  set("iRefractionZone", {14});
  set("iLensOptics", {1, 1, 0.6f, 0.2f});
  set("iRefractionAnisotropy", {1, 1});
  set("iReflectionOpacity", {0.5f});
  set("iReflectionDirection", {1});
  set("iRefractionSharpShare", {0.3f});
  set("iBodyCurve", {0.1f, 0.8f, 0.1f, -0.05f});
  set("iBodyCurveChroma", {1, 0.5f});
  set("iBodyCurveRim", {0.05f, 0.1f, 0.2f, 6});
  set("iBodyCurveRimShape", {0.5f, 0.1f, 0.2f, 0.3f});
  set("iBodyCurveRimRamp", {0, 0.3f, 4, 0.5f});
  set("iBodyCurveRimWrap", {0.3f, 4, 2, 8});
  auto image = backdrop();
  auto shaderOfBackdrop = clampedBackdrop(image);
  gfx::Paint paint;
  paint.setShader(made.effect->makeShader(
      bytes, {shaderOfBackdrop, shaderOfBackdrop, shaderOfBackdrop, shaderOfBackdrop}, nullptr, nullptr));
  target.drawDockEachIteration(state, paint);
  state.SetLabel(ends ? "refraction ends, 360 x 80 pt dock" : "refraction lens, 360 x 80 pt dock");
}
BENCHMARK(BM_RefractionDock)
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->ArgNames({"ends", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The continuous material body over the same dock: the backdrop as the pyramid's level 0 and
// as its atlas, the refraction, fill, second refraction, face matrix, bleed, shadow, ring and
// key highlight all on. TARVO_LANES=scalar runs the one-pixel program.
// The family's shape header sits between the centre and the material header: none for the
// continuous body, the popover's arrow (a 12-point arrow under the dock), or the group's members
// (the dock and two neighbours, the dock owning its own pixels).
enum class Family { kContinuous, kPopover, kGroup };
constexpr uint32_t shapeHeaderSize(Family f) {
  return f == Family::kPopover ? 32 : f == Family::kGroup ? 12 + 16 * 9 + 8 * 9 : 0;
}
std::vector<uint8_t> materialUniforms(size_t size, Family family = Family::kContinuous) {
  std::vector<uint8_t> bytes(size);
  if (size < 556 + shapeHeaderSize(family)) return bytes;  // not the layout written here: makeShader says why
  const auto set = [&](uint32_t at, std::initializer_list<float> values) {
    std::memcpy(bytes.data() + at, values.begin(), values.size() * 4);
  };
  float w = kWidth, h = kHeight, x = 0;
  set(0, {0, 0, w, h});
  for (int k = 1; k < 12; ++k) {
    w = std::max(1.f, std::floor(w / 2)), h = std::max(1.f, std::floor(h / 2));
    set(16 * k, {x, 0, w, h});
    x += w;
  }
  set(192, {8});
  set(196, {float(kScale) / kWidth, 0, 0, float(kScale) / kHeight});
  set(212, {kDockX * kScale / kWidth, kDockY * kScale / kHeight});
  set(220, {kDockW / 2, kDockH / 2, kDockW / 2, kDockH / 2, kRadius, 1.f / kScale});
  if (family == Family::kPopover) set(244, {0, kDockH / 2, 0, 1, 12, 0, 0, 0});
  if (family == Family::kGroup) {
    set(244, {3, 8, 1});
    set(256,
        {-60, kDockH / 2, 40, 30, kDockW / 2, kDockH / 2, kDockW / 2, kDockH / 2, kDockW + 60, kDockH / 2, 40, 30});
    set(256 + 16 * 9, {20, 0, kRadius, 0, 20, 0});
  }
  const uint32_t m = 244 + shapeHeaderSize(family);
  set(m + 0, {8, 0.05f, 12, 0.08f});
  set(m + 16, {-20, -4});
  set(m + 24, {0.5f, 1, 0.3f, 0.3f, 0.4f, -40, -20, -5, 0, 20});
  set(m + 64, {6, 0.3f, 0.2f, 0.25f, 1});
  set(m + 84, {4, 0.1f, 9, -30, -2, 0.7f, -0.8f, 1.1f});
  set(m + 116, {1.1f, 0.05f, 0, -0.05f, 0.9f, 0.1f, 0, 0.05f, 1, 0.02f, -0.01f, 0, 0.7f, 0.6f});
  set(m + 172, {0.9f, 0, 0.1f, 0, 1, 0, 0.1f, 0, 0.9f, 0.01f, 0.02f, 0.03f});
  set(m + 220, {0, 4, 0.25f, 0.5f, 0, 0, 0, 0.4f, 1.5f, 3, 2, 0.8f, 1});
  set(m + 272, {0.3f, -0.95f, 0.2f, 0.1f, 0.5f, 1, 0.3f, 0.6f, 0, 1});
  return bytes;
}

void BM_MaterialBodyDock(benchmark::State& state) {
  const auto family = state.range(1) == 0   ? Family::kContinuous
                      : state.range(1) == 1 ? Family::kPopover
                                            : Family::kGroup;
  DockTarget target(int(state.range(0)));
  auto made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectGlassProgramBase + (family == Family::kContinuous ? 2
                                                                                 : family == Family::kPopover  ? 19
                                                                                                               : 28));
  if (!made.effect) {
    state.SkipWithError(made.error.c_str());
    return;
  }
  auto image = backdrop();
  auto level0 =
      gfx::ImageShader::make(image, gfx::TileMode::kDecal, gfx::TileMode::kDecal, gfx::SamplingOptions::linear());
  auto atlas = clampedBackdrop(image);
  std::string error;
  auto shader =
      made.effect->makeShader(materialUniforms(made.effect->uniformSize(), family), {level0, atlas}, nullptr, &error);
  if (!shader) {
    state.SkipWithError(error.c_str());
    return;
  }
  gfx::Paint paint;
  paint.setShader(shader);
  target.drawDockEachIteration(state, paint);
  static const char* const kNames[] = {"continuous", "popover", "group"};
  state.SetLabel(std::string(kNames[state.range(1)]) + " material body, 360 x 80 pt dock");
}
BENCHMARK(BM_MaterialBodyDock)
    ->ArgsProduct({{1, 16}, {0, 1, 2}})
    ->ArgNames({"threads", "family"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

TARVO_BENCHMARK_MAIN()
