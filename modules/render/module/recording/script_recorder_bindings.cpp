/*
 * Connects the scene's recorders and draw inspection to the state the module keeps between calls.
 * A picture recorder enters its canvas both in the walk's canvas table and as a live canvas, while
 * a text visit finds its target through that table and enters its canvas as live alone. Both
 * withdraw the canvas before the recording finishes or the object goes away. Inspection calls act
 * on one object in the walk's globals, so arming, recording and reading share the same entries.
 */
#include "module/recording/script_recorder_bindings.h"

#include "module/drawing/drawing_bindings.h"
#include "module/walk/module_hosts.h"
#include "module/walk/module_text_leaves.h"
#include "module/walk/module_walk.h"
#include "module/render_module.h"
#include "scene/trace_probes.h"

namespace tarvo::render {
namespace {

// A node's host is named by its host binding: the binding's canvas key holds the matrix and
// position the host composites at.
class ModuleVisitHosts final : public scene::VisitHosts {
 public:
  // Refuses a slot with no binding, a binding whose host id is 0, and one whose host can no longer
  // be found. In those cases out is left as it was.
  bool host(std::int32_t slot, scene::VisitHost& out) override {
    scene::CompositorHosts& hosts = moduleHosts();
    const scene::HostBinding* binding = hosts.findBinding(slot);
    if (binding == nullptr || binding->hostId == 0 || hosts.find(binding->hostId) == nullptr) return false;
    out.matrix = binding->key.total;
    out.x = binding->key.x;
    out.y = binding->key.y;
    return true;
  }
};

struct VisitState {
  ModuleVisitHosts hosts;
  double live = 0;
};

// A single static instance, so the host lookup and the live count outlast the visits that use
// them.
VisitState& visitState() {
  static VisitState state;
  return state;
}

// The context is filled by position, so this order must match the members of TextVisitContext.
scene::TextVisitContext visitContext() {
  ModuleWalk& walk = moduleWalk();
  return {renderModule().scene,          textLeafStore(),  visitState().hosts, walk.globals.inspection,
          walk.globals.activeForwarding, visitState().live};
}

}  // namespace

void inspectArm(std::int32_t capacity, std::int32_t frameLimit, std::int32_t identity, double target) {
  moduleWalk().globals.inspection.arm(capacity, frameLimit, identity, target);
}

void inspectDraw(const gfx::Canvas* canvas, std::int32_t slot, const char* label, std::uint32_t identity,
                 const gfx::Rect& ink) {
  ModuleWalk& walk = moduleWalk();
  // Draw sites may report unconditionally: while inspection is not armed, the call ends here and
  // records nothing.
  if (!walk.globals.inspection.armed()) return;
  walk.globals.inspection.record(renderModule().scene, walk.globals.activeForwarding, canvas, slot, label, identity,
                                 ink);
}

scene::InspectionReport inspectRead() { return moduleWalk().globals.inspection.read(renderModule().scene); }

ModulePictureRecorder::ModulePictureRecorder(double pixelScale)
    : recorder_(std::make_unique<scene::ScriptPictureRecorder>(moduleWalk().recordingCanvases, *renderModule().imports,
                                                               pixelScale)) {
  moduleWalk().canvases.enter(recorder_->canvas());
  enterLiveCanvas(*recorder_->canvas());
}

ModulePictureRecorder::~ModulePictureRecorder() { forgetCanvas(); }

// Removes both entries the constructor made, and does nothing once the recorder has no open
// canvas, so the destructor may follow finish.
void ModulePictureRecorder::forgetCanvas() {
  if (gfx::Canvas* open = recorder_->canvas()) {
    moduleWalk().canvases.erase(open);
    forgetLiveCanvas(*open);
  }
}

bool ModulePictureRecorder::finish() {
  forgetCanvas();
  return recorder_->finish();
}

// Going through an unsigned 32-bit value keeps high addresses positive: 0x80000000 becomes
// 2147483648, which a double holds exactly.
double ModulePictureRecorder::programPointer() const {
  return static_cast<double>(static_cast<std::uint32_t>(scene::moduleAddress(recorder_->drawable())));
}

ModuleTextVisit::ModuleTextVisit(std::int32_t canvas, std::int32_t slot, std::int32_t value, double k1, double k2,
                                 double k3, double k4, double k5, double x, double y)
    : visit_(visitContext(), moduleWalk().canvases.find(canvas), slot, value, k1, k2, k3, k4, k5, x, y) {
  // A visit without a canvas has nothing to enter, and forgetCanvas makes the same test before
  // withdrawing.
  if (gfx::Canvas* open = visit_.canvas()) enterLiveCanvas(*open);
}

ModuleTextVisit::~ModuleTextVisit() { forgetCanvas(); }

void ModuleTextVisit::finish() {
  forgetCanvas();
  visit_.finish();
}

void ModuleTextVisit::forgetCanvas() {
  if (gfx::Canvas* open = visit_.canvas()) forgetLiveCanvas(*open);
}

double liveTextVisits() { return visitState().live; }

}  // namespace tarvo::render
