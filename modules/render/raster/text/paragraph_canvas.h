// Painting a laid-out paragraph through the drawing layer: its backgrounds, shadows, glyphs
// and decorations become ordinary canvas draws (rects, glyph runs, lines and paths), so a
// paragraph records into pictures and rasterises like any other drawing.
#pragma once

#include "text/paragraph.h"

#include "gfx/canvas.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tarvo::render::text {

// The drawing layer's handle of a typeface (0 when it has none; its glyphs are then left out).
using TypefaceHandleFor = std::function<uint32_t(const std::shared_ptr<Typeface>&)>;

// Draws the paragraph with its top-left corner at (x, y) in the canvas's local coordinates.
// pixelScale is the factor from local units to the pixel grid the text lands on, for the
// paragraph's grid switches (0 leaves glyph pens alone).
void drawParagraph(const Paragraph& paragraph, gfx::Canvas& canvas, float x, float y, const TypefaceHandleFor& handles,
                   float pixelScale = 1.0f);

}  // namespace tarvo::render::text
