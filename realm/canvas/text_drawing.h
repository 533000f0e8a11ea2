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

#include "app/GObjectPtr.h"
#include "app/PangoPtr.h"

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
  };
  std::vector<GlyphRun> glyphRuns;
};

// The lines one realm's canvas calls laid out, the most recently used kept: a label drawn or
// measured every frame is shaped once. For the thread that made it (the font map is the
// thread's own).
class TextLines {
 public:
  // Whether fills of kept lines hand their glyph runs to cairo directly; without, every line
  // goes through Pango's renderer (which leaves the same pixels, slower).
  explicit TextLines(bool keepGlyphRuns = true) : keepGlyphRuns_(keepGlyphRuns) {}
  const TextLine& line(const std::string& text, const CanvasFont& font);

 private:
  static constexpr std::size_t kKept = 256;
  bool keepGlyphRuns_;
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

}  // namespace tarvo::realm::canvas
