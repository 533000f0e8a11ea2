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
#include "scene/paint_walk.h"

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
  void paintNode(scene::WalkState&, std::int32_t, const scene::CullRect*, std::int32_t, double, double, double,
                 double, double) override {}
  std::uintptr_t stackPointer() override;

 protected:
  RenderModule& module_;
  const CanvasTable& canvases_;
};

struct ModuleWalk;

// Makes the walk services with node paint, over the module's basic services' parts.
using NodePaintFactory =
    std::function<std::unique_ptr<ModuleWalkServices>(RenderModule& module, ModuleWalk& walk)>;

struct ModuleWalk {
  explicit ModuleWalk(RenderModule& m) : module(m), services(std::make_unique<ModuleWalkServices>(m, canvases)) {}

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

  scene::PaintWalk walk();
  std::int32_t run(const scene::PaintWalkParameters& parameters) { return walk().run(parameters); }
};

// The instance's walk (module build only).
ModuleWalk& moduleWalk();

// Replaces the walk's services with node paint's; later walks hand their nodes to it.
void installNodePaint(const NodePaintFactory& factory);

}  // namespace tarvo::render
