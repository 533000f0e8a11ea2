/*
 * Answers the per-node questions that come up while a backdrop operation list is built, and keeps
 * the one list builder that asks them. The first call of moduleBackdropLists makes a services
 * object and a scene::BackdropLists over it, and later calls return the same builder. The builder
 * calls back with a slot, and the services look that slot up in the module's extents, shadow
 * records, leaf tables and glass signatures at that moment, so an answer follows the module's
 * present state.
 */
#include "module/walk/module_backdrop_lists.h"

#include <cstdint>

#include "glass/scene_leaf_records.h"
#include "module/walk/module_hosts.h"
#include "module/walk/module_leaves.h"
#include "module/walk/module_walk.h"
#include "module/render_module.h"

namespace tarvo::render {
namespace {

// A shadow's mask filter by the object it is: the list holds it, so no other filter shares
// its address while it is there.
double maskIdentity(const gfx::MaskFilter* filter) {
  return static_cast<double>(reinterpret_cast<std::uintptr_t>(filter));
}

class ModuleBackdropServices final : public scene::BackdropServices {
 public:
  explicit ModuleBackdropServices(RenderModule& module) : module_(module) {}

  std::int32_t paintExtentAnswer(std::int32_t slot, double width, double height) override {
    // The extent returned here is not used; the call is made for the answer that parameterAnswer
    // then gives for the same slot and parameter 1, so the two must stay in this order.
    module_.extents.paintExtent(module_.extentContext(), slot, true, 1, 0, 0, width, height);
    return module_.extents.parameterAnswer(slot, 1);
  }
  scene::NodeExtent plainExtent(std::int32_t slot, double width, double height) override {
    return module_.extents.paintExtent(module_.extentContext(), slot, true, 0, 0, 0, width, height);
  }
  bool hasFilterOperations(std::int32_t slot) override { return sceneLeaves().hasFilterOperations(slot); }
  double deviceScale() override {
    const scene::WalkState* walk = moduleWalk().globals.current;
    // Lists can be asked for while no walk is running, and the scale is then 1.
    return walk != nullptr ? walk->deviceScale : 1;
  }
  void startGlassGeneration() override { module_.glass.signatures.start(); }
  void glassRecordLeaf(std::int32_t slot, std::vector<double>& list) override {
    module_.glass.signatures.recordLeaf(records(), slot, list);
  }
  void glassRecordStamp(std::int32_t slot, std::vector<double>& list) override {
    module_.glass.signatures.recordStamp(records(), slot, list);
  }
  // Appends a count and then 22 numbers per shadow, so a node with two shadows adds 1 + 2 * 22 =
  // 45 values. A node without a list appends a single 0, exactly as an empty list does.
  bool glassPaintRecords(std::int32_t slot, std::vector<double>& list) override {
    const std::vector<layout::BoxShadowRecord>* shadows = module_.shadows.list(slot);
    if (shadows == nullptr) {
      list.push_back(0);
      return true;
    }
    list.push_back(static_cast<double>(shadows->size()));
    for (const layout::BoxShadowRecord& r : *shadows) {
      // An elevation shadow cannot be written as these numbers. By now the count and any earlier
      // shadows are already in the list, so after false its tail is incomplete.
      if (r.kind == layout::shadow_kind::kElevation) return false;
      // Two shadows that differ only in a field left out of this run give identical numbers, so a
      // new field that changes the drawing needs a value here too.
      list.insert(list.end(), {static_cast<double>(r.kind),
                               r.red,
                               r.green,
                               r.blue,
                               r.alpha,
                               maskIdentity(r.maskFilter.get()),
                               r.parameter,
                               static_cast<double>(r.antiAlias),
                               static_cast<double>(r.clipOut),
                               static_cast<double>(r.plainRoundedRect),
                               static_cast<double>(r.followAlpha),
                               static_cast<double>(r.collapseSkip),
                               r.offsetX,
                               r.offsetY,
                               r.spread,
                               r.further[0],
                               r.further[1],
                               r.further[2],
                               r.further[3],
                               r.smoothing,
                               static_cast<double>(r.cornerStyle),
                               r.layerScale});
    }
    return true;
  }
  bool hasLeaves(std::int32_t slot) override {
    scene::SceneLeaves& leaves = sceneLeaves();
    const scene::ImageLeaf* image = leaves.image(slot);
    const scene::PictureLeaf* picture = leaves.picture(slot);
    const scene::InkLeaf* ink = leaves.ink(slot);
    const scene::GradientLeaf* gradient = leaves.gradient(slot);
    // A table entry can exist without holding anything, so a non-null pointer is not enough: each
    // kind of leaf has its own test, such as a source slot of at least 0 for ink or a non-zero
    // kind for a gradient.
    return (image != nullptr && image->valid) || (picture != nullptr && picture->valid) ||
           (ink != nullptr && ink->sourceSlot >= 0) || (gradient != nullptr && gradient->kind != 0) ||
           leaves.hasFilterOperations(slot) || leaves.blender(slot) != nullptr;
  }

 private:
  // A leaf's host image: the image its live host holds, by the image's unique id.
  static double hostImageId(std::int32_t slot) {
    // Goes from slot to binding, to host id, to host, to image; a gap at any of these steps gives
    // 0.
    scene::CompositorHosts& hosts = moduleHosts();
    const scene::HostBinding* binding = hosts.findBinding(slot);
    if (binding == nullptr || binding->valid == 0) return 0;
    const scene::Host* host = hosts.find(binding->hostId);
    return host != nullptr && host->image ? static_cast<double>(host->image->uniqueId()) : 0.0;
  }
  glass::SceneLeafRecords records() const { return {module_.scene, module_.stamps.stampList(), hostImageId}; }
  RenderModule& module_;
};

struct BackdropListsState {
  explicit BackdropListsState(RenderModule& module, ModuleWalk& walk)
      : services(module),
        lists({module.scene, module.stamps, *module.imports, &module.animation.entries.laneCounts()}, walk.order,
              services) {}
  // Members are built in declaration order, and lists receives services in its constructor, so
  // services must stay declared first.
  ModuleBackdropServices services;
  scene::BackdropLists lists;
};

}  // namespace

scene::BackdropLists& moduleBackdropLists() {
  // The constructor dereferences the module's imports, so they have to be set before the first
  // call.
  static BackdropListsState state(renderModule(), moduleWalk());
  return state.lists;
}

}  // namespace tarvo::render
