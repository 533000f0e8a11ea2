/*
 * Checks outlines, scroll indicator bars and fading edges by the text of the canvas operations
 * they record. Parameter structs go to a draw function together with a logging canvas, and the
 * lines that ops returns are compared with expected strings. Fading edges also take the fake
 * services, whose gradient stubs let the test read back end points and alphas. The bar and fade
 * tests change fields of one struct between draws, so their later expectations depend on the
 * earlier steps.
 */
#include "layout/box/box_decorations.h"

#include "box_fakes.h"
#include "box_test_support.h"

#include <gtest/gtest.h>

namespace tarvo::render::box {
namespace {

using testing::FakeServices;
using testing::ops;

// The origin is fixed at 10,10 and the colour at opaque blue, which the log prints as #FF0000FF.
BoxOutline outline(double w, double h, double width, double offset, BoxRadii r, std::int32_t style = 0) {
  BoxOutline o;
  o.color = {0, 0, 1, 1};
  o.x = 10;
  o.y = 10;
  o.width = w;
  o.height = h;
  o.strokeWidth = width;
  o.offset = offset;
  o.radii = r;
  o.style = style;
  return o;
}

// The stroked box is the given one grown on each side by the offset plus half the stroke width.
// Width 2 and offset 3 give 4, so x 10..50 becomes 6..54; offset -10 gives -9, which leaves a
// 12-unit box no size. With width 3, radius 4 becomes 5.5 and the path starts at y 8.5 + 5.5 = 14.
TEST(BoxOutlineTest, OpSequences) {
  const struct {
    const char* name;
    BoxOutline outline;
    std::vector<std::string> ops;
  } cases[] = {
      {"square corner stays square, rounded corner grows by half the width",
       outline(40, 20, 2, 0, {0, 6, 0, 6}),
       {"drawRRect [9 9 51 31] radii 0,0 7,7 0,0 7,7 paint{#FF0000FF SrcOver stroke w=2 butt miter miter=4 aa}"}},
      {"offset moves it out",
       outline(40, 20, 2, 3, {0, 0, 0, 0}),
       {"drawRRect [6 6 54 34] radii 0,0 0,0 0,0 0,0 paint{#FF0000FF SrcOver stroke w=2 butt miter miter=4 aa}"}},
      {"grown box empty: nothing", outline(12, 12, 2, -10, {0, 0, 0, 0}), {}},
      {"dotted width 3: dash 3,3 from the top-left arc's left end",
       outline(40, 20, 3, 0, {4, 4, 4, 4}, 2),
       {"drawPath path{winding M8.5,14 …dash=3,3@0}"}},
      {"dashed width 1: dash 3,3",
       outline(40, 20, 1, 0, {0, 0, 0, 0}, 1),
       {"drawPath path{winding M9.5,9.5 …dash=3,3@0}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gfx::OpLogCanvas canvas(200, 200);
    drawOutline(canvas, c.outline);
    const auto log = ops(canvas);
    // Stops here on a mismatch, because the loop indexes c.ops by the log's size.
    ASSERT_EQ(log.size(), c.ops.size()) << canvas.text();
    for (size_t i = 0; i < log.size(); ++i) {
      const std::string& want = c.ops[i];
      // An ellipsis in the expected text means that only the start and end of the line are
      // compared, not the path points between.
      const size_t cut = want.find("…");
      if (cut == std::string::npos) {
        EXPECT_EQ(log[i], want);
      } else {
        EXPECT_EQ(log[i].substr(0, cut), want.substr(0, cut)) << log[i];
        // The ellipsis is several bytes long in UTF-8, so its own size is skipped rather than 1.
        const std::string tail = want.substr(cut + std::string("…").size());
        EXPECT_EQ(log[i].substr(log[i].size() - tail.size()), tail) << log[i];
      }
    }
  }
}

TEST(ScrollIndicatorBarTest, BarRectangles) {
  ScrollIndicatorBar bar;
  bar.x = 10;
  bar.y = 20;
  bar.width = 100;
  bar.height = 200;
  bar.offset = 30;
  bar.length = 50;
  bar.thickness = 3;
  bar.inset = 2;
  bar.radius = 1.5;
  bar.alpha = 0.5f;
  gfx::OpLogCanvas canvas(300, 300);
  // The box ends at x 110, so inset 2 and thickness 3 give 105..108; offset 30 and length 50 give
  // y 50..100.
  drawScrollIndicatorBar(canvas, bar);  // vertical, right edge, black
  bar.atLeft = true;
  bar.light = true;
  drawScrollIndicatorBar(canvas, bar);
  // atLeft is still set but does not matter here: the bar lies along the bottom, from 20 + 200 - 2
  // - 3 = 215.
  bar.horizontal = true;
  drawScrollIndicatorBar(canvas, bar);
  const auto log = ops(canvas);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0],
            "drawRRect [105 50 108 100] radii 1.5,1.5 1.5,1.5 1.5,1.5 1.5,1.5 paint{#80000000 SrcOver fill aa}");
  EXPECT_EQ(log[1], "drawRRect [12 50 15 100] radii 1.5,1.5 1.5,1.5 1.5,1.5 1.5,1.5 paint{#80FFFFFF SrcOver fill aa}");
  EXPECT_EQ(log[2], "drawRRect [40 215 90 218] radii 1.5,1.5 1.5,1.5 1.5,1.5 1.5,1.5 paint{#80FFFFFF SrcOver fill aa}");
}

TEST(FadingEdgesTest, BothEdgesInsideOneSaveAndClip) {
  FakeServices services;
  testing::ShaderLogCanvas canvas(300, 300);
  FadingEdges fade;
  fade.x = 10;
  fade.y = 20;
  fade.width = 100;
  fade.height = 50;
  fade.horizontal = true;
  fade.length = 16;
  fade.edges = FadingEdges::kLeading | FadingEdges::kTrailing;
  drawFadingEdges(canvas, fade, services);
  const auto log = ops(canvas);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "save");
  EXPECT_EQ(log[1], "clipRect [10 20 110 70] intersect aa");
  EXPECT_EQ(log[2], "drawRect [10 20 26 70] paint{#FF000000 DstOut fill shader}");
  EXPECT_EQ(log[3], "drawRect [94 20 110 70] paint{#FF000000 DstOut fill shader}");
  EXPECT_EQ(log[4], "restore");
  // The casts hold because FakeServices makes every gradient as a GradientStub; shaders are kept
  // in draw order, leading edge first.
  const auto* lead = static_cast<const testing::GradientStub*>(canvas.shaders[0].get());
  const auto* trail = static_cast<const testing::GradientStub*>(canvas.shaders[1].get());
  EXPECT_EQ(lead->from, (gfx::Point{10, 20}));
  EXPECT_EQ(lead->to, (gfx::Point{26, 20}));
  // Destination-out erases in proportion to source alpha, so alpha is 1 at the box's outer edge
  // and 0 at the inner end of the fade.
  EXPECT_EQ(lead->c0.a, 1);
  EXPECT_EQ(lead->c1.a, 0);
  EXPECT_EQ(trail->from, (gfx::Point{94, 20}));
  EXPECT_EQ(trail->to, (gfx::Point{110, 20}));
  EXPECT_EQ(trail->c0.a, 0);
  EXPECT_EQ(trail->c1.a, 1);

  testing::ShaderLogCanvas vertical(300, 300);
  fade.horizontal = false;
  fade.edges = FadingEdges::kTrailing;
  drawFadingEdges(vertical, fade, services);
  ASSERT_EQ(ops(vertical).size(), 4u);
  EXPECT_EQ(ops(vertical)[2], "drawRect [10 54 110 70] paint{#FF000000 DstOut fill shader}");

  gfx::OpLogCanvas none(300, 300);
  // With no edge chosen the save, clip and restore still happen, but no rectangle is drawn.
  fade.edges = 0;
  drawFadingEdges(none, fade, services);
  EXPECT_EQ(ops(none), (std::vector<std::string>{"save", "clipRect [10 20 110 70] intersect aa", "restore"}));
}

}  // namespace
}  // namespace tarvo::render::box
