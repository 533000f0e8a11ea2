// Node paint in the module's walks: the walk services hand every node to the node painter,
// over the module's extents, box painting, decorations, scroll indicators and shadow lists. Parts
// whose records the module does not keep yet answer "nothing" through the painter's defaults.
#include "module/module_node_paint.h"

#include <functional>
#include <memory>

#include "module/module_box_services.h"
#include "module/module_walk.h"
#include "layout/leaf_shadows.h"
#include "scene/node_paint.h"
#include "scene/node_paint_parts.h"

namespace tarvo::render {
namespace {

class NodePaintWalkServices final : public ModuleWalkServices {
 public:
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
                  &leafShadows_}) {}

  void paintNode(scene::WalkState& state, std::int32_t slot, const scene::CullRect* cull, std::int32_t kind,
                 double originX, double originY, double cullOffsetX, double cullOffsetY,
                 double inheritedStamp) override {
    painter_.paint(state, slot, cull, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }

 private:
  scene::SceneNodePaintParts paintServices_;
  layout::LeafShadows leafShadows_;
  scene::NodePainter painter_;
};

}  // namespace

void installModuleNodePaint() {
  installNodePaint([](RenderModule& module, ModuleWalk& walk) -> std::unique_ptr<ModuleWalkServices> {
    return std::make_unique<NodePaintWalkServices>(module, walk);
  });
}

}  // namespace tarvo::render
