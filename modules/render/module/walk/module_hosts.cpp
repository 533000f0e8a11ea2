/*
 * Routes what the compositor hosts ask for to the walk's canvas table, child order and inspection,
 * and to the module's damage and stamp records. The services object and the hosts over it are each
 * made once, on first use. attachHostPaint then gives the motion cache to the first and the
 * callback slots to the second, and takes both back when it is called with nulls.
 */
#include "module/walk/module_hosts.h"

#include "gfx/raster_backend.h"
#include "module/walk/module_text_leaves.h"
#include "module/walk/module_walk.h"
#include "module/render_module.h"
#include "module/recording/script_recorder_bindings.h"
#include "scene/damage/subtree_raster.h"

namespace tarvo::render {

namespace {

class ModuleHostServices final : public scene::HostServices {
 public:
  explicit ModuleHostServices(ModuleWalk& walk) : walk_(walk) {}

  gfx::Canvas* canvas(std::int32_t handle) override { return walk_.canvases.find(handle); }
  std::int32_t handleOf(const gfx::Canvas* canvas) override { return CanvasTable::handleOf(canvas); }

  // Uses the walk's shared order list as a stack. With 5 entries present and 3 children appended,
  // out receives entries 5 to 7 and the list is cut back to 5, so a walk that is still reading its
  // own part finds it unchanged.
  void paintOrder(std::int32_t parent, std::vector<std::int32_t>& out) override {
    RenderModule& m = walk_.module;
    const std::size_t start = walk_.order.list().size();
    const scene::PaintWalkContext context = walk_.context();
    walk_.order.append({m.scene, m.stamps, context.imports, context.lanes, nullptr}, parent);
    // The start is kept as an index and the iterators are taken only now, since appending may have
    // moved the list's storage.
    out.assign(walk_.order.list().begin() + static_cast<std::ptrdiff_t>(start), walk_.order.list().end());
    walk_.order.truncate(start);
  }

  void inspect(const gfx::Canvas* canvas, std::int32_t slot, const char* label, std::uint32_t identity,
               const gfx::Rect& ink) override {
    inspectDraw(canvas, slot, label, identity, ink);
  }
  scene::ForwardingCanvas*& activeForwarding() override { return walk_.globals.activeForwarding; }
  void setGlyphCacheLimit(std::uint32_t bytes) override { rasterBackend().setGlyphCacheLimit(bytes); }
  scene::TextRasterStats textRasterStats() override {
    const media::RasterCounters& c = textLeafStore().rasterCounters();
    return {c[0], c[1], c[2], c[3]};
  }
  scene::CurrentHost* walkCurrentHost() override { return &walk_.globals.inspection.context(); }

  // Each store touched here keeps its own entry for the node; one left out would go on holding
  // state for a node that has been dropped.
  void forgetNode(std::int32_t node) override {
    RenderModule& m = walk_.module;
    // No glass leaf records are kept in this module yet.
    walk_.globals.inspection.forget(node);
    m.layout.classic.clear(m.scene, m.stamps, node);
    m.stamps.retainedChanged(m.scene, node);
    walk_.order.erase(node);
    m.rasterCandidates.forget(node);
  }

  // Null before node paint attaches its cache and again after it detaches.
  scene::MotionCache* motionCache() override { return motion_; }

  bool subtreeRaster(std::int32_t slot) override {
    RenderModule& m = walk_.module;
    // The slot and scene tests come first, so the scene is not searched with a negative slot or
    // before its arrays are installed.
    return slot >= 0 && m.scene.installed() && scene::subtreeRaster(m.scene, m.damageServices, slot);
  }
  void damageTrace(const scene::TraceContext& context, std::int32_t slot, scene::TraceRecord& record,
                   std::int32_t mode) override {
    RenderModule& m = walk_.module;
    scene::damageTrace(m.damageScope(), m.damage, context, slot, record, mode);
  }
  bool forceFull(std::int32_t id) override {
    RenderModule& m = walk_.module;
    // An id without damage records answers false and is left alone, so the accumulator is reached
    // only for an id already known.
    if (!m.damage.contains(id)) return false;
    m.damage.accumulator(id).forceFull = 1;
    return true;
  }
  void setMotionCache(scene::MotionCache* motion) { motion_ = motion; }

 private:
  ModuleWalk& walk_;
  scene::MotionCache* motion_ = nullptr;
};

ModuleHostServices& hostServices() {
  static ModuleHostServices services(moduleWalk());
  return services;
}

}  // namespace

scene::CompositorHosts& moduleHosts() {
  // hostServices() finishes building before the hosts do, so the services are also destroyed after
  // the hosts that refer to them.
  static scene::CompositorHosts hosts(renderModule().scene, renderModule().stamps, renderModule().imports,
                                      renderModule().flattenStage, hostServices());
  return hosts;
}

// Neither pointer is owned here, so whoever attaches them must call again with nulls before they
// die.
void attachHostPaint(scene::MotionCache* motion, scene::WalkCallbacks* callbacks) {
  hostServices().setMotionCache(motion);
  moduleHosts().setCallbackSlots(callbacks);
}

}  // namespace tarvo::render
