// What the animation runtime asks of the scene, glass and layout: records by node slot and the
// few scene operations it calls. One narrow interface, answered by the module's own parts.
#pragma once

#include <cstdint>

#include <yoga/Yoga.h>

#include "scene/damage/damage_services.h"
#include "scene/node_geometry.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::anim {

class AnimScene {
 public:
  virtual ~AnimScene() = default;
  virtual const scene::SceneArrays& arrays() const = 0;
  virtual void retainedChanged(std::int32_t slot) = 0;
  virtual void markParentChanged(std::int32_t slot) = 0;
  // The node's paint extent at (0, 0) and the given size, node-local.
  virtual scene::PaintExtent paintExtent(std::int32_t slot, double width, double height) = 0;
  virtual scene::NodeRect rectToRoot(std::int32_t slot, double left, double top, double right, double bottom) = 0;
  // The node's glass rectangle widened by its shadows (left, top, right, bottom).
  virtual bool shadowedRect(std::int32_t slot, std::int32_t identity, double out[4]) = 0;
  // Slots below this may hold a glass program record.
  virtual std::int32_t glassSlotLimit() const = 0;
  // A valid glass program record made for this identity.
  virtual bool glassProgramFor(std::int32_t slot, double identity) const = 0;
  virtual scene::Matrix3 localMatrix(std::int32_t slot, bool snap, double x, double y, double width, double height) = 0;
  // The Yoga node of the layout slot bound to the scene node with that identity; null otherwise.
  virtual YGNodeRef layoutNode(std::int32_t slot, std::int32_t identity) = 0;
};

}  // namespace tarvo::render::anim
