// The per-frame step over a real scene and the output application: paint floats, the output
// block, damage unions, classes, the box classification, the frame snap, Yoga styles, glass
// overrides, stack programs and the loupe.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "anim/stack_program.h"
#include "anim/tests/anim_world.h"
#include "anim/tests/drive_builder.h"

namespace tarvo::render::anim {
namespace {

using testing::AnimWorld;
using testing::BindingSpec;
using testing::EntryBlocks;
using testing::LaneBlocks;
using testing::plain;
using Block = std::vector<double>;
// Builds drives, entries and lanes from number blocks, runs the per-frame step at chosen times and
// compares the whole output block. A drive supplies a number that changes with time, an entry's
// bindings turn it into values, and lanes carry those values into a scene slot's paint and
// geometry. The block's first three numbers count reported entries, damaged surfaces and natively
// written entries; pairs of entry and class follow, then six numbers per surface. Steps build on
// each other, because a step reports what changed since the one before. The last tests call the
// stack-program and record functions without a scene.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class AnimStepTest : public ::testing::Test {
 protected:
  // Slot 0 is the root; the others are its children, given as x, y, width, height. Slot 1
  // therefore covers (0, 20) to (50, 50), and the damage rectangles expected below follow from
  // these numbers.
  AnimStepTest() {
    world.tree.add(0, -1, 0, 0, 400, 400);
    world.tree.add(1, 0, 0, 20, 50, 30);
    world.tree.add(2, 0, 100, 100, 10, 10);
    world.tree.add(3, 0, 200, 200, 10, 10);
  }
  AnimEntries& entries() { return world.anim.entries; }
  Block step(double t) {
    world.anim.step.step(t);
    return world.anim.step.outputBlock();
  }
  // A drive of one value from `from` to `to` over 100 ms, starting at 0.
  std::int32_t drive(double from, double to) {
    // One timing segment without samples, which runs linearly: drive(0, 255) is 127.5 at 50 ms and
    // finishes at 100 ms.
    return testing::DriveBlocks(0, {from}).timing(0, from, to, 100).createIn(world.anim.drives);
  }
  AnimWorld world;
};

TEST_F(AnimStepTest, PaintFloatsOutputBlockAndFinishing) {
  const double colour = 0xFF336699u;
  const auto d = drive(0, 100);
  // Value 0 is the constant colour. Value 1 comes from source -3, which reads a drive: the params
  // name the drive and the index of its value.
  const auto e = EntryBlocks(-1, -1, {testing::constant(colour), {-3, 0, {double(d), 0}}}).createIn(entries());
  LaneBlocks lanes;
  lanes.colour = 0;
  lanes.triples = {0, 1, 1};  // x = value 1
  lanes.setOn(entries(), e);
  EXPECT_EQ(world.anim.entries.fillClassOf(e), -1) << "values are 0 until the first step";
  EXPECT_EQ(step(0), (Block{1, 0, 0, 0, double(e), 1})) << "the fill class changed: the script's";
  EXPECT_EQ(world.anim.entries.fillClassOf(e), 2);
  EXPECT_EQ(world.paint(1)[3], 0.0f);
  // At 50 ms x has gone from 0 to 50 with width 50, so the union spans 0 to 100 across while y
  // stays 20 to 50. The step to 100 ms then spans 50 to 150.
  EXPECT_EQ(step(50), (Block{0, 1, 1, 0, /*surface*/ 0, 0, 0, 20, 100, 50})) << "the union of bounds before and after";
  const float* paint = world.paint(1);
  EXPECT_EQ(std::vector<float>(paint, paint + 4),
            (std::vector<float>{float(0x33 / 255.0), float(0x66 / 255.0), float(0x99 / 255.0), 1.0f}));
  EXPECT_EQ(world.geometry(1)[0], 50);
  // The move must also reset the cached geometry key, or a reader could keep using geometry
  // computed for the old x.
  EXPECT_EQ(world.geometry(1)[scene::geometry::kCachedGeometryKey], -1);
  EXPECT_EQ(world.geometry(0)[scene::geometry::kGeometryStamp], world.anim.outputs.stamp()) << "ancestors stamped";
  EXPECT_EQ(step(50), (Block{0, 0, 0, 0})) << "nothing changed";
  EXPECT_EQ(step(100), (Block{1, 1, 1, 0, double(e), 3, 0, 0, 50, 20, 150, 50})) << "finished: class 3, written";
  EXPECT_EQ(step(120), (Block{1, 0, 0, 0, double(e), 3})) << "still finished, unchanged: reported only";
}

TEST_F(AnimStepTest, ClassOneEntries) {
  // Three different reasons for class 1, which hands the entry to the script: no lanes at all, a
  // skip byte, and a layout value that changed.
  const auto unbound = EntryBlocks(-1, -1, {}).createIn(entries());
  const auto skipped = EntryBlocks(-1, -1, {testing::constant(1)}).createIn(entries());
  LaneBlocks{}.setOn(entries(), skipped);
  const auto d = drive(5, 10);
  const auto layout = EntryBlocks(-1, -1, {{-3, 0, {double(d), 0}}}).createIn(entries());
  LaneBlocks layoutLanes;
  layoutLanes.slot = 2;
  layoutLanes.layouts = {0};
  // This triple would move slot 2 to the drive's value if the entry were written natively, so an
  // unchanged x at the end proves that it was not.
  layoutLanes.triples = {0, 0, 1};
  layoutLanes.setOn(entries(), layout);
  entries().skips()[skipped] = 2;
  const double x = world.geometry(2)[0];
  EXPECT_EQ(step(0), (Block{3, 0, 0, 0, double(unbound), 1, double(skipped), 1, double(layout), 1}))
      << "unbound, skip byte 2 and a changed layout value";
  EXPECT_EQ(step(10), (Block{2, 0, 0, 0, double(skipped), 1, double(layout), 1})) << "unbound without bindings: once";
  EXPECT_EQ(world.geometry(2)[0], x) << "class 1 writes nothing";
}

TEST_F(AnimStepTest, FillClassChangesNeedTheScript) {
  const auto e = EntryBlocks(-1, -1, {plain(0)}).createIn(entries());
  // Seeds an opaque colour before the lanes are set, so that the translucent input further down is
  // a change of fill class and not just of colour.
  entries().at(e).values[0] = 0xFF000000u;
  LaneBlocks lanes;
  lanes.colour = 0;
  lanes.setOn(entries(), e);
  step(0);
  // A new input reaches the entry through its snapshot, and inputsReady is set again ahead of each
  // step that should read one.
  entries().at(e).inputsReady = 1;
  entries().at(e).snapshotInputs[0] = 0x80FF0000u;  // translucent now
  EXPECT_EQ(step(1), (Block{1, 0, 0, 0, double(e), 1}));
  EXPECT_EQ(entries().fillClassOf(e), 1);
  EXPECT_EQ(world.paint(1)[0], 0.0f) << "nothing written";
  entries().at(e).inputsReady = 1;
  entries().at(e).snapshotInputs[0] = 0x80FFFFFFu;  // same class, new colour: native
  EXPECT_EQ(step(2)[2], 1);
  // Green goes from 0 to 255 between the red and the white input, so this float shows that the
  // second colour was written.
  EXPECT_EQ(world.paint(1)[1], 1.0f);
  entries().at(e).inputsReady = 1;
  entries().at(e).snapshotInputs[0] = 0x00FFFFFFu;  // alpha 0: the script's
  EXPECT_EQ(step(3), (Block{1, 0, 0, 0, double(e), 1}));
  EXPECT_EQ(entries().fillClassOf(e), -1);
}

TEST_F(AnimStepTest, DamageUnionsPerSurface) {
  // The drive lasts 100 ms, so opacity is 0.5, 0.6 and 0.7 at the three steps checked below, and
  // each step has a change to report.
  const auto d = drive(0, 10);
  auto bound = [&](std::int32_t slot, std::int32_t surface) {
    const auto e = EntryBlocks(-1, -1, {{-3, 0, {double(d), 0}}}).createIn(entries());
    LaneBlocks lanes;
    lanes.slot = slot;
    lanes.surface = surface;
    lanes.triples = {36, 0, 1};  // opacity: moves nothing
    lanes.setOn(entries(), e);
    return e;
  };
  bound(2, 0);
  bound(3, 0);
  const auto other = bound(1, 2);
  step(0);
  // Slots 2 and 3 share surface 0, and their boxes (100, 100, 110, 110) and (200, 200, 210, 210)
  // join into one record. Slot 1 lies on surface 2 and gets a record of its own.
  EXPECT_EQ(step(5), (Block{0, 2, 3, 0, 0, 0, 100, 100, 210, 210, 2, 0, 0, 20, 50, 50}));
  world.extents.answers[3] = {false, 0, 0, 0, 0};
  EXPECT_EQ(step(6), (Block{0, 2, 3, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 20, 50, 50})) << "an unbounded extent: whole";
  entries().drop(other);
  EXPECT_EQ(step(7), (Block{0, 1, 2, 0, 0, 1, 0, 0, 0, 0})) << "a surface without damage is left out";
}

TEST_F(AnimStepTest, ReplacedNodesAreUnbound) {
  const auto d = drive(0, 10);
  const auto e = EntryBlocks(-1, -1, {{-3, 0, {double(d), 0}}}).createIn(entries());
  LaneBlocks{}.setOn(entries(), e);
  step(0);
  // Lanes belong to the node they were set on, not merely to its slot. A different identity in
  // slot 1 stands for a replaced node; the step must notice it, clear the binding and the slot's
  // lane count, and give the entry back to the script.
  world.tree.node(1).identity = 555;
  EXPECT_EQ(step(5), (Block{1, 0, 0, 0, double(e), 1}));
  EXPECT_EQ(entries().at(e).lanesBound, 0);
  EXPECT_EQ(entries().slotOf(e), -1);
  EXPECT_EQ(entries().laneCounts()[1].count, 0);
}

TEST_F(AnimStepTest, DroppedDrivesKeepTheLastColour) {
  const auto red = drive(0, 255);
  // Source -4 builds a colour from four pairs for red, green, blue and alpha. A pair names a drive
  // and a value index, or holds -1 and a constant, so here green and blue are 0 and alpha is 1. At
  // 50 ms red is 127.5, which rounds to 128, or 0x80.
  const auto e = EntryBlocks(-1, -1, {{-4, 0, {double(red), 0, -1, 0, -1, 0, -1, 1}}, {-3, 0, {double(red), 0}}})
                     .createIn(entries());
  step(0);
  step(50);
  EXPECT_EQ(entries().at(e).values[0], double(0xFF800000u)) << "127.5 rounds half up";
  world.anim.drives.drop(red);
  // The new drive holds 7 at the index the entry still refers to. Without the serial check the
  // entry would read 7 instead of keeping its last values.
  const auto other = drive(7, 7);
  EXPECT_EQ(other, red) << "the index comes back with a new serial";
  step(60);
  EXPECT_EQ(entries().at(e).values, (std::vector<double>{double(0xFF800000u), 127.5}));
}

TEST(StackPrograms, Interpolation) {
  // The last two arguments pick the behaviour left and right of the stops: 0 extends the line, 1
  // clamps to the end output, 2 returns x itself. For x = 150 that gives 1.5, 1 and 150.
  const double in[] = {0, 100}, out[] = {0, 1};
  const struct {
    double x;
    int left, right;
    double expected;
  } cases[] = {{150, 0, 0, 1.5},  {150, 1, 1, 1},   {150, 2, 2, 150}, {-50, 1, 1, 0},
               {-50, 0, 0, -0.5}, {-50, 2, 0, -50}, {50, 1, 1, 0.5}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(interpolate(c.x, in, out, 2, c.left, c.right), c.expected) << c.x << " " << c.left << c.right;
  const double flatOut[] = {3, 3}, sameIn[] = {5, 5}, three[] = {0, 10, 20}, threeOut[] = {0, 100, 0};
  EXPECT_EQ(interpolate(-1e9, in, flatOut, 2, 0, 0), 3);
  // With two equal stops there is no slope to divide by: x up to the stop yields the first output,
  // and x beyond it the last.
  EXPECT_EQ(interpolate(5, sameIn, out, 2, 0, 0), 0);
  EXPECT_EQ(interpolate(5.1, sameIn, out, 2, 0, 0), 1);
  EXPECT_EQ(interpolate(15, three, threeOut, 3, 0, 0), 50);
  EXPECT_EQ(interpolate(7, in, out, 1, 0, 0), 0) << "one stop";
  const double infIn[] = {-INFINITY, 0};
  EXPECT_EQ(interpolate(-4, infIn, out, 2, 0, 0), 4) << "r = -y from minus infinity";
}

TEST(StackPrograms, ColourInterpolationWraps) {
  const double in[] = {0, 1};
  // Four numbers per stop, red, green, blue and alpha. Halfway, red is 100 (0x64) and green 50
  // (0x32). At x = 2 the line is extended, so red reaches 400 and keeps its low eight bits: 400 -
  // 256 = 144, or 0x90.
  const double colours[] = {0, 0, 0, 255, 200, 100, 0, 255};
  EXPECT_EQ(interpolateColour(0.5, in, colours, 2), double(0xFF643200u));
  EXPECT_EQ(interpolateColour(2, in, colours, 2), double(0xFF90C800u)) << "400 wraps to 144, 200 stays";
}

TEST(StackPrograms, OperationsOnTheSharedStack) {
  // (source + 2) * 3, clamped to [0, 10] by an interpolation, then max with 4.
  const std::vector<std::int32_t> ops{0, 1, 2, 1, 4, 7, 2, 1, 1, 1, 11};
  const std::vector<double> constants{2, 3, 0, 10, 0, 10, 4};
  std::vector<double> stack(3);
  // The 8 counts operations, not words: the interpolation, code 7, carries its stop count and two
  // edge modes inline. Source 1 gives (1 + 2) * 3 = 9, source 5 gives 21 clamped to 10, and source
  // -5 gives -9, clamped to 0 and raised to 4.
  EXPECT_EQ(runStackProgram(ops, constants, 0, 8, 0, 1, 0, stack).value, 9);
  EXPECT_EQ(runStackProgram(ops, constants, 0, 8, 0, 5, 0, stack).value, 10);
  EXPECT_EQ(runStackProgram(ops, constants, 0, 8, 0, -5, 0, stack).value, 4);
  // Code 9 pushes a timing curve; its done flag joins the run's.
  const std::vector<std::int32_t> curve{9, 1};
  // Start 0, from 0, to 10 and duration 100, then the control points. The curve is symmetric, so
  // half the time gives half the way, which is 5.
  const std::vector<double> bezier{0, 0, 10, 100, 0.3333333333333333, 0, 0.6666666666666666, 1, 0};
  const StackRun running = runStackProgram(curve, bezier, 0, 1, 0, 0, 50, stack);
  EXPECT_FALSE(running.done);
  EXPECT_DOUBLE_EQ(running.value, 5);
  EXPECT_TRUE(runStackProgram(curve, bezier, 0, 1, 0, 0, 100, stack).done);
  const std::vector<std::int32_t> wrap{0, 6};
  const std::vector<double> period{360};
  // The remainder takes the sign of the period, so -90 becomes 270. The division below by a zero
  // constant yields 0 rather than infinity.
  EXPECT_EQ(runStackProgram(wrap, period, 0, 2, 0, -90, 0, stack).value, 270);
  const std::vector<std::int32_t> divide{0, 1, 5};
  const std::vector<double> zero{0};
  EXPECT_EQ(runStackProgram(divide, zero, 0, 3, 0, 7, 0, stack).value, 0);
}

TEST(AnimRecords, FillClassesAndIndices) {
  const struct {
    double colour;
    std::int32_t fill;
  } cases[] = {{double(0x00FFFFFFu), -1},
               {double(0x80000000u), 1},
               {double(0xFF000000u), 2},
               {kNaN, -1},
               {INFINITY, -1},
               {-16777216.0, 2},
               {-2147483648.0 - 16777216.0 * 0, 1},
               {4294967296.0 + 0xFF000000u, 2}};
  // The colour is reduced to 32 bits first, so -16777216 is read as 0xFF000000 and counts as
  // opaque. Alpha 0 and non-finite numbers give -1, partial alpha 1, full alpha 2.
  for (const auto& c : cases) EXPECT_EQ(fillClass(c.colour), c.fill) << c.colour;
  // NaN becomes 0, fractions are cut toward zero, and values out of range stop at the 32-bit
  // limits, where a plain cast would be undefined.
  EXPECT_EQ(indexFromDouble(kNaN), 0);
  EXPECT_EQ(indexFromDouble(-2.9), -2);
  EXPECT_EQ(indexFromDouble(1e300), 2147483647);
  EXPECT_EQ(indexFromDouble(-1e300), -2147483647 - 1);
}

}  // namespace
}  // namespace tarvo::render::anim
