/*
 * Exercises slot reuse in SlotTable, in SlotIndices alone, and through PackedHandles made from a
 * table's generations. The order of the takes and releases matters, because the free list is last
 * in, first out and the expected indices follow from it. The handle tests keep a handle, release
 * and retake its slot, and look the old handle up again.
 */
#include "tarvo/slots/slot_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

namespace {

using tarvo::slots::PackedHandles;
using tarvo::slots::SlotIndices;
using tarvo::slots::SlotTable;

TEST(SlotTable, ReusesTheMostRecentlyFreedIndexBeforeGrowing) {
  SlotTable<std::string> table;
  EXPECT_EQ(table.take(), 0u);
  EXPECT_EQ(table.take(), 1u);
  EXPECT_EQ(table.take(), 2u);
  ASSERT_TRUE(table.release(0));
  ASSERT_TRUE(table.release(2));
  // Index 2 was freed last, so it comes back first, then 0; with the free list empty the table
  // grows to index 3.
  EXPECT_EQ(table.take(), 2u);
  EXPECT_EQ(table.take(), 0u);
  EXPECT_EQ(table.take(), 3u);
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.liveCount(), 4u);
}

TEST(SlotTable, ASecondReleaseIsRefusedSoTwoTakesNeverShareAnIndex) {
  SlotTable<int> table;
  const std::size_t index = *table.take();
  EXPECT_TRUE(table.release(index));
  EXPECT_FALSE(table.release(index));
  EXPECT_FALSE(table.release(7));
  // Had the second release queued the index again, both of these takes would return it.
  const std::size_t first = *table.take();
  const std::size_t second = *table.take();
  EXPECT_NE(first, second);
  EXPECT_EQ(table.liveCount(), 2u);
}

TEST(SlotTable, ReleaseDropsWhatTheRecordOwnedAndCountsAGeneration) {
  SlotTable<std::shared_ptr<int>> table;
  auto owned = std::make_shared<int>(5);
  const std::size_t index = *table.take();
  table[index] = owned;
  EXPECT_EQ(owned.use_count(), 2);
  EXPECT_EQ(table.generation(index), 0u);
  table.release(index);
  EXPECT_EQ(owned.use_count(), 1);
  EXPECT_EQ(table.find(index), nullptr);
  EXPECT_EQ(table.generation(index), 1u);
  ASSERT_EQ(table.take(), index);
  // The release reset the record to a null pointer, so the retaken slot is live but empty.
  EXPECT_EQ(table[index], nullptr);
  EXPECT_NE(table.find(index), nullptr);
}

TEST(SlotTable, StopsAtItsLimitUntilAnIndexIsFreed) {
  SlotTable<int, std::deque> table;
  ASSERT_TRUE(table.take(2));
  int* kept = &table[*table.take(2)];
  EXPECT_FALSE(table.take(2));
  table.release(0);
  EXPECT_EQ(table.take(2), 0u);
  EXPECT_EQ(kept, &table[1]);
}

TEST(SlotIndices, TellsTheCallerWhenItsArraysMustGrow) {
  SlotIndices indices;
  EXPECT_TRUE(indices.take()->appended);
  EXPECT_TRUE(indices.take()->appended);
  indices.give(0);
  const auto reused = indices.take();
  EXPECT_EQ(reused->index, 0u);
  EXPECT_FALSE(reused->appended);
}

TEST(PackedHandles, RefuseStaleTaggedAndForeignHandles) {
  using Tagged = PackedHandles<20, 8, 0xC>;
  using Plain = PackedHandles<24, 8>;
  SlotTable<int> table;
  const std::size_t index = *table.take();
  const std::uint32_t tagged = Tagged::make(index, table.generation(index));
  const std::uint32_t plain = Plain::make(index, table.generation(index));
  // Tag 0xC sits above 20 index bits and 8 generation bits, at bit 28, and index 0 is stored as 1.
  EXPECT_EQ(tagged, 0xC0000001u);
  EXPECT_EQ(plain, 1u);
  EXPECT_EQ(Tagged::indexIn(table, tagged), index);
  EXPECT_EQ(Plain::indexIn(table, plain), index);
  EXPECT_FALSE(Tagged::indexIn(table, plain));
  EXPECT_FALSE(Plain::indexIn(table, 0));
  // Handle 2 names index 1, which was not taken.
  EXPECT_FALSE(Plain::indexIn(table, 2));

  table.release(index);
  ASSERT_EQ(table.take(), index);
  EXPECT_FALSE(Tagged::indexIn(table, tagged));
  EXPECT_FALSE(Plain::indexIn(table, plain));
  // Generation 1 lands at bit 24 in the plain layout and at bit 20 in the tagged one.
  EXPECT_EQ(Plain::make(index, table.generation(index)), 0x01000001u);
  EXPECT_EQ(Tagged::make(index, table.generation(index)), 0xC0100001u);
}

TEST(PackedHandles, GenerationsWrapWithinTheirBits) {
  using Plain = PackedHandles<24, 8>;
  SlotTable<int> table;
  table.take();
  // After 256 releases the 8 generation bits are back at 0, so the handle from generation 0
  // matches again.
  for (int i = 0; i < 256; ++i) {
    table.release(0);
    table.take();
  }
  EXPECT_EQ(Plain::make(0, table.generation(0)), 1u);
  EXPECT_EQ(Plain::indexIn(table, 1u), 0u);
}

}  // namespace
