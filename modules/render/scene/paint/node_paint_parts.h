// Node paint's services as the module answers them today: extents and boundedness from the
// paint extent cache; filters, materials, glass, gradients, leaves and hosts have no records
// yet, so they answer "nothing" (the defaults of NodePaintServices).
#pragma once

#include <functional>

#include "scene/paint/node_paint_services.h"
#include "scene/extents/paint_extent.h"

namespace tarvo::render::scene {

class SceneNodePaintParts : public NodePaintServices {
 public:
  // context: the module's extent context, built again for every question (the script may
  // replace the scene arrays between frames).
  SceneNodePaintParts(PaintExtents& extents, std::function<ExtentContext()> context)
      : extents_(extents), context_(std::move(context)) {}

  std::optional<gfx::Rect> extentRect(const WalkState& state, std::int32_t slot, const NodePaintRect& rect) override;
  bool nodeBounded(const WalkState& state, std::int32_t slot) override;
  // The answer word of the node's paint extent parameters (asked by extentRect just before).
  std::int32_t extentParameterWord(std::int32_t slot) override { return extents_.parameterAnswer(slot, 1); }

 private:
  PaintExtents& extents_;
  std::function<ExtentContext()> context_;
};

}  // namespace tarvo::render::scene
