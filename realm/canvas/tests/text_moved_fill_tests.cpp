// A kept line filled under a transform that only moves it leaves exactly the pixels its glyph
// runs leave through the general fill (a saved state with the transform applied), wherever
// the move puts it (fractions of pixels, over the canvas's edges, in a clip), in any colour and
// for every operator it takes; everything else it leaves to the general fill, touching nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "realm/canvas/canvas_drawing.h"
#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/text_drawing.h"
#include "realm/canvas/tests/surface_fixture.h"

namespace tarvo::realm::canvas {
namespace {

// Checks fillMovedGlyphRuns against drawText's general route on canvases that start out identical.
// The first test calls it directly for many positions, colours, operators and clips; the second
// goes through drawText for both sides, with other drawing in between; the third checks the fills
// it must refuse. A line has to come from the TextLines passed along with it, which owns the line
// and lends the buffer its glyphs are placed in.
constexpr int kWidth = 150, kHeight = 80;

using testing::pixelsOf;
using testing::rectangle;

// Something under the text for the operators to combine with.
std::shared_ptr<CanvasSurface> backdrop() { return testing::patternedCanvas(kWidth, kHeight, 170, 11); }

enum class Clip { None, PixelBox, Fractional };

struct MovedCase {
  const char* name;
  std::string text;
  double x, y;
  Affine m = {};
  std::array<double, 4> color{200, 40, 90, 0.8};
  double alpha = 1;
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  Clip clip = Clip::None;
};

// The first box covers x 20 to 80 and y 10 to 40, all on pixel edges. The second runs from 20.5 to
// 81 and from 10.25 to 40.55, so three of its sides cut through pixels and cover them partly.
std::shared_ptr<CanvasSurface> clippedBackdrop(Clip clip) {
  auto canvas = backdrop();
  if (clip == Clip::PixelBox) clipPath(*canvas, rectangle(20, 10, 60, 30), false);
  if (clip == Clip::Fractional) clipPath(*canvas, rectangle(20.5, 10.25, 60.5, 30.3), false);
  return canvas;
}

DrawState stateOf(const MovedCase& c) {
  DrawState state;
  state.m = c.m;
  state.fill.color = c.color;
  state.alpha = c.alpha;
  state.op = c.op;
  return state;
}

TEST(CanvasTextMovedFillTest, LeavesTheGeneralFillsPixels) {
  const Affine none;
  // A line lands at (x + m.e, y + m.f): "moved both ways" ends at 7.6 - 2.45 = 5.15 and -3.2 +
  // 33.9 = 30.7. Text that misses the canvas must still be accepted, since true means the fill is
  // dealt with, not that pixels changed. The Latin and Hebrew line has more than one run, which
  // keeps it from the compositor's single-run route.
  const MovedCase cases[] = {
      {"plain", "Label 42", 10, 20, none},
      {"quarter pixels", "Label 42", 10.25, 20.75, none},
      {"half pixels", "Kerning AV To", 3.5, 30.5, none},
      {"just under half", "Label 42", 0.4999999, 40.4999999, none},
      {"moved by the transform", "Moved", 0, 0, {1, 0, 0, 1, 10.3, 40.7}},
      {"moved both ways", "Moved", 7.6, -3.2, {1, 0, 0, 1, -2.45, 33.9}},
      {"negative fractions", "Negative", -0.5, 25.5, {1, 0, 0, 1, 0.25, -0.75}},
      {"over the left edge", "Clipped off", -25.3, 30, none},
      {"over the right edge", "Clipped off", 120.7, 30, none},
      {"over the top", "Top", 40, 3.4, none},
      {"far off", "Gone", -5000, 30, none},
      {"opaque", "Opaque", 12, 33, none, {10, 200, 30, 1}},
      {"translucent", "Faint", 12, 33, none, {0, 0, 255, 0.3}, 0.5},
      {"global alpha", "Faint", 12, 33, none, {255, 255, 255, 1}, 0.35},
      {"xor", "Either", 12, 33, none, {200, 40, 90, 0.8}, 1, CAIRO_OPERATOR_XOR},
      {"multiply", "Multiply", 12, 33, none, {200, 40, 90, 0.8}, 1, CAIRO_OPERATOR_MULTIPLY},
      {"lighter", "Lighter", 12, 33, none, {200, 40, 90, 0.8}, 1, CAIRO_OPERATOR_ADD},
      {"hue", "Hue", 12, 33, none, {200, 40, 90, 0.8}, 1, CAIRO_OPERATOR_HSL_HUE},
      {"pixel clip", "Inside and out", 10.5, 30.5, none, {200, 40, 90, 0.8}, 1, CAIRO_OPERATOR_OVER, Clip::PixelBox},
      {"fractional clip",
       "Inside and out",
       10.5,
       30.5,
       none,
       {200, 40, 90, 0.8},
       1,
       CAIRO_OPERATOR_OVER,
       Clip::Fractional},
      {"fallback font", "Label \u05E9\u05DC\u05D5\u05DD", 10, 30, none},
  };
  const CanvasFont fonts[] = {{"DejaVu Sans", 12, 400, false}, {"DejaVu Serif", 17.5, 700, true}};
  for (const CanvasFont& font : fonts) {
    for (const MovedCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in " + font.family);
      const DrawState state = stateOf(c);
      auto moved = clippedBackdrop(c.clip);
      TextLines lines;
      const TextLine& line = lines.line(c.text, font);
      // A line without runs is refused outright, which would make the expectation below fail for a
      // reason unrelated to the move.
      ASSERT_FALSE(line.glyphRuns.empty());
      // Twice over the same pixels, the second time with the font already in the context.
      for (int i = 0; i < 2; ++i) EXPECT_TRUE(fillMovedGlyphRuns(*moved, lines, line, c.x, c.y, state));
      auto rendered = clippedBackdrop(c.clip);
      // Runs are kept on this side too, so both draw the same glyphs and differ only in how they
      // are placed: with movesFills() false, drawText goes on to its saved and transformed
      // context.
      TextLines general(true, false);
      for (int i = 0; i < 2; ++i) drawText(*rendered, general, false, c.text, font, c.x, c.y, std::nullopt, state);
      const auto got = pixelsOf(*moved), want = pixelsOf(*rendered);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0) << "pixels differ";
    }
  }
}

// Labels of other fonts drawn between, and a path drawn between, leave the context with other
// fonts and sources: the fill sets its own again.
TEST(CanvasTextMovedFillTest, KeepsToItsFontAndSourceAmongOtherDrawing) {
  const CanvasFont sans{"DejaVu Sans", 12, 400, false}, serif{"DejaVu Serif", 14, 400, false};
  // Each round ends on Sans and the next begins with it, so useContextFont meets both a font it
  // can leave in place and, after Serif, one it must replace. The last label, at (100.5, 12) in
  // the first round, lies over the green box, where a leftover source or a wrong order would show.
  auto draw = [&](CanvasSurface& canvas, TextLines& lines) {
    DrawState state;
    for (int i = 0; i < 3; ++i) {
      drawText(canvas, lines, false, "Sans", sans, 5 + i * 0.3, 15 + i * 20, std::nullopt, state);
      drawText(canvas, lines, false, "Serif", serif, 60 + i * 0.3, 15 + i * 20, std::nullopt, state);
      DrawState green;
      green.fill.color = {0, 160, 0, 0.5};
      drawPath(canvas, PathOperation::Fill, rectangle(100, 5 + i * 20, 30, 10), false, green);
      drawText(canvas, lines, false, "Sans", sans, 100.5, 12 + i * 20, std::nullopt, state);
    }
  };
  auto moved = backdrop(), rendered = backdrop();
  // One cache serves all three rounds on its canvas, so the font a run remembers from an earlier
  // round is compared with the context's again.
  TextLines lines, general(true, false);
  draw(*moved, lines);
  draw(*rendered, general);
  EXPECT_EQ(pixelsOf(*moved), pixelsOf(*rendered));
}

// Each entry departs from a default state and context in a single way, so its refusal can be put
// down to that.
TEST(CanvasTextMovedFillTest, LeavesOtherFillsToTheGeneralOne) {
  const CanvasFont sans{"DejaVu Sans", 12, 400, false};
  DrawState rotated;
  rotated.m = {0.866, 0.5, -0.5, 0.866, 30, 5};
  DrawState scaled;
  scaled.m = {2, 0, 0, 1, 0, 0};
  DrawState shadowed;
  shadowed.shadow = Shadow{0, 0, 0, 0.6, 3, 2, 2};
  DrawState copied;
  copied.op = CAIRO_OPERATOR_SOURCE;
  DrawState gradient;
  gradient.fill.gradient = Gradient{true, {0, 0, kWidth, 0}, {{0, 255, 0, 0, 1}, {1, 0, 0, 255, 0.5}}};
  DrawState pattern;
  pattern.fill.pattern = std::make_shared<CanvasPattern>();
  const struct {
    const char* name;
    DrawState state;
    // Scales the canvas's own context rather than the state. The moved fill works out its offsets
    // as if that context had no transform, so it must notice this one and refuse.
    bool transformedContext = false;
  } refused[] = {{"rotated", rotated},
                 {"scaled", scaled},
                 {"shadowed", shadowed},
                 {"copy", copied},
                 {"gradient", gradient},
                 {"pattern", pattern},
                 {"context transformed", DrawState{}, true}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto canvas = backdrop();
    if (c.transformedContext) cairo_scale(canvas->context(), 2, 2);
    const auto before = pixelsOf(*canvas);
    TextLines lines;
    EXPECT_FALSE(fillMovedGlyphRuns(*canvas, lines, lines.line("Label 42", sans), 10, 20, c.state));
    // After a refusal drawText draws the whole line itself, so anything already painted here would
    // be blended twice.
    EXPECT_EQ(pixelsOf(*canvas), before);
  }
}

}  // namespace
}  // namespace tarvo::realm::canvas
