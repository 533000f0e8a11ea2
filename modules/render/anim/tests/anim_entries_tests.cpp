// Animated entries: the store and its free list, lane binding with lane counts and the tree
// flag, the gather list, prepare's sequence lock, and program binding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "anim/tests/anim_world.h"
#include "module/render_module.h"
#include "anim/tests/program_builder.h"

namespace tarvo::render::anim {
namespace {

using testing::AnimWorld;
using testing::BindingSpec;
using testing::EntryBlocks;
using testing::LaneBlocks;
using testing::plain;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class AnimEntriesTest : public ::testing::Test {
 protected:
  // Each test starts from a root of 400 by 400 with two children. Lane tests bind to node 1, whose
  // identity is 101; indices from 3 up have no node.
  AnimEntriesTest() {
    world.tree.add(0, -1, 0, 0, 400, 400);
    world.tree.add(1, 0, 10, 20, 50, 30);
    world.tree.add(2, 0, 100, 100, 10, 10);
  }
  AnimEntries& entries() { return world.anim.entries; }
  AnimWorld world;
};

TEST_F(AnimEntriesTest, FreeIndicesAreReusedLastInFirstOut) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(EntryBlocks(-1, -1, {plain(i)}).createIn(entries()), i);
  entries().skips()[3] = 5;
  entries().drop(3);
  // Dropping leaves the byte alone and the next create at this index clears it, so a reader of the
  // skip bytes may still see 5 for a dropped entry.
  EXPECT_EQ(entries().skips()[3], 5) << "the skip byte keeps its value until the index is reused";
  EXPECT_EQ(EntryBlocks(-1, -1, {plain(0)}).createIn(entries()), 3);
  EXPECT_EQ(entries().skips()[3], 0);
  // The count is the size of the store, dropped entries included: the drop and the reuse of index
  // 3 left it at 4.
  EXPECT_EQ(entries().count(), 4);
  entries().drop(1);
  entries().drop(2);
  // 2 was dropped after 1 and comes back first. Once the free list is empty, the store grows and
  // hands out 4.
  EXPECT_EQ(EntryBlocks(-1, -1, {}).createIn(entries()), 2);
  EXPECT_EQ(EntryBlocks(-1, -1, {}).createIn(entries()), 1);
  EXPECT_EQ(EntryBlocks(-1, -1, {}).createIn(entries()), 4);
}

TEST_F(AnimEntriesTest, LaneCountsAndTheTreeFlag) {
  const auto a = EntryBlocks(-1, -1, {plain(0)}).createIn(entries());
  const auto b = EntryBlocks(-1, -1, {plain(0)}).createIn(entries());
  // Read before the lanes are bound, since binding is what has to change the stamp.
  const double retainedBefore = world.stamps.retainedOf(1);
  LaneBlocks{}.setOn(entries(), a);
  EXPECT_EQ(entries().at(a).lanesBound, 1);
  EXPECT_EQ(entries().at(a).nodeIdentity, 101);
  // Bit 0x40 of the node's flags says that at least one entry has lanes on it. It is set with the
  // first binding and cleared when the lane count gets back to 0.
  EXPECT_NE(world.tree.node(1).flags & 0x40u, 0u);
  EXPECT_NE(world.stamps.retainedOf(1), retainedBefore) << "the node was marked retained-changed";
  LaneBlocks{}.setOn(entries(), b);
  ASSERT_GE(entries().laneCounts().size(), 2u);
  // Lane counts are indexed by tree slot and carry the node's identity beside the count, here 101
  // for slot 1.
  EXPECT_EQ(entries().laneCounts()[1].identity, 101);
  EXPECT_EQ(entries().laneCounts()[1].count, 2);
  LaneBlocks{}.setOn(entries(), b);
  // Entry b was already counted here. Without the release first, the count would reach 3 and could
  // not get back to 0 when both entries let go.
  EXPECT_EQ(entries().laneCounts()[1].count, 2) << "binding again releases first";
  entries().dropLanes(a);
  EXPECT_EQ(entries().laneCounts()[1].count, 1);
  EXPECT_NE(world.tree.node(1).flags & 0x40u, 0u) << "the other entry is still bound";
  // Dropping the lanes resets the slot to -1 but leaves the entry itself alive.
  EXPECT_EQ(entries().slotOf(a), -1);
  // Dropping an entry also releases its lanes. This was the last binding on node 1, so the flag
  // goes too.
  entries().drop(b);
  EXPECT_EQ(entries().laneCounts()[1].count, 0);
  EXPECT_EQ(world.tree.node(1).flags & 0x40u, 0u);

  // A free node (identity -1) or a scene without tree records leaves the lanes unbound.
  const auto c = EntryBlocks(-1, -1, {plain(0)}).createIn(entries());
  LaneBlocks free;
  // The fixture adds nodes 0 to 2, so slot 5 is free.
  free.slot = 5;
  free.setOn(entries(), c);
  EXPECT_EQ(entries().at(c).lanesBound, 0);
  EXPECT_EQ(entries().slotOf(c), 5) << "the lane description is stored";
  world.arrays.tree = nullptr;
  LaneBlocks{}.setOn(entries(), c);
  EXPECT_EQ(entries().at(c).lanesBound, 0);
  // Binding without tree records must not count anything, or a later release would have no
  // matching bind.
  EXPECT_EQ(entries().laneCounts()[1].count, 0);
}

TEST_F(AnimEntriesTest, GatherListLayout) {
  // The first two arguments are the sequence and status cells, and a plain binding names the cell
  // it reads. A constant reads no cell and adds no word to the list.
  const auto a = EntryBlocks(10, 11, {plain(12), testing::constant(3), plain(13)}).createIn(entries());
  const auto dropped = EntryBlocks(20, 21, {plain(22)}).createIn(entries());
  const auto c = EntryBlocks(30, 31, {}).createIn(entries());
  entries().drop(dropped);
  const std::int32_t* list = entries().gather();
  // The list opens with two header words, the first being the number of words that follow them.
  const std::vector<std::int32_t> words(list + 2, list + 2 + list[0]);
  // An entry takes its sequence cell, its status cell, its inputs, then the sequence cell again,
  // so prepare can compare the sequence before and after the inputs. The dropped entry between the
  // two leaves no gap.
  EXPECT_EQ(words, (std::vector<std::int32_t>{10, 11, 12, 13, 10, 30, 31, 30}));
  EXPECT_EQ(entries().at(a).gatherPosition, 0);
  // Positions count words after the header: the first entry takes five, 0 to 4, so this one begins
  // at 5.
  EXPECT_EQ(entries().at(c).gatherPosition, 5);
  EXPECT_EQ(entries().gather(), list) << "not rebuilt while valid";
  EntryBlocks(40, 41, {plain(42)}).createIn(entries());
  // The new entry adds four words, 40, 41, 42 and 40, to the previous eight.
  EXPECT_EQ(entries().gather()[0], 12) << "create invalidated it";
}

// One row for prepare: the skip byte and gathered doubles going in, then the return value, skip
// byte and ready flag coming out.
struct PrepareCase {
  const char* name;
  std::uint8_t skip;
  double previousSequence;       // NaN: no earlier snapshot
  std::vector<double> gathered;  // sequence, status, two inputs, closing sequence
  std::int32_t counted;
  std::uint8_t skipAfter;
  std::uint8_t ready;
};

// A snapshot is taken when the opening sequence is a finite even integer equal to the closing one,
// the status is 0 and the inputs are finite. Otherwise the skip byte becomes 1. Torn or non-finite
// data is counted in the return value; a busy status or an already taken sequence is not.
TEST_F(AnimEntriesTest, PrepareSequenceLock) {
  const PrepareCase cases[] = {
      {"a consistent snapshot", 0x04, kNaN, {2, 0, 5, 6, 2}, 0, 0x04, 1},
      {"odd sequence", 0x04, kNaN, {3, 0, 5, 6, 3}, 1, 1, 0},
      {"fractional sequence", 0x04, kNaN, {2.5, 0, 5, 6, 2.5}, 1, 1, 0},
      {"infinite sequence", 0x04, kNaN, {INFINITY, 0, 5, 6, INFINITY}, 1, 1, 0},
      {"closing sequence moved", 0x04, kNaN, {2, 0, 5, 6, 4}, 1, 1, 0},
      {"busy status", 0x04, kNaN, {2, 7, 5, 6, 2}, 0, 1, 0},
      {"status not finite", 0x04, kNaN, {2, kNaN, 5, 6, 2}, 1, 1, 0},
      {"input not finite", 0x04, kNaN, {2, 0, 5, kNaN, 2}, 1, 1, 0},
      {"nothing new", 0x04, 8, {8, 0, 5, 6, 8}, 0, 1, 0},
      {"read again with bit 0x08", 0x0C, 8, {8, 0, 5, 6, 8}, 0, 0x0C, 1},
      {"not an input entry", 0x00, kNaN, {3, 0, 5, 6, 3}, 0, 0, 0},
  };
  for (const PrepareCase& c : cases) {
    // The skip byte and the last taken sequence outlive a prepare call, so each row gets its own
    // world.
    AnimWorld fresh;
    AnimEntries& store = fresh.anim.entries;
    const auto e = EntryBlocks(10, 11, {plain(12), plain(13)}).createIn(store);
    // The list has to be laid out before fill writes the values that prepare reads. With a single
    // entry, they start at position 0.
    store.gather();
    auto fill = [&](const std::vector<double>& values) {
      // The gathered values array: the words after the header, one double each.
      double* at = store.gatheredValues();
      for (std::size_t i = 0; i < values.size(); ++i) at[i] = values[i];
    };
    // Takes a first snapshot so that the store remembers its sequence. With 8 remembered, a second
    // 8 is nothing new unless bit 0x08 asks for another read. The ready flag is cleared so that
    // the next call has to set it itself.
    if (!std::isnan(c.previousSequence)) {
      store.skips()[e] = 0x04;
      fill({c.previousSequence, 0, 1, 1, c.previousSequence});
      ASSERT_EQ(store.prepare(), 0) << c.name;
      store.at(e).inputsReady = 0;
    }
    store.skips()[e] = c.skip;
    fill(c.gathered);
    EXPECT_EQ(store.prepare(), c.counted) << c.name;
    EXPECT_EQ(store.skips()[e], c.skipAfter) << c.name;
    EXPECT_EQ(store.at(e).inputsReady, c.ready) << c.name;
    // The inputs seeded above were 1 and 1, so 5 and 6 prove that a second read replaced them.
    if (c.ready) EXPECT_EQ(store.at(e).snapshotInputs, (std::vector<double>{5, 6})) << c.name;
  }
  // Without a sequence cell an input entry never takes a snapshot and keeps its skip byte.
  AnimWorld fresh;
  const auto e = EntryBlocks(-1, 11, {plain(12)}).createIn(fresh.anim.entries);
  fresh.anim.entries.gather();
  fresh.anim.entries.skips()[e] = 0x04;
  // Set beforehand to show that prepare clears the flag even for an entry it takes no snapshot of.
  fresh.anim.entries.at(e).inputsReady = 1;
  EXPECT_EQ(fresh.anim.entries.prepare(), 0);
  EXPECT_EQ(fresh.anim.entries.skips()[e], 0x04);
  EXPECT_EQ(fresh.anim.entries.at(e).inputsReady, 0);
}

TEST_F(AnimEntriesTest, BindingSerialsAndProgramBinding) {
  testing::ProgramBlocks constants;
  // Two constant codes, so register 0 holds 7 and register 1 holds 9.
  constants.code = {{0, 0, 0, 0, 7}, {0, 0, 0, 0, 9}};
  const auto p = constants.createIn(world.anim.programs);
  // The first binding reads register 1 of the program and records the program's serial. The second
  // names program 42, which does not exist, and records -1.
  const auto e = EntryBlocks(-1, -1, {{-5, 0, {double(p), 1}}, {-5, 0, {42, 0}}, plain(3)}).createIn(entries());
  EXPECT_EQ(entries().at(e).bindings[0].serials[0], 1);
  EXPECT_EQ(entries().at(e).bindings[1].serials[0], -1) << "no such program";
  // One register for each binding, in binding order: 1, 0, 1 yields 9, 7, 9.
  const std::int32_t registers[] = {1, 0, 1};
  entries().bindProgram(e, p, registers, registers + 3);
  // While a program is bound, it supplies the values, so no binding is left to be evaluated on its
  // own.
  EXPECT_TRUE(entries().at(e).plainBindings.empty());
  world.anim.programs.setTime(5);
  world.anim.step.step(5);
  EXPECT_EQ(entries().at(e).values, (std::vector<double>{9, 7, 9}));
  entries().unbindProgram(e);
  EXPECT_EQ(entries().at(e).plainBindings, (std::vector<std::int32_t>{0, 1, 2}));
  // Unbinding lists all three bindings as plain again but without input cells, even the third,
  // which was created from cell 3.
  EXPECT_EQ(entries().at(e).inputCells, (std::vector<std::int32_t>{-1, -1, -1}));
  world.anim.programs.drop(p);
  // Binding to a dropped program is accepted. The step finds nothing to read and leaves the values
  // as they were.
  entries().bindProgram(e, p, registers, registers + 3);
  world.anim.step.step(6);
  EXPECT_EQ(entries().at(e).values, (std::vector<double>{9, 7, 9})) << "a dropped program keeps the last values";
}

TEST(AnimLayoutWiring, LayoutReadsTheModulesProgramsAndEntries) {
  auto module = std::make_unique<RenderModule>();
  layout::LayoutAnimation& seen = *module->layout.animation;
  // Compares addresses: layout must look at the module's own animation state, because a copy would
  // miss the programs and entries created below.
  EXPECT_EQ(&seen, &module->animation);
  testing::ProgramBlocks{}.createIn(module->animation.programs);
  EXPECT_EQ(seen.programSerial(0), 1);
  // Serials start at 1, so 0 can stand for an index without a program.
  EXPECT_EQ(seen.programSerial(1), 0);
  const auto e = EntryBlocks(-1, -1, {}).createIn(module->animation.entries);
  EXPECT_EQ(seen.entryCount(), 1);
  EXPECT_EQ(seen.entrySurface(e), -1);
  // -1 answers both for a live entry without lanes and for an index outside the store, so the
  // caller need not check the index first.
  EXPECT_EQ(seen.entrySurface(5), -1);
}

using AnimEntriesDeathTest = AnimEntriesTest;

TEST_F(AnimEntriesDeathTest, RefusedCalls) {
  // Leaves a store of one dropped entry, which is the "store of 1" in the messages below. The
  // suite name ends in DeathTest, which makes gtest run it ahead of the ordinary suites.
  const auto e = EntryBlocks(-1, -1, {plain(0)}).createIn(entries());
  entries().drop(e);
  EXPECT_DEATH(entries().drop(e), "^tarvo native: drop got animated entry 0, which is not live\n$");
  EXPECT_DEATH(entries().drop(7), "drop got animated entry 7, outside the store of 1");
  EXPECT_DEATH(entries().valuesOf(-2), "entry values got animated entry -2, outside the store of 1");
  // Binding programs are checked at create by following the stack depth. Code 2 needs two values:
  // here the stack is empty, and two cases below a single push has left just one.
  EXPECT_DEATH(EntryBlocks(-1, -1, {{2, 0, {}, {2}, 1}}).createIn(entries()),
               "animated entry binding 0: operation 0 \\(code 2\\) needs 2 values on a stack of 0");
  EXPECT_DEATH(EntryBlocks(-1, -1, {{2, 0, {}, {7, 0, 0, 0}, 1}}).createIn(entries()),
               "animated entry binding 0 interpolates over 0 stops");
  EXPECT_DEATH(EntryBlocks(-1, -1, {{2, 0, {}, {0, 2}, 2}}).createIn(entries()),
               "animated entry binding 0: operation 1 \\(code 2\\) needs 2 values on a stack of 1");
  // Two values, so the allowed value indices are 0 and 1. The cases below go one past the end with
  // 2 and one before the start with -1.
  const auto live = EntryBlocks(-1, -1, {plain(0), plain(1)}).createIn(entries());
  LaneBlocks colour;
  colour.colour = 2;
  EXPECT_DEATH(colour.setOn(entries(), live), "an animated entry's fill colour names value 2 of 2");
  LaneBlocks geometry;
  // A triple starts with the geometry double it writes. A node has 100 of them, so 100 is the
  // first index out of range.
  geometry.triples = {100, 0, 1};
  EXPECT_DEATH(geometry.setOn(entries(), live), "geometry write 0 targets geometry double 100 \\(0 to 99\\)");
  LaneBlocks style;
  style.styles = {{0, -1}};
  EXPECT_DEATH(style.setOn(entries(), live), "an animated entry's style write names value -1 of 2");
  // The entry has two bindings and needs two registers, but the list holds one. The program itself
  // exists, so the length is what gets refused.
  const std::int32_t one[] = {0};
  testing::ProgramBlocks none;
  none.createIn(world.anim.programs);
  EXPECT_DEATH(entries().bindProgram(live, 0, one, one + 1),
               "the program bind list gives a binding count 2, more than the 1 elements left in it");
}

}  // namespace
}  // namespace tarvo::render::anim
