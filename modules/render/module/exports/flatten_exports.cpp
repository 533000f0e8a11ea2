// Exports of the flatten stage, the flatten bounds inspections and the raster candidates.
#include <cstdint>

#include "module/render_module.h"
#include "scene/damage/subtree_raster.h"

using tarvo::render::renderModule;
namespace scene = tarvo::render::scene;

#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

TARVO_EXPORT(_tarvo_host_flatten_stage) double* tarvo_host_flatten_stage(int32_t n) {
  return renderModule().flattenStage.size(n);
}

TARVO_EXPORT(_tarvo_flatten_bounds)
int32_t tarvo_flatten_bounds(int32_t operation, int32_t id, double a, double b, double c, double d) {
  const auto result = renderModule().flattenBounds.operate(operation, id, a, b, c, d);
  // Module memory offsets are the pointers themselves in the wasm32 build.
  return result.block ? static_cast<int32_t>(reinterpret_cast<uintptr_t>(result.block)) : result.value;
}

TARVO_EXPORT(_tarvo_scene_raster_candidate) void tarvo_scene_raster_candidate(int32_t n) {
  renderModule().rasterCandidates.add(n);
}

TARVO_EXPORT(_tarvo_scene_subtree_raster) int32_t tarvo_scene_subtree_raster(int32_t n) {
  auto& module = renderModule();
  if (n < 0 || !module.scene.installed()) return 0;
  return scene::subtreeRaster(module.scene, module.damageServices, n) ? 1 : 0;
}

}  // extern "C"
