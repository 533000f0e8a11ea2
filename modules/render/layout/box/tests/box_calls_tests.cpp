// The exports' argument orders: each value reaches the field it names.
#include "layout/box/box_calls.h"

#include "box_fakes.h"
#include "box_test_support.h"

#include <gtest/gtest.h>

namespace tarvo::render::box {
namespace {

using testing::FakeServices;
using testing::ops;

// The painting state is constructed from the services, so the services must be declared before it.
// The backend is declared first and therefore outlives both.
struct CallsFixture : ::testing::Test {
  CallsFixture() { services.backend = &backend; }
  testing::HandleBackend backend;
  FakeServices services;
  BoxPainting painting{services};
  testing::ShaderLogCanvas canvas{400, 400};
};

TEST_F(CallsFixture, ClipsTakeRadiiTopLeftToBottomLeft) {
  callBoxClip(&canvas, 10, 20, 100, 80, 1, 2, 3, 4, -1);
  // The last four values are paddings for top, right, bottom, left: the left edge moves to 10 + 4
  // = 14 and the bottom to 100 - 3 = 97. Each radius loses the larger of its two adjacent
  // paddings, so top-left is 20 - 4 = 16 and top-right 20 - 2 = 18.
  callBoxClipPadding(&canvas, 10, 20, 100, 80, 20, 20, 20, 20, -1, 1, 2, 3, 4);
  EXPECT_EQ(ops(canvas),
            (std::vector<std::string>{"clipRRect [10 20 110 100] radii 1,1 2,2 3,3 4,4 intersect aa",
                                      "clipRRect [14 21 108 97] radii 16,16 18,18 17,17 16,16 intersect aa"}));
}

TEST_F(CallsFixture, FillAndDrawArguments) {
  // The test holds the one reference, so a count of 1 after the call shows that the call kept
  // none.
  auto shader = gfx::makeRef<testing::ColorShaderStub>(gfx::Color4f{0, 1, 0, 1});
  EXPECT_EQ(callBoxFill(painting, &canvas, 1, 0.5f, 0, 0.25f, 10, 20, 100, 80, 1, 2, 3, 4, -1, 0,
                        int32_t(gfx::BlendMode::kScreen), shader.get(), nullptr, 1, 1),
            0);
  EXPECT_EQ(shader->refCount(), 1);  // the paint's reference is gone with the paint
  gfx::Paint paint;
  paint.setColor(0xff123456);
  // The third and fourth numbers are a size, not a far corner: 5 + 7 = 12 and 6 + 8 = 14. Zero
  // radii give a plain rectangle.
  EXPECT_EQ(callBoxDraw(&canvas, &paint, 5, 6, 7, 8, 0, 0, 0, 0, -1), 0);
  EXPECT_EQ(ops(canvas), (std::vector<std::string>{
                             "drawRRect [10 20 110 100] radii 1,1 2,2 3,3 4,4 paint{#40FF8000 Screen fill layerblend "
                             "shader}",
                             "drawRect [5 6 12 14] paint{#FF123456 SrcOver fill}"}));
}

TEST_F(CallsFixture, BorderColoursRunTopRightBottomLeft) {
  // Four distinct colours, and four distinct widths in the call, make any swapped pair of sides
  // visible in the log.
  const std::array<float, 16> colors{1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0.5f, 1};
  // Different widths, dashed: one rect per side (top, bottom, left, right) in its colour.
  callBoxBorder(painting, &canvas, 1, 0, 0, 50, 40, 0, 0, 0, 0, -1, 1, 0, 0, 0, 0, 1, 2, 3, 4, colors);
  EXPECT_EQ(ops(canvas), (std::vector<std::string>{"drawRect [0 0 50 1] paint{#FFFF0000 SrcOver fill aa}",
                                                   "drawRect [0 37 50 40] paint{#FF0000FF SrcOver fill aa}",
                                                   "drawRect [0 0 4 40] paint{#FF808080 SrcOver fill aa}",
                                                   "drawRect [48 0 50 40] paint{#FF00FF00 SrcOver fill aa}"}));
  // The flags: pixel aligned (square, one colour) draws lines; stroke draws the stroked rect.
  canvas.clearLog();
  const std::array<float, 16> black{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // This call and the two after it set one different flag each, so a flag landing in the wrong
  // place would pick another strategy. Here it is the fifth integer after the -1.
  callBoxBorder(painting, &canvas, 1, 0, 0, 50, 40, 0, 0, 0, 0, -1, 0, 1, 0, 0, 1, 2, 2, 2, 2, black);
  ASSERT_EQ(ops(canvas).size(), 4u);
  EXPECT_EQ(ops(canvas)[0].rfind("drawPoints lines", 0), 0u);
  canvas.clearLog();
  // Now the fourth integer after the -1: a stroke of width 2, inset by 1, with radii 8 - 1 = 7.
  callBoxBorder(painting, &canvas, 1, 0, 0, 50, 40, 8, 8, 8, 8, -1, 0, 1, 0, 1, 0, 2, 2, 2, 2, black);
  EXPECT_EQ(ops(canvas)[0].rfind("drawRRect [1 1 49 39] radii 7,7", 0), 0u);
  canvas.clearLog();
  // The third integer after the -1 sends the ring through the raster cache, which shows as one new
  // entry rather than in the log.
  callBoxBorder(painting, &canvas, 2, 0, 0, 50, 40, 8, 8, 8, 8, -1, 0, 1, 1, 0, 0, 2, 2, 2, 2, black);
  EXPECT_EQ(painting.borderCache.entries().size(), 1u);
}

TEST_F(CallsFixture, DecorationArguments) {
  // Width 2 and offset 1 put the stroke's centre 1 + 2 / 2 = 2 outside the box. The one rounded
  // corner, top-right, grows from 4 to 6, while square corners stay square.
  callBoxOutline(&canvas, 0, 0, 1, 1, 10, 20, 30, 40, 2, 1, 0, 4, 0, 0, 0);
  // The bar is 3 thick with a margin of 2 from the right edge, so it spans 100 - 2 - 3 = 95 to 98,
  // and 10 to 10 + 30 = 40 down the box.
  callBoxScrollIndicator(&canvas, 0, 0, 100, 200, 0, 10, 30, 3, 2, 1.5, 0.5f, 1, 0);
  // These arguments fade one edge: a band 10 tall at the top, erased with DstOut inside a clip to
  // the box.
  callBoxFadingEdges(painting, &canvas, 0, 0, 100, 200, 0, 10, 1);
  EXPECT_EQ(ops(canvas), (std::vector<std::string>{
                             "drawRRect [8 18 42 62] radii 0,0 6,6 0,0 0,0 paint{#FF0000FF SrcOver stroke w=2 butt "
                             "miter miter=4 aa}",
                             "drawRRect [95 10 98 40] radii 1.5,1.5 1.5,1.5 1.5,1.5 1.5,1.5 paint{#80FFFFFF SrcOver "
                             "fill aa}",
                             "save", "clipRect [0 0 100 200] intersect aa",
                             "drawRect [0 0 100 10] paint{#FF000000 DstOut fill shader}", "restore"}));
}

// The calls that return a value must answer 0. The log checked at the end belongs to the fixture's
// canvas, which only the call with a null paint receives.
TEST_F(CallsFixture, MissingCanvasOrPaintIsIgnored) {
  const std::array<float, 16> black{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  callBoxClip(nullptr, 0, 0, 10, 10, 0, 0, 0, 0, -1);
  EXPECT_EQ(callBoxFill(painting, nullptr, 1, 1, 1, 1, 0, 0, 10, 10, 0, 0, 0, 0, -1, 1, -1, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(callBoxDraw(&canvas, nullptr, 0, 0, 10, 10, 0, 0, 0, 0, -1), 0);
  EXPECT_EQ(callBoxBorder(painting, nullptr, 1, 0, 0, 10, 10, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 1, 1, 1, 1, black), 0);
  callBoxFadingEdges(painting, nullptr, 0, 0, 10, 10, 1, 2, 3);
  EXPECT_TRUE(ops(canvas).empty());
}

}  // namespace
}  // namespace tarvo::render::box
