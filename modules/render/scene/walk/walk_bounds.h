// Per-node paint bounds from the last static paint, in node-local units. A later walk maps them
// to device pixels and skips a bounded node that misses the device clip; a node painted without
// a usable entry has its device bounds collected while it paints and stored afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "scene/walk/paint_walk_state.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::scene {

struct WalkBoundsEntry {
  std::int32_t identity = -1;
  double stamp = -1;
  double positionStamp = 0;
  double deviceScale = 0, appearance = 0, contentTime = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
};

// What the step before paint decided.
struct WalkBoundsStep {
  std::uint8_t track = 1;
  bool haveDevice = false;
  gfx::Rect device{};
  bool skip = false;
};

class WalkBoundsCache {
 public:
  // bounded: the node's extent is bounded (computed only when the answer matters).
  WalkBoundsStep before(WalkState& state, const SceneArrays& scene, std::int32_t slot, double x, double y,
                        double inheritedStamp, const std::function<bool()>& bounded) const;
  // The node's device bounds, for the parent's tracked bounds.
  gfx::Rect after(WalkState& state, const SceneArrays& scene, std::int32_t slot, double x, double y,
                  double inheritedStamp, const WalkBoundsStep& step, std::int32_t leafCountBefore,
                  const std::function<bool()>& bounded);

  const WalkBoundsEntry* entry(std::int32_t slot) const {
    return slot >= 0 && static_cast<std::size_t>(slot) < entries_.size() ? &entries_[static_cast<std::size_t>(slot)]
                                                                         : nullptr;
  }

 private:
  std::vector<WalkBoundsEntry> entries_;
};

// The tracked device bounds of the running paint gain a rectangle (an empty one changes nothing).
void joinTracked(WalkState& state, const gfx::Rect& device);

}  // namespace tarvo::render::scene
