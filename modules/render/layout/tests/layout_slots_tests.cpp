// The slot table: a flex tree built through the exchange blocks, slot reuse, the failure
// texts the script receives, measured leaves, and the flag bytes that readback relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/tests/layout_fixture.h"

namespace tarvo::render::testing {
namespace {

using Frame = std::vector<float>;
namespace lf = layout::slot_flag;

// Exercises the slot table directly: nodes are made in slots, styled through the exchange, linked
// into trees and calculated, and the tests then look at frames, flags, bindings and failure texts.
// GoogleTest builds a new fixture for each test, so slot numbers start at 0 every time and the
// expected texts can name them. A style takes effect only when apply() reads the exchange, which
// keeps its content between nodes; hence the many resets. The flag tests follow how a change marks
// a slot and then its ancestors, the path by which a readback finds it.
class LayoutSlotsTest : public LayoutFixture {};

TEST_F(LayoutSlotsTest, AThreeLevelTreeGetsTheFramesComputedByHand) {
  // root 300 x 200, padding 10 ─ a (column, items at the start) ─ text leaf measured at 80 x 50
  //                             └ b (row, grows, margin top 10) ─ b1 width 100
  //                                                             └ b2 grows, margin left 20
  resetStyle();
  value(style::kWidth, 300);
  value(style::kHeight, 200);
  // A position in the edge block is the block's first index plus the edge: 7 + 8 = 15 here, and 16
  // + 1 = 17 for the top margin of b.
  value(style::kPadding + style::kEdgeAll, 10);
  const std::int32_t root = node();
  resetStyle();
  // Items at the start keep the text leaf from being stretched, so it is asked for a width of at
  // most 280 instead of exactly 280.
  slots.exchange().enums[4] = YGAlignFlexStart;
  const std::int32_t a = node();
  resetStyle();
  const std::int32_t text = node(1.0f, true);
  resetStyle();
  slots.exchange().enums[style::kFlexDirection] = YGFlexDirectionRow;
  value(style::kFlexGrow, 1);
  value(style::kMargin + style::kEdgeTop, 10);
  const std::int32_t b = node();
  resetStyle();
  value(style::kWidth, 100);
  const std::int32_t b1 = node();
  resetStyle();
  value(style::kFlexGrow, 1);
  value(style::kMargin + style::kEdgeLeft, 20);
  const std::int32_t b2 = node();
  slots.attach(root, a, 0);
  slots.attach(a, text, 0);
  slots.attach(root, b, 1);
  slots.attach(b, b1, 0);
  slots.attach(b, b2, 1);

  std::vector<std::pair<float, int>> asked;
  // The handler has to be in place before the calculation, because without one the import leaves
  // the scratch block as it is and Yoga would get no real size. It answers through the first two
  // scratch values.
  imports.onMeasure = [&](std::int32_t slot, float width, std::int32_t widthMode, float, std::int32_t) {
    EXPECT_EQ(slot, text);
    asked.emplace_back(width, widthMode);
    slots.exchange().scratch[0] = 80;
    slots.exchange().scratch[1] = 50;
  };
  readback.calculate(root, 300, 200, YGDirectionLTR);

  EXPECT_EQ(computed(root), (Frame{0, 0, 300, 200}));
  EXPECT_EQ(computed(a), (Frame{10, 10, 280, 50}));
  EXPECT_EQ(computed(text), (Frame{0, 0, 80, 50}));
  // The padding leaves 280 x 180 inside root. b starts at 10 + 50 + 10 = 70 and grows into the
  // rest, 180 - 50 - 10 = 120. In its row, b2 starts at 100 + 20 = 120 and gets 280 - 120 = 160.
  EXPECT_EQ(computed(b), (Frame{10, 70, 280, 120}));
  EXPECT_EQ(computed(b1), (Frame{0, 0, 100, 120}));
  EXPECT_EQ(computed(b2), (Frame{120, 0, 160, 120}));
  // Yoga may ask a leaf more than once in a calculation, so only the first question is checked,
  // and the list must not be empty for front() to be valid.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), (std::pair<float, int>{280, YGMeasureModeAtMost}));
  EXPECT_EQ(slots.owner(b2), b);
  EXPECT_EQ(slots.owner(root), -1);
  EXPECT_EQ(slots.childCount(b), 2);

  // The same style again leaves the calculated tree clean.
  resetStyle();
  // The exchange still holds the grow and margin of b2, so b1's style has to be rebuilt from a
  // reset to be the same as before.
  value(style::kWidth, 100);
  slots.apply(b1);
  EXPECT_EQ(slots.dirty(root), 0);
  value(style::kWidth, 90);
  // A width of 90 instead of 100 is a real change, and Yoga carries the dirty mark from b1 up to
  // the root.
  slots.apply(b1);
  EXPECT_EQ(slots.dirty(root), 1);
}

TEST_F(LayoutSlotsTest, FreedSlotsAreReusedLastInFirstOut) {
  const std::int32_t s0 = slots.nodeNew(1, false), s1 = slots.nodeNew(1, false), s2 = slots.nodeNew(1, false);
  EXPECT_EQ((std::vector<std::int32_t>{s0, s1, s2}), (std::vector<std::int32_t>{0, 1, 2}));
  // The slot gets a binding that differs from the defaults in each field, so the checks at the end
  // show that freeing and reusing it restores them and clears the entry for scene node 5.
  slots.bind(s1, 5, 105, 4, 2.0);
  slots.nodeFree(s1);
  EXPECT_EQ(slots.nodeNew(1, false), s1);
  slots.nodeFree(s0);
  slots.nodeFree(s2);
  EXPECT_EQ(slots.nodeNew(1, false), s2);
  EXPECT_EQ(slots.nodeNew(1, false), s0);
  // The free list is empty by now, so the table grows to a fourth slot.
  EXPECT_EQ(slots.nodeNew(1, false), 3);
  // A reused slot starts like a new one.
  EXPECT_EQ(slots.flags(s1), lf::kNew | lf::kPendingBelow);
  const layout::LayoutBinding& bound = slots.binding(s1);
  EXPECT_EQ(bound.sceneNode, -1);
  EXPECT_EQ(bound.identity, -1);
  EXPECT_EQ(bound.flags, 3);
  EXPECT_EQ(bound.scale, 1.0);
  EXPECT_EQ(bound.reported, 0);
  EXPECT_EQ(slots.sceneMap()[5], -1);
}

TEST_F(LayoutSlotsTest, EveryFailureReachesTheScriptWithItsText) {
  const std::int32_t parent = slots.nodeNew(1, false), child = slots.nodeNew(1, false), leaf = slots.nodeNew(1, true);
  // The freed slot still counts in the table size, which is why the texts say 4 slots while slot 3
  // holds no node.
  slots.nodeFree(slots.nodeNew(1, false));  // slot 3 is free
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string text;
  };
  // The cases run in order on one table. The index -1 is printed as an unsigned 32-bit number,
  // 2^32 - 1 = 4294967295, and is refused like an index that is too large.
  const std::vector<Case> cases = {
      {"bind", [&] { slots.bind(3, 0, 0, 0, 1); }, "bind got slot 3, which holds no node (4 slots)"},
      {"apply", [&] { slots.apply(-1); }, "apply got slot -1, which holds no node (4 slots)"},
      {"attach parent", [&] { slots.attach(9, child, 0); },
       "attach (parent) got slot 9, which holds no node (4 slots)"},
      {"attach child", [&] { slots.attach(parent, 3, 0); }, "attach (child) got slot 3, which holds no node (4 slots)"},
      {"detach parent", [&] { slots.detach(4, child); }, "detach (parent) got slot 4, which holds no node (4 slots)"},
      {"detach child", [&] { slots.detach(parent, 3); }, "detach (child) got slot 3, which holds no node (4 slots)"},
      {"owner", [&] { slots.owner(3); }, "owner got slot 3, which holds no node (4 slots)"},
      {"child count", [&] { slots.childCount(3); }, "child_count got slot 3, which holds no node (4 slots)"},
      {"force", [&] { slots.force(3); }, "force got slot 3, which holds no node (4 slots)"},
      {"force subtree", [&] { slots.forceSubtree(3); }, "force_subtree got slot 3, which holds no node (4 slots)"},
      {"computed", [&] { slots.computed(3); }, "computed got slot 3, which holds no node (4 slots)"},
      {"node free", [&] { slots.nodeFree(3); }, "node_free got slot 3, which holds no node (4 slots)"},
      {"dirty", [&] { slots.dirty(3); }, "dirty got slot 3, which holds no node (4 slots)"},
      {"mark dirty", [&] { slots.markDirty(3); }, "mark_dirty got slot 3, which holds no node (4 slots)"},
      {"seen", [&] { slots.seen(3); }, "seen got slot 3, which holds no node (4 slots)"},
      {"readback", [&] { readback.readback(3); }, "readback got slot 3, which holds no node (4 slots)"},
      {"calculate", [&] { readback.calculate(3, 1, 1, 0); }, "calculate got slot 3, which holds no node (4 slots)"},
      {"itself", [&] { slots.attach(parent, parent, 0); }, "attach of slot 0 under slot 0, itself"},
      {"measured leaf", [&] { slots.attach(leaf, child, 0); }, "attach of slot 1 under slot 2, a measured leaf"},
      {"index", [&] { slots.attach(parent, child, 1); },
       "attach of slot 1 at index 1 under slot 0, which has 0 other children"},
      {"negative index", [&] { slots.attach(parent, child, -1); },
       "attach of slot 1 at index 4294967295 under slot 0, which has 0 other children"},
      {"negative point scale", [&] { slots.nodeNew(-1, false); },
       "node_new got point scale -1, which is not a finite number of at least 0"},
      {"display beyond Yoga's values",
       [&] {
         slots.exchange().enums[style::kDisplay] = 3;
         slots.apply(child);
       },
       "apply of slot 1 got display 3, which is not one of its values"},
      {"align self beyond Yoga's values",
       [&] {
         // The display left by the case before would be refused first, so a valid one is written
         // to let the check reach align self.
         slots.exchange().enums[style::kDisplay] = YGDisplayContents;
         slots.exchange().enums[5] = 9;
         slots.apply(child);
       },
       "apply of slot 1 got align self 9, which is not one of its values"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.call), c.text) << c.name;
    // The text stays in the exchange's message block after the throw, so it can be read there as
    // well as from the exception.
    EXPECT_EQ(std::string(slots.exchange().message), c.text) << c.name << ": the message block";
  }
  EXPECT_EQ(slots.childCount(parent), 0);
  EXPECT_EQ(slots.slotCount(), 4u);
  // The last apply carried a valid display, contents, next to the bad align self. The node still
  // has display flex, so the whole style is checked before any of it is written.
  EXPECT_EQ(YGNodeStyleGetDisplay(slots.node(child)), YGDisplayFlex) << "a refused style changes nothing";
}

TEST_F(LayoutSlotsTest, AttachMovesNoOpsAndFlagsThePathUpward) {
  const std::int32_t a = slots.nodeNew(1, false), b = slots.nodeNew(1, false), c = slots.nodeNew(1, false);
  slots.attach(a, b, 0);
  slots.attach(b, c, 0);
  // New slots start flagged, and attaching flags the parent's path, so the flags are cleared to
  // make later marks visible.
  for (std::int32_t s : {a, b, c}) slots.seen(s), slots.flags(s) = 0;
  // Already at the index: nothing changes.
  slots.attach(b, c, 0);
  EXPECT_EQ(slots.flags(b), 0);
  // Moving c under a flags a only (a's ancestors stop at the first flagged node).
  slots.attach(a, c, 1);
  EXPECT_EQ(slots.owner(c), a);
  EXPECT_EQ(slots.childCount(b), 0);
  EXPECT_EQ(slots.flags(a), lf::kPendingBelow);
  EXPECT_EQ(slots.flags(b), 0);
  // Index = count appends; the index failure has already taken the child from its owner.
  EXPECT_EQ(failure([&] { slots.attach(b, c, 1); }),
            "attach of slot 2 at index 1 under slot 1, which has 0 other children");
  EXPECT_EQ(slots.owner(c), -1);
  // The relation is the other way round here, since b is the child of a.
  slots.detach(b, a);  // not its child: nothing
  EXPECT_EQ(slots.owner(a), -1);
  // Freeing a parent leaves its children alive and ownerless.
  slots.nodeFree(a);
  EXPECT_EQ(slots.owner(b), -1);
  EXPECT_EQ(slots.childCount(b), 0);
}

TEST_F(LayoutSlotsTest, ForceSubtreeFlagsEveryNodeBelowAndTheAncestors) {
  const std::int32_t root = slots.nodeNew(1, false), mid = slots.nodeNew(1, false);
  const std::int32_t leaf1 = slots.nodeNew(1, false), leaf2 = slots.nodeNew(1, false);
  slots.attach(root, mid, 0);
  slots.attach(mid, leaf1, 0);
  slots.attach(mid, leaf2, 1);
  for (std::int32_t s : {root, mid, leaf1, leaf2}) slots.flags(s) = 0;
  // The root only learns that something below it is pending; the forced mark goes to mid and
  // everything under it.
  slots.forceSubtree(mid);
  EXPECT_EQ(slots.flags(root), lf::kPendingBelow);
  for (std::int32_t s : {mid, leaf1, leaf2}) EXPECT_EQ(slots.flags(s), lf::kForced | lf::kPendingBelow) << s;
  // Marking a slot as seen removes the forced mark but keeps the pending one, so the slots below
  // it can still be found.
  slots.seen(mid);
  EXPECT_EQ(slots.flags(mid), lf::kPendingBelow);
  // Clearing the root alone breaks the usual state, in which the ancestors of a pending slot are
  // pending too. That makes it visible where the walk from leaf2 ends.
  slots.flags(root) = 0;
  slots.force(leaf2);
  EXPECT_EQ(slots.flags(leaf2), lf::kForced | lf::kPendingBelow);
  EXPECT_EQ(slots.flags(root), 0) << "the walk up stops at mid, which still has the flag";
}

TEST_F(LayoutSlotsTest, UnitsHeldSetConfigurationsAndMarkDirty) {
  resetStyle();
  value(style::kWidth, 0, style::kAuto);
  value(style::kMinWidth, 40, style::kAuto);  // no auto form: points
  value(style::kMargin + style::kEdgeLeft, 0, style::kAuto);
  value(style::kPadding + style::kEdgeTop, 7, style::kAuto);  // no auto form: points
  value(style::kHeight, 50, style::kPercent);
  value(style::kPosition + style::kEdgeLeft, NAN, style::kPoints);  // not finite: undefined
  slots.exchange().enums[layout::kEnumHeld] = 1;
  const std::int32_t slot = slots.nodeNew(1, false);
  slots.apply(slot);
  // Applying the same held style twice must not list the slot twice.
  slots.apply(slot);
  YGNodeRef n = slots.node(slot);
  EXPECT_EQ(YGNodeStyleGetWidth(n).unit, YGUnitAuto);
  EXPECT_EQ(YGNodeStyleGetMinWidth(n).unit, YGUnitPoint);
  EXPECT_EQ(YGNodeStyleGetMinWidth(n).value, 40);
  EXPECT_EQ(YGNodeStyleGetMargin(n, YGEdgeLeft).unit, YGUnitAuto);
  EXPECT_EQ(YGNodeStyleGetPadding(n, YGEdgeTop).unit, YGUnitPoint);
  EXPECT_EQ(YGNodeStyleGetHeight(n).unit, YGUnitPercent);
  EXPECT_EQ(YGNodeStyleGetPosition(n, YGEdgeLeft).unit, YGUnitUndefined);
  EXPECT_EQ(slots.heldSlots(), (std::vector<std::int32_t>{slot}));
  EXPECT_TRUE(slots.flags(slot) & lf::kHeld);
  slots.exchange().enums[layout::kEnumHeld] = 2;  // anything but 1 is not held
  slots.apply(slot);
  EXPECT_TRUE(slots.heldSlots().empty());
  EXPECT_FALSE(slots.flags(slot) & lf::kHeld);

  slots.nodeNew(1.0f, false);
  // This value rounds to the next float above 1, about 1.00000012. Point scales are told apart
  // exactly, so it gets its own configuration, while the earlier slots at 1 share one.
  slots.nodeNew(1.0000001f, false);
  EXPECT_EQ(slots.configCount(), 2u);

  // Only measured leaves can be marked dirty.
  const std::int32_t leaf = slots.nodeNew(1, true);
  imports.onMeasure = [&](std::int32_t, float, std::int32_t, float, std::int32_t) {
    slots.exchange().scratch[0] = 10;
    slots.exchange().scratch[1] = 10;
  };
  readback.calculate(slot, 100, 100, YGDirectionLTR);
  // NAN means no limit to Yoga, so the leaf takes the 10 x 10 of its handler. Both nodes are
  // calculated first to be clean before markDirty, which then has an effect on the leaf only.
  readback.calculate(leaf, NAN, NAN, YGDirectionLTR);
  EXPECT_EQ(computed(leaf), (Frame{0, 0, 10, 10}));
  slots.markDirty(slot);
  slots.markDirty(leaf);
  EXPECT_EQ(slots.dirty(slot), 0);
  EXPECT_EQ(slots.dirty(leaf), 1);
}

TEST_F(LayoutSlotsTest, ComputedOnANeverCalculatedNodeGivesYogasDefaults) {
  const std::int32_t slot = slots.nodeNew(1, false);
  const float* out = slots.computed(slot);
  // The result lies in the shared scratch block, so a caller has to copy the values before the
  // block is written again, as the fixture's computed() does.
  EXPECT_EQ(out, slots.exchange().scratch);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  // Yoga leaves the width and height undefined until a calculation, and its undefined value is
  // NaN, which has to be tested with isnan because it equals nothing.
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_TRUE(std::isnan(out[3]));
}

TEST_F(LayoutSlotsTest, RebindingClearsTheOldMapEntryOnlyWhenItStillNamesTheSlot) {
  const std::int32_t s0 = slots.nodeNew(1, false), s1 = slots.nodeNew(1, false);
  slots.bind(s0, 5, 105, 4, 1);
  slots.bind(s0, 7, 107, 4, 1);
  EXPECT_EQ(slots.sceneMap()[5], -1);
  EXPECT_EQ(slots.sceneMap()[7], s0);
  slots.bind(s1, 7, 107, 4, 1);  // the map now names s1
  // Slot s0 was last bound to scene node 7, but that entry has passed to s1. Clearing it without a
  // check would leave s1 bound to a scene node that no longer leads back to it.
  slots.bind(s0, 9, 109, 4, 1);
  EXPECT_EQ(slots.sceneMap()[7], s1);
  EXPECT_EQ(slots.sceneMap()[9], s0);
}

}  // namespace
}  // namespace tarvo::render::testing
