/*
 * Stores fading edges and outlines in vectors indexed by slot, which grow on demand and ignore
 * negative slots.
 */
#include "layout/node_decorations.h"

namespace tarvo::render::layout {

void NodeDecorations::setFadingEdges(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t slot,
                                     std::int32_t horizontal, double fadeLength, std::int32_t edgeMask) {
  if (slot < 0) return;
  if (static_cast<std::size_t>(slot) >= edges_.size()) {
    // Clearing edges on a slot beyond the vector needs no record.
    if (edgeMask == 0) return;
    edges_.resize(static_cast<std::size_t>(slot) + 1);
  }
  FadingEdges& edges = edges_[static_cast<std::size_t>(slot)];
  // Only gaining or losing edges stamps the node; going from mask 1 to 3 does not.
  if ((edgeMask != 0) != (edges.edgeMask != 0)) stamps.retainedChanged(scene, slot);
  edges = FadingEdges{horizontal, fadeLength, edgeMask};
}

void NodeDecorations::setOutline(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t slot,
                                 const NodeOutline& outline) {
  if (slot < 0) return;
  // Outlines stamp on every call, even for an equal value.
  stamps.retainedChanged(scene, slot);
  if (static_cast<std::size_t>(slot) >= outlines_.size()) outlines_.resize(static_cast<std::size_t>(slot) + 1);
  outlines_[static_cast<std::size_t>(slot)] = outline;
}

}  // namespace tarvo::render::layout
