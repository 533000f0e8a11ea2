/*
 * Answers node paint's extent and boundedness questions from a shared extent cache, handing it the
 * walk's clock before each question.
 */
#include "scene/paint/node_paint_parts.h"

namespace tarvo::render::scene {

std::optional<gfx::Rect> SceneNodePaintParts::extentRect(const WalkState& state, std::int32_t slot,
                                                         const NodePaintRect& rect) {
  extents_.setExtentClock(state.extentClock);
  // The literal 1 matches the one extentParameterWord passes, so that call reads the answer for
  // this same parameter.
  const NodeExtent e =
      extents_.paintExtent(context_(), slot, state.extentMode != 0, 1, rect.x, rect.y, rect.width, rect.height);
  if (!e.valid) return std::nullopt;
  // An extent whose left is above its right paints nothing: the empty rectangle at the node.
  if (e.left > e.right) {
    // Left 10, right 4 at node (3, 7) gives [3 7 3 7], still distinct from nullopt.
    return gfx::Rect::makeXYWH(static_cast<float>(rect.x), static_cast<float>(rect.y), 0, 0);
  }
  return gfx::Rect::makeLTRB(static_cast<float>(e.left), static_cast<float>(e.top), static_cast<float>(e.right),
                             static_cast<float>(e.bottom));
}

bool SceneNodePaintParts::nodeBounded(const WalkState& state, std::int32_t slot) {
  extents_.setExtentClock(state.extentClock);
  const ExtentContext context = context_();
  // The return value is dropped: the answer is read from the slot's geometry afterwards, through
  // the same context.
  extents_.containedExtent(context, slot, state.extentMode != 0, state.extentClock);
  return context.scene.geometryOf(slot)[geometry::kContainedFlag] == 1;
}

}  // namespace tarvo::render::scene
