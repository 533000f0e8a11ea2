// Where a laid-out paragraph's ink may fall: the visual bounds (line boxes, each style run's
// font extent and underline, every glyph's outline) and the ink of the glyph outlines alone.
#pragma once

#include <optional>

#include "text/paragraph.h"

namespace tarvo::render::text {

struct TextBounds {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return !(left < right && top < bottom); }
  // Joins b (an empty b adds nothing; an empty rectangle takes b whole).
  void join(const TextBounds& b);
};

// A glyph's outline bounds at a size, relative to its origin (y down); none when the glyph has
// no outline. An outline without points (a space) has empty bounds.
std::optional<TextBounds> outlineBounds(const Typeface& typeface, float size, uint32_t glyph);

// The join of every line's box (left, baseline - ascent, left + width, baseline + descent),
// every style run's extent on its line (font top to the lower of font bottom and the underline
// with three thicknesses) and every glyph's outline bounds, in paragraph coordinates.
TextBounds paragraphVisualBounds(const Paragraph& paragraph);
// The join of every glyph's outline bounds (empty when no glyph has ink); none when a glyph
// has no outline (a bitmap glyph, or one its face cannot load).
std::optional<TextBounds> paragraphGlyphInk(const Paragraph& paragraph);

}  // namespace tarvo::render::text
