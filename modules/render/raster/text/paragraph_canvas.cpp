#include "text/paragraph_canvas.h"

#include "text/paragraph_visit.h"

#include "gfx/effects.h"
#include "gfx/image_filters.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace tarvo::render::text {

namespace {

gfx::Color4f colorOf(const Color& c) {
  return {std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f),
          std::clamp(c.a, 0.0f, 1.0f)};
}

uint32_t axisTag(const std::string& axis) {
  if (axis.size() != 4) return 0;
  return uint32_t(uint8_t(axis[0])) << 24 | uint32_t(uint8_t(axis[1])) << 16 | uint32_t(uint8_t(axis[2])) << 8 |
         uint32_t(uint8_t(axis[3]));
}

// The glyph runs of a paragraph: one per run piece on a line, its pens relative to the
// paragraph's origin.
struct PieceRun {
  const TextStyle* style = nullptr;
  size_t styleIndex = 0;
  gfx::GlyphRun run;
};

std::vector<PieceRun> collectRuns(const Paragraph& paragraph, float pixelScale, const TypefaceHandleFor& handles,
                                  const std::function<bool(const Line&)>& lineWanted) {
  std::vector<PieceRun> out;
  const ParagraphStyle& ps = paragraph.style();
  const LinePiece* current = nullptr;
  std::map<const Typeface*, uint32_t> known;
  forEachPaintedGlyph(
      paragraph, 0, 0, pixelScale, false,
      [&](const Line&, const LinePiece& piece, const ShapedRun& run, const TextStyle& style, uint32_t glyph, float x,
          float y) {
        if (current != &piece) {
          current = &piece;
          auto found = known.find(run.typeface.get());
          const uint32_t handle =
              found != known.end() ? found->second : (known[run.typeface.get()] = handles(run.typeface));
          PieceRun piece;
          piece.style = &style;
          piece.styleIndex = run.styleIndex;
          piece.run.font.typeface = handle;
          piece.run.font.size = run.fontSize;
          const GlyphLook look = syntheticLook(style, *run.typeface, ps.hintingEnabled);
          piece.run.font.hinting = look.hinting;
          piece.run.font.embolden = look.embolden;
          piece.run.font.oblique = look.oblique;
          piece.run.font.subpixel = ps.subpixelEnabled || ps.coreTextGlyphs || ps.coreTextHorizontalPhases != 0;
          for (const FontVariation& v : style.fontVariations) {
            if (const uint32_t tag = axisTag(v.axis)) piece.run.font.variations.push_back({tag, v.value});
          }
          // The piece's glyphs at most: a line's run grows no list a glyph at a time.
          const size_t glyphs = current->glyphEnd - current->glyphStart;
          piece.run.glyphs.reserve(glyphs);
          piece.run.positions.reserve(glyphs);
          out.push_back(std::move(piece));
        }
        if (!out.back().run.font.typeface) return;
        out.back().run.glyphs.push_back(glyph);
        out.back().run.positions.push_back({x, y});
      },
      lineWanted);
  return out;
}

}  // namespace

void drawParagraph(const Paragraph& paragraph, gfx::Canvas& canvas, float originX, float originY,
                   const TypefaceHandleFor& handles, float pixelScale) {
  const auto& runs = paragraph.runs();
  const auto& blocks = paragraph.blocks();
  // Backgrounds behind the text of each run piece.
  for (const Line& line : paragraph.lines()) {
    for (const LinePiece& piece : line.pieces) {
      const TextStyle& style = blocks[runs[piece.run].styleIndex].style;
      if (!style.hasBackground) continue;
      const float left = originX + line.offsetX + piece.x;
      gfx::Paint paint(colorOf(style.background));
      paint.setAntiAlias(true);
      canvas.drawRect({left, originY + line.offsetY, left + piece.width, originY + line.offsetY + line.height}, paint);
    }
  }
  // Lines that cannot reach the clip are left out (a long paragraph on a small screen).
  const LineReach reach(paragraph);
  // Under an invertible matrix without perspective the clip is brought to local units once
  // (conservatively: the bounds of its mapped corners), not each line to the device.
  const gfx::Matrix total = canvas.getTotalMatrix();
  std::optional<gfx::Rect> localClip;
  if (!total.hasPerspective() && total.invert()) localClip = canvas.getLocalClipBounds();
  const auto lineWanted = [&](const Line& line) {
    const auto [left, top, right, bottom] = reach.area(line, originX, originY);
    const gfx::Rect area{left, top, right, bottom};
    return localClip ? area.intersects(*localClip) : !canvas.quickReject(area);
  };
  const std::vector<PieceRun> pieces = collectRuns(paragraph, pixelScale, handles, lineWanted);
  // Shadows under the glyphs of their style, blurred in device pixels.
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (const Shadow& shadow : blocks[b].style.shadows) {
      gfx::Paint paint(colorOf(shadow.color));
      paint.setAntiAlias(true);
      if (shadow.blurSigma > 0)
        paint.setMaskFilter(gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, float(shadow.blurSigma), false));
      for (const PieceRun& piece : pieces) {
        if (piece.styleIndex != b || piece.run.glyphs.empty()) continue;
        canvas.drawGlyphRun(piece.run, originX + shadow.offsetX, originY + shadow.offsetY, paint);
      }
    }
  }
  for (const PieceRun& piece : pieces) {
    if (piece.run.glyphs.empty()) continue;
    const TextStyle& style = *piece.style;
    gfx::Paint paint(colorOf(style.hasForeground ? style.foreground : style.color));
    paint.setAntiAlias(true);
    canvas.drawGlyphRun(piece.run, originX, originY, paint);
  }
  // Decorations: solid and double as filled bars below their position, dotted and dashed as
  // dashed strokes centred on it (their dashes scaled with the font size), wavy as a stroked
  // wave starting there.
  forEachDecoration(paragraph, originX, originY, [&](const DecorationLine& d) {
    gfx::Paint paint(colorOf(d.color));
    paint.setAntiAlias(true);
    switch (d.style->decorationStyle) {
      case DecorationStyle::Solid:
      case DecorationStyle::Double:
        canvas.drawRect({d.left, d.y - d.thickness / 2, d.right, d.y + d.thickness / 2}, paint);
        if (d.style->decorationStyle == DecorationStyle::Double)
          canvas.drawRect({d.left, d.y + d.thickness * 1.5f, d.right, d.y + d.thickness * 2.5f}, paint);
        break;
      case DecorationStyle::Dotted:
      case DecorationStyle::Dashed: {
        const DashPattern dash = decorationDash(d);
        paint.setStyle(gfx::PaintStyle::kStroke);
        paint.setStrokeWidth(d.thickness);
        paint.setPathEffect(gfx::DashPathEffect::make({dash.on, dash.off}, 0));
        const float center = styledDecorationCenter(d);
        canvas.drawLine(d.left, center, d.right, center, paint);
        break;
      }
      case DecorationStyle::Wavy: {
        paint.setStyle(gfx::PaintStyle::kStroke);
        paint.setStrokeWidth(d.thickness);
        paint.setStrokeJoin(gfx::StrokeJoin::kRound);
        gfx::Path wave;
        const auto points = decorationWave(d);
        wave.moveTo(points[0].first, points[0].second);
        for (size_t i = 1; i < points.size(); ++i) wave.lineTo(points[i].first, points[i].second);
        canvas.drawPath(wave, paint);
        break;
      }
    }
  });
}

}  // namespace tarvo::render::text
