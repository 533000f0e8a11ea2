/*
 * Answers the damage logic from the module's extents, glass records and animation overrides, and
 * answers extent queries from the damage outset records. Calls can run both ways between the two
 * classes, so each builds its context or scope afresh per call from the shared parts.
 */
#include "scene/damage/scene_services.h"

namespace tarvo::render::scene {
namespace {

// The override record's interaction value: lane bit 8 and its value.
constexpr std::int32_t kSpillLane = 0x100;
constexpr std::size_t kSpillValue = 8;

}  // namespace

ExtentContext SceneDamageServices::extentContext() const {
  // Dereferences the imports pointer on each call, so it must be set before the first extent is
  // asked for.
  return {parts_.scene, parts_.stamps, *parts_.imports, parts_.glass, sources_};
}

PaintExtent SceneDamageServices::paintExtent(std::int32_t slot, double x, double y, double width, double height) {
  const NodeExtent extent = parts_.extents.paintExtentToOut(extentContext(), slot, true, 1, x, y, width, height);
  return {extent.valid, extent.left, extent.top, extent.right, extent.bottom};
}

bool SceneDamageServices::glassRect(std::int32_t slot, std::int32_t key, GlassBox& out) {
  double rect[4];
  if (!scene::glassRect(parts_.glass, slot, rect, key)) return false;
  out = {rect[0], rect[1], rect[2], rect[3]};
  return true;
}

bool SceneDamageServices::glassProgramShapes(std::int32_t slot, std::vector<GlassBox>& shapes, double& radius) {
  const glass::GlassRecord* record = parts_.glass.records.find(slot);
  // On failure shapes and radius keep whatever the caller had in them.
  if (record == nullptr) return false;
  shapes.clear();
  for (const glass::GlassRect& member : record->shadows)
    shapes.push_back({member.x, member.y, member.width, member.height});
  radius = record->shadowRadius;
  return true;
}

bool SceneDamageServices::animatedSpillAmount(std::int32_t slot, std::int32_t identity, double& amount) {
  const anim::GlassAnimOverride* record = parts_.glass.overrides.active(slot, static_cast<double>(identity));
  // Without the lane bit the stored value is not read, and amount stays unchanged.
  if (record == nullptr || (record->flags & kSpillLane) == 0) return false;
  amount = record->values[kSpillValue];
  return true;
}

bool SceneExtentSources::outsetRecordWithSpill(std::int32_t slot) const {
  const DamageOutsetRecord* record = parts_.outsets.find(slot);
  // A spillBase of 0 counts as spill; a negative one does not.
  return record != nullptr && record->on && record->spillBase >= 0;
}

void SceneExtentSources::damageOutsets(std::int32_t slot, double width, double height, double out[4]) const {
  parts_.outsets.outsets(damageScope(), slot, out, width, height);
}

}  // namespace tarvo::render::scene
