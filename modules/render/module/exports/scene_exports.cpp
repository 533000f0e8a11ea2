// Exports of the scene node store and of the change stamps.
#include <cstdint>

#include "module/walk/module_walk.h"
#include "module/render_module.h"
#include "scene/node_geometry.h"

using tarvo::render::renderModule;
namespace scene = tarvo::render::scene;

extern "C" {

// Connects the module to a scene whose node data lives in arrays supplied by the caller, and
// answers questions about single nodes by slot number. Installing the arrays comes first, since
// the other calls read the scene through them. The changed calls pass a slot to the change stamps,
// so the caller reports what it altered in the arrays. Bounds and paint extents are left in output
// blocks owned by the module, which separate calls give the address of.
__attribute__((export_name("_tarvo_scene_set_buffers"))) void tarvo_scene_set_buffers(scene::TreeRecord* tree,
                                                                                      double* geometry, float* paint,
                                                                                      double* matrix) {
  // Replaces all four pointers together, so no call sees a mix of two scenes. Only addresses are
  // stored here, so the caller must keep the arrays in place while they are installed.
  renderModule().scene = scene::SceneArrays{tree, geometry, paint, matrix};
  // Draw inspection's entries name nodes of the scene that was installed before.
  tarvo::render::moduleWalk().globals.inspection.clear();
}

__attribute__((export_name("_tarvo_scene_retained_changed"))) void tarvo_scene_retained_changed(int32_t slot) {
  auto& module = renderModule();
  module.stamps.retainedChanged(module.scene, slot);
}

__attribute__((export_name("_tarvo_scene_bounds_changed"))) void tarvo_scene_bounds_changed(int32_t slot) {
  auto& module = renderModule();
  module.stamps.boundsChanged(module.scene, slot);
}

__attribute__((export_name("_tarvo_scene_child_order_changed"))) void tarvo_scene_child_order_changed(int32_t slot) {
  auto& module = renderModule();
  module.stamps.childOrderChanged(module.scene, slot);
}

__attribute__((export_name("_tarvo_scene_bounds"))) void tarvo_scene_bounds(int32_t slot, int32_t extra, double left,
                                                                            double top, double right, double bottom) {
  auto& module = renderModule();
  // The result goes to the shared boundsOut block, so it should be read through
  // tarvo_scene_bounds_out before bounds are requested for another slot.
  scene::sceneBounds(module.scene, slot, extra != 0, left, top, right, bottom, module.boundsOut);
}

__attribute__((export_name("_tarvo_scene_bounds_out"))) double* tarvo_scene_bounds_out() {
  return renderModule().boundsOut;
}

__attribute__((export_name("_tarvo_scene_resize_keeps_classification"))) int32_t
tarvo_scene_resize_keeps_classification(int32_t slot, double width, double height) {
  const auto& scene = renderModule().scene;
  // Takes the current size from the geometry array, so this question has to be asked before the
  // new width and height are written there. Afterwards both sizes would be equal and the
  // comparison would say nothing about the resize.
  const double* geometry = scene.geometryOf(slot);
  // The proposed size is passed first and the stored size second.
  return scene::resizeKeepsClassification(scene, slot, width, height, geometry[scene::geometry::kWidth],
                                          geometry[scene::geometry::kHeight])
             ? 1
             : 0;
}

__attribute__((export_name("_tarvo_scene_paint_extent"))) int32_t tarvo_scene_paint_extent(int32_t slot, double x,
                                                                                           double y, double width,
                                                                                           double height, int32_t stop,
                                                                                           int32_t kind) {
  auto& module = renderModule();
  // Only validity is returned; the numbers are fetched through tarvo_scene_paint_extent_out. Any
  // nonzero kind is reduced to 1, so 2 and 1 ask for the same thing.
  return module.extents
                 .paintExtentToOut(module.extentContext(), slot, stop != 0, kind != 0 ? 1 : 0, x, y, width, height)
                 .valid
             ? 1
             : 0;
}

__attribute__((export_name("_tarvo_scene_paint_extent_out"))) double* tarvo_scene_paint_extent_out() {
  return renderModule().extents.extentOut();
}

__attribute__((export_name("_tarvo_scene_paint_bounded"))) int32_t tarvo_scene_paint_bounded(int32_t slot, int32_t stop,
                                                                                             double clock) {
  if (slot < 0) return 0;
  auto& module = renderModule();
  // Called for its effect on the node's geometry; the return value is not used. It must run before
  // the flag is read below, or the answer could come from an earlier state.
  module.extents.containedExtent(module.extentContext(), slot, stop != 0, clock);
  // Just the value 1 counts as bounded; anything else stored in the flag gives 0.
  return module.scene.geometryOf(slot)[scene::geometry::kContainedFlag] == 1 ? 1 : 0;
}

}  // extern "C"
