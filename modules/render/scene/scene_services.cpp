/*
 * Forwards damage queries about paint extents, glass rectangles and outsets to the scene parts
 * held in parts_ and repacks the answers into the caller's types.
 */
#include "scene/scene_services.h"

namespace tarvo::render::scene {

// Dereferences parts_.imports, so the imports must be set before any extent is asked for.
ExtentContext SceneDamageServices::extentContext() const {
  return {parts_.scene, parts_.stamps, *parts_.imports, parts_.glass, sources_};
}

PaintExtent SceneDamageServices::paintExtent(std::int32_t slot, double x, double y, double width, double height) {
  const NodeExtent extent = parts_.extents.paintExtentToOut(extentContext(), slot, true, 1, x, y, width, height);
  return {extent.valid, extent.left, extent.top, extent.right, extent.bottom};
}

// On false, out keeps its previous values, so callers must test the answer first.
bool SceneDamageServices::glassRect(std::int32_t slot, std::int32_t key, GlassBox& out) {
  double rect[4];
  if (!scene::glassRect(parts_.glass, slot, rect, key)) return false;
  out = {rect[0], rect[1], rect[2], rect[3]};
  return true;
}

// A spillBase of 0 still counts; only a negative one means no spill.
bool SceneExtentSources::outsetRecordWithSpill(std::int32_t slot) const {
  const DamageOutsetRecord* record = parts_.outsets.find(slot);
  return record != nullptr && record->on && record->spillBase >= 0;
}

void SceneExtentSources::damageOutsets(std::int32_t slot, double width, double height, double out[4]) const {
  parts_.outsets.outsets(damageScope(), slot, out, width, height);
}

}  // namespace tarvo::render::scene
