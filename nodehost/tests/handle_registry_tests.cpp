// Script handles to surface layers and frame links: looked up on every call, never reused.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "nodehost/handle_registry.h"

namespace tarvo::nodehost {
namespace {

TEST(HandleRegistry, AReleasedIdFindsNothingEvenAfterNewObjectsArrive) {
  HandleRegistry<int> registry;
  // Both ids outlive their objects here, so the checks below can ask about a handle that has
  // already ended.
  uint64_t first = registry.add(std::make_shared<int>(1));
  uint64_t second = registry.add(std::make_shared<int>(2));
  EXPECT_NE(first, 0u) << "0 is what an unreadable handle reads as";
  EXPECT_EQ(*registry.find(first), 1);

  auto taken = registry.take(first);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 1);
  EXPECT_FALSE(registry.find(first));
  EXPECT_FALSE(registry.take(first)) << "a second release finds nothing";

  // Inserting into a set reports false for a value it already holds, so one repeat among the 102
  // ids fails the loop. `first` is in the set although its object was taken, which catches an id
  // handed out a second time.
  std::set<uint64_t> given{first, second};
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(given.insert(registry.add(std::make_shared<int>(i))).second);
  EXPECT_FALSE(registry.find(first)) << "the released id was not given to a newer object";
  EXPECT_FALSE(registry.find(0));
  EXPECT_EQ(*registry.find(second), 2);
}

TEST(HandleRegistry, TakingAllEndsEveryHandleAndLaterIdsAreNew) {
  HandleRegistry<int> registry;
  uint64_t a = registry.add(std::make_shared<int>(1));
  uint64_t b = registry.add(std::make_shared<int>(2));
  EXPECT_EQ(registry.takeAll().size(), 2u);
  EXPECT_FALSE(registry.find(a));
  EXPECT_FALSE(registry.find(b));
  uint64_t c = registry.add(std::make_shared<int>(3));
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  // The count is 1, not 3: the registry still works after it was emptied, and the two objects
  // handed over before do not come back.
  EXPECT_TRUE(registry.takeAll().size() == 1);
}

}  // namespace
}  // namespace tarvo::nodehost
