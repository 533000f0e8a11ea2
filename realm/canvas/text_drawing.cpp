#include "realm/canvas/text_drawing.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <cmath>

#include "app/GObjectPtr.h"
#include "app/PangoPtr.h"
#include "realm/canvas/canvas_drawing.h"
#include "realm/canvas/canvas_painter.h"
#include "realm/canvas/script_values.h"

namespace tarvo::realm::canvas {
namespace {

app::PangoUniquePtr<PangoFontDescription> makeCanvasFont(const CanvasFont& font) {
  app::PangoUniquePtr<PangoFontDescription> description(pango_font_description_new());
  pango_font_description_set_family(description.get(), font.family.c_str());
  pango_font_description_set_weight(description.get(), PangoWeight(int(std::clamp(font.weight, 100.0, 1000.0))));
  pango_font_description_set_style(description.get(), font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(description.get(), font.size * PANGO_SCALE);
  return description;
}

app::GObjectPtr<PangoContext> makeCanvasTextContext() {
  // The calling thread's font map; unhinted metrics so widths scale with the size exactly.
  auto context =
      app::GObjectPtr<PangoContext>::adopt(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context.get(), options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context.get(), FALSE);
  return context;
}

// What cairo's glyph masks will be, from the fonts' own resolved patterns (which cairo reads
// them from): a subpixel order or colour glyphs give masks per channel.
bool coverageIsGray(PangoLayoutLine* line) {
  for (GSList* run = line->runs; run != nullptr; run = run->next) {
    PangoFont* font = static_cast<PangoGlyphItem*>(run->data)->item->analysis.font;
    if (!PANGO_IS_FC_FONT(font)) return false;
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    int rgba = FC_RGBA_UNKNOWN;
    if (FcPatternGetInteger(pattern, FC_RGBA, 0, &rgba) == FcResultMatch && rgba != FC_RGBA_UNKNOWN &&
        rgba != FC_RGBA_NONE)
      return false;
    FcBool color = FcFalse;
    if (FcPatternGetBool(pattern, FC_COLOR, 0, &color) == FcResultMatch && color) return false;
  }
  return true;
}

// Whether a run's attributes are ones shaping has already applied to its glyphs and the
// renderer does not read (the layout marks every run with how to show invisible characters).
bool onlyShapingAttributes(const PangoItem* item) {
  for (GSList* entry = item->analysis.extra_attrs; entry != nullptr; entry = entry->next) {
    switch (static_cast<const PangoAttribute*>(entry->data)->klass->type) {
      case PANGO_ATTR_SHOW:
      case PANGO_ATTR_LANGUAGE:
      case PANGO_ATTR_ALLOW_BREAKS:
      case PANGO_ATTR_INSERT_HYPHENS:
      case PANGO_ATTR_FONT_FEATURES:
      case PANGO_ATTR_FALLBACK:
      case PANGO_ATTR_LETTER_SPACING: break;
      default: return false;
    }
  }
  return true;
}

// The positions Pango's cairo renderer gives each glyph of a plain line drawn from (0, 0):
// the same integer sums and the same division, so cairo gets the same doubles. Nothing where a
// run has something the renderer draws by other means or places by attributes.
std::vector<TextLine::GlyphRun> glyphRunsOf(PangoLayoutLine* line) {
  std::vector<TextLine::GlyphRun> runs;
  int runX = 0;
  for (GSList* entry = line->runs; entry != nullptr; entry = entry->next) {
    const auto* run = static_cast<const PangoGlyphItem*>(entry->data);
    if (run->y_offset != 0 || run->start_x_offset != 0 || run->end_x_offset != 0 || !onlyShapingAttributes(run->item))
      return {};
    PangoFont* font = run->item->analysis.font;
    if (!PANGO_IS_CAIRO_FONT(font)) return {};
    cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
    if (!scaled || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return {};
    TextLine::GlyphRun out{scaled, {}, {}};
    const double baseX = double(runX) / PANGO_SCALE;
    int glyphX = 0;
    for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
      const PangoGlyphInfo& glyph = run->glyphs->glyphs[i];
      if (glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
        // Pango draws boxes for these (none for a space); the renderer keeps that.
        if (glyph.glyph != (0x20 | PANGO_GLYPH_UNKNOWN_FLAG)) return {};
      } else if (glyph.glyph != PANGO_GLYPH_EMPTY) {
        const double y = glyph.geometry.y_offset == 0 ? 0.0 : double(glyph.geometry.y_offset) / PANGO_SCALE;
        out.glyphs.push_back({glyph.glyph, baseX + double(glyphX + glyph.geometry.x_offset) / PANGO_SCALE, y});
      }
      glyphX += glyph.geometry.width;
    }
    runX += glyphX;
    if (!out.glyphs.empty()) runs.push_back(std::move(out));
  }
  return runs;
}

TextLine makeCanvasLine(app::GObjectPtr<PangoContext> context, const std::string& text, const CanvasFont& font,
                        bool keepGlyphRuns) {
  TextLine line;
  line.context = std::move(context);
  line.description = makeCanvasFont(font);
  line.layout = app::GObjectPtr<PangoLayout>::adopt(pango_layout_new(line.context.get()));
  pango_layout_set_font_description(line.layout.get(), line.description.get());
  pango_layout_set_single_paragraph_mode(line.layout.get(), TRUE);
  pango_layout_set_text(line.layout.get(), text.c_str(), int(text.size()));
  line.line = pango_layout_get_line_readonly(line.layout.get(), 0);
  if (line.line) {
    pango_layout_line_get_extents(line.line, &line.ink, &line.logical);
    line.grayCoverage = coverageIsGray(line.line);
    if (keepGlyphRuns && line.grayCoverage) line.glyphRuns = glyphRunsOf(line.line);
  }
  return line;
}

double units(int value) { return double(value) / PANGO_SCALE; }

// Sets the run's font in `cr` (with no transform of its own), and keeps the font the context
// makes of it: a context still using that font is known by its address, and the font is then
// set again only when it is another one.
void useContextFont(cairo_t* cr, const TextLine::GlyphRun& run) {
  if (run.contextFont && cairo_get_scaled_font(cr) == run.contextFont.get()) return;
  cairo_set_scaled_font(cr, run.font);
  run.contextFont = app::CairoPtr<cairo_scaled_font_t>::adopt(cairo_scaled_font_reference(cairo_get_scaled_font(cr)));
}

// The typographic ascender and descender (descender negated) from the OS/2 table.
std::optional<std::pair<double, double>> typoMetrics(PangoFont* font) {
  hb_font_t* hbFont = pango_font_get_hb_font(font);
  if (!hbFont) return std::nullopt;
  app::PangoUniquePtr<hb_blob_t> table(hb_face_reference_table(hb_font_get_face(hbFont), HB_TAG('O', 'S', '/', '2')));
  unsigned length = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(hb_blob_get_data(table.get(), &length));
  if (!bytes || length < 72) return std::nullopt;
  const double ascender = int16_t(uint16_t(bytes[68] << 8 | bytes[69]));
  const double descender = -double(int16_t(uint16_t(bytes[70] << 8 | bytes[71])));
  if (ascender + descender <= 0) return std::nullopt;
  return std::pair{ascender, descender};
}

}  // namespace

CanvasFont fontOf(JSContextRef ctx, JSValueRef value) {
  CanvasFont font;
  font.family = textOf(ctx, memberOf(ctx, value, "family"));
  const double size = numberOf(ctx, memberOf(ctx, value, "size"));
  const double weight = numberOf(ctx, memberOf(ctx, value, "weight"));
  setFontNumbers(font, size, weight);
  font.italic = JSValueToBoolean(ctx, memberOf(ctx, value, "italic"));
  return font;
}

void setFontNumbers(CanvasFont& font, double size, double weight) {
  // Sizes pango cannot lay out (not finite, not positive, absurdly large) keep the default.
  if (std::isfinite(size) && size > 0 && size < 100000) font.size = size;
  if (std::isfinite(weight)) font.weight = weight;
}

const TextLine& TextLines::line(const std::string& text, const CanvasFont& font) {
  // A label drawn again and again is the line used last: no hashing of its text.
  if (!order_.empty()) {
    const Key& last = order_.front().first;
    if (last.size == font.size && last.weight == font.weight && last.italic == font.italic && last.text == text &&
        last.family == font.family)
      return order_.front().second;
  }
  Key key{text, font.family, font.size, font.weight, font.italic};
  if (auto found = index_.find(key); found != index_.end()) {
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
  }
  if (!context_) context_ = makeCanvasTextContext();
  if (order_.size() >= kKept) {
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(key, makeCanvasLine(context_, text, font, keepGlyphRuns_));
  index_.emplace(std::move(key), order_.begin());
  return order_.front().second;
}

std::size_t TextLines::KeyHash::operator()(const Key& key) const {
  std::size_t hash = std::hash<std::string>()(key.text);
  for (std::size_t part : {std::hash<std::string>()(key.family), std::hash<double>()(key.size),
                           std::hash<double>()(key.weight), std::size_t(key.italic)})
    hash = hash * 1000003u ^ part;
  return hash;
}

std::array<double, 9> measureText(const std::string& text, const CanvasFont& font) {
  TextLines lines;
  return measureText(lines, text, font);
}

std::array<double, 9> measureText(TextLines& lines, const std::string& text, const CanvasFont& font) {
  const TextLine& line = lines.line(text, font);
  auto loaded = app::GObjectPtr<PangoFont>::adopt(pango_context_load_font(line.context.get(), line.description.get()));
  double ascent = 0, descent = 0;
  std::optional<std::pair<double, double>> typo;
  if (loaded) {
    app::PangoUniquePtr<PangoFontMetrics> metrics(pango_font_get_metrics(loaded.get(), nullptr));
    ascent = units(pango_font_metrics_get_ascent(metrics.get()));
    descent = units(pango_font_metrics_get_descent(metrics.get()));
    typo = typoMetrics(loaded.get());
  }
  const auto [a, d] = typo.value_or(std::pair{ascent, descent});
  const double split = a + d > 0 ? font.size / (a + d) : 0;
  const PangoRectangle& ink = line.ink;
  const bool noInk = ink.width == 0 || ink.height == 0;
  return {units(line.logical.width),
          ascent,
          descent,
          noInk ? 0 : -units(ink.x),
          noInk ? 0 : units(ink.x + ink.width),
          noInk ? 0 : -units(ink.y),
          noInk ? 0 : units(ink.y + ink.height),
          a * split,
          d * split};
}

void drawText(CanvasSurface& canvas, bool stroke, const std::string& text, const CanvasFont& font, double x, double y,
              std::optional<double> maxWidth, const DrawState& state) {
  TextLines lines;
  drawText(canvas, lines, stroke, text, font, x, y, maxWidth, state);
}

void drawText(CanvasSurface& canvas, TextLines& lines, bool stroke, const std::string& text, const CanvasFont& font,
              double x, double y, std::optional<double> maxWidth, const DrawState& state) {
  const TextLine& line = lines.line(text, font);
  if (!line.line || !state.m.invertible() || !std::isfinite(x) || !std::isfinite(y)) return;
  const double width = units(line.logical.width);
  double kx = 1;
  if (maxWidth) {
    if (!(*maxWidth > 0) || !std::isfinite(*maxWidth)) return;
    if (width > *maxWidth) kx = *maxWidth / width;
    if (!(kx > 0)) return;
  }
  const bool direct = !stroke && !line.glyphRuns.empty();
  if (direct && kx == 1 && lines.movesFills() && fillMovedGlyphRuns(canvas, lines, line, x, y, state)) return;
  const SavedContext saved(canvas);
  cairo_t* cr = saved.get();
  const cairo_matrix_t m = state.m.toCairo();
  cairo_transform(cr, &m);
  DrawPlan plan = planDrawing(state);
  const Paint& paint = stroke ? state.stroke : state.fill;
  plan.scriptOrder = line.grayCoverage && drawsInScriptOrder(state, paint, plan);
  setCanvasPaint(cr, paint, plan.sourceAlpha, state.filter, plan.scriptOrder);
  cairo_translate(cr, x, y);
  cairo_scale(cr, kx, 1);
  double pad = 2;
  if (stroke) {
    applyLineStyle(cr, state);
    pad += std::isfinite(state.lineWidth) ? std::min(std::fabs(state.lineWidth), 1e6) * state.miterLimit : 0;
  }
  const PangoRectangle& ink = line.ink;
  const PixelBox box =
      deviceBox(cr, units(ink.x), units(ink.y), units(ink.x + ink.width), units(ink.y + ink.height), pad);
  cairo_new_path(cr);
  PangoLayoutLine* laid = line.line;
  paintShape(canvas, state, plan, !paint.pattern, box, [stroke, laid, direct, &line](cairo_t* target) {
    cairo_move_to(target, 0, 0);
    if (direct) {
      for (const TextLine::GlyphRun& run : line.glyphRuns) {
        cairo_set_scaled_font(target, run.font);
        cairo_show_glyphs(target, run.glyphs.data(), int(run.glyphs.size()));
      }
    } else if (stroke) {
      pango_cairo_layout_line_path(target, laid);
      cairo_stroke(target);
    } else {
      pango_cairo_show_layout_line(target, laid);
    }
  });
}

bool fillMovedGlyphRuns(CanvasSurface& canvas, TextLines& lines, const TextLine& line, double x, double y,
                        const DrawState& state) {
  const Affine& m = state.m;
  const Paint& paint = state.fill;
  DrawPlan plan = planDrawing(state);
  if (line.glyphRuns.empty() || m.a != 1 || m.b != 0 || m.c != 0 || m.d != 1 || !std::isfinite(m.e) ||
      !std::isfinite(m.f) || !std::isfinite(x) || !std::isfinite(y) || paint.gradient || paint.pattern || plan.shadow ||
      reachesBeyondShape(state.op))
    return false;
  cairo_t* cr = canvas.context();
  cairo_matrix_t own;
  cairo_get_matrix(cr, &own);
  if (own.xx != 1 || own.yx != 0 || own.xy != 0 || own.yy != 1 || own.x0 != 0 || own.y0 != 0) return false;
  // The offset cairo's products leave when the state's transform and then the move to (x, y)
  // are applied to the identity, term by term in its order; cairo adds it to each glyph's
  // position as below.
  const double tx = (x * 1 + y * 0) + ((m.e * 1 + m.f * 0) + 0);
  const double ty = (x * 0 + y * 1) + ((m.e * 0 + m.f * 1) + 0);
  // A move past the doubles' range is one cairo refuses (ending the context), as before.
  if (!std::isfinite(tx) || !std::isfinite(ty)) return false;
  const PangoRectangle& ink = line.ink;
  const auto pixel = [](double v) { return int(std::clamp(v, -1e9, 1e9)); };
  constexpr double pad = 2;
  const PixelBox box{pixel(std::floor(units(ink.x) + tx - pad)), pixel(std::floor(units(ink.y) + ty - pad)),
                     pixel(std::ceil(units(ink.x + ink.width) + tx + pad)),
                     pixel(std::ceil(units(ink.y + ink.height) + ty + pad))};
  plan.scriptOrder = line.grayCoverage && drawsInScriptOrder(state, paint, plan);
  std::vector<cairo_glyph_t>& placed = lines.placedGlyphs();
  const auto place = [&placed, tx, ty](const TextLine::GlyphRun& run) {
    placed.assign(run.glyphs.begin(), run.glyphs.end());
    for (cairo_glyph_t& glyph : placed) {
      glyph.x += tx;
      glyph.y += ty;
    }
  };
  GlyphCompositor* compositor = lines.compositor();
  if (compositor && line.glyphRuns.size() == 1 && state.op == CAIRO_OPERATOR_OVER && plan.scriptOrder) {
    const TextLine::GlyphRun& run = line.glyphRuns.front();
    useContextFont(cr, run);
    place(run);
    if (compositor->fill(canvas, run.contextFont.get(), placed, paint, plan.sourceAlpha, plan.scriptOrder)) return true;
  }
  // The canvas's own source and operator come back after: its other calls set theirs within
  // saved states, and this leaves it as they do.
  const auto source = app::CairoPtr<cairo_pattern_t>::adopt(cairo_pattern_reference(cairo_get_source(cr)));
  const cairo_operator_t op = cairo_get_operator(cr);
  setCanvasPaint(cr, paint, plan.sourceAlpha, state.filter, plan.scriptOrder);
  canvas.beginDrawing(box.intersect(canvas.clipBox()), plan.scriptOrder);
  cairo_set_operator(cr, state.op);
  cairo_new_path(cr);
  for (const TextLine::GlyphRun& run : line.glyphRuns) {
    useContextFont(cr, run);
    place(run);
    cairo_show_glyphs(cr, placed.data(), int(placed.size()));
  }
  cairo_set_operator(cr, op);
  cairo_set_source(cr, source.get());
  canvas.finishDrawing();
  return true;
}

}  // namespace tarvo::realm::canvas
