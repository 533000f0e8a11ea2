// The box painting exports with their arguments in the order scripts pass them, once the
// module has turned 32-bit addresses into objects. The export shims call these. A canvas (or
// paint) of 0 is not valid input: the call is ignored and answers 0.
#pragma once

#include "layout/box/border_raster_cache.h"
#include "layout/box/box_services.h"
#include "layout/box/layer_shadow.h"

#include <array>
#include <cstdint>

namespace tarvo::render::box {

// What the box exports keep for the module's lifetime.
struct BoxPainting {
  explicit BoxPainting(BoxServices& s) : services(s) {}
  BoxServices& services;
  BorderRasterCache borderCache;
  LayerShadowCache layerShadows;
};

void callBoxClip(gfx::Canvas* canvas, double x, double y, double width, double height, double tl, double tr, double br,
                 double bl, double smoothing);
void callBoxClipPadding(gfx::Canvas* canvas, double x, double y, double width, double height, double tl, double tr,
                        double br, double bl, double smoothing, double borderTop, double borderRight,
                        double borderBottom, double borderLeft);
std::int32_t callBoxFill(BoxPainting& painting, gfx::Canvas* canvas, float red, float green, float blue, float alpha,
                         double x, double y, double width, double height, double tl, double tr, double br, double bl,
                         double smoothing, std::int32_t antiAlias, std::int32_t blendMode, gfx::Shader* shader,
                         gfx::Blender* blender, std::int32_t layerBlend, double pixelScale);
std::int32_t callBoxDraw(gfx::Canvas* canvas, const gfx::Paint* paint, double x, double y, double width, double height,
                         double tl, double tr, double br, double bl, double smoothing);
// colors: top, right, bottom, left, each red, green, blue, alpha.
std::int32_t callBoxBorder(BoxPainting& painting, gfx::Canvas* canvas, double scale, double x, double y, double width,
                           double height, double tl, double tr, double br, double bl, double smoothing,
                           std::int32_t style, std::int32_t uniformColor, std::int32_t snap, std::int32_t stroke,
                           std::int32_t pixelAligned, double top, double right, double bottom, double left,
                           const std::array<float, 16>& colors);
void callBoxOutline(gfx::Canvas* canvas, float red, float green, float blue, float alpha, double x, double y,
                    double width, double height, double outlineWidth, double outlineOffset, double tl, double tr,
                    double br, double bl, std::int32_t style);
void callBoxScrollIndicator(gfx::Canvas* canvas, double x, double y, double width, double height,
                            std::int32_t horizontal, double offset, double length, double thickness, double inset,
                            double radius, float alpha, std::int32_t light, std::int32_t atLeft);
void callBoxFadingEdges(BoxPainting& painting, gfx::Canvas* canvas, double x, double y, double width, double height,
                        std::int32_t horizontal, double length, std::int32_t edges);

}  // namespace tarvo::render::box
