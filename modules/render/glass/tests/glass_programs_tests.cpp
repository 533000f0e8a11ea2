// Recording glass programs: the input block, the recording rules and their traps, the program
// table, capture scopes, tenants and appearance values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "glass/glass_programs.h"
#include "glass/program_records.h"
#include "glass/tests/glass_test_support.h"

namespace tarvo::render::glass {
namespace {

using testing::trapOf;

// Doubles written into the store's one input block, followed by begin, op and end, become a
// recorded program. The cases inspect it through current() while it is open, and through
// program(slot) or slotless() once end has published it. Because begin and op read the same block,
// its values have to be in place before the call that consumes them. Bad input is expected to trap
// with an exact text, which trapOf returns for comparison, an empty text meaning no trap. Capture
// scopes, tenants and appearance values live in the same store but need no open program.
class GlassProgramsTest : public ::testing::Test {
 protected:
  GlassProgramsTest() {
    // Sizes are in bytes, four to a uniform float: 20 bytes match a count of 5 and 2048 match 512.
    effect20 = handles.add(gfx::makeRef<testing::Token>(), 20);
    effectEmpty = handles.add(gfx::makeRef<testing::Token>(), 0);
    effect2048 = handles.add(gfx::makeRef<testing::Token>(), 2048);
    // Registered without a uniform size, so the store must refuse it as an effect even when the
    // uniform count is zero.
    notAnEffect = handles.add(gfx::makeRef<testing::Token>());
  }
  // Begins a relative program of size 100 × 50 at origin (10, 20).
  void beginRelative(std::int32_t slot = 3) { store.begin(slot, 0, 0, 7, 11, 100, 50, 10, 20); }
  // Code 4 with n uniforms and the given effect.
  void refraction(double n, std::uint32_t effect) {
    // The effect handle travels as a double in input 0 and the uniform count in input 31. Other
    // inputs keep what the test last wrote, which lets a case set input 23 or 32 beforehand.
    store.input()[0] = effect;
    store.input()[31] = n;
    store.op(4, 0, 0, 0, 0);
  }
  void sequence(std::initializer_list<std::int32_t> codes) {
    for (std::int32_t code : codes) store.op(code, 0, 0, 0, 0);
  }

  // Must stay declared before store: members are destroyed in reverse order, so the table that
  // store refers to outlives it.
  testing::TableHandles handles;
  GlassProgramStore store{handles};
  std::uint32_t effect20 = 0, effectEmpty = 0, effect2048 = 0, notAnEffect = 0;
};

TEST_F(GlassProgramsTest, EveryTrapHasItsText) {
  const gfx::Matrix singular = gfx::Matrix::scale(0, 1);
  const struct {
    const char* text;
    std::function<void()> call;
  } cases[] = {
      {"glass parameters published without a program", [&] { store.op(1, 0, 0, 0, 0); }},
      {"invalid glass rectangle members",
       [&] {
         // Input 5 counts the rectangle members, at most 8. It matters here because begin's third
         // argument is 1, which says that the block holds authored parameters.
         store.input()[5] = 9;
         store.begin(0, 0, 1, 0, 0, 1, 1, 0, 0);
       }},
      {"invalid glass parameter block",
       [&] {
         beginRelative();
         // 513 floats would be 2052 bytes and miss the effect's 2048 as well, so this text also
         // shows that the limit of 512 is checked before the size.
         refraction(513, effect2048);
       }},
      {"nested glass material layer",
       [&] {
         beginRelative();
         sequence({11, 11});
       }},
      {"unbalanced glass material layer",
       [&] {
         beginRelative();
         sequence({11, 6, 12});
       }},
      {"unbalanced glass material save",
       [&] {
         beginRelative();
         sequence({11, 2});
       }},
      {"glass uniform block does not match its effect",
       [&] {
         beginRelative();
         refraction(4, effect20);
       }},
      {"offscreen capture target matrix is singular", [&] { store.capturePush(gfx::Matrix(), singular); }},
      {"offscreen capture scope is unbalanced", [&] { store.capturePop(); }},
  };
  // The cases share one store, so their order counts: the first needs that no program has been
  // begun yet, and the last pop traps only because the singular push before it left no scope
  // behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trapOf(c.call), c.text);
  }
}

TEST_F(GlassProgramsTest, MaterialLayerSequences) {
  const struct {
    std::vector<std::int32_t> codes;
    const char* trap;
  } cases[] = {
      {{11, 7, 6, 2, 2, 12}, ""},
      {{11, 1, 2, 12, 11, 12}, ""},
      {{11, 11}, "nested glass material layer"},
      {{11, 7, 12}, "unbalanced glass material layer"},
      {{12}, "unbalanced glass material layer"},
      {{11, 2}, "unbalanced glass material save"},
      {{11, 6, 2, 2}, "unbalanced glass material save"},
      // Outside a layer, saves and restores are the renderer's business.
      {{2, 2, 6, 7}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.codes));
    // Beginning again without end discards the previous program together with its layer state;
    // otherwise the layer left open by {11, 11} would make the next case trap as nested.
    beginRelative();
    EXPECT_EQ(trapOf([&] {
                for (std::int32_t code : c.codes) store.op(code, 0, 0, 0, 0);
              }),
              c.trap);
  }
}

TEST_F(GlassProgramsTest, RefractionInsideALayerKnowsWhetherALayerSaveIsOpen) {
  beginRelative();
  store.op(11, 0, 0, 0, 0);
  refraction(5, effect20);
  store.op(7, 0, 0, 0, 0);
  refraction(5, effect20);
  store.op(2, 0, 0, 0, 0);
  refraction(5, effect20);
  const auto& ops = store.current()->operations;
  ASSERT_EQ(ops.size(), 6u);
  // Within a layer the store itself writes operand 32: 1 while no save made inside the layer is
  // open, 0 between the save of code 7 and its restore by code 2. The refractions sit at indices
  // 1, 3 and 5, between the other codes.
  EXPECT_EQ(ops[1].operands[32], 1.0);
  EXPECT_EQ(ops[3].operands[32], 0.0);
  EXPECT_EQ(ops[5].operands[32], 1.0);
  // Outside a layer the operand stays as written.
  store.input()[32] = 42;
  sequence({12});
  refraction(5, effect20);
  EXPECT_EQ(store.current()->operations.back().operands[32], 42);
}

TEST_F(GlassProgramsTest, OperationEightIsAlwaysAbsolute) {
  beginRelative();
  store.op(8, 15, 25, 30, 40);
  store.op(5, 15, 25, 130, 90);
  const GlassOp& clip = store.current()->operations[0];
  const GlassOp& shadow = store.current()->operations[1];
  EXPECT_EQ(clip.absolute, 1);
  // The origin is subtracted even from an absolute operation, 15 - 10 and 25 - 20; only the size
  // is kept as given instead of as a difference from the program's size.
  EXPECT_EQ(clip.x, 5);
  EXPECT_EQ(clip.y, 5);
  EXPECT_EQ(clip.width, 30);
  EXPECT_EQ(clip.height, 40);
  EXPECT_EQ(shadow.absolute, 0);
  EXPECT_EQ(shadow.width, 30);  // 130 - 100: follows the node when it is resized
  EXPECT_EQ(shadow.height, 40);
  // With 1 as the second argument the whole program is absolute, so the same shadow keeps its
  // width of 130 instead of 30.
  store.begin(4, 1, 0, 0, 0, 100, 50, 10, 20);
  store.op(5, 15, 25, 130, 90);
  EXPECT_EQ(store.current()->operations[0].absolute, 1);
  EXPECT_EQ(store.current()->operations[0].width, 130);
}

TEST_F(GlassProgramsTest, OperandCountsAndTheUniformCount) {
  beginRelative();
  const struct {
    std::int32_t code;
    std::size_t operands;
  } counts[] = {{0, 1}, {1, 5}, {2, 1}, {3, 20}, {5, 8}, {6, 1}, {7, 4}, {8, 1}, {9, 116}, {10, 9}, {13, 1}, {-4, 1}};
  for (const auto& c : counts) {
    store.op(c.code, 0, 0, 0, 0);
    EXPECT_EQ(store.current()->operations.back().operands.size(), c.operands) << "code " << c.code;
  }
  // The largest block allowed: 512 floats fill the 2048 bytes, and the 64 fixed operands before
  // them make 576.
  refraction(512, effect2048);
  EXPECT_EQ(store.current()->operations.back().operands.size(), 576u);
  // A count that is not a number is taken as zero, which fits the effect without uniforms, so only
  // the 64 fixed operands remain.
  refraction(std::nan(""), effectEmpty);
  EXPECT_EQ(store.current()->operations.back().operands.size(), 64u);
  refraction(5.9, effect20);  // cut towards zero
  EXPECT_EQ(store.current()->operations.back().operands.size(), 69u);
  // 3e9 lies beyond a 32-bit integer, so the range has to be tested on the double, before a
  // conversion could turn it into an acceptable count.
  for (double bad : {513.0, -1.0, 3e9, -std::numeric_limits<double>::infinity()})
    EXPECT_EQ(trapOf([&] { refraction(bad, effect2048); }), "invalid glass parameter block") << bad;
  // Handle 0 names no effect; a count of zero must not let it pass as an effect without uniforms.
  EXPECT_EQ(trapOf([&] { refraction(0, 0); }), "glass uniform block does not match its effect");
  EXPECT_EQ(trapOf([&] { refraction(0, notAnEffect); }), "glass uniform block does not match its effect");
}

TEST_F(GlassProgramsTest, RefractionRetainsItsEffectAndSecondObject) {
  auto second = gfx::makeRef<testing::Token>();
  const std::uint32_t secondHandle = handles.add(second);
  // Read after the handle table has the object, so that the difference measured below is the
  // recorded operation's reference alone.
  const std::int32_t before = second->refCount();
  beginRelative();
  store.input()[23] = secondHandle;
  refraction(5, effect20);
  EXPECT_EQ(second->refCount(), before + 1);
  EXPECT_EQ(store.current()->operations.back().effect.get(), handles.object(effect20));
  store.end();
  // end only moves the program into its slot, where it goes on holding the object; dropping the
  // table releases it.
  store.dropAll();
  EXPECT_EQ(second->refCount(), before);
}

TEST_F(GlassProgramsTest, MembersAndTheProgramTable) {
  double* in = store.input();
  // Seven leading doubles, with the member count at 5 and the second value at 6, then 8 members of
  // four doubles each: 7 + 32 = 39 inputs, each holding its own index.
  for (int k = 0; k < 7 + 32; ++k) in[k] = k;
  in[5] = 8;
  store.begin(2, 0, 1, 0, 5, 1, 1, 0, 0);
  EXPECT_EQ(store.current()->members.size(), 32u);
  EXPECT_EQ(store.current()->members.front(), 7);
  EXPECT_EQ(store.current()->rect[2], 2);
  EXPECT_EQ(store.current()->secondValue, 6);
  store.end();
  in[5] = std::nan("");
  store.begin(2, 0, 1, 0, 6, 1, 1, 0, 0);  // replaces the slot's program; published once
  EXPECT_TRUE(store.current()->members.empty());
  store.end();
  EXPECT_EQ(store.program(2)->identity, 6);
  EXPECT_EQ(store.publishedSlots(), std::vector<std::int32_t>{2});
  EXPECT_EQ(trapOf([&] {
              in[5] = -1;
              store.begin(0, 0, 1, 0, 0, 1, 1, 0, 0);
            }),
            "invalid glass rectangle members");
  // A begin after a begin discards the first; slotless programs replace each other.
  store.begin(-1, 0, 0, 1, 0, 0, 0, 0, 0);
  // Slot -1 keeps its program outside the table, in a single place, so only the key of the last
  // one ended, 3, survives.
  store.begin(-1, 0, 0, 2, 0, 0, 0, 0, 0);
  store.end();
  store.begin(-1, 0, 0, 3, 0, 0, 0, 0, 0);
  store.end();
  EXPECT_EQ(store.slotless()->key, 3);
  EXPECT_EQ(store.current(), nullptr);
  store.end();  // nothing current: nothing happens
  // The table reaches up to the highest slot used, 2, so it has three places. Dropping the
  // programs empties these places without shrinking the table.
  EXPECT_EQ(store.tableSize(), 3u);
  store.dropAll();
  EXPECT_EQ(store.program(2), nullptr);
  EXPECT_EQ(store.slotless(), nullptr);
  EXPECT_TRUE(store.publishedSlots().empty());
  EXPECT_EQ(store.tableSize(), 3u);
}

TEST_F(GlassProgramsTest, CaptureScopesMapTheTargetIntoTheOutermostDevice) {
  const auto expectScope = [&](std::array<double, 9> expected) {
    ASSERT_FALSE(store.captureScopes().empty());
    const auto& scope = store.captureScopes().back();
    for (int i = 0; i < 9; ++i)
      EXPECT_NEAR(scope[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], 1e-12) << i;
  };
  // Target device = 2 × local + (4, 6); outer device = local + (10, 20).
  store.capturePush(gfx::Matrix::translate(10, 20), gfx::Matrix::makeAll(2, 0, 4, 0, 2, 6, 0, 0, 1));
  // The scope is the outer matrix times the inverse of the target's: local = (device - 4) / 2,
  // then + 10, gives 0.5 × device + 8 across; down, (device - 6) / 2 + 20 gives 0.5 × device + 17.
  expectScope({0.5, 0, 8, 0, 0.5, 17, 0, 0, 1});
  // A nested scope composes with the one around it.
  store.capturePush(gfx::Matrix::scale(3, 3), gfx::Matrix());
  // The enclosing scope is applied after the new one: scaling by 3 first turns 0.5 into 1.5 and
  // leaves the offsets 8 and 17 alone.
  expectScope({1.5, 0, 8, 0, 1.5, 17, 0, 0, 1});
  store.capturePop();
  expectScope({0.5, 0, 8, 0, 0.5, 17, 0, 0, 1});
  store.capturePop();
  EXPECT_EQ(trapOf([&] { store.capturePop(); }), "offscreen capture scope is unbalanced");
  // A perspective target inverts through its adjugate.
  store.capturePush(gfx::Matrix(), gfx::Matrix::makeAll(1, 0, 0, 0, 1, 0, 0.5, 0, 1));
  expectScope({1, 0, 0, 0, 1, 0, -0.5, 0, 1});
}

TEST_F(GlassProgramsTest, TenantsAndAppearance) {
  auto first = testing::image(4, 4), second = testing::image(2, 2);
  store.tenant(first.get(), 0.0, 2);
  EXPECT_EQ(first->refCount(), 2);
  // Negative zero compares equal to zero, so this replaces the first tenant and must release its
  // image; a key compared by its bits would keep both.
  store.tenant(second.get(), -0.0, 3);  // the same key
  EXPECT_EQ(first->refCount(), 1);
  ASSERT_NE(store.findTenant(0.0), nullptr);
  EXPECT_EQ(store.findTenant(0.0)->image.get(), second.get());
  EXPECT_EQ(store.findTenant(0.0)->scale, 3);
  // A null image still leaves an entry under the key, so a lookup finds a tenant that has no
  // image.
  store.tenant(nullptr, 5, 1);
  EXPECT_FALSE(store.findTenant(5)->image);
  EXPECT_EQ(store.appearance(9), -1.0);
  store.publishAppearance(9, 0.25);
  EXPECT_EQ(store.appearance(9), 0.25);
  store.dropAll();
  EXPECT_EQ(store.findTenant(0.0), nullptr);
  EXPECT_EQ(store.appearance(9), -1.0);
  EXPECT_EQ(second->refCount(), 1);
}

TEST_F(GlassProgramsTest, InstalledProgramsPublishTheirGeometryRecord) {
  double* in = store.input();
  const double params[] = {1, 2, 30, 40, 8, 1, 5, 10, 11, 12, 13};
  std::copy(std::begin(params), std::end(params), in);
  store.begin(3, 0, 1, 0, 77, 30, 40, 0, 0);
  // The operand overwrites the first rectangle parameter in the shared block, which is allowed
  // only because begin has already run.
  store.input()[0] = 6;
  store.op(3, 0, 0, 30, 40);
  GlassRecords records;
  const std::int32_t slot = store.end();
  ASSERT_EQ(slot, 3);
  publishRecord(records, slot, store.program(slot));
  const GlassRecord* record = records.find(3);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->valid, 1);
  EXPECT_EQ(record->rect.width, 30);
  EXPECT_EQ(record->frameStamp, 77);
  EXPECT_EQ(record->shadowRadius, 8);
  EXPECT_EQ(record->baseReach, 5);
  ASSERT_EQ(record->shadows.size(), 1u);
  EXPECT_EQ(record->shadows[0].x, 10);
  EXPECT_EQ(record->shadows[0].height, 13);
  ASSERT_EQ(record->operations.size(), 1u);
  EXPECT_EQ(record->operations[0].kind, 3);
  EXPECT_EQ(record->operations[0].parameter(0), 6);
  // Without authored parameters the record is there but not valid; slotless programs have none.
  store.begin(3, 0, 0, 0, 77, 30, 40, 0, 0);
  ASSERT_EQ(store.end(), 3);
  publishRecord(records, 3, store.program(3));
  EXPECT_EQ(records.find(3)->valid, 0);
  store.begin(-1, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(store.end(), -1);
  clearRecords(records);
  // Clearing makes the lookup fail but keeps the storage: slots 0 to 3 still count as four.
  EXPECT_EQ(records.find(3), nullptr);
  EXPECT_EQ(records.slotCount(), 4u);
}

}  // namespace
}  // namespace tarvo::render::glass
