// Node paint in the module's walks: the walk services hand every node to the node painter,
// over the module's extents, box painting, decorations and scroll indicators. Parts whose
// records the module does not keep yet answer "nothing" through the painter's defaults.
#include "module/module_node_paint.h"

#include <memory>

#include "module/module_box_services.h"
#include "module/module_walk.h"
#include "scene/node_paint.h"

namespace tarvo::render {
namespace {

class ModuleNodePaintServices final : public scene::NodePaintServices {
 public:
  ModuleNodePaintServices(RenderModule& module, ModuleWalkServices& walkServices)
      : module_(module), walkServices_(walkServices) {}

  std::optional<gfx::Rect> extentRect(const scene::WalkState& state, std::int32_t slot,
                                      const scene::NodePaintRect& rect) override {
    module_.extents.setExtentClock(state.extentClock);
    const scene::NodeExtent extent = module_.extents.paintExtent(module_.extentContext(), slot, false,
                                                                 state.extentMode, rect.x, rect.y, rect.width,
                                                                 rect.height);
    if (!extent.valid) return std::nullopt;
    if (extent.left > extent.right) {
      return gfx::Rect::makeXYWH(static_cast<float>(rect.x), static_cast<float>(rect.y), 0, 0);
    }
    return gfx::Rect::makeLTRB(static_cast<float>(extent.left), static_cast<float>(extent.top),
                               static_cast<float>(extent.right), static_cast<float>(extent.bottom));
  }
  bool nodeBounded(const scene::WalkState& state, std::int32_t slot) override {
    return walkServices_.nodeBounded(state, slot);
  }

 private:
  RenderModule& module_;
  ModuleWalkServices& walkServices_;
};

class NodePaintWalkServices final : public ModuleWalkServices {
 public:
  NodePaintWalkServices(RenderModule& module, ModuleWalk& walk)
      : ModuleWalkServices(module, walk.canvases),
        paintServices_(module, *this),
        walker_({module.scene, module.stamps, *module.imports, module.frame, module.layout.classic, walk.order,
                 walk.bounds, walk.globals, *this, walk.extentClock, nullptr}),
        painter_({{module.scene, module.stamps, *module.imports, module.frame, module.layout.classic, walk.order,
                   walk.bounds, walk.globals, *this, walk.extentClock, nullptr},
                  walker_,
                  boxPainting(),
                  paintServices_,
                  &module.layout.decorations,
                  &module.layout.indicators,
                  nullptr}) {}

  void paintNode(scene::WalkState& state, std::int32_t slot, const scene::CullRect* cull, std::int32_t kind,
                 double originX, double originY, double cullOffsetX, double cullOffsetY,
                 double inheritedStamp) override {
    painter_.paint(state, slot, cull, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }

 private:
  ModuleNodePaintServices paintServices_;
  scene::PaintWalk walker_;
  scene::NodePainter painter_;
};

}  // namespace

void installModuleNodePaint() {
  installNodePaint([](RenderModule& module, ModuleWalk& walk) -> std::unique_ptr<ModuleWalkServices> {
    return std::make_unique<NodePaintWalkServices>(module, walk);
  });
}

}  // namespace tarvo::render
