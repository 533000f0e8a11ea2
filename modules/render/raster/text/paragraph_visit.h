// What painting a laid-out paragraph visits, shared by the pixel painter and the canvas
// painter: every glyph at its pen position, and every decoration line.
#pragma once

#include "text/paragraph.h"
#include "text/pixel_grid.h"

#include <algorithm>
#include <cmath>

namespace tarvo::render::text {

// Calls visit(line, piece, run, style, glyph, x, y) for every glyph of the paragraph on
// screen, its pen at (x, y) with the paragraph's top-left at (originX, originY). The grid
// switches snap pens to the grid pixelScale names; without the subpixel switch pens go to
// whole pixels when wholePixels is set (a painter that places glyphs itself leaves that to
// its rasteriser).
// lineWanted(line) may leave out lines (those a painter knows are not visible).
template <typename Visit, typename LineWanted>
void forEachPaintedGlyph(const Paragraph& paragraph, float originX, float originY, float pixelScale, bool wholePixels,
                         Visit&& visit, LineWanted&& lineWanted) {
  const ParagraphStyle& paragraphStyle = paragraph.style();
  const GridSnap snap{paragraphStyle.coreTextGlyphs, paragraphStyle.coreTextHorizontalPhases,
                      paragraphStyle.localBaselineScale};
  const auto& runs = paragraph.runs();
  const auto& clusters = paragraph.clusters();
  const auto& blocks = paragraph.blocks();
  for (const Line& line : paragraph.lines()) {
    if (!lineWanted(line)) continue;
    const float baseline = originY + line.offsetY + line.extent.baseline();
    for (const LinePiece& piece : line.pieces) {
      const ShapedRun& run = runs[piece.run];
      if (!run.typeface || run.placeholder >= 0) continue;
      const float pieceX = originX + line.offsetX + piece.drawX - run.positions[piece.glyphStart];
      for (size_t g = piece.glyphStart; g < piece.glyphEnd; ++g) {
        float shift = 0;
        if (!piece.ellipsis) {
          const int c = paragraph.clusterAt(run.clusters[g]);
          if (c < 0 || clusters[size_t(c)].hardBreak) continue;
          shift = line.shiftOf(size_t(c));
        }
        float x = pieceX + run.positions[g] + run.offsetX[g] + shift;
        float y = baseline + run.offsetY[g] + run.baselineShift;
        // With the subpixel switch off glyphs sit on whole pixels, unless phase snapping
        // gives their run sub-pixel positions again.
        bool subpixel = paragraphStyle.subpixelEnabled;
        if (snap.active()) {
          GridRun one{run.fontSize, false, {x}, {y}};
          if (snapRunToPixelGrid(one, 0, 0, GridMatrix{}, pixelScale, snap)) {
            x = one.x[0];
            y = one.y[0];
            subpixel = subpixel || one.subpixel;
          }
        }
        if (!subpixel && wholePixels) x = std::floor(x + 0.5f);
        visit(line, piece, run, blocks[run.styleIndex].style, run.glyphs[g], x, y);
      }
    }
  }
}

template <typename Visit>
void forEachPaintedGlyph(const Paragraph& paragraph, float originX, float originY, float pixelScale, bool wholePixels,
                         Visit&& visit) {
  forEachPaintedGlyph(paragraph, originX, originY, pixelScale, wholePixels, visit, [](const Line&) { return true; });
}

// One decoration line of a run piece: from left to right, centred at y, thickness thick.
struct DecorationLine {
  const TextStyle* style;
  Color color;
  float left, right, y, thickness;
  float fontSize;
};

// Calls visit(DecorationLine) for every underline, overline and line-through of the
// paragraph. Decorations end with the text: the spaces after a soft break are not decorated.
template <typename Visit>
void forEachDecoration(const Paragraph& paragraph, float originX, float originY, Visit&& visit) {
  const auto& runs = paragraph.runs();
  const auto& clusters = paragraph.clusters();
  const auto& blocks = paragraph.blocks();
  for (const Line& line : paragraph.lines()) {
    const float baseline = originY + line.offsetY + line.extent.baseline();
    for (const LinePiece& piece : line.pieces) {
      const ShapedRun& run = runs[piece.run];
      const TextStyle& style = blocks[run.styleIndex].style;
      if (!style.decoration || run.placeholder >= 0) continue;
      const FontMetrics& m = run.font;
      const float thickness = std::max(1.0f / 16, m.underlineThickness * std::max(0.0f, style.decorationThickness));
      const Color color = style.decorationColor.a > 0 ? style.decorationColor : style.color;
      float textWidth = piece.width;
      if (!piece.ellipsis && !run.rtl()) {
        for (size_t c = std::max(piece.clusterStart, line.clusterEnd); c < piece.clusterEnd; ++c) {
          textWidth -= clusters[c].width;
        }
      }
      const float left = originX + line.offsetX + piece.x, right = left + textWidth;
      const float base = baseline + run.baselineShift;
      auto one = [&](float center) { visit(DecorationLine{&style, color, left, right, center, thickness, run.fontSize}); };
      if (style.decoration & kUnderline) one(base + m.underlinePosition + thickness / 2);
      if (style.decoration & kOverline) one(base + m.ascent + thickness / 2);
      if (style.decoration & kLineThrough) one(base + m.strikeoutPosition + thickness / 2);
    }
  }
}

}  // namespace tarvo::render::text
