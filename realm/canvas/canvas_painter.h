// Setting a paint as cairo's source, and drawing a shape with the state's alpha, blending
// and shadow into a canvas.
#pragma once

#include <cairo.h>

#include <functional>

#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/draw_state.h"

namespace tarvo::realm::canvas {

// Operators that cairo applies across the whole clip (a transparent source outside the
// shape); paintShape draws them within the shape by other means than drawing straight.
bool reachesBeyondShape(cairo_operator_t op);

// Whether the call draws its shadow, and the alpha that colour paints carry themselves.
struct DrawPlan {
  bool shadow = false;
  double sourceAlpha = 1;
  bool scriptOrder = false;  // drawn with the pixels left R,G,B,A (drawsInScriptOrder)
};
DrawPlan planDrawing(const DrawState& state);

// Whether `paint` can be drawn with the canvas's pixels left in the script's R,G,B,A order: a
// colour, no shadow, an operator that treats the colour channels alike. cairo then takes the
// pixels for B,G,R,A and the colour with red and blue exchanged (setCanvasPaint's
// `scriptOrder`), which leaves exactly the bytes of the swapped drawing without swapping its
// box both ways. The caller answers for its coverage treating the channels alike too.
bool drawsInScriptOrder(const DrawState& state, const Paint& paint, const DrawPlan& plan);

// Sets a colour or pattern paint as the source of `cr` in its current user space. A
// pattern repeating along one axis only adds a clip band to `cr` (so call this before
// the shape's path is built). Gradients are set with setGradientSource.
void setCanvasPaint(cairo_t* cr, const Paint& paint, double sourceAlpha, cairo_filter_t filter,
                    bool scriptOrder = false);
// False when the gradient draws nothing (a linear one whose ends are the same point).
bool setGradientSource(cairo_t* cr, const Gradient& gradient, double sourceAlpha);

// Draws `draw` (which fills, strokes or shows with cairo's current source) with the
// state's blending, global alpha and shadow. `shapeBox` is the device box it can touch.
// `colourSource`: the source already carries the global alpha (a colour or gradient set with
// planDrawing's sourceAlpha), so it is not applied again.
void paintShape(CanvasSurface& canvas, const DrawState& state, const DrawPlan& plan, bool colourSource,
                PixelBox shapeBox, const std::function<void(cairo_t*)>& draw);

}  // namespace tarvo::realm::canvas
