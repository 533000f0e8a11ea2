// Readback records, frame rounding and the commit into the scene's geometry and stamps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "layout/tests/layout_fixture.h"

namespace tarvo::render::testing {
namespace {

namespace g = scene::geometry;
namespace tf = scene::tree_flag;
namespace kind = layout::record_kind;

// Checks what a readback reports after a calculation and what a commit then writes into the scene.
// A test builds slots, calculates, reads back and compares the records; the commit tests go on to
// hand the frame records to the scene arrays and inspect geometry, flags and stamps. That order
// matters, because a readback clears the flags that made slots reportable and a commit works on
// the frames the readback left. Reported is a plain copy of one record, so whole lists can be
// compared with ==.
struct Reported {
  std::int32_t slot, kind;
  std::vector<float> values;
  bool operator==(const Reported&) const = default;
};

class LayoutReadbackTest : public LayoutFixture {
 protected:
  // Copies the records of the latest readback in their order, which the tests check as well: a
  // slot comes before its children, and its children-end record after them.
  std::vector<Reported> records() {
    std::vector<Reported> out;
    for (const auto& r : readback.records())
      out.push_back({r.slot(), r.kind(), {r.values[0], r.values[1], r.values[2], r.values[3]}});
    return out;
  }
  // A layout node of the given size, unrounded by Yoga (point scale 0).
  std::int32_t sized(float width, float height) {
    // The style stays in the exchange after the node is made, so a test that next needs a
    // different style has to reset it first.
    resetStyle();
    value(style::kWidth, width);
    value(style::kHeight, height);
    return node(0.0f);
  }
};

// The results match floor(value * scale + 0.5) / scale, except that a negative value rounded to
// zero keeps its sign, as with JavaScript's Math.round. For example 20.25 at scale 2 is 40.5, goes
// up to 41 and gives 20.5, while -1.5 at scale 1 goes up to -1.
TEST(LayoutRounding, HalvesGoUpAndNegativeZerosStay) {
  struct Case {
    double value, scale, expected;
    bool negative;
  };
  for (const Case& c : std::vector<Case>{{10.5, 2, 10.5, false},
                                         {0.26, 2, 0.5, false},
                                         {20.25, 2, 20.5, false},
                                         {-0.2, 1, 0, true},
                                         {-0.5, 1, 0, true},
                                         {2.5, 1, 3, false},
                                         {-1.5, 1, -1, true}}) {
    const double rounded = layout::roundToScale(c.value, c.scale);
    EXPECT_EQ(rounded, c.expected) << c.value << " at " << c.scale;
    // The sign needs its own check because -0.0 == 0.0 holds, so the comparison above cannot tell
    // the two zeros apart.
    EXPECT_EQ(std::signbit(rounded), c.negative) << c.value << " at " << c.scale;
  }
}

TEST_F(LayoutReadbackTest, NewSlotsReportTheirFramesAndTheEndsOfTheirChildren) {
  const std::int32_t root = sized(200, 100);
  const std::int32_t child = sized(50, 20);
  slots.attach(root, child, 0);
  readback.calculate(root, 200, 100, YGDirectionLTR);
  // Two slots with two records each: one for the frame and one for the end of the children, which
  // even the childless slot gets.
  EXPECT_EQ(readback.readback(root), 4);
  EXPECT_EQ(records(), (std::vector<Reported>{{root, kind::kScriptApplies, {0, 0, 200, 100}},
                                              {child, kind::kScriptApplies, {0, 0, 50, 20}},
                                              {child, kind::kChildrenEnd, {0, 0, 0, 0}},
                                              {root, kind::kChildrenEnd, {0, 0, 0, 0}}}));
  // Everything was reported: a clean tree reports nothing.
  EXPECT_EQ(readback.readback(root), 0);
  EXPECT_EQ(slots.flags(root), 0);
  // A forced slot deep in the tree is reached through the pending flags.
  slots.force(child);
  // The root's own frame is not repeated, but its children-end record is, since a child below it
  // was reported.
  EXPECT_EQ(readback.readback(root), 3);
  EXPECT_EQ(records(), (std::vector<Reported>{{child, kind::kScriptApplies, {0, 0, 50, 20}},
                                              {child, kind::kChildrenEnd, {0, 0, 0, 0}},
                                              {root, kind::kChildrenEnd, {0, 0, 0, 0}}}));
}

TEST_F(LayoutReadbackTest, NativeBindingsGiveRoundedFrameRecordsAndFallBackWhenTheNodeChanged) {
  sceneFixture.add(0, -1);
  sceneFixture.add(1, 0);
  sceneFixture.node(1).flags = tf::kRetainable | tf::kTransformGroup;
  const std::int32_t root = sized(300, 100);
  const std::int32_t child = sized(100.25f, 10.2f);
  slots.attach(root, child, 0);
  slots.bind(root, -1, -1, layout::binding_flag::kScriptApplies, 1);
  // Binding replaces the flags a new slot starts with, so neither slot gives the children-end
  // record that unbound slots give. The scale of 2 is the one used to round this slot's frame.
  slots.bind(child, 1, 101, layout::binding_flag::kNativeWhileBound, 2);
  readback.calculate(root, 300, 100, YGDirectionLTR);
  readback.readback(root);
  EXPECT_EQ(records(), (std::vector<Reported>{{root, kind::kScriptApplies, {0, 0, 300, 100}},
                                              {child, kind::kNative, {1, 0, 0, 0}}}));
  ASSERT_EQ(readback.frameRecords().size(), 1u);
  const layout::FrameRecord& frame = readback.frameRecords()[0];
  EXPECT_EQ(frame.sceneNode, 1);
  EXPECT_EQ(frame.identity, 101);
  // At scale 2, 100.25 becomes 200.5, rounds up to 201 and gives 100.5; the height 10.2 becomes
  // 20.4, rounds to 20 and gives 10.
  EXPECT_EQ(frame.width, 100.5);
  EXPECT_EQ(frame.height, 10.0);

  // Committed and reported: the same frame again gives no record at all.
  const double* out = readback.commit(0, 0, 20000);
  EXPECT_EQ(out[0], 1);
  slots.force(child);
  EXPECT_EQ(readback.readback(root), 0);

  // Once the scene node's identity changed, the script applies the frame.
  sceneFixture.node(1).identity = 201;
  slots.force(child);
  readback.readback(root);
  // The script receives the frame as Yoga calculated it, without the rounding that the native
  // frame record had.
  EXPECT_EQ(records(), (std::vector<Reported>{{child, kind::kScriptApplies, {0, 0, 100.25f, 10.2f}}}));
}

// The root's layout equals the 80 x 40 frame its scene node already has, so it is reported as
// native without a frame record. The one frame record belongs to inner: Yoga gives everything
// below a node with display none a zero frame, whatever its style says.
TEST_F(LayoutReadbackTest, AnUnchangedFirstReportAndAHiddenSubtree) {
  sceneFixture.add(0, -1, 0, 0, 80, 40);
  sceneFixture.add(1, 0, 5, 5, 10, 10);
  const std::int32_t root = sized(80, 40);
  // sized() left 80 x 40 in the exchange, which the hidden node must not inherit.
  resetStyle();
  slots.exchange().enums[style::kDisplay] = YGDisplayNone;
  const std::int32_t hidden = node(0.0f);
  const std::int32_t inner = sized(10, 10);
  slots.attach(root, hidden, 0);
  slots.attach(hidden, inner, 0);
  slots.bind(root, 0, 100, 0, 1);
  slots.bind(inner, 1, 101, 0, 1);
  readback.calculate(root, 80, 40, YGDirectionLTR);
  readback.readback(root);
  EXPECT_EQ(records(), (std::vector<Reported>{{root, kind::kNative, {0, 0, 0, 0}},
                                              {hidden, kind::kScriptApplies, {0, 0, 0, 0}},
                                              {inner, kind::kNative, {1, 0, 0, 0}},
                                              {hidden, kind::kChildrenEnd, {0, 0, 0, 0}}}));
  ASSERT_EQ(readback.frameRecords().size(), 1u);
  EXPECT_EQ(readback.frameRecords()[0].width, 0);
  EXPECT_EQ(readback.frameRecords()[0].x, 0);
}

TEST_F(LayoutReadbackTest, AHeldReadbackBlocksTheNextUntilTaken) {
  const std::int32_t root = sized(10, 10);
  readback.calculate(root, 10, 10, YGDirectionLTR);
  EXPECT_EQ(readback.readback(root), 2);
  EXPECT_EQ(readback.readback(root), 0) << "without a hold a readback may follow another";
  readback.hold();
  EXPECT_EQ(failure([&] { readback.readback(root); }), "a readback of slot 0 over one held for javascript");
  // Taking with another slot gives -1 and keeps the hold; only the take with the slot that was
  // read back releases it, and a second take finds nothing held.
  EXPECT_EQ(readback.take(root + 1), -1);
  EXPECT_EQ(readback.take(root), 0);
  EXPECT_EQ(readback.take(root), -1);
  EXPECT_EQ(readback.readback(root), 0);
}

TEST_F(LayoutReadbackTest, HeldSlotsAreReportedAndReachedThroughTheirAncestors) {
  const std::int32_t root = sized(50, 50), mid = sized(20, 20), held = sized(10, 10);
  slots.attach(root, mid, 0);
  slots.attach(mid, held, 0);
  readback.calculate(root, 50, 50, YGDirectionLTR);
  readback.readback(root);
  // The style is written again with the same size so that only the held mark differs. No frame
  // changes, and the readback passes through root and mid without giving records for them.
  resetStyle();
  value(style::kWidth, 10);
  value(style::kHeight, 10);
  slots.exchange().enums[layout::kEnumHeld] = 1;
  slots.apply(held);
  EXPECT_EQ(readback.readback(root), 1);
  EXPECT_EQ(records(), (std::vector<Reported>{{held, kind::kHeld, {0, 0, 0, 0}}}));
}

// Sets up a scene node 1 at (10, 10) with 100 x 100 and a slot bound to it. The root slot is bound
// to no scene node, so the child alone produces frame records. SetUp ends with a reset style,
// which layoutChild relies on because it writes only the fields it changes.
class LayoutCommitTest : public LayoutReadbackTest {
 protected:
  void SetUp() override {
    sceneFixture.add(0, -1, 0, 0, 400, 400);
    sceneFixture.add(1, 0, 10, 10, 100, 100);
    root = sized(400, 400);
    child = sized(100, 100);
    slots.attach(root, child, 0);
    slots.bind(root, -1, -1, layout::binding_flag::kScriptApplies, 1);
    slots.bind(child, 1, 101, 0, 1);
    resetStyle();
  }
  // Moves and sizes the child through its style, and reads back.
  void layoutChild(float left, float top, float width, float height) {
    value(style::kPosition + style::kEdgeLeft, left);
    value(style::kPosition + style::kEdgeTop, top);
    value(style::kWidth, width);
    value(style::kHeight, height);
    // With an absolute position the child's frame is exactly the given left and top, as the root
    // has neither padding nor border.
    slots.exchange().enums[6] = YGPositionTypeAbsolute;
    slots.apply(child);
    readback.calculate(root, 400, 400, YGDirectionLTR);
    readback.readback(root);
  }
  std::int32_t root = -1, child = -1;
};

// The size stays 100 x 100, so the first stamp passed in comes back as 5 and only the geometry
// stamp advances, from 7 to 8.
TEST_F(LayoutCommitTest, APureMoveRecomputesTheMatrixRecordOnly) {
  sceneFixture.node(1).flags = tf::kTransformGroup | tf::kContainmentThroughMatrix;
  double* geo = sceneFixture.geometry(1);
  geo[g::kOperations] = 2;  // scale 2 x 3 about the centre
  geo[g::kOperations + 1] = 2;
  geo[g::kOperations + 2] = 3;
  sceneFixture.node(1).operationCount = 1;
  geo[g::kMatrix] = 42;  // the anchor matrix stays as it was
  layoutChild(30, 40, 100, 100);
  const double* out = readback.commit(5, 7, 20000);
  EXPECT_EQ((std::vector<double>{out[0], out[1], out[2]}), (std::vector<double>{1, 5, 8}));
  EXPECT_EQ(geo[g::kX], 30);
  EXPECT_EQ(geo[g::kY], 40);
  EXPECT_EQ(geo[g::kMatrix], 42);
  // Pivot (80, 90): x' = 2 x - 80, y' = 3 y - 180.
  const double* matrix = sceneFixture.matrix(1);
  // The pivot is the new position plus half the size: 30 + 50 and 40 + 50. Scaling about it gives
  // 80 + 2 (x - 80) and 90 + 3 (y - 90), which are the two rows expected here.
  EXPECT_EQ((std::vector<double>(matrix, matrix + 9)), (std::vector<double>{2, 0, -80, 0, 3, -180, 0, 0, 1}));
  const std::uint32_t flags = sceneFixture.node(1).flags;
  EXPECT_TRUE(flags & tf::kMatrixNative);
  EXPECT_TRUE(flags & tf::kMatrixFollowsExtentKey);
  EXPECT_FALSE(flags & tf::kProjective);
  // The parent is stamped along with the moved node, and the cached geometry keys of both are
  // dropped.
  for (std::int32_t at : {0, 1}) {
    EXPECT_EQ(sceneFixture.geometry(at)[g::kGeometryStamp], 8) << at;
    EXPECT_EQ(sceneFixture.geometry(at)[g::kCachedGeometryKey], -1) << at;
  }
  EXPECT_GT(stamps.boundsOf(0), 0);
}

TEST_F(LayoutCommitTest, AResizeAcrossTheSmallBoundaryStampsTheSubtree) {
  sceneFixture.node(1).flags = tf::kTransformGroup;
  // The area goes from 10000 to 40000, across the 20000 handed to commit.
  layoutChild(10, 10, 200, 200);
  const double* out = readback.commit(5, 7, 20000);
  EXPECT_EQ((std::vector<double>{out[0], out[1], out[2]}), (std::vector<double>{1, 6, 8}));
  const double* geo = sceneFixture.geometry(1);
  EXPECT_EQ(geo[g::kSubtreeStamp], 6);
  EXPECT_EQ(geo[g::kOwnStamp], 6);
  EXPECT_EQ(sceneFixture.geometry(0)[g::kOwnStamp], 6);
  // The anchor matrix follows the new size: centre (100, 100), identity operations.
  EXPECT_EQ(geo[g::kMatrix + 2], 0);
  EXPECT_TRUE(sceneFixture.node(1).flags & tf::kProjective);

  // A resize within the large class drops the content stamps instead.
  layoutChild(10, 10, 250, 200);
  // The stamps of the first commit feed the second, so 6 becomes 7. The area goes from 40000 to
  // 50000 and stays above 20000, which leaves the subtree stamp at 6.
  out = readback.commit(out[1], out[2], 20000);
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(geo[g::kContentStampA], -1);
  EXPECT_EQ(geo[g::kContentStampB], -1);
  EXPECT_EQ(geo[g::kSubtreeStamp], 6);
}

TEST_F(LayoutCommitTest, ARecordWhoseNodeChangedIsSkipped) {
  layoutChild(30, 40, 100, 100);
  // The identity changes between readback and commit, so the record is already queued when it goes
  // stale. The commit counts 0, returns both stamps as given and still empties the queue.
  sceneFixture.node(1).identity = 77;
  const double* out = readback.commit(5, 7, 20000);
  EXPECT_EQ((std::vector<double>{out[0], out[1], out[2]}), (std::vector<double>{0, 5, 7}));
  EXPECT_EQ(sceneFixture.geometry(1)[g::kX], 10);
  EXPECT_TRUE(readback.frameRecords().empty());
}

}  // namespace
}  // namespace tarvo::render::testing
