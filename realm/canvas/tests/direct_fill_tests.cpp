/*
 * Draws rectangles on a small canvas twice, through the route that writes pixels directly and
 * through cairo, and requires the same bytes from both. Each case is prepared afresh from one
 * description: a translucent ground is painted, then the clips are applied, then the rectangle is
 * filled or cleared. The direct writers are also called by themselves, because drawPath does not
 * say which route it took; their return value must match the case's flag. A writer that declines
 * must leave the canvas as it was, or cairo would then draw over a half-done result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "realm/canvas/canvas_drawing.h"
#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/direct_fill.h"
#include "realm/canvas/tests/surface_fixture.h"

namespace tarvo::realm::canvas {
namespace {

constexpr int kWidth = 32, kHeight = 24;
const Affine kIdentity{};

using testing::records;
using testing::rectangle;

// A full circle as one arc record, both radii r and the angle from 0 to 2 pi, then a close. As a
// clip it has partly covered edge pixels, which a box of whole pixels cannot describe.
std::vector<double> disc(double x, double y, double r) {
  return records({{4, {x, y, r, r, 0, 0, 2 * M_PI}}, {6, {}}}, kIdentity);
}

// The defaults describe an opaque source-over fill with no clip. Rows are filled by position, so a
// row that sets a late field spells out those before it, and a new field belongs at the end unless
// the rows are changed too.
struct Case {
  const char* name;
  std::vector<double> shape;
  bool direct;  // whether the pixels are written without cairo
  std::vector<std::vector<double>> clips = {};
  double alpha = 1;
  std::array<double, 4> colour = {30, 120, 200, 1};
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  std::optional<Shadow> shadow = std::nullopt;
  bool restoreClips = false;
  PathOperation operation = PathOperation::Fill;
};

// A canvas half covered by a translucent colour, so that what a fill keeps of what lies under
// it shows, with the case's clips applied.
std::shared_ptr<CanvasSurface> preparedCanvas(const Case& c) {
  auto canvas = CanvasSurface::create(*canvasSizeOf(kWidth, kHeight));
  DrawState under;
  under.fill.color = {200, 40, 10, 0.5};
  // The ground ends at x = 16.5, so column 16 is only partly covered; the one-pixel case at (16,
  // 10) lands on it.
  drawPath(*canvas, PathOperation::Fill, rectangle(0, 0, kWidth / 2.0 + 0.5, kHeight), false, under);
  // Saved after the ground and before the clips, so that the restore below takes away just the
  // clips.
  canvas->save();
  for (const auto& clip : c.clips) clipPath(*canvas, clip, false);
  if (c.restoreClips) canvas->restore();
  return canvas;
}

DrawState stateOf(const Case& c) {
  DrawState state;
  state.alpha = c.alpha;
  state.fill.color = c.colour;
  state.op = c.op;
  state.shadow = c.shadow;
  return state;
}

std::vector<uint8_t> pixelsOf(const CanvasSurface& canvas) {
  auto bytes = canvas.pixels();
  return {reinterpret_cast<const uint8_t*>(bytes.data()),
          reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size())};
}

// A rectangle written straight into the pixels leaves exactly what cairo leaves; the same
// path with a trailing move (which adds nothing to a fill or a clear) always goes through cairo.
TEST(CanvasDirectFillTest, WritesWhatCairoDrawsAndOnlyWhereItIsExact) {
  const Affine rotated30{std::cos(M_PI / 6), std::sin(M_PI / 6), -std::sin(M_PI / 6), std::cos(M_PI / 6), 8, 2};
  // What counts is where the corners land after the transform. The quarter turn sends x 2..10 and
  // y 3..8 to x 12..17 and y 2..10, still whole; the scale of 1.5 puts a left edge at 1.5, which
  // is not. The two clips that meet share x 8..15 and y 6..10.
  const std::vector<Case> cases = {
      {"whole pixels", rectangle(3, 4, 20, 9), true},
      {"one pixel", rectangle(16, 10, 1, 1), true},
      {"colour channels between steps", rectangle(2, 2, 25, 15), true, {}, 1, {0.6, 120.6, 200.3, 1}},
      {"channels out of range", rectangle(2, 2, 25, 15), true, {}, 1, {-20, 300, NAN, 1}},
      {"channels not finite", rectangle(2, 2, 25, 15), true, {}, 1, {INFINITY, -INFINITY, 255, 1}},
      {"translated", rectangle(3, 4, 5, 6, {1, 0, 0, 1, 7, -2}), true},
      {"scaled", rectangle(1, 1, 5, 6, {2, 0, 0, 3, 0, 0}), true},
      {"a quarter turn", rectangle(2, 3, 8, 5, {0, 1, -1, 0, 20, 0}), true},
      {"mirrored", rectangle(2, 3, 8, 5, {-1, 0, 0, 1, 30, 0}), true},
      {"negative width", rectangle(20, 5, -7, 4), true},
      {"empty", rectangle(20, 5, 0, 4), true},
      {"past the canvas edges", rectangle(-5, -7, 100, 100), true},
      {"wholly outside", rectangle(40, 30, 5, 5), true},
      {"turned 30 degrees", rectangle(2, 2, 8, 8, rotated30), false},
      {"fractional corners", rectangle(2.5, 3, 8, 5), false},
      {"fractional scale", rectangle(1, 1, 5, 5, {1.5, 0, 0, 1, 0, 0}), false},
      {"transform not finite", rectangle(1, 1, 5, 5, {NAN, 0, 0, 1, 0, 0}), false},
      {"under a global alpha", rectangle(3, 4, 20, 9), false, {}, 0.5},
      {"translucent colour", rectangle(3, 4, 20, 9), false, {}, 1, {30, 120, 200, 0.5}},
      {"alpha above one", rectangle(3, 4, 20, 9), true, {}, 2.5, {30, 120, 200, 7}},
      {"global alpha not finite", rectangle(3, 4, 20, 9), false, {}, INFINITY},
      {"colour alpha not finite", rectangle(3, 4, 20, 9), false, {}, 1, {30, 120, 200, INFINITY}},
      {"copy", rectangle(3, 4, 20, 9), false, {}, 1, {30, 120, 200, 1}, CAIRO_OPERATOR_SOURCE},
      {"lighter", rectangle(3, 4, 20, 9), false, {}, 1, {30, 120, 200, 1}, CAIRO_OPERATOR_ADD},
      {"multiply", rectangle(3, 4, 20, 9), false, {}, 1, {30, 120, 200, 1}, CAIRO_OPERATOR_MULTIPLY},
      {"casting a shadow",
       rectangle(3, 4, 10, 9),
       false,
       {},
       1,
       {30, 120, 200, 1},
       CAIRO_OPERATOR_OVER,
       Shadow{0, 0, 0, 0.5, 2, 3, 3}},
      {"clipped to whole pixels", rectangle(0, 0, 32, 24), true, {rectangle(5, 6, 10, 8)}},
      {"two clips meeting in whole pixels",
       rectangle(0, 0, 32, 24),
       true,
       {rectangle(5, 6, 10, 8), rectangle(8, 2, 20, 8)}},
      {"clips that leave nothing", rectangle(0, 0, 32, 24), true, {rectangle(1, 1, 4, 4), rectangle(10, 10, 4, 4)}},
      {"clipped to a fractional box", rectangle(0, 0, 32, 24), false, {rectangle(5.5, 6, 10, 8)}},
      {"clipped to a disc", rectangle(0, 0, 32, 24), false, {disc(16, 12, 7)}},
      {"clip restored away",
       rectangle(0, 0, 32, 24),
       true,
       {disc(16, 12, 7)},
       1,
       {30, 120, 200, 1},
       CAIRO_OPERATOR_OVER,
       std::nullopt,
       true},
      // Clears read no state: only the shape and the clip decide.
      {"clear of whole pixels",
       rectangle(3, 4, 20, 9),
       true,
       {},
       1,
       {30, 120, 200, 1},
       CAIRO_OPERATOR_OVER,
       std::nullopt,
       false,
       PathOperation::Clear},
      {"clear of the whole canvas and past it",
       rectangle(-4, -4, 64, 64),
       true,
       {},
       1,
       {30, 120, 200, 1},
       CAIRO_OPERATOR_OVER,
       std::nullopt,
       false,
       PathOperation::Clear},
      {"clear under a quarter turn",
       rectangle(2, 3, 8, 5, {0, 1, -1, 0, 20, 0}),
       true,
       {},
       1,
       {30, 120, 200, 1},
       CAIRO_OPERATOR_OVER,
       std::nullopt,
       false,
       PathOperation::Clear},
      {"clear within a clip of whole pixels",
       rectangle(0, 0, 32, 24),
       true,
       {rectangle(5, 6, 10, 8)},
       1,
       {30, 120, 200, 1},
       CAIRO_OPERATOR_OVER,
       std::nullopt,
       false,
       PathOperation::Clear},
      {"clear of fractional corners",
       rectangle(2.5, 3, 8, 5),
       false,
       {},
       1,
       {30, 120, 200, 1},
       CAIRO_OPERATOR_OVER,
       std::nullopt,
       false,
       PathOperation::Clear},
      {"clear within a disc",
       rectangle(0, 0, 32, 24),
       false,
       {disc(16, 12, 7)},
       1,
       {30, 120, 200, 1},
       CAIRO_OPERATOR_OVER,
       std::nullopt,
       false,
       PathOperation::Clear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DrawState state = stateOf(c);
    // True means the writer took the rectangle, even when no pixel changes, as for the empty
    // rectangle or the one outside the canvas.
    const auto directly = [&](CanvasSurface& canvas, std::span<const double> shape) {
      return c.operation == PathOperation::Clear ? clearPixelRectangle(canvas, shape)
                                                 : fillPixelRectangle(canvas, shape, state);
    };
    auto direct = preparedCanvas(c);
    // drawPath picks the route itself here, so the rows marked as not direct are compared as well.
    drawPath(*direct, c.operation, c.shape, false, state);
    auto general = preparedCanvas(c);
    std::vector<double> withMove = c.shape;
    const auto move = records({{0, {0, 0}}}, kIdentity);
    withMove.insert(withMove.end(), move.begin(), move.end());
    // Checked before the general drawing: if the writer accepted the trailing move, the comparison
    // would set the direct route against itself.
    EXPECT_FALSE(directly(*general, withMove));
    drawPath(*general, c.operation, withMove, false, state);
    EXPECT_EQ(pixelsOf(*direct), pixelsOf(*general));

    // A new canvas, because the two above are already drawn on.
    auto probe = preparedCanvas(c);
    EXPECT_EQ(directly(*probe, c.shape), c.direct);
    if (!c.direct) {
      // A fresh prepared canvas shows what the probe held before the call.
      EXPECT_EQ(pixelsOf(*probe), pixelsOf(*preparedCanvas(c))) << "declined, yet drew";
    }
  }
}

}  // namespace
}  // namespace tarvo::realm::canvas
