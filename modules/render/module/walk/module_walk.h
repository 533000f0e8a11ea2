// The module's paint walk: its caches, the results it leaves for the script, the canvases
// scripts may name, and the services it hands nodes to. The walk export and the frame driver
// both run it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "layout/box/box_services.h"
#include "module/render_module.h"
#include "scene/walk/paint_walk.h"

namespace tarvo::render {

// Canvases by the handle scripts pass (their module address). A handle that names no
// entered canvas is refused instead of being read as an object.
class CanvasTable {
 public:
  void enter(gfx::Canvas* canvas) { canvases_[handleOf(canvas)] = canvas; }
  void erase(const gfx::Canvas* canvas) { canvases_.erase(handleOf(canvas)); }
  gfx::Canvas* find(std::int32_t handle) const {
    const auto found = canvases_.find(handle);
    return found == canvases_.end() ? nullptr : found->second;
  }
  // Module addresses are 32 bits wide.
  static std::int32_t handleOf(const gfx::Canvas* canvas) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(canvas)));
  }

 private:
  std::unordered_map<std::int32_t, gfx::Canvas*> canvases_;
};

// The walk services of what the module has: canvas lookup, node extents and the stack
// pointer. Node paint is not among them: a node handed to paint draws nothing and its
// children are not walked until node paint is installed (installNodePaint), which derives
// from this class and overrides paintNode (and the retained, recording and host services as
// they come).
class ModuleWalkServices : public scene::WalkServices {
 public:
  ModuleWalkServices(RenderModule& module, const CanvasTable& canvases) : module_(module), canvases_(canvases) {}
  gfx::Canvas* canvas(std::int32_t handle) override { return canvases_.find(handle); }
  bool nodeBounded(const scene::WalkState& state, std::int32_t slot) override;
  void paintNode(scene::WalkState&, std::int32_t, const scene::CullRect*, std::int32_t, double, double, double, double,
                 double) override {}
  std::uintptr_t stackPointer() override;

 protected:
  RenderModule& module_;
  const CanvasTable& canvases_;
};

struct ModuleWalk;

// Makes the walk services with node paint; node paint recurses through walk.walker.
using NodePaintFactory = std::function<std::unique_ptr<ModuleWalkServices>(RenderModule& module, ModuleWalk& walk)>;

// Hands every call to the services installed now, so that the walker (and node paint, which
// holds it) stays valid when node paint replaces the services.
class InstalledWalkServices final : public scene::WalkServices {
 public:
  explicit InstalledWalkServices(std::unique_ptr<ModuleWalkServices>& installed) : installed_(installed) {}
  gfx::Canvas* canvas(std::int32_t handle) override { return installed_->canvas(handle); }
  bool nodeBounded(const scene::WalkState& state, std::int32_t slot) override {
    return installed_->nodeBounded(state, slot);
  }
  void paintNode(scene::WalkState& state, std::int32_t slot, const scene::CullRect* cull, std::int32_t kind,
                 double originX, double originY, double cullOffsetX, double cullOffsetY,
                 double inheritedStamp) override {
    installed_->paintNode(state, slot, cull, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }
  bool playRetained(scene::WalkState& state, std::int32_t slot, std::int32_t kind, double originX, double originY,
                    double cullOffsetX, double cullOffsetY, double inheritedStamp) override {
    return installed_->playRetained(state, slot, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }
  void recordNode(scene::WalkState& state, std::int32_t slot, const scene::CullRect* cull, std::int32_t kind,
                  double originX, double originY, double cullOffsetX, double cullOffsetY,
                  double inheritedStamp) override {
    installed_->recordNode(state, slot, cull, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }
  void recordHidden(scene::WalkState& state, const scene::CullRect* cull, const scene::PlacedNode& occluder,
                    const std::vector<scene::PlacedNode>& hidden, double cullOffsetX, double cullOffsetY) override {
    installed_->recordHidden(state, cull, occluder, hidden, cullOffsetX, cullOffsetY);
  }
  void culledHostRefresh(scene::WalkState& state, std::int32_t slot, const scene::CullRect* cull, double originX,
                         double originY, double cullOffsetX, double cullOffsetY) override {
    installed_->culledHostRefresh(state, slot, cull, originX, originY, cullOffsetX, cullOffsetY);
  }
  bool hostAncestor(std::int32_t slot) override { return installed_->hostAncestor(slot); }
  scene::OpaqueExtras opaqueExtras(std::int32_t slot) override { return installed_->opaqueExtras(slot); }
  std::uintptr_t stackPointer() override { return installed_->stackPointer(); }

 private:
  std::unique_ptr<ModuleWalkServices>& installed_;
};

struct ModuleWalk {
  explicit ModuleWalk(RenderModule& m)
      : module(m), services(std::make_unique<ModuleWalkServices>(m, canvases)), walker(context()) {}

  RenderModule& module;
  scene::ChildOrderCache order;
  scene::WalkBoundsCache bounds;
  scene::WalkGlobals globals;
  CanvasTable canvases;
  // Canvases that script picture recorders record into: pixel scale and continuous-fill mark.
  std::unordered_map<std::int32_t, box::RecordingCanvasEntry> recordingCanvases;
  std::unique_ptr<ModuleWalkServices> services;
  // The global extent clock the walk sets before every extent computation.
  double extentClock = 0;
  InstalledWalkServices installed{services};
  // The walk over all of the above; the export and the frame driver run it, node paint
  // recurses through it.
  scene::PaintWalk walker;

  std::int32_t run(const scene::PaintWalkParameters& parameters) { return walker.run(parameters); }
  // What the walker runs over (node paint takes it too).
  scene::PaintWalkContext context() {
    return {module.scene,
            module.stamps,
            *module.imports,
            module.frame,
            module.layout.classic,
            order,
            bounds,
            globals,
            installed,
            extentClock,
            &module.animation.entries.laneCounts()};
  }
};

// The instance's walk (module build only).
ModuleWalk& moduleWalk();

// Replaces the walk's services with node paint's; later walks hand their nodes to it.
void installNodePaint(const NodePaintFactory& factory);

}  // namespace tarvo::render
