// Glyph fills composited with pixman leave exactly the pixels cairo_show_glyphs leaves: every
// fraction of a pixel the origin falls at, glyphs whose boxes meet (which cairo adds into one
// mask first) and those whose boxes do not, fonts and sizes, colours and clips; and what the
// compositor cannot be sure of it leaves untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "realm/canvas/canvas_drawing.h"
#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/glyph_compositor.h"
#include "realm/canvas/text_drawing.h"
#include "realm/canvas/tests/surface_fixture.h"

namespace tarvo::realm::canvas {
namespace {

constexpr int kWidth = 140, kHeight = 70;

using testing::pixelsOf;
using testing::rectangle;

std::shared_ptr<CanvasSurface> backdrop() { return testing::patternedCanvas(kWidth, kHeight, 190, 13); }

struct Fill {
  std::string text;
  CanvasFont font;
  double x, y;
  std::array<double, 4> color{200, 40, 90, 0.8};
  double alpha = 1;
  std::optional<std::array<double, 4>> clip = std::nullopt;  // a rectangle of whole pixels
  // Glyph origins far beyond the clip are left to cairo, which leaves some of them out.
  bool composited = true;
  // Drawn onto a canvas cairo itself has just cleared, which it knows to be clear.
  bool cleared = false;
};

std::shared_ptr<CanvasSurface> canvasFor(const Fill& f) {
  auto canvas = backdrop();
  if (f.cleared) {
    cairo_t* cr = canvas->context();
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  if (f.clip) clipPath(*canvas, rectangle((*f.clip)[0], (*f.clip)[1], (*f.clip)[2], (*f.clip)[3]), false);
  return canvas;
}

// The fill through the compositor (answering whether it took it) and through cairo.
bool drawBothWays(const Fill& f, std::vector<std::byte>& composited, std::vector<std::byte>& shown) {
  DrawState state;
  state.fill.color = f.color;
  state.alpha = f.alpha;
  bool took = true;
  for (bool composite : {true, false}) {
    auto canvas = canvasFor(f);
    TextLines lines(true, true, composite);
    const TextLine& line = lines.line(f.text, f.font);
    for (int i = 0; i < 2; ++i) {
      const bool drew = fillMovedGlyphRuns(*canvas, lines, line, f.x, f.y, state);
      EXPECT_TRUE(drew);
    }
    if (composite) {
      // Whether the compositor takes it: the same glyphs handed to it on a canvas like the first.
      auto probe = canvasFor(f);
      const TextLine::GlyphRun& run = line.glyphRuns.front();
      std::vector<cairo_glyph_t> placed = run.glyphs;
      for (cairo_glyph_t& g : placed) g.x += f.x, g.y += f.y;
      cairo_set_scaled_font(probe->context(), run.font);
      took = lines.compositor()->fill(*probe, cairo_get_scaled_font(probe->context()), placed, state.fill, state.alpha,
                                      true);
    }
    (composite ? composited : shown) = pixelsOf(*canvas);
  }
  return took;
}

TEST(GlyphCompositorTest, LeavesCairosPixels) {
  const CanvasFont sans{"DejaVu Sans", 12, 400, false}, serif{"DejaVu Serif", 15.5, 700, true},
      mono{"DejaVu Sans Mono", 8, 400, false}, large{"DejaVu Sans", 37, 300, false};
  std::vector<Fill> fills;
  // Every quarter and some awkward fractions of a pixel, for labels whose boxes meet and not.
  for (const std::string text : {"Label 42", "AVAWAToYa", "fj ffi Tj", "iiii", "W"})
    for (const CanvasFont& font : {sans, serif, mono, large})
      for (double fraction : {0.0, 0.25, 0.5, 0.75, 0.4999999, 0.5000001, 0.125, 0.9})
        fills.push_back({.text = text,
                         .font = font,
                         .x = 4 + fraction,
                         .y = 30 + fraction * 0.7,
                         .composited = !(font.size == large.size && text == "AVAWAToYa")});
  const std::array<double, 4> faint{0, 0, 255, 0.3};
  fills.push_back({.text = "Opaque", .font = sans, .x = 10.3, .y = 20.6, .color = {10, 220, 30, 1}});
  fills.push_back({.text = "White", .font = sans, .x = 10.3, .y = 20.6, .color = {255, 255, 255, 1}});
  fills.push_back({.text = "Black", .font = sans, .x = 10.3, .y = 20.6, .color = {0, 0, 0, 1}});
  fills.push_back({.text = "Faint", .font = sans, .x = 10.3, .y = 20.6, .color = faint, .alpha = 0.5});
  fills.push_back({.text = "Almost nothing", .font = sans, .x = 10.3, .y = 20.6, .color = {0, 0, 255, 0.002}});
  fills.push_back({.text = "Nothing", .font = sans, .x = 10.3, .y = 20.6, .color = {0, 0, 255, 0}});
  fills.push_back({.text = "Over the left edge", .font = sans, .x = -6.6, .y = 30});
  fills.push_back({.text = "Right", .font = sans, .x = 120.4, .y = 30});
  fills.push_back({.text = "Over the top", .font = sans, .x = 10, .y = 4.3});
  fills.push_back({.text = "Bottom", .font = large, .x = 10, .y = 80.2});
  fills.push_back({.text = "Cleared AVAWAToYa iiii", .font = sans, .x = 3.3, .y = 30.6, .cleared = true});
  fills.push_back(
      {.text = "Cleared opaque", .font = serif, .x = 3.3, .y = 30.6, .color = {20, 140, 90, 1}, .cleared = true});
  fills.push_back({.text = "Far over the left edge", .font = sans, .x = -20.6, .y = 30, .composited = false});
  fills.push_back(
      {.text = "In a clip", .font = serif, .x = 5.5, .y = 30.5, .clip = std::array<double, 4>{20, 15, 50, 20}});
  fills.push_back({.text = "Be", .font = serif, .x = 50.5, .y = 30.5, .clip = std::array<double, 4>{60, 30, 10, 10}});
  fills.push_back({.text = "Far from a clip",
                   .font = serif,
                   .x = 5.5,
                   .y = 30.5,
                   .clip = std::array<double, 4>{120, 60, 10, 10},
                   .composited = false});
  for (const Fill& f : fills) {
    SCOPED_TRACE("\"" + f.text + "\" in " + f.font.family + " " + std::to_string(f.font.size) + " at " +
                 std::to_string(f.x) + ", " + std::to_string(f.y));
    std::vector<std::byte> composited, shown;
    EXPECT_EQ(drawBothWays(f, composited, shown), f.composited) << "whether the compositor took it";
    ASSERT_EQ(composited.size(), shown.size());
    EXPECT_EQ(std::memcmp(composited.data(), shown.data(), shown.size()), 0) << "pixels differ";
  }
}

// More fonts than the compositor keeps, and the same again: it starts its keeping over and
// still leaves cairo's pixels.
TEST(GlyphCompositorTest, KeepsLeavingCairosPixelsPastWhatItKeeps) {
  auto draw = [](bool composite) {
    auto canvas = backdrop();
    TextLines lines(true, true, composite);
    DrawState state;
    for (int round = 0; round < 2; ++round)
      for (int size = 6; size < 46; ++size) {
        const CanvasFont font{"DejaVu Sans", double(size), 400, false};
        drawText(*canvas, lines, false, "Ag", font, (size % 8) * 17 + 0.3 * round, 10 + (size % 5) * 13.5, std::nullopt,
                 state);
      }
    return pixelsOf(*canvas);
  };
  EXPECT_EQ(draw(true), draw(false));
}

// Labels made at random (texts, fonts, sizes, weights, places, colours), each drawn twice the
// fast ways and the general way (a saved state, the transform, cairo_show_glyphs): the same.
TEST(GlyphCompositorTest, RandomLabelsLeaveTheGeneralFillsPixels) {
  std::mt19937 random(20261225);
  const char* families[] = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"};
  const std::vector<std::string> letters = {"A", "V", "W", "T", "L", "f",      "i",      "j",     "l",
                                            "g", "y", "0", "4", " ", ".",      ",",      "!",     "\"",
                                            "(", "-", "_", "&", "@", "\u00C9", "\u00FC", "\u00DF"};
  for (int n = 0; n < 300; ++n) {
    std::string text;
    for (int i = 0, length = 1 + int(random() % 12); i < length; ++i) text += letters[random() % letters.size()];
    const CanvasFont font{families[random() % 3], 5 + (random() % 3600) / 100.0, double(100 * (1 + random() % 9)),
                          random() % 3 == 0};
    const double x = (random() % 16000) / 100.0 - 20, y = (random() % 9000) / 100.0;
    DrawState state;
    state.fill.color = {double(random() % 256), double(random() % 256), double(random() % 256),
                        (random() % 1001) / 1000.0};
    if (random() % 4 == 0) state.alpha = (random() % 1001) / 1000.0;
    SCOPED_TRACE("\"" + text + "\" in " + font.family + " " + std::to_string(font.size) + " at " + std::to_string(x) +
                 ", " + std::to_string(y));
    std::vector<std::byte> drawn[2];
    for (int fast = 0; fast < 2; ++fast) {
      auto canvas = backdrop();
      TextLines lines(true, fast == 1, fast == 1);
      for (int i = 0; i < 2; ++i) drawText(*canvas, lines, false, text, font, x, y, std::nullopt, state);
      drawn[fast] = pixelsOf(*canvas);
    }
    EXPECT_TRUE(drawn[0] == drawn[1]) << "pixels differ";
  }
}

// The same label at the same place again, after the clip changed, on another canvas and in
// another colour: each draw is as cairo's.
TEST(GlyphCompositorTest, ALabelDrawnAgainFollowsClipCanvasAndColour) {
  const CanvasFont sans{"DejaVu Sans", 13, 400, false};
  auto draw = [&](bool fast) {
    auto first = backdrop(), second = backdrop();
    TextLines lines(true, fast, fast);
    DrawState state;
    first->save();
    clipPath(*first, rectangle(12, 10, 22, 30), false);
    drawText(*first, lines, false, "Again", sans, 10.4, 30.2, std::nullopt, state);
    first->restore();
    drawText(*first, lines, false, "Again", sans, 10.4, 30.2, std::nullopt, state);
    drawText(*second, lines, false, "Again", sans, 10.4, 30.2, std::nullopt, state);
    state.fill.color = {10, 200, 250, 0.6};
    drawText(*second, lines, false, "Again", sans, 10.4, 50.2, std::nullopt, state);
    drawText(*second, lines, false, "Again", sans, 10.4, 50.2, std::nullopt, state);
    auto pixels = pixelsOf(*first);
    const auto more = pixelsOf(*second);
    pixels.insert(pixels.end(), more.begin(), more.end());
    return pixels;
  };
  EXPECT_TRUE(draw(true) == draw(false)) << "pixels differ";
}

// A clip that is not a pixel box needs cairo's coverage of it: the compositor leaves it.
TEST(GlyphCompositorTest, LeavesClipsOtherThanPixelBoxes) {
  auto canvas = backdrop();
  clipPath(*canvas, rectangle(10.5, 10.25, 60, 30), false);
  const auto before = pixelsOf(*canvas);
  TextLines lines;
  const TextLine::GlyphRun& run = lines.line("Label", CanvasFont{"DejaVu Sans", 12, 400, false}).glyphRuns.front();
  std::vector<cairo_glyph_t> placed = run.glyphs;
  for (cairo_glyph_t& g : placed) g.x += 12, g.y += 30;
  cairo_set_scaled_font(canvas->context(), run.font);
  DrawState state;
  EXPECT_FALSE(
      lines.compositor()->fill(*canvas, cairo_get_scaled_font(canvas->context()), placed, state.fill, 1, true));
  EXPECT_EQ(pixelsOf(*canvas), before);
}

}  // namespace
}  // namespace tarvo::realm::canvas
