// Node paint: one scene node onto the walk's canvas. Decides whether the node is culled, opens
// the layers its flags ask for (save, blend layer, transform, filter layer, opacity layer),
// paints its shadows, fill, border and decorations, its content and its children (through the
// walk), and closes every layer in reverse order.
#pragma once

#include <cstdint>

#include "layout/box/box_calls.h"
#include "layout/node_decorations.h"
#include "layout/scroll_indicators.h"
#include "scene/paint/node_paint_services.h"
#include "scene/walk/paint_walk.h"

namespace tarvo::render::layout {
class LeafShadows;
}

namespace tarvo::render::scene {

namespace node_paint_flag {
constexpr std::uint32_t kFill = 0x1;
constexpr std::uint32_t kFillAntiAlias = 0x2;
constexpr std::uint32_t kBorder = 0x4;
constexpr std::uint32_t kBorderUniformColor = 0x8;
constexpr std::uint32_t kBorderStyle = 0x30;
constexpr std::uint32_t kClipChildren = 0x40;
constexpr std::uint32_t kFoldOpacity = 0x80;
constexpr std::uint32_t kOpacityGroup = 0x100;
constexpr std::uint32_t kShadows = 0x200;
constexpr std::uint32_t kBlendLayer = 0x400;
constexpr std::uint32_t kFillBlender = 0x800;
constexpr std::uint32_t kBlendModeBits = 0x1F000;
constexpr std::uint32_t kRuntimeBlenderBits = 0x1E000;
constexpr std::uint32_t kGradient = 0x20000;
constexpr std::uint32_t kGlass = 0x40000;
constexpr std::uint32_t kOutline = 0x80000;
constexpr std::uint32_t kPaddingClipNoInsets = 0x100000;
constexpr std::uint32_t kBorderAfterChildren = 0x200000;
constexpr std::uint32_t kBorderPixelAligned = 0x400000;
constexpr std::uint32_t kBorderSnapAndLayerBlend = 0x800000;
constexpr std::uint32_t kHalfBorderClip = 0x1000000;
constexpr std::uint32_t kFlattenDependency = 0x2000000;
constexpr std::uint32_t kMaskHalfFloat = 0x4000000;
constexpr std::uint32_t kMaskInitWithPrevious = 0x8000000;
constexpr std::uint32_t kMaterial = 0x20000000;
constexpr std::uint32_t kMaskNoBackdrop = 0x40000000;
// Flags that stop a node from passing its opacity down a folding chain.
constexpr std::uint32_t kFoldBlockers = 0x220E0604;
}  // namespace node_paint_flag

// Everything node paint reads besides the walk it runs in. The records may be absent (null):
// then the node has none.
struct NodePaintContext {
  PaintWalkContext walk;
  PaintWalk& walker;
  box::BoxPainting& box;
  NodePaintServices& services;
  const layout::NodeDecorations* decorations = nullptr;
  const layout::ScrollIndicators* indicators = nullptr;
  layout::LeafShadows* shadows = nullptr;
};

class NodePainter {
 public:
  explicit NodePainter(const NodePaintContext& context) : c_(context) {}

  // The walk services' paintNode.
  void paint(WalkState& state, std::int32_t slot, const CullRect* cull, std::int32_t kind, double originX,
             double originY, double cullOffsetX, double cullOffsetY, double inheritedStamp);

 private:
  struct Frame;

  bool culled(WalkState& state, Frame& f, const CullRect* cull);
  void openBlendLayer(WalkState& state, Frame& f);
  void concatTransform(WalkState& state, Frame& f);
  void openFilterLayer(WalkState& state, Frame& f);
  bool foldsIntoPicture(const WalkState& state, const Frame& f) const;
  void openOpacityLayer(WalkState& state, Frame& f);
  void paintBeforeContent(WalkState& state, Frame& f);
  void paintBorder(WalkState& state, const Frame& f);
  void paintAfterFill(WalkState& state, Frame& f);
  void childCull(WalkState& state, Frame& f, const CullRect* cull);
  void paintContent(WalkState& state, Frame& f);
  void paintTextChildren(WalkState& state, Frame& f);
  void paintMaskGroup(WalkState& state, Frame& f);
  void closeDecorations(WalkState& state, Frame& f);
  void leafShadows(WalkState& state, const Frame& f, std::int32_t phase, double alpha);
  // Joins a local rectangle into the walk's tracked device bounds (or counts a leaf under
  // perspective).
  void track(WalkState& state, const gfx::Rect& local);
  std::optional<gfx::Rect> extent(WalkState& state, const Frame& f);

  NodePaintContext c_;
};

}  // namespace tarvo::render::scene
