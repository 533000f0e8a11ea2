// Text in a canvas font: measuring a line and drawing it filled or stroked.
#pragma once

#include <JavaScriptCore/JavaScript.h>
#include <pango/pango.h>

#include <cairo.h>

#include <array>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/CairoPtr.h"
#include "app/GObjectPtr.h"
#include "app/PangoPtr.h"

#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/draw_state.h"
#include "realm/canvas/glyph_compositor.h"

namespace tarvo::realm::canvas {

struct CanvasFont {
  std::string family;
  double size = 10;     // canvas pixels
  double weight = 400;  // CSS scale
  bool italic = false;
};
CanvasFont fontOf(JSContextRef ctx, JSValueRef value);
// The script's size and weight numbers into `font`, where they are usable.
void setFontNumbers(CanvasFont& font, double size, double weight);

// One laid-out line with the font it uses.
struct TextLine {
  app::GObjectPtr<PangoContext> context;
  app::GObjectPtr<PangoLayout> layout;
  PangoLayoutLine* line = nullptr;  // owned by the layout
  app::PangoUniquePtr<PangoFontDescription> description;
  PangoRectangle ink{}, logical{};
  // Every glyph's coverage is one alpha per pixel: no subpixel rendering, no colour glyphs.
  bool grayCoverage = false;
  // The line's glyphs as Pango's cairo renderer would hand them to cairo, run by run, so a
  // fill of a kept line skips the renderer. Empty where the line needs what only the
  // renderer does (unknown-glyph boxes, colour glyphs, runs moved off the baseline).
  struct GlyphRun {
    cairo_scaled_font_t* font = nullptr;  // owned by the run's PangoFont, which the layout keeps
    std::vector<cairo_glyph_t> glyphs;
    // The font a canvas context made of `font` when a moved fill last set it, held so that a
    // context still using it is known by its address alone (see fillMovedGlyphRuns).
    mutable app::CairoPtr<cairo_scaled_font_t> contextFont;
  };
  std::vector<GlyphRun> glyphRuns;
};

// The lines one realm's canvas calls laid out, the most recently used kept: a label drawn or
// measured every frame is shaped once. For the thread that made it (the font map is the
// thread's own).
class TextLines {
 public:
  // Whether fills of kept lines hand their glyph runs to cairo directly; without, every line
  // goes through Pango's renderer (which leaves the same pixels, slower). `moveFills`: whether
  // fills that the state only moves go through fillMovedGlyphRuns, and `compositeGlyphs`
  // whether those of a colour over the canvas go on to the glyph compositor (the same pixels
  // again, each faster).
  explicit TextLines(bool keepGlyphRuns = true, bool moveFills = true, bool compositeGlyphs = true)
      : keepGlyphRuns_(keepGlyphRuns), moveFills_(moveFills), compositeGlyphs_(compositeGlyphs) {}
  const TextLine& line(const std::string& text, const CanvasFont& font);
  bool movesFills() const { return moveFills_; }
  // The compositor of this thread's glyph fills; none when they are left to cairo.
  GlyphCompositor* compositor() { return compositeGlyphs_ ? &compositor_ : nullptr; }
  // Room for a run's glyphs at the place a fill draws them, kept from fill to fill.
  std::vector<cairo_glyph_t>& placedGlyphs() { return placed_; }

 private:
  static constexpr std::size_t kKept = 256;
  bool keepGlyphRuns_, moveFills_, compositeGlyphs_;
  GlyphCompositor compositor_;
  struct Key {
    std::string text, family;
    double size, weight;
    bool italic;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  app::GObjectPtr<PangoContext> context_;
  std::vector<cairo_glyph_t> placed_;
  std::list<std::pair<Key, TextLine>> order_;  // most recently used first
  std::unordered_map<Key, std::list<std::pair<Key, TextLine>>::iterator, KeyHash> index_;
};

// Advance, font ascent and descent, ink left, right, above and below the baseline, and
// the size split by the font's typographic ascender and descender.
std::array<double, 9> measureText(const std::string& text, const CanvasFont& font);
std::array<double, 9> measureText(TextLines& lines, const std::string& text, const CanvasFont& font);

// (x, y) is the left end of the alphabetic baseline. A maxWidth narrower than the text
// squeezes it horizontally; one that is not positive and finite draws nothing.
void drawText(CanvasSurface& canvas, bool stroke, const std::string& text, const CanvasFont& font, double x, double y,
              std::optional<double> maxWidth, const DrawState& state);
void drawText(CanvasSurface& canvas, TextLines& lines, bool stroke, const std::string& text, const CanvasFont& font,
              double x, double y, std::optional<double> maxWidth, const DrawState& state);

// The fill drawText makes of a kept line at (x, y) when the state's transform only moves it,
// its paint is a colour drawn straight onto the canvas (no shadow, an operator bounded by the
// text) and the canvas's context has no transform of its own: the glyphs go to cairo at the
// device positions and in the font cairo itself derives under that move, so the pixels are
// the same, without the saved state, the transforms and the font lookup that each move
// costs cairo. A one-font line in a colour drawn source-over goes on to the lines' glyph
// compositor, which leaves cairo out where it can. Answers whether it drew; when not,
// nothing was touched.
bool fillMovedGlyphRuns(CanvasSurface& canvas, TextLines& lines, const TextLine& line, double x, double y,
                        const DrawState& state);

}  // namespace tarvo::realm::canvas
