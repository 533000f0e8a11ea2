// Exports of the paint walk and of the results the last walk leaves for the script.
#include <cstdint>

#include "module/walk/module_walk.h"

using tarvo::render::moduleWalk;
namespace scene = tarvo::render::scene;

// #name turns the argument into text, so TARVO_EXPORT(_tarvo_paint_walk) exports under
// "_tarvo_paint_walk", with a leading underscore that the C function's own name lacks.
#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

TARVO_EXPORT(_tarvo_paint_walk)
int32_t tarvo_paint_walk(int32_t canvas, int32_t node, int32_t subtree, double originX, double originY, int32_t flags,
                         double cullOffsetX, double cullOffsetY, int32_t hasCull, double cullLeft, double cullTop,
                         double cullRight, double cullBottom, double scale, int32_t pixelWidth, int32_t pixelHeight,
                         double extentParameter, double extentClock, double appearance, double contentTime,
                         int32_t extentMode, int32_t hasClip, double clipLeft, double clipTop, double clipRight,
                         double clipBottom, int32_t damageAccumulator, double walkTime) {
  // Fields are assigned by name, so the struct may be reordered freely. The order of the
  // function's parameters may not, because callers pass them by position.
  scene::PaintWalkParameters p;
  p.canvas = canvas;
  p.node = node;
  p.subtree = subtree;
  p.originX = originX;
  p.originY = originY;
  p.flags = flags;
  p.cullOffsetX = cullOffsetX;
  p.cullOffsetY = cullOffsetY;
  p.hasCull = hasCull;
  // Edges go in as left, top, right, bottom. They are copied even when hasCull is 0, so a reader
  // has to look at the flag before using them; clip and hasClip work the same way.
  p.cull = {cullLeft, cullTop, cullRight, cullBottom};
  p.scale = scale;
  p.pixelWidth = pixelWidth;
  p.pixelHeight = pixelHeight;
  p.extentParameter = extentParameter;
  p.extentClock = extentClock;
  p.appearance = appearance;
  p.contentTime = contentTime;
  p.extentMode = extentMode;
  p.hasClip = hasClip;
  p.clip = {clipLeft, clipTop, clipRight, clipBottom};
  p.damageAccumulator = damageAccumulator;
  p.walkTime = walkTime;
  auto& walk = moduleWalk();
  // Without scene arrays, or for a negative slot, there is no node to walk (nor to read).
  if (!walk.module.scene.installed() || node < 0) return 0;
  return walk.run(p);
}

// The answer is the address of the census inside the walk's own globals, not a copy. The caller
// reads the doubles in place and must not free them.
TARVO_EXPORT(_tarvo_walk_retained_census) double* tarvo_walk_retained_census() {
  return moduleWalk().globals.census.data();
}
TARVO_EXPORT(_tarvo_walk_flat_dep) int32_t tarvo_walk_flat_dep() { return moduleWalk().globals.flattenDependency; }
TARVO_EXPORT(_tarvo_walk_host_moves) int32_t tarvo_walk_host_moves() { return moduleWalk().globals.hostMoves; }

}  // extern "C"
