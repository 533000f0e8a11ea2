#include "module/walk/module_backdrop_lists.h"

#include "glass/scene_leaf_records.h"
#include "module/walk/module_leaves.h"
#include "module/walk/module_walk.h"
#include "module/render_module.h"

namespace tarvo::render {
namespace {

class ModuleBackdropServices final : public scene::BackdropServices {
 public:
  explicit ModuleBackdropServices(RenderModule& module) : module_(module) {}

  std::int32_t paintExtentAnswer(std::int32_t slot, double width, double height) override {
    module_.extents.paintExtent(module_.extentContext(), slot, true, 1, 0, 0, width, height);
    return module_.extents.parameterAnswer(slot, 1);
  }
  scene::NodeExtent plainExtent(std::int32_t slot, double width, double height) override {
    return module_.extents.paintExtent(module_.extentContext(), slot, true, 0, 0, 0, width, height);
  }
  bool hasFilterOperations(std::int32_t slot) override { return sceneLeaves().hasFilterOperations(slot); }
  double deviceScale() override {
    const scene::WalkState* walk = moduleWalk().globals.current;
    return walk != nullptr ? walk->deviceScale : 1;
  }
  void startGlassGeneration() override { module_.glass.signatures.start(); }
  void glassRecordLeaf(std::int32_t slot, std::vector<double>& list) override {
    module_.glass.signatures.recordLeaf(records(), slot, list);
  }
  void glassRecordStamp(std::int32_t slot, std::vector<double>& list) override {
    module_.glass.signatures.recordStamp(records(), slot, list);
  }

 private:
  glass::SceneLeafRecords records() const { return {module_.scene, module_.stamps.stampList()}; }
  RenderModule& module_;
};

struct BackdropListsState {
  explicit BackdropListsState(RenderModule& module, ModuleWalk& walk)
      : services(module),
        lists({module.scene, module.stamps, *module.imports, &module.animation.entries.laneCounts()}, walk.order,
              services) {}
  ModuleBackdropServices services;
  scene::BackdropLists lists;
};

}  // namespace

scene::BackdropLists& moduleBackdropLists() {
  static BackdropListsState state(renderModule(), moduleWalk());
  return state.lists;
}

}  // namespace tarvo::render
