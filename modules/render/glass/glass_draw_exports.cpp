// Exports of glass drawing and of leaf materials.
#include <array>
#include <cstdint>

#include "glass/blur_scratch.h"
#include "glass/leaf_materials.h"
#include "module/walk/module_glass_renderer.h"
#include "module/walk/module_node_paint.h"
#include "module/walk/module_walk.h"
#include "module/render_module.h"
#include "scene/paint/decoration_parts.h"
#include "scene/scene_arrays.h"

using tarvo::render::renderModule;
namespace glass = tarvo::render::glass;

// Gives the function a WebAssembly export under exactly the name passed in, with its leading
// underscore, so the exported name differs from the C function's own.
#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

namespace {

// One static block serves every call, so the address handed to scripts stays valid. Its values
// persist between calls: a script writes them first, and tarvo_scene_set_material then reads
// whatever the block holds.
std::array<double, glass::kMaterialInputDoubles>& materialInput() {
  static std::array<double, glass::kMaterialInputDoubles> block{};
  return block;
}

}  // namespace

extern "C" {

TARVO_EXPORT(_tarvo_glass_program_draw)
int32_t tarvo_glass_program_draw(int32_t canvas, int32_t slot, int32_t steady, int32_t uncached, double identity,
                                 double originX, double originY, double width, double height) {
  auto& module = renderModule();
  tarvo::gfx::Canvas* target = tarvo::render::moduleWalk().canvases.find(canvas);
  // An unknown canvas id draws nothing, yet the caller still learns whether programs are moving.
  if (target == nullptr) return module.glass.programs.moving;
  glass::GlassDrawContext ctx;
  ctx.slot = slot;
  ctx.identity = identity;
  ctx.deviceScale = module.glass.frame.deviceScale;
  // Scripts' slots stay within their arrays.
  const bool placed = slot >= 0 && module.scene.geometry != nullptr;
  // With a negative slot or no geometry array there is no opacity to read, so the glass draws at
  // full opacity.
  ctx.opacity = placed ? module.scene.geometryOf(slot)[tarvo::render::scene::geometry::kOpacity] : 1.0;
  ctx.steady = steady;
  ctx.uncached = uncached;
  ctx.width = width;
  ctx.height = height;
  const tarvo::gfx::Matrix m = target->getTotalMatrix();
  for (int k = 0; k < 9; ++k) ctx.matrix[static_cast<std::size_t>(k)] = m[k];
  ctx.originX = originX;
  ctx.originY = originY;
  const int32_t drawn = tarvo::render::moduleGlassRenderer().render(*target, ctx, 0);
  // Bit 1 reports that something was drawn and is merged with the moving value: a successful draw
  // while moving is 1 returns 3, a draw that did nothing returns 1.
  return (drawn != 0 ? 2 : 0) | module.glass.programs.moving;
}

TARVO_EXPORT(_tarvo_scene_material_input) double* tarvo_scene_material_input() { return materialInput().data(); }

TARVO_EXPORT(_tarvo_scene_set_material) void tarvo_scene_set_material(int32_t slot) {
  // Leaves before stamping, so a negative slot changes neither the stamps nor the materials.
  if (slot < 0) return;
  auto& module = renderModule();
  module.stamps.stampTriple(module.scene, slot);
  glass::setMaterial(tarvo::render::moduleDecorations().materials, slot, materialInput(), module.glassHandles);
}

TARVO_EXPORT(_tarvo_material_dispose) void tarvo_material_dispose(double surface) {
  const std::uint32_t handle = glass::handleFromDouble(surface);
  tarvo::render::moduleDecorations().downsample.dispose(
      static_cast<const tarvo::gfx::Surface*>(renderModule().glassHandles.object(handle)));
}

}  // extern "C"
