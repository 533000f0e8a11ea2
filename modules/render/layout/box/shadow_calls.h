// The shadow painting exports with their arguments in the order scripts pass them, once the
// module has turned 32-bit addresses into objects. Export shims call these. A canvas of 0 is
// not valid input: the call is ignored (and answers 0).
#pragma once

#include "layout/box/box_calls.h"

#include "gfx/effects.h"

#include <cstdint>

namespace tarvo::render::box {

std::int32_t callBoxShadow(gfx::Canvas* canvas, float red, float green, float blue, float alpha,
                           gfx::MaskFilter* maskFilter, std::int32_t antiAlias, double smoothing, std::int32_t clipOut,
                           double x, double y, double width, double height, double tl, double tr, double br, double bl,
                           std::int32_t plainRoundedRect, double shadowX, double shadowY, double shadowWidth,
                           double shadowHeight, double shadowTl, double shadowTr, double shadowBr, double shadowBl);
void callBoxShadowInset(gfx::Canvas* canvas, float red, float green, float blue, float alpha,
                        gfx::MaskFilter* maskFilter, double smoothing, double x, double y, double width, double height,
                        double tl, double tr, double br, double bl, double offsetX, double offsetY, double spread,
                        double blurRadius);
void callBoxElevationShadow(gfx::Canvas* canvas, float red, float green, float blue, float alpha, double scale,
                            double elevation, double lightX, double lightHeight, double lightRadius, double x, double y,
                            double width, double height, double tl, double tr, double br, double bl, double smoothing);
void callBoxLayerShadow(BoxPainting& painting, gfx::Canvas* canvas, float red, float green, float blue, float alpha,
                        double smoothing, double sigma, double x, double y, double width, double height, double tl,
                        double tr, double br, double bl, double offsetX, double offsetY, std::int32_t snap);

}  // namespace tarvo::render::box
