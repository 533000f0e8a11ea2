/*
 * Draws a laid-out paragraph onto a premultiplied RGBA target in four passes whose order is the
 * stacking order: backgrounds, shadows, glyphs, decorations. The shadow and glyph passes share one
 * walk, which works out a pen position in target pixels for each glyph to be drawn, and one mask
 * routine, which writes either into a blurrable coverage layer or straight onto the target. That
 * routine takes its gamma table and byte colour from variables that the glyph pass sets
 * beforehand, so they must be current before a mask is drawn. Layout values are in paragraph units
 * and become target pixels by multiplying by the scale and then adding the origin.
 */
#include "text/paragraph_paint.h"

#include "text/glyph_gamma.h"
#include "text/glyph_rows.h"
#include "text/paragraph_visit.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tarvo::render::text {

namespace {

// Channels run from 0 to 1 and are already multiplied by alpha, so none of r, g, b exceeds a.
struct Premul {
  float r, g, b, a;
};

// Clamps before multiplying, so an out-of-range colour still gives a valid premultiplied one.
Premul premul(const Color& c) {
  const float a = std::clamp(c.a, 0.0f, 1.0f);
  return {std::clamp(c.r, 0.0f, 1.0f) * a, std::clamp(c.g, 0.0f, 1.0f) * a, std::clamp(c.b, 0.0f, 1.0f) * a, a};
}

// Source-over of a colour at a coverage (0…1) onto one pixel.
void blend(uint8_t* p, const Premul& c, float coverage) {
  if (coverage <= 0) return;
  // Coverage scales colour and alpha alike. Half-transparent white (0.5 in each channel) at
  // coverage 0.5 over opaque black gives sa 0.25 and keep 0.75: colour 63.75, stored as 64, and
  // alpha 63.75 + 191.25 = 255.
  const float sa = c.a * coverage;
  const float keep = 1 - sa;
  p[0] = uint8_t(std::lround(std::min(255.0f, c.r * coverage * 255 + p[0] * keep)));
  p[1] = uint8_t(std::lround(std::min(255.0f, c.g * coverage * 255 + p[1] * keep)));
  p[2] = uint8_t(std::lround(std::min(255.0f, c.b * coverage * 255 + p[2] * keep)));
  p[3] = uint8_t(std::lround(std::min(255.0f, sa * 255 + p[3] * keep)));
}

// Source-over of a premultiplied RGBA pixel scaled by alpha.
void blendPixel(uint8_t* p, const uint8_t* s, float alpha) {
  // The source bytes already carry their own alpha, so the colour channels below are scaled by the
  // extra alpha alone, while what stays of the destination depends on both.
  const float sa = s[3] / 255.0f * alpha;
  const float keep = 1 - sa;
  for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::lround(std::min(255.0f, s[k] * alpha + p[k] * keep)));
  p[3] = uint8_t(std::lround(std::min(255.0f, sa * 255 + p[3] * keep)));
}

void fillRect(PixelTarget& t, float l, float top, float r, float b, const Premul& c) {
  // Anti-aliased edges: each pixel takes the part of it the rectangle covers.
  const int x0 = std::max(0, int(std::floor(l))), x1 = std::min(t.width, int(std::ceil(r)));
  // Floor and ceil take in partly covered pixels, and the clamp to the target keeps writes inside
  // the buffer. A rectangle from x 1.25 to 3.5 visits pixels 1, 2 and 3 with horizontal shares
  // 0.75, 1 and 0.5.
  const int y0 = std::max(0, int(std::floor(top))), y1 = std::min(t.height, int(std::ceil(b)));
  for (int y = y0; y < y1; ++y) {
    const float cy = std::min(b, float(y + 1)) - std::max(top, float(y));
    for (int x = x0; x < x1; ++x) {
      const float cx = std::min(r, float(x + 1)) - std::max(l, float(x));
      blend(t.pixels + size_t(y) * t.rowBytes + size_t(x) * 4, c, std::clamp(cx * cy, 0.0f, 1.0f));
    }
  }
}

// A coverage layer for shadows: glyph masks accumulate, then a Gaussian blur.
struct Layer {
  // left and top are the target coordinates of cell (0, 0), so callers subtract them before
  // calling at(), which does no bounds check.
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<float> coverage;
  float& at(int x, int y) { return coverage[size_t(y) * size_t(width) + size_t(x)]; }
};

void blurLayer(Layer& layer, double sigma) {
  // Written as a negation so that NaN returns here too, before it could size the kernel.
  if (!(sigma > 0.0)) return;
  // The kernel is cut off at three sigmas on either side: sigma 1 gives radius 3 and seven
  // weights.
  const int radius = int(std::ceil(3 * sigma));
  std::vector<float> kernel(size_t(2 * radius + 1));
  float sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += kernel[size_t(i + radius)] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
  // Weights are divided by their sum so the cut-off kernel keeps the total coverage instead of
  // thinning it.
  for (auto& k : kernel) k /= sum;
  // The blur is split into a horizontal and a vertical pass. The first writes to a separate buffer
  // because its neighbours still need the unblurred values. Samples beyond the layer count as
  // zero.
  std::vector<float> tmp(layer.coverage.size());
  for (int y = 0; y < layer.height; ++y) {
    for (int x = 0; x < layer.width; ++x) {
      float v = 0;
      for (int i = -radius; i <= radius; ++i) {
        const int sx = x + i;
        if (sx >= 0 && sx < layer.width) v += kernel[size_t(i + radius)] * layer.at(sx, y);
      }
      tmp[size_t(y) * size_t(layer.width) + size_t(x)] = v;
    }
  }
  for (int y = 0; y < layer.height; ++y) {
    for (int x = 0; x < layer.width; ++x) {
      float v = 0;
      for (int i = -radius; i <= radius; ++i) {
        const int sy = y + i;
        if (sy >= 0 && sy < layer.height)
          v += kernel[size_t(i + radius)] * tmp[size_t(sy) * size_t(layer.width) + size_t(x)];
      }
      layer.at(x, y) = v;
    }
  }
}

}  // namespace

void paintParagraph(const Paragraph& paragraph, PixelTarget& target, float originX, float originY, GlyphCache& glyphs) {
  paintParagraph(paragraph, target, originX, originY, glyphs, 1.0f);
}

void paintParagraph(const Paragraph& paragraph, PixelTarget& target, float originX, float originY, GlyphCache& glyphs,
                    float pixelScale) {
  if (!target.pixels || target.width <= 0 || target.height <= 0) return;
  // The paragraph's grid switches, for this paint only. The target is in device pixels.
  const ParagraphStyle& paragraphStyle = paragraph.style();
  const GridSnap snap{paragraphStyle.coreTextGlyphs, paragraphStyle.coreTextHorizontalPhases,
                      paragraphStyle.localBaselineScale};
  const auto& runs = paragraph.runs();
  const auto& clusters = paragraph.clusters();
  const auto& blocks = paragraph.blocks();
  // A zero, negative, NaN or infinite scale falls back to 1.
  const float k = target.scale > 0 && std::isfinite(target.scale) ? target.scale : 1.0f;

  // Lines that cannot reach the target are left out (a long paragraph on a small screen).
  const LineReach reach(paragraph);
  auto lineWanted = [&](const Line& line) {
    const auto [left, top, right, bottom] = reach.area(line, 0, 0);
    // The area is in paragraph units, so it is scaled before the origin is added. With scale 2 and
    // originY -100, a line whose bottom is at 40 ends at -20 and is skipped. A line that only
    // touches the target's edge is skipped as well.
    return originX + k * right > 0 && originX + k * left < float(target.width) && originY + k * bottom > 0 &&
           originY + k * top < float(target.height);
  };
  // Every glyph of the paragraph with its pen position, visiting lines and pieces on screen.
  auto forEachGlyph = [&](const auto& visit) {
    for (const Line& line : paragraph.lines()) {
      if (!lineWanted(line)) continue;
      const float baseline = line.offsetY + line.extent.baseline();
      for (const LinePiece& piece : line.pieces) {
        const ShapedRun& run = runs[piece.run];
        if (!run.typeface || run.placeholder >= 0) continue;
        // Glyph positions count from the start of the run, but a piece may begin in its middle.
        // With offsetX 5, drawX 10 and a first glyph at 40, pieceX is -25, and adding 40 back puts
        // that glyph at 15.
        const float pieceX = line.offsetX + piece.drawX - run.positions[piece.glyphStart];
        for (size_t g = piece.glyphStart; g < piece.glyphEnd; ++g) {
          float shift = 0;
          if (!piece.ellipsis) {
            const int c = paragraph.clusterAt(run.clusters[g]);
            // The spaces after the line's text are not drawn: a tab there has no glyph of its
            // own and would show the missing-glyph box.
            if (c < 0 || size_t(c) >= line.clusterEnd || clusters[size_t(c)].hardBreak) continue;
            // Ellipsis glyphs bypass this block: they are not tested against the line's clusters
            // and keep a shift of 0.
            shift = line.shiftOf(size_t(c));
          }
          float x = originX + k * (pieceX + run.positions[g] + run.offsetX[g] + shift);
          float y = originY + k * (baseline + run.offsetY[g] + run.baselineShift);
          // With the subpixel switch off glyphs sit on whole pixels, unless phase snapping
          // gives their run sub-pixel positions again.
          bool subpixel = paragraphStyle.subpixelEnabled;
          if (snap.active()) {
            // Each glyph is snapped as a run of one, with its size and pen already in target
            // pixels, hence the zero origin. When the call returns false the pen stays as
            // computed.
            GridRun one{run.fontSize * k, false, {x}, {y}};
            if (snapRunToPixelGrid(one, 0, 0, GridMatrix{}, pixelScale, snap)) {
              x = one.x[0];
              y = one.y[0];
              subpixel = subpixel || one.subpixel;
            }
          }
          // Halves round up on both sides of zero: 2.5 becomes 3 and -0.5 becomes 0. Only x is
          // handled here; drawMask rounds y for coverage masks.
          if (!subpixel) x = std::floor(x + 0.5f);
          visit(line, piece, run, blocks[run.styleIndex].style, run.glyphs[g], x, y);
        }
      }
    }
  };
  // Stays null during the shadow pass, so shadows gather uncorrected coverage; the glyph pass sets
  // it whenever the run changes.
  const std::array<uint8_t, 256>* gammaTable = nullptr;  // for the glyph being drawn
  std::vector<uint8_t> corrected;                        // a row of coverage through it
  uint8_t color8[4] = {0, 0, 0, 0};                      // the glyph's colour as bytes
  auto drawMask = [&](const GlyphMask& mask, float x, float y, const Premul& color, Layer* layer) {
    // Coverage masks sit at the whole pixel of the pen's nearest quarter, as their phase does.
    const int px = int(placeOnPhase(x).whole), py = int(std::lround(y));
    if (mask.color) {
      // A colour strike, scaled to the size with bilinear sampling.
      const float s = mask.scale;
      // Colour strikes are placed at the unrounded pen, since the resampling takes up the
      // fraction.
      const float w = float(mask.width) * s, h = float(mask.height) * s;
      const float left = x + float(mask.left) * s, top = y + float(mask.top) * s;
      const int x0 = std::max(0, int(std::floor(left))), x1 = std::min(target.width, int(std::ceil(left + w)));
      const int y0 = std::max(0, int(std::floor(top))), y1 = std::min(target.height, int(std::ceil(top + h)));
      for (int ty = y0; ty < y1; ++ty) {
        for (int tx = x0; tx < x1; ++tx) {
          // Maps the centre of a target pixel to strike coordinates in which whole numbers are
          // texel centres. With s 0.5 and left 10, pixel 10 gives u = 0.5, halfway between texels
          // 0 and 1.
          const float u = (float(tx) + 0.5f - left) / s - 0.5f, v = (float(ty) + 0.5f - top) / s - 0.5f;
          const int u0 = int(std::floor(u)), v0 = int(std::floor(v));
          const float fu = u - float(u0), fv = v - float(v0);
          float acc[4] = {0, 0, 0, 0};
          // The low bit of k picks the column and the high bit the row of the four neighbours;
          // this k hides the paint scale. Clamping repeats the border texels, and the four weights
          // add up to 1.
          for (int k = 0; k < 4; ++k) {
            const int su = std::clamp(u0 + (k & 1), 0, mask.width - 1),
                      sv = std::clamp(v0 + (k >> 1), 0, mask.height - 1);
            const float wgt = ((k & 1) ? fu : 1 - fu) * ((k >> 1) ? fv : 1 - fv);
            const uint8_t* sp = mask.pixels.data() + (size_t(sv) * size_t(mask.width) + size_t(su)) * 4;
            for (int ch = 0; ch < 4; ++ch) acc[ch] += wgt * sp[ch];
          }
          if (layer) {
            const int lx = tx - layer->left, ly = ty - layer->top;
            // A shadow takes only the strike's alpha, because its colour is applied after the
            // blur.
            if (lx >= 0 && ly >= 0 && lx < layer->width && ly < layer->height) layer->at(lx, ly) += acc[3] / 255.0f;
            continue;
          }
          uint8_t px4[4];
          for (int ch = 0; ch < 4; ++ch) px4[ch] = uint8_t(std::lround(std::clamp(acc[ch], 0.0f, 255.0f)));
          // The strike keeps its own colours; the text paint contributes only its alpha.
          blendPixel(target.pixels + size_t(ty) * target.rowBytes + size_t(tx) * 4, px4, color.a);
        }
      }
      return;
    }
    if (layer) {
      for (int my = 0; my < mask.height; ++my) {
        const int ly = py + mask.top + my - layer->top;
        if (ly < 0 || ly >= layer->height) continue;
        for (int mx = 0; mx < mask.width; ++mx) {
          const int lx = px + mask.left + mx - layer->left;
          const uint8_t raw = mask.pixels[size_t(my) * size_t(mask.width) + size_t(mx)];
          // Overlapping glyphs add up and may pass 1 here; the sum is capped when the shadow is
          // composited.
          if (lx >= 0 && lx < layer->width) layer->at(lx, ly) += (gammaTable ? (*gammaTable)[raw] : raw) / 255.0f;
        }
      }
      return;
    }
    // The mask's rows and columns inside the target.
    const int left = px + mask.left, top = py + mask.top;
    const int x0 = std::max(0, left), x1 = std::min(target.width, left + mask.width);
    const int y0 = std::max(0, top), y1 = std::min(target.height, top + mask.height);
    // A mask wholly outside the target ends here, before negative counts could turn into huge
    // sizes in the casts below.
    if (x0 >= x1 || y0 >= y1) return;
    const int count = x1 - x0, rows = y1 - y0;
    // Starts at the first visible sample: a mask whose left is -3 has x0 = 0, so three columns are
    // skipped in each row.
    const uint8_t* coverage = mask.pixels.data() + size_t(y0 - top) * size_t(mask.width) + size_t(x0 - left);
    size_t stride = size_t(mask.width);
    if (gammaTable) {
      // Only the visible part is corrected, so its rows are packed and the stride becomes count
      // instead of the mask's width. The buffer is kept between glyphs to reuse its memory.
      corrected.resize(size_t(count) * size_t(rows));
      for (int r = 0; r < rows; ++r)
        for (int i = 0; i < count; ++i)
          corrected[size_t(r) * size_t(count) + size_t(i)] = (*gammaTable)[coverage[size_t(r) * stride + size_t(i)]];
      coverage = corrected.data();
      stride = size_t(count);
    }
    // The colour comes from color8, not from the color parameter, which only the colour strike
    // branch reads.
    colorOver(target.pixels + size_t(y0) * target.rowBytes + size_t(x0) * 4, target.rowBytes, color8, coverage, stride,
              count, rows);
  };
  auto phaseOf = [](float x) { return placeOnPhase(x).phase; };
  // The strike of the run whose glyphs are drawn, looked up again only when the run changes.
  const ShapedRun* strikeRun = nullptr;
  GlyphCache::Strike* strike = nullptr;
  auto strikeOf = [&](const ShapedRun& run) {
    if (strikeRun != &run) {
      const TextStyle& style = blocks[run.styleIndex].style;
      strike = glyphs.strike(run.typeface, run.fontSize * k, variationCoordinates(style.fontVariations),
                             syntheticLook(style, *run.typeface, paragraphStyle.hintingEnabled));
      // Remembered even when the strike is null, so a failed lookup is not repeated for every
      // glyph of the run.
      strikeRun = &run;
    }
    return strike;
  };

  // Backgrounds behind the text of each run piece.
  for (const Line& line : paragraph.lines()) {
    for (const LinePiece& piece : line.pieces) {
      const ShapedRun& run = runs[piece.run];
      const TextStyle& style = blocks[run.styleIndex].style;
      if (!style.hasBackground) continue;
      const float left = originX + k * (line.offsetX + piece.x);
      // Spans the full line height rather than the run's own extent; fillRect clips whatever lies
      // off the target.
      fillRect(target, left, originY + k * line.offsetY, left + k * piece.width,
               originY + k * (line.offsetY + line.height), premul(style.background));
    }
  }
  // Shadows: each style's shadows under its glyphs, blurred in a layer of their own.
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (const Shadow& shadow : blocks[b].style.shadows) {
      Layer layer;
      const double sigma = shadow.blurSigma * k;
      // The blur radius is ceil(3 sigma), so a margin wider than that lets glyphs just outside the
      // target still cast blur into it. Sigma 2 gives a margin of 8 and a layer 16 pixels larger
      // each way.
      const int margin = int(std::ceil(3 * std::max(0.0, sigma))) + 2;
      layer.left = -margin;
      layer.top = -margin;
      layer.width = target.width + 2 * margin;
      layer.height = target.height + 2 * margin;
      layer.coverage.assign(size_t(layer.width) * size_t(layer.height), 0);
      bool any = false;
      forEachGlyph(
          [&](const Line&, const LinePiece&, const ShapedRun& run, const TextStyle&, uint32_t glyph, float x, float y) {
            if (run.styleIndex != b) return;
            // The offset is added before the phase is chosen, so the mask matches the sub-pixel
            // place where the shadow falls.
            const float sx = x + k * shadow.offsetX, sy = y + k * shadow.offsetY;
            GlyphCache::Strike* from = strikeOf(run);
            if (const GlyphMask* mask = from ? glyphs.mask(*from, glyph, phaseOf(sx)) : nullptr) {
              // The colour passed is not read when a layer is given.
              drawMask(*mask, sx, sy, Premul{0, 0, 0, 1}, &layer);
              any = true;
            }
          });
      // With no mask drawn the layer is blank, so the blur and the pass over the target are
      // skipped.
      if (!any) continue;
      blurLayer(layer, sigma);
      const Premul color = premul(shadow.color);
      for (int y = 0; y < target.height; ++y) {
        for (int x = 0; x < target.width; ++x) {
          // The shadow colour is applied once to the capped total, so a translucent shadow does
          // not darken where glyphs overlap: 0.7 + 0.6 counts as 1.
          const float c = std::min(1.0f, layer.at(x - layer.left, y - layer.top));
          if (c > 0) blend(target.pixels + size_t(y) * target.rowBytes + size_t(x) * 4, color, c);
        }
      }
    }
  }
  // Glyphs, their coverage corrected for the surface's text gamma.
  std::optional<GlyphMaskGamma> gamma;
  // At gamma 1 the optional stays empty, gammaTable stays null and masks are used as they are.
  if (target.textGamma != 1.0f) gamma.emplace(target.textGamma, 0.0f);
  const ShapedRun* colorRun = nullptr;
  Premul color{0, 0, 0, 0};
  forEachGlyph([&](const Line&, const LinePiece&, const ShapedRun& run, const TextStyle& style, uint32_t glyph, float x,
                   float y) {
    // The paint, its bytes and its gamma table belong to the run's style.
    if (colorRun != &run) {
      colorRun = &run;
      const Color& paint = style.hasForeground ? style.foreground : style.color;
      color = premul(paint);
      const float channels[4] = {color.r, color.g, color.b, color.a};
      // These bytes are premultiplied, whereas the luminance below uses the plain colour, so
      // translucent white picks the same table as opaque white.
      for (int c = 0; c < 4; ++c) color8[c] = uint8_t(std::lround(channels[c] * 255));
      auto level = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
      gammaTable =
          gamma ? &gamma->table(GlyphMaskGamma::luminance(level(paint.r), level(paint.g), level(paint.b))) : nullptr;
    }
    GlyphCache::Strike* from = strikeOf(run);
    if (const GlyphMask* mask = from ? glyphs.mask(*from, glyph, phaseOf(x)) : nullptr)
      drawMask(*mask, x, y, color, nullptr);
  });
  gammaTable = nullptr;
  // Decorations over the text of each piece, laid out in paragraph units and drawn magnified.
  forEachDecoration(paragraph, 0, 0, [&](const DecorationLine& d) {
    const Premul decorationColor = premul(d.color);
    const float left = originX + k * d.left, right = originX + k * d.right;
    const float c = originY + k * d.y, t = k * d.thickness;
    // The bar is centred on d.y. With c 20 and t 2 it covers 19 to 21, and a double line adds 23
    // to 25, leaving a gap of one thickness.
    fillRect(target, left, c - t / 2, right, c + t / 2, decorationColor);
    if (d.style->decorationStyle == DecorationStyle::Double)
      fillRect(target, left, c + t * 1.5f, right, c + t * 2.5f, decorationColor);
  });
}

}  // namespace tarvo::render::text
