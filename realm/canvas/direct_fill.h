// Opaque colour fills and clears of pixel-aligned rectangles, written straight into a canvas's
// pixels.
//
// Most small drawings a page makes are such rectangles (fillRect of whole pixels), and through
// cairo each costs a saved state, a path, a source pattern and a channel swap of its box both
// ways for a handful of pixels. Where the result is exactly what cairo would leave (full
// coverage inside, none outside, a colour that replaces what lies under it), the pixels are
// written here instead.
#pragma once

#include <span>

#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/draw_state.h"

namespace tarvo::realm::canvas {

// Fills `records` (path data as drawPath takes it) with the state's fill colour when the path
// is one rectangle whose device corners are whole pixels, the colour is opaque under the
// global alpha, the operator is source-over, nothing casts a shadow and the canvas's clip is
// a pixel rectangle. Answers whether it did; when not, nothing was touched.
bool fillPixelRectangle(CanvasSurface& canvas, std::span<const double> records, const DrawState& state);

// Clears `records` (as drawPath's "clear" does) to transparent black when the path is such a
// rectangle and the clip a pixel rectangle: the clearRect of whole pixels each frame starts
// with. Answers whether it did; when not, nothing was touched.
bool clearPixelRectangle(CanvasSurface& canvas, std::span<const double> records);

}  // namespace tarvo::realm::canvas
