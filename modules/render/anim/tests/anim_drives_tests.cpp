// Timed drives: lanes of every kind advanced by steps, the finished list and the publication
// block, keyframes with their directions and fills, easing, and refused blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anim/anim_drives.h"
#include "anim/tests/drive_builder.h"
#include "anim/tests/spring_reference.h"

namespace tarvo::render::anim {
namespace {

using testing::DriveBlocks;
using testing::referenceSpring;
using Values = std::vector<double>;

double valueOf(const AnimDrives& drives, std::int32_t d, std::size_t i = 0) { return drives.at(d).values[i]; }

TEST(AnimDrives, DelayFinishesAtTheFirstStepPastItsDuration) {
  AnimDrives drives;
  EXPECT_TRUE(drives.finishedList().empty()) << "no finished list before the first step";
  // The drive starts at 1000 and waits 100 ms, so 1099.9 is still short of the end and 1100
  // reaches it.
  const auto d = DriveBlocks(1000, {}).delay(100).createIn(drives);
  for (double t : {1000.0, 1050.0, 1099.9}) {
    drives.advance(t);
    EXPECT_EQ(drives.finishedList(), Values{0}) << t;
  }
  EXPECT_TRUE(drives.anyRunning());
  drives.advance(1100);
  // The list holds a count, then for each finished drive its index, its number of values and the
  // values. A bare delay drives no value, hence the closing 0.
  EXPECT_EQ(drives.finishedList(), (Values{1, double(d), 0}));
  drives.advance(1200);
  EXPECT_EQ(drives.finishedList(), Values{0}) << "the list describes the last step only";
  EXPECT_FALSE(drives.anyRunning());
}

TEST(AnimDrives, FutureStartIsEvaluatedOnceThenWaits) {
  AnimDrives drives;
  const auto d = DriveBlocks(500, {0}).timing(0, 10, 20, 100).createIn(drives);
  // A step before the start time evaluates the drive as if at its start: the time is raised from
  // 100 to 500 and the lane writes its from value, 10.
  drives.advance(100);
  EXPECT_EQ(valueOf(drives, d), 10);
  EXPECT_EQ(drives.at(d).currentTime, 500);
  drives.advance(500);
  EXPECT_EQ(drives.at(d).currentTime, 500);
  drives.advance(550);
  // 50 of the 100 ms have passed, so the value is halfway from 10 to 20.
  EXPECT_EQ(valueOf(drives, d), 15);
  drives.advance(550);
  EXPECT_EQ(valueOf(drives, d), 15) << "a step at the same time changes nothing";
}

TEST(AnimDrives, TimingLanes) {
  AnimDrives drives;
  // A zero duration and an empty sample list both finish on the first step with the to value. The
  // third lane has a duration of 0 as well, but its samples set its length, so it keeps running.
  const auto zero = DriveBlocks(0, {5}).timing(0, 1, 9, 0).createIn(drives);
  const auto noSamples = DriveBlocks(0, {5}).timing(0, 1, 9, 100, false, {}, true).createIn(drives);
  const auto sampled = DriveBlocks(0, {5}).timing(0, 0, 10, 0, false, {0, 0.5, 1}, true).createIn(drives);
  drives.advance(0);
  EXPECT_EQ(drives.finishedList(), (Values{2, double(zero), 1, 9, double(noSamples), 1, 9}));
  EXPECT_EQ(valueOf(drives, sampled), 0);
  // Samples are 1/60 s apart: this time lands on the sample 0.5, and 25 ms lies halfway between
  // 0.5 and 1, giving 7.5. The last sample is reached at 33.3 ms and ends the lane.
  drives.advance(16.666666666666668);
  EXPECT_EQ(valueOf(drives, sampled), 5);
  drives.advance(25);
  EXPECT_DOUBLE_EQ(valueOf(drives, sampled), 7.5);
  EXPECT_EQ(drives.finishedList(), Values{0});
  drives.advance(33.333333333333336);
  EXPECT_EQ(drives.finishedList(), (Values{1, double(sampled), 1, 10}));
}

TEST(AnimDrives, SpringFollowsTheReferenceAndSettlesOnItsTarget) {
  AnimDrives drives;
  // from 0 to 100, stiffness 100, damping 10 (ratio 0.5), mass 1, velocity 0, rest 0.01 / 0.01
  const auto d = DriveBlocks(0, {0}).spring(0, false, {0, 100, 100, 10, 1, 0, 0.01, 0.01}).createIn(drives);
  drives.advance(0);
  EXPECT_EQ(valueOf(drives, d), 0);
  double t = 0;
  int checked = 0;
  while (drives.finishedList() == Values{0} && t < 5000) {
    t += 16;
    drives.advance(t);
    // The settling step writes the exact target instead of the simulated position, so it is left
    // out of the comparison with the reference.
    if (drives.finishedList() != Values{0}) break;
    EXPECT_NEAR(valueOf(drives, d), referenceSpring(0, 100, 100, 10, 1, 0, t / 1000), 1e-6) << t;
    ++checked;
  }
  // Guards against a spring that settles too early and leaves the loop with hardly a comparison
  // made.
  EXPECT_GT(checked, 50);
  EXPECT_EQ(drives.finishedList(), (Values{1, double(d), 1, 100})) << "a settled spring writes its target exactly";
  EXPECT_LT(t, 5000);

  // A stalled frame adds at most 64 ms of spring time.
  const auto stalled = DriveBlocks(t + 1, {0}).spring(0, false, {0, 100, 100, 10, 1, 0, 0.01, 0.01}).createIn(drives);
  // The next step measures its gap from this one. Its 1000 ms then count as 64, which is why the
  // reference is read at 0.064 s.
  drives.advance(t + 1);  // its first evaluation
  drives.advance(t + 1 + 1000);
  EXPECT_NEAR(valueOf(drives, stalled), referenceSpring(0, 100, 100, 10, 1, 0, 0.064), 1e-6);
}

TEST(AnimDrives, SpringOvershootClampingStopsAtTheTarget) {
  AnimDrives drives;
  // Damping 2 with stiffness 100 and mass 1 is a ratio of 0.1, so the free spring swings well past
  // 100. The second argument turns on the clamping that ends it there.
  const auto d = DriveBlocks(0, {0}).spring(0, true, {0, 100, 100, 2, 1, 0, 0, 0}).createIn(drives);
  double t = 0, last = 0;
  drives.advance(0);
  while (drives.finishedList() == Values{0}) {
    last = valueOf(drives, d);
    t += 16;
    drives.advance(t);
  }
  EXPECT_LT(last, 100);
  // The unclamped reference at the same time is beyond the target, while the value one step
  // earlier was still below it. Together they pin the finish to the crossing step.
  EXPECT_GT(referenceSpring(0, 100, 100, 2, 1, 0, t / 1000), 100) << "finished on the step that passed the target";
  EXPECT_EQ(valueOf(drives, d), 100);
  // Without stiffness the spring never finishes; a non-finite start finishes at the target.
  const auto limp = DriveBlocks(0, {0}).spring(0, false, {0, 1, 0, 1, 1, 0, 1e9, 1e9}).createIn(drives);
  const auto wild = DriveBlocks(0, {0}).spring(0, false, {NAN, 4, 1, 1, 1, 0, 0, 0}).createIn(drives);
  drives.advance(t + 16);
  drives.advance(t + 32);
  // The rest thresholds of 1e9 would let a start 1 away from the target count as settled at once,
  // so it is the zero stiffness that keeps this drive running.
  EXPECT_EQ(drives.at(limp).finished, 0);
  EXPECT_EQ(drives.at(wild).finished, 1);
  EXPECT_EQ(valueOf(drives, wild), 4);
}

TEST(AnimDrives, DecayRates) {
  AnimDrives drives;
  const auto slow = DriveBlocks(0, {0}).decay(0, 10, 1, 1.5).createIn(drives);
  const auto fast = DriveBlocks(0, {0}).decay(0, 10, 1, 0.5).createIn(drives);
  drives.advance(0);
  drives.advance(100);
  // The two lanes differ in how their rate is used: 1.5 is replaced by this k, while 0.5 enters
  // the formula as given. Both follow from + velocity * (1 - exp(-rate * t)) / rate.
  const double k = 0.0020000000000000018;
  EXPECT_DOUBLE_EQ(valueOf(drives, slow), (1 - std::exp(-(k * 100))) * (1 / k) + 10);
  EXPECT_DOUBLE_EQ(valueOf(drives, fast), (1 - std::exp(-(0.5 * 100))) * (1 / 0.5) + 10);
  drives.advance(200);
  // By 100 ms the fast lane is already within rounding of its limit, 10 + 1 / 0.5 = 12, so the
  // step to 200 changes it by less than 0.1.
  EXPECT_EQ(drives.finishedList(), (Values{1, double(fast), 1, 12})) << "two values within 0.1";
  double t = 200;
  while (drives.at(slow).finished == 0 && t < 100000) drives.advance(t += 100);
  // The limit is 10 + 500 = 510. Each 100 ms step covers about 18% of what remains, so a step
  // under 0.1 leaves less than half a unit to go.
  EXPECT_NEAR(valueOf(drives, slow), 10 + 1 / k, 1);
}

TEST(AnimDrives, RepeatsAndSequences) {
  AnimDrives drives;
  // A count of -1 repeats without end, and the true flag starts each run from 0 again. Group kind
  // 5 runs its children one after another, kind 6 side by side.
  const auto twice = DriveBlocks(0, {0}).repeat(2, true).timing(0, 0, 10, 100).createIn(drives);
  const auto endless = DriveBlocks(0, {0}).repeat(-1, true).timing(0, 0, 10, 100).createIn(drives);
  const auto sequence = DriveBlocks(0, {3}).group(5, 2).timing(0, 0, 10, 100).timing(0, 50, 60, 100).createIn(drives);
  const auto chained =
      DriveBlocks(0, {3}).group(5, 2).timing(0, 0, 10, 100).timing(0, 50, 60, 100, true).createIn(drives);
  drives.advance(0);
  drives.advance(100);
  EXPECT_EQ(valueOf(drives, sequence), 50) << "the second lane starts in the step the first finished";
  drives.advance(150);
  EXPECT_EQ(valueOf(drives, twice), 5);
  EXPECT_EQ(valueOf(drives, endless), 5);
  EXPECT_EQ(valueOf(drives, sequence), 55) << "from its own from value";
  // The first lane left 10 and the chained lane heads for 60, so halfway through it is at 35. The
  // plain lane beside it starts from its own 50 and is at 55.
  EXPECT_EQ(valueOf(drives, chained), 35) << "from the value the first one left";
  drives.advance(199);
  EXPECT_EQ(drives.at(twice).finished, 0);
  drives.advance(200);
  EXPECT_EQ(drives.at(twice).finished, 1);
  // The last run keeps its end value; the reset applies between runs.
  EXPECT_EQ(valueOf(drives, twice), 10);
  EXPECT_EQ(drives.at(sequence).finished, 1);
  drives.advance(100000);
  EXPECT_EQ(drives.at(endless).finished, 0);
  // 100000 ms are exactly 1000 periods of 100 ms, and the boundary counts as the start of a run,
  // giving 0 and not 10.
  EXPECT_EQ(valueOf(drives, endless), 0) << "a whole number of periods with reset";
  const auto empty = DriveBlocks(0, {}).group(6, 0).createIn(drives);
  drives.advance(100001);
  // A group without children has nothing to wait for and finishes on its first step. The drives
  // that finished earlier are not listed again.
  EXPECT_EQ(drives.finishedList(), (Values{1, double(empty), 0}));
}

TEST(AnimDrives, RepeatOverAGroupRestartsItsChild) {
  AnimDrives drives;
  // Not the fast form: the repeat's child is a parallel group.
  const auto d = DriveBlocks(0, {0}).repeat(2, true).group(6, 1).timing(0, 0, 10, 100).createIn(drives);
  // The first run ends at 100, but the restart takes effect at the next step, 150. The second run
  // therefore spans 150 to 250: at 249 it is 99 ms in, at 9.9. The fast form would already be at 5
  // at 150.
  const struct {
    double t, value;
    bool finished;
  } steps[] = {{0, 0, false}, {100, 0, false}, {150, 0, false}, {249, 9.9, false}, {250, 10, true}};
  for (const auto& s : steps) {
    drives.advance(s.t);
    EXPECT_NEAR(valueOf(drives, d), s.value, 1e-12) << s.t;
    EXPECT_EQ(drives.at(d).finished != 0, s.finished) << s.t;
  }
}

TEST(AnimDrives, PublicationAndDropping) {
  AnimDrives drives;
  const auto a = DriveBlocks(0, {1, 2}, 0, 11).timing(0, 1, 2, 100).createIn(drives);
  const auto b = DriveBlocks(0, {3}, 0, 12).delay(10).createIn(drives);
  // After the drive count come, for each drive, its tag, its number of values and a key and value
  // pair for each value. The builder numbers the keys from 100.
  EXPECT_EQ(drives.publication(), (Values{2, 11, 2, 100, 1, 101, 2, 12, 1, 100, 3}));
  drives.advance(20);
  // At 20 of 100 ms the lane from 1 to 2 stands at 1.2. The second value has no lane and keeps its
  // initial 2.
  EXPECT_EQ(drives.publication(), (Values{1, 11, 2, 100, 1.2, 101, 2})) << "finished drives are left out";
  drives.drop(a);
  drives.drop(b);
  EXPECT_EQ(drives.publication(), Values{0});
  // The index dropped last is handed out first. The serial goes on counting, so this third create
  // differs from the earlier holder of the same index.
  EXPECT_EQ(DriveBlocks(0, {}).delay(1).createIn(drives), b);
  EXPECT_EQ(drives.at(b).serial, 3);
  EXPECT_EQ(drives.liveValue(a, 1, 0), nullptr);
}

TEST(AnimDriveDeathTest, RefusedBlocksAndDoubleDrops) {
  AnimDrives drives;
  const auto d = DriveBlocks(0, {}).delay(1).createIn(drives);
  drives.drop(d);
  // EXPECT_DEATH runs its statement in a child process, so the abort ends that process and the
  // store in this one stays as it was: one index, already dropped.
  EXPECT_DEATH(drives.drop(d), "^tarvo native: drop got animation drive 0, which is not live\n$");
  EXPECT_DEATH(drives.drop(5), "drop got animation drive 5, outside the table of 1");
  EXPECT_DEATH(DriveBlocks(0, {0}).timing(1, 0, 1, 1).createIn(drives), "an animation drive lane targets value 1 of 1");
  EXPECT_DEATH(DriveBlocks(0, {}).group(5, 1000).createIn(drives),
               "the drive integer block gives a lane child count 1000, more than the 0 elements left in it");
  EXPECT_DEATH(DriveBlocks(0, {}).group(5, -2).createIn(drives), "a negative count");
  DriveBlocks deep(0, {});
  // Seventy nested groups of one child each, with a delay at the bottom, go past the limit of 64
  // levels.
  for (int i = 0; i < 70; ++i) deep.group(5, 1);
  deep.delay(1);
  EXPECT_DEATH(deep.createIn(drives), "animation drive lanes nest deeper than 64");
  EXPECT_EQ(DriveBlocks(0, {}).delay(1).createIn(drives), d) << "refused creates took nothing";
}

}  // namespace
}  // namespace tarvo::render::anim
