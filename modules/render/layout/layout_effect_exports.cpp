// Exports of classic layout transitions, zoom overlays, scroll indicators and the per-node
// decoration records.
#include <cstdint>

#include "module/render_module.h"
#include "runtime/conversions.h"

using tarvo::render::renderModule;
namespace layout = tarvo::render::layout;

// Exports the function from the WebAssembly module under exactly the given name. The export names
// start with an underscore that the C functions lack, so callers must use the underscored form.
#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

TARVO_EXPORT(_tarvo_classic_layout_set)
void tarvo_classic_layout_set(int32_t node, double start, double duration, int32_t easing, double fromX, double fromY,
                              double fromWidth, double fromHeight, double toX, double toY, double toWidth,
                              double toHeight) {
  auto& module = renderModule();
  // Each rectangle goes in as x, y, width, height. All eight values are doubles, so a swapped pair
  // would still compile.
  module.layout.classic.set(module.scene, module.stamps, node, start, duration, easing,
                            {fromX, fromY, fromWidth, fromHeight}, {toX, toY, toWidth, toHeight});
}
TARVO_EXPORT(_tarvo_classic_layout_clear) void tarvo_classic_layout_clear(int32_t node) {
  auto& module = renderModule();
  module.layout.classic.clear(module.scene, module.stamps, node);
}
// Returns null when there is no sample. Otherwise the result sits in the one buffer that each call
// hands to sample(), so the caller must read it before sampling another node.
TARVO_EXPORT(_tarvo_classic_layout_sample) double* tarvo_classic_layout_sample(int32_t node, double t) {
  auto& classic = renderModule().layout.classic;
  return classic.sample(renderModule().scene, node, classic.sampleOut(), t) ? classic.sampleOut() : nullptr;
}

TARVO_EXPORT(_tarvo_zoom_overlay_set)
int32_t tarvo_zoom_overlay_set(int32_t surfaceKey, int32_t program, int32_t node, double drawing, const double* input) {
  auto& layout = renderModule().layout;
  // A handle names a drawing when it is above -1 and its integer part is not 0.
  const uint32_t handle = tarvo::render::toHandle(drawing);
  // The handle is an address in the module's 32-bit memory, which a double carries exactly. A
  // handle of 0 becomes a null pointer, meaning no drawing.
  auto* object = reinterpret_cast<tarvo::render::bind::RefCounted*>(static_cast<uintptr_t>(handle));
  // The serial is looked up now and stored beside the program index, as an index alone cannot tell
  // a program from a later one in the same place. A program that is not live gives serial 0.
  return layout.zoomOverlays.set(surfaceKey, program, layout.animation->programSerial(program), node, object, input)
             ? 1
             : 0;
}
TARVO_EXPORT(_tarvo_zoom_overlay_clear) void tarvo_zoom_overlay_clear(int32_t surfaceKey, int32_t node) {
  renderModule().layout.zoomOverlays.clear(surfaceKey, node);
}

TARVO_EXPORT(_tarvo_scene_set_scroll_indicator)
void tarvo_scene_set_scroll_indicator(int32_t slot, int32_t horizontal, int32_t elastic, double origin, double range,
                                      double viewport, double startInset, double endInset, double minimumLength,
                                      double margin, double edgeInset, double thickness, double cornerRadius,
                                      double baseAlpha, double minimumFade, double pixelRatio, int32_t light,
                                      int32_t leftSide) {
  // The braces fill the record by position, so the parameter order here must match its field
  // order. Most neighbours are doubles, and exchanging two of them would go unnoticed by the
  // compiler.
  renderModule().layout.indicators.set(
      slot, {horizontal, elastic, origin, range, viewport, startInset, endInset, minimumLength, margin, edgeInset,
             thickness, cornerRadius, baseAlpha, minimumFade, pixelRatio, light, leftSide});
}
TARVO_EXPORT(_tarvo_scroll_indicator_drop) void tarvo_scroll_indicator_drop(int32_t slot, int32_t forgetOffset) {
  auto& module = renderModule();
  module.layout.indicators.drop(module.scene, module.stamps, slot, forgetOffset != 0);
}
TARVO_EXPORT(_tarvo_scroll_indicator_scrolled) void tarvo_scroll_indicator_scrolled(int32_t slot) {
  renderModule().layout.indicators.scrolled(slot);
}
// Gives the length for the pointer returned by the live list export. Read both with no indicator
// change in between, or the count and the storage may no longer agree.
TARVO_EXPORT(_tarvo_scroll_indicators_live_count) int32_t tarvo_scroll_indicators_live_count() {
  return static_cast<int32_t>(renderModule().layout.indicators.live().size());
}
// Points straight into the module's own list, not at a copy. With a count of 0 there is nothing to
// read behind it.
TARVO_EXPORT(_tarvo_scroll_indicators_live) int32_t* tarvo_scroll_indicators_live() {
  return renderModule().layout.indicators.live().data();
}
// The time comes from the caller here and in tick, animating and step; none of these exports reads
// a clock, so the callers must keep to one time base.
TARVO_EXPORT(_tarvo_scroll_indicator_event)
void tarvo_scroll_indicator_event(int32_t slot, int32_t event, double time) {
  auto& module = renderModule();
  module.layout.indicators.event(module.scene, slot, event, time);
}
TARVO_EXPORT(_tarvo_scroll_indicator_tick) int32_t tarvo_scroll_indicator_tick(int32_t slot, double time) {
  auto& module = renderModule();
  return module.layout.indicators.tick(module.scene, module.stamps, slot, time);
}
TARVO_EXPORT(_tarvo_scroll_indicator_fade_at) double tarvo_scroll_indicator_fade_at(int32_t slot) {
  return renderModule().layout.indicators.fadeAt(slot);
}
TARVO_EXPORT(_tarvo_scroll_indicator_animating) int32_t tarvo_scroll_indicator_animating(int32_t slot, double time) {
  return renderModule().layout.indicators.animating(slot, time);
}
TARVO_EXPORT(_tarvo_scroll_indicators_step) int32_t tarvo_scroll_indicators_step(double time) {
  auto& module = renderModule();
  return module.layout.indicators.step(module.scene, module.stamps, time);
}
// Only the start of the list is returned, without a length, so the caller has to know how many
// entries to read.
TARVO_EXPORT(_tarvo_scroll_indicators_changed) int32_t* tarvo_scroll_indicators_changed() {
  return renderModule().layout.indicators.changed().data();
}

TARVO_EXPORT(_tarvo_scene_set_fading_edges)
void tarvo_scene_set_fading_edges(int32_t slot, int32_t horizontal, double fadeLength, int32_t edgeMask) {
  auto& module = renderModule();
  module.layout.decorations.setFadingEdges(module.scene, module.stamps, slot, horizontal, fadeLength, edgeMask);
}
TARVO_EXPORT(_tarvo_scene_set_outline)
void tarvo_scene_set_outline(int32_t slot, int32_t style, float red, float green, float blue, float alpha, double width,
                             double offset) {
  auto& module = renderModule();
  // The style is the second argument of the export but the last field of the record, after the
  // colour, width and offset.
  module.layout.decorations.setOutline(module.scene, module.stamps, slot,
                                       {red, green, blue, alpha, width, offset, style});
}

}  // extern "C"
