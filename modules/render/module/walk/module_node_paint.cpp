// Node paint in the module's walks: the walk services hand every node to the node painter,
// over the module's extents, box painting, decorations, scroll indicators and shadow lists. Parts
// whose records the module does not keep yet answer "nothing" through the painter's defaults.
#include "module/walk/module_node_paint.h"

#include <cmath>
#include <functional>
#include <memory>

#include "module/walk/frame_module.h"
#include "module/walk/module_box_services.h"
#include "module/walk/module_glass_renderer.h"
#include "module/walk/module_leaves.h"
#include "module/walk/module_text_leaves.h"
#include "module/walk/module_hosts.h"
#include "module/walk/frame_module.h"
#include "module/walk/module_walk.h"
#include "module/recording/script_recorder_bindings.h"
#include "layout/leaf_shadows.h"
#include "scene/paint/decoration_parts.h"
#include "scene/hosts/host_paint.h"
#include "scene/paint/node_paint.h"
#include "scene/paint/node_paint_parts.h"
#include "scene/pictures/retained_pictures.h"

namespace tarvo::render {
namespace {

// The paragraphs the paragraph bindings installed, asked for at every draw (they may come after
// node paint).
class InstalledParagraphs final : public scene::TextParagraphs {
 public:
  // Text drawn before any paragraphs are installed is skipped without an error; the next draw asks
  // again.
  void paint(gfx::Canvas& canvas, std::uint32_t paragraph, double x, double y, double rasterScale) override {
    if (scene::TextParagraphs* p = moduleParagraphs()) p->paint(canvas, paragraph, x, y, rasterScale);
  }
  gfx::Rect visualBounds(std::uint32_t paragraph) override {
    scene::TextParagraphs* p = moduleParagraphs();
    // An empty rectangle stands for "nothing to measure"; glyphInk says the same with an empty
    // optional.
    return p != nullptr ? p->visualBounds(paragraph) : gfx::Rect{};
  }
  std::optional<gfx::Rect> glyphInk(std::uint32_t paragraph) override {
    scene::TextParagraphs* p = moduleParagraphs();
    return p != nullptr ? p->glyphInk(paragraph) : std::nullopt;
  }
};

}  // namespace

// The decorations' module-wide caches and material records.
scene::DecorationState& moduleDecorations() {
  // A single object for the whole module, so the caches outlive any one installed node painter.
  static scene::DecorationState state;
  return state;
}

namespace {

// Gathers what the decorations read. Values that change during a frame, such as the animation
// programs, the painting state and the glass frame's times, are passed as functions and so are
// read at each draw, while the rest is fixed here. Several of the functions hold the module by
// reference, so it must outlive the decorations.
scene::DecorationInputs decorationInputs(RenderModule& module, ModuleWalk& walk) {
  scene::PaintWalkContext context = walk.context();
  scene::DecorationInputs in{context.scene, sceneLeaves(), boxPainting().services, moduleDecorations()};
  in.damage = &module.damage;
  in.stamp = [&stamps = context.stamps, &scene = context.scene](std::int32_t slot) { stamps.stampTriple(scene, slot); };
  in.overlays = &module.layout.zoomOverlays;
  in.animation = [] { return &frameAnimation(); };
  in.framePainting = [] { return framePainting(); };
  // The pair's order matters: the surface key comes first and the frame value second.
  in.glassFrameTimes = [&module] {
    return std::pair<double, double>{module.glass.frame.record.surfaceKey, module.glass.frame.record.frameValue};
  };
  // The edge records may be fewer than the slots, so a slot past the end, like a negative one, has
  // no fading edges. A record with a mask of 0 counts as none as well.
  in.fadingEdges = [&module](std::int32_t slot) {
    const auto& edges = module.layout.decorations.fadingEdges();
    return slot >= 0 && static_cast<std::size_t>(slot) < edges.size() &&
           edges[static_cast<std::size_t>(slot)].edgeMask != 0;
  };
  in.glass = &moduleGlassCall();
  return in;
}

// Leaf content inks with the glass frame's effect map and the effect library's adaptive ink
// filter, and reports its draws to the module's draw inspection.
class ModuleLeafContentServices final : public scene::LeafContentServices {
 public:
  explicit ModuleLeafContentServices(ModuleWalk& walk) : walk_(walk) {}
  // The key has to match exactly. The answer points into the frame record's own map, so it holds
  // only as long as that entry stays there.
  const scene::InkEffectRecord* inkEffect(double key) override {
    const auto& fills = renderModule().glass.frame.record.effectFills;
    const auto found = fills.find(key);
    return found == fills.end() ? nullptr : &found->second;
  }
  gfx::Ref<gfx::ColorFilter> adaptiveInkFilter(const gfx::Ref<gfx::Shader>& ink) override {
    return renderModule().glass.effects.adaptiveInkColorFilter(ink);
  }
  // Canvas and slot play no part: once the inspection is armed, each draw is reported.
  bool inspectionWants(const gfx::Canvas*, std::int32_t) override { return walk_.globals.inspection.armed(); }
  void inspect(const gfx::Canvas* canvas, std::int32_t slot, const char* label, std::uint32_t identity,
               const gfx::Rect& ink) override {
    inspectDraw(canvas, slot, label, identity, ink);
  }

 private:
  ModuleWalk& walk_;
};

// Host nodes ask the module for damage outsets and the frame driver's host-continue list.
class ModuleHostPaintServices final : public scene::HostPaintServices {
 public:
  explicit ModuleHostPaintServices(RenderModule& module) : module_(module) {}
  void damageOutsets(std::int32_t slot, double out[4], double width, double height) override {
    module_.damageOutsets.outsets(module_.damageScope(), slot, out, width, height);
  }
  // Returns the list still being collected, not the one the last swap published, so host nodes
  // append to the current frame's list.
  std::vector<std::int32_t>* hostContinues() override { return &collectingHostContinues(); }

 private:
  RenderModule& module_;
};

// Node paint's parts with the module's leaf tables, decorations and hosts.
class ModuleNodePaintParts final : public scene::SceneNodePaintParts {
 public:
  // Builds the leaf content, decorations and host paint over the module's tables, then publishes
  // the leaf content through moduleLeafContent. The extent context is passed as a function, so it
  // is fetched anew each time it is needed.
  ModuleNodePaintParts(RenderModule& module, ModuleWalk& walk)
      : SceneNodePaintParts(module.extents, [&module] { return module.extentContext(); }),
        services_(walk),
        content_({walk.context(), walk.walker, sceneLeaves(), services_, &textLeafStore(), &paragraphs_}),
        decorations_(decorationInputs(module, walk)),
        hostServices_(module),
        hosts_(walk.context(), walk.walker, moduleHosts(), hostServices_) {
    moduleLeafContent() = &content_;
  }
  // Withdraws the published pointer only if it is still this object's own; if another object's
  // leaf content has been published since, that one stays in place.
  ~ModuleNodePaintParts() override {
    if (moduleLeafContent() == &content_) moduleLeafContent() = nullptr;
  }
  void leafContent(scene::WalkState& state, std::int32_t slot, std::int32_t kind, const scene::NodePaintRect& rect,
                   double alpha, const scene::LeafPlacement& place) override {
    content_.paint(state, slot, kind, rect, alpha, place);
  }
  bool foldablePicture(const scene::WalkState& state, std::int32_t slot) override {
    return content_.foldablePicture(state, slot);
  }
  bool hasFilterOperations(std::int32_t slot) override { return sceneLeaves().hasFilterOperations(slot); }
  // The table keeps its own reference and the caller gets a further one, so the blender stays
  // alive for the draw even if the table lets go of it.
  gfx::Ref<gfx::Blender> runtimeBlender(std::int32_t slot) override {
    return gfx::Ref<gfx::Blender>::retain(sceneLeaves().blender(slot));
  }
  // Lets the retained services apply the same text and picture validity tests that drawing uses,
  // so that the two cannot disagree.
  scene::LeafContent& content() { return content_; }
  // Gives the walk services a direct way to refresh a culled host without first making up a visit.
  scene::HostPaint& hosts() { return hosts_; }

  scene::HostDecision hostDecision(scene::WalkState& state, std::int32_t slot, const scene::NodePaintRect& rect,
                                   scene::HostVisit& visit) override {
    return hosts_.decide(state, slot, rect, visit);
  }
  void hostPath(scene::WalkState& state, std::int32_t slot, const scene::NodePaintRect& rect,
                scene::HostVisit& visit) override {
    hosts_.path(state, slot, rect, visit);
  }
  void hostReplay(scene::WalkState& state, std::int32_t slot, const scene::NodePaintRect& rect,
                  scene::HostVisit& visit) override {
    hosts_.replay(state, slot, rect, visit);
  }
  // Unpacks the cull rectangle, origin and offsets from the visit. The walk services' method of
  // the same name passes these values straight on, and both end in the same refresh.
  void culledHostRefresh(scene::WalkState& state, std::int32_t slot, const scene::HostVisit& visit) override {
    hosts_.culledRefresh(state, slot, visit.cull, visit.originX, visit.originY, visit.cullOffsetX, visit.cullOffsetY);
  }

  std::optional<scene::FilterLayer> filterLayer(scene::WalkState& state, std::int32_t slot) override {
    return decorations_.filterLayer(state, slot);
  }
  void zoomOverlayFill(scene::WalkState& state, std::int32_t slot, const scene::NodePaintRect& rect) override {
    decorations_.zoomOverlayFill(state, slot, rect);
  }
  void materialBox(scene::WalkState& state, std::int32_t slot, const scene::NodePaintRect& rect,
                   double opacity) override {
    decorations_.materialBox(state, slot, rect, opacity);
  }
  bool glass(scene::WalkState& state, std::int32_t slot, const scene::NodePaintRect& rect, double opacity,
             double stamp) override {
    return decorations_.glass(state, slot, rect, opacity, stamp);
  }
  bool gradient(scene::WalkState& state, std::int32_t slot, const scene::NodePaintRect& rect, double) override {
    return decorations_.gradient(state, slot, rect);
  }

 private:
  // The order of these members matters: the leaf content is constructed with the services and the
  // paragraphs, and the host paint with the host services, so each must be declared after what it
  // uses.
  ModuleLeafContentServices services_;
  InstalledParagraphs paragraphs_;
  scene::LeafContent content_;
  scene::DecorationParts decorations_;
  ModuleHostPaintServices hostServices_;
  scene::HostPaint hosts_;
};

// What retained pictures consult of the module's per-slot records.
class ModuleRetainedServices final : public scene::RetainedServices {
 public:
  ModuleRetainedServices(RenderModule& module, ModuleWalk& walk, ModuleNodePaintParts& parts)
      : module_(module), walk_(walk), parts_(parts) {}
  bool hasFilterOperations(std::int32_t slot) override { return parts_.hasFilterOperations(slot); }
  // fadeAt gives NaN when a node has no indicator record, so any number counts as visible, even a
  // fade of 0.
  bool scrollIndicatorVisible(std::int32_t slot) override {
    // A node with an indicator record keeps it live: the bar fades from frame to frame.
    return !std::isnan(module_.layout.indicators.fadeAt(slot));
  }
  bool fadingEdges(std::int32_t slot) override {
    const auto& edges = module_.layout.decorations.fadingEdges();
    return slot >= 0 && static_cast<std::size_t>(slot) < edges.size() &&
           edges[static_cast<std::size_t>(slot)].edgeMask != 0;
  }
  // One elevation shadow anywhere in the list is enough for true; a missing or empty list gives
  // false.
  bool elevationShadow(std::int32_t slot) override {
    const auto* list = module_.shadows.list(slot);
    if (list == nullptr) return false;
    for (const auto& shadow : *list) {
      if (shadow.kind == layout::shadow_kind::kElevation) return true;
    }
    return false;
  }
  bool hasInk(std::int32_t slot) override { return sceneLeaves().hasInk(slot); }
  bool textRetainable(const scene::WalkState& state, std::int32_t slot) override {
    // This test must come first: the leaf is then read only for a slot whose text is valid, and a
    // negative slot is not turned into a huge index by the cast below.
    if (!parts_.content().textValid(state, slot)) return false;
    return !textLeafStore().leaf(static_cast<std::size_t>(slot)).walkExcluded;
  }
  // An image can be retained only while its leaf has exactly the node's present size. A leaf made
  // at 100 by 40 is refused once the node measures 100 by 41.
  bool imageRetainable(const scene::WalkState& state, std::int32_t slot) override {
    const scene::ImageLeaf* leaf = sceneLeaves().image(slot);
    if (leaf == nullptr || !leaf->valid) return false;
    const double* geo = module_.scene.geometryOf(slot);
    // A node flagged for the alternative frame is measured by its alternative width and height, so
    // the comparison has to use that pair and not the plain one.
    const bool alternative = (module_.scene.node(slot).flags & scene::tree_flag::kAlternativeFrame) != 0;
    (void)state;
    return leaf->width == geo[alternative ? scene::geometry::kAltWidth : scene::geometry::kWidth] &&
           leaf->height == geo[alternative ? scene::geometry::kAltHeight : scene::geometry::kHeight];
  }
  bool pictureRetainable(const scene::WalkState& state, std::int32_t slot) override {
    return parts_.content().pictureValid(state, slot);
  }
  // Looks in the same table as box painting does, so retained pictures and box fills agree on
  // which canvases are recording. A canvas without an entry gives null.
  box::RecordingCanvasEntry* recordingCanvas(const gfx::Canvas* canvas) override {
    const auto found = walk_.recordingCanvases.find(CanvasTable::handleOf(canvas));
    return found == walk_.recordingCanvases.end() ? nullptr : &found->second;
  }

 private:
  RenderModule& module_;
  ModuleWalk& walk_;
  ModuleNodePaintParts& parts_;
};

// Joins the parts of node paint for one walk. Visible nodes go to the painter, which calls back
// into the paint parts; retained and hidden nodes go to the retained paths, which ask the retained
// services whether a node qualifies. Both work over the same walk context and walker.
class NodePaintWalkServices final : public ModuleWalkServices {
 public:
  NodePaintWalkServices(RenderModule& module, ModuleWalk& walk)
      : ModuleWalkServices(module, walk.canvases),
        paintServices_(module, walk),
        leafShadows_(module.shadows, boxPainting(), module.animation.motion),
        painter_({walk.context(), walk.walker, boxPainting(), paintServices_, &module.layout.decorations,
                  &module.layout.indicators, &leafShadows_}),
        retainedServices_(module, walk, paintServices_),
        motion_(module.animation.motion, &rasterBackend()),
        retained_(walk.context(), walk.walker, walk.installed, retainedServices_, motion_) {
    // Runs after all members are built, because the hosts receive the addresses of the motion
    // cache and of the retained callbacks.
    attachHostPaint(&motion_, &retained_.callbacks());
    // The limit is read from the host configuration once, here, so a later change to that
    // configuration does not reach this cache by itself.
    motion_.setMaximumEdge(moduleHosts().config().sizeLimit);
    // Extent keys of nodes held as retained records follow their own stamps.
    module.extentSources.retainedRecord = [this](std::int32_t slot) { return retained_.map().count(slot) != 0; };
  }
  // A destructor's body runs before its members are destroyed, so the module's function, which
  // captures this object, and the hosts' pointers are withdrawn while their targets still exist.
  ~NodePaintWalkServices() override {
    module_.extentSources.retainedRecord = nullptr;
    attachHostPaint(nullptr, nullptr);
  }

  // Hands the walk's question on unchanged; the retained paths hold the records and decide whether
  // one can be played for this slot.
  bool playRetained(scene::WalkState& state, std::int32_t slot, std::int32_t kind, double originX, double originY,
                    double cullOffsetX, double cullOffsetY, double inheritedStamp) override {
    return retained_.playRetained(state, slot, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }
  // The cull rectangle is not passed on when a single node is recorded, whereas recordHidden does
  // pass its own.
  void recordNode(scene::WalkState& state, std::int32_t slot, const scene::CullRect*, std::int32_t kind, double originX,
                  double originY, double cullOffsetX, double cullOffsetY, double inheritedStamp) override {
    retained_.recordNode(state, slot, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }
  void recordHidden(scene::WalkState& state, const scene::CullRect* cull, const scene::PlacedNode& occluder,
                    const std::vector<scene::PlacedNode>& hidden, double cullOffsetX, double cullOffsetY) override {
    retained_.recordHidden(state, cull, occluder, hidden, cullOffsetX, cullOffsetY);
  }

  void culledHostRefresh(scene::WalkState& state, std::int32_t slot, const scene::CullRect* cull, double originX,
                         double originY, double cullOffsetX, double cullOffsetY) override {
    paintServices_.hosts().culledRefresh(state, slot, cull, originX, originY, cullOffsetX, cullOffsetY);
  }

  // The result is filled by position, so filter operations must come first and ink second.
  scene::OpaqueExtras opaqueExtras(std::int32_t slot) override {
    return {paintServices_.hasFilterOperations(slot), sceneLeaves().hasInk(slot)};
  }
  void paintNode(scene::WalkState& state, std::int32_t slot, const scene::CullRect* cull, std::int32_t kind,
                 double originX, double originY, double cullOffsetX, double cullOffsetY,
                 double inheritedStamp) override {
    painter_.paint(state, slot, cull, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }

 private:
  // Declaration order is construction order. The painter needs the paint parts and leaf shadows,
  // the retained services need the paint parts, and the retained paths need the retained services
  // and the motion cache. Destruction runs the other way, so each user goes before what it refers
  // to.
  ModuleNodePaintParts paintServices_;
  layout::LeafShadows leafShadows_;
  scene::NodePainter painter_;
  ModuleRetainedServices retainedServices_;
  scene::MotionCache motion_;
  scene::RetainedPaths retained_;
};

}  // namespace

// Registers a factory and not a finished object: the services attach themselves to the hosts when
// constructed, so this happens only once the factory is called with a module and its walk.
void installModuleNodePaint() {
  installNodePaint([](RenderModule& module, ModuleWalk& walk) -> std::unique_ptr<ModuleWalkServices> {
    return std::make_unique<NodePaintWalkServices>(module, walk);
  });
}

}  // namespace tarvo::render
