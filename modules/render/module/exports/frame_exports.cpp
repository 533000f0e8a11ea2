// Exports of the frame driver, the frame tables and the shared-value graph.
#include <cstdint>

#include "module/walk/frame_module.h"
#include "module/render_module.h"

using tarvo::render::renderModule;

#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

TARVO_EXPORT(_tarvo_frame_config) double* tarvo_frame_config() { return renderModule().frame.config(); }
TARVO_EXPORT(_tarvo_frame_surfaces) double* tarvo_frame_surfaces() { return renderModule().frame.surfaces(); }
TARVO_EXPORT(_tarvo_frame_current_surface) int32_t tarvo_frame_current_surface() {
  return renderModule().frame.currentSurface();
}
TARVO_EXPORT(_tarvo_frame_classes) uint8_t* tarvo_frame_classes(int32_t count) {
  return renderModule().frame.resizeClasses(count);
}
TARVO_EXPORT(_tarvo_frame_hold_slots) int32_t* tarvo_frame_hold_slots() { return renderModule().frame.holdSlots(); }
TARVO_EXPORT(_tarvo_frame_dirty) uint8_t* tarvo_frame_dirty() { return renderModule().frame.dirty(); }
TARVO_EXPORT(_tarvo_frame_watch) double* tarvo_frame_watch(int32_t count) {
  return renderModule().frame.resizeWatch(count);
}
TARVO_EXPORT(_tarvo_frame_scroll_drives) double* tarvo_frame_scroll_drives(int32_t count) {
  return renderModule().frame.resizeScrollDrives(count);
}
TARVO_EXPORT(_tarvo_frame_scroll_drive)
double* tarvo_frame_scroll_drive(int32_t index, int32_t surface, int32_t node, int32_t horizontal, double start,
                                 double step, double offset, int32_t hold, int32_t count) {
  return renderModule().frame.setScrollDrive(index, surface, node, horizontal, start, step, offset, hold, count);
}
TARVO_EXPORT(_tarvo_frame_portals) int32_t* tarvo_frame_portals(int32_t surface, int32_t count) {
  return renderModule().frame.resizePortals(surface, count);
}
TARVO_EXPORT(_tarvo_portal_end) void tarvo_portal_end(int32_t portal) { renderModule().frame.endPortal(portal); }
TARVO_EXPORT(_tarvo_portal_hosted) int32_t* tarvo_portal_hosted(int32_t portal, int32_t count) {
  return renderModule().frame.resizeHosted(portal, count);
}

TARVO_EXPORT(_tarvo_frame) int32_t tarvo_frame(double frameTime, double presentTime) {
  return tarvo::render::runFrame(frameTime, presentTime);
}
TARVO_EXPORT(_tarvo_walk_host_continues) int32_t tarvo_walk_host_continues() {
  return tarvo::render::walkHostContinues();
}
TARVO_EXPORT(_tarvo_source_projection_begin) void tarvo_source_projection_begin(int32_t canvas) {
  tarvo::render::sourceProjectionBegin(canvas);
}
TARVO_EXPORT(_tarvo_source_projection_end) void tarvo_source_projection_end() { tarvo::render::sourceProjectionEnd(); }
// The frame's surfaces on this platform: a surface over a realm surface buffer (premultiplied
// BGRA, the buffer's key as the realm names it); the canvas handle for the surface table, 0 when
// the buffer is unknown or of another size.
TARVO_EXPORT(_tarvo_frame_surface_wrap)
uint32_t tarvo_frame_surface_wrap(uint32_t bufferKey, int32_t width, int32_t height) {
  return tarvo::render::frameSurfaces().wrap(bufferKey, width, height);
}
// The surface a wrapped canvas draws into, for the surface table's glass surface (its glass
// snapshots are taken there); 0 for a canvas not wrapped here.
TARVO_EXPORT(_tarvo_frame_surface_of) uint32_t tarvo_frame_surface_of(uint32_t canvas) {
  return tarvo::render::frameSurfaces().surface(canvas);
}
TARVO_EXPORT(_tarvo_frame_surface_release) void tarvo_frame_surface_release(uint32_t canvas) {
  tarvo::render::frameSurfaces().release(canvas);
}

TARVO_EXPORT(_tarvo_shared_set) void tarvo_shared_set(int32_t node, int32_t kind, int32_t value, int32_t excluded) {
  renderModule().shared.set(node, kind, value, excluded);
}
TARVO_EXPORT(_tarvo_shared_reset) void tarvo_shared_reset() { renderModule().shared.reset(); }
TARVO_EXPORT(_tarvo_shared_collect) int32_t tarvo_shared_collect(int32_t node, int32_t mode) {
  auto& module = renderModule();
  return module.shared.collect(module.scene, node, mode != 0);
}
TARVO_EXPORT(_tarvo_shared_result) int32_t* tarvo_shared_result() { return renderModule().shared.result(); }
TARVO_EXPORT(_tarvo_shared_progress_values) double* tarvo_shared_progress_values() {
  return renderModule().shared.progressBlock();
}
TARVO_EXPORT(_tarvo_shared_progress) void tarvo_shared_progress(double t) { renderModule().shared.progress(t); }

}  // extern "C"
