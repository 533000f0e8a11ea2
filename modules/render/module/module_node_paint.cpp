// Node paint in the module's walks: the walk services hand every node to the node painter,
// over the module's extents, box painting, decorations, scroll indicators and shadow lists. Parts
// whose records the module does not keep yet answer "nothing" through the painter's defaults.
#include "module/module_node_paint.h"

#include <cmath>
#include <functional>
#include <memory>

#include "module/module_box_services.h"
#include "module/module_hosts.h"
#include "module/module_walk.h"
#include "layout/leaf_shadows.h"
#include "scene/node_paint.h"
#include "scene/node_paint_parts.h"
#include "scene/retained_pictures.h"

namespace tarvo::render {
namespace {

// What retained pictures consult of the module's per-slot records.
class ModuleRetainedServices final : public scene::RetainedServices {
 public:
  ModuleRetainedServices(RenderModule& module, ModuleWalk& walk, scene::NodePaintServices& parts)
      : module_(module), walk_(walk), parts_(parts) {}
  bool hasFilterOperations(std::int32_t slot) override { return parts_.hasFilterOperations(slot); }
  // A missing record reads as NaN, so a bar whose fade has reached 0 still counts as visible here.
  bool scrollIndicatorVisible(std::int32_t slot) override {
    // A node with an indicator record keeps it live: the bar fades from frame to frame.
    return !std::isnan(module_.layout.indicators.fadeAt(slot));
  }
  bool fadingEdges(std::int32_t slot) override {
    const auto& edges = module_.layout.decorations.fadingEdges();
    // Both bounds are tested before the index is used: a negative slot, or one past the end of the
    // table, has no fading edges.
    return slot >= 0 && static_cast<std::size_t>(slot) < edges.size() &&
           edges[static_cast<std::size_t>(slot)].edgeMask != 0;
  }
  bool elevationShadow(std::int32_t slot) override {
    const auto* list = module_.shadows.list(slot);
    if (list == nullptr) return false;
    // One elevation shadow is enough; a list holding only other kinds answers false, as does a
    // slot with no list.
    for (const auto& shadow : *list) {
      if (shadow.kind == layout::shadow_kind::kElevation) return true;
    }
    return false;
  }
  // The pointer leads into the walk's own map and is valid until that entry is erased.
  box::RecordingCanvasEntry* recordingCanvas(const gfx::Canvas* canvas) override {
    const auto found = walk_.recordingCanvases.find(CanvasTable::handleOf(canvas));
    return found == walk_.recordingCanvases.end() ? nullptr : &found->second;
  }

 private:
  RenderModule& module_;
  ModuleWalk& walk_;
  scene::NodePaintServices& parts_;
};

// Splits the walk's calls between two workers: paintNode goes to the painter, while playing and
// recording go to the retained paths. Both are built on the same walk context, walker and paint
// services, so a node is drawn from the same module records either way.
class NodePaintWalkServices final : public ModuleWalkServices {
 public:
  // The module and the walk are held by reference and must outlive this object. The extent context
  // is passed as a function, so it can be asked for again whenever extents are needed instead of
  // being fixed here.
  NodePaintWalkServices(RenderModule& module, ModuleWalk& walk)
      : ModuleWalkServices(module, walk.canvases),
        paintServices_(module.extents, [&module] { return module.extentContext(); }),
        leafShadows_(module.shadows, boxPainting(), module.animation.motion),
        painter_({walk.context(),
                  walk.walker,
                  boxPainting(),
                  paintServices_,
                  &module.layout.decorations,
                  &module.layout.indicators,
                  &leafShadows_}),
        retainedServices_(module, walk, paintServices_),
        motion_(module.animation.motion, &rasterBackend()),
        retained_(walk.context(), walk.walker, walk.installed, retainedServices_, motion_) {
    // Done in the body, once every member is built, because it hands out the addresses of motion_
    // and of the callbacks inside retained_.
    attachHostPaint(&motion_, &retained_.callbacks());
    motion_.setMaximumEdge(moduleHosts().config().sizeLimit);
  }
  // Withdraws the two pointers given out by the constructor before the members they point to are
  // destroyed.
  ~NodePaintWalkServices() override { attachHostPaint(nullptr, nullptr); }

  bool playRetained(scene::WalkState& state, std::int32_t slot, std::int32_t kind, double originX, double originY,
                    double cullOffsetX, double cullOffsetY, double inheritedStamp) override {
    return retained_.playRetained(state, slot, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }
  // The cull rectangle is left unnamed and not passed on, so the recording gets only the cull
  // offsets; recordHidden does pass its rectangle.
  void recordNode(scene::WalkState& state, std::int32_t slot, const scene::CullRect*, std::int32_t kind,
                  double originX, double originY, double cullOffsetX, double cullOffsetY,
                  double inheritedStamp) override {
    retained_.recordNode(state, slot, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }
  void recordHidden(scene::WalkState& state, const scene::CullRect* cull, const scene::PlacedNode& occluder,
                    const std::vector<scene::PlacedNode>& hidden, double cullOffsetX, double cullOffsetY) override {
    retained_.recordHidden(state, cull, occluder, hidden, cullOffsetX, cullOffsetY);
  }

  void paintNode(scene::WalkState& state, std::int32_t slot, const scene::CullRect* cull, std::int32_t kind,
                 double originX, double originY, double cullOffsetX, double cullOffsetY,
                 double inheritedStamp) override {
    painter_.paint(state, slot, cull, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }

 private:
  // The order of these members matters, since they are built from top to bottom: the painter needs
  // the paint services and leaf shadows, and the retained paths need the retained services and the
  // motion cache. Destruction runs the other way, so each goes before what it refers to.
  scene::SceneNodePaintParts paintServices_;
  layout::LeafShadows leafShadows_;
  scene::NodePainter painter_;
  ModuleRetainedServices retainedServices_;
  scene::MotionCache motion_;
  scene::RetainedPaths retained_;
};

}  // namespace

void installModuleNodePaint() {
  // The lambda captures nothing and works only on the module and walk it is given, so the factory
  // can be kept and called later without holding on to anything.
  installNodePaint([](RenderModule& module, ModuleWalk& walk) -> std::unique_ptr<ModuleWalkServices> {
    return std::make_unique<NodePaintWalkServices>(module, walk);
  });
}

}  // namespace tarvo::render
