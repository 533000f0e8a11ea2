// What node paint asks of the parts of the module that keep their own records: extents, leaf
// tables, filters, materials, glass, gradients, compositor hosts, zoom overlays and draw
// inspection. Each call is made at the point of node paint where that part paints; a part
// that has nothing for the node answers "nothing" and draws nothing, which is what the
// defaults do.
#pragma once

#include <cstdint>
#include <optional>

#include "gfx/canvas.h"
#include "gfx/effects.h"
#include "scene/walk/paint_walk_state.h"

namespace tarvo::render::scene {

// A node's paint rectangle (x, y, width, height) in the walk canvas's local units.
struct NodePaintRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// Where a leaf's attachments are placed: the node's content origin (its rectangle less its
// scroll), the walk's cull offsets and the stamp passed down.
struct LeafPlacement {
  double contentX = 0, contentY = 0;
  double cullOffsetX = 0, cullOffsetY = 0;
  double stamp = 0;
};

// The node's filter chain as its filter leaf built it.
struct FilterLayer {
  gfx::Ref<gfx::ImageFilter> chain;
  bool unbounded = false;
  // How far the chain's blurs reach beyond the drawn content.
  double blurReach = 0;
};

// What the host decision of a compositor host answered.
enum class HostDecision {
  kReturn,             // the host was left to the script or continued elsewhere: stop here
  kContinueWithout,    // paint on; the content is the host replay
  kContinueWithRecord  // paint on; the content is the host path
};

// A host node as node paint hands it to the host hooks: where the walk paints it, and the two
// bytes the host decision leaves for the host replay of the same call.
struct HostVisit {
  const CullRect* cull = nullptr;
  double originX = 0, originY = 0, cullOffsetX = 0, cullOffsetY = 0;
  double stamp = 0;
  // The children's cull rectangle, set before the host path or replay.
  const CullRect* childCull = nullptr;
  // The script's recording result that led to the host path (0 for reuse).
  std::int32_t recordResult = 0;
  std::uint8_t scaleChanged = 0;
  std::uint8_t moved = 0;
};

class NodePaintServices {
 public:
  virtual ~NodePaintServices() = default;

  // The node's extent for the paint rectangle (valid only), in the canvas's local units; an
  // extent whose left is above its right is the empty rectangle at (x, y).
  virtual std::optional<gfx::Rect> extentRect(const WalkState& state, std::int32_t slot, const NodePaintRect& rect) = 0;
  // The node's extent is bounded (recomputed with the walk's extent mode and parameter).
  virtual bool nodeBounded(const WalkState& state, std::int32_t slot) = 0;
  // The node's paint-extent parameter word; bit 0x20 asks for a half-float opacity layer.
  virtual std::int32_t extentParameterWord(std::int32_t) { return 0; }

  // Filter leaves.
  virtual bool hasFilterOperations(std::int32_t) { return false; }
  virtual std::optional<FilterLayer> filterLayer(WalkState&, std::int32_t) { return std::nullopt; }
  // The node's runtime blender, none without a blender entry.
  virtual gfx::Ref<gfx::Blender> runtimeBlender(std::int32_t) { return nullptr; }

  // While the frame driver paints, a zoom overlay that names the node paints its fill.
  virtual void zoomOverlayFill(WalkState&, std::int32_t, const NodePaintRect&) {}
  virtual void materialBox(WalkState&, std::int32_t, const NodePaintRect&, double /*alpha*/) {}
  // True when the glass programs painted the node's background. stamp: the stamp passed down.
  virtual bool glass(WalkState&, std::int32_t, const NodePaintRect&, double /*opacity*/, double /*stamp*/) {
    return false;
  }
  // True when the node has a gradient leaf (painted here); false paints the plain fill.
  virtual bool gradient(WalkState&, std::int32_t, const NodePaintRect&, double /*alpha*/) { return false; }

  // Leaf content of kinds 6, 7 and 8; alpha is the node's folded opacity times the walk's alpha
  // multiplier (which carries an ancestor's opacity folded into a static picture). Kind 6 also
  // paints its attachments.
  virtual void leafContent(WalkState&, std::int32_t, std::int32_t /*kind*/, const NodePaintRect&, double /*alpha*/,
                           const LeafPlacement&) {}
  // A picture leaf valid for its size, static and allowing folding (the end of a folding chain).
  virtual bool foldablePicture(const WalkState&, std::int32_t) { return false; }

  // Compositor hosts (kind 5).
  virtual HostDecision hostDecision(WalkState&, std::int32_t, const NodePaintRect&, HostVisit&) {
    return HostDecision::kContinueWithout;
  }
  virtual void hostPath(WalkState&, std::int32_t, const NodePaintRect&, HostVisit&) {}
  virtual void hostReplay(WalkState&, std::int32_t, const NodePaintRect&, HostVisit&) {}
  virtual void culledHostRefresh(WalkState&, std::int32_t, const HostVisit&) {}
};

}  // namespace tarvo::render::scene
