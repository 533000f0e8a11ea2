/*
 * Checks the order in which a parent's children come out of ChildOrderCache: by z, by a script's
 * answer, and from lists that are reused or re-sorted. The tests change nodes or stamps and read
 * the list again through one helper. census[0] tells a rebuild from a reuse, which the returned
 * lists alone cannot show.
 */
#include "scene/walk/child_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "recording_imports.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

class ChildOrderTest : public ::testing::Test {
 protected:
  ChildOrderTest() {
    fixture.add(0, -1, 0, 0, 100, 100);
    for (std::int32_t slot = 1; slot <= 4; ++slot) fixture.add(slot, 0);
    fixture.add(5, 2);  // a grandchild under child 2
  }
  // Truncating empties the output list, so a call returns node 0's children alone. The cache
  // object itself lives on, which lets a second call reuse what the first one built.
  std::vector<std::int32_t> order() {
    cache.truncate(0);
    const SceneArrays arrays = scene;
    cache.append({arrays, stamps, imports, nullptr, census}, 0);
    return cache.list();
  }
  testing::SceneFixture fixture{8};
  SceneArrays scene = fixture.arrays();
  ChangeStamps stamps;
  testing::RecordingImports imports;
  ChildOrderCache cache;
  double census[16] = {};
};

TEST_F(ChildOrderTest, SortsStablyByZAndLeavesOutExcludedChildren) {
  fixture.geometry(1)[g::kZ] = 2;
  fixture.geometry(2)[g::kZ] = 1;
  fixture.geometry(3)[g::kZ] = 1;
  fixture.node(4).flags |= order_flag::kExcludedChild;
  EXPECT_EQ(order(), (std::vector<std::int32_t>{2, 3, 1}));
  EXPECT_EQ(census[0], 1);
  // Unchanged: no rebuild.
  EXPECT_EQ(order(), (std::vector<std::int32_t>{2, 3, 1}));
  EXPECT_EQ(census[0], 1);
}

TEST_F(ChildOrderTest, ScriptOrderIsAskedAgainWithABiggerBufferAndPlacedByTreePath) {
  fixture.node(0).flags |= order_flag::kScriptOrder;
  fixture.node(4).flags |= order_flag::kExcludedChild;  // three candidates: buffer of 3
  std::vector<std::int32_t> capacities;
  imports.onWalkChildOrder = [&](std::int32_t slot, std::int32_t* list, std::int32_t capacity) {
    EXPECT_EQ(slot, 0);
    capacities.push_back(capacity);
    // The script lists the grandchild first and child 4 (excluded from the tree list) too.
    const std::int32_t answer[5] = {5, 4, 3, 1, 2};
    // Writes no more than the room offered but returns the full count. 5 against a capacity of 3
    // is what brings the second call, with room for 5.
    for (std::int32_t i = 0; i < std::min(capacity, 5); ++i) list[i] = answer[i];
    return 5;
  };
  // Tree position decides, not the script's sequence: 5 comes right after its parent 2 and before
  // 2's next sibling 3.
  EXPECT_EQ(order(), (std::vector<std::int32_t>{1, 2, 5, 3, 4}));
  EXPECT_EQ(capacities, (std::vector<std::int32_t>{3, 5}));
}

TEST_F(ChildOrderTest, OnlyWatchedChildrenAreReSortedWithoutARebuild) {
  fixture.node(3).flags |= order_flag::kZWatched;
  EXPECT_EQ(order(), (std::vector<std::int32_t>{1, 2, 3, 4}));
  fixture.geometry(1)[g::kZ] = 5;  // unwatched: no effect yet
  EXPECT_EQ(order(), (std::vector<std::int32_t>{1, 2, 3, 4}));
  fixture.geometry(3)[g::kZ] = -1;  // watched: re-sorted, unwatched z read afresh
  EXPECT_EQ(order(), (std::vector<std::int32_t>{3, 2, 4, 1}));
  EXPECT_EQ(census[0], 1);
  // Child 1 is not watched, so its new z alone would go unnoticed. The stamp forces the rebuild
  // that takes the census from 1 to 2.
  stamps.childOrderChanged(scene, 0);
  fixture.geometry(1)[g::kZ] = -2;
  EXPECT_EQ(order(), (std::vector<std::int32_t>{1, 3, 2, 4}));
  EXPECT_EQ(census[0], 2);
}

TEST(ChildOrderSort, LongListsMergeStablyAndNaNKeysCompareFalse) {
  std::vector<std::pair<double, int>> items;
  for (int i = 0; i < 300; ++i) items.emplace_back(i % 3 == 0 ? std::nan("") : double(i % 7), i);
  std::vector<std::pair<double, int>> sorted = items;
  // NaN compares false both ways, so this comparator is no strict weak ordering, which
  // std::stable_sort requires. stableOrder must still return all 300 items.
  stableOrder(sorted, [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_EQ(sorted.size(), items.size());
  // A pair with a NaN key fails the equality test and is passed over, so only neighbours with
  // equal numbers are checked.
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // Among keys that compare, equal keys keep their input order.
    if (sorted[i].first == sorted[i - 1].first) {
      EXPECT_LT(sorted[i - 1].second, sorted[i].second);
    }
  }
}

}  // namespace
}  // namespace tarvo::render::scene
