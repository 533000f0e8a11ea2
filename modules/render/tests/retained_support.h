// A walk with node paint and retained pictures over a small scene: the walk services hand
// nodes to node paint and the retained hooks to the retained paths.
#pragma once

#include <vector>

#include "gfx/canvas.h"
#include "layout/box/tests/box_fakes.h"
#include "layout/leaf_shadows.h"
#include "node_paint_support.h"
#include "recording_imports.h"
#include "scene/paint/node_paint.h"
#include "scene/pictures/retained_pictures.h"
#include "scene/pictures/script_recorders.h"
#include "scene/trace_probes.h"
#include "scene_fixture.h"
#include "walk_world.h"

namespace tarvo::render::testing {

// Joins the walk, the node painter and the retained paths so that a test can run them as one. The
// walk calls back into RetainingServices, which forwards through raw pointers it does not own;
// RetainedWorld holds the painter, parts and retained paths and sets the pointers in its
// constructor. The hooks do not check these pointers, so a fixture that uses the services by
// themselves must set them before its first walk.
class RetainingServices final : public scene::WalkServices {
 public:
  gfx::Canvas* target = nullptr;
  scene::NodePainter* painter = nullptr;
  StandInParts* parts = nullptr;
  scene::RetainedPaths* retained = nullptr;

  // The handle is ignored: a walk draws into target whatever canvas number its parameters carry.
  gfx::Canvas* canvas(std::int32_t) override { return target; }
  bool nodeBounded(const scene::WalkState& state, std::int32_t slot) override {
    return parts->nodeBounded(state, slot);
  }
  void paintNode(scene::WalkState& state, std::int32_t slot, const scene::CullRect* cull, std::int32_t kind, double ox,
                 double oy, double cox, double coy, double stamp) override {
    painter->paint(state, slot, cull, kind, ox, oy, cox, coy, stamp);
  }
  // Culled hosts refreshed: slot, origin and cull offsets of each call.
  struct Refresh {
    std::int32_t slot;
    double originX, originY, cullOffsetX, cullOffsetY;
  };
  // Nothing here empties the list, so the entries of successive walks add up until a test clears
  // it.
  std::vector<Refresh> refreshed;
  void culledHostRefresh(scene::WalkState&, std::int32_t slot, const scene::CullRect*, double ox, double oy, double cox,
                         double coy) override {
    refreshed.push_back({slot, ox, oy, cox, coy});
  }
  bool playRetained(scene::WalkState& state, std::int32_t slot, std::int32_t kind, double ox, double oy, double cox,
                    double coy, double stamp) override {
    return retained->playRetained(state, slot, kind, ox, oy, cox, coy, stamp);
  }
  // The cull rectangle stops here, because the retained paths take none for a single node;
  // recordHidden does pass its own on.
  void recordNode(scene::WalkState& state, std::int32_t slot, const scene::CullRect*, std::int32_t kind, double ox,
                  double oy, double cox, double coy, double stamp) override {
    retained->recordNode(state, slot, kind, ox, oy, cox, coy, stamp);
  }
  void recordHidden(scene::WalkState& state, const scene::CullRect* cull, const scene::PlacedNode& occluder,
                    const std::vector<scene::PlacedNode>& hidden, double cox, double coy) override {
    retained->recordHidden(state, cull, occluder, hidden, cox, coy);
  }
  // A constant, so the walk reads the same stack position at any depth of recursion, whatever the
  // test's real stack does.
  std::uintptr_t stackPointer() override { return 4000000; }
};

// Retained services with the recording-canvas table of script recorders.
class TableRetainedServices final : public scene::RetainedServices {
 public:
  // Null for a canvas without an entry. Otherwise the pointer leads into table and holds only
  // while that entry stays there.
  box::RecordingCanvasEntry* recordingCanvas(const gfx::Canvas* canvas) override {
    const auto found = table.find(scene::moduleAddress(canvas));
    return found == table.end() ? nullptr : &found->second;
  }
  scene::RecordingCanvasTable table;
};

// The scene, walk, node paint and retained paths, drawing into whatever canvas is given.
struct RetainedWorld : WalkWorld<RetainingServices> {
  // The services keep addresses of this object's own members, so the world must stay where it was
  // built, and the canvas must outlive its last walk.
  explicit RetainedWorld(gfx::Canvas& canvas, std::int32_t slots = 8) : WalkWorld(slots) {
    services.target = &canvas;
    services.painter = &painter;
    services.parts = &parts;
    services.retained = &retained;
  }
  void setFill(std::int32_t slot, gfx::Color4f c) {
    float* paint = scene.paintOf(slot);
    paint[0] = c.r, paint[1] = c.g, paint[2] = c.b, paint[3] = c.a;
    // Scene geometry starts as zeros, so both smoothing values have to be set to -1 explicitly.
    fixture.geometry(slot)[scene::geometry::kFillSmoothing] = -1;
    fixture.geometry(slot)[scene::geometry::kBorderSmoothing] = -1;
    // Added with OR, so paint flags a test set earlier survive.
    fixture.node(slot).paintFlags |= scene::node_paint_flag::kFill;
  }

  // Declaration order matters from here on: members are built top to bottom and several take
  // references to earlier ones, as boxPainting does to boxServices and shadows to shadowLists.
  box::testing::FakeServices boxServices;
  box::BoxPainting boxPainting{boxServices};
  StandInParts parts;
  layout::NodeDecorations decorations;
  layout::ScrollIndicators indicators;
  anim::MotionSettings motion;
  layout::ShadowLists shadowLists{scene, stamps, nullptr};
  layout::LeafShadows shadows{shadowLists, boxPainting, motion};
  scene::NodePainter painter{{context, walk, boxPainting, parts, &decorations, &indicators, &shadows}};
  TableRetainedServices retainedServices;
  scene::MotionCache motionCache{motion};
  scene::RetainedPaths retained{context, walk, services, retainedServices, motionCache};
};

}  // namespace tarvo::render::testing
