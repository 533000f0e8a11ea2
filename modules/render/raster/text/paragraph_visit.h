// What painting a laid-out paragraph visits: every glyph at its pen position on a canvas (the
// pixel painter keeps its own loop of the same walk, magnified for scene text), every
// decoration line (both painters), the lines that can reach a clip, and the synthetic styles
// both painters draw.
#pragma once

#include "text/glyph_cache.h"
#include "text/paragraph.h"
#include "text/pixel_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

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
          // The spaces after the line's text are not drawn: a tab there has no glyph of its
          // own and would show the missing-glyph box.
          if (c < 0 || size_t(c) >= line.clusterEnd || clusters[size_t(c)].hardBreak) continue;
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

// How far a line's drawing can reach beyond its box: glyphs stay within the largest font size
// of the paragraph above, below and beside it, shadows within their offset and blur more.
struct LineReach {
  float largest = 0, shadows = 0;
  explicit LineReach(const Paragraph& paragraph) {
    for (const StyleBlock& block : paragraph.blocks()) {
      largest = std::max(largest, block.style.fontSize);
      for (const Shadow& shadow : block.style.shadows)
        shadows = std::max(shadows, std::max(std::fabs(shadow.offsetX), std::fabs(shadow.offsetY)) +
                                        float(3 * std::max(0.0, shadow.blurSigma)));
    }
  }
  // The area (left, top, right, bottom) a line drawn from (originX, originY) can touch.
  std::array<float, 4> area(const Line& line, float originX, float originY) const {
    const float h = std::max(line.height, largest);
    return {originX + line.offsetX - h - shadows, originY + line.offsetY - h - shadows,
            originX + line.offsetX + std::max(line.width, line.widthWithSpaces) + 2 * h + shadows,
            originY + line.offsetY + 2 * h + shadows};
  }
};

// The synthetic styles Skia gives a run whose face lacks the wanted weight or slant: bold
// when the wanted weight is at least 600 and 200 above the face's, italic when an italic is
// wanted from an upright face.
inline GlyphLook syntheticLook(const TextStyle& style, const Typeface& face, bool hinting) {
  GlyphLook look;
  look.hinting = hinting;
  const int wanted = style.fontStyle.weight;
  look.embolden = wanted >= 600 && wanted - face.style().weight >= 200;
  look.oblique = style.fontStyle.slant == FontSlant::Italic && face.style().slant != FontSlant::Italic;
  return look;
}

// One decoration line of a run piece: from left to right, centred at y, thickness thick.
struct DecorationLine {
  uint8_t kind;  // kUnderline, kOverline or kLineThrough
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
      auto one = [&](uint8_t kind, float center) {
        visit(DecorationLine{kind, &style, color, left, right, center, thickness, run.fontSize});
      };
      if (style.decoration & kUnderline) one(kUnderline, base + m.underlinePosition + thickness / 2);
      if (style.decoration & kOverline) one(kOverline, base + m.ascent + thickness / 2);
      if (style.decoration & kLineThrough) one(kLineThrough, base + m.strikeoutPosition + thickness / 2);
    }
  }
}

// Where a dotted, dashed or wavy decoration is centred (measured against CanvasKit's
// raster): these strokes sit on the top edge of the solid bar of the same decoration, and an
// underline thickened by the style's multiplier grows upwards by the added thickness.
inline float styledDecorationCenter(const DecorationLine& d) {
  const float top = d.y - d.thickness / 2;
  const float multiplier = d.style->decorationThickness;
  if (d.kind != kUnderline || !(multiplier > 0)) return top;
  return top - (d.thickness - d.thickness / multiplier);
}

// The dashes of a dotted or dashed decoration: lengths on and off, scaled with the font size.
struct DashPattern {
  float on, off;
};
inline DashPattern decorationDash(const DecorationLine& d) {
  const float scale = d.fontSize / 14.0f;
  return d.style->decorationStyle == DecorationStyle::Dotted ? DashPattern{1.0f * scale, 1.5f * scale}
                                                             : DashPattern{4.0f * scale, 2.0f * scale};
}

// The wave of a wavy decoration as points: from (left, y − thickness / 2), quarter waves of
// the thickness alternating up and down (each quadratic curve cut into eight pieces), the last
// one cut to the width left.
inline std::vector<std::pair<float, float>> decorationWave(const DecorationLine& d) {
  std::vector<std::pair<float, float>> out;
  const float width = d.right - d.left, quarter = std::max(d.thickness, 1.0f / 16);
  const float x0 = d.left, y0 = styledDecorationCenter(d);
  out.emplace_back(x0, y0);
  auto quad = [&](float sx, float sy, float cx, float cy, float ex, float ey) {
    for (int i = 1; i <= 8; ++i) {
      const float t = float(i) / 8, u = 1 - t;
      out.emplace_back(u * u * sx + 2 * u * t * cx + t * t * ex, u * u * sy + 2 * u * t * cy + t * t * ey);
    }
  };
  float x = 0;
  int count = 0;
  while (x + quarter * 2 < width) {
    quad(x0 + x, y0, x0 + x + quarter, y0 + (count % 2 != 0 ? quarter : -quarter), x0 + x + quarter * 2, y0);
    x += quarter * 2;
    ++count;
  }
  const float rest = width - x;
  if (rest > 0) {
    const float sign = count % 2 == 0 ? -1.0f : 1.0f;
    quad(x0 + x, y0, x0 + x + rest / 2, y0 + rest / 2 * sign, x0 + x + rest,
         y0 + (rest - rest * rest / (quarter * 2)) * sign);
  }
  return out;
}

}  // namespace tarvo::render::text
