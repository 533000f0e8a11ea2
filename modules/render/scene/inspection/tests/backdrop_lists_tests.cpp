// Backdrop operation lists over a 12-node tree: plain groups, complex nodes as chain groups,
// subtrees that miss the region removed again, chains of ancestors and earlier siblings.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "glass/backdrop_signature.h"
#include "glass/scene_leaf_records.h"
#include "recording_imports.h"
#include "scene/inspection/backdrop_lists.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

// Plain extents are the node's box unless set; glass records are one recognisable value each.
class FakeBackdropServices final : public BackdropServices {
 public:
  std::int32_t paintExtentAnswer(std::int32_t slot, double, double) override {
    const auto found = answers.find(slot);
    return found == answers.end() ? 0 : found->second;
  }
  NodeExtent plainExtent(std::int32_t slot, double width, double height) override {
    const auto found = extents.find(slot);
    return found != extents.end() ? found->second : NodeExtent{true, 0, 0, width, height};
  }
  bool hasFilterOperations(std::int32_t slot) override { return filtered.count(slot) != 0; }
  double deviceScale() override { return scale; }
  void startGlassGeneration() override { ++generations; }
  void glassRecordLeaf(std::int32_t slot, std::vector<double>& list) override { list.push_back(1000 + slot); }
  void glassRecordStamp(std::int32_t slot, std::vector<double>& list) override { list.push_back(2000 + slot); }
  bool glassPaintRecords(std::int32_t, std::vector<double>& list) override {
    list.push_back(0);
    return true;
  }
  bool hasLeaves(std::int32_t) override { return false; }

  std::map<std::int32_t, std::int32_t> answers;
  std::map<std::int32_t, NodeExtent> extents;
  std::map<std::int32_t, bool> filtered;
  double scale = 1;
  int generations = 0;
};

// 0 root (400 x 400)
//   1 (0, 0, 50, 50)            touches
//     2 (10, 10, 10, 10)        touches
//     3 (200, 200, 10, 10)      misses, no children: removed
//   4 (300, 300, 50, 50)        misses, but its child touches
//     5 (-280, -280, 20, 20)    touches (root 20, 20)
//   6 (20, 20, 30, 30) kind 9   complex, touches: a chain group
//     7 (0, 0, 5, 5)           inside the chain group, not listed
//   8 (300, 0, 50, 50) blend    complex, misses, child 9 touches: a chain group
//     9 (-290, 10, 10, 10)
//   10 (300, 300, 10, 10)       complex (tree flag bit 29), misses, child 11 misses: nothing
//     11 (5, 5, 2, 2)
class BackdropListsTest : public ::testing::Test {
 protected:
  BackdropListsTest() {
    f.add(0, -1, 0, 0, 400, 400);
    f.add(1, 0, 0, 0, 50, 50);
    f.add(2, 1, 10, 10, 10, 10);
    f.add(3, 1, 200, 200, 10, 10);
    f.add(4, 0, 300, 300, 50, 50);
    f.add(5, 4, -280, -280, 20, 20);
    f.add(6, 0, 20, 20, 30, 30);
    f.node(6).kind = 9;
    f.add(7, 6, 0, 0, 5, 5);
    f.add(8, 0, 300, 0, 50, 50);
    f.node(8).paintFlags = 0x400;
    f.add(9, 8, -290, 10, 10, 10);
    f.add(10, 0, 300, 300, 10, 10);
    f.node(10).flags = 0x20000000;  // tree flag bit 29
    f.add(11, 10, 5, 5, 2, 2);
    for (std::int32_t s = 0; s < 12; ++s) {
      f.geometry(s)[g::kOwnStamp] = 10 + s;
      f.geometry(s)[g::kGeometryStamp] = 20 + s;
    }
    stamps.stampTriple(scene, 2);
  }
  // The node record as the list holds it.
  std::vector<double> rec(std::int32_t s) const { return {double(s), 10.0 + s, 20.0 + s, stamps.stampsOf(s).subtree}; }
  static void add(std::vector<double>& to, const std::vector<double>& values) {
    to.insert(to.end(), values.begin(), values.end());
  }
  // Root level of a chain: the root, its own stamp entry, its glass stamp, then the node records
  // of the root's children before the path child.
  std::vector<double> rootLevel(std::initializer_list<std::int32_t> before) const {
    std::vector<double> out{0, stamps.stampsOf(0).own, 2000};
    for (std::int32_t s : before) add(out, rec(s));
    return out;
  }

  testing::SceneFixture f{12};
  SceneArrays scene = f.arrays();
  ChangeStamps stamps;
  testing::RecordingImports imports;
  ChildOrderCache cache;
  FakeBackdropServices services;
  BackdropLists lists{{scene, stamps, imports}, cache, services};
  const double region[4] = {0, 0, 100, 100};
};

TEST_F(BackdropListsTest, CollectListsWhatPaintsIntoTheRegionInPaintOrder) {
  std::vector<double> chain6;
  add(chain6, rec(6));
  add(chain6, rootLevel({1, 4}));
  std::vector<double> chain8;
  add(chain8, rec(8));
  add(chain8, rootLevel({1, 4, 6}));

  std::vector<double> expected{-1, 1000, -1, 1001, -1, 1002, -2, -2,
                               -1, 1004, -1, 1005, -2, -2,   -3, double(chain6.size())};
  add(expected, chain6);
  add(expected, {-3, double(chain8.size())});
  add(expected, chain8);
  expected.push_back(-2);

  std::vector<double> list;
  ASSERT_TRUE(lists.collect(0, region, list));
  EXPECT_EQ(list, expected);
  EXPECT_TRUE(cache.list().empty());
  // Chains inside a list do not start a glass record generation.
  EXPECT_EQ(services.generations, 0);
}

TEST_F(BackdropListsTest, TouchTestCases) {
  struct Case {
    const char* what;
    std::int32_t slot;
    std::function<void()> setUp;
    bool touches;
  } cases[] = {
      {"box inside", 2, [] {}, true},
      {"box outside", 3, [] {}, false},
      {"within one device pixel of the region", 3,
       [this] {
         f.geometry(3)[g::kX] = 100.5;
         f.geometry(3)[g::kY] = 0;
       },
       true},
      {"two device pixels away at scale 2", 3,
       [this] {
         services.scale = 2;
         f.geometry(3)[g::kX] = 100.6;
         f.geometry(3)[g::kY] = 0;
       },
       false},
      {"unbounded paint extent", 3, [this] { services.answers[3] = 0x2; }, true},
      {"extent with extra outsets", 3, [this] { services.answers[3] = 0x8; }, true},
      {"paints nothing bit alone", 3, [this] { services.answers[3] = 0x1; }, false},
      {"invalid plain extent", 3, [this] { services.extents[3] = NodeExtent{false}; }, true},
      {"empty plain extent", 2, [this] { services.extents[2] = NodeExtent::canonicalEmpty(true); }, false},
      {"root mapping fails", 2,
       [this] {
         f.node(2).flags |= tree_flag::kProjective;
         double* m = f.geometry(2) + g::kMatrix;
         for (int i = 0; i < 9; ++i) m[i] = 0;
       },
       false},
  };
  for (const Case& c : cases) {
    FakeBackdropServices fresh;
    services = fresh;
    f.geometry(3)[g::kX] = 200, f.geometry(3)[g::kY] = 200;
    f.node(2).flags = 0;
    c.setUp();
    EXPECT_EQ(lists.touches(c.slot, region), c.touches) << c.what;
  }
}

TEST_F(BackdropListsTest, ComplexNodes) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    bool complex;
  } cases[] = {
      {"plain box", [] {}, false},
      {"filter operations", [this] { services.filtered[2] = true; }, true},
      {"kind 1", [this] { f.node(2).kind = 1; }, true},
      {"kind 2", [this] { f.node(2).kind = 2; }, true},
      {"kind 9", [this] { f.node(2).kind = 9; }, true},
      {"kind 6", [this] { f.node(2).kind = 6; }, false},
      {"glass paint flag", [this] { f.node(2).paintFlags = 0x20000000; }, true},
      {"paint flag 0x40000", [this] { f.node(2).paintFlags = 0x40000; }, true},
      {"other paint flag", [this] { f.node(2).paintFlags = 0x1; }, false},
      {"position root", [this] { f.node(2).flags = tree_flag::kPositionRoot; }, true},
      {"tree flag bit 29", [this] { f.node(2).flags = 0x20000000; }, true},
      {"tree flag 0x10", [this] { f.node(2).flags = 0x10; }, false},
  };
  for (const Case& c : cases) {
    services = FakeBackdropServices{};
    f.node(2).kind = 3, f.node(2).paintFlags = 0, f.node(2).flags = 0;
    c.setUp();
    EXPECT_EQ(lists.complex(2), c.complex) << c.what;
  }
}

TEST_F(BackdropListsTest, ChainsOfNodes) {
  // A root's chain is its node record; an empty list starts a glass record generation.
  std::vector<double> list;
  ASSERT_TRUE(lists.chain(0, list));
  EXPECT_EQ(list, rec(0));
  EXPECT_EQ(services.generations, 1);

  // Slot 5 under 4: the node, then 4 with no earlier siblings, then the root with 1 before 4.
  list.clear();
  ASSERT_TRUE(lists.chain(5, list));
  std::vector<double> expected = rec(5);
  add(expected, {4, stamps.stampsOf(4).own, 2004});
  add(expected, rootLevel({1}));
  EXPECT_EQ(list, expected);
  EXPECT_TRUE(cache.list().empty());

  // A node left out of its parent's paint order has no chain.
  f.node(3).flags = order_flag::kExcludedChild;
  stamps.childOrderChanged(scene, 1);
  list.clear();
  EXPECT_FALSE(lists.chain(3, list));
  EXPECT_TRUE(cache.list().empty());
  EXPECT_FALSE(lists.chain(-1, list));
  SceneArrays none;
  BackdropLists empty{{none, stamps, imports}, cache, services};
  EXPECT_FALSE(empty.chain(0, list));
}

TEST_F(BackdropListsTest, AFailedChainFailsTheCollection) {
  // 6 becomes a plain group holding 7, a complex node that touches: its chain runs through 6
  // up to the root.
  f.node(6).kind = 3;
  f.node(7).kind = 1;
  f.node(6).flags = 0;
  std::vector<double> list;
  ASSERT_TRUE(lists.collect(6, region, list));
  // 7 touches: a chain group inside 6's plain group.
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(list[0], -1);
  EXPECT_EQ(list[2], -3);
  // Leaving 6 out of the root's paint order breaks 7's chain at the root level.
  f.node(6).flags = order_flag::kExcludedChild;
  stamps.childOrderChanged(scene, 0);
  list.clear();
  EXPECT_FALSE(lists.collect(6, region, list));
  EXPECT_TRUE(cache.list().empty());
}

// A glass's backdrop signature over real leaf segments. Plain extents are the node's box; a
// node's paint records are a list of shadow kinds, each told as its kind alone.
class SignatureServices final : public BackdropServices {
 public:
  SignatureServices(const SceneArrays& scene, const ChangeStamps& stamps) : records(scene, stamps.stampList()) {}
  std::int32_t paintExtentAnswer(std::int32_t, double, double) override { return 0; }
  NodeExtent plainExtent(std::int32_t, double width, double height) override {
    return NodeExtent{true, 0, 0, width, height};
  }
  bool hasFilterOperations(std::int32_t) override { return false; }
  double deviceScale() override { return 1; }
  void startGlassGeneration() override { signatures.start(); }
  void glassRecordLeaf(std::int32_t slot, std::vector<double>& list) override {
    signatures.recordLeaf(records, slot, list);
  }
  void glassRecordStamp(std::int32_t slot, std::vector<double>& list) override {
    signatures.recordStamp(records, slot, list);
  }
  bool glassPaintRecords(std::int32_t slot, std::vector<double>& list) override {
    const std::vector<std::int32_t>& kinds = shadows[slot];
    list.push_back(static_cast<double>(kinds.size()));
    for (std::int32_t kind : kinds) {
      if (kind == 4) return false;
      list.push_back(kind);
    }
    return true;
  }
  bool hasLeaves(std::int32_t slot) override { return leaves.count(slot) != 0; }

  glass::SceneLeafRecords records;
  glass::BackdropSignatures signatures;
  std::map<std::int32_t, std::vector<std::int32_t>> shadows;
  std::map<std::int32_t, bool> leaves;
};

// 0 root (400 x 800)
//   1 (0, 600, 200, 100)        behind the dock
//   2 (0, 0, 100, 100)          away from it
//   5 (0, 640, 400, 100)        the dock's bar
//     3 (20, 10, 360, 80)       the glass dock (root 20, 650); captured with 10 points around it
//   4 (0, 650, 50, 50)          painted after the bar: above the glass, not behind it
class GlassSignatureTest : public ::testing::Test {
 protected:
  GlassSignatureTest() {
    f.add(0, -1, 0, 0, 400, 800);
    f.add(1, 0, 0, 600, 200, 100);
    f.add(2, 0, 0, 0, 100, 100);
    f.add(5, 0, 0, 640, 400, 100);
    f.add(3, 5, 20, 10, 360, 80);
    f.node(3).paintFlags = 0x40000;
    f.add(4, 0, 0, 650, 50, 50);
    for (std::int32_t s = 0; s < 8; ++s) stamps.stampTriple(scene, s);
    walk.deviceScale = 3;
  }
  // The signature as the glass renderer starts and asks for it; empty when abandoned.
  std::vector<double> signature() {
    services.signatures.start();
    std::vector<double> out;
    if (!lists.glassSignature(walkPresent ? &walk : nullptr, 3, capture, out)) out.clear();
    EXPECT_TRUE(cache.list().empty());
    return out;
  }

  testing::SceneFixture f{8};
  SceneArrays scene = f.arrays();
  ChangeStamps stamps;
  testing::RecordingImports imports;
  ChildOrderCache cache;
  SignatureServices services{scene, stamps};
  BackdropLists lists{{scene, stamps, imports}, cache, services};
  WalkState walk;
  bool walkPresent = true;
  const double capture[4] = {10, 640, 390, 740};
  CullRect wideClip{0, 600, 400, 800};
  CullRect narrowClip{0, 600, 400, 700};
};

// What changes behind the glass changes its signature; what changes elsewhere (away from the
// capture, or painted above the glass) leaves it equal, so a cached backdrop survives. The
// changes add up: each case compares the signatures just before and after its own.
TEST_F(GlassSignatureTest, ChangesBehindTheGlassAndAwayFromIt) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool behind;
  } cases[] = {
      {"nothing", [] {}, false},
      {"the tile away moves within its corner", [this] { f.geometry(2)[g::kX] = 50; }, false},
      {"the tile away is repainted", [this] { scene.paintOf(2)[0] = 0.25f; }, false},
      {"the tile away's content changes", [this] { stamps.retainedChanged(scene, 2); }, false},
      {"the node above the glass moves", [this] { f.geometry(4)[g::kX] = 30; }, false},
      {"the node above the glass is repainted", [this] { scene.paintOf(4)[1] = 0.5f; }, false},
      {"the glass is drawn (its own closing stamps)", [this] { stamps.stampSubtree(scene, 3); }, false},
      {"the tile behind moves", [this] { f.geometry(1)[g::kY] = 605; }, true},
      {"the tile behind is resized", [this] { f.geometry(1)[g::kWidth] = 210; }, true},
      {"the tile behind is repainted", [this] { scene.paintOf(1)[0] = 0.5f; }, true},
      {"the tile behind changes its content (an image, a text)", [this] { stamps.retainedChanged(scene, 1); }, true},
      {"the tile away moves under the capture",
       [this] {
         f.geometry(2)[g::kY] = 620;
         stamps.boundsChanged(scene, 2);
       },
       true},
      {"a sibling is added under the capture, before the bar",
       [this] {
         f.add(6, -1, 100, 700, 50, 20);
         f.node(6).parent = 0;
         f.node(2).nextSibling = 6;
         f.node(6).nextSibling = 5;
         stamps.childOrderChanged(scene, 0);
       },
       true},
      {"the bar behind the glass is repainted", [this] { scene.paintOf(5)[2] = 0.5f; }, true},
      {"the glass's own backdrop values", [this] { f.geometry(3)[56] = 2; }, true},
      {"the glass gains a shadow", [this] { services.shadows[3] = {0}; }, true},
      {"the walk's appearance", [this] { walk.appearance = 1; }, true},
      {"the walk's device scale", [this] { walk.deviceScale = 2; }, true},
  };
  for (const Case& c : cases) {
    const std::vector<double> before = signature();
    c.change();
    const std::vector<double> after = signature();
    ASSERT_FALSE(after.empty()) << c.what;
    EXPECT_EQ(after != before, c.behind) << c.what;
  }
}

// Where the backdrop cannot be told, no signature is built.
TEST_F(GlassSignatureTest, NoSignatureWhereTheBackdropCannotBeTold) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    bool built;
  } cases[] = {
      {"a plain walk", [] {}, true},
      {"no walk", [this] { walkPresent = false; }, false},
      {"a time-driven walk (flag 0x1)", [this] { walk.flags = 0x1; }, false},
      {"a walk flagged 0x2000", [this] { walk.flags = 0x2000; }, false},
      {"a walk recording a retained picture", [this] { walk.recording = 1; }, false},
      {"a walk clip that holds the capture", [this] { walk.clip = &wideClip; }, true},
      {"a walk clip that cuts the capture", [this] { walk.clip = &narrowClip; }, false},
      {"a glass that is also a material box", [this] { f.node(3).paintFlags |= 0x20000000; }, false},
      {"an elevation shadow on the glass",
       [this] {
         services.shadows[3] = {0, 4};
       },
       false},
      {"the bar holds leaf content", [this] { services.leaves[5] = true; }, false},
      {"the root holds leaf content", [this] { services.leaves[0] = true; }, false},
      {"the bar is a host container (kind 5)", [this] { f.node(5).kind = 5; }, true},
      {"the bar is of another kind", [this] { f.node(5).kind = 6; }, false},
      {"the root is of another kind", [this] { f.node(0).kind = 6; }, true},
      {"the bar is a blend layer", [this] { f.node(5).paintFlags = 0x400; }, false},
      {"the root is a position root", [this] { f.node(0).flags = tree_flag::kPositionRoot; }, false},
      {"the glass is left out of the bar's paint order",
       [this] {
         f.node(3).flags = order_flag::kExcludedChild;
         stamps.childOrderChanged(scene, 5);
       },
       false},
  };
  for (const Case& c : cases) {
    walk = WalkState{};
    walk.deviceScale = 3;
    walkPresent = true;
    services.shadows.clear();
    services.leaves.clear();
    f.node(0).kind = 3, f.node(0).flags = 0;
    f.node(5).kind = 3, f.node(5).paintFlags = 0;
    f.node(3).paintFlags = 0x40000;
    if (f.node(3).flags != 0) {
      f.node(3).flags = 0;
      stamps.childOrderChanged(scene, 5);
    }
    c.setUp();
    EXPECT_EQ(!signature().empty(), c.built) << c.what;
  }
}

// The signature's shape: the walk's nine values, the glass's six, its paint records, then the
// bar's leaf segment, the root's leaf segment and the one sibling behind the capture as a
// group; a second signature writes every leaf's state in full again.
TEST_F(GlassSignatureTest, TheSignatureHoldsTheWalkTheGlassAndWhatLiesBehind) {
  const std::vector<double> first = signature();
  const std::size_t leaf = 1 + glass::kStateSegmentDoubles + 1 + 1 + 1;  // slot, state, host, portals, stamp
  EXPECT_EQ(first.size(), 9 + 6 + 1 + leaf + leaf + 1 + leaf + 1);
  EXPECT_EQ(first[3], 3);          // the walk's device scale
  EXPECT_EQ(first[15], 0);         // no paint records
  EXPECT_EQ(first[16], 5);         // the bar
  EXPECT_EQ(first[16 + leaf], 0);  // the root
  EXPECT_EQ(first[16 + 2 * leaf], backdrop_marker::kGroupStart);
  EXPECT_EQ(first[17 + 2 * leaf], 1);  // the tile behind
  EXPECT_EQ(first.back(), backdrop_marker::kGroupEnd);
  EXPECT_EQ(signature(), first);
}

}  // namespace
}  // namespace tarvo::render::scene
