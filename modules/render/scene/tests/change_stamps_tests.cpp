// Change stamps over a six-node tree built through the arrays:
//   0 root ─ 1 a ─ 2 b ─ 3 n
//          │     └ 5 d
//          └ 4 c
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "scene/change_stamps.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {
namespace {

using testing::SceneFixture;

// Each add names a slot and its parent, parents first. Slot 5 hangs under 1 although it is added
// after 4, so slot numbers do not follow pre-order.
SceneFixture sixNodes() {
  SceneFixture tree;
  tree.add(0, -1);
  tree.add(1, 0);
  tree.add(2, 1);
  tree.add(3, 2);
  tree.add(4, 0);
  tree.add(5, 1);
  return tree;
}

// Pulls out the subtree field alone, so that a case can state it as a flat list; own and declared
// are checked in a separate test.
std::vector<double> subtreeEntries(const ChangeStamps& stamps) {
  std::vector<double> out;
  for (const NodeStamps& s : stamps.stampList()) out.push_back(s.subtree);
  return out;
}

// The expected lists are compared whole, length included. As a list reaches only to the highest
// slot stamped, {} means that nothing was stamped, and {1} means that slot 0 was and no higher
// slot.
struct Case {
  const char* name;
  std::function<void(SceneFixture&, ChangeStamps&)> act;
  double retainedGeneration;
  double sceneRetainedGeneration;
  std::vector<double> retained;
  std::vector<std::int64_t> bounds;
  std::vector<double> subtree;
  std::vector<std::int64_t> childOrder;
};

TEST(ChangeStamps, EdgeCases) {
  const std::vector<Case> cases = {
      {"retained changed on no node: generations only",
       [](SceneFixture& t, ChangeStamps& s) { s.retainedChanged(t.arrays(), -1); },
       1,
       1,
       {},
       {},
       {},
       {}},
      {"no scene arrays: only retained changed raises the generations",
       [](SceneFixture&, ChangeStamps& s) {
         // A default SceneArrays has no tree to walk. The first three calls must therefore leave
         // no trace, and the two generations of 1 come from the last call alone, with no list
         // grown.
         const SceneArrays none;
         s.boundsChanged(none, 3);
         s.childOrderChanged(none, 3);
         s.markParentChanged(none, 3);
         s.retainedChanged(none, 3);
       },
       1,
       1,
       {},
       {},
       {},
       {}},
      {"retained changed walks up to the root",
       [](SceneFixture& t, ChangeStamps& s) { s.retainedChanged(t.arrays(), 3); },
       1,
       0,
       {1, 1, 1, 1},
       {1, 1, 1, 1},
       {1, 1, 1, 1},
       {}},
      {"a retained boundary stops the bounds stamps, not the subtree entries",
       [](SceneFixture& t, ChangeStamps& s) {
         // The boundary node itself still gets its bounds stamp; only slot 0 above it stays 0. The
         // subtree entries reach the root regardless.
         s.setRetainedBoundary(1, t.node(1).identity);
         s.retainedChanged(t.arrays(), 3);
       },
       1,
       0,
       {1, 1, 1, 1},
       {0, 1, 1, 1},
       {1, 1, 1, 1},
       {}},
      {"a boundary whose slot was reused stops nothing",
       [](SceneFixture& t, ChangeStamps& s) {
         s.setRetainedBoundary(1, t.node(1).identity);
         // The boundary was registered under the old identity, so raising it makes the slot look
         // like a different node. The bounds stamps then pass slot 1 and reach the root.
         // boundsChanged leaves the retained list and both generations alone.
         t.node(1).identity += 1;
         s.boundsChanged(t.arrays(), 3);
       },
       0,
       0,
       {},
       {1, 1, 1, 1},
       {1, 1, 1, 1},
       {}},
      {"child order changed stamps its list, then retained changed",
       [](SceneFixture& t, ChangeStamps& s) { s.childOrderChanged(t.arrays(), 5); },
       1,
       0,
       {1, 1, 0, 0, 0, 1},
       {1, 1, 0, 0, 0, 1},
       {1, 1, 0, 0, 0, 1},
       {0, 0, 0, 0, 0, 1}},
      {"mark parent changed stamps the parent",
       [](SceneFixture& t, ChangeStamps& s) { s.markParentChanged(t.arrays(), 4); },
       1,
       0,
       {1},
       {1},
       {1},
       {1}},
      {"mark parent changed of a root does nothing",
       [](SceneFixture& t, ChangeStamps& s) { s.markParentChanged(t.arrays(), 0); },
       0,
       0,
       {},
       {},
       {},
       {}},
      {"negative slots are ignored by the other exports",
       [](SceneFixture& t, ChangeStamps& s) {
         // Unlike retainedChanged, which raises both generations for slot -1 in the first case,
         // these two calls must change nothing.
         s.boundsChanged(t.arrays(), -1);
         s.childOrderChanged(t.arrays(), -1);
       },
       0,
       0,
       {},
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree and the stamps are rebuilt for every case because act may alter either, as the
    // reused slot case does with an identity.
    SceneFixture tree = sixNodes();
    ChangeStamps stamps;
    c.act(tree, stamps);
    EXPECT_EQ(stamps.retainedGeneration(), c.retainedGeneration);
    EXPECT_EQ(stamps.sceneRetainedGeneration(), c.sceneRetainedGeneration);
    EXPECT_EQ(stamps.retainedList(), c.retained);
    EXPECT_EQ(stamps.boundsList(), c.bounds);
    EXPECT_EQ(subtreeEntries(stamps), c.subtree);
    EXPECT_EQ(stamps.childOrderList(), c.childOrder);
  }
}

TEST(ChangeStamps, OwnAndDeclaredEntries) {
  SceneFixture tree = sixNodes();
  ChangeStamps stamps;
  stamps.retainedChanged(tree.arrays(), 3);  // subtree counter 1
  stamps.stampSubtree(tree.arrays(), 2);     // native stamping: 2, declared entry untouched
  EXPECT_EQ(stamps.subtreeCounter(), 2);
  // Only the node named in a call gets a new own entry, while its ancestors get the subtree entry.
  // Node 2 thus goes to own 2 with declared still 0, and the root has subtree 2 but own 0. Node 3
  // lies below node 2 and keeps its 1s.
  const NodeStamps n = stamps.stampsOf(3), b = stamps.stampsOf(2), root = stamps.stampsOf(0);
  EXPECT_EQ((std::vector<double>{n.own, n.declared, n.subtree}), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ((std::vector<double>{b.own, b.declared, b.subtree}), (std::vector<double>{2, 0, 2}));
  EXPECT_EQ((std::vector<double>{root.own, root.declared, root.subtree}), (std::vector<double>{0, 0, 2}));
  // This is the second bounds stamp, after the one made by retainedChanged, but the third subtree
  // stamp, as stampSubtree raised only that counter. Node 3 is not an ancestor of 5, so both of
  // its entries stay at 1.
  stamps.boundsChanged(tree.arrays(), 5);
  EXPECT_EQ(stamps.boundsOf(5), 2);
  EXPECT_EQ(stamps.boundsOf(3), 1);
  EXPECT_EQ(stamps.stampsOf(0).subtree, 3);
  EXPECT_EQ(stamps.stampsOf(3).subtree, 1);
}

TEST(ChangeStamps, StampingSlot1000GrowsEveryTouchedList) {
  // Both nodes are roots, so stamping slot 1000 cannot reach slot 0, which keeps its first stamp.
  SceneFixture tree(1001);
  tree.add(0, -1);
  tree.add(1000, -1);
  ChangeStamps stamps;
  stamps.retainedChanged(tree.arrays(), 0);
  stamps.childOrderChanged(tree.arrays(), 1000);
  // The sizes are asserted rather than expected, because the checks below index up to 1000 and
  // would read out of range in a shorter list.
  ASSERT_EQ(stamps.retainedList().size(), 1001u);
  ASSERT_EQ(stamps.boundsList().size(), 1001u);
  ASSERT_EQ(stamps.stampList().size(), 1001u);
  ASSERT_EQ(stamps.childOrderList().size(), 1001u);
  EXPECT_EQ(stamps.retainedList()[0], 1);
  EXPECT_EQ(stamps.retainedList()[500], 0);
  // childOrderChanged also makes a retained stamp, the second one here, while its own list is
  // stamped for the first time and holds 1.
  EXPECT_EQ(stamps.retainedList()[1000], 2);
  EXPECT_EQ(stamps.childOrderList()[999], 0);
  EXPECT_EQ(stamps.childOrderList()[1000], 1);
}

}  // namespace
}  // namespace tarvo::render::scene
