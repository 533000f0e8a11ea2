// Paint extents asked of the script and cached per key, the contained flag, and the glass
// rectangles that widen extents.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "recording_imports.h"
#include "scene/extents/paint_extent.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {
namespace {

using testing::RecordingImports;
using testing::SceneFixture;
namespace g = geometry;
namespace a = extent_answer;
// Empty and invalid results are expected as (+inf, +inf, -inf, -inf), the bounds a default
// NodeExtent starts with, so uniting anything with them gives the other rectangle.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The script's reply for one node: word is returned from the import and values are written into
// the parameter block by index. An index missing from the map is not written at all.
struct Answer {
  std::int32_t word = 0;
  std::map<int, double> values;
};

// Answers the extent code's questions from plain members, so a case can change an answer between
// two calls. Setting a member here raises no change stamp, so a cached extent does not notice it
// by itself.
class Sources final : public ExtentSources {
 public:
  bool spill = false;
  double outsets[4] = {};
  std::set<std::int32_t> retained;  // the slots the paint walk holds as retained records
  bool nativelyRetained(std::int32_t slot) const override { return retained.count(slot) != 0; }
  bool classicLayoutActive(std::int32_t, std::int32_t) const override { return false; }
  bool outsetRecordWithSpill(std::int32_t) const override { return spill; }
  void damageOutsets(std::int32_t, double, double, double out[4]) const override {
    for (int i = 0; i < 4; ++i) out[i] = outsets[i];
  }
};

// Public: table cases set the fixture up through a reference.
class PaintExtentTest : public ::testing::Test {
 public:
  // The callback looks the answer up at the moment of the call, so tests may edit answers later. A
  // slot without an entry gets a default one: word 0 and nothing written to the block.
  PaintExtentTest() {
    imports.onPaintExtentParameters = [this](std::int32_t slot, double, double, std::int32_t, double* block) {
      const Answer& answer = answers[slot];
      for (const auto& [index, value] : answer.values) block[index] = value;
      return answer.word;
    };
  }

  // Built anew for each query and made of references to the fixture's members. Replacing tree,
  // arrays or extents by assignment in a table case is therefore seen by the next call.
  ExtentContext context() { return {arrays, stamps, imports, {glassRecords, overrides, rectUsed}, sources}; }
  // The size comes from the node's geometry at call time, so writing kWidth also changes the
  // question asked. The position does not: x and y say where the extent is placed and may differ
  // from the node's own kX and kY.
  NodeExtent extent(std::int32_t slot, bool stop, std::int32_t kind, double x, double y) {
    const double* geo = tree.geometry(slot);
    return extents.paintExtent(context(), slot, stop, kind, x, y, geo[g::kWidth], geo[g::kHeight]);
  }
  NodeExtent contained(std::int32_t slot, bool stop, double clock) {
    return extents.containedExtent(context(), slot, stop, clock);
  }
  // A running total over all slots and kinds, so expectations count up through a test. Before the
  // first call the map lookup creates the entry with 0.
  int asked() { return imports.calls["paint_extent_parameters"]; }
  // Extent rect relative to the node: (left, top, right, bottom).
  static Answer box(std::int32_t word, double l, double t, double r, double b) {
    return {word, {{0, l}, {1, t}, {2, r}, {3, b}}};
  }

  SceneFixture tree{16};
  // Has to be declared after tree, which it is initialised from, and has to be taken again
  // whenever a test replaces tree with a new fixture.
  SceneArrays arrays = tree.arrays();
  ChangeStamps stamps;
  RecordingImports imports;
  glass::GlassRecords glassRecords;
  anim::GlassAnimParams overrides;
  std::uint8_t rectUsed = 0;
  Sources sources;
  PaintExtents extents;
  std::map<std::int32_t, Answer> answers;
};

// Validity comes first as 1 or 0, then the four edges, so one vector comparison checks all of
// them. The grown flag is not included; tests that care about it check it separately.
std::vector<double> rectOf(const NodeExtent& e) { return {double(e.valid), e.left, e.top, e.right, e.bottom}; }

TEST_F(PaintExtentTest, TheScriptIsAskedOncePerKey) {
  tree.add(0, -1, 0, 0, 300, 300);
  tree.add(1, 0, 10, 20, 100, 50);
  answers[1] = box(0, -5, -5, 105, 55);

  // The script's rectangle is relative to the node and is shifted to the asked position: 10 - 5 =
  // 5, 20 - 5 = 15, 10 + 105 = 115 and 20 + 55 = 75.
  EXPECT_EQ(rectOf(extent(1, false, 0, 10, 20)), (std::vector<double>{1, 5, 15, 115, 75}));
  EXPECT_EQ(asked(), 1);
  extent(1, false, 0, 10, 20);
  EXPECT_EQ(asked(), 1) << "same question: the cached extent";
  EXPECT_EQ(rectOf(extent(1, false, 0, 0, 0)), (std::vector<double>{1, -5, -5, 105, 55}));
  EXPECT_EQ(asked(), 1) << "another position: the same parameters";
  stamps.boundsChanged(arrays, 1);
  extent(1, false, 0, 0, 0);
  EXPECT_EQ(asked(), 1) << "a bounds change keeps the parameter key";
  stamps.retainedChanged(arrays, 1);
  extent(1, false, 0, 0, 0);
  EXPECT_EQ(asked(), 2) << "the node's retained generation is part of the key";
  // Slot -1 stands for the scene as a whole: no node's own stamp is named, yet the parameters of
  // node 1 are asked again.
  stamps.retainedChanged(arrays, -1);
  extent(1, false, 0, 0, 0);
  EXPECT_EQ(asked(), 3) << "so is the scene retained generation";
  extents.setExtentClock(5);
  extent(1, false, 0, 0, 0);
  EXPECT_EQ(asked(), 4) << "and the extent clock";
  tree.geometry(1)[g::kWidth] = 120;
  extent(1, false, 0, 0, 0);
  EXPECT_EQ(asked(), 5) << "and the size";
  extent(1, false, 1, 0, 0);
  EXPECT_EQ(asked(), 6) << "each parameter kind has its own record";
  // Parameter records are split by kind alone, in two lists, while extents are cached in four. A
  // new combination of kind and stop can therefore miss the extent cache and still find its
  // parameters.
  extent(1, true, 1, 0, 0);
  EXPECT_EQ(asked(), 6) << "the stop flag selects another extent cache, not another parameter record";
}

// A box held natively as a retained record and flagged retainable keys its extent by its
// stamps, not its size: a resize alone does not ask the script again. Without the record, or
// without the flag, the size is part of the key.
TEST_F(PaintExtentTest, ANativelyRetainedBoxKeysItsExtentByItsStamps) {
  const struct {
    const char* name;
    bool retained, retainable;
    int asks;
  } cases[] = {
      {"retained and retainable", true, true, 1},
      {"retainable, no record", false, true, 2},
      {"retained, not retainable", true, false, 2},
  };
  tree.add(0, -1, 0, 0, 300, 300);
  std::int32_t slot = 0;
  for (const auto& c : cases) {
    ++slot;  // each case its own node, so its own records
    tree.add(slot, 0, 10, 20, 100, 50);
    if (c.retainable) tree.node(slot).flags |= tree_flag::kRetainable;
    if (c.retained) sources.retained.insert(slot);
    answers[slot] = box(0, -5, -5, 105, 55);
    // The import count runs on through all cases, so each case is judged by the difference.
    const int before = asked();
    extent(slot, false, 0, 10, 20);
    // The resize is not announced through the stamps. The first query of each case asks once; the
    // second asks again just where the width takes part in the key.
    tree.geometry(slot)[g::kWidth] = 120;
    extent(slot, false, 0, 10, 20);
    EXPECT_EQ(asked() - before, c.asks) << c.name;
  }
}

TEST_F(PaintExtentTest, AnnouncedChangesBelowMakeCachedExtentsStaleUpToARetainedBoundary) {
  // 0 root ─ 1 a ─ 2 n
  tree.add(0, -1, 0, 0, 100, 100);
  tree.add(1, 0, 0, 0, 100, 100);
  tree.add(2, 1, 10, 10, 20, 20);
  // With kChildren the node's own rectangle is united with the extents of its children. Node 2
  // covers 10..30 at first, inside the 0..100 of its parents, so it does not show in the result.
  answers[0] = box(a::kChildren, 0, 0, 100, 100);
  answers[1] = box(a::kChildren, 0, 0, 100, 100);
  answers[2] = box(0, 0, 0, 20, 20);
  EXPECT_EQ(rectOf(extent(0, false, 0, 0, 0)), (std::vector<double>{1, 0, 0, 100, 100}));

  tree.geometry(2)[g::kX] = 150;
  EXPECT_EQ(rectOf(extent(0, false, 0, 0, 0)), (std::vector<double>{1, 0, 0, 100, 100})) << "not announced";
  // Announcing the change on node 2 also makes the cached extents of nodes 1 and 0 stale. The
  // recomputed right edge is 150 + 20 = 170.
  stamps.boundsChanged(arrays, 2);
  EXPECT_EQ(rectOf(extent(0, false, 0, 0, 0)), (std::vector<double>{1, 0, 0, 170, 100}));

  // From here on a change below node 1 stops there. The root keeps 170 although node 2 now ends at
  // 200 + 20 = 220, and asking node 1 directly does give 220.
  stamps.setRetainedBoundary(1, tree.node(1).identity);
  tree.geometry(2)[g::kX] = 200;
  stamps.boundsChanged(arrays, 2);
  EXPECT_EQ(rectOf(extent(0, false, 0, 0, 0)), (std::vector<double>{1, 0, 0, 170, 100}))
      << "the boundary keeps its ancestors' extents";
  EXPECT_EQ(rectOf(extent(1, false, 1, 0, 0)), (std::vector<double>{1, 0, 0, 220, 100}));
  // One question per node in the whole test. Node 1 was just queried with kind 1 without a new
  // question, which shows that the root's first query had already asked its child with that kind.
  EXPECT_EQ(asked(), 3);
}

TEST_F(PaintExtentTest, ASizeOnlyChangeRefreshesWithoutTheScript) {
  tree.add(0, -1, 0, 0, 100, 50);
  // No rectangle is given in entries 0 to 3. The expected extents are the node's current box
  // widened by the 2 in entries 8 to 11, which is why they can follow a new size without another
  // question.
  answers[0] = {a::kSurvivesResize, {{13, 1}, {8, 2}, {9, 2}, {10, 2}, {11, 2}}};
  struct Step {
    double width, height;
    std::vector<double> expected;
  };
  const std::vector<Step> steps = {
      {100, 50, {1, -2, -2, 102, 52}},
      {120, 60, {1, -2, -2, 122, 62}},
      {0.5, 60, {1, -3, -3, 3.5, 63}},  // below one point: the margin grows by one
      {100, 50, {1, -2, -2, 102, 52}},  // and shrinks back
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.width);
    tree.geometry(0)[g::kWidth] = step.width;
    tree.geometry(0)[g::kHeight] = step.height;
    EXPECT_EQ(rectOf(extent(0, true, 0, 0, 0)), step.expected);
  }
  // Four steps with three different sizes cost one question, because the answer word carried
  // kSurvivesResize.
  EXPECT_EQ(asked(), 1);

  // Without the answer bit every size is asked again.
  answers[1] = {0, {{13, 1}}};
  tree.add(1, -1, 0, 0, 100, 50);
  extent(1, true, 0, 0, 0);
  tree.geometry(1)[g::kWidth] = 120;
  extent(1, true, 0, 0, 0);
  EXPECT_EQ(asked(), 3);
}

TEST_F(PaintExtentTest, ASizeOnlyRefreshThroughTheMatrixRecomputesItWhereTheNativeSideCan) {
  // The same resize is run twice: once for a transform group, whose matrix can be rebuilt from its
  // operations, and once for a plain node, where the script has to be asked again.
  for (const std::uint32_t flags : {tree_flag::kTransformGroup, 0u}) {
    SCOPED_TRACE(flags);
    // Starting with new caches keeps the second round from finding the first round's parameters,
    // as both use slot 0. The call counts are cleared for the same reason.
    PaintExtents fresh;
    std::swap(extents, fresh);
    imports.calls.clear();
    tree.add(0, -1, 0, 0, 100, 50);
    tree.node(0).flags = flags;
    tree.node(0).operationCount = 1;
    double* op = tree.geometry(0) + g::kOperations;
    op[0] = 2;  // scale 2 about the centre
    op[1] = 2;
    op[2] = 2;
    answers[0] = {a::kSurvivesResize | a::kThroughMatrix, {{13, 1}}};
    extent(0, true, 0, 0, 0);
    tree.geometry(0)[g::kWidth] = 200;
    extent(0, true, 0, 0, 0);
    if (flags == tree_flag::kTransformGroup) {
      EXPECT_EQ(asked(), 1);
      EXPECT_TRUE(tree.node(0).flags & tree_flag::kMatrixNative);
      const double* m = tree.matrix(0);
      // The translation proves that the new size was used: scaling by 2 about the centre of 200 x
      // 50 gives 100 - 2 * 100 = -100 and 25 - 2 * 25 = -25. The old width of 100 would have given
      // -50.
      EXPECT_EQ((std::vector<double>(m, m + 9)), (std::vector<double>{2, 0, -100, 0, 2, -25, 0, 0, 1}));
    } else {
      EXPECT_EQ(asked(), 2);
      EXPECT_FALSE(tree.node(0).flags & tree_flag::kMatrixNative);
    }
  }
}

TEST_F(PaintExtentTest, AnElevationGrownResultIsRecomputedOnEveryCall) {
  // Elevation 10 at scale 2, light at x 50 and height 110: ratio 0.1, blur 5.
  tree.add(0, -1, 0, 0, 100, 50);
  answers[0] = {0, {{13, 1}, {14, 10}, {15, 2}, {16, 50}, {17, 110}}};
  const NodeExtent first = extent(0, true, 0, 0, 0);
  EXPECT_EQ(rectOf(first), (std::vector<double>{1, -6, -6, 106, 56}));
  EXPECT_TRUE(first.grown);
  // The reach follows the node's origin, which no key holds.
  tree.geometry(0)[g::kX] = 100;
  EXPECT_EQ(rectOf(extent(0, true, 0, 0, 0)), (std::vector<double>{1, -16, -6, 116, 56}));
  EXPECT_EQ(asked(), 1) << "the parameters themselves stay cached";

  // The same move without elevation is a cache hit.
  tree.add(1, -1, 0, 0, 100, 50);
  answers[1] = {0, {{13, 1}, {8, 6}, {9, 6}, {10, 6}, {11, 6}}};
  extent(1, true, 0, 0, 0);
  // The move in y is not announced, and the width is written with the value it already has, so
  // nothing that a key holds has changed.
  tree.geometry(1)[g::kY] = 500;
  tree.geometry(1)[g::kWidth] = 100;
  EXPECT_FALSE(extent(1, true, 0, 0, 0).grown);
  EXPECT_EQ(asked(), 2);

  // A grown child makes its parent grown as well.
  tree.add(2, -1, 0, 0, 300, 300);
  tree.add(3, 2, 0, 0, 100, 50);
  answers[2] = box(a::kChildren, 0, 0, 300, 300);
  answers[3] = answers[0];
  // The flag has to travel upwards: a parent cached as not grown would keep the child's old reach
  // after the child's origin moved.
  EXPECT_TRUE(extent(2, true, 0, 0, 0).grown);
}

TEST_F(PaintExtentTest, AnswerBits) {
  struct Case {
    const char* name;
    std::function<void(PaintExtentTest&)> setUp;
    bool stop;
    std::int32_t kind;
    double x;
    std::vector<double> expected;
  };
  // Each case starts from the scene built in the loop below: node 1 is 100 x 50 at (10, 0) and
  // answers with its full box, and its child, node 2, is 10 x 10 at (5, 5). setUp changes just
  // what the case is about.
  const std::vector<Case> cases = {
      {"paints nothing: valid and empty",
       [](PaintExtentTest& t) { t.answers[1] = box(a::kPaintsNothing, 0, 0, 1, 1); },
       false,
       0,
       10,
       {1, kInf, kInf, -kInf, -kInf}},
      {"unknown",
       [](PaintExtentTest& t) { t.answers[1] = box(a::kUnknown, 0, 0, 1, 1); },
       false,
       0,
       10,
       {0, kInf, kInf, -kInf, -kInf}},
      {"a position root asked without stop for kind 1",
       [](PaintExtentTest& t) { t.tree.node(1).flags = tree_flag::kPositionRoot; },
       false,
       1,
       10,
       {0, kInf, kInf, -kInf, -kInf}},
      {"a position root with stop",
       [](PaintExtentTest& t) { t.tree.node(1).flags = tree_flag::kPositionRoot; },
       true,
       1,
       10,
       {1, 10, 0, 110, 50}},
      {"extra outsets",
       [](PaintExtentTest& t) {
         // The rectangle 0..100 by 0..50 is placed at x 10 and then widened side by side: 10 - 1 =
         // 9, 0 - 2 = -2, 110 + 3 = 113 and 50 + 4 = 54.
         t.answers[1] = {a::kExtraOutsets, {{2, 100}, {3, 50}, {4, 1}, {5, 2}, {6, 3}, {7, 4}}};
       },
       false,
       0,
       10,
       {1, 9, -2, 113, 54}},
      {"left beyond right with extra outsets: the canonical empty extent",
       [](PaintExtentTest& t) { t.answers[1] = box(a::kExtraOutsets, 5, 0, 1, 1); },
       false,
       0,
       10,
       {1, kInf, kInf, -kInf, -kInf}},
      {"left beyond right without: kept as it is",
       [](PaintExtentTest& t) { t.answers[1] = box(0, 5, 0, 1, 1); },
       false,
       0,
       10,
       {1, 15, 0, 11, 1}},
      {"through the matrix record at the node's position",
       [](PaintExtentTest& t) {
         t.tree.node(1).flags = tree_flag::kMatrixNative;
         // The matrix works on the box at the node's own position: 2 * 10 - 10 = 10 and 2 * 110 -
         // 10 = 210.
         const double m[9] = {2, 0, -10, 0, 1, 0, 0, 0, 1};
         std::copy(m, m + 9, t.tree.matrix(1));
         t.answers[1] = box(a::kThroughMatrix, 0, 0, 100, 50);
       },
       false,
       0,
       10,
       {1, 10, 0, 210, 50}},
      {"through the matrix record elsewhere",
       [](PaintExtentTest& t) {
         t.tree.node(1).flags = tree_flag::kMatrixNative;
         // Asked at x 0 while the node sits at x 10, the box is still mapped at the node's
         // position and the result is shifted by the difference: 10..210 becomes 0..200.
         const double m[9] = {2, 0, -10, 0, 1, 0, 0, 0, 1};
         std::copy(m, m + 9, t.tree.matrix(1));
         t.answers[1] = box(a::kThroughMatrix, 0, 0, 100, 50);
       },
       false,
       0,
       0,
       {1, 0, 0, 200, 50}},
      {"behind the viewer: invalid",
       [](PaintExtentTest& t) {
         t.tree.node(1).flags = tree_flag::kMatrixNative;
         // The homogeneous coordinate is 0.01 * x - 1, which is -0.9 at the left edge x = 10 and
         // 0.1 at the right edge x = 110. One corner behind the viewer makes the projected box
         // meaningless.
         const double m[9] = {1, 0, 0, 0, 1, 0, 0.01, 0, -1};
         std::copy(m, m + 9, t.tree.matrix(1));
         t.answers[1] = box(a::kThroughMatrix, 0, 0, 100, 50);
       },
       false,
       0,
       10,
       {0, kInf, kInf, -kInf, -kInf}},
      {"children: an invalid child makes the whole invalid",
       [](PaintExtentTest& t) {
         t.answers[1] = box(a::kChildren, 0, 0, 100, 50);
         t.answers[2] = box(a::kUnknown, 0, 0, 1, 1);
       },
       false,
       0,
       10,
       {0, kInf, kInf, -kInf, -kInf}},
      {"children: with stop a position-root child is skipped",
       [](PaintExtentTest& t) {
         t.answers[1] = box(a::kChildren, 0, 0, 100, 50);
         t.answers[2] = box(a::kUnknown, 0, 0, 1, 1);
         // The child's unknown answer would make the whole invalid, as in the case before. The
         // valid result shows that it was left out rather than united.
         t.tree.node(2).flags = tree_flag::kPositionRoot;
       },
       true,
       0,
       10,
       {1, 10, 0, 110, 50}},
      {"children: united at the parent's scroll",
       [](PaintExtentTest& t) {
         t.answers[1] = box(a::kChildren, 0, 0, 100, 50);
         t.answers[2] = box(0, 0, 0, 10, 10);
         // The child's top is at 5 - 100 = -95 after the parent's scroll, which extends the union
         // upwards; its bottom at -85 and its sides at 15..25 add nothing.
         t.tree.geometry(1)[g::kScrollY] = 100;
       },
       false,
       0,
       10,
       {1, 10, -95, 110, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintExtentTest& t = *this;
    // The arrays are taken again right after the tree is replaced, and the caches are emptied
    // because each case reuses the same slots.
    t.tree = SceneFixture(16);
    t.arrays = t.tree.arrays();
    t.extents = PaintExtents();
    t.answers.clear();
    t.tree.add(0, -1, 0, 0, 300, 300);
    t.tree.add(1, 0, 10, 0, 100, 50);
    t.tree.add(2, 1, 5, 5, 10, 10);
    t.answers[1] = box(0, 0, 0, 100, 50);
    c.setUp(t);
    EXPECT_EQ(rectOf(extent(1, c.stop, c.kind, c.x, 0)), c.expected);
  }
}

TEST_F(PaintExtentTest, GlassAndDamageOutsetsWidenTheExtent) {
  tree.add(0, -1, 0, 0, 100, 50);
  answers[0] = {0, {{13, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}}};
  EXPECT_EQ(rectOf(extent(0, true, 0, 10, 10)), (std::vector<double>{1, 9, 9, 111, 61}));

  // With spill set, the 1 on each side from the script no longer counts. Only the first outset is
  // non-zero, so the left edge moves to 10 - 4 = 6 and the other edges stay on the box.
  sources.spill = true;
  sources.outsets[0] = 4;
  stamps.boundsChanged(arrays, 0);
  EXPECT_EQ(rectOf(extent(0, true, 0, 10, 10)), (std::vector<double>{1, 6, 10, 110, 60}))
      << "an outset record with glass spill replaces the script's outsets";

  glass::GlassRecord& record = glassRecords.at(0);
  record.valid = 1;
  record.rect = {-20, 0, 10, 10};
  // The record counts for this node because its stamp equals the node's identity. Its rectangle is
  // relative to the node, so x -20 becomes 10 - 20 = -10 and extends the left edge beyond 6.
  record.frameStamp = tree.node(0).identity;
  stamps.boundsChanged(arrays, 0);
  EXPECT_EQ(rectOf(extent(0, true, 0, 10, 10)), (std::vector<double>{1, -10, 10, 110, 60}));
  EXPECT_EQ(rectUsed, 1);
}

TEST_F(PaintExtentTest, TheContainedFlagIsWrittenIntoTheGeometry) {
  struct Case {
    const char* name;
    std::function<void(PaintExtentTest&)> setUp;
    bool stop;
    double flag;
  };
  const auto scaleHalf = [](PaintExtentTest& t, std::int32_t slot) {
    // Maps x to 0.5 * x + 50, and y likewise. The matrix alone changes nothing: a case must also
    // set the flag that makes containment use it.
    const double m[9] = {0.5, 0, 50, 0, 0.5, 50, 0, 0, 1};
    std::copy(m, m + 9, t.tree.matrix(slot));
  };
  const std::vector<Case> cases = {
      {"children inside", [](PaintExtentTest&) {}, false, 1},
      {"a child reaching out", [](PaintExtentTest& t) { t.tree.geometry(2)[g::kWidth] = 60; }, false, 0},
      {"a grandchild reaching out", [](PaintExtentTest& t) { t.tree.add(3, 2, 30, 0, 40, 10); }, false, 0},
      {"children never contained (0x400)", [](PaintExtentTest& t) { t.tree.node(0).flags = 0x400; }, false, 0},
      {"children never contained (0x2000)", [](PaintExtentTest& t) { t.tree.node(0).flags = 0x2000; }, false, 0},
      {"0x8000 with stop", [](PaintExtentTest& t) { t.tree.node(0).flags = 0x8000; }, true, 0},
      {"0x8000 without stop", [](PaintExtentTest& t) { t.tree.node(0).flags = 0x8000; }, false, 1},
      {"children not examined",
       [](PaintExtentTest& t) {
         t.tree.node(0).flags = tree_flag::kSkipContainment;
         t.tree.geometry(2)[g::kWidth] = 60;
       },
       false, 1},
      {"a child through its matrix record",
       [scaleHalf](PaintExtentTest& t) {
         t.tree.geometry(2)[g::kWidth] = 60;  // 50..110 unmapped, 75..105 mapped
         t.tree.node(2).flags = tree_flag::kContainmentThroughMatrix | tree_flag::kMatrixNative;
         scaleHalf(t, 2);
       },
       false, 0},
      {"a child through its matrix record, inside",
       [scaleHalf](PaintExtentTest& t) {
         t.tree.geometry(2)[g::kWidth] = 40;
         t.tree.node(2).flags = tree_flag::kContainmentThroughMatrix | tree_flag::kMatrixNative;
         // The mapped child spans 75..95 and fits. The next case has the same numbers without
         // kMatrixNative and is refused.
         scaleHalf(t, 2);
       },
       false, 1},
      {"a child through a matrix the script computed: not accepted",
       [scaleHalf](PaintExtentTest& t) {
         t.tree.geometry(2)[g::kWidth] = 40;
         t.tree.node(2).flags = tree_flag::kContainmentThroughMatrix;
         scaleHalf(t, 2);
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree = SceneFixture(16);
    arrays = tree.arrays();
    extents = PaintExtents();
    tree.add(0, -1, 0, 0, 100, 100);
    tree.add(1, 0, 10, 10, 20, 20);
    tree.add(2, 0, 50, 50, 40, 40);
    c.setUp(*this);
    // A value the result cannot take, so the checks below show that the call really wrote the
    // flag.
    tree.geometry(0)[g::kContainedFlag] = -5;
    contained(0, c.stop, 7);
    EXPECT_EQ(tree.geometry(0)[g::kContainedFlag], c.flag);
    EXPECT_EQ(tree.geometry(0)[g::kCachedGeometryKey], 7);
  }
}

TEST_F(PaintExtentTest, ContainmentIsCachedPerClockAndRefreshesMatricesThatFollowTheKey) {
  tree.add(0, -1, 0, 0, 100, 100);
  tree.add(1, 0, 50, 50, 40, 40);
  contained(0, false, 1);
  EXPECT_EQ(tree.geometry(0)[g::kContainedFlag], 1);
  // The child would now end at 110, outside the root, but the change is not announced. The
  // sentinel in the flag shows whether a call computed anew or was answered from the cache.
  tree.geometry(1)[g::kWidth] = 60;
  tree.geometry(0)[g::kContainedFlag] = -5;
  contained(0, false, 1);
  EXPECT_EQ(tree.geometry(0)[g::kContainedFlag], -5) << "same clock and key: the cached result";
  contained(0, false, 2);
  EXPECT_EQ(tree.geometry(0)[g::kContainedFlag], 0);

  // A matrix that follows the extent key: natively for a transform group, else by the script.
  tree.add(2, -1, 0, 0, 100, 50);
  tree.node(2).flags = tree_flag::kMatrixFollowsExtentKey | tree_flag::kTransformGroup;
  tree.node(2).operationCount = 1;
  double* op = tree.geometry(2) + g::kOperations;
  op[0] = 2;
  op[1] = 2;
  op[2] = 2;
  contained(2, false, 1);
  EXPECT_TRUE(tree.node(2).flags & tree_flag::kMatrixNative);
  EXPECT_EQ(tree.matrix(2)[0], 2);

  tree.add(3, -1, 0, 0, 100, 50);
  tree.node(3).flags = tree_flag::kMatrixFollowsExtentKey;
  // This goes through a different import, extent_parameters, with a count of its own. Node 2 above
  // is a transform group and its matrix came out native, so the count below is expected to come
  // from node 3 alone.
  contained(3, false, 1);
  contained(3, false, 2);
  EXPECT_EQ(imports.calls["extent_parameters"], 1) << "a new containment clock keeps the parameter key";
  extents.setExtentClock(2);
  contained(3, false, 3);
  EXPECT_EQ(imports.calls["extent_parameters"], 2) << "the extent clock is part of it";
}

TEST(GlassExtent, GlassRectAndItsReach) {
  struct Case {
    const char* name;
    std::function<void(glass::GlassRecord&, anim::GlassAnimParams&)> setUp;
    bool found;
    std::vector<double> expected;  // shadowed rect
  };
  // Builds an operation with 16 parameters, all zero but the ones named, so each case shows just
  // the entries that matter to it.
  const auto op = [](std::int32_t kind, std::map<int, double> values) {
    glass::GlassOperation o{kind, std::vector<double>(16, 0)};
    for (const auto& [i, v] : values) o.parameters[static_cast<std::size_t>(i)] = v;
    return o;
  };
  // Glass rect (0, 0, 200, 100), key 42.
  const std::vector<Case> cases = {
      {"plain", [](auto&, auto&) {}, true, {0, 0, 200, 100}},
      {"another key", [](glass::GlassRecord& r, auto&) { r.frameStamp = 41; }, false, {}},
      {"not valid", [](glass::GlassRecord& r, auto&) { r.valid = 2; }, false, {}},
      {"base reach", [](glass::GlassRecord& r, auto&) { r.baseReach = 3; }, true, {-3, -3, 203, 103}},
      {"shadow rects grow by a quarter of the radius",
       [](glass::GlassRecord& r, auto&) {
         r.shadows = {{-10, 0, 50, 50}};
         // A quarter of 8 is 2, so the shadow rectangle grows to -12..42 by -2..52. Its union with
         // the glass rectangle changes the left and top edges alone.
         r.shadowRadius = 8;
       },
       true,
       {-12, -2, 200, 100}},
      {"kind 3",
       [op](glass::GlassRecord& r, auto&) {
         r.operations = {op(3, {{5, 1}, {6, -2}, {7, 1}, {15, 4}})};
       },
       true,
       {-9, -9, 209, 109}},
      {"kind 4",
       [op](glass::GlassRecord& r, auto&) {
         r.operations = {op(4, {{1, 5}, {11, 3}, {12, 4}})};
       },
       true,
       {-7, -7, 207, 107}},
      {"kind 9 variant 7",
       [op](glass::GlassRecord& r, auto&) {
         r.operations = {op(9, {{0, 7}})};
       },
       true,
       {-16, -16, 216, 116}},
      {"kind 9 variant 6",
       [op](glass::GlassRecord& r, auto&) {
         r.operations = {op(9, {{0, 6}})};
       },
       true,
       {-84, -84, 284, 184}},
      {"kind 9 variant 4",
       [op](glass::GlassRecord& r, auto&) {
         r.operations = {op(9, {{0, 4}, {1, 2}})};
       },
       true,
       {-56, -56, 256, 156}},
      {"kind 9 variant 4 with the override's radius",
       [op](glass::GlassRecord& r, anim::GlassAnimParams& o) {
         r.operations = {op(9, {{0, 4}, {1, 2}})};
         // The override's radius 3 takes the place of the operation's 2, and the reach goes from
         // 56 to 80. It applies because its key 42 equals the record's.
         o.at(0) = {42, anim::glass_override::kRadius, 0, 0, 0, 0, 3};
       },
       true,
       {-80, -80, 280, 180}},
      {"kind 9 variant 4, negative radius",
       [op](glass::GlassRecord& r, auto&) {
         r.operations = {op(9, {{0, 4}, {1, -2}})};
       },
       true,
       {-16, -16, 216, 116}},
      {"kind 9 variant 0",
       [op](glass::GlassRecord& r, auto&) {
         r.operations = {op(9, {{0, 0}})};
       },
       true,
       {-42.5, -42.5, 242.5, 142.5}},
      {"kind 9 variant 0, small",
       [op](glass::GlassRecord& r, auto&) {
         // The reach of this variant depends on the size of the glass: 42.5 for 200 x 100, but 20
         // for 60 x 60.
         r.rect = {0, 0, 60, 60};
         r.operations = {op(9, {{0, 0}})};
       },
       true,
       {-20, -20, 80, 80}},
      {"kind 9 other variant",
       [op](glass::GlassRecord& r, auto&) {
         r.operations = {op(9, {{0, 2}})};
       },
       true,
       {-16, -16, 216, 116}},
      {"an override replaces what its flags name",
       [](auto&, anim::GlassAnimParams& o) { o.at(0) = {42, 0x10 | 0x80, 5, 99, 99, 7, 0}; },
       true,
       {5, 0, 205, 7}},
      {"an override for another key is ignored",
       [](auto&, anim::GlassAnimParams& o) { o.at(0) = {41, 0x10, 5, 0, 0, 0, 0}; },
       true,
       {0, 0, 200, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glass::GlassRecords records;
    anim::GlassAnimParams overrides;
    std::uint8_t used = 0;
    glass::GlassRecord& record = records.at(0);
    record.valid = 1;
    record.rect = {0, 0, 200, 100};
    record.frameStamp = 42;
    c.setUp(record, overrides);
    double out[4] = {};
    ASSERT_EQ(shadowedRect({records, overrides, used}, 0, out, 42), c.found);
    // The used flag is raised even when the record is turned down for its key or its valid value.
    EXPECT_EQ(used, 1);
    if (c.found) {
      EXPECT_EQ((std::vector<double>(out, out + 4)), c.expected);
    }
  }
  glass::GlassRecords none;
  anim::GlassAnimParams overrides;
  std::uint8_t used = 0;
  double out[4];
  EXPECT_FALSE(glassRect({none, overrides, used}, 5, out, 0)) << "no record";
}

}  // namespace
}  // namespace tarvo::render::scene
