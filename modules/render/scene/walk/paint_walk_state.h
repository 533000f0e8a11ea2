// The record of one running paint walk, the module-wide results a walk leaves for the script,
// and the services of the parts the walk hands nodes to.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/geometry.h"
#include "scene/inspection/draw_inspection.h"
#include "scene/walk/painted_images.h"
#include "scene/walk/paint_queries.h"
#include "scene/walk/walk_stack.h"

namespace tarvo::render::scene {

constexpr int kCensusSlots = 16;

struct CullRect {
  double left = 0, top = 0, right = 0, bottom = 0;
};

struct WalkState {
  gfx::Canvas* canvas = nullptr;
  std::int32_t canvasHandle = 0;
  std::int32_t flags = 0;
  double deviceScale = 1;
  double canvasWidth = 0, canvasHeight = 0;
  double extentParameter = 0;
  double extentClock = 0;
  double appearance = 0;
  double contentTime = 0;
  const CullRect* clip = nullptr;
  std::int32_t paintedNodes = 0;
  std::uint8_t extentMode = 0;
  std::uint8_t deviceClipValid = 0;
  gfx::IRect deviceClip{};
  std::int32_t leafCount = 0;
  std::uint8_t tracking = 0;
  gfx::Rect tracked{};
  std::uint8_t flattenDependency = 0;
  std::int32_t walkRoot = -1;
  std::int32_t portalSlot = -1;
  std::int32_t damageAccumulator = 0;
  double walkTime = 0;
  float alpha = 1;
  std::uint8_t recording = 0;
  std::int32_t recordingFlags = 0;
  std::int32_t liveDraws = 0;
  std::int32_t recordedNodes = 0;
  std::uint8_t onlyChild = 0;
  double recordOffsetX = 0, recordOffsetY = 0;
  double* census = nullptr;
  CullRect clipRect{};

  // The flag word that applies now: the recording's while recording.
  std::int32_t activeFlags() const { return recording != 0 ? recordingFlags : flags; }
};

// A node set aside for the projection target, with the walk as it stood.
struct ProjectionSource {
  WalkState state;
  std::int32_t slot = -1;
  double originX = 0, originY = 0, cullOffsetX = 0, cullOffsetY = 0, inheritedStamp = 0;
  double ancestorOpacity = 1;
  gfx::Matrix totalMatrix;
  std::uint32_t matrixType = 0;
  CullRect clip{};
};

// What walks leave behind and share.
struct WalkGlobals {
  WalkState* current = nullptr;
  std::array<double, kCensusSlots> census{};
  std::int32_t flattenDependency = 0;
  std::int32_t hostMoves = 0;
  PaintedImages paintedImages;
  std::int32_t projectionTarget = 0;
  std::uint8_t projecting = 0;
  std::vector<ProjectionSource> projectionSources;
  // Draw inspection, and the innermost forwarding canvas in use (a stack through previous).
  DrawInspection inspection;
  ForwardingCanvas* activeForwarding = nullptr;
};

// A node with where the walk paints it (a hidden child or its occluder).
struct PlacedNode {
  std::int32_t slot = -1;
  double originX = 0, originY = 0, stamp = 0;
};

// The parts the walk hands nodes to. Node paint, retained pictures, live drawables and host
// refresh are built elsewhere; until they are, the module answers with what it has.
class WalkServices {
 public:
  virtual ~WalkServices() = default;
  virtual gfx::Canvas* canvas(std::int32_t handle) = 0;
  // The node's extent is bounded (computed with the walk's extent mode and parameter).
  virtual bool nodeBounded(const WalkState& state, std::int32_t slot) = 0;
  // Paints one node and, through the walk, its children.
  virtual void paintNode(WalkState& state, std::int32_t slot, const CullRect* cull, std::int32_t kind, double originX,
                         double originY, double cullOffsetX, double cullOffsetY, double inheritedStamp) = 0;
  // The retained path: true when the node was played from its retained picture.
  virtual bool playRetained(WalkState&, std::int32_t /*slot*/, std::int32_t /*kind*/, double /*originX*/,
                            double /*originY*/, double /*cullOffsetX*/, double /*cullOffsetY*/,
                            double /*inheritedStamp*/) {
    return false;
  }
  // The recording path after the script was notified: the node became a live or retained drawable.
  virtual void recordNode(WalkState&, std::int32_t, const CullRect*, std::int32_t, double, double, double, double,
                          double) {}
  // Hidden children while recording: drawn into a nested recording as an occluded drawable.
  virtual void recordHidden(WalkState&, const CullRect* /*cull*/, const PlacedNode& /*occluder*/,
                            const std::vector<PlacedNode>& /*hidden*/, double /*cullOffsetX*/, double /*cullOffsetY*/) {
  }
  // A culled or hidden host refreshes its binding's latest frame record (cull: none for hidden).
  virtual void culledHostRefresh(WalkState&, std::int32_t /*slot*/, const CullRect* /*cull*/, double /*originX*/,
                                 double /*originY*/, double /*cullOffsetX*/, double /*cullOffsetY*/) {}
  // An ancestor (from the parent up) is bound to an existing host.
  virtual bool hostAncestor(std::int32_t) { return false; }
  virtual OpaqueExtras opaqueExtras(std::int32_t) { return {}; }
  // The module stack pointer where the walk's frame begins.
  virtual std::uintptr_t stackPointer() = 0;
};

}  // namespace tarvo::render::scene
