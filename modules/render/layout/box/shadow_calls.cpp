/*
 * Flat entry points for the box shadows: each packs its scalar arguments into the matching shadow
 * struct and hands it to the drawing code. A null canvas ends the call before anything is built.
 * Integer flags count as true for any non-zero value, and corner radii run top-left, top-right,
 * bottom-right, bottom-left throughout. Three of the calls need only their arguments, while the
 * layer shadow also goes through the cache held by the painting object.
 */
#include "layout/box/shadow_calls.h"

#include "layout/box/box_shadows.h"

namespace tarvo::render::box {

std::int32_t callBoxShadow(gfx::Canvas* canvas, float red, float green, float blue, float alpha,
                           gfx::MaskFilter* maskFilter, std::int32_t antiAlias, double smoothing, std::int32_t clipOut,
                           double x, double y, double width, double height, double tl, double tr, double br, double bl,
                           std::int32_t plainRoundedRect, double shadowX, double shadowY, double shadowWidth,
                           double shadowHeight, double shadowTl, double shadowTr, double shadowBr, double shadowBl) {
  // A null canvas returns 0; otherwise the result is whatever the outer shadow drawing returns.
  if (!canvas) return 0;
  OuterShadow s;
  s.color = {red, green, blue, alpha};
  // The caller keeps its reference; the paint holds one more for the call.
  s.maskFilter = gfx::Ref<gfx::MaskFilter>::retain(maskFilter);
  s.antiAlias = antiAlias != 0;
  s.smoothing = smoothing;
  s.clipOut = clipOut != 0;
  // The box and the shadow shape arrive as separate rectangles with their own radii, so any offset
  // or spread must already be in the shadow's numbers.
  s.box = {x, y, width, height};
  s.boxRadii = {tl, tr, br, bl};
  s.plainRoundedRect = plainRoundedRect != 0;
  s.shadow = {shadowX, shadowY, shadowWidth, shadowHeight};
  s.shadowRadii = {shadowTl, shadowTr, shadowBr, shadowBl};
  return drawOuterShadow(*canvas, s);
}

void callBoxShadowInset(gfx::Canvas* canvas, float red, float green, float blue, float alpha,
                        gfx::MaskFilter* maskFilter, double smoothing, double x, double y, double width, double height,
                        double tl, double tr, double br, double bl, double offsetX, double offsetY, double spread,
                        double blurRadius) {
  if (!canvas) return;
  InsetShadow s;
  s.color = {red, green, blue, alpha};
  // Retained as in the outer shadow: s releases its own reference on return and leaves the
  // caller's intact.
  s.maskFilter = gfx::Ref<gfx::MaskFilter>::retain(maskFilter);
  s.smoothing = smoothing;
  s.box = {x, y, width, height};
  s.radii = {tl, tr, br, bl};
  // Here offset, spread and blur radius are passed on as they are, beside the box rather than
  // worked into a second rectangle.
  s.offsetX = offsetX;
  s.offsetY = offsetY;
  s.spread = spread;
  s.blurRadius = blurRadius;
  drawInsetShadow(*canvas, s);
}

void callBoxElevationShadow(gfx::Canvas* canvas, float red, float green, float blue, float alpha, double scale,
                            double elevation, double lightX, double lightHeight, double lightRadius, double x, double y,
                            double width, double height, double tl, double tr, double br, double bl, double smoothing) {
  if (!canvas) return;
  ElevationShadow s;
  // There is no mask filter in this call; the shadow is described by the elevation and the light's
  // position, height and radius.
  s.color = {red, green, blue, alpha};
  s.scale = scale;
  s.elevation = elevation;
  s.lightX = lightX;
  s.lightHeight = lightHeight;
  s.lightRadius = lightRadius;
  s.box = {x, y, width, height};
  s.radii = {tl, tr, br, bl};
  s.smoothing = smoothing;
  drawElevationShadow(*canvas, s);
}

// The painting object must outlive the call and be the same one between draws for cached images to
// be reused, since the cache lives in it and not in the struct built here.
void callBoxLayerShadow(BoxPainting& painting, gfx::Canvas* canvas, float red, float green, float blue, float alpha,
                        double smoothing, double sigma, double x, double y, double width, double height, double tl,
                        double tr, double br, double bl, double offsetX, double offsetY, std::int32_t snap) {
  if (!canvas) return;
  LayerShadow s;
  s.color = {red, green, blue, alpha};
  s.smoothing = smoothing;
  s.sigma = sigma;
  s.x = x;
  s.y = y;
  s.width = width;
  s.height = height;
  s.radii = {tl, tr, br, bl};
  // The offset stays apart from the position instead of being added to x and y, so the drawing
  // code receives both.
  s.offsetX = offsetX;
  s.offsetY = offsetY;
  s.snap = snap != 0;
  painting.layerShadows.draw(*canvas, s, painting.services);
}

}  // namespace tarvo::render::box
