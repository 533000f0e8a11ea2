/*
 * Connects the glass renderer to the module in both directions. Outward, moduleServices gives the
 * renderer callbacks for the frame surface, overrides, stamps, clipping, shadows and backdrop
 * signatures. Inward, ModuleGlassCall unpacks node paint's byte block into a draw context and
 * hands it to the shared renderer, which is made on first use.
 */
#include "module/walk/module_glass_renderer.h"

#include <cstring>

#include "layout/box/box_geometry.h"
#include "layout/box/shadow_calls.h"
#include "gfx/image_filters.h"
#include "module/render_module.h"
#include "module/walk/module_backdrop_lists.h"
#include "module/walk/module_walk.h"

namespace tarvo::render {
namespace {

// The callbacks capture nothing and look the module up on every call, so they see the current
// frame surface and walk and not those of the time the renderer was made.
glass::GlassRenderServices moduleServices() {
  glass::GlassRenderServices s;
  s.frameSurface = [] {
    RenderModule& module = renderModule();
    return static_cast<gfx::Surface*>(module.glassHandles.object(module.glass.frame.surface));
  };
  s.overrideRecord = [](std::int32_t slot) -> std::optional<glass::GlassOverride> {
    const anim::GlassAnimOverride* record = renderModule().glassOverrides.find(slot);
    // No record gives an empty optional, which keeps "no override" apart from an override whose
    // values happen to be zero.
    if (record == nullptr) return std::nullopt;
    return *record;
  };
  s.stampDrawn = [](std::int32_t slot) {
    RenderModule& module = renderModule();
    module.stamps.stampSubtree(module.scene, slot);
  };
  s.clipBox = [](gfx::Canvas& canvas, double x, double y, double w, double h, const std::array<double, 4>& r,
                 double smoothing) {
    box::clipPadding(canvas, x, y, w, h, box::BoxRadii{r[0], r[1], r[2], r[3]}, smoothing, 0, 0, 0, 0);
  };
  s.boxShadow = [](gfx::Canvas& canvas, double alpha, double sigma, const std::array<double, 4>& b,
                   const std::array<double, 4>& r, const std::array<double, 4>& sb, const std::array<double, 4>& sr,
                   double smoothing) {
    // A sigma of 0 or less means no mask filter at all. Only a raw pointer is passed on below, so
    // this local reference keeps the filter alive during the call.
    gfx::Ref<gfx::MaskFilter> blur =
        sigma > 0 ? gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, static_cast<float>(sigma), true) : nullptr;
    // The shadow is black at the given alpha. A negative smoothing is passed on unchanged and also
    // sets the later flag to 1; a smoothing of 0.6 leaves that flag at 0.
    box::callBoxShadow(&canvas, 0, 0, 0, static_cast<float>(alpha), blur.get(), 1, smoothing, 1, b[0], b[1], b[2], b[3],
                       r[0], r[1], r[2], r[3], smoothing < 0 ? 1 : 0, sb[0], sb[1], sb[2], sb[3], sr[0], sr[1], sr[2],
                       sr[3]);
  };
  s.backdropSignature = [](std::int32_t slot, const gfx::Rect& capture, glass::BackdropSignature& signature) {
    const double region[4] = {capture.left, capture.top, capture.right, capture.bottom};
    return moduleBackdropLists().glassSignature(moduleWalk().globals.current, slot, region, signature);
  };
  return s;
}

// Copies the bytes because the block promises no alignment for a double. The offset is not
// checked, so offset + 8 must stay within the block.
double readDouble(const std::array<std::uint8_t, scene::kGlassBlockBytes>& block, std::size_t offset) {
  double v = 0;
  std::memcpy(&v, block.data() + offset, sizeof v);
  return v;
}

class ModuleGlassCall final : public scene::GlassRenderer {
 public:
  bool render(gfx::Canvas& canvas, std::int32_t slot, const std::array<std::uint8_t, scene::kGlassBlockBytes>& block,
              std::int32_t walkBit9) override {
    // These offsets have to match the code that fills the block. The nine matrix values start at
    // 96, the last one lies at 96 + 8 * 8 = 160 and ends at 168, where originX begins. The slot
    // comes from the argument, not from the block.
    glass::GlassDrawContext ctx;
    ctx.slot = slot;
    ctx.identity = readDouble(block, 32);
    ctx.deviceScale = readDouble(block, 40);
    ctx.opacity = readDouble(block, 56);
    ctx.steady = readDouble(block, 64);
    ctx.uncached = readDouble(block, 72);
    ctx.width = readDouble(block, 80);
    ctx.height = readDouble(block, 88);
    for (std::size_t k = 0; k < 9; ++k) ctx.matrix[k] = readDouble(block, 96 + 8 * k);
    ctx.originX = readDouble(block, 168);
    ctx.originY = readDouble(block, 176);
    // Only a result of exactly 1 counts as drawn.
    return moduleGlassRenderer().render(canvas, ctx, walkBit9) == 1;
  }
};

// The material operation's motion thresholds in a node's geometry record: speed (points per
// 1000 units of the frame value), hold time and reduction factor.
constexpr int kGeometryMotionSpeed = 70, kGeometryMotionHold = 71, kGeometryMotionReduction = 72;

glass::GlassRenderer& made() {
  static glass::GlassRenderer renderer(renderModule().glass, moduleServices());
  renderer.motionThresholds = [](std::int32_t slot) {
    const scene::SceneArrays& scene = renderModule().scene;
    // Without a geometry array, or for a negative slot, there is no record to read, so the default
    // thresholds apply.
    if (scene.geometry == nullptr || slot < 0) return glass::MotionThresholds{};
    const double* g = scene.geometryOf(slot);
    return glass::MotionThresholds{g[kGeometryMotionSpeed], g[kGeometryMotionHold], g[kGeometryMotionReduction]};
  };
  return renderer;
}

}  // namespace

glass::GlassRenderer& moduleGlassRenderer() {
  // The static reference makes made() run once, so the threshold callback is set on the first call
  // and not again on each use.
  static glass::GlassRenderer& renderer = made();
  return renderer;
}

scene::GlassRenderer& moduleGlassCall() {
  static ModuleGlassCall call;
  return call;
}

}  // namespace tarvo::render
