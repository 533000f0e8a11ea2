#include "scene/walk/paint_walk.h"

#include <gtest/gtest.h>

#include <map>

#include "gfx/op_log_canvas.h"
#include "gfx/paint.h"
#include "recording_imports.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

// Node paint as the walk needs it: a rectangle for the node (its device bounds joined into the
// tracked bounds), then the node's children through the walk.
class StandInServices final : public WalkServices {
 public:
  std::map<std::int32_t, gfx::Canvas*> canvases;
  PaintWalk* walk = nullptr;
  std::vector<std::pair<std::int32_t, std::int32_t>> painted;  // slot, kind
  std::vector<std::int32_t> culledHosts;
  std::function<std::uintptr_t()> stack = [] { return std::uintptr_t{4000000}; };
  bool bounded = true;

  gfx::Canvas* canvas(std::int32_t handle) override { return canvases[handle]; }
  bool nodeBounded(const WalkState&, std::int32_t) override { return bounded; }
  void paintNode(WalkState& state, std::int32_t slot, const CullRect* cull, std::int32_t kind, double ox, double oy,
                 double cox, double coy, double stamp) override {
    painted.emplace_back(slot, kind);
    double rect[4];
    if (walk->nodePaintRect(state, slot, rect, ox, oy)) {
      const gfx::Rect r = gfx::Rect::makeXYWH(static_cast<float>(rect[0]), static_cast<float>(rect[1]),
                                              static_cast<float>(rect[2]), static_cast<float>(rect[3]));
      gfx::Paint paint;
      paint.setColor({0, 0, static_cast<float>(kind) / 10, 1});
      state.canvas->drawRect(r, paint);
      if (state.tracking != 0) joinTracked(state, state.canvas->getTotalMatrix().mapRect(r));
    }
    const double* geo = scene->geometryOf(slot);
    walk->root(state, slot, cull, ox + geo[g::kX], oy + geo[g::kY], cox, coy, std::fmax(stamp, geo[g::kSubtreeStamp]));
  }
  void culledHostRefresh(WalkState&, std::int32_t slot, const CullRect*, double, double, double, double) override {
    culledHosts.push_back(slot);
  }
  std::uintptr_t stackPointer() override { return stack(); }
  SceneArrays* scene = nullptr;
};

class PaintWalkTest : public ::testing::Test {
 protected:
  PaintWalkTest() {
    services.scene = &scene;
    services.walk = &walk;
    services.canvases[7] = &canvas;
  }
  PaintWalkParameters frame(std::int32_t node = 0) {
    PaintWalkParameters p;
    p.canvas = 7;
    p.node = node;
    p.scale = 1;
    p.pixelWidth = p.pixelHeight = 200;
    p.hasCull = 1;
    p.cull = {0, 0, 200, 200};
    return p;
  }
  std::vector<std::int32_t> paintedSlots() const {
    std::vector<std::int32_t> slots;
    for (const auto& [slot, kind] : services.painted) slots.push_back(slot);
    return slots;
  }
  WalkState rootState() {
    WalkState state;
    state.canvas = &canvas;
    state.canvasHandle = 7;
    state.canvasWidth = state.canvasHeight = 200;
    return state;
  }

  testing::SceneFixture fixture{24};
  SceneArrays scene = fixture.arrays();
  ChangeStamps stamps;
  testing::RecordingImports imports;
  FrameTables frameTables;
  layout::ClassicLayouts classic;
  ChildOrderCache order;
  WalkBoundsCache bounds;
  WalkGlobals globals;
  StandInServices services;
  double extentClock = 0;
  PaintWalk walk{{scene, stamps, imports, frameTables, classic, order, bounds, globals, services, extentClock}};
  gfx::OpLogCanvas canvas{200, 200};
};

// Twenty nodes: a root, five rows of three children each with a cell under the first.
class TwentyNodes : public PaintWalkTest {
 protected:
  TwentyNodes() {
    fixture.add(0, -1, 0, 0, 200, 200);
    std::int32_t slot = 1;
    for (int row = 0; row < 5; ++row) {
      const std::int32_t parent = fixture.add(slot++, 0, 0, row * 40, 200, 30);
      for (int column = 0; column < 2; ++column) fixture.add(slot++, parent, column * 50, 5, 40, 20);
      fixture.add(slot++, parent + 1, 2, 2, 10, 10);
    }
  }
};

TEST_F(TwentyNodes, VisitAnswersEndSkipOrPaintTheNode) {
  // Rows' first cells are script leaves (kind 1): answers 2, 4, 10, 6 and 3.
  const std::int32_t answers[5] = {2, 4, 10, 6, 3};
  std::map<std::int32_t, std::int32_t> answerOf;
  for (int row = 0; row < 5; ++row) {
    const std::int32_t cell = 2 + row * 4;
    fixture.node(cell).kind = 1;
    answerOf[cell] = answers[row];
  }
  std::vector<std::int32_t> visited;
  imports.onWalkVisit = [&](std::int32_t slot, double, double, std::int32_t flags, std::int32_t hasCull,
                            std::int32_t canvasArgument) {
    visited.push_back(slot);
    EXPECT_EQ(flags, 0);  // fresh script leaves of kind 1
    EXPECT_EQ(hasCull, 1);
    EXPECT_EQ(canvasArgument, 0);
    return answerOf.at(slot);
  };
  const std::int32_t count = walk.run(frame());
  EXPECT_EQ(visited, (std::vector<std::int32_t>{2, 6, 10, 14, 18}));
  // 2 and 10 end with their cells; 4 counts as painted but paints nothing, not even its child.
  const std::vector<std::int32_t> expected{1, 3, 5, 7, 9, 11, 13, 14, 16, 15, 17, 18, 20, 19};
  EXPECT_EQ(paintedSlots(), expected);
  EXPECT_EQ(count, 15);
  EXPECT_EQ(services.painted[7].second, 6);   // slot 14 as kind 6
  EXPECT_EQ(services.painted[11].second, 3);  // slot 18 as kind 3
  // Visits stamp the node and its ancestors.
  EXPECT_GT(stamps.stampsOf(2).own, 0);
  EXPECT_EQ(stamps.stampsOf(0).subtree, stamps.stampsOf(18).subtree);
}

TEST_F(TwentyNodes, CullRectangleAndCensus) {
  PaintWalkParameters p = frame();
  p.cull = {0, 0, 200, 85};  // rows 0 and 1 and part of row 2
  p.flags = 0x10000;
  walk.run(p);
  for (std::int32_t slot : paintedSlots()) EXPECT_LT(slot, 13) << slot;
  // The root and the nine painted nodes of rows 0 and 1 (row 2's cells start at the bottom edge).
  EXPECT_EQ(globals.census[0], 10.0);
  p.cull = {50, 0, 50, 200};  // left equals right: every bounded node is culled
  services.painted.clear();
  walk.run(p);
  EXPECT_TRUE(services.painted.empty());
  EXPECT_EQ(globals.census[0], 0.0);  // nothing rebuilt
  p.flags = 0;
  fixture.node(1).flags |= 0x400000;  // rebuild one, without asking for the census
  walk.run(p);
  for (double slot : globals.census) EXPECT_EQ(slot, 0);
}

TEST_F(TwentyNodes, OpaqueLastRowHidesEarlierSiblings) {
  fixture.geometry(17)[g::kY] = 0;
  fixture.geometry(17)[g::kHeight] = 200;
  fixture.node(17).paintFlags = 0x1;
  scene.paintOf(17)[3] = 1;
  WalkState state = rootState();
  walk.root(state, 0, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(services.painted.front().first, 17);
  EXPECT_EQ(state.leafCount, 4);  // rows 1 to 4 hidden
  EXPECT_EQ(services.culledHosts, (std::vector<std::int32_t>{1, 5, 9, 13}));
  // Walk flag 0x2 turns the search off.
  services.painted.clear();
  WalkState plain = rootState();
  plain.flags = 0x2;
  walk.root(plain, 0, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(services.painted.front().first, 1);
  EXPECT_EQ(plain.leafCount, 0);
}

TEST_F(TwentyNodes, StackGuardIsCalledAtTheFloor) {
  int depth = 0;
  services.stack = [&] { return ++depth > 3 ? kWalkStackFloor : kWalkStackFloor + 1; };
  walk.run(frame());
  ASSERT_FALSE(imports.stackExhausted.empty());
  EXPECT_EQ(imports.stackExhausted.front(), 3);  // the fourth node reached: row 0's second cell
  EXPECT_EQ(imports.stackExhausted.size(), 17u);
}

TEST_F(TwentyNodes, GoldenOpLogOfOneFrame) {
  fixture.geometry(4)[g::kHeight] = 0.4;  // snapped to one device pixel at scale 2
  fixture.geometry(4)[g::kY] = 2.3;
  PaintWalkParameters p = frame();
  p.scale = 2;
  p.cull = {0, 0, 100, 45};
  canvas.scale(2, 2);
  canvas.clearLog();
  walk.run(p);
  // Row 0 with its cells, the 0.4-high grandchild at y 7.3 snapped to [7.5, 8]; row 1's cells
  // start at the cull rectangle's bottom edge and are culled.
  const std::string expected =
      "drawRect [0 0 200 30] paint{#FF00004D SrcOver fill} | m=[2 0 0 0 2 0 0 0 1] clip=[0 0 200 200] rect\n"
      "drawRect [0 5 40 25] paint{#FF00004D SrcOver fill} | m=[2 0 0 0 2 0 0 0 1] clip=[0 0 200 200] rect\n"
      "drawRect [2 7.5 12 8] paint{#FF00004D SrcOver fill} | m=[2 0 0 0 2 0 0 0 1] clip=[0 0 200 200] rect\n"
      "drawRect [50 5 90 25] paint{#FF00004D SrcOver fill} | m=[2 0 0 0 2 0 0 0 1] clip=[0 0 200 200] rect\n"
      "drawRect [0 40 200 70] paint{#FF00004D SrcOver fill} | m=[2 0 0 0 2 0 0 0 1] clip=[0 0 200 200] rect\n";
  EXPECT_EQ(canvas.text(), expected);
}

TEST_F(TwentyNodes, CachedNodesOutsideTheDeviceClipAreSkippedAndScriptSubtreesAreNotStored) {
  fixture.node(10).kind = 1;  // row 2's first cell asks the script
  imports.onWalkVisit = [](std::int32_t, double, double, std::int32_t, std::int32_t, std::int32_t) { return 3; };
  PaintWalkParameters p = frame();
  walk.run(p);
  ASSERT_NE(bounds.entry(13), nullptr);
  EXPECT_EQ(bounds.entry(13)->identity, 113);
  EXPECT_EQ(bounds.entry(13)->bottom, 30);
  EXPECT_EQ(bounds.entry(9) == nullptr || bounds.entry(9)->identity != 109, true);  // its subtree asked the script
  EXPECT_EQ(bounds.entry(0)->identity, -1);  // the root walk paints only the children
  // Damage in row 0 only: cached rows below it are skipped; row 2 is painted again.
  services.painted.clear();
  p.hasClip = 1;
  p.clip = {0, 0, 200, 10};
  walk.run(p);
  std::vector<std::int32_t> rows;
  for (std::int32_t slot : paintedSlots()) {
    if (scene.node(slot).parent == 0) rows.push_back(slot);
  }
  EXPECT_EQ(rows, (std::vector<std::int32_t>{1, 9}));
}

TEST_F(PaintWalkTest, StickyNodeFollowsTheScrollUntilTheNextStickySibling) {
  fixture.add(0, -1, 0, 0, 100, 300);
  fixture.node(0).flags |= 0x800;
  fixture.geometry(0)[g::kScrollY] = 50;
  fixture.add(1, 0, 0, 0, 100, 1000);
  fixture.add(2, 1, 0, 20, 100, 10);
  fixture.add(3, 1, 0, 60, 100, 10);
  fixture.node(2).flags |= 0x400;
  fixture.node(3).flags |= 0x400;
  WalkState state = rootState();
  double rect[4];
  ASSERT_TRUE(walk.nodePaintRect(state, 2, rect, 0, 0));
  EXPECT_EQ(rect[1], 20 + 30);  // scrolled by 30, the next sibling 30 away
  fixture.geometry(0)[g::kScrollY] = 90;
  ASSERT_TRUE(walk.nodePaintRect(state, 2, rect, 0, 0));
  EXPECT_EQ(rect[1], 20 + 30);  // pushed no further than the next sticky sibling allows
  fixture.geometry(0)[g::kScrollY] = 10;
  ASSERT_TRUE(walk.nodePaintRect(state, 2, rect, 0, 0));
  EXPECT_EQ(rect[1], 20);
}

}  // namespace
}  // namespace tarvo::render::scene
