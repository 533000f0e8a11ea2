// Writes the current values of one lane-bound entry into its node's geometry, paint, tree,
// matrix and glass override records and into the Yoga style of its layout node.
#pragma once

#include <cstdint>

#include "anim/anim_records.h"
#include "anim/anim_scene.h"
#include "anim/glass_anim_params.h"

namespace tarvo::render::anim {

class AnimOutputs {
 public:
  explicit AnimOutputs(GlassAnimParams& overrides) : overrides_(overrides) {}

  // True when at least one Yoga style value was set.
  bool apply(const AnimEntry& entry, AnimScene& scene);
  GlassAnimParams& overrides() { return overrides_; }
  double stamp() const { return stamp_; }

 private:
  void applyBox(const AnimEntry& entry, const scene::SceneArrays& arrays);
  bool applyStyles(const AnimEntry& entry, AnimScene& scene);

  GlassAnimParams& overrides_;
  double stamp_ = 0;
};

}  // namespace tarvo::render::anim
