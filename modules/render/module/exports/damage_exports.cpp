// Exports of the damage accumulators, damage ingress, ambient glow, layout damage and damage
// outsets.
#include <cstdint>

#include "module/render_module.h"
#include "scene/damage/damage_rect.h"

using tarvo::render::renderModule;
namespace scene = tarvo::render::scene;

// Forwards calls from the host into the damage store of the render module, where an integer handle
// names an accumulator. Rectangles arrive as left, top, right and bottom doubles, and yes/no
// arguments as integers in which nonzero means true. Bulk input takes two steps: the caller asks
// for a block sized for n entries, fills it, then makes the matching apply call with its count.
// Glow state sits in the same store and is also found by handle, while layout damage is given that
// store to work on.
#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

TARVO_EXPORT(_tarvo_damage_create) int32_t tarvo_damage_create() { return renderModule().damage.create(); }
TARVO_EXPORT(_tarvo_damage_dispose) void tarvo_damage_dispose(int32_t h) { renderModule().damage.dispose(h); }
TARVO_EXPORT(_tarvo_damage_add)
void tarvo_damage_add(int32_t h, int32_t bucket, double left, double top, double right, double bottom) {
  renderModule().damage.add(h, bucket, scene::DamageRect::of(left, top, right, bottom));
}
TARVO_EXPORT(_tarvo_damage_touch) void tarvo_damage_touch(int32_t h) {
  scene::touchDamage(renderModule().damage.accumulator(h));
}
// Sets the flag in both directions, so passing 0 withdraws an earlier 1.
TARVO_EXPORT(_tarvo_damage_unknown) void tarvo_damage_unknown(int32_t h, int32_t on) {
  renderModule().damage.accumulator(h).unknown = on != 0 ? 1 : 0;
}
// Takes no value and so can only raise the flag; 0 cannot be passed here as it can for the unknown
// flag.
TARVO_EXPORT(_tarvo_damage_force_full) void tarvo_damage_force_full(int32_t h) {
  renderModule().damage.accumulator(h).forceFull = 1;
}
TARVO_EXPORT(_tarvo_damage_reset) void tarvo_damage_reset(int32_t h) {
  scene::resetDamage(renderModule().damage.accumulator(h));
}
// Returns nothing itself; the caller picks up numbers through the block whose address
// tarvo_damage_out gives.
TARVO_EXPORT(_tarvo_damage_read) void tarvo_damage_read(int32_t h, int32_t bucket) {
  renderModule().damage.read(h, bucket);
}
TARVO_EXPORT(_tarvo_damage_out) double* tarvo_damage_out() { return renderModule().damage.out(); }
// Starts a pass on the accumulator, with tarvo_damage_end as its counterpart. The module's raster
// candidates are handed over here, so nodes meant for this pass have to be registered through
// tarvo_scene_raster_candidate beforehand.
TARVO_EXPORT(_tarvo_damage_begin)
void tarvo_damage_begin(int32_t h, double width, double height, double scale, double threshold, int32_t force,
                        int32_t root, double key) {
  auto& module = renderModule();
  // Without scene arrays there are no nodes whose raster transform could be checked.
  const int32_t candidatesRoot = module.scene.installed() ? root : -1;
  module.damage.begin(h, scene::PassSurface{width, height, scale, threshold, force != 0}, module.rasterCandidates,
                      module.damageScope(), candidatesRoot, key);
}
TARVO_EXPORT(_tarvo_damage_end) void tarvo_damage_end(int32_t h) { renderModule().damage.end(h); }

// First half of a batch: write the entries through the returned pointer, then call
// tarvo_damage_batch with the count. If module memory grows in between, a JavaScript view over the
// old buffer is detached and has to be created again.
TARVO_EXPORT(_tarvo_damage_batch_input) double* tarvo_damage_batch_input(int32_t n) {
  return renderModule().damage.reserveIngress(n);
}
TARVO_EXPORT(_tarvo_damage_batch) void tarvo_damage_batch(int32_t h, int32_t n) {
  renderModule().damage.applyIngress(h, n);
}
// Validity travels apart from the coordinates. Both rectangles are built even when their flag is
// 0, so an absent one still needs four placeholder numbers, and an empty rectangle can be told
// from a missing one.
TARVO_EXPORT(_tarvo_damage_source_pair)
void tarvo_damage_source_pair(int32_t h, int32_t firstValid, double left, double top, double right, double bottom,
                              int32_t secondValid, double left2, double top2, double right2, double bottom2) {
  renderModule().damage.sourcePair(h, firstValid != 0, scene::DamageRect::of(left, top, right, bottom),
                                   secondValid != 0, scene::DamageRect::of(left2, top2, right2, bottom2));
}
TARVO_EXPORT(_tarvo_damage_glass_content)
void tarvo_damage_glass_content(int32_t h, double key, int32_t flag, double left, double top, double right,
                                double bottom) {
  renderModule().damage.glassContent(h, key, flag != 0, scene::DamageRect::of(left, top, right, bottom));
}
TARVO_EXPORT(_tarvo_damage_glass_read) int32_t tarvo_damage_glass_read(int32_t h, int32_t index) {
  return renderModule().damage.glassRead(h, index);
}

// Works on the inner glow value alone, whereas the pending, due and complete calls take the whole
// glow entry of the handle.
TARVO_EXPORT(_tarvo_damage_glow_ratio) double tarvo_damage_glow_ratio(int32_t h, double w, double hgt) {
  return scene::glowCoverage(renderModule().damage.glow(h).glow, w, hgt);
}
TARVO_EXPORT(_tarvo_damage_glow_paint) double tarvo_damage_glow_paint(int32_t h, double w, double hgt) {
  return renderModule().damage.glowPaint(h, w, hgt);
}
TARVO_EXPORT(_tarvo_damage_glow_pending) void tarvo_damage_glow_pending(int32_t h, int32_t whole, int32_t clearTime) {
  scene::glowPending(renderModule().damage.glow(h), whole != 0, clearTime != 0);
}
TARVO_EXPORT(_tarvo_damage_glow_due)
double tarvo_damage_glow_due(int32_t h, int32_t enabled, double now, double w, double hgt, double minFraction,
                             double interval, int32_t mode) {
  return scene::glowDue(renderModule().damage.glow(h), enabled != 0, now, w, hgt, minFraction, interval, mode);
}
TARVO_EXPORT(_tarvo_damage_glow_complete) void tarvo_damage_glow_complete(int32_t h, int32_t restore) {
  scene::glowComplete(renderModule().damage.glow(h), restore != 0);
}

// The slot numbers are written through this pointer before tarvo_layout_damage is called with
// their count; asking again with another n resizes the block, so an older pointer should not be
// kept.
TARVO_EXPORT(_tarvo_layout_damage_slots) int32_t* tarvo_layout_damage_slots(int32_t n) {
  return renderModule().layoutDamage.resizeSlots(n);
}
TARVO_EXPORT(_tarvo_layout_damage) int32_t tarvo_layout_damage(int32_t h, int32_t n, int32_t mode) {
  auto& module = renderModule();
  return module.layoutDamage.apply(module.damageScope(), module.damage, h, n, mode);
}
TARVO_EXPORT(_tarvo_scene_set_damage_outsets)
void tarvo_scene_set_damage_outsets(int32_t n, int32_t on, double left, double top, double right, double bottom,
                                    double spillBase, int32_t spillStyle, double spillAmount) {
  renderModule().damageOutsets.set(n, on != 0, left, top, right, bottom, spillBase, spillStyle, spillAmount);
}

}  // extern "C"
