// Exports of the box shadow painters (outer, inset, elevation and the cached layer shadow) and
// of the scroll indicator draw, which realm scripts call directly. Canvases are named by their
// handles (entered in the walk's canvas table); an unknown handle is ignored. Mask filters are
// addresses of the caller's objects: the painter takes its own reference for the call.
#include <cstdint>

#include "layout/box/box_calls.h"
#include "layout/box/shadow_calls.h"
#include "module/walk/module_box_services.h"

using tarvo::render::boxPainting;
using tarvo::render::moduleWalk;
using tarvo::render::renderModule;
namespace box = tarvo::render::box;
namespace gfx = tarvo::gfx;

// The string made from the argument is what callers import; the C++ function name below it plays
// no part in the export.
#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

namespace {

// May return null for a handle that is not in the table; the exports hand that on to the shadow
// painters as it is.
gfx::Canvas* canvasOf(int32_t handle) { return moduleWalk().canvases.find(handle); }

// Going through uint32_t keeps an address in the upper half of memory from being sign-extended
// where pointers are wider: -16 stands for 0xFFFFFFF0. A handle of 0 becomes a null filter. The
// result is borrowed from the caller.
gfx::MaskFilter* maskFilterOf(int32_t handle) {
  return reinterpret_cast<gfx::MaskFilter*>(static_cast<std::uintptr_t>(static_cast<uint32_t>(handle)));
}

}  // namespace

extern "C" {

// Takes two rounded rectangles of eight doubles each: first the box, then the shadow's own,
// already placed and sized by the caller. The plainRoundedRect flag stands between them, so the
// groups must keep their order.
TARVO_EXPORT(_tarvo_box_shadow)
int32_t tarvo_box_shadow(int32_t canvas, float red, float green, float blue, float alpha, int32_t maskFilter,
                         int32_t antiAlias, double smoothing, int32_t clipOut, double x, double y, double width,
                         double height, double tl, double tr, double br, double bl, int32_t plainRoundedRect,
                         double shadowX, double shadowY, double shadowWidth, double shadowHeight, double shadowTl,
                         double shadowTr, double shadowBr, double shadowBl) {
  return box::callBoxShadow(canvasOf(canvas), red, green, blue, alpha, maskFilterOf(maskFilter), antiAlias, smoothing,
                            clipOut, x, y, width, height, tl, tr, br, bl, plainRoundedRect, shadowX, shadowY,
                            shadowWidth, shadowHeight, shadowTl, shadowTr, shadowBr, shadowBl);
}

// Unlike the outer shadow, this one receives offset, spread and blur radius and no finished shadow
// rectangle. The mask filter is passed beside the blur radius, so the caller supplies both.
TARVO_EXPORT(_tarvo_box_shadow_inset)
void tarvo_box_shadow_inset(int32_t canvas, float red, float green, float blue, float alpha, int32_t maskFilter,
                            double smoothing, double x, double y, double width, double height, double tl, double tr,
                            double br, double bl, double offsetX, double offsetY, double spread, double blurRadius) {
  box::callBoxShadowInset(canvasOf(canvas), red, green, blue, alpha, maskFilterOf(maskFilter), smoothing, x, y, width,
                          height, tl, tr, br, bl, offsetX, offsetY, spread, blurRadius);
}

// Has no mask filter argument: the painter gets the elevation, the light's position and radius,
// and the scale to work from.
TARVO_EXPORT(_tarvo_box_elevation_shadow)
void tarvo_box_elevation_shadow(int32_t canvas, float red, float green, float blue, float alpha, double scale,
                                double elevation, double lightX, double lightHeight, double lightRadius, double x,
                                double y, double width, double height, double tl, double tr, double br, double bl,
                                double smoothing) {
  box::callBoxElevationShadow(canvasOf(canvas), red, green, blue, alpha, scale, elevation, lightX, lightHeight,
                              lightRadius, x, y, width, height, tl, tr, br, bl, smoothing);
}

// Takes a sigma in place of a mask filter, and is the one shadow export here that passes the
// shared box painting state.
TARVO_EXPORT(_tarvo_box_layer_shadow)
void tarvo_box_layer_shadow(int32_t canvas, float red, float green, float blue, float alpha, double smoothing,
                            double sigma, double x, double y, double width, double height, double tl, double tr,
                            double br, double bl, double offsetX, double offsetY, int32_t snap) {
  box::callBoxLayerShadow(boxPainting(), canvasOf(canvas), red, green, blue, alpha, smoothing, sigma, x, y, width,
                          height, tl, tr, br, bl, offsetX, offsetY, snap);
}

// The slot's indicator bar as it stands after its last advance; nothing while it is hidden.
TARVO_EXPORT(_tarvo_scroll_indicator_draw)
void tarvo_scroll_indicator_draw(int32_t canvas, int32_t slot, double x, double y, double width, double height) {
  // Only reads the record, so the slot has to be advanced before this call for the bar to move.
  const tarvo::render::layout::ScrollIndicator* bar = renderModule().layout.indicators.record(slot);
  // Written as a negated comparison so that a NaN alpha also counts as hidden; a plain alpha <= 0
  // would let it through to the painter.
  if (bar == nullptr || !(bar->alpha > 0)) return;
  const tarvo::render::layout::ScrollIndicatorParameters& p = bar->parameters;
  // The rectangle comes from the caller, the rest from the record: thumbPosition and thumbLength
  // fill the offset and length places, and leftSide the last one. The alpha is narrowed because
  // the painter takes a float.
  box::callBoxScrollIndicator(canvasOf(canvas), x, y, width, height, p.horizontal, bar->thumbPosition, bar->thumbLength,
                              p.thickness, p.edgeInset, p.cornerRadius, static_cast<float>(bar->alpha), p.light,
                              p.leftSide);
}

}  // extern "C"
