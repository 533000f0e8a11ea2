// The drawing calls on a canvas: paths, clips, images.
#pragma once

#include <span>
#include <string>

#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/draw_state.h"

namespace tarvo::realm::canvas {

enum class PathOperation { Fill, Stroke, Clear };

void drawPath(CanvasSurface& canvas, PathOperation operation, std::span<const double> records, bool evenOdd,
              const DrawState& state);
void clipPath(CanvasSurface& canvas, std::span<const double> records, bool evenOdd);

// Line width, cap, join, miter limit and dashes; unusable values keep cairo's defaults
// (a bad dash list would otherwise end the context).
void applyLineStyle(cairo_t* cr, const DrawState& state);

// The premultiplied R,G,B,A source as a cairo image (copied); nothing when the bytes do
// not hold width × height pixels.
app::CairoPtr<cairo_surface_t> imageOfPixels(std::span<const uint8_t> bytes, double width, double height);

struct ImageRects {
  double sx, sy, sw, sh, dx, dy, dw, dh;
};
void drawImage(CanvasSurface& canvas, cairo_surface_t* image, const ImageRects& rects, const DrawState& state);

}  // namespace tarvo::realm::canvas
