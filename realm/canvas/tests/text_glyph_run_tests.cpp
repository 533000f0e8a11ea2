// A kept line's fill handed to cairo as glyph runs leaves exactly the pixels Pango's renderer
// leaves, across fonts, sizes, transforms, directions, squeezes and paints; lines the renderer
// must draw itself (colour glyphs, unknown-glyph boxes) keep no runs.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/text_drawing.h"
#include "realm/canvas/tests/surface_fixture.h"

namespace tarvo::realm::canvas {
namespace {

// Draws a table of text cases by two routes and demands the same bytes from both. stateOf turns a
// case into a drawing state, and filled draws it on a fresh patterned canvas with a line cache
// that does or does not keep glyph runs; drawText then picks its route by whether the line has
// any. The second test only asks the cache which lines keep runs, without drawing.
constexpr int kWidth = 160, kHeight = 90;

// The line's left end sits on its baseline at (x, y), under m. maxWidth squeezes a line only when
// it is laid out wider: one 120 wide with a limit of 60 is scaled across by 60 / 120 = 0.5, while
// one 50 wide keeps its shape.
struct TextCase {
  const char* name;
  std::string text;
  CanvasFont font;
  double x, y;
  Affine m;
  std::optional<double> maxWidth = std::nullopt;
  bool gradient = false;
  double alpha = 1;
  bool shadow = false;
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
};

DrawState stateOf(const TextCase& c) {
  DrawState state;
  state.m = c.m;
  state.alpha = c.alpha;
  state.fill.color = {200, 40, 90, 0.8};
  if (c.gradient) state.fill.gradient = Gradient{true, {0, 0, kWidth, 0}, {{0, 255, 0, 0, 1}, {1, 0, 0, 255, 0.5}}};
  if (c.shadow) state.shadow = Shadow{0, 0, 0, 0.6, 3, 2, 2};
  state.op = c.op;
  return state;
}

// Something under the text for the operators to combine with.
std::shared_ptr<CanvasSurface> backdrop() { return testing::patternedCanvas(kWidth, kHeight, 160, 7); }

// usedRuns tells whether the line kept runs, which for a fill is what takes drawText past Pango's
// renderer. The lookup lays the line out, and the draws then find it at the front of the cache.
std::vector<std::byte> filled(const TextCase& c, bool keepGlyphRuns, bool& usedRuns) {
  auto canvas = backdrop();
  TextLines lines(keepGlyphRuns);
  usedRuns = !lines.line(c.text, c.font).glyphRuns.empty();
  // Twice over the same pixels: the second draw blends over the first, as a label redrawn does.
  for (int i = 0; i < 2; ++i) drawText(*canvas, lines, false, c.text, c.font, c.x, c.y, c.maxWidth, stateOf(c));
  return testing::pixelsOf(*canvas);
}

TEST(CanvasTextGlyphRunsTest, FillLeavesTheRendererPixels) {
  const CanvasFont sans{"DejaVu Sans", 13, 400, false};
  const Affine none;
  const TextCase cases[] = {
      {"plain", "Label 42", sans, 10, 30, none},
      {"serif bold italic", "Quick fox", {"DejaVu Serif", 17.5, 700, true}, 3.25, 40.5, none},
      {"mono small", "x=1; y=2", {"DejaVu Sans Mono", 7, 400, false}, 0.5, 9.75, none},
      {"large", "Ag", {"DejaVu Sans", 48, 300, false}, 5, 70, none},
      {"kerned pairs", "AVAWAToYa", sans, 1, 20, none},
      {"rotated", "Turned", sans, 20, 20, {0.866, 0.5, -0.5, 0.866, 30, 5}},
      {"scaled", "Wide", sans, 2, 12, {2.5, 0, 0, 1.5, 0, 0}},
      {"fractional translate", "Moved", sans, 0, 0, {1, 0, 0, 1, 10.3, 40.7}},
      {"skewed", "Slant", sans, 10, 50, {1, 0, 0.4, 1, 0, 0}},
      {"right to left", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", sans, 10, 30, none},
      {"arabic", "\u0645\u0631\u062D\u0628\u0627", sans, 10, 30, none},
      {"mixed directions", "abc \u05D0\u05D1\u05D2 123", sans, 10, 30, none},
      {"combining marks", "e\u0301a\u0308o\u0302", sans, 10, 30, none},
      {"squeezed", "A long label here", sans, 5, 30, none, 60.0},
      {"squeezed rotated", "Squeeze", sans, 5, 30, {0.6, 0.8, -0.8, 0.6, 60, 0}, 31.5},
      {"gradient", "Gradient", {"DejaVu Sans", 24, 400, false}, 4, 40, none, std::nullopt, true},
      {"global alpha", "Faint", sans, 10, 30, none, std::nullopt, false, 0.35},
      {"shadowed", "Shadow", sans, 10, 30, none, std::nullopt, false, 1, true},
      {"copy", "Copied", sans, 10, 30, none, std::nullopt, false, 0.7, false, CAIRO_OPERATOR_SOURCE},
      {"xor", "Either", sans, 10, 30, none, std::nullopt, false, 1, false, CAIRO_OPERATOR_XOR},
      {"destination-in", "Kept", sans, 10, 30, none, std::nullopt, false, 1, false, CAIRO_OPERATOR_DEST_IN},
      {"hue under a shadow", "Hue", sans, 10, 30, none, std::nullopt, false, 1, true, CAIRO_OPERATOR_HSL_HUE},
      {"spaces only", "   ", sans, 10, 30, none},
      {"off canvas", "Gone", sans, -500, 30, none},
  };
  const auto under = backdrop();
  const std::vector<std::byte> untouched(under->pixels().begin(), under->pixels().end());
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool direct = false, throughPango = false;
    const auto runs = filled(c, true, direct);
    const auto renderer = filled(c, false, throughPango);
    // Were runs kept here too, both pictures would come by the same route and their equality would
    // prove nothing.
    EXPECT_FALSE(throughPango);
    // glyphRunsOf drops empty glyphs and any run left without glyphs, so a line of spaces may keep
    // none; neither answer is demanded.
    if (std::string(c.name) != "spaces only") {
      EXPECT_TRUE(direct) << "the line kept no glyph runs";
    }
    ASSERT_EQ(runs.size(), renderer.size());
    EXPECT_EQ(std::memcmp(runs.data(), renderer.data(), runs.size()), 0) << "pixels differ";
    // Checked both ways, so two canvases that wrongly stayed blank cannot pass as equal. The
    // off-canvas text still has runs but lands around x = -500.
    const bool invisible = std::string(c.name) == "spaces only" || std::string(c.name) == "off canvas";
    EXPECT_EQ(runs == untouched, invisible) << "whether the text changed the canvas";
  }
}

// Colour glyphs and glyphs no font has are drawn by Pango's renderer itself, which the runs
// would not reproduce.
TEST(CanvasTextGlyphRunsTest, LinesOnlyTheRendererDrawsKeepNoRuns) {
  TextLines lines;
  // One colour font among the runs makes coverageIsGray false for the whole line, so the plain
  // letters lose their runs too.
  EXPECT_TRUE(lines.line("\U0001F600 smile", CanvasFont{"DejaVu Sans", 20, 400, false}).glyphRuns.empty());
  // A private-use code point: when no font supplies it, Pango flags the glyph as unknown and
  // glyphRunsOf gives up the line.
  EXPECT_TRUE(lines.line("\U000F0000", CanvasFont{"DejaVu Sans", 20, 400, false}).glyphRuns.empty());
  EXPECT_FALSE(lines.line("plain", CanvasFont{"DejaVu Sans", 20, 400, false}).glyphRuns.empty());
}

}  // namespace
}  // namespace tarvo::realm::canvas
