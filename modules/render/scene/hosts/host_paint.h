// Compositor host nodes in the paint walk: for a host node, node paint reuses the host's cached
// content, asks the script to record it again, redraws the cached operations at a changed place
// (the moved road), or hands the node back to the script's visit path.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "scene/hosts/compositor_hosts.h"
#include "scene/paint/node_paint_services.h"
#include "scene/walk/paint_walk.h"

namespace tarvo::render::scene {

// What the rest of the module answers for host nodes.
class HostPaintServices {
 public:
  virtual ~HostPaintServices() = default;
  // The node's damage outsets (left, top, right, bottom) for a node of the given size.
  virtual void damageOutsets(std::int32_t, double out[4], double, double) { out[0] = out[1] = out[2] = out[3] = 0; }
  // The frame driver's collecting host-continue list, or none outside a frame.
  virtual std::vector<std::int32_t>* hostContinues() { return nullptr; }
};

class HostPaint {
 public:
  HostPaint(const PaintWalkContext& walk, PaintWalk& walker, CompositorHosts& hosts, HostPaintServices& services)
      : c_(walk), walker_(walker), hosts_(hosts), services_(services) {}

  HostDecision decide(WalkState& state, std::int32_t slot, const NodePaintRect& rect, HostVisit& visit);
  void path(WalkState& state, std::int32_t slot, const NodePaintRect& rect, HostVisit& visit);
  void replay(WalkState& state, std::int32_t slot, const NodePaintRect& rect, HostVisit& visit);
  void culledRefresh(WalkState& state, std::int32_t slot, const CullRect* cull, double originX, double originY,
                     double cullOffsetX, double cullOffsetY);

  // The 45-value frame record of the node as the walk sees it now.
  std::array<double, kFrameRecordDoubles> frameRecord(WalkState& state, std::int32_t slot, const NodePaintRect& rect,
                                                      const CullRect* cull, double originX, double originY,
                                                      double cullOffsetX, double cullOffsetY);
  // True (skip) when the rectangle at (x, y) lies wholly outside the walk's clip in device space.
  static bool rectOutsideClip(const CullRect* clip, const gfx::Matrix& matrix, const HostRect& rect, double scale,
                              double x, double y);

 private:
  bool contentValid(const WalkState& state, std::int32_t slot);
  std::int32_t settle(WalkState& state, Host& host, std::int32_t slot, const NodePaintRect& rect,
                      const HostVisit& visit, std::int32_t recordResult);
  void writeState(WalkState& state, std::int32_t slot, const Host* previous);
  void releaseMotion(HostBinding& binding);
  // Draws the picture at (x, y) from the binding's motion image for it (made when needed; with
  // anyPicture clear only when one exists); false when the caller must draw the picture.
  bool motionDraw(WalkState& state, std::int32_t slot, const gfx::Ref<gfx::Picture>& picture, bool anyPicture, double x,
                  double y);
  void paintChild(WalkState& state, std::int32_t host, std::int32_t child, const NodePaintRect& rect,
                  const HostVisit& visit);
  void countCensus(WalkState& state, int byteOffset);
  void appendPainted(std::int32_t slot);

  PaintWalkContext c_;
  PaintWalk& walker_;
  CompositorHosts& hosts_;
  HostPaintServices& services_;
};

}  // namespace tarvo::render::scene
