// Node paint through the walk into the raster canvas and the native rasteriser, against a
// golden that was looked at: a card with a border and a blurred outer shadow, a half-opaque
// group, a mask group whose mask is a rounded box, and a card over a CPU-blurred layer shadow.
#include "scene/paint/node_paint.h"

#include <gtest/gtest.h>

#include "device_paint_fixture.h"

namespace tarvo::render::scene {
namespace {

using NodePaintPixels = DevicePaintFixture<testing::ForwardingServices>;

TEST_F(NodePaintPixels, CardsLayersAndMasks) {
  const gfx::Color4f paper{0.96f, 0.97f, 1, 1}, ink{0.15f, 0.2f, 0.45f, 1};
  node(0, -1, 0, 0, kWidth, kHeight, {1, 1, 1, 1});
  canvas.clear(0xffffffff);

  // A card with a border over an outer shadow blurred by a mask filter, 4 below it.
  node(1, 0, 20, 16, 120, 72, paper, 12);
  border(1, 2, ink);
  fixture.node(1).paintFlags |= pf::kShadows;
  double* in = shadowLists.inputBlock();
  std::fill(in, in + layout::kShadowRecordDoubles, 0);
  in[4] = 0.5, in[5] = 1, in[6] = 1, in[8] = 1, in[12] = 4;
  shadowLists.set(1, 1);

  // A half-opaque group: its two overlapping children composite once, as a group.
  node(2, 0, 180, 16, 120, 72, {0, 0, 0, 0});
  fixture.node(2).paintFlags = pf::kOpacityGroup;
  fixture.geometry(2)[g::kOpacity] = 0.5;
  parts.extents[2] = gfx::Rect::makeXYWH(180, 16, 120, 72);
  node(3, 2, 0, 0, 80, 72, {0.9f, 0.2f, 0.1f, 1});
  node(4, 2, 40, 0, 80, 72, {0.1f, 0.3f, 0.9f, 1});

  // A mask group: a striped pair of boxes seen through a rounded box.
  node(5, 0, 20, 108, 120, 72, {0, 0, 0, 0});
  fixture.node(5).kind = 9;
  parts.extents[5] = gfx::Rect::makeXYWH(20, 108, 120, 72);
  node(6, 5, 0, 0, 120, 36, {0.1f, 0.6f, 0.3f, 1});
  node(7, 5, 0, 36, 120, 36, {0.95f, 0.7f, 0.1f, 1});
  node(8, 5, 20, 6, 80, 60, {0, 0, 0, 1}, 30);
  fixture.node(8).flags = tree_flag::kMaskChild;

  // A card over a layer shadow (sigma 6, 6 below), blurred on the CPU and drawn in nine slices.
  node(9, 0, 180, 108, 120, 72, paper, 16);
  fixture.node(9).paintFlags |= pf::kShadows;
  std::fill(in, in + layout::kShadowRecordDoubles, 0);
  in[0] = 3, in[3] = 0.4f, in[4] = 0.6, in[5] = 6, in[12] = 6, in[20] = 1;
  shadowLists.set(9, 1);

  PaintWalkParameters p;
  p.canvas = 1;
  p.node = 0;
  p.scale = 1;
  p.pixelWidth = kWidth;
  p.pixelHeight = kHeight;
  p.flags = 0x2;
  EXPECT_EQ(walk.run(p), 9);
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  raster::testing::expectMatchesGolden(*device.surface(surface), "node_paint_cards");
}

}  // namespace
}  // namespace tarvo::render::scene
