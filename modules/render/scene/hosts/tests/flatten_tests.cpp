// Flatten bounds inspections and their fatal reports, the flatten stage, and raster candidates
// revalidated when a damage pass opens.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "damage_test_support.h"
#include "scene/damage/damage_registry.h"
#include "scene/hosts/flatten_bounds.h"
#include "scene/hosts/flatten_stage.h"
#include "scene/damage/raster_candidates.h"

namespace tarvo::render::scene {
namespace {

using testing::DamageWorld;
// Exercises three pieces: bounds inspections that open and close as a stack while collecting a
// union of rectangles, the buffer a script callback fills with a flatten stage, and the raster
// candidates a damage pass checks when it begins. Inspections are addressed by id, and misuse ends
// the process with a fixed message, which the death tests match. The candidate tests open and end
// passes on one DamageRegistry, feed them scripted raster answers, and tell from the pass's clip
// whether it was forced. Records persist from pass to pass, so the order of steps inside a test
// matters.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copies the five numbers out of the returned block so they compare by value: a flag that is 1
// once something was collected, then left, top, right and bottom.
std::vector<double> readBounds(FlattenBounds& bounds, std::int32_t id, bool clamp, double w = 0, double h = 0) {
  const double* out = bounds.read(id, clamp, w, h);
  return {out[0], out[1], out[2], out[3], out[4]};
}

TEST(FlattenBounds, UnionUnboundedAndClamp) {
  FlattenBounds bounds;
  EXPECT_EQ(bounds.open(), 1);
  EXPECT_EQ(readBounds(bounds, 1, true, 50, 50), (std::vector<double>{0, 0, 0, 0, 0}));  // inactive: unclamped
  // The first two rectangles unite to (0, 0, 20, 20). The third has left equal to right, and would
  // stretch the union to 30 and 40 if it were not dropped.
  bounds.add(1, 0, 0, 10, 10);
  bounds.add(1, 5, 5, 20, 20);
  bounds.add(1, 30, 30, 30, 40);  // empty: ignored
  EXPECT_EQ(readBounds(bounds, 1, false), (std::vector<double>{1, 0, 0, 20, 20}));
  EXPECT_EQ(readBounds(bounds, 1, true, 15, 12), (std::vector<double>{1, 0, 0, 15, 12}));

  EXPECT_EQ(bounds.open(), 2);
  // Inspection 1 is still open, so this one got id 2 and starts its own union. The clamp moves the
  // -5 edges up to 0 and leaves 5 alone, since it is below 100.
  bounds.add(2, -5, -5, 5, 5);
  EXPECT_EQ(readBounds(bounds, 2, true, 100, 100), (std::vector<double>{1, 0, 0, 5, 5}));
  // One infinite rectangle makes the whole union unbounded, including the right and bottom edges
  // that were given as 5. The finite rectangle added next does not bring it back, and a clamped
  // read then covers the full 100 x 100.
  bounds.add(2, -kInf, -kInf, 5, 5);
  bounds.add(2, 0, 0, 500, 500);
  EXPECT_EQ(readBounds(bounds, 2, false), (std::vector<double>{1, -kInf, -kInf, kInf, kInf}));
  EXPECT_EQ(readBounds(bounds, 2, true, 100, 100), (std::vector<double>{1, 0, 0, 100, 100}));
  // Closing runs from the newest id to the oldest; the fatal cases below show what the other order
  // does.
  bounds.close(2);
  bounds.close(1);
  EXPECT_EQ(bounds.depth(), 0);
  // A reopened inspection starts empty.
  EXPECT_EQ(bounds.open(), 1);
  EXPECT_EQ(readBounds(bounds, 1, false), (std::vector<double>{0, 0, 0, 0, 0}));
}

TEST(FlattenBounds, NaNAndSignedZerosAtTheClamp) {
  FlattenBounds bounds;
  bounds.open();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  bounds.add(1, -0.0, nan, 10, 10);  // a NaN coordinate passes the emptiness test
  const std::vector<double> out = readBounds(bounds, 1, true, 5, 5);
  EXPECT_EQ(out[0], 1);
  // -0.0 and 0.0 compare equal, so the sign bit has to be tested to tell them apart.
  EXPECT_FALSE(std::signbit(out[1]));  // max(-0, +0) is +0
  // The NaN top survives the clamp, while the right edge beside it is still cut from 10 to 5.
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_EQ(out[3], 5);
}

// The first argument selects the call and the second is the inspection id: 0 opens and returns the
// new id, 1 adds a rectangle, 2 reads and hands back the block, 3 closes. Slot 3 of the block is
// the right edge, here the 3 of (1, 2, 3, 4).
TEST(FlattenBounds, OperationsThroughOneEntry) {
  FlattenBounds bounds;
  EXPECT_EQ(bounds.operate(0, 0, 0, 0, 0, 0).value, 1);
  EXPECT_EQ(bounds.operate(1, 1, 1, 2, 3, 4).value, 0);
  const FlattenBounds::Result read = bounds.operate(2, 1, 0, 0, 0, 0);
  ASSERT_NE(read.block, nullptr);
  EXPECT_EQ(read.block[3], 3);
  EXPECT_EQ(bounds.operate(3, 1, 0, 0, 0, 0).value, 0);
}

TEST(FlattenBoundsFatal, InactiveOutOfOrderAndUnknown) {
  struct Case {
    const char* name;
    std::function<void(FlattenBounds&)> call;
    const char* message;
  };
  // Active ids run from 1 to the current depth. Closing 1 while 2 is open names an active
  // inspection that is not the newest, so it gets its own message; ids outside the range share the
  // inactive one.
  const std::vector<Case> cases = {
      {"open, open, close 1",
       [](FlattenBounds& b) {
         b.open();
         b.open();
         b.close(1);
       },
       "flatten bounds inspections released out of order"},
      {"close above the depth",
       [](FlattenBounds& b) {
         b.open();
         b.close(2);
       },
       "an inactive flatten bounds inspection"},
      {"close 0",
       [](FlattenBounds& b) {
         b.open();
         b.close(0);
       },
       "an inactive flatten bounds inspection"},
      {"add to a closed inspection",
       [](FlattenBounds& b) {
         b.open();
         b.close(1);
         b.add(1, 0, 0, 1, 1);
       },
       "an inactive flatten bounds inspection"},
      {"read id 0", [](FlattenBounds& b) { b.read(0, false, 0, 0); }, "an inactive flatten bounds inspection"},
      {"operation 4", [](FlattenBounds& b) { b.operate(4, 0, 0, 0, 0, 0); }, "an unknown flatten bounds operation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The statement runs in a child process with its own FlattenBounds, so no case inherits open
    // inspections. The anchors at both ends and the newline require the report to be exactly this
    // one line.
    EXPECT_DEATH(
        {
          FlattenBounds bounds;
          c.call(bounds);
        },
        std::string("^tarvo native: ") + c.message + "\n$");
  }
}

TEST(FlattenStage, TheScriptFillsTheBufferInsideTheCall) {
  testing::RecordingImports imports;
  FlattenStageBuffer buffer;
  // A negative count gives zero rows and still returns the start of the buffer.
  EXPECT_EQ(buffer.size(-3), buffer.buffer().data());
  EXPECT_EQ(buffer.rows(), 0);
  std::vector<std::int32_t> operations;
  // Stands in for the script: it asks the buffer for six rows and writes them during the call. Row
  // 0 becomes the id, where 5e9 does not fit 32 bits; 1.5 becomes first and 3.5 third; 10 and 11,
  // the rows after the first four, become the values. Operation 1 answers 1, which sets bit 0, and
  // operation 3 answers 2, which does not.
  imports.flatten = [&](std::int32_t operation, double value, std::int32_t address) {
    operations.push_back(operation);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(address, 64);
    EXPECT_EQ(buffer.rows(), 0);  // emptied before the call
    double* rows = buffer.size(6);
    const double values[] = {5e9, 1.5, 2.5, 3.5, 10, 11};
    for (int i = 0; i < 6; ++i) rows[i] = values[i];
    return operation == 1 ? 1 : 2;
  };
  FlattenStage stage;
  // A leftover value shows that read replaces the list instead of appending to it.
  stage.values = {99};
  buffer.read(imports, stage, 1, 64);
  EXPECT_EQ(stage.valid, 1);
  EXPECT_EQ(stage.id, 4294967295u);  // saturated
  EXPECT_EQ(stage.first, 1.5);
  EXPECT_EQ(stage.third, 3.5);
  EXPECT_EQ(stage.values, (std::vector<double>{10, 11}));

  buffer.read(imports, stage, 3, 64);  // bit 0 clear: no stage
  EXPECT_EQ(stage.valid, 0);
  // The script wrote the same six rows again, but without bit 0 they are not taken over and the 10
  // and 11 from the first read are cleared.
  EXPECT_TRUE(stage.values.empty());
  EXPECT_EQ(operations, (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(buffer.buffer().size(), 6u);  // never shrinks
}

// root 0 (200 x 200) ─ node 1, rasterised and kept ─ node 2, plain; node 3 in another tree.
class RasterCandidatesTest : public ::testing::Test {
 protected:
  // Flag 0x80000 marks the node as rasterised and 0x100 keeps its candidate record. Node 3 has
  // parent -1, so a pass on root 0 does not reach it.
  void SetUp() override {
    world.tree.add(0, -1, 0, 0, 200, 200);
    world.tree.add(1, 0, 10, 10, 50, 50);
    world.tree.node(1).flags |= 0x80000 | 0x100;
    world.tree.add(2, 1, 0, 0, 10, 10);
    world.tree.add(3, -1, 0, 0, 10, 10);
    h = registry.create();
  }
  // Opens a pass with partial damage; true when the pass was forced by a changed transform.
  bool forced(double key = 0, bool force = false) {
    registry.add(h, 0, DamageRect::of(10, 10, 20, 20));
    registry.begin(h, PassSurface{100, 100, 1, 0.5, force}, candidates, world.scope(), 0, key);
    // Read between begin and end, while the pass is open. The damage covers a small part of the
    // surface, so a pass that was not forced has a valid clip; a missing clip means the whole
    // surface is painted. A force requested by the caller yields false, which leaves true for
    // passes forced by a candidate.
    const bool clipped = registry.accumulator(h).bucket9.valid;
    registry.end(h);
    return !clipped && !force;
  }
  // Sets what the script replies for one slot. The value 2 in the bits asks for the matrix to be
  // compared; matrices are row by row, with the translation at indexes 2 and 5.
  void answer(std::int32_t slot, std::int32_t bits, std::array<double, 9> m) {
    world.imports.rasterAnswers[slot] = {bits, m};
  }

  DamageWorld world;
  DamageRegistry registry;
  RasterCandidates candidates;
  std::int32_t h = 0;
  static constexpr std::array<double, 9> kScale2{2, 0, 0, 0, 2, 0, 0, 0, 1};
  static constexpr std::array<double, 9> kScale3{3, 0, 0, 0, 3, 0, 0, 0, 1};
};

TEST_F(RasterCandidatesTest, AChangedTransformOfARasterisedNodeForcesThePass) {
  candidates.add(1);
  candidates.add(1);  // registered twice: one record
  EXPECT_EQ(candidates.size(), 1u);
  answer(1, 3, kScale2);
  EXPECT_TRUE(forced());  // first sight, not the identity
  EXPECT_EQ(world.imports.rasterCalls.size(), 1u);
  EXPECT_FALSE(forced());  // asked again outside a surface, same transform
  EXPECT_EQ(world.imports.rasterCalls.size(), 2u);

  // While a surface paints, the cached answer stands as long as the node's size does.
  world.frame.setCurrentSurface(0);
  // The new scale goes unnoticed at first because the script is not asked. Changing the width from
  // 50 to 60 makes the pass ask again, and scale 3 against the remembered scale 2 forces it.
  answer(1, 3, kScale3);
  EXPECT_FALSE(forced());
  EXPECT_EQ(world.imports.rasterCalls.size(), 2u);
  world.tree.geometry(1)[geometry::kWidth] = 60;
  EXPECT_TRUE(forced());
  EXPECT_EQ(world.imports.rasterCalls.size(), 3u);
  EXPECT_EQ(candidates.find(1)->width, 60);

  // A forced begin does not look at the candidates.
  EXPECT_FALSE(forced(0, true));
  EXPECT_EQ(world.imports.rasterCalls.size(), 3u);
}

TEST_F(RasterCandidatesTest, ComparisonsNeedARasterisedSubtreeAndANonTranslation) {
  struct Case {
    std::string name;
    std::uint32_t flags;
    std::int32_t bits;
    std::array<double, 9> m;
    bool forced;
    bool hasPrevious;
  };
  // The 1.00005 case differs from the identity by 0.00005, which is tolerated: the transform is
  // remembered but forces nothing. In the last case 0.00001 in the bottom row stops the matrix
  // from counting as a pure translation, so it is compared and forces the pass.
  const std::vector<Case> cases = {
      {"rasterised, compare, scale", 0x80000 | 0x100, 3, kScale2, true, true},
      {"no compare bit", 0x80000 | 0x100, 1, kScale2, false, false},
      {"a pure translation", 0x80000 | 0x100, 3, {1, 0, 5, 0, 1, 7, 0, 0, 1}, false, false},
      {"not rasterised", 0x100, 3, kScale2, false, false},
      {"near the identity", 0x80000 | 0x100, 3, {1.00005, 0, 0, 0, 1, 0, 0, 0, 1}, false, true},
      {"a translation under perspective", 0x80000 | 0x100, 3, {1, 0, 0.5, 0, 1, 0, 0, 0.00001, 1}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty candidates drop the transform remembered from the previous case, so each comparison is
    // a first sight against the identity.
    RasterCandidates fresh;
    candidates = fresh;
    world.tree.node(1).flags = c.flags;
    answer(1, c.bits, c.m);
    candidates.add(1);
    EXPECT_EQ(forced(), c.forced);
    ASSERT_NE(candidates.find(1), nullptr);  // kept by tree flag 0x100
    EXPECT_EQ(candidates.find(1)->hasPrevious, c.hasPrevious);
  }
}

TEST_F(RasterCandidatesTest, CachedAnswersWithoutTransformAndWhichEntriesStay) {
  answer(2, 0, kScale2);
  candidates.add(2);  // no tree flag 0x100: removed once it has no previous transform
  candidates.add(3);  // outside the root: skipped and kept
  answer(1, 0, kScale2);
  candidates.add(1);
  EXPECT_FALSE(forced(7));
  EXPECT_EQ(candidates.find(2), nullptr);
  ASSERT_NE(candidates.find(3), nullptr);
  ASSERT_NE(candidates.find(1), nullptr);
  EXPECT_EQ(candidates.find(1)->key, 7);
  // In the first test an answer with the compare bit was asked for again outside a surface; this
  // one, with bits 0, is reused as long as its inputs match.
  const std::size_t calls = world.imports.rasterCalls.size();
  EXPECT_FALSE(forced(7));  // same stamp, ancestors, key and flag: not asked
  EXPECT_EQ(world.imports.rasterCalls.size(), calls);
  // Node 0 is the parent of node 1. Just one call is added, since record 2 is gone and node 3 is
  // outside the root.
  world.tree.geometry(0)[geometry::kSubtreeStamp] = 4;  // the ancestor maximum changed
  forced(7);
  EXPECT_EQ(world.imports.rasterCalls.size(), calls + 1);
  EXPECT_EQ(candidates.find(1)->ancestorMaximum, 4);
  // Node 1 still carries flag 0x100, yet its record goes: a freed slot outranks the flag that
  // keeps records.
  world.tree.node(1).identity = -1;  // a freed slot
  forced(7);
  EXPECT_EQ(candidates.find(1), nullptr);
}

TEST_F(RasterCandidatesTest, TheStableAnswerUsesTheNodesOwnMatrix) {
  world.frame.setCurrentSurface(0);
  answer(1, 7, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  candidates.add(1);
  EXPECT_FALSE(forced());  // asked: the identity, nothing changed
  world.tree.node(1).flags |= 0x10;
  const double own[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
  // Nine consecutive geometry slots hold the node's own matrix. With flag 0x10 set and bits 7
  // cached, the next pass compares this scale of 2 with the remembered identity and is forced
  // without a second script call.
  for (int i = 0; i < 9; ++i) world.tree.geometry(1)[geometry::kMatrix + i] = own[i];
  EXPECT_TRUE(forced());
  EXPECT_EQ(world.imports.rasterCalls.size(), 1u);
}

TEST_F(RasterCandidatesTest, TheScriptMayRegisterWhileAnsweringButNotDisposeThePass) {
  answer(1, 3, kScale2);
  candidates.add(1);
  world.imports.duringRasterCall = [this](std::int32_t) {
    // Adds slots 4 to 15, twelve records beside node 1, which makes 13. The pass is in the middle
    // of its walk here, so the walk has to withstand the map moving its contents.
    for (std::int32_t slot = 4; slot < 16; ++slot) candidates.add(slot);  // rehashes the map
  };
  forced();
  EXPECT_EQ(candidates.size(), 13u);  // new records are visited from the next pass on
  world.imports.duringRasterCall = nullptr;
  // Slots 4 to 15 were never added to the tree, so this pass removes their records and leaves node
  // 1.
  forced();
  EXPECT_EQ(candidates.size(), 1u);  // free slots are dropped
  // The accumulator disappears while begin is waiting for the script, so begin has to check for it
  // again after the call.
  world.imports.duringRasterCall = [this](std::int32_t) { registry.dispose(h); };
  EXPECT_DEATH(forced(), "^tarvo native: a damage accumulator used after its context was disposed\n$");
}

}  // namespace
}  // namespace tarvo::render::scene
