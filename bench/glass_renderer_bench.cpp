// A home-screen frame with a glass dock at scale 3 (1170 × 2532 pixels), drawn natively: a
// photograph wallpaper, 32 rounded tiles in a 4-column grid and a 360 × 80-point dock of the
// glass body drawn by the glass renderer's refraction operation (blur 6 points). Three frame
// kinds: a full repaint, a scroll frame (the tiles move 3 pixels and pass under the dock, so the
// backdrop changes every frame and is captured and blurred again) and a frame whose damage lies
// away from the dock. Each kind runs twice, side by side: with every cross-frame cache off (the
// glass's backdrop cache and the raster's kept program colours and filtered layers), and
// "WithCaches", as the program ships (a full repaint then takes the backdrop's blur and the
// body's colours from the frame before; a scroll misses both every frame; damage away from the
// dock replays the dock's cached composite). The references, in the same run, are the same
// frames without the dock (what the glass adds to the frame); the budget is 8.33 ms. One raster
// thread and the pool of 16. One row alone: --benchmark_filter='^BM_GlassDockScroll/dock:1/threads:1$'.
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

// The dock's operands; caches: the backdrop cache used (operand 42).
std::vector<double> dockOperands(const gfx::RuntimeEffect& effect, bool caches) {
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
  op[42] = caches ? 1 : 0;  // the backdrop cache
  return op;
}

struct Frames {
  Frames(int threads, bool caches) : device(threads), backend(device) {
    device.executor().setKeepsDrawResults(caches);
    handles.effect = state.effects.materialEffect(static_cast<std::int32_t>(EffectProgram::kGlassBody));
    state.configureCache({4, 16, 64 << 20, 2});
    if (!handles.effect) return;
    const std::vector<double> op = dockOperands(*handles.effect, caches);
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

enum class Kind { kFull, kScroll, kAway };

void runDockFrames(benchmark::State& state, Kind kind, bool caches) {
  const bool dock = state.range(0) != 0;
  Frames f(int(state.range(1)), caches);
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
    if (kind == Kind::kScroll) offset = offset >= 300 ? 0 : offset + 3;
    if (!f.frame(dock, offset, kind == Kind::kAway ? elsewhere : whole)) state.SkipWithError("flush failed");
  }
  // Only a repaint with every cache off is called full.
  static const char* const kKinds[] = {"full repaint", "scroll under the dock", "damage away from the dock"};
  const std::string what = kind == Kind::kFull && caches ? "repaint replaying the caches" : kKinds[int(kind)];
  state.SetLabel(what + (caches ? ", caches on" : ", caches off") + (dock ? ", glass dock" : ", no dock (reference)") +
                 ", budget 8.33 ms");
}

void rowArgs(benchmark::internal::Benchmark* bench) {
  bench->ArgsProduct({{1, 0}, {1, 16}})->ArgNames({"dock", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Each kind with every cross-frame cache off, then as shipped.
void BM_GlassDockFullRepaint(benchmark::State& state) { runDockFrames(state, Kind::kFull, false); }
void BM_GlassDockRepaintWithCaches(benchmark::State& state) { runDockFrames(state, Kind::kFull, true); }
void BM_GlassDockScroll(benchmark::State& state) { runDockFrames(state, Kind::kScroll, false); }
void BM_GlassDockScrollWithCaches(benchmark::State& state) { runDockFrames(state, Kind::kScroll, true); }
void BM_GlassDockDamageAway(benchmark::State& state) { runDockFrames(state, Kind::kAway, false); }
void BM_GlassDockDamageAwayWithCaches(benchmark::State& state) { runDockFrames(state, Kind::kAway, true); }
BENCHMARK(BM_GlassDockFullRepaint)->Apply(rowArgs);
BENCHMARK(BM_GlassDockRepaintWithCaches)->Apply(rowArgs);
BENCHMARK(BM_GlassDockScroll)->Apply(rowArgs);
BENCHMARK(BM_GlassDockScrollWithCaches)->Apply(rowArgs);
BENCHMARK(BM_GlassDockDamageAway)->Apply(rowArgs);
BENCHMARK(BM_GlassDockDamageAwayWithCaches)->Apply(rowArgs);

}  // namespace

TARVO_BENCHMARK_MAIN()
