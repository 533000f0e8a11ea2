// The paint walk: visits a part of the scene in paint order into a canvas, asks the script for
// the nodes it handles, hides children under an opaque one, culls against the cull rectangle and
// the damage region, and hands every other node to node paint.
#pragma once

#include <cstdint>

#include "layout/classic_layout.h"
#include "scene/change_stamps.h"
#include "scene/walk/child_order.h"
#include "scene/frame/frame_tables.h"
#include "scene/walk/paint_walk_state.h"
#include "scene/scene_arrays.h"
#include "scene/script_imports.h"
#include "scene/walk/walk_bounds.h"

namespace tarvo::render::scene {

// The walk export's parameters, in the export's order.
struct PaintWalkParameters {
  std::int32_t canvas = 0;
  std::int32_t node = -1;
  std::int32_t subtree = 0;
  double originX = 0, originY = 0;
  std::int32_t flags = 0;
  double cullOffsetX = 0, cullOffsetY = 0;
  std::int32_t hasCull = 0;
  CullRect cull{};
  double scale = 1;
  std::int32_t pixelWidth = 0, pixelHeight = 0;
  double extentParameter = 0, extentClock = 0, appearance = 0, contentTime = 0;
  std::int32_t extentMode = 0;
  std::int32_t hasClip = 0;
  CullRect clip{};
  std::int32_t damageAccumulator = 0;
  double walkTime = 0;
};

struct PaintWalkContext {
  SceneArrays& scene;
  ChangeStamps& stamps;
  ScriptImports& imports;
  FrameTables& frame;
  layout::ClassicLayouts& classic;
  ChildOrderCache& order;
  WalkBoundsCache& bounds;
  WalkGlobals& globals;
  WalkServices& services;
  // The global extent clock, set before every extent computation.
  double& extentClock;
  const std::vector<LaneRecord>* lanes = nullptr;
};

class PaintWalk {
 public:
  explicit PaintWalk(const PaintWalkContext& context) : c_(context) {}

  // The walk export: returns the painted-node count.
  std::int32_t run(const PaintWalkParameters& parameters);

  void subtree(WalkState& state, std::int32_t slot, const CullRect* cull, std::int32_t subtreeFlag, double originX,
               double originY, double cullOffsetX, double cullOffsetY, double inheritedStamp);
  void root(WalkState& state, std::int32_t slot, const CullRect* cull, double originX, double originY,
            double cullOffsetX, double cullOffsetY, double inheritedStamp);
  std::int32_t visitNode(WalkState& state, std::int32_t slot, std::int32_t callFlags, const CullRect* cull,
                         double originX, double originY, double cullOffsetX, double cullOffsetY);
  // x, y, width, height of the node's paint rectangle; false when empty.
  bool nodePaintRect(WalkState& state, std::int32_t slot, double out[4], double originX, double originY);

 private:
  bool boundedNow(const WalkState& state, std::int32_t slot);
  void recordingPath(WalkState& state, std::int32_t slot, const CullRect* cull, std::int32_t kind, double originX,
                     double originY, double cullOffsetX, double cullOffsetY, double inheritedStamp, bool fresh);
  void captureProjection(WalkState& state, std::int32_t slot, double originX, double originY, double cullOffsetX,
                         double cullOffsetY, double inheritedStamp);

  PaintWalkContext c_;
};

}  // namespace tarvo::render::scene
