// Text in a canvas font: measuring a line and drawing it filled or stroked.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <array>
#include <optional>
#include <string>

#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/draw_state.h"

namespace tarvo::realm::canvas {

struct CanvasFont {
  std::string family;
  double size = 10;     // canvas pixels
  double weight = 400;  // CSS scale
  bool italic = false;
};
CanvasFont fontOf(JSContextRef ctx, JSValueRef value);

// Advance, font ascent and descent, ink left, right, above and below the baseline, and
// the size split by the font's typographic ascender and descender.
std::array<double, 9> measureText(const std::string& text, const CanvasFont& font);

// (x, y) is the left end of the alphabetic baseline. A maxWidth narrower than the text
// squeezes it horizontally; one that is not positive and finite draws nothing.
void drawText(CanvasSurface& canvas, bool stroke, const std::string& text, const CanvasFont& font, double x, double y,
              std::optional<double> maxWidth, const DrawState& state);

}  // namespace tarvo::realm::canvas
