/*
 * Checks the questions a walk asks about nodes before it paints them: whether a box is opaque,
 * whether a rectangle covers the device clip, how matrices map rectangles, whether recorded
 * content still holds, and whether a subtree has a projection source. The opacity cases start from
 * a box that passes and change one property each, so a failure points at its cause. The remaining
 * tests use small trees, records and matrices whose results can be worked out by hand.
 */
#include "scene/walk/paint_queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gfx/op_log_canvas.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

// An opaque plain box that passes every part of the cover test.
class CoverTest : public ::testing::Test {
 protected:
  CoverTest() {
    fixture.add(0, -1, 0, 0, 100, 100);
    fixture.node(0).paintFlags = 0x1;
    // Content stamp 5 is newer than the extent clock of 2 that opaque() passes. The stale cases
    // turn this round with a subtree stamp of 6 or a clock of 6.
    fixture.geometry(0)[g::kContentStampA] = 5;
    float* paint = scene.paintOf(0);
    paint[3] = 1;
  }
  // The defaults describe a walk in which the box is opaque, so a caller names only the argument
  // it wants to spoil.
  bool opaque(double alpha = 1, OpaqueExtras extras = {}) { return opaqueBox(scene, 0, 2, alpha, 3, extras); }
  testing::SceneFixture fixture{2};
  SceneArrays scene = fixture.arrays();
};

TEST_F(CoverTest, OpaqueBoxFollowsTheMaskTable) {
  EXPECT_TRUE(opaque());
  struct Case {
    const char* what;
    std::function<void(testing::SceneFixture&, SceneArrays&)> change;
  };
  // Cases pair with expected[] by index: a case added or moved here needs the same change there.
  const Case cases[] = {
      {"kind 6", [](auto& f, auto&) { f.node(0).kind = 6; }},
      {"kind 5 counts", [](auto& f, auto&) { f.node(0).kind = 5; }},
      {"position root", [](auto& f, auto&) { f.node(0).flags |= 0x1; }},
      {"projection source", [](auto& f, auto&) { f.node(0).flags |= 0x40000000; }},
      {"blend layer", [](auto& f, auto&) { f.node(0).paintFlags |= 0x400; }},
      {"gradient", [](auto& f, auto&) { f.node(0).paintFlags |= 0x20000; }},
      {"glass", [](auto& f, auto&) { f.node(0).paintFlags |= 0x40000; }},
      {"half-border clip", [](auto& f, auto&) { f.node(0).paintFlags |= 0x1000000; }},
      {"flatten dependency", [](auto& f, auto&) { f.node(0).paintFlags |= 0x2000000; }},
      {"material", [](auto& f, auto&) { f.node(0).paintFlags |= 0x20000000; }},
      {"border is allowed", [](auto& f, auto&) { f.node(0).paintFlags |= 0x4; }},
      {"no plain fill", [](auto& f, auto&) { f.node(0).paintFlags = 0; }},
      {"fill alpha", [](auto&, auto& s) { s.paintOf(0)[3] = 0.99f; }},
      {"opacity", [](auto& f, auto&) { f.geometry(0)[g::kOpacity] = 0.5; }},
      {"radius 0.5", [](auto& f, auto&) { f.geometry(0)[g::kRadii + 2] = 0.5; }},
      {"stale content", [](auto& f, auto&) { f.geometry(0)[g::kSubtreeStamp] = 6; }},
  };
  const bool expected[] = {false, true,  false, false, false, false, false, false,
                           false, false, true,  false, false, false, false, false};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A fresh copy for each case keeps changes from piling up; otherwise the flags set by earlier
    // cases would also fail the border case, which must pass. The arrays are taken from the copy,
    // so the change and the query see the same node.
    testing::SceneFixture copy = fixture;
    SceneArrays arrays = copy.arrays();
    cases[i].change(copy, arrays);
    EXPECT_EQ(opaqueBox(arrays, 0, 2, 1, 3, {}), expected[i]) << cases[i].what;
  }
  EXPECT_FALSE(opaque(0.5));
  // Either extra alone is enough to refuse the box.
  EXPECT_FALSE(opaque(1, {true, false}));
  EXPECT_FALSE(opaque(1, {false, true}));
  EXPECT_FALSE(opaqueBox(scene, 0, 6, 1, 3, {}));  // content older than the extent clock
}

TEST_F(CoverTest, CoverNeedsAScaleTranslateMatrixWhoseRectangleHoldsTheDeviceClip) {
  gfx::OpLogCanvas canvas(200, 200);
  canvas.scale(2, 2);
  // At scale 2 a 100 by 100 box maps to exactly the 200 by 200 device, and touching edges count as
  // covered. A width of 99 reaches only 198 and fails.
  EXPECT_TRUE(rectCoversDeviceClip(canvas, scene, 0, 0, 0, 100, 100));
  EXPECT_FALSE(rectCoversDeviceClip(canvas, scene, 0, 0, 0, 99, 100));
  EXPECT_FALSE(rectCoversDeviceClip(canvas, scene, 0, 0, 0, 0, 100));
  // The clip is given in local units, so it becomes 20 to 100 on the device. The box from 10 to 50
  // maps to the same square, while a width of 20 ends at 60.
  canvas.clipRect(gfx::Rect::makeLTRB(10, 10, 50, 50), gfx::ClipOp::kIntersect, false);
  EXPECT_TRUE(rectCoversDeviceClip(canvas, scene, 0, 10, 10, 40, 40));
  EXPECT_FALSE(rectCoversDeviceClip(canvas, scene, 0, 10, 10, 20, 40));
  // After a rotation the answer is no however large the rectangle, because the test accepts only
  // scale and translation.
  canvas.rotate(30);
  EXPECT_FALSE(rectCoversDeviceClip(canvas, scene, 0, -1000, -1000, 5000, 5000));
}

TEST(PaintQueries, TransformAboutAndProjectiveMapping) {
  double geo[g::kDoubles] = {};
  const double m[9] = {2, 0, 0, 0, 3, 0, 0, 0, 1};
  std::copy(m, m + 9, geo + g::kMatrix);
  // The translation is the pivot less the scaled pivot: 10 - 2 * 10 = -10 and 20 - 3 * 20 = -40.
  const WalkMatrix about = transformAbout(geo, 10, 20);
  // Scaling about (10, 20) keeps that point.
  EXPECT_EQ(about, (WalkMatrix{2, 0, -10, 0, 3, -40, 0, 0, 1}));
  double out[4];
  // The result is left, top, width and height, not four edges: the corner stays at (10, 20) and
  // the size 5 by 5 becomes 10 by 15.
  ASSERT_TRUE(rectMapProjective(about, out, 10, 20, 5, 5));
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 20);
  EXPECT_EQ(out[2], 10);
  EXPECT_EQ(out[3], 15);
  // A corner behind the eye fails.
  EXPECT_FALSE(rectMapProjective(WalkMatrix{1, 0, 0, 0, 1, 0, 0.01, 0, 1}, out, -200, 0, 10, 10));
  // A NaN in the bottom row must be refused too, although it compares false with any limit.
  EXPECT_FALSE(rectMapProjective(WalkMatrix{1, 0, 0, 0, 1, 0, 0, 0, std::nan("")}, out, 0, 0, 1, 1));

  gfx::OpLogCanvas canvas(10, 10);
  canvas.translate(5, 7);
  const WalkMatrix node{2, 0, 1, 0, 2, 1, 0, 0, 1};
  // The canvas matrix applies after the node's, so its translation is added unscaled: 1 + 5 = 6
  // and 1 + 7 = 8. Without a node matrix the canvas matrix comes back alone.
  EXPECT_EQ(canvasNodeMatrix(canvas, &node), (WalkMatrix{2, 0, 6, 0, 2, 8, 0, 0, 1}));
  EXPECT_EQ(canvasNodeMatrix(canvas, nullptr), (WalkMatrix{1, 0, 5, 0, 1, 7, 0, 0, 1}));
}

TEST(PaintQueries, ContentValidity) {
  testing::SceneFixture fixture(3);
  fixture.add(0, -1, 0, 0, 50, 40);
  fixture.add(1, 0, 3, 4, 10, 10);
  SceneArrays scene = fixture.arrays();
  struct PictureCase {
    double contentTime, walkTime;
    std::int32_t flags;
    bool valid;
  };
  // A content time of -1 holds at any walk time, while 5 holds only at walk time 5. Flag 0x40
  // refuses even a matching record.
  for (const PictureCase& c : {PictureCase{-1, 7, 0, true}, PictureCase{5, 5, 0, true}, PictureCase{5, 6, 0, false},
                               PictureCase{5, 5, 0x40, false}}) {
    const PictureLeafRecord record{true, 50, 40, c.contentTime};
    EXPECT_EQ(pictureValid(c.flags, scene, 0, &record, c.walkTime), c.valid) << c.contentTime << " " << c.walkTime;
  }
  // The recorded height 41 differs from the node's 40, so the record fails although its content
  // time is -1.
  const PictureLeafRecord resized{true, 50, 41, -1};
  EXPECT_FALSE(pictureValid(0, scene, 0, &resized, 0));

  TextLeafRecord text{true, 10, 10, 2, 0, 0, 1, 3, 4, false};
  fixture.geometry(0)[g::kGeometryStamp] = 2;  // the root was touched
  // A new root stamp alone does not spoil the record: the position is still the same, so the check
  // passes and writes the new stamp into the record.
  EXPECT_TRUE(textValid(0, 2, 0, scene, 1, &text));
  EXPECT_EQ(text.rootPositionStamp, 2);
  fixture.geometry(0)[g::kGeometryStamp] = 3;
  fixture.geometry(0)[g::kX] = 1;  // and moved
  EXPECT_FALSE(textValid(0, 2, 0, scene, 1, &text));
  EXPECT_FALSE(textValid(0x40, 2, 0, scene, 1, &text));

  HostContentRecord host{true, false, {1, 2, 3, -0.0, -0.0}, {{1, -1}, {2, 1}}};
  // Success hands back the record itself and failure gives null, so the caller can use the result
  // directly.
  EXPECT_EQ(hostContentValid(0, 1, 2, 3, scene, 0, &host), &host);
  EXPECT_EQ(hostContentValid(0x8, 1, 2, 3, scene, 0, &host), nullptr);
  EXPECT_EQ(hostContentValid(0, 1, 2, 4, scene, 0, &host), nullptr);
  host.entries.push_back({2, -1});
  EXPECT_EQ(hostContentValid(0, 1, 2, 3, scene, 0, &host), nullptr);
}

TEST(PaintQueries, ProjectionSearchCoversTheSubtreeOnly) {
  testing::SceneFixture fixture(5);
  fixture.add(0, -1);
  fixture.add(1, 0);
  fixture.add(2, 1);
  fixture.add(3, 0);
  SceneArrays scene = fixture.arrays();
  // Node 3 follows node 1's subtree as its next sibling, so a search from 1 that ran on past its
  // own subtree would find it.
  fixture.node(3).flags |= 0x40000000;
  EXPECT_TRUE(subtreeHasProjectionSource(scene, 0));
  EXPECT_FALSE(subtreeHasProjectionSource(scene, 1));  // its sibling is not inside it
  fixture.node(2).flags |= 0x40000000;
  EXPECT_TRUE(subtreeHasProjectionSource(scene, 1));
}

}  // namespace
}  // namespace tarvo::render::scene
