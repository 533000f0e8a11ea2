/*
 * Checks how a border description is turned into drawing operations. A table pairs borders with
 * the strategy expected, the value returned and the operations logged, and one test runs every row
 * on a fresh canvas. Further tests look at details the table's shortened path texts leave out: the
 * dash pattern, the exact points where colours meet at a corner, and the rounding helpers. Colours
 * are listed top, right, bottom, left.
 */
#include "layout/box/box_border.h"

#include "box_fakes.h"
#include "box_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace tarvo::render::box {
namespace {

using testing::FakeServices;
using testing::ops;

constexpr gfx::Color4f kBlack{0, 0, 0, 1}, kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1};

// The starting point for the cases: equal widths and opaque black on all sides, flagged as one
// colour. Fields not set here keep their defaults, and each case changes what it needs.
BoxBorder border(double w, double h, double width, BoxRadii r = {}) {
  BoxBorder b;
  b.width = w;
  b.height = h;
  b.top = b.right = b.bottom = b.left = width;
  b.radii = r;
  b.uniformColor = true;
  b.colors = {kBlack, kBlack, kBlack, kBlack};
  return b;
}

struct BorderCase {
  const char* name;
  BoxBorder border;
  BorderStrategy strategy;
  // In the table this is 4 where four side shapes are filled, 1 for a ring or a smoothed stroke,
  // and 0 otherwise.
  int result;
  std::vector<std::string> ops;  // exact, or a prefix when it ends in "…"
};

std::vector<BorderCase> cases() {
  std::vector<BorderCase> out;
  {
    // 1.4 at scale 2 is 2.8 device pixels, which rounds to 3, or 1.5 units. The lines lie 0.5 from
    // the edges, not at half their width, 0.75.
    BoxBorder b = border(20, 10, 1.4);
    b.scale = 2;
    b.pixelAligned = true;
    const char* paint = " paint{#FF000000 SrcOver stroke w=1.5 butt miter miter=4 aa}";
    out.push_back(
        {"square, one colour, device widths 3 at scale 2: lines at y + 0.5",
         b,
         BorderStrategy::kDevicePixelLines,
         0,
         {std::string("drawPoints lines 0,0.5 20,0.5") + paint, std::string("drawPoints lines 19.5,0 19.5,10") + paint,
          std::string("drawPoints lines 0,9.5 20,9.5") + paint, std::string("drawPoints lines 0.5,0 0.5,10") + paint}});
    // Changing one alpha is enough to leave the line strategy, although the one-colour flag is
    // still set. Each side becomes a trapezoid from the box corners to the inner corners at 1.5,
    // so neighbours meet on the diagonal without overlapping. Alpha 0.5 is logged as 80.
    b.colors[0].a = 0.5f;
    out.push_back({"the same with the top at alpha 0.5: trapezoids",
                   b,
                   BorderStrategy::kDevicePixelTrapezoids,
                   4,
                   {"drawPath path{winding M0,0 L1.5,1.5 L18.5,1.5 L20,0 Z} paint{#80000000 SrcOver fill}",
                    "drawPath path{winding M20,0 L18.5,1.5 L18.5,8.5 L20,10 Z} paint{#FF000000 SrcOver fill}",
                    "drawPath path{winding M20,10 L18.5,8.5 L1.5,8.5 L0,10 Z} paint{#FF000000 SrcOver fill}",
                    "drawPath path{winding M0,10 L1.5,8.5 L1.5,1.5 L0,0 Z} paint{#FF000000 SrcOver fill}"}});
  }
  {
    // This path rounds 0.2 to 0 and draws nothing, unlike snappedWidth, which lifts a thin border
    // to one device pixel.
    BoxBorder b = border(20, 10, 0.2);
    b.pixelAligned = true;
    out.push_back({"widths 0.2 at scale 1 round to no device pixel", b, BorderStrategy::kDevicePixelTrapezoids, 0, {}});
    // Replaces the strategy given in the entry just added; kNothing is the value the test
    // compares.
    out.back().strategy = BorderStrategy::kNothing;
  }
  {
    // The stroke is centred on its path, so the rectangle is inset by half the width, 4 / 2 = 2,
    // and the radii shrink from 10 to 8.
    BoxBorder b = border(60, 40, 4, {10, 10, 10, 10});
    b.stroke = true;
    out.push_back({"uniform width 4, radii 10, stroke flag: one stroke of radius 8 inset 2",
                   b,
                   BorderStrategy::kStrokedRRect,
                   0,
                   {"drawRRect [2 2 58 38] radii 8,8 8,8 8,8 8,8 paint{#FF000000 SrcOver stroke w=4 butt miter "
                    "miter=4 aa layerblend}"}});
    // The stroke's centre line would need a radius of 1 - 2 = -1 at this corner, so the border is
    // filled as the area between two outlines. The path starts at 40 - 10 = 30 on the left edge.
    b.radii.tl = 1;
    out.push_back({"top-left radius below half the width: the ring",
                   b,
                   BorderStrategy::kRing,
                   1,
                   {"drawPath path{evenodd M0,30 …"}});
  }
  {
    // The path is inset by 1 and keeps radius 10, so it starts at y = 1 + 10 = 11. The dash
    // pattern comes after the shortened text and has its own test below.
    BoxBorder b = border(60, 40, 2, {10, 10, 10, 10});
    b.style = BoxBorder::kDashed;
    out.push_back({"uniform dashed width 2: stroke with 6,6 from the top-left arc's left end",
                   b,
                   BorderStrategy::kUniformStroke,
                   0,
                   {"drawPath path{winding M1,11 …"}});
  }
  {
    // Unequal widths drop the dotted style as well as the radii. The left and right rectangles are
    // drawn last at full height, so they own the corners.
    BoxBorder b = border(60, 40, 2, {10, 10, 10, 10});
    b.top = 1.3;
    b.style = BoxBorder::kDotted;
    b.colors = {kRed, kGreen, kBlue, kBlack};
    out.push_back({"different widths, dotted: four snapped rects, radii ignored",
                   b,
                   BorderStrategy::kSideRects,
                   0,
                   {"drawRect [0 0 60 1.3] paint{#FFFF0000 SrcOver fill aa}",
                    "drawRect [0 38 60 40] paint{#FF0000FF SrcOver fill aa}",
                    "drawRect [0 0 2 40] paint{#FF000000 SrcOver fill aa}",
                    "drawRect [58 0 60 40] paint{#FF00FF00 SrcOver fill aa}"}});
  }
  {
    // Each pass strokes the whole rectangle, inset by 1, in one side's colour and clips it to that
    // side's half of the box. Because the outline is the same each time, the dashes fall in the
    // same places in all four passes. Dashes are 6 long, three times the width.
    BoxBorder b = border(60, 40, 2);
    b.uniformColor = false;
    b.style = BoxBorder::kDashed;
    b.colors = {kRed, kGreen, kBlue, kBlack};
    const char* dash = " paint{#FF%s SrcOver stroke w=2 butt miter miter=4 dash=6,6@0}";
    std::vector<std::string> expected;
    const char* colours[] = {"FF0000", "00FF00", "0000FF", "000000"};
    const char* halves[] = {"[0 0 60 20]", "[30 0 60 40]", "[0 20 60 40]", "[0 0 30 40]"};
    for (int i = 0; i < 4; ++i) {
      char paint[128];
      std::snprintf(paint, sizeof paint, dash, colours[i]);
      expected.push_back("save");
      expected.push_back(std::string("clipRect ") + halves[i] + " intersect aa");
      expected.push_back(std::string("drawRect [1 1 59 39]") + paint);
      expected.push_back("restore");
    }
    out.push_back({"equal widths, four colours, dashed: four strokes clipped to halves", b,
                   BorderStrategy::kHalfClippedStrokes, 0, expected});
  }
  {
    // The clip gives the rounded shape, so the quads need only separate the colours. They come in
    // the order right, bottom, left, top; the clip path starts at 40 - 12 = 28.
    BoxBorder b = border(60, 40, 3, {12, 12, 12, 12});
    b.uniformColor = false;
    b.colors = {kRed, kGreen, kBlue, kBlack};
    out.push_back(
        {"mixed colours, solid, rounded: clip to the ring, four quads",
         b,
         BorderStrategy::kSideQuads,
         4,
         {"save", "clipPath path{evenodd M0,28 …", "drawPath path{winding M60,0 …", "drawPath path{winding M0,40 …",
          "drawPath path{winding M0,0 …", "drawPath path{winding M0,0 …", "restore"}});
  }
  {
    // Smoothing rules out the plain rounded rectangle for a solid border, and the dashed stroke
    // then returns 1 instead of the 0 of the unsmoothed case.
    BoxBorder b = border(60, 40, 2, {10, 10, 10, 10});
    b.smoothing = 0.6;
    out.push_back(
        {"uniform solid with smoothing: the smoothed ring", b, BorderStrategy::kRing, 1, {"drawPath path{evenodd M…"}});
    b.style = BoxBorder::kDashed;
    out.push_back({"uniform dashed with smoothing: a smoothed stroke",
                   b,
                   BorderStrategy::kUniformStroke,
                   1,
                   {"drawPath path{winding M…"}});
  }
  {
    // Without the pixel flag the same kind of square border is one rectangle, inset by half its
    // width, instead of four lines.
    BoxBorder b = border(60, 40, 2);
    out.push_back({"uniform solid square corners without the pixel flag: a plain stroked rect",
                   b,
                   BorderStrategy::kUniformStroke,
                   0,
                   {"drawRect [1 1 59 39] paint{#FF000000 SrcOver stroke w=2 butt miter miter=4}"}});
  }
  return out;
}

// The cache and services are shared by all rows, while the canvas is new for each, so a log holds
// one case's operations.
TEST(BoxBorderTest, StrategyTable) {
  FakeServices services;
  BorderRasterCache cache;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    gfx::OpLogCanvas canvas(200, 200);
    const BorderResult r = drawBorder(canvas, c.border, cache, services);
    EXPECT_EQ(r.strategy, c.strategy);
    EXPECT_EQ(r.value, c.result);
    const auto log = ops(canvas);
    // A fatal check, because the loop below indexes the expected list by the log's length. A
    // mismatch ends the whole test, not just this row.
    ASSERT_EQ(log.size(), c.ops.size()) << canvas.text();
    for (size_t i = 0; i < log.size(); ++i) {
      const std::string& want = c.ops[i];
      // The ellipsis and whatever follows it are not compared; only the text before it has to
      // match.
      const size_t ellipsis = want.find("…");
      if (ellipsis == std::string::npos) EXPECT_EQ(log[i], want);
      else EXPECT_EQ(log[i].substr(0, ellipsis), want.substr(0, ellipsis)) << log[i];
    }
  }
}

TEST(BoxBorderTest, DashStartsWhereTheTopLeftArcMeetsTheLeftEdge) {
  FakeServices services;
  BorderRasterCache cache;
  gfx::OpLogCanvas canvas(200, 200);
  BoxBorder b = border(60, 40, 2, {10, 10, 10, 10});
  b.style = BoxBorder::kDashed;
  drawBorder(canvas, b, cache, services);
  // The clamped outer radii unchanged on the rect inset by 1.
  EXPECT_NE(ops(canvas)[0].find("dash=6,6@0"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(ops(canvas)[0].rfind("drawPath path{winding M1,11 C", 0), 0u) << ops(canvas)[0];
}

// The colour change on each corner lies where the line from the box corner through the
// inner corner meets the inner ellipse.
TEST(BoxBorderTest, JoinPointsLieOnTheDiagonalAndTheInnerEllipse) {
  FakeServices services;
  BorderRasterCache cache;
  gfx::OpLogCanvas canvas(200, 200);
  // The width of 0 is a placeholder for the values set next. Unequal horizontal and vertical
  // widths make the corner diagonal slope 4 / 8, so swapped axes would show.
  BoxBorder b = border(100, 60, 0, {20, 20, 20, 20});
  b.top = b.bottom = 4;
  b.left = b.right = 8;
  b.uniformColor = false;
  b.colors = {kRed, kGreen, kBlue, kBlack};
  EXPECT_EQ(drawBorder(canvas, b, cache, services).value, 4);
  // The left quad: (0,0), join top-left, join bottom-left, (0,h).
  const std::string left = ops(canvas)[4];
  float jx, jy, kx, ky;
  // Fatal unless all four numbers were read, since the checks below would otherwise use unset
  // floats.
  ASSERT_EQ(std::sscanf(left.c_str(), "drawPath path{winding M0,0 L %f,%f L %f,%f", &jx, &jy, &kx, &ky), 4) << left;
  // Top-left: line y = x·4/8, ellipse centre (20, 20), semi-axes 12 and 16, nearer the corner.
  EXPECT_NEAR(jy, jx / 2, 1e-4);
  EXPECT_NEAR(std::pow((jx - 20) / 12, 2) + std::pow((jy - 20) / 16, 2), 1, 1e-4);
  // The line crosses the ellipse twice, at x of about 13.35 and 31.58. The bounds pick the
  // crossing nearer the box corner, so the join is about (13.35, 6.68) and its mirror is at y of
  // about 53.32.
  EXPECT_LT(jx, 20);
  EXPECT_GT(jx, 8);
  // Bottom-left mirrors it.
  EXPECT_NEAR(kx, jx, 1e-4);
  EXPECT_NEAR(ky, 60 - jy, 1e-4);
}

TEST(BoxBorderTest, SnappedWidthsAndScale) {
  EXPECT_EQ(roundHalfUp(2.5), 3);
  EXPECT_EQ(roundHalfUp(2.49), 2);
  // Halves go up, not away from zero: -0.5 gives 0, where std::round would give -1.
  EXPECT_EQ(roundHalfUp(-0.5), 0);
  EXPECT_EQ(sanitisedScale(std::nan("")), 1);
  EXPECT_EQ(sanitisedScale(0), 1);
  // Scales below 1 are raised to 1, as are zero and NaN.
  EXPECT_EQ(sanitisedScale(0.5), 1);
  EXPECT_EQ(sanitisedScale(3), 3);
  // A positive width keeps at least one device pixel, so 0.3 becomes 1. At scale 2, 1.3 is 2.6
  // pixels, rounded to 3 and returned as 1.5 units; a negative width gives 0.
  EXPECT_EQ(snappedWidth(0.3, 1), 1);
  EXPECT_EQ(snappedWidth(1.3, 2), 1.5);
  EXPECT_EQ(snappedWidth(-1, 2), 0);
}

}  // namespace
}  // namespace tarvo::render::box
