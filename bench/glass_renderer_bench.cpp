// A home-screen frame with a glass dock at scale 3 (1170 × 2532 pixels), drawn natively: a
// photograph wallpaper, 32 rounded tiles in a 4-column grid and a 360 × 80-point dock of the
// glass body drawn by the glass renderer's refraction operation (blur 6 points, the backdrop
// cache on). Three frame kinds: a full repaint (the backdrop is captured and blurred afresh),
// a scroll frame (the tiles move 3 pixels, so the backdrop under the dock is damaged and
// recaptured) and a frame whose damage lies away from the dock (the dock's cached composite is
// replayed). The references, in the same run, are the same frames without the dock; the
// budget is 8.33 ms. One raster thread and the pool of 16.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_device_backend.h"
#include "gfx/paint.h"
#include "gfx/rrect.h"
#include "gfx/surface.h"
#include "glass/glass_renderer.h"
#include "glass/tests/test_photograph.h"
#include "bench_exit.h"

namespace {

using namespace tarvo;
using render::glass::EffectProgram;

constexpr int kScale = 3, kWidth = 1170, kHeight = 2532;
constexpr double kDockX = 15, kDockY = 740, kDockW = 360, kDockH = 80, kRadius = 28;
constexpr double kSurfaceKey = 1;

// Identity of the dock's node and its slot; the effect's handle is its own address.
constexpr double kIdentity = 11;

class Handles final : public render::glass::ObjectHandles {
 public:
  gfx::RefCounted* object(std::uint32_t handle) const override { return handle == 1 ? effect.get() : nullptr; }
  bool effectUniformBytes(std::uint32_t handle, std::uint32_t* bytes) const override {
    if (handle != 1 || !effect) return false;
    *bytes = effect->uniformSize();
    return true;
  }
  gfx::Ref<gfx::RuntimeEffect> effect;
};

std::vector<double> dockOperands(const gfx::RuntimeEffect& effect) {
  const std::vector<gfx::UniformSlot> layout = effect.uniforms();
  std::vector<double> op(64 + effect.uniformSize() / 4, 0.0);
  const auto set = [&](const char* name, std::initializer_list<double> values) {
    for (const gfx::UniformSlot& slot : layout)
      if (slot.name == name) {
        std::size_t k = 64 + slot.offset / 4;
        for (double v : values) op[k++] = v;
      }
  };
  set("iGlassColor", {1, 1, 1, 0.08});
  set("iGlassColorDark", {0.2, 0.2, 0.22, 0.2});
  set("iBodyOpacity", {1});
  set("iThickness", {0.6});
  set("iLightDir", {-0.5, -0.85});
  set("iLightIntensity", {0.9});
  set("iEdgeAmbient", {0.12});
  set("iInteractionIntensity", {1});
  set("iChromaticAberration", {0.6});
  set("iLensStrength", {0.35});
  set("iRefractionExponent", {2.2});
  set("iMagnification", {1});
  set("iVibrancy", {1.1});
  set("iLightAppearance", {1});
  set("iTintBody", {0.5, 1, 1});
  set("iBodyLiftExcludedScale", {1, 1});
  set("iRimLighting", {0.15, 0.9, 0.35, 0.6});
  set("iSoftFold", {1, 0.4, 18, 0.35});
  set("iContinuousCorners", {1});
  op[0] = 1;
  op[1] = 8;  // capture padding
  op[2] = 6;  // blur radius
  op[3] = 1;  // narrow amount
  op[4] = op[5] = op[6] = op[7] = op[8] = kRadius;
  op[9] = 1;   // refraction inset
  op[14] = 1;  // cache number
  op[31] = static_cast<double>(effect.uniformSize() / 4);
  op[42] = 1;  // the backdrop cache
  return op;
}

struct Frames {
  explicit Frames(int threads) : device(threads), backend(device) {
    handles.effect = state.effects.materialEffect(static_cast<std::int32_t>(EffectProgram::kGlassBody));
    state.configureCache({4, 16, 64 << 20, 2});
    if (!handles.effect) return;
    const std::vector<double> op = dockOperands(*handles.effect);
    std::copy(op.begin(), op.end(), state.programs.input());
    state.programs.begin(0, 0, 0, kIdentity, kIdentity, kDockW, kDockH, 0, 0);
    state.programs.op(4, 0, 0, kDockW, kDockH);
    state.programs.end();
  }
  // One frame: the wallpaper, the tiles scrolled by offset pixels, and the dock when asked;
  // damage is where the frame changed.
  bool frame(bool dock, double offset, const render::glass::CacheDamage& damage) {
    state.frame.programFrame(1, kSurfaceKey, kScale, 0);
    state.frame.frame(kSurfaceKey, 0);
    state.cache.frame(&damage, kSurfaceKey, kScale);
    gfx::Canvas& canvas = *surface->getCanvas();
    canvas.drawImage(photo.get(), 0, 0);
    gfx::Paint tile;
    tile.setAntiAlias(true);
    for (int i = 0; i < 32; ++i) {
      const float x = 24 + (i % 4) * 93.f, y = 60 + (i / 4) * 110.f;
      tile.setColor(gfx::Color4f{0.2f + 0.03f * float(i), 0.5f, 0.9f - 0.03f * float(i), 1});
      canvas.drawRRect(
          gfx::RRect::makeRectXY(gfx::Rect::makeXYWH(x * kScale, y * kScale - float(offset), 70 * kScale, 70 * kScale),
                                 16 * kScale, 16 * kScale),
          tile);
    }
    if (dock) {
      canvas.save();
      canvas.scale(kScale, kScale);
      render::glass::GlassDrawContext ctx;
      ctx.slot = 0;
      ctx.identity = kIdentity;
      ctx.deviceScale = kScale;
      ctx.width = kDockW, ctx.height = kDockH;
      ctx.originX = kDockX, ctx.originY = kDockY;
      const gfx::Matrix m = canvas.getTotalMatrix();
      for (int i = 0; i < 9; ++i) ctx.matrix[static_cast<std::size_t>(i)] = m[i];
      renderer.render(canvas, ctx, 0);
      canvas.restore();
    }
    return surface->flush();
  }

  raster::RasterDevice device;
  bench::DeviceBackend backend;
  Handles handles;
  render::glass::RegistryCompiler compiler;
  render::glass::GlassState state{handles, compiler};
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&backend, kWidth, kHeight);
  gfx::Ref<gfx::Image> photo =
      gfx::Image::makeFromRGBA(kWidth, kHeight, render::glass::testing::makePhotograph(kWidth, kHeight));
  render::glass::GlassRenderer renderer{
      state, render::glass::GlassRenderServices{[this] { return surface.get(); }, {}, {}, {}, {}}};
};

// kind 0: full repaint, 1: scroll, 2: damage away from the dock.
void BM_GlassDockFrame(benchmark::State& state) {
  const int kind = int(state.range(0));
  const bool dock = state.range(1) != 0;
  Frames f(int(state.range(2)));
  if (!f.handles.effect) {
    state.SkipWithError("the glass body did not compile");
    return;
  }
  using render::glass::CacheDamage;
  using render::glass::CacheDamageRect;
  const CacheDamage whole{CacheDamageRect{0, 0, kWidth / double(kScale), kHeight / double(kScale)}, {}, {}};
  const CacheDamage elsewhere{CacheDamageRect{20, 60, 100, 130}, {}, {}};
  if (!f.frame(dock, 0, whole) || !f.frame(dock, 0, elsewhere)) state.SkipWithError("flush failed");
  double offset = 0;
  for (auto _ : state) {
    if (kind == 1) offset = offset >= 300 ? 0 : offset + 3;
    if (!f.frame(dock, offset, kind == 2 ? elsewhere : whole)) state.SkipWithError("flush failed");
  }
  static const char* const kKinds[] = {"full repaint", "scroll", "damage away from the dock"};
  state.SetLabel(std::string(kKinds[kind]) + (dock ? ", glass dock" : ", no dock (reference)") + ", budget 8.33 ms");
}
BENCHMARK(BM_GlassDockFrame)
    ->ArgsProduct({{0, 1, 2}, {1, 0}, {1, 16}})
    ->ArgNames({"kind", "dock", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

TARVO_BENCHMARK_MAIN()
