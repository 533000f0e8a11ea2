// Node paint's decorations over the module's records: the filter leaf's chain, the zoom
// overlay fill, the material box, the glass call and the gradient leaf, each answering node
// paint's service of the same name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "layout/box/box_services.h"
#include "layout/zoom_overlays.h"
#include "scene/frame/frame_services.h"
#include "scene/paint/material_box.h"
#include "scene/paint/node_filters.h"
#include "scene/paint/node_gradients.h"
#include "scene/paint/node_paint_services.h"
#include "scene/scene_leaves.h"

namespace tarvo::render::scene {

// The module-wide state of the decorations: the blur filter cache, the downsample surfaces,
// the material table and the byte a time-driven walk's material sets.
struct DecorationState {
  BlurFilterCache blurs;
  DownsampleSurfaces downsample;
  MaterialTable materials;
  std::uint8_t materialInTimeDrivenWalk = 0;
  gfx::Ref<gfx::ColorFilter> fixedFilter = fixedRuntimeColorFilter();
};

struct DecorationInputs {
  const SceneArrays& scene;
  SceneLeaves& leaves;
  box::BoxServices& box;
  DecorationState& state;
  DamageRegistry* damage = nullptr;
  // Native subtree stamping of a node.
  std::function<void(std::int32_t)> stamp;
  // Zoom overlays: the records, the animation programs' registers and whether the frame
  // driver is painting (overlay fills are drawn only then). Absent: none.
  const layout::ZoomOverlays* overlays = nullptr;
  std::function<FrameAnimation*()> animation;
  std::function<bool()> framePainting;
  // The glass frame's two time values, the node's fading edges and the glass renderer
  // (absent until it is built: glass paints nothing).
  std::function<std::pair<double, double>()> glassFrameTimes;
  std::function<bool(std::int32_t)> fadingEdges;
  GlassRenderer* glass = nullptr;
};

class DecorationParts {
 public:
  explicit DecorationParts(DecorationInputs inputs) : in_(std::move(inputs)) {}

  bool hasFilterOperations(std::int32_t slot) {
    const FilterLeaf* leaf = in_.leaves.filter(slot);
    return leaf != nullptr && !leaf->operations.empty();
  }
  std::optional<FilterLayer> filterLayer(WalkState& state, std::int32_t slot);
  void zoomOverlayFill(WalkState& state, std::int32_t slot, const NodePaintRect& rect);
  void materialBox(WalkState& state, std::int32_t slot, const NodePaintRect& rect, double opacity);
  bool glass(WalkState& state, std::int32_t slot, const NodePaintRect& rect, double opacity, double stamp);
  bool gradient(WalkState& state, std::int32_t slot, const NodePaintRect& rect);

  // The glass call's mode: the slot is not negative and the node or an ancestor up to and
  // including its position root has opacity below 1 or fading edges.
  bool glassFadeMode(std::int32_t slot) const;

 private:
  box::WalkFillState fillState(WalkState& state) const;
  DecorationInputs in_;
};

}  // namespace tarvo::render::scene
