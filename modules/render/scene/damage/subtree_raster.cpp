#include "scene/damage/subtree_raster.h"

#include <vector>

namespace tarvo::render::scene {

namespace {
constexpr std::uint32_t kRasterised = 0x80000;
}

bool subtreeRaster(const SceneArrays& scene, DamageServices& services, std::int32_t slot) {
  // Depth first with an explicit stack: a deep scene must not exhaust the module's stack.
  std::vector<std::int32_t> pending{slot};
  bool first = true;
  while (!pending.empty()) {
    const std::int32_t at = pending.back();
    pending.pop_back();
    const TreeRecord& record = scene.node(at);
    if ((record.flags & kRasterised) || services.hostHoldsImage(at)) return true;
    // The node's siblings belong to the subtree only below the starting node.
    if (!first && record.nextSibling >= 0) pending.push_back(record.nextSibling);
    if (record.firstChild >= 0) pending.push_back(record.firstChild);
    first = false;
  }
  return false;
}

}  // namespace tarvo::render::scene
