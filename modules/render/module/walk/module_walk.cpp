/*
 * Answers the walk's extent and stack queries, and keeps the single walk, built on first use,
 * whose services node paint can replace.
 */
#include "module/walk/module_walk.h"

#include "scene/node_geometry.h"

namespace tarvo::render {

// The flag is read from the slot's geometry only after containedExtent has run with this walk's
// clock.
bool ModuleWalkServices::nodeBounded(const scene::WalkState& state, std::int32_t slot) {
  if (slot < 0 || !module_.scene.installed()) return false;
  module_.extents.setExtentClock(state.extentClock);
  module_.extents.containedExtent(module_.extentContext(), slot, state.extentMode != 0, state.extentParameter);
  return module_.scene.geometryOf(slot)[scene::geometry::kContainedFlag] == 1;
}

std::uintptr_t ModuleWalkServices::stackPointer() {
  // A local whose address is taken lives on the module's stack in linear memory.
  volatile char marker = 0;
  return reinterpret_cast<std::uintptr_t>(&marker);
}

ModuleWalk& moduleWalk() {
  static ModuleWalk walk(renderModule());
  return walk;
}

// A factory returning null keeps the current services; otherwise the assignment destroys them.
void installNodePaint(const NodePaintFactory& factory) {
  ModuleWalk& walk = moduleWalk();
  if (auto services = factory(walk.module, walk)) walk.services = std::move(services);
}

}  // namespace tarvo::render
