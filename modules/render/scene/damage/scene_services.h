// The damage services and extent sources answered from the parts of the module that exist:
// paint extents and glass rects for the damage logic, damage outset records for the extent
// queries. The two answer each other (outsets widen extents, outsets read glass rects), so each
// holds the other; the module owns both.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "layout/classic_layout.h"
#include "scene/change_stamps.h"
#include "scene/damage/damage_outsets.h"
#include "scene/damage/damage_scope.h"
#include "scene/damage/damage_services.h"
#include "scene/extents/extent_sources.h"
#include "scene/frame/frame_tables.h"
#include "scene/extents/glass_extent.h"
#include "scene/extents/paint_extent.h"
#include "scene/scene_arrays.h"
#include "scene/script_imports.h"

namespace tarvo::render::scene {

// References: the script may install new scene arrays, and the imports are set at start-up;
// every answer reads them again.
struct SceneParts {
  const SceneArrays& scene;
  const ChangeStamps& stamps;
  ScriptImports* const& imports;
  FrameTables& frame;
  PaintExtents& extents;
  GlassInputs glass;
  const DamageOutsets& outsets;
  const layout::ClassicLayouts& classic;
};

class SceneDamageServices final : public DamageServices {
 public:
  SceneDamageServices(const SceneParts& parts, const ExtentSources& sources) : parts_(parts), sources_(sources) {}

  ExtentContext extentContext() const;

  // Through the paint extent export (stop and kind 1), so its out block holds the answer too.
  PaintExtent paintExtent(std::int32_t slot, double x, double y, double width, double height) override;
  bool glassRect(std::int32_t slot, std::int32_t key, GlassBox& out) override;

  bool classicLayoutActive(std::int32_t slot, std::int32_t identity) override {
    return parts_.classic.activeFor(slot, identity);
  }
  // The member rectangles and merge spacing of the node's installed glass program.
  bool glassProgramShapes(std::int32_t slot, std::vector<GlassBox>& shapes, double& radius) override;
  // The animated interaction value of the node's override record, when it carries the node's
  // identity and animates that value.
  bool animatedSpillAmount(std::int32_t slot, std::int32_t identity, double& amount) override;
  // Answered by the scene leaves the module keeps (their filter leaves' blurs).
  void filterBlurSigmas(std::int32_t slot, std::vector<double>& sigmas) override {
    if (filterSigmas) filterSigmas(slot, sigmas);
  }
  std::function<void(std::int32_t, std::vector<double>&)> filterSigmas;
  // Answered by the compositor hosts when the module installs them.
  bool hostHoldsImage(std::int32_t slot) override { return hostImages && hostImages(slot); }
  std::function<bool(std::int32_t)> hostImages;

 private:
  SceneParts parts_;
  const ExtentSources& sources_;
};

class SceneExtentSources final : public ExtentSources {
 public:
  SceneExtentSources(const SceneParts& parts, DamageServices& services) : parts_(parts), services_(services) {}

  DamageScope damageScope() const { return {parts_.scene, parts_.frame, *parts_.imports, services_}; }

  bool outsetRecordWithSpill(std::int32_t slot) const override;
  void damageOutsets(std::int32_t slot, double width, double height, double out[4]) const override;

  // Whether the paint walk holds a retained record of the node.
  bool nativelyRetained(std::int32_t slot) const override { return retainedRecord && retainedRecord(slot); }
  std::function<bool(std::int32_t)> retainedRecord;
  bool classicLayoutActive(std::int32_t slot, std::int32_t identity) const override {
    return parts_.classic.activeFor(slot, identity);
  }

 private:
  SceneParts parts_;
  DamageServices& services_;
};

}  // namespace tarvo::render::scene
