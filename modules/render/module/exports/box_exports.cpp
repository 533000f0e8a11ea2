// Exports of box painting: clips, fill, shape drawing, border, outline, scroll indicator bar
// and fading edges. Canvases are named by their handles (entered in the walk's canvas table);
// an unknown handle is ignored like a missing canvas. Paints, shaders and blenders are
// addresses of the caller's objects.
#include <array>
#include <cstdint>

#include "module/walk/module_box_services.h"

using tarvo::render::boxPainting;
using tarvo::render::moduleWalk;
namespace box = tarvo::render::box;
namespace gfx = tarvo::gfx;

// Sets the wasm export name apart from the C++ name: the exports carry a leading underscore that
// the functions lack. Renaming a function therefore leaves callers working, while changing the
// macro's argument breaks them.
#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

namespace {

// Looks the handle up anew on each call, so no canvas pointer is held between exports. The exports
// pass the result on without testing it, which leaves the null case to the box functions they
// call.
gfx::Canvas* canvasOf(int32_t handle) { return moduleWalk().canvases.find(handle); }

}  // namespace

extern "C" {

// The corner values run tl, tr, br, bl, clockwise, here and in the other exports. They are all
// doubles, so a swapped pair compiles without a warning and shows only on screen.
TARVO_EXPORT(_tarvo_box_clip)
void tarvo_box_clip(int32_t canvas, double x, double y, double width, double height, double tl, double tr, double br,
                    double bl, double smoothing) {
  box::callBoxClip(canvasOf(canvas), x, y, width, height, tl, tr, br, bl, smoothing);
}

// The border widths start at the top and run clockwise as well: top, right, bottom, left.
TARVO_EXPORT(_tarvo_box_clip_padding)
void tarvo_box_clip_padding(int32_t canvas, double x, double y, double width, double height, double tl, double tr,
                            double br, double bl, double smoothing, double borderTop, double borderRight,
                            double borderBottom, double borderLeft) {
  box::callBoxClipPadding(canvasOf(canvas), x, y, width, height, tl, tr, br, bl, smoothing, borderTop, borderRight,
                          borderBottom, borderLeft);
}

// Colour crosses as floats and geometry as doubles. The shader and blender pointers are 32-bit
// integers to a wasm32 caller; no reference is taken here, so both must outlive the call. The
// painter's integer result goes back unchanged.
TARVO_EXPORT(_tarvo_box_fill)
int32_t tarvo_box_fill(int32_t canvas, float red, float green, float blue, float alpha, double x, double y,
                       double width, double height, double tl, double tr, double br, double bl, double smoothing,
                       int32_t antiAlias, int32_t blendMode, gfx::Shader* shader, gfx::Blender* blender,
                       int32_t layerBlend, double pixelScale) {
  return box::callBoxFill(boxPainting(), canvasOf(canvas), red, green, blue, alpha, x, y, width, height, tl, tr, br, bl,
                          smoothing, antiAlias, blendMode, shader, blender, layerBlend, pixelScale);
}

// Draws with the caller's own paint, which is const here, and so needs neither colour arguments
// nor the shared box painting state.
TARVO_EXPORT(_tarvo_box_draw)
int32_t tarvo_box_draw(int32_t canvas, const gfx::Paint* paint, double x, double y, double width, double height,
                       double tl, double tr, double br, double bl, double smoothing) {
  return box::callBoxDraw(canvasOf(canvas), paint, x, y, width, height, tl, tr, br, bl, smoothing);
}

// The side colours cross as sixteen separate floats, so the caller needs no buffer in module
// memory for them. The side widths come before the colours and use the same order of sides.
TARVO_EXPORT(_tarvo_box_border)
int32_t tarvo_box_border(int32_t canvas, double scale, double x, double y, double width, double height, double tl,
                         double tr, double br, double bl, double smoothing, int32_t style, int32_t uniformColor,
                         int32_t snap, int32_t stroke, int32_t pixelAligned, double top, double right, double bottom,
                         double left, float topRed, float topGreen, float topBlue, float topAlpha, float rightRed,
                         float rightGreen, float rightBlue, float rightAlpha, float bottomRed, float bottomGreen,
                         float bottomBlue, float bottomAlpha, float leftRed, float leftGreen, float leftBlue,
                         float leftAlpha) {
  // Four floats for each side, in the order top, right, bottom, left, so a channel sits at side *
  // 4 + channel. The bottom side's green is 2 * 4 + 1 = 9. The order has to match what the border
  // painter reads.
  const std::array<float, 16> colors{topRed,    topGreen,   topBlue,   topAlpha,    rightRed,   rightGreen,
                                     rightBlue, rightAlpha, bottomRed, bottomGreen, bottomBlue, bottomAlpha,
                                     leftRed,   leftGreen,  leftBlue,  leftAlpha};
  return box::callBoxBorder(boxPainting(), canvasOf(canvas), scale, x, y, width, height, tl, tr, br, bl, smoothing,
                            style, uniformColor, snap, stroke, pixelAligned, top, right, bottom, left, colors);
}

// Width and offset of the outline come before the corner values, and there is no smoothing
// argument, unlike in the fill and the border.
TARVO_EXPORT(_tarvo_box_outline)
void tarvo_box_outline(int32_t canvas, float red, float green, float blue, float alpha, double x, double y,
                       double width, double height, double outlineWidth, double outlineOffset, double tl, double tr,
                       double br, double bl, int32_t style) {
  box::callBoxOutline(canvasOf(canvas), red, green, blue, alpha, x, y, width, height, outlineWidth, outlineOffset, tl,
                      tr, br, bl, style);
}

// Each value of the bar comes from the caller; no indicator record is read, in contrast to the
// draw by slot among the shadow exports.
TARVO_EXPORT(_tarvo_box_scroll_indicator)
void tarvo_box_scroll_indicator(int32_t canvas, double x, double y, double width, double height, int32_t horizontal,
                                double offset, double length, double thickness, double inset, double radius,
                                float alpha, int32_t light, int32_t atLeft) {
  box::callBoxScrollIndicator(canvasOf(canvas), x, y, width, height, horizontal, offset, length, thickness, inset,
                              radius, alpha, light, atLeft);
}

// Gets the shared box painting state as the fill and the border do; the edges value is passed
// through as a plain integer, without a range check here.
TARVO_EXPORT(_tarvo_box_fading_edges)
void tarvo_box_fading_edges(int32_t canvas, double x, double y, double width, double height, int32_t horizontal,
                            double length, int32_t edges) {
  box::callBoxFadingEdges(boxPainting(), canvasOf(canvas), x, y, width, height, horizontal, length, edges);
}

}  // extern "C"
