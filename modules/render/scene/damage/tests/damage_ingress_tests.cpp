// Batch ingress, source pairs and keyed glass damage, and their fatal reports.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "damage_test_support.h"
#include "scene/damage/damage_registry.h"

namespace tarvo::render::scene {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<double> rectOf(const DamageRect& r) { return {r.left, r.top, r.right, r.bottom, r.valid ? 1.0 : 0.0}; }

// Writes the rows one after another into the registry's block. A row is seven doubles: phase, key,
// flag, left, top, right, bottom. A row of another length would shift all those after it.
void fill(DamageRegistry& registry, const std::vector<std::vector<double>>& rows) {
  double* block = registry.reserveIngress(static_cast<std::int32_t>(rows.size()));
  for (const auto& row : rows)
    for (double value : row) *block++ = value;
}

// Phase 0 feeds bucket 0 and phase 1 feeds bucket 1. Rows without area are dropped and do not make
// a bucket valid: 5, 5, 5, 9 has no width and leaves bucket 1 to the next row.
TEST(DamageIngress, BatchRowsMergeIntoTheirBuckets) {
  struct Case {
    std::string name;
    std::vector<std::vector<double>> rows;
    std::vector<double> bucket0, bucket1;
  };
  const std::vector<double> none = {0, 0, 0, 0, 0};
  const std::vector<Case> cases = {
      {"phase 0 rows unite", {{0, 0, 0, 0, 0, 10, 10}, {0, 0, 0, 20, 20, 30, 30}}, {0, 0, 30, 30, 1}, none},
      {"phase 1 goes to bucket 1, empty rows are skipped",
       {{1, 0, 0, 5, 5, 5, 9}, {1, 0, 0, 1, 2, 3, 4}, {0, 0, 0, 7, 7, 7, 7}},
       none,
       {1, 2, 3, 4, 1}},
      {"a whole-surface row makes the bucket whole",
       {{0, 0, 0, 1, 1, 2, 2}, {0, 0, 0, -kInf, -kInf, kInf, kInf}, {0, 0, 0, 3, 3, 4, 4}},
       {-kInf, -kInf, kInf, kInf, 1},
       none},
      {"no rows", {}, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamageRegistry registry;
    const std::int32_t h = registry.create();
    fill(registry, c.rows);
    // The count is passed again because applying may use fewer rows than were reserved, but never
    // more.
    registry.applyIngress(h, static_cast<std::int32_t>(c.rows.size()));
    EXPECT_EQ(rectOf(registry.accumulator(h).bucket0), c.bucket0);
    EXPECT_EQ(rectOf(registry.accumulator(h).bucket1), c.bucket1);
  }
}

TEST(DamageIngress, ReservingKeepsExactlyTheRowsAndZeroesNewOnes) {
  DamageRegistry registry;
  double* block = registry.reserveIngress(2);
  // Two rows of seven fill indices 0 to 13 with 1 to 14.
  for (int i = 0; i < 14; ++i) block[i] = i + 1;
  // The pointer is taken anew, since growing may move the block. The third row, indices 14 to 20,
  // must read as zeros and not as leftover memory.
  block = registry.reserveIngress(3);
  EXPECT_EQ(block[13], 14);
  EXPECT_EQ(block[14], 0);
  EXPECT_EQ(block[20], 0);
  // Even with no rows the caller gets a pointer it can hold on to.
  EXPECT_NE(registry.reserveIngress(0), nullptr);
}

TEST(DamageIngress, GlassEntriesAreKeyedInArrivalOrder) {
  DamageRegistry registry;
  const std::int32_t h = registry.create();
  // Rows of phase 3 are merged by key, not by position. Key 7 comes twice: 0 to 5 and 10 to 20
  // unite to 0 to 20, and the later flag 1 replaces the 0. Key 9 keeps its own entry.
  fill(registry, {{3, 7, 0, 0, 0, 5, 5},
                  {3, 9, 1, 40, 40, 50, 50},
                  {3, 7, 1, 10, 10, 20, 20},
                  {3, 11, 1, 0, 0, 0, 0}});  // a new key with an empty rect adds nothing
  registry.applyIngress(h, 4);
  const DamageAccumulator& a = registry.accumulator(h);
  ASSERT_EQ(a.glass.size(), 2u);
  EXPECT_EQ(registry.glassRead(h, 0), 1);
  // The out block holds key, flag and then the four edges.
  EXPECT_EQ(std::vector<double>(registry.out(), registry.out() + 6), (std::vector<double>{7, 1, 0, 0, 20, 20}));
  EXPECT_EQ(registry.glassRead(h, 1), 1);
  EXPECT_EQ(registry.out()[0], 9);
  // The return value is the only sign of the end of the list; the out block still shows the
  // previous entry, so a loop must test the result before it reads.
  EXPECT_EQ(registry.glassRead(h, 2), 0);
  EXPECT_EQ(registry.out()[0], 9);  // untouched past the end
  EXPECT_TRUE(a.glassTouched);
  // Keyed damage stays in the glass list until a pass begins and does not count as plain damage
  // before that.
  EXPECT_FALSE(a.bucket0.valid);

  // An empty rect through the single channel still sets an existing entry's flag.
  registry.glassContent(h, 7, false, DamageRect::of(3, 3, 3, 3));
  // The flag follows the latest call while the rect keeps its area.
  EXPECT_EQ(a.glass[0].flag, 0);
  EXPECT_EQ(rectOf(a.glass[0].rect), (std::vector<double>{0, 0, 20, 20, 1}));
  // A batch whose only row is empty under a new key leaves the accumulator untouched.
  const std::int32_t fresh = registry.create();
  fill(registry, {{3, 5, 1, 0, 0, 0, 0}});
  registry.applyIngress(fresh, 1);
  // Since no entry was made, the touched flag must not claim that there is glass damage.
  EXPECT_FALSE(registry.accumulator(fresh).glassTouched);
}

// A flag of 0 makes its rect be ignored, whatever its edges. If both are 0 the source's change is
// unknown and the whole surface is damaged; a valid but empty rect instead means that nothing
// changed.
TEST(DamageIngress, SourcePairs) {
  struct Case {
    std::string name;
    bool firstValid;
    std::vector<double> first;
    bool secondValid;
    std::vector<double> second;
    std::vector<double> bucket0;
  };
  const std::vector<Case> cases = {
      {"only the second rect", false, {50, 50, 60, 60}, true, {0, 0, 10, 10}, {0, 0, 10, 10, 1}},
      {"both flags 0: the whole surface", false, {0, 0, 10, 10}, false, {0, 0, 10, 10}, {-kInf, -kInf, kInf, kInf, 1}},
      {"an empty first and no second: unchanged", true, {5, 5, 5, 5}, false, {0, 0, 10, 10}, {0, 0, 0, 0, 0}},
      {"both rects unite", true, {0, 0, 10, 10}, true, {20, 20, 30, 30}, {0, 0, 30, 30, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamageRegistry registry;
    const std::int32_t h = registry.create();
    registry.sourcePair(h, c.firstValid, DamageRect::of(c.first[0], c.first[1], c.first[2], c.first[3]), c.secondValid,
                        DamageRect::of(c.second[0], c.second[1], c.second[2], c.second[3]));
    EXPECT_EQ(rectOf(registry.accumulator(h).bucket0), c.bucket0);
  }
}

TEST(DamageIngress, GlassListsMoveAtBeginAndJoinThePass) {
  testing::DamageWorld world;
  DamageRegistry registry;
  RasterCandidates candidates;
  const std::int32_t h = registry.create();
  registry.glassContent(h, 4, true, DamageRect::of(10, 10, 20, 20));
  registry.glassContent(h, 5, false, DamageRect::of(30, 30, 40, 40));
  // The glass rects 10 to 20 and 30 to 40 join as 10 to 40, a fraction of 0.09 and below the
  // threshold of 0.5.
  registry.begin(h, PassSurface{100, 100, 1, 0.5, false}, candidates, world.scope(), -1, 0);
  const DamageAccumulator& a = registry.accumulator(h);
  EXPECT_EQ(rectOf(a.bucket8), (std::vector<double>{10, 10, 40, 40, 1}));
  // The backdrop cache sees a touched, zero snapshot and the list as it stood.
  EXPECT_EQ(rectOf(a.snapshot0), (std::vector<double>{0, 0, 0, 0, 1}));
  // begin moves the list instead of copying it: the old entries stay readable as the previous
  // glass while new ones collect in an empty list.
  EXPECT_EQ(a.previousGlass.size(), 2u);
  EXPECT_TRUE(a.glass.empty());
  EXPECT_FALSE(a.glassTouched);
  // Reading by index looks at the current list, which is now empty, and not at the previous one.
  EXPECT_EQ(registry.glassRead(h, 0), 0);
}

TEST(DamageIngressFatal, CountsPhasesAndIndices) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a count above the limit",
       [] {
         DamageRegistry r;
         r.reserveIngress(76695845);
       },
       "an invalid damage ingress count"},
      {"a negative count",
       [] {
         DamageRegistry r;
         r.reserveIngress(-1);
       },
       "an invalid damage ingress count"},
      {"applying 5 of 4 rows",
       [] {
         DamageRegistry r;
         r.reserveIngress(4);
         r.applyIngress(r.create(), 5);
       },
       "damage ingress exceeds its reserved rows"},
      {"reserved rows are checked before the id",
       [] {
         DamageRegistry r;
         r.reserveIngress(1);
         // Both arguments are wrong here, the id 42 and the count -1. The message shows that the
         // count is checked first, the reverse of glassRead below.
         r.applyIngress(42, -1);
       },
       "damage ingress exceeds its reserved rows"},
      {"phase 2",
       [] {
         DamageRegistry r;
         // The first double of a row is its phase; 2 lies between the accepted values 1 and 3.
         r.reserveIngress(1)[0] = 2;
         r.applyIngress(r.create(), 1);
       },
       "an unknown damage ingress phase"},
      {"a negative glass index",
       [] {
         DamageRegistry r;
         r.glassRead(r.create(), -1);
       },
       "a negative glass damage index"},
      {"an unknown id before a negative index",
       [] {
         DamageRegistry r;
         r.glassRead(8, -1);
       },
       "a damage accumulator used after its context was disposed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.call(), std::string("^tarvo native: ") + c.message + "\n$");
  }
}

}  // namespace
}  // namespace tarvo::render::scene
