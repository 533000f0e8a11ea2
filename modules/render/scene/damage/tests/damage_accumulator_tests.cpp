// Damage passes: classification, paint clips at several scales, growth over painted units,
// carry-over after end, and the fatal reports of bad buckets.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "damage_test_support.h"
#include "scene/damage/damage_registry.h"

namespace tarvo::render::scene {
namespace {

using testing::DamageWorld;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Kept as a subtraction so that it rounds just as a width taken from the edges 10.2 and 19.9 does.
// The area is about 94.09, or 0.009409 of a 100 x 100 surface.
constexpr double kSide = 19.9 - 10.2;

// Puts the valid flag last, so one vector comparison covers both edges and validity, and a failure
// prints all five numbers. An invalid rect must therefore also have zero edges to equal the
// all-zero expectation.
std::vector<double> rectOf(const DamageRect& r) { return {r.left, r.top, r.right, r.bottom, r.valid ? 1.0 : 0.0}; }

struct Opened {
  // These are copies, because the registry reuses its out block: a later read or begin would
  // overwrite values seen through the pointer.
  std::vector<double> out;  // reason, area, fraction, grown, nothing to paint
  std::vector<double> clip;
  std::vector<double> damage;
};

class DamagePass : public ::testing::Test {
 public:
  // Starts a pass on h and gathers the results from two places: the reason and figures from the
  // registry's out block, the clip from bucket 9 and the pass's damage from bucket 8. The pass
  // stays open, so a test that goes on to a second pass has to call end itself.
  Opened open(std::int32_t h, double width = 100, double height = 100, double scale = 2, double threshold = 0.5,
              bool force = false) {
    registry.begin(h, PassSurface{width, height, scale, threshold, force}, candidates, world.scope(), -1, 0);
    const double* out = registry.out();
    const DamageAccumulator& a = registry.accumulator(h);
    return {{out[0], out[1], out[2], out[3], out[4]}, rectOf(a.bucket9), rectOf(a.bucket8)};
  }
  void add(std::int32_t h, std::int32_t bucket, double l, double t, double r, double b) {
    registry.add(h, bucket, DamageRect::of(l, t, r, b));
  }

  DamageWorld world;
  DamageRegistry registry;
  RasterCandidates candidates;
};

// Each case feeds a new accumulator, opens one pass and checks the reason in out slot 0. The cases
// give 0 for a partial repaint, 1 when no valid damage is known, 2 for the whole surface, 3 when
// nothing falls inside the surface, 4 for a surface without area and 5 above the threshold.
TEST_F(DamagePass, ClassifiesAndClipsAsTheCasesSay) {
  struct Case {
    std::string name;
    std::function<void(DamagePass&, std::int32_t)> feed;
    // The height is 100 in all cases, so a width of 0 is enough to take the surface's area away
    // and must not lead to a division by zero.
    double width, scale, threshold;
    bool force;
    std::vector<double> out;
    // Clip edges move outward to whole device pixels. At scale 2, 10.2 becomes 20.4, goes down to
    // 20 and gives 10, while 19.9 becomes 39.8, goes up to 40 and gives 20. At scale 10 the edges
    // are already whole, 102 and 199, and stay put.
    std::vector<double> clip;
  };
  // Also stands for a pass that paints everything or nothing: bucket 9 is then invalid, and the
  // reason tells the two apart.
  const std::vector<double> noClip = {0, 0, 0, 0, 0};
  const std::vector<Case> cases = {
      {"never fed: paint everything", [](DamagePass&, std::int32_t) {}, 100, 2, 0.5, false, {1, 0, 0, 0, 0}, noClip},
      {"touched: nothing to paint",
       [](DamagePass& p, std::int32_t h) { touchDamage(p.registry.accumulator(h)); },
       100,
       2,
       0.5,
       false,
       {3, 0, 0, 0, 1},
       noClip},
      {"touched and forced full: paint",
       [](DamagePass& p, std::int32_t h) {
         // Touching makes damage known without giving it any area, which is why the reason is 3
         // here and not the 1 of an accumulator that was never fed.
         touchDamage(p.registry.accumulator(h));
         // Forcing leaves the reason at 3 and only clears the last out slot, so a caller has to
         // look at that slot and not infer from the reason that painting can be skipped.
         p.registry.accumulator(h).forceFull = 1;
       },
       100,
       2,
       0.5,
       false,
       {3, 0, 0, 0, 0},
       noClip},
      {"a rect from -infinity is the whole surface, and stays so",
       [](DamagePass& p, std::int32_t h) {
         // The right and bottom edges are finite, yet the infinite left and top edges are enough
         // to count as the whole surface, with infinite area and fraction.
         p.add(h, 0, -kInf, -kInf, 5, 5);
         // A small rect added later must not shrink the bucket back to something finite.
         p.add(h, 0, 1, 1, 2, 2);
       },
       100,
       2,
       0.5,
       false,
       {2, kInf, kInf, 0, 0},
       noClip},
      {"an empty rect leaves the bucket invalid",
       [](DamagePass& p, std::int32_t h) { p.add(h, 0, 5, 5, 5, 10); },
       100,
       2,
       0.5,
       false,
       {1, 0, 0, 0, 0},
       noClip},
      {"partial at scale 2",
       [](DamagePass& p, std::int32_t h) { p.add(h, 0, 10, 10, 20, 20); },
       100,
       2,
       0.5,
       false,
       {0, 100, 0.01, 0, 0},
       {10, 10, 20, 20, 1}},
      {"clip rounded outward at scale 2",
       [](DamagePass& p, std::int32_t h) { p.add(h, 0, 10.2, 10.2, 19.9, 19.9); },
       100,
       2,
       0.5,
       false,
       {0, kSide * kSide, kSide * kSide / 10000, 0, 0},
       {10, 10, 20, 20, 1}},
      {"clip rounded outward at scale 4",
       [](DamagePass& p, std::int32_t h) { p.add(h, 0, 10.2, 10.2, 19.9, 19.9); },
       100,
       4,
       0.5,
       false,
       {0, kSide * kSide, kSide * kSide / 10000, 0, 0},
       {10, 10, 20, 20, 1}},
      {"clip on device pixels already at scale 10",
       [](DamagePass& p, std::int32_t h) { p.add(h, 0, 10.2, 10.2, 19.9, 19.9); },
       100,
       10,
       0.5,
       false,
       {0, kSide * kSide, kSide * kSide / 10000, 0, 0},
       {10.2, 10.2, 19.9, 19.9, 1}},
      {"outside the surface",
       [](DamagePass& p, std::int32_t h) { p.add(h, 0, -50, -50, -10, -10); },
       100,
       2,
       0.5,
       false,
       {3, 0, 0, 0, 1},
       noClip},
      {"60 % over a threshold of 0.5",
       [](DamagePass& p, std::int32_t h) { p.add(h, 0, 0, 0, 100, 60); },
       100,
       2,
       0.5,
       false,
       {5, 6000, 0.6, 0, 0},
       noClip},
      {"a surface without area",
       [](DamagePass& p, std::int32_t h) { p.add(h, 0, 10, 10, 20, 20); },
       0,
       2,
       0.5,
       false,
       {4, 0, 0, 0, 0},
       noClip},
      {"unknown damage",
       [](DamagePass& p, std::int32_t h) {
         // Alone this rect would give a partial pass with area 100, as in the scale 2 case above.
         p.add(h, 0, 10, 10, 20, 20);
         // Unknown damage outranks the known rect: the reason turns to 1 and area and fraction are
         // reported as 0.
         p.registry.accumulator(h).unknown = 1;
       },
       100,
       2,
       0.5,
       false,
       {1, 0, 0, 0, 0},
       noClip},
      {"a forced pass has no clip",
       [](DamagePass& p, std::int32_t h) { p.add(h, 0, 10, 10, 20, 20); },
       100,
       2,
       0.5,
       true,
       {0, 100, 0.01, 0, 0},
       noClip},
      {"buckets 1 and 2 join the pass",
       [](DamagePass& p, std::int32_t h) {
         // The pass takes the bounding box of both buckets, gap included: 10 to 40 each way is 30
         // x 30 = 900, a fraction of 0.09, although the two rects cover only 200.
         p.add(h, 1, 10, 10, 20, 20);
         p.add(h, 2, 30, 30, 40, 40);
       },
       100,
       2,
       0.5,
       false,
       {0, 900, 0.09, 0, 0},
       {10, 10, 40, 40, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's registry lives through the whole loop, so a new accumulator keeps one case's
    // damage out of the next.
    const std::int32_t h = registry.create();
    c.feed(*this, h);
    const Opened opened = open(h, c.width, 100, c.scale, c.threshold, c.force);
    ASSERT_EQ(opened.out.size(), c.out.size());
    // Compares within a few units of rounding, which the computed areas and fractions need; equal
    // infinities pass too. The clip below is compared exactly.
    for (std::size_t i = 0; i < c.out.size(); ++i) EXPECT_DOUBLE_EQ(opened.out[i], c.out[i]) << "out slot " << i;
    EXPECT_EQ(opened.clip, c.clip);
  }
}

// Units painted by the previous pass widen new damage when they overlap it with a positive area
// and reach beyond it. Repainting part of such a unit would otherwise leave the rest stale.
TEST_F(DamagePass, GrowsOverPaintedUnitsWithPositiveOverlapOnly) {
  struct Case {
    std::string name;
    // The order matters in the third case: the unit 28 to 40 comes first but misses the damage 10
    // to 20. Only after the unit 15 to 30 has widened the damage to 30 does it overlap, so a
    // single walk over the list would stop at 30 instead of 40.
    std::vector<std::vector<double>> painted;
    std::vector<double> damage;
    std::vector<double> grownTo;
    // A flag and not a count: it is 1 even where two units widened the damage.
    double grown;
  };
  const std::vector<Case> cases = {
      {"an edge-only overlap does not widen", {{20, 0, 30, 10}}, {10, 0, 20, 10}, {10, 0, 20, 10, 1}, 0},
      {"a unit inside the damage does not widen", {{12, 2, 18, 8}}, {10, 0, 20, 10}, {10, 0, 20, 10, 1}, 0},
      {"a positive overlap widens, and the widened damage reaches the next unit",
       {{28, 0, 40, 10}, {15, 0, 30, 10}},
       {10, 0, 20, 10},
       {10, 0, 40, 10, 1},
       1},
      {"a unit with an infinite edge: only the painted union counts, once",
       {{28, 0, 40, 10}, {15, 0, 30, kInf}},
       {10, 0, 20, 10},
       {10, 0, 40, kInf, 1},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t h = registry.create();
    // The first pass serves only to record painted units; its own result is ignored.
    open(h);
    for (const auto& p : c.painted) add(h, 4, p[0], p[1], p[2], p[3]);
    // Ending the pass turns the painted units into the previous ones, which the next begin grows
    // over. Without it the second pass would have nothing to grow into.
    registry.end(h);
    add(h, 0, c.damage[0], c.damage[1], c.damage[2], c.damage[3]);
    const Opened opened = open(h);
    EXPECT_EQ(opened.damage, c.grownTo);
    EXPECT_EQ(opened.out[3], c.grown);
  }
}

// Damage that arrives while a pass is open counts as painted if the pass's clip covers it;
// otherwise it must wait in bucket 0 for the next pass.
TEST_F(DamagePass, DamageArrivingDuringAPassIsKeptOnlyOutsideItsClip) {
  struct Case {
    std::string name;
    // The rect 0, 0, 100, 80 covers 80 % of the surface, over the threshold of 0.5, so that pass
    // has no clip and whatever arrives during it is taken as painted.
    std::vector<double> before;  // damage that opens the pass
    std::vector<double> during;
    bool pending;
    // The pass's damage united with what arrived during it, whether or not that stays pending: 10
    // to 20 and 50 to 60 give 10 to 60.
    std::vector<double> bucket6;
  };
  const std::vector<Case> cases = {
      {"outside the clip", {10, 10, 20, 20}, {50, 50, 60, 60}, true, {10, 10, 60, 60, 1}},
      {"inside the clip", {10, 10, 20, 20}, {12, 12, 18, 18}, false, {10, 10, 20, 20, 1}},
      {"after an unclipped pass", {0, 0, 100, 80}, {50, 50, 60, 60}, false, {0, 0, 100, 80, 1}},
      {"the whole surface during a clipped pass",
       {10, 10, 20, 20},
       {-kInf, -kInf, kInf, kInf},
       true,
       {-kInf, -kInf, kInf, kInf, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t h = registry.create();
    add(h, 0, c.before[0], c.before[1], c.before[2], c.before[3]);
    open(h);
    // Bucket 4 records a painted unit, which after end shows up as bucket 5 and as the single
    // previous unit.
    add(h, 4, c.before[0], c.before[1], c.before[2], c.before[3]);
    add(h, 0, c.during[0], c.during[1], c.during[2], c.during[3]);
    registry.end(h);
    const DamageAccumulator& a = registry.accumulator(h);
    EXPECT_EQ(a.bucket0.valid, c.pending);
    // The edges are compared only when damage is pending; the carried rect is the new one alone,
    // without the damage the pass has painted.
    if (c.pending)
      EXPECT_EQ(rectOf(a.bucket0), (std::vector<double>{c.during[0], c.during[1], c.during[2], c.during[3], 1}));
    EXPECT_EQ(rectOf(a.bucket6), c.bucket6);
    // The clip belongs to the open pass and must not outlive it.
    EXPECT_FALSE(a.bucket9.valid);
    EXPECT_EQ(rectOf(a.bucket5), (std::vector<double>{c.before[0], c.before[1], c.before[2], c.before[3], 1}));
    EXPECT_EQ(a.previousPainted.size(), 1u);
    EXPECT_TRUE(a.painted.empty());
  }
}

TEST_F(DamagePass, ReadCopiesTheBucketAndTheFlags) {
  const std::int32_t h = registry.create();
  add(h, 4, 1, 2, 3, 4);
  add(h, 4, 5, 6, 7, 8);
  add(h, 2, 0, 0, 1, 1);
  registry.accumulator(h).unknown = 1;
  registry.read(h, 4);
  // Slot 0 is validity, slots 1 to 4 the edges and the last three are flags. Bucket 4 reads as the
  // box around both units, 1, 2 to 7, 8, and the rect in bucket 2 does not leak into it.
  EXPECT_EQ(std::vector<double>(registry.out(), registry.out() + 8), (std::vector<double>{1, 1, 2, 7, 8, 0, 1, 1}));
  resetDamage(registry.accumulator(h));
  registry.read(h, 4);
  EXPECT_EQ(std::vector<double>(registry.out(), registry.out() + 8), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0}));
  // Checks capacity and not size, since a reset must give the list's memory back and not merely
  // empty it.
  EXPECT_EQ(registry.accumulator(h).painted.capacity(), 0u);
}

TEST_F(DamagePass, IdsCountFromOneAndAreNotReused) {
  const std::int32_t first = registry.create();
  registry.dispose(first);
  registry.dispose(99);  // unknown: nothing happens
  EXPECT_EQ(first, 1);
  // Id 1 is free again but is not handed out, so a stale id fails the lookup instead of reaching
  // another accumulator.
  EXPECT_EQ(registry.create(), 2);
  EXPECT_FALSE(registry.contains(first));
}

TEST(DamageFatal, BadBucketsAndDisposedAccumulators) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"read of bucket 3",
       [] {
         // Bucket 3 lies between valid numbers, so a plain range check would not catch it.
         DamageRegistry r;
         r.read(r.create(), 3);
       },
       "an unknown damage bucket"},
      {"add to bucket 3",
       [] {
         DamageRegistry r;
         r.add(r.create(), 3, DamageRect::of(0, 0, 1, 1));
       },
       "an unknown damage bucket"},
      {"add to bucket 10",
       [] {
         DamageRegistry r;
         r.add(r.create(), 10, DamageRect::of(0, 0, 1, 1));
       },
       "an unknown damage bucket"},
      {"a disposed accumulator",
       [] {
         DamageRegistry r;
         const auto h = r.create();
         r.dispose(h);
         r.end(h);
       },
       "a damage accumulator used after its context was disposed"},
      {"glow of a disposed accumulator",
       [] {
         DamageRegistry r;
         const auto h = r.create();
         r.dispose(h);
         r.glow(h);
       },
       "ambient glow used after its context was disposed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The call runs in a child process, so the parent goes on after the abort. The anchors demand
    // that the message stand alone, with nothing before it or after its newline.
    EXPECT_DEATH(c.call(), std::string("^tarvo native: ") + c.message + "\n$");
  }
}

}  // namespace
}  // namespace tarvo::render::scene
