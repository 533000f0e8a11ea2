// Region roots and value pairs over small trees, and the progress lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "scene/shared_values.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {
namespace {

using testing::SceneFixture;

// 0 n ─ 1 c ─ 2 d
//     ├ 3 a ─ 5 e
//     └ 4 b
SceneFixture regionTree() {
  // Each parent is added before its children, and pre-order visits the slots as 0, 1, 2, 3, 5, 4.
  // The cases that expect the last or the later node rest on that order.
  SceneFixture tree;
  tree.add(0, -1);
  tree.add(1, 0);
  tree.add(2, 1);
  tree.add(3, 0);
  tree.add(4, 0);
  tree.add(5, 3);
  return tree;
}

// One call of SharedValues::set, with the fields in its argument order.
struct Tag {
  std::int32_t node, kind, value, excluded;
};

TEST(SharedValues, CollectFindsTheRegionAndItsValues) {
  struct Case {
    const char* name;
    std::vector<Tag> tags;
    std::int32_t start;
    bool mode;
    std::int32_t root;
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;  // (node, value), sorted
  };
  // With value 7 on nodes 2 and 5, the walk reaches 5 later, so the pair is (5, 7) and node 2 gets
  // none. An excluded node loses its own value too: neither node 3's 7 nor the 8 of its child 5 is
  // expected.
  const std::vector<Case> cases = {
      {"no tags, mode 1", {}, 0, true, -1, {}},
      {"no tags, mode 0", {}, 0, false, -1, {}},
      {"mode 0 stops at the first kind 2", {{1, 2, 0, 0}, {2, 2, 0, 0}}, 0, false, 1, {}},
      {"mode 0 takes the last kind 2 in pre-order", {{1, 2, 0, 0}, {4, 2, 0, 0}}, 0, false, 4, {}},
      {"mode 1 takes the last tagged node", {{0, 1, 0, 0}, {3, 1, 0, 0}, {4, 1, 0, 0}}, 0, true, 4, {}},
      {"mode 1: a descendant after its ancestor", {{3, 1, 0, 0}, {5, 1, 0, 0}}, 0, true, 5, {}},
      {"an excluded start node", {{0, 1, 0, 1}, {3, 1, 0, 0}}, 0, true, -1, {}},
      {"an excluded subtree hides its tags", {{3, 1, 0, 1}, {5, 1, 0, 0}, {1, 1, 0, 0}}, 0, true, 1, {}},
      {"values under the root, the later node wins",
       {{0, 2, 0, 0}, {2, 0, 7, 0}, {5, 0, 7, 0}, {4, 0, 9, 0}},
       0,
       false,
       0,
       {{4, 9}, {5, 7}}},
      {"an excluded node stops the value walk below it",
       {{0, 2, 0, 0}, {3, 0, 7, 1}, {5, 0, 8, 0}, {1, 0, 6, 0}},
       0,
       false,
       0,
       {{1, 6}}},
      {"a negative start", {{0, 1, 0, 0}}, -1, true, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneFixture tree = regionTree();
    SharedValues shared;
    for (const Tag& t : c.tags) shared.set(t.node, t.kind, t.value, t.excluded);
    const std::int32_t length = shared.collect(tree.arrays(), c.start, c.mode);
    // The result is the root slot followed by two entries per pair, so two pairs make a length of
    // 5. A wrong length has to end the test here, because the loop below reads entries in twos.
    ASSERT_EQ(length, static_cast<std::int32_t>(1 + 2 * c.pairs.size()));
    EXPECT_EQ(shared.result()[0], c.root);
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    for (std::int32_t i = 1; i < length; i += 2) pairs.emplace_back(shared.result()[i], shared.result()[i + 1]);
    // The order in which collect lists the pairs is not tested; the cases give them sorted.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, c.pairs);
  }
}

TEST(SharedValues, SetResetAndLanes) {
  SceneFixture tree = regionTree();
  SharedValues shared;
  shared.set(3, 0, 0, 0);  // removing an absent tag changes nothing
  EXPECT_EQ(shared.collect(tree.arrays(), 0, true), 1);
  shared.set(3, 1, 4, 5);
  EXPECT_EQ(shared.collect(tree.arrays(), 0, true), 1) << "excluded stored as 1: the tag hides its node";
  shared.set(3, 1, 4, 0);
  // The root entry plus the pair (3, 4) gives 3: the root's own value is collected as well.
  EXPECT_EQ(shared.collect(tree.arrays(), 0, true), 3);
  shared.set(3, 0, 0, 0);
  EXPECT_EQ(shared.collect(tree.arrays(), 0, true), 1);
  shared.set(3, 1, 4, 0);
  shared.reset();
  EXPECT_TRUE(shared.resultList().empty());
  // Had the tag set before the reset survived, this length would be 3.
  EXPECT_EQ(shared.collect(tree.arrays(), 0, true), 1);

  // Five lanes share one block: starts at 0 to 4, ends at 5 to 9, results at 10 to 14. The 99 is a
  // stale result that progress must overwrite.
  double* block = shared.progressBlock();
  const std::vector<double> start = {0, 10, -4, 1, 0}, end = {10, 0, 4, 1, 1e300};
  std::copy(start.begin(), start.end(), block);
  std::copy(end.begin(), end.end(), block + 5);
  block[10] = 99;
  shared.progress(0.5);
  EXPECT_EQ((std::vector<double>(block + 10, block + 15)), (std::vector<double>{5, 5, 0, 1, 5e299}));
  shared.progress(0);
  EXPECT_EQ((std::vector<double>(block, block + 5)), start) << "inputs untouched";
  EXPECT_EQ((std::vector<double>(block + 10, block + 15)), start);
}

}  // namespace
}  // namespace tarvo::render::scene
