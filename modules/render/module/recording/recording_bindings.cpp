// The recording and capture classes scripts draw with, the paragraph run visitor, the coverage
// cache scopes and the module's surface slot. Surfaces and canvases named by number cross as
// the module's handles: a surface by its module address, a canvas by its handle in the walk's
// canvas table. Canvases these classes hand to scripts are usable by Canvas calls while their
// recording is open.
#include "module/recording/recording_bindings.h"

#include <array>
#include <cstdint>
#include <memory>

#include "bind/bind.h"
#include "bind/value_block.h"
#include "glass/blur_scratch.h"
#include "glass/glass_morph_class.h"
#include "media/images/recording_capture.h"
#include "module/drawing/drawing_bindings.h"
#include "module/walk/module_walk.h"
#include "module/text/paragraph_bindings.h"
#include "module/render_module.h"
#include "module/recording/script_recorder_bindings.h"

namespace tarvo::render {
namespace {

// The handle is the surface's own address, turned back into a pointer without a table lookup or a
// new reference, so it must name a surface that is still alive.
gfx::Surface* surfaceAt(double handle) {
  return reinterpret_cast<gfx::Surface*>(static_cast<std::uintptr_t>(glass::handleFromDouble(handle)));
}

// Unlike a surface, a canvas is looked up in the walk's table; a handle with no entry there gives
// null, which draw tests for.
gfx::Canvas* canvasAt(double handle) {
  return moduleWalk().canvases.find(static_cast<std::int32_t>(glass::handleFromDouble(handle)));
}

// "p10".
class ScriptSurfaceCapture {
 public:
  explicit ScriptSurfaceCapture(double surface) : capture_(surfaceAt(surface)) {}
  void prepare(double x, double y, double scale) { capture_.prepare(x, y, scale); }
  void restore() { capture_.restore(); }
  bool capture() { return capture_.capture(); }
  // Returns false without drawing when the canvas handle names nothing or the capture has no
  // shader yet. The uniforms are converted before that test, the effect after it.
  bool draw(double canvas, bind::Value effect, double x, double y, double width, double height, bind::Value uniforms) {
    const anim::NodeValue numbers = glass::readScript(std::move(uniforms));
    std::array<float, media::SurfaceCapture::kUniformCount> block{};
    // Fills the whole fixed-size block whatever the script passed. An array supplies its own
    // entries, and other values are read through members named by index. An array of 3 gives
    // entries 0 to 2 directly, while entry 3 is looked up as member "3".
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = numbers.kind == anim::value_kind::kArray && i < numbers.array.size()
                     ? float(glass::entryNumber(numbers.array[i]))
                     : float(glass::entryNumber(anim::memberOf(numbers, std::to_string(i))));
    }
    gfx::Canvas* target = canvasAt(canvas);
    if (target == nullptr || !capture_.captureShader()) return false;
    // The script keeps its effect object for the call.
    const auto* program = static_cast<const gfx::RuntimeEffect*>(
        tarvo_bind_value_object(effect.handle(), bind::typeId<gfx::RuntimeEffect>()));
    return capture_.draw(*target, program, x, y, width, height, block);
  }

 private:
  media::SurfaceCapture capture_;
};

// "p12".
class ScriptScaledRecording {
 public:
  // The recording is built first, so its canvas already exists when it is entered as live. This
  // class makes no entry of its own in the walk's canvas table, as ModulePictureRecorder does.
  explicit ScriptScaledRecording(double scale) : recording_(scale) { enterLiveCanvas(*recording_.canvas()); }
  // The body runs before recording_ is destroyed, so the canvas can still be reached to withdraw
  // it. Copying is deleted because two objects would otherwise withdraw the same canvas.
  ~ScriptScaledRecording() { forgetCanvas(); }
  ScriptScaledRecording(const ScriptScaledRecording&) = delete;
  ScriptScaledRecording& operator=(const ScriptScaledRecording&) = delete;

  gfx::Canvas* canvas() { return recording_.canvas(); }
  // The canvas is withdrawn before the recording closes, while canvas() can still name it; the
  // other order could leave a live entry for a canvas that is no longer open.
  void finish() {
    forgetCanvas();
    recording_.finish();
  }
  // Draws the recording into the surface and returns an object of two keys: bounds, as four
  // numbers, and bytes.
  bind::Value realize(gfx::Surface& surface) {
    const media::ScaledRecording::Realized realized = recording_.realize(surface);
    // The surface's canvas is reported as drawn into when at least one tile was realised; with 0
    // tiles that report is skipped.
    if (realized.tiles > 0) drawnInto(*surface.getCanvas());
    bind::ValueBlock out;
    out.object(2).key("bounds").array(4);
    for (float v : realized.bounds) out.number(v);
    out.key("bytes").number(realized.bytes);
    return out.take();
  }

 private:
  // The null test lets finish and the destructor both call this: once the recording has no open
  // canvas, the call does nothing.
  void forgetCanvas() {
    if (gfx::Canvas* open = recording_.canvas()) forgetLiveCanvas(*open);
  }
  media::ScaledRecording recording_;
};

// One slot for the instance, built on the first call and handed out by reference, so callers work
// on the slot itself and not on a copy.
gfx::Ref<gfx::Surface>& surfaceSlot() {
  static gfx::Ref<gfx::Surface> slot;
  return slot;
}
gfx::Ref<gfx::Surface> heldSurface() { return surfaceSlot(); }

// Opening and closing act on the same symbolScopes object in the module's glass state, so callers
// of the two script functions share one set of scopes.
void openCoverageScope() { renderModule().glass.symbolScopes.open(); }
void closeCoverageScope() { renderModule().glass.symbolScopes.close(); }

}  // namespace

void registerCoverageScopeOpen() { bind::function<&openCoverageScope>("p1b"); }
void registerCoverageScopeClose() { bind::function<&closeCoverageScope>("p1c"); }

void registerRecordingClass() {
  bind::Class<ModulePictureRecorder>("p2")
      .constructor<double>()
      .method<&ModulePictureRecorder::canvas>("canvas")
      .method<&ModulePictureRecorder::finish>("finish")
      .method<&ModulePictureRecorder::takePicture>("takePicture")
      .method<&ModulePictureRecorder::programPointer>("programPointer")
      .method<&ModulePictureRecorder::bytes>("bytes");
}

// The argument list follows the constructor of ModuleTextVisit by position: canvas, slot, value,
// k1 to k5, x, y. Canvas and value cross as unsigned and become signed there, so 4294967295
// arrives as -1.
void registerTextVisitClass() {
  bind::Class<ModuleTextVisit>("p1d")
      .constructor<std::uint32_t, std::int32_t, std::uint32_t, double, double, double, double, double, double, double>()
      .method<&ModuleTextVisit::valid>("valid")
      .method<&ModuleTextVisit::x>("x")
      .method<&ModuleTextVisit::y>("y")
      .method<&ModuleTextVisit::canvas>("canvas")
      .method<&ModuleTextVisit::finish>("finish");
}

void registerSurfaceCaptureClass() {
  bind::Class<ScriptSurfaceCapture>("p10")
      .constructor<double>()
      .method<&ScriptSurfaceCapture::prepare>("prepare")
      .method<&ScriptSurfaceCapture::restore>("restore")
      .method<&ScriptSurfaceCapture::capture>("capture")
      .method<&ScriptSurfaceCapture::draw>("draw");
}

void registerScaledRecordingClass() {
  bind::Class<ScriptScaledRecording>("p12")
      .constructor<double>()
      .method<&ScriptScaledRecording::canvas>("canvas")
      .method<&ScriptScaledRecording::finish>("finish")
      .method<&ScriptScaledRecording::realize>("realize");
}

void registerParagraphVisit() { bind::function<&visitParagraphRuns>("p11"); }

void registerSurfaceSlot() { bind::function<&heldSurface>("pd"); }

}  // namespace tarvo::render
