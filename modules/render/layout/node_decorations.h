// Small per-node decoration records that scripts set and node paint reads: fading edges and
// the outline.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/change_stamps.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::layout {

struct FadingEdges {
  std::int32_t horizontal = 0;
  double fadeLength = 0;
  std::int32_t edgeMask = 0;  // bit 0 the start edge, bit 1 the end edge
};

struct NodeOutline {
  float red = 0, green = 0, blue = 0, alpha = 0;
  double width = 0;
  double offset = 0;
  std::int32_t style = 0;
};

class NodeDecorations {
 public:
  void setFadingEdges(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t slot,
                      std::int32_t horizontal, double fadeLength, std::int32_t edgeMask);
  void setOutline(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t slot,
                  const NodeOutline& outline);

  const std::vector<FadingEdges>& fadingEdges() const { return edges_; }
  const std::vector<NodeOutline>& outlines() const { return outlines_; }

 private:
  std::vector<FadingEdges> edges_;
  std::vector<NodeOutline> outlines_;
};

}  // namespace tarvo::render::layout
