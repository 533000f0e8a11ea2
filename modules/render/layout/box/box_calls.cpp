/*
 * Flat entry points for box painting that take plain numbers, integer flags and raw pointers. Each
 * one returns early on a null canvas, packs its arguments into the struct or braces the drawing
 * function expects, and forwards the call. Integer flags count as true when nonzero. Radii travel
 * as top left, top right, bottom right, bottom left, and border widths as top, right, bottom,
 * left; the arguments are mostly of one type, so a swapped pair still compiles. Painting that
 * needs the border cache or the services takes them from BoxPainting.
 */
#include "layout/box/box_calls.h"

#include "layout/box/box_border.h"
#include "layout/box/box_decorations.h"
#include "layout/box/box_fill.h"

namespace tarvo::render::box {

void callBoxClip(gfx::Canvas* canvas, double x, double y, double width, double height, double tl, double tr, double br,
                 double bl, double smoothing) {
  if (!canvas) return;
  // Nothing here saves the canvas, so the narrowed clip stays in force until the caller restores
  // it.
  clipRRect(*canvas, {tl, tr, br, bl}, gfx::ClipOp::kIntersect, false, x, y, width, height, smoothing);
}

void callBoxClipPadding(gfx::Canvas* canvas, double x, double y, double width, double height, double tl, double tr,
                        double br, double bl, double smoothing, double borderTop, double borderRight,
                        double borderBottom, double borderLeft) {
  if (!canvas) return;
  clipPadding(*canvas, x, y, width, height, {tl, tr, br, bl}, smoothing, borderTop, borderRight, borderBottom,
              borderLeft);
}

std::int32_t callBoxFill(BoxPainting& painting, gfx::Canvas* canvas, float red, float green, float blue, float alpha,
                         double x, double y, double width, double height, double tl, double tr, double br, double bl,
                         double smoothing, std::int32_t antiAlias, std::int32_t blendMode, gfx::Shader* shader,
                         gfx::Blender* blender, std::int32_t layerBlend, double pixelScale) {
  if (!canvas) return 0;
  BoxFill fill;
  fill.color = {red, green, blue, alpha};
  fill.x = x;
  fill.y = y;
  fill.width = width;
  fill.height = height;
  fill.radii = {tl, tr, br, bl};
  fill.smoothing = smoothing;
  fill.antiAlias = antiAlias != 0;
  fill.blendMode = blendMode;
  // The arguments are raw pointers while fill holds references, which are dropped when it goes out
  // of scope; the caller's own references are separate.
  fill.shader = gfx::Ref<gfx::Shader>::retain(shader);
  fill.blender = gfx::Ref<gfx::Blender>::retain(blender);
  fill.layerBlend = layerBlend != 0;
  return fillBox(*canvas, fill, pixelScale, painting.services);
}

std::int32_t callBoxDraw(gfx::Canvas* canvas, const gfx::Paint* paint, double x, double y, double width, double height,
                         double tl, double tr, double br, double bl, double smoothing) {
  // Both pointers are dereferenced, so a null paint is refused as well and answers 0.
  if (!canvas || !paint) return 0;
  return drawShape(*canvas, *paint, {tl, tr, br, bl}, x, y, width, height, smoothing);
}

std::int32_t callBoxBorder(BoxPainting& painting, gfx::Canvas* canvas, double scale, double x, double y, double width,
                           double height, double tl, double tr, double br, double bl, double smoothing,
                           std::int32_t style, std::int32_t uniformColor, std::int32_t snap, std::int32_t stroke,
                           std::int32_t pixelAligned, double top, double right, double bottom, double left,
                           const std::array<float, 16>& colors) {
  if (!canvas) return 0;
  BoxBorder b;
  b.scale = scale;
  b.x = x;
  b.y = y;
  b.width = width;
  b.height = height;
  b.radii = {tl, tr, br, bl};
  b.smoothing = smoothing;
  // Passed on unchecked: drawBorder takes only 0 as solid, and numbers other than 1 and 2 get no
  // dashes.
  b.style = style;
  b.uniformColor = uniformColor != 0;
  b.snap = snap != 0;
  b.stroke = stroke != 0;
  b.pixelAligned = pixelAligned != 0;
  b.top = top;
  b.right = right;
  b.bottom = bottom;
  b.left = left;
  // Four floats per side, red, green, blue, alpha, with sides in the order top, right, bottom,
  // left: the blue of the left side is at 3 * 4 + 2 = 14.
  for (int i = 0; i < 4; ++i) b.colors[i] = {colors[i * 4], colors[i * 4 + 1], colors[i * 4 + 2], colors[i * 4 + 3]};
  // A result of 0 does not mean that nothing was drawn; the raster cache and the device-pixel
  // lines answer 0 too.
  return drawBorder(*canvas, b, painting.borderCache, painting.services).value;
}

void callBoxOutline(gfx::Canvas* canvas, float red, float green, float blue, float alpha, double x, double y,
                    double width, double height, double outlineWidth, double outlineOffset, double tl, double tr,
                    double br, double bl, std::int32_t style) {
  if (!canvas) return;
  // Filled by position, so this list must follow the order of the struct's fields; the same holds
  // for the two calls below.
  drawOutline(*canvas,
              {{red, green, blue, alpha}, x, y, width, height, outlineWidth, outlineOffset, {tl, tr, br, bl}, style});
}

void callBoxScrollIndicator(gfx::Canvas* canvas, double x, double y, double width, double height,
                            std::int32_t horizontal, double offset, double length, double thickness, double inset,
                            double radius, float alpha, std::int32_t light, std::int32_t atLeft) {
  if (!canvas) return;
  drawScrollIndicatorBar(*canvas, {x, y, width, height, horizontal != 0, offset, length, thickness, inset, radius,
                                   alpha, light != 0, atLeft != 0});
}

void callBoxFadingEdges(BoxPainting& painting, gfx::Canvas* canvas, double x, double y, double width, double height,
                        std::int32_t horizontal, double length, std::int32_t edges) {
  if (!canvas) return;
  drawFadingEdges(*canvas, {x, y, width, height, horizontal != 0, length, edges}, painting.services);
}

}  // namespace tarvo::render::box
