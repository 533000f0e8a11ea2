/*
 * Measures how far a laid-out paragraph reaches, in paragraph coordinates with y down. One query
 * joins line boxes, font-wide boxes and glyph outlines; the other takes outlines alone and gives
 * no result when one cannot be loaded. Both read the paragraph's lines, so layout must come first.
 * Loading an outline changes the size and transform of the typeface's FT_Face.
 */
#include "text/paragraph_bounds.h"

#include <algorithm>
#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "text/typeface.h"

namespace tarvo::render::text {

std::optional<TextBounds> outlineBounds(const Typeface& typeface, float size, uint32_t glyph) {
  FT_Face face = typeface.ftFace();
  if (face == nullptr || !(size > 0)) return std::nullopt;
  // Sizes are 26.6 fixed point, so 12.5 becomes 800; at 72 dpi a point equals a pixel.
  if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72) != 0) return std::nullopt;
  FT_Set_Transform(face, nullptr, nullptr);
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return std::nullopt;
  const FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return std::nullopt;
  // A glyph without points, such as a space, succeeds with a default box, so it doesn't count as
  // missing.
  if (slot->outline.n_points == 0) return TextBounds{};
  FT_BBox box;
  FT_Outline_Get_CBox(&slot->outline, &box);
  // FreeType's y points up: a yMax of 640 becomes a top of -10. The control box also covers
  // off-curve points, so it can exceed the ink.
  return TextBounds{float(box.xMin) / 64, -float(box.yMax) / 64, float(box.xMax) / 64, -float(box.yMin) / 64};
}

namespace {

// Joins the outlines of every glyph into ink; false when a glyph has none.
bool joinGlyphs(const Paragraph& paragraph, TextBounds& ink) {
  bool usable = true;
  for (const ShapedLine& line : paragraph.shapedLines()) {
    for (const ShapedLine::Run& run : line.runs) {
      if (run.run == nullptr || !run.run->typeface) continue;  // placeholders draw no glyphs
      for (size_t g = 0; g < run.glyphs.size(); ++g) {
        const std::optional<TextBounds> b = outlineBounds(*run.run->typeface, run.run->fontSize, run.glyphs[g]);
        if (!b) {
          // Keeps joining after a miss, because paragraphVisualBounds uses whatever was gathered.
          usable = false;
          continue;
        }
        if (b->empty()) continue;
        ink.join({b->left + run.x[g], b->top + run.y[g], b->right + run.x[g], b->bottom + run.y[g]});
      }
    }
  }
  return usable;
}

}  // namespace

void TextBounds::join(const TextBounds& b) {
  if (b.empty()) return;
  // Taking b whole keeps the empty box's own edges from stretching the result.
  if (empty()) {
    *this = b;
    return;
  }
  left = std::min(left, b.left);
  top = std::min(top, b.top);
  right = std::max(right, b.right);
  bottom = std::max(bottom, b.bottom);
}

TextBounds paragraphVisualBounds(const Paragraph& paragraph) {
  TextBounds bounds;
  const std::vector<LineMetricsResult> metrics = paragraph.lineMetrics();
  for (const LineMetricsResult& line : metrics) {
    const float left = float(line.left), right = float(line.left + line.width), baseline = float(line.baseline);
    bounds.join({left, baseline - float(line.ascent), right, baseline + float(line.descent)});
  }
  const std::vector<ShapedLine> lines = paragraph.shapedLines();
  for (size_t n = 0; n < lines.size() && n < metrics.size(); ++n) {
    const float left = float(metrics[n].left), right = float(metrics[n].left + metrics[n].width);
    for (const ShapedLine::Run& run : lines[n].runs) {
      if (run.run == nullptr || !run.run->typeface) continue;
      FT_Face face = run.run->typeface->ftFace();
      const float scale = run.run->fontSize / float(std::max(1, run.run->typeface->unitsPerEm()));
      // The font's top and bottom: the highest and lowest any of its glyphs reaches.
      const float top = -float(face->bbox.yMax) * scale, bottom = -float(face->bbox.yMin) * scale;
      const FontMetrics& m = run.run->font;
      // Leaves room for an underline: position 2 and thickness 1 reach at least 5 below the
      // baseline.
      const float low = std::max(bottom, m.underlinePosition + 3 * m.underlineThickness);
      bounds.join({left, lines[n].baseline + top, right, lines[n].baseline + low});
    }
  }
  // Only the outlines can widen the box sideways past the line's edges.
  joinGlyphs(paragraph, bounds);
  return bounds;
}

std::optional<TextBounds> paragraphGlyphInk(const Paragraph& paragraph) {
  TextBounds ink;
  if (!joinGlyphs(paragraph, ink)) return std::nullopt;
  return ink;
}

}  // namespace tarvo::render::text
