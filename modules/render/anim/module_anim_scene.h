// The animation runtime's view of the module's scene, glass records and layout slots.
#pragma once

#include "anim/anim_scene.h"
#include "layout/layout_slots.h"
#include "scene/change_stamps.h"
#include "scene/damage/damage_services.h"
#include "scene/extents/glass_extent.h"

namespace tarvo::render::anim {

// Forwards each AnimScene call to the scene, damage, glass or layout object behind it and stores
// no results. Except for glass_, which is held by value, the members are references, so those
// objects must outlive this one.
class ModuleAnimScene final : public AnimScene {
 public:
  ModuleAnimScene(const scene::SceneArrays& arrays, scene::ChangeStamps& stamps, scene::DamageServices& damage,
                  scene::GlassInputs glass, layout::LayoutSlots& slots)
      : arrays_(arrays), stamps_(stamps), damage_(damage), glass_(glass), slots_(slots) {}

  const scene::SceneArrays& arrays() const override { return arrays_; }
  void retainedChanged(std::int32_t slot) override { stamps_.retainedChanged(arrays_, slot); }
  void markParentChanged(std::int32_t slot) override { stamps_.markParentChanged(arrays_, slot); }
  scene::PaintExtent paintExtent(std::int32_t slot, double width, double height) override {
    return damage_.paintExtent(slot, 0, 0, width, height);
  }
  scene::NodeRect rectToRoot(std::int32_t slot, double left, double top, double right, double bottom) override {
    return scene::rectToRoot(arrays_, slot, true, left, top, right, bottom);
  }
  bool shadowedRect(std::int32_t slot, std::int32_t identity, double out[4]) override {
    // scene::shadowedRect takes out before identity, the reverse of this method's order.
    return scene::shadowedRect(glass_, slot, out, identity);
  }
  std::int32_t glassSlotLimit() const override { return static_cast<std::int32_t>(glass_.records.slotCount()); }
  bool glassProgramFor(std::int32_t slot, double identity) const override {
    const glass::GlassRecord* record = glass_.records.find(slot);
    // A record counts only if valid is exactly 1 and its stamp equals the identity, so one stamped
    // for another node in the same slot is not taken.
    return record != nullptr && record->valid == 1 && record->frameStamp == identity;
  }
  scene::Matrix3 localMatrix(std::int32_t slot, bool snap, double x, double y, double width, double height) override {
    return scene::localMatrix(arrays_, slot, snap, x, y, width, height);
  }
  // Goes from scene slot to layout slot to node; a slot outside the map, a negative entry or a
  // layout slot out of range yields null. With map[5] = 2, slot 5 returns node 2 if binding 2
  // carries the identity.
  YGNodeRef layoutNode(std::int32_t slot, std::int32_t identity) override {
    const auto& map = slots_.sceneMap();
    if (slot < 0 || static_cast<std::size_t>(slot) >= map.size()) return nullptr;
    const std::int32_t layoutSlot = map[static_cast<std::size_t>(slot)];
    if (layoutSlot < 0 || static_cast<std::size_t>(layoutSlot) >= slots_.slotCount()) return nullptr;
    YGNodeRef node = slots_.node(layoutSlot);
    // The binding count is tested before binding() is called, so the index is in range there.
    if (node == nullptr || static_cast<std::size_t>(layoutSlot) >= slots_.bindingCount() ||
        slots_.binding(layoutSlot).identity != identity)
      return nullptr;
    return node;
  }

 private:
  const scene::SceneArrays& arrays_;
  scene::ChangeStamps& stamps_;
  scene::DamageServices& damage_;
  scene::GlassInputs glass_;
  layout::LayoutSlots& slots_;
};

}  // namespace tarvo::render::anim
