// The per-surface layout pass of a frame: calculate, read back, commit natively and turn the
// layout changes into damage, or bail to the script (keeping the readback for it) whenever a
// record needs script work.
#pragma once

#include <cstdint>
#include <vector>

#include "layout/layout_readback.h"
#include "layout/layout_services.h"
#include "scene/frame/frame_tables.h"
#include "scene/script_imports.h"

namespace tarvo::render::layout {

namespace bail_code {
constexpr double kNoRoot = 1, kScriptApplies = 2, kUnchangedFirstReport = 3, kNotEligible = 4, kDamageGaveUp = 5,
                 kPortalMismatch = 6;
}

struct LayoutPassContext {
  LayoutSlots& slots;
  LayoutReadback& readback;
  scene::SceneArrays& scene;
  scene::FrameTables& frame;
  scene::ScriptImports& imports;
  LayoutPassDamage& damage;
  LayoutAnimation& animation;
};

class FrameLayoutPass {
 public:
  // True when the surface needs nothing more from the script this frame.
  bool run(const LayoutPassContext& context, int surfaceIndex);

 private:
  double classify(const LayoutPassContext& context);
  bool eligible(const scene::SceneArrays& scene, std::int32_t node) const;
  double glassKey(const scene::SceneArrays& scene, std::int32_t node) const;

  std::vector<std::int32_t> committed_;  // list A: scene nodes committed natively
  std::vector<std::int32_t> held_;       // list B: held slots
  std::vector<std::int32_t> exits_;      // list C: end-of-children slots
};

}  // namespace tarvo::render::layout
