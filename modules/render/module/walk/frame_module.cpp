/*
 * Connects the frame driver to the render module and keeps the surfaces that frames are drawn
 * into. One lazily built FrameModule holds the surface list, two adapters and the driver. runFrame
 * enters the driver, which reaches animation, layout, damage, glass and the paint walk through the
 * adapters, and these mostly forward to the shared renderModule() and moduleWalk(). A surface has
 * to be wrapped first: the number wrap returns is the handle later used to find its canvas, and
 * submitting a frame flushes every surface still in the list.
 */
#include "module/walk/frame_module.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "gfx/image.h"
#include "gfx/paint.h"
#include "gfx/rrect.h"
#include "glass/glass_frame_calls.h"
#include "module/walk/module_hosts.h"
#include "module/walk/module_walk.h"
#include "module/render_module.h"
#include "scene/frame/frame_driver.h"

namespace tarvo::render {
namespace {

namespace g = scene::geometry;

// Keeps the low 32 bits of the address. Handles are matched by computing this again for each
// stored canvas, so wrapping and lookup must both go through here.
std::uint32_t addressOf(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Holds no state of its own: each call fetches the animation runtime from the render module again.
class ModuleFrameAnimation final : public scene::FrameAnimation {
 public:
  std::int32_t entryCount() override { return anim().entries.count(); }
  std::int32_t entrySlot(std::int32_t entry) override { return anim().entries.slotOf(entry); }
  std::int32_t programCheck(double t) override {
    return static_cast<std::int32_t>(anim().programs.check(t, renderModule().scene));
  }
  std::int32_t prepare() override { return anim().entries.prepare(); }
  bool drivesRunning() override { return anim().drives.anyRunning(); }
  const double* step(double t) override { return anim().step.step(t); }
  // Reports only the first element of the finished list, and 0 when the list is empty, so that
  // list[0] is never read out of range.
  double finishedDrives() override {
    const auto& list = anim().drives.finishedList();
    return list.empty() ? 0 : list[0];
  }
  double programSerial(std::int32_t program) override { return anim().programs.serial(program); }
  // Only a live program has registers to read.
  const double* programValues(std::int32_t program) override {
    return anim().programs.serial(program) != 0 ? anim().programs.values(program) : nullptr;
  }

 private:
  static anim::AnimRuntime& anim() { return renderModule().animation; }
};

// On Linux the frame is rasterised on the CPU: the device context is the raster device, which is
// never lost and never fails; submitting hands each surface's command buffer to the rasteriser,
// which finishes before the call returns, so nothing is ever left in flight.
class ModuleFrameServices final : public scene::FrameServices {
 public:
  // Keeps a reference, so the animation adapter must outlive this object.
  explicit ModuleFrameServices(ModuleFrameAnimation& animation) : animation_(animation) {}

  scene::FrameAnimation& animation() override { return animation_; }
  bool layoutPass(int surface) override { return layout::frameLayoutPass(surface); }
  void damageBegin(std::int32_t accumulator, const scene::PassSurface& surface, std::int32_t root,
                   double key) override {
    auto& module = renderModule();
    // The damage object filled here is the same one glassCacheFrame later hands to the glass
    // cache.
    module.damage.begin(accumulator, surface, module.rasterCandidates, module.damageScope(), root, key);
  }
  scene::GpuDeviceContext* gpuContext() override { return &context_; }
  bool gpuDeviceLost(std::int32_t) override { return false; }
  void gpuContextService(std::int32_t) override {}
  std::int32_t gpuInFlight(std::int32_t) override { return 0; }
  scene::GpuSubmit gpuFrameSubmit(scene::GpuDeviceContext* context) override {
    // A null context is refused without being touched. A failed one is also marked lost, so a
    // later submit stops at the lost test unless the mark has been cleared.
    if (context == nullptr || context->lost != 0 || context->failed()) {
      if (context != nullptr) context->lost = 1;
      return {};
    }
    // A refused command buffer leaves the surface unpainted: it must be painted again.
    const bool flushed = frameSurfaces().flushAll();
    // Status 1 means every surface flushed; 3 means at least one refused. With no surfaces at all
    // flushAll is true, so the status is 1.
    return {static_cast<std::uint8_t>(flushed ? 1 : 3), 0};
  }
  // The glass frame calls, in the driver's order: the program-side frame state, the frame
  // record, then the backdrop cache's pass over the surface's damage.
  void glassProgramFrame(std::uint32_t surface, double glassTime, double scale, double animationTime) override {
    renderModule().glass.frame.programFrame(surface, glassTime, scale, animationTime);
  }
  void glassFrame(double glassTime, double secondTime) override {
    renderModule().glass.frame.frame(glassTime, secondTime);
  }
  std::int32_t glassCacheFrame(double glassTime, double scale, std::int32_t accumulator) override {
    auto& module = renderModule();
    return glass::cacheFrame(module.glass, module.damage, accumulator, glassTime, scale);
  }
  // The compositor hosts' step of the frame.
  void hostFrame() override { moduleHosts().frame(); }
  gfx::Canvas* canvas(std::uint32_t handle) override { return frameSurfaces().canvas(handle); }
  // The frame canvases wrap the realm's surface buffers, two of which take turns on screen.
  bool buffersTakeTurns(std::uint32_t handle) override { return frameSurfaces().canvas(handle) != nullptr; }
  std::int32_t paintWalk(const scene::PaintWalkParameters& parameters) override { return moduleWalk().run(parameters); }
  void walkSubtree(scene::WalkState& state, std::int32_t slot, double originX, double originY, double cullOffsetX,
                   double cullOffsetY, double inheritedStamp) override {
    moduleWalk().walker.subtree(state, slot, nullptr, 1, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }
  bool walkMotionTake() override { return renderModule().animation.motion.take() != 0; }
  // An overlay's drawing is an image of the drawing layer, handed over by its address; any
  // other object draws nothing.
  void drawOverlay(gfx::Canvas& canvas, const void* drawing, const gfx::Rect& destination, float alpha) override {
    if (drawing == nullptr) return;
    // The cast from void* is only valid if the address was stored as a RefCounted pointer; asImage
    // then picks out images and gives null for other objects.
    const gfx::Image* image = static_cast<const gfx::RefCounted*>(drawing)->asImage();
    if (image == nullptr) return;
    gfx::Paint paint;
    paint.setAlphaf(alpha);
    // The whole image is stretched to the destination. The paint is there to carry the alpha, and
    // the strict constraint keeps sampling inside the source bounds.
    canvas.drawImageRect(image, image->bounds(), destination, gfx::SamplingOptions::nearest(), &paint,
                         gfx::SrcRectConstraint::kStrict);
  }

 private:
  ModuleFrameAnimation& animation_;
  scene::GpuDeviceContext context_{0, 0, 1};
};

// Members are built in declaration order: services needs animation, and driver needs services, so
// the order must stay. Destruction runs in reverse, taking the driver down first.
struct FrameModule {
  FrameSurfaces surfaces;
  ModuleFrameAnimation animation;
  ModuleFrameServices services{animation};
  scene::FrameDriver driver{{renderModule().scene, renderModule().stamps, renderModule().frame, renderModule().damage,
                             renderModule().layout.indicators, renderModule().layout.zoomOverlays, moduleWalk().globals,
                             renderModule().imports, services}};
};

// Made on first use, after start-up has set the imports.
FrameModule& frameModule() {
  // Building this calls renderModule() and moduleWalk(), so neither may call back into
  // frameModule() while being set up: re-entering a static's initialisation is undefined.
  static FrameModule state;
  return state;
}

}  // namespace

scene::FrameAnimation& frameAnimation() { return frameModule().animation; }
bool framePainting() { return frameModule().driver.painting() == 1; }

// Returns the canvas handle, or 0 if the surface could not be made, in which case nothing is
// registered.
std::uint32_t FrameSurfaces::wrap(std::uint32_t bufferKey, std::int32_t width, std::int32_t height) {
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeWrapped(&rasterBackend(), bufferKey, width, height);
  if (!surface) return 0;
  const std::uint32_t canvas = addressOf(surface->getCanvas());
  // The canvas must be read before the move below empties the local reference. Moving the
  // reference leaves the surface where it is, so the handle stays good as the list grows.
  moduleWalk().canvases.enter(surface->getCanvas());
  surfaces_.push_back(std::move(surface));
  return canvas;
}

void FrameSurfaces::release(std::uint32_t canvas) {
  // The canvas leaves the walk's registry while its surface is still held here, as dropping the
  // surface may destroy it. An unknown handle changes nothing. The this-> is needed because the
  // parameter hides the method.
  if (gfx::Canvas* entered = this->canvas(canvas)) moduleWalk().canvases.erase(entered);
  surfaces_.erase(
      std::remove_if(surfaces_.begin(), surfaces_.end(),
                     [canvas](const gfx::Ref<gfx::Surface>& s) { return addressOf(s->getCanvas()) == canvas; }),
      surfaces_.end());
}

gfx::Canvas* FrameSurfaces::canvas(std::uint32_t handle) const {
  // 0 is what wrap returns on failure, so it never names a canvas.
  if (handle == 0) return nullptr;
  for (const auto& surface : surfaces_) {
    if (addressOf(surface->getCanvas()) == handle) return surface->getCanvas();
  }
  return nullptr;
}

// Turns a canvas handle into the address of its owning surface, a different number that canvas()
// and release() do not accept.
std::uint32_t FrameSurfaces::surface(std::uint32_t canvas) const {
  if (canvas == 0) return 0;
  for (const auto& surface : surfaces_) {
    if (addressOf(surface->getCanvas()) == canvas) return addressOf(surface.get());
  }
  return 0;
}

bool FrameSurfaces::flushAll() {
  bool ok = true;
  // flush() stands before && so that a refusal does not skip the rest: if the second of three
  // surfaces refuses, the third is still flushed and the result is false.
  for (const auto& surface : surfaces_) ok = surface->flush() && ok;
  return ok;
}

std::int32_t runFrame(double frameTime, double presentTime) {
  return frameModule().driver.frame(frameTime, presentTime);
}
std::int32_t walkHostContinues() { return frameModule().driver.hostContinues(); }
std::vector<std::int32_t>& collectingHostContinues() { return frameModule().driver.collectingHostContinues(); }
// Gives a bare pointer with no length, which must not be read when the list is empty.
const std::int32_t* walkHostContinueSlots() { return frameModule().driver.publishedHostContinues().data(); }
void sourceProjectionBegin(std::int32_t canvas) { frameModule().driver.projectionBegin(canvas); }
void sourceProjectionEnd() { frameModule().driver.projectionEnd(); }
FrameSurfaces& frameSurfaces() { return frameModule().surfaces; }

}  // namespace tarvo::render
