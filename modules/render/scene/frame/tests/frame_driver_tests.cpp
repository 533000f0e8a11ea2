/*
 * Runs whole frames of the driver against a fake world and checks both the status number that
 * comes back and the marks the frame leaves behind. A test arranges node geometry, config values,
 * surface records and animation output, calls frame with a frame time and a present time, then
 * reads the same tables and the world's recorded walks, submits and presents. The table of cases
 * covers the statuses 0 to 9, from a frame that does not start to one that paints. The later tests
 * cover damage, scroll drives, continuing hosts, zoom overlays and projection replay.
 */
#include "scene/frame/frame_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "frame_world.h"
#include "gfx/op_log_canvas.h"
#include "layout/box/box_geometry.h"

namespace tarvo::render::scene {
namespace {

namespace c = frame_config;
namespace s = frame_surface;
namespace g = geometry;
using testing::FrameWorld;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A root with two children, armed with one surface whose whole area needs paint.
struct ArrangedFrame {
  // The nodes form a chain: node 2 hangs under node 1, which hangs under the root. In root
  // coordinates node 1 covers 10 to 60 on both axes and node 2 covers 15 to 35, numbers that later
  // tests rely on.
  ArrangedFrame() {
    world.tree.add(0, -1, 0, 0, 200, 200);
    world.tree.add(1, 0, 10, 10, 50, 50);
    world.tree.add(2, 1, 5, 5, 20, 20);
    // The world is given the address of a member of this struct, so an ArrangedFrame has to stay
    // where it was built and must not be copied or moved.
    world.canvases[FrameWorld::kCanvas] = &canvas;
    world.arm();
    world.damageAll(0);
  }
  FrameWorld world;
  gfx::OpLogCanvas canvas{200, 200};
};

// One row of the status table. The arrange step changes an already armed world just before the
// frame runs, and check looks at what the frame left behind once the status has been compared.
struct StatusCase {
  const char* name;
  std::function<void(FrameWorld&)> arrange;
  double frameTime, presentTime;
  std::int32_t status;
  std::function<void(FrameWorld&)> check;
};

void noCheck(FrameWorld&) {}

// Appends one animated entry and grows the class table to the same length, because a slot list
// longer than the class list ends the frame fatally. The entry is the last one, n - 1, so repeated
// calls keep the earlier entries.
void classEntry(FrameWorld& w, std::uint8_t cls, std::uint8_t dirty, std::int32_t slot = -1) {
  w.animation.slots.push_back(slot);
  const auto n = static_cast<std::int32_t>(w.animation.slots.size());
  w.frame.resizeClasses(n);
  w.frame.classes()[n - 1] = cls;
  w.frame.dirty()[n - 1] = dirty;
}

class FrameStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(FrameStatus, ArrangedTablesGiveTheStatus) {
  ArrangedFrame frame;
  FrameWorld& w = frame.world;
  GetParam().arrange(w);
  EXPECT_EQ(w.driver.frame(GetParam().frameTime, GetParam().presentTime), GetParam().status);
  GetParam().check(w);
  // Whatever the status, the driver is back at rest.
  EXPECT_EQ(w.frame.currentSurface(), -1);
  EXPECT_EQ(w.driver.painting(), 0);
  EXPECT_EQ(w.walkGlobals.projectionTarget, 0);
  EXPECT_EQ(w.walkGlobals.projecting, 0);
}

const StatusCase kStatusCases[] = {
    {"Disarmed",
     [](FrameWorld& w) {
       w.config()[c::kArmed] = 0;
       // Both values start at 5 so that the zeros checked below prove that even a disarmed frame
       // clears them.
       w.config()[c::kProgramCheck] = w.config()[c::kDriveRanOut] = 5;
     },
     1, 1, 0,
     [](FrameWorld& w) {
       EXPECT_EQ(w.config()[c::kProgramCheck], 0);
       EXPECT_EQ(w.config()[c::kDriveRanOut], 0);
       EXPECT_EQ(w.config()[c::kFrames], 0);
       EXPECT_TRUE(w.walks.empty());
     }},
    {"NoSceneArrays", [](FrameWorld& w) { w.arrays.tree = nullptr; }, 1, 1, 0,
     [](FrameWorld& w) { EXPECT_TRUE(w.layoutPasses.empty()); }},
    {"WatchedNaNAgainstInfinityIsUnchanged",
     [](FrameWorld& w) {
       double* watch = w.frame.resizeWatch(2);
       // With two pairs the first two doubles hold one side and the last two the other, so index 0
       // is compared with index 2 and index 1 with index 3. Here that is NaN against infinity and
       // 3 against 3.
       watch[0] = kNaN, watch[2] = kInf;
       watch[1] = 3, watch[3] = 3;
     },
     1, 1, 9, [](FrameWorld& w) { EXPECT_EQ(w.config()[c::kWatchStopped], 0); }},
    {"WatchedNumberAgainstNaNChanged",
     [](FrameWorld& w) {
       double* watch = w.frame.resizeWatch(1);
       // A single pair puts the two sides next to each other. The number 1 against NaN counts as a
       // change and stops the frame before it is counted in kFrames.
       watch[0] = 1, watch[1] = kNaN;
     },
     1, 1, 1,
     [](FrameWorld& w) {
       EXPECT_EQ(w.config()[c::kWatchStopped], 1);
       EXPECT_EQ(w.config()[c::kFrames], 0);
     }},
    {"SceneTimeAtItsLimit", [](FrameWorld& w) { w.config()[c::kSceneTimeLimit] = 5; }, 5, 5, 1,
     [](FrameWorld& w) { EXPECT_EQ(w.config()[c::kSceneTime], 5); }},
    {"NaNLimitsNeverStop",
     [](FrameWorld& w) { w.config()[c::kSceneTimeLimit] = w.config()[c::kFrameTimeLimit] = kNaN; }, 5, 5, 9, noCheck},
    {"StopTimeReached", [](FrameWorld& w) { w.surface(0)[s::kStopTime] = 4; }, 1, 4, 1, noCheck},
    {"ProgramCheckAnswered", [](FrameWorld& w) { w.animation.check = 2; }, 1, 1, 1,
     [](FrameWorld& w) {
       // The program's answer is stored as it came, here 2, and the frame stops before it is
       // counted.
       EXPECT_EQ(w.config()[c::kProgramCheck], 2);
       EXPECT_EQ(w.config()[c::kFrames], 0);
     }},
    {"DirtyActiveEntryOfStoppingClass", [](FrameWorld& w) { classEntry(w, 0x1 | 0x10, 1); }, 1, 1, 1,
     [](FrameWorld& w) { EXPECT_EQ(w.animation.prepares, 0); }},
    {"FirstPhaseStepNeedsTheScript",
     [](FrameWorld& w) {
       classEntry(w, 0x1, 1);
       w.animation.out[0] = 1;
     },
     1, 1, 2,
     [](FrameWorld& w) {
       EXPECT_EQ(w.animation.prepares, 1);
       // Preparing the entry has already used up its dirty mark by the time the step asks for the
       // script, so a frame that ends with status 2 does not give the mark back.
       EXPECT_EQ(w.frame.dirty()[0], 0);
       EXPECT_EQ(w.frame.results()[0], 0);
     }},
    {"FirstLayoutStageFailsOnSecondSurface",
     [](FrameWorld& w) {
       w.arm(2);
       // The pass is called with a surface index and fails for index 1 alone. Surface 0 gets
       // through, and the failing index is what the frame reports in kFailedLayoutSurface.
       w.layoutPass = [](int l) { return l != 1; };
     },
     1, 1, 3, [](FrameWorld& w) { EXPECT_EQ(w.config()[c::kFailedLayoutSurface], 1); }},
    {"SecondPhaseStepNeedsTheScript",
     [](FrameWorld& w) {
       classEntry(w, 0x2, 0);
       w.animation.finished = 1;
     },
     1, 1, 4, noCheck},
    {"SecondLayoutStageFails", [](FrameWorld& w) { w.layoutPass = [&w](int) { return w.layoutPasses.size() < 2; }; }, 1,
     1, 5, [](FrameWorld& w) { EXPECT_EQ(w.config()[c::kFailedLayoutSurface], 0); }},
    {"NoDeviceContext", [](FrameWorld& w) { w.hasGpu = false; }, 1, 1, 6, noCheck},
    {"DeviceLostByte", [](FrameWorld& w) { w.gpu.lost = 1; }, 1, 1, 6, noCheck},
    {"DeviceFailed", [](FrameWorld& w) { w.gpu.status = 1; }, 1, 1, 6, noCheck},
    {"DeviceReportsLost", [](FrameWorld& w) { w.deviceLost = true; }, 1, 1, 6, noCheck},
    {"InFlightCountFailed", [](FrameWorld& w) { w.inFlight = -1; }, 1, 1, 6, noCheck},
    {"HandOverTimeReached", [](FrameWorld& w) { w.surface(0)[s::kHandOverTime] = 1; }, 1, 1, 6, noCheck},
    {"RepaintDueWithoutNeedingPaint",
     [](FrameWorld& w) {
       w.arm(2);
       w.damageAll(0);
       // Surface 1 has no damage of its own, but its repaint time of 0.5 has passed at frame time
       // 1, and that alone gives status 6.
       w.surface(1)[s::kRepaintArmed] = 1;
       w.surface(1)[s::kRepaintTime] = 0.5;
     },
     1, 1, 6, noCheck},
    {"InFlightLimitReached", [](FrameWorld& w) { w.inFlight = 2; }, 1, 1, 7,
     [](FrameWorld& w) {
       // Two submits in flight stop the frame ahead of painting: the stop is counted, while the
       // paint stage counter stays at 0.
       EXPECT_EQ(w.config()[c::kInFlightStops], 1);
       EXPECT_EQ(w.config()[c::kPaintStages], 0);
     }},
    {"NoSurfaceNeedsPaint", [](FrameWorld& w) { w.surface(0)[s::kNeedsPaint] = 0; }, 1, 1, 8,
     [](FrameWorld& w) { EXPECT_EQ(w.submits, 0); }},
    {"EveryDamagePassFindsNothing",
     [](FrameWorld& w) {
       w.arm(2);
       for (int i = 0; i < 2; ++i) {
         // The damage at 500 to 600 lies outside the 200 by 200 root. The paint stage therefore
         // begins and is counted, finds nothing to walk on either surface, and clears their need
         // for paint without a submit.
         w.damage.add(w.accumulatorOf(i), 0, DamageRect::of(500, 500, 600, 600));
         w.surface(i)[s::kNeedsPaint] = 1;
       }
     },
     1, 1, 8,
     [](FrameWorld& w) {
       EXPECT_EQ(w.surface(0)[s::kNeedsPaint], 0);
       EXPECT_EQ(w.surface(1)[s::kNeedsPaint], 0);
       EXPECT_TRUE(w.walks.empty());
       EXPECT_EQ(w.submits, 0);
       EXPECT_TRUE(w.presents.empty());
       EXPECT_EQ(w.config()[c::kPaintStages], 1);
     }},
    {"PaintedSubmittedPresented", [](FrameWorld& w) { w.surface(0)[s::kPresentGroup] = 3; }, 1, 2, 9,
     [](FrameWorld& w) {
       ASSERT_EQ(w.presents.size(), 1u);
       // Present group 3 turns into the bit 1 << 3 = 8, which is the first number of the pair.
       EXPECT_EQ(w.presents[0], std::make_pair(8, 1));
       EXPECT_EQ(w.config()[c::kSubmitted], 1);
       EXPECT_EQ(w.config()[c::kPresented], 1);
       EXPECT_EQ(w.surface(0)[s::kPresentedCount], 1);
       EXPECT_EQ(w.surface(0)[s::kPainted], 1);
       EXPECT_EQ(w.surface(0)[s::kPaintedFlag], 1);
       // The surface keeps the present time, 2, and not the frame time, 1; the two differ in this
       // case so that a mix-up would show.
       EXPECT_EQ(w.surface(0)[s::kLastPresentTime], 2);
       EXPECT_EQ(w.surface(0)[s::kNeedsPaint], 0);
       EXPECT_EQ(w.surface(0)[s::kWalks], 3);  // the root's two descendants, plus one
       EXPECT_EQ(w.imports.paintedImages, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 1}}));
     }},
    {"PresentRefused", [](FrameWorld& w) { w.presentAnswer = 0; }, 1, 1, 9,
     [](FrameWorld& w) {
       // A refusal does not change the status. The frame still counts as presented in the config,
       // but the surface's own count stays at 0.
       EXPECT_EQ(w.config()[c::kRefusedPresents], 1);
       EXPECT_EQ(w.surface(0)[s::kPresentedCount], 0);
       EXPECT_EQ(w.config()[c::kPresented], 1);
     }},
    {"SubmitAsksForAnotherPaint",
     [](FrameWorld& w) {
       w.submitAnswer = {1, 2};
     },
     1, 1, 9,
     [](FrameWorld& w) {
       EXPECT_EQ(w.config()[c::kResubmits], 1);
       // The paint went through and gave status 9, yet the surface is marked again so that the
       // following frame paints it once more.
       EXPECT_EQ(w.surface(0)[s::kNeedsPaint], 1);
     }},
};

// GoogleTest builds each test's name from the case name, so a new row needs a unique name made of
// letters and digits, without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Table, FrameStatus, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST(FrameDriver, AnimatedEntryBeyondTheClassListIsFatal) {
  ArrangedFrame frame;
  // Two entries against a class list of one: the second entry has no class to look up.
  frame.world.animation.slots = {-1, -1};
  frame.world.frame.resizeClasses(1);
  // The death test runs the frame in a child process, so the abort does not end the test program.
  EXPECT_DEATH(frame.world.driver.frame(1, 1),
               "tarvo native: an animated entry created while the native frame is armed");
}

TEST(FrameDriver, EntryHeldUnderAHiddenGrandparentIsNotActive) {
  ArrangedFrame frame;
  FrameWorld& w = frame.world;
  w.tree.geometry(0)[g::kOpacity] = 0;
  // The entry's slot is node 2, so the zero opacity has to be found two parents up, at the root.
  // The dirty mark would otherwise make the entry active.
  classEntry(w, 0x1 | 0x8, 1, 2);
  EXPECT_EQ(w.driver.frame(1, 1), 9);
  EXPECT_EQ(w.frame.results()[0], 1);
  EXPECT_EQ(w.animation.prepares, 0);
  EXPECT_TRUE(w.animation.steps.empty());  // nothing active, no drive running
}

TEST(FrameDriver, AnimationDamageAndSurfaceIdsReachTheirSurfaces) {
  ArrangedFrame frame;
  FrameWorld& w = frame.world;
  w.arm(2);
  w.animation.running = true;
  // One damage record for surface id 101 (the second surface), then surface id 100.
  w.animation.out = {0, 1, 7, 1, 101, 0, 10, 20, 30, 40, 100};
  EXPECT_EQ(w.driver.frame(1, 1), 9);
  EXPECT_EQ(w.config()[c::kAnimStepTally], 14);  // both phases stepped
  // The closing 100 in the output names surface 0, which gets the layout request and the animated
  // mark. The damage record for id 101 leaves the animated mark of surface 1 at 0.
  EXPECT_EQ(w.surface(0)[s::kLayoutRequested], 1);
  EXPECT_EQ(w.surface(0)[s::kAnimated], 1);
  EXPECT_EQ(w.surface(1)[s::kAnimated], 0);
  // Both surfaces painted: the second with its record's damage as the paint clip.
  ASSERT_EQ(w.walkClips.size(), 2u);
  EXPECT_EQ(w.walkClips[1], (std::array<double, 5>{1, 10, 20, 30, 40}));
}

// A surface's buffers take turns, so the buffer a pass paints last saw the frame before the last
// one: each pass also repaints what the pass before it painted (into the other buffer). Without
// that, a fade's last step stays in one buffer and the surface shows it every other frame.
TEST(FrameDriver, EachPassAlsoRepaintsWhatTheLastPassPainted) {
  ArrangedFrame frame;
  FrameWorld& w = frame.world;
  w.buffersTakeTurns = true;
  // Runs one pass with the given damage and returns the clip of its walk. A walk without a clip
  // comes back as infinite edges, so a whole repaint compares like any other rectangle.
  auto passWith = [&](const DamageRect& damage, double t) {
    w.damage.add(w.accumulatorOf(0), 0, damage);
    w.surface(0)[s::kNeedsPaint] = 1;
    EXPECT_EQ(w.driver.frame(t, t), 9);
    const PaintWalkParameters& walk = w.walks.back();
    return walk.hasClip ? std::array<double, 4>{walk.clip.left, walk.clip.top, walk.clip.right, walk.clip.bottom}
                        : std::array<double, 4>{-kInf, -kInf, kInf, kInf};
  };
  const std::array<double, 4> whole{-kInf, -kInf, kInf, kInf};
  struct Pass {
    DamageRect damage;
    std::array<double, 4> painted;
  };
  // What is painted is the box around this pass's damage and the damage of the pass before, not
  // the area that pass painted. The third pass joins 10..20 with 100..120 into 10..120, though the
  // second painted everything; the fourth is back to 100..120. The last joins (100, 100, 120, 120)
  // with (0, 180, 5, 190) into (0, 100, 120, 190).
  const Pass passes[] = {
      {DamageRect::whole(), whole},
      {DamageRect::of(10, 10, 20, 20), whole},  // the other buffer missed the whole first pass
      {DamageRect::of(100, 100, 120, 120), {10, 10, 120, 120}},
      {DamageRect::of(100, 100, 120, 120), {100, 100, 120, 120}},
      {DamageRect::of(0, 180, 5, 190), {0, 100, 120, 190}},
  };
  double t = 1;
  // The passes share one world and build on each other, so their order matters. The time goes up
  // by one per pass and also names the failing pass in the trace.
  for (const Pass& pass : passes) {
    SCOPED_TRACE(t);
    EXPECT_EQ(passWith(pass.damage, t), pass.painted);
    t += 1;
  }
}

// Positions (10, 20, 30) from scene time 0, one per time unit, on the vertical scroll of node 1.
class ScrollDriveTimeline : public ::testing::Test {
 protected:
  ScrollDriveTimeline() {
    w.frame.resizeScrollDrives(1);
    // The arguments are drive 0, surface 0, node 1, vertical, start time 0, step 1, offset 0, no
    // hold and three positions. The returned pointer is where the positions are written.
    double* positions = w.frame.setScrollDrive(0, 0, 1, 0, 0, 1, 0, 0, 3);
    positions[0] = 10, positions[1] = 20, positions[2] = 30;
    // With no paint pending, the status tells whether the drive moved anything: 8 when the scroll
    // stayed put, 9 when it changed and caused a paint.
    w.surface(0)[s::kNeedsPaint] = 0;
  }
  double scrollY() { return w.tree.geometry(1)[g::kScrollY]; }
  ArrangedFrame frame;
  FrameWorld& w = frame.world;
};

TEST_F(ScrollDriveTimeline, PositionsApplyAtHalfStepsAndRunningOutStopsTheFrame) {
  EXPECT_EQ(w.driver.frame(0.4, 0.4), 8);
  EXPECT_EQ(scrollY(), 0);
  EXPECT_EQ(w.frame.driveState()[0], 0);

  // The number of positions due is floor(time + 0.5), and driveState[0] keeps it. At 0.4 it is 0
  // and nothing moves; at 0.5 it is 1 and the first position, 10, applies; at 3.5 it is 4, one
  // more than the list holds.
  EXPECT_EQ(w.driver.frame(0.5, 0.5), 9);
  EXPECT_EQ(scrollY(), 10);
  EXPECT_EQ(w.frame.driveState()[0], 1);
  EXPECT_EQ(w.frame.driveState()[1], 0.5);
  EXPECT_EQ(w.config()[c::kGeometryCounter], 1);
  EXPECT_EQ(w.tree.geometry(1)[g::kGeometryStamp], 1);
  EXPECT_EQ(w.tree.geometry(0)[g::kCachedGeometryKey], -1);
  EXPECT_EQ(w.tree.geometry(2)[g::kGeometryStamp], 0);  // only the node and its ancestors

  // Running out stops the frame before any scroll is written, so positions 20 and 30, which were
  // skipped over, are not applied late and the scroll stays at 10.
  EXPECT_EQ(w.driver.frame(3.5, 3.5), 1);
  EXPECT_EQ(scrollY(), 10);
  EXPECT_EQ(w.config()[c::kDriveRanOut], 1);
  // The next frame clears the flag before it looks again.
  EXPECT_EQ(w.driver.frame(3.6, 3.6), 1);
  EXPECT_EQ(w.config()[c::kDriveRanOut], 1);
}

TEST_F(ScrollDriveTimeline, TheLastPositionAppliesAtItsOwnTime) {
  // floor(2.6 + 0.5) = 3, so the jump goes straight to the third position and leaves out the first
  // two.
  EXPECT_EQ(w.driver.frame(2.6, 2.6), 9);
  EXPECT_EQ(scrollY(), 30);
  EXPECT_EQ(w.frame.driveState()[0], 3);
  // Up to date from then on: the drive has nothing more to apply.
  EXPECT_EQ(w.driver.frame(3.5, 3.5), 8);
  EXPECT_EQ(w.config()[c::kDriveRanOut], 0);
}

TEST_F(ScrollDriveTimeline, HoldKeepsTheLastPosition) {
  double* positions = w.frame.setScrollDrive(0, 0, 1, 0, 0, 1, 0, 1, 3);
  positions[0] = 10, positions[1] = 20, positions[2] = 30;
  // At 3.5 four positions would be due of three. With hold set the drive settles on the last one
  // instead of stopping the frame, and by time 9 there is nothing left to change.
  EXPECT_EQ(w.driver.frame(3.5, 3.5), 9);
  EXPECT_EQ(scrollY(), 30);
  EXPECT_EQ(w.driver.frame(9, 9), 8);
  EXPECT_EQ(scrollY(), 30);
  EXPECT_EQ(w.config()[c::kDriveRanOut], 0);
}

TEST_F(ScrollDriveTimeline, VerticalOffsetAndUnchangedValues) {
  double* positions = w.frame.setScrollDrive(0, 0, 1, 0, 0, 1, 5, 1, 3);
  positions[0] = 10, positions[1] = 20, positions[2] = 30;
  // floor(2.5 + 0.5) = 3 selects position 30, and the vertical offset of 5 is taken off: 30 - 5 =
  // 25.
  EXPECT_EQ(w.driver.frame(2.5, 2.5), 9);
  EXPECT_EQ(scrollY(), 25);
  // Horizontal: the offset is ignored; a position equal to the current value marks nothing.
  w.frame.resizeScrollDrives(1);
  positions = w.frame.setScrollDrive(0, 0, 1, 1, 0, 1, 5, 1, 1);
  // If the offset counted here, the scroll would go to -5. It stays at 0, and the geometry counter
  // keeps the 1 from the vertical move.
  positions[0] = 0;
  EXPECT_EQ(w.driver.frame(2.5, 2.5), 8);
  EXPECT_EQ(w.tree.geometry(1)[g::kScrollX], 0);
  EXPECT_EQ(w.config()[c::kGeometryCounter], 1);
}

TEST(FrameDriver, HostContinuesSwapAndEmpty) {
  ArrangedFrame frame;
  FrameWorld& w = frame.world;
  w.driver.collectingHostContinues() = {1, 2};
  // The call publishes the collected list, returns its length and leaves the collecting list
  // empty, which is why a second call returns 0.
  EXPECT_EQ(w.driver.hostContinues(), 2);
  EXPECT_EQ(w.driver.publishedHostContinues(), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(w.driver.hostContinues(), 0);
}

TEST(FrameDriver, ContinuingHostsDamageTheirSurface) {
  ArrangedFrame frame;
  FrameWorld& w = frame.world;
  w.arm();
  // This damage lies clear of node 1, which covers 10 to 60, so the rectangle read at the end can
  // come from the continuing host alone.
  w.damage.add(w.accumulatorOf(0), 0, DamageRect::of(100, 100, 150, 150));
  w.surface(0)[s::kNeedsPaint] = 1;
  // As if node 1's host asked to continue during the walk.
  w.driver.collectingHostContinues() = {1};
  EXPECT_EQ(w.driver.frame(1, 1), 9);
  EXPECT_EQ(w.surface(0)[s::kHostContinues], 1);
  EXPECT_EQ(w.surface(0)[s::kNeedsPaint], 1);  // node 1's rect waits for the next pass
  w.damage.read(w.accumulatorOf(0), 0);
  // Node 1's left edge is 10 and its right edge 10 + 50 = 60. The 100 to 150 damage was used up by
  // the pass.
  EXPECT_EQ(w.damage.out()[1], 10);
  EXPECT_EQ(w.damage.out()[3], 60);
}

class OverlayDrawing final : public bind::RefCounted {};

// The clip lines of a log, in order.
std::vector<std::string> clipLines(const gfx::OpLogCanvas& canvas) {
  std::vector<std::string> clips;
  // The tail from " clip=" on is left out of the comparison. On a line without it, find gives npos
  // and substr keeps the whole line.
  for (const std::string& line : canvas.lines())
    if (line.rfind("clip", 0) == 0) clips.push_back(line.substr(0, line.find(" clip=")));
  return clips;
}

// A zoom overlay of the root, drawn after the walk at scale 2: clipped to each of its clip
// nodes as box painting clips a box (the node's radii and its own corner smoothing), then to
// its own rectangle and radius registers with smoothed corners; fit places the drawing at the
// rectangle's corner, cover centres it over the rectangle.
TEST(FrameDriver, ZoomOverlaysClipToTheirNodesAndSmoothedCornersThenFitOrCover) {
  for (const int cover : {0, 1}) {
    ArrangedFrame frame;
    FrameWorld& w = frame.world;
    // The last argument is the scale of 2, so the node and register numbers below appear doubled
    // on the canvas: radii 4, 3 and 6 become 8, 6 and 12.
    w.arm(1, 200, 200, 2);
    w.damageAll(0);
    for (int k = 0; k < 4; ++k) w.tree.geometry(1)[g::kRadii + k] = 4;
    w.tree.geometry(1)[g::kBorderSmoothing] = -1;  // plain rounded corners
    for (int k = 0; k < 4; ++k) w.tree.geometry(2)[g::kRadii + k] = 3;
    w.tree.geometry(2)[g::kBorderSmoothing] = 0.5;
    // Registers: x, y, width, height, a corner radius, opacity.
    w.animation.serial = 3;
    w.animation.registers = {20, 30, 50, 25, 6, 1};
    std::vector<double> input(layout::kZoomInputFixedDoubles + 2, -1);
    input[0] = cover;
    input[1] = 40, input[2] = 10;  // the drawing's size
    input[7] = 2;                  // two clip nodes
    // These are register numbers, not values: x, y, width and height come from registers 0 to 3,
    // and the four corners share register 4. Opacity comes from register 5. Fields left at -1 name
    // nothing.
    for (int k = 0; k < 4; ++k) input[8 + k] = k, input[12 + k] = 4;
    input[16] = 5;
    input[layout::kZoomInputFixedDoubles] = 1, input[layout::kZoomInputFixedDoubles + 1] = 2;
    auto drawing = bind::makeRef<OverlayDrawing>();
    ASSERT_TRUE(w.overlays.set(0, 9, 3, 1, drawing.get(), input.data()));
    ASSERT_EQ(w.driver.frame(16, 24), 9);

    gfx::OpLogCanvas expected{200, 200};
    const box::BoxRadii node1{8, 8, 8, 8}, node2{6, 6, 6, 6}, own{12, 12, 12, 12};
    // The boxes are in root coordinates times 2: node 1 at 10 with size 50 gives 20 and 100, node
    // 2 at 10 + 5 with size 20 gives 30 and 40. Smoothing of -1 logs a clipRRect, while 0.5 and 1
    // log a clipPath.
    box::clipRRect(expected, node1, gfx::ClipOp::kIntersect, false, 20, 20, 100, 100, -1);
    box::clipRRect(expected, node2, gfx::ClipOp::kIntersect, false, 30, 30, 40, 40, 0.5);
    box::clipRRect(expected, own, gfx::ClipOp::kIntersect, false, 40, 60, 100, 50, 1);
    std::vector<std::string> clips = clipLines(frame.canvas);
    // At least three lines are needed, or the end() - 3 in the erase would point before the start
    // of the vector.
    ASSERT_GE(clips.size(), 3u) << frame.canvas.text();
    clips.erase(clips.begin(), clips.end() - 3);  // the surface's paint clip comes first
    EXPECT_EQ(clips, clipLines(expected)) << "cover " << cover;
    EXPECT_EQ(clips[0].rfind("clipRRect", 0), 0u);
    EXPECT_EQ(clips[1].rfind("clipPath", 0), 0u);
    EXPECT_EQ(clips[2].rfind("clipPath", 0), 0u);

    // Fit: min(25 / 10, 50 / 40) = 1.25; cover: max(2.5, 1.25) = 2.5, centred.
    ASSERT_EQ(w.overlayDraws.size(), 1u);
    // The drawing is 40 by 10. Fit gives 40 * 1.25 * 2 = 100 by 25 from the corner (40, 60). Cover
    // gives 200 by 50 around the centre x = 90, so it runs from -10 to 190.
    const gfx::Rect want = cover ? gfx::Rect::makeLTRB(-10, 60, 190, 110) : gfx::Rect::makeLTRB(40, 60, 140, 85);
    EXPECT_EQ(w.overlayDraws[0].first, want) << "cover " << cover;
    EXPECT_EQ(w.overlayDraws[0].second, 1.f);
  }
}

TEST(FrameDriver, ProjectionSourcesReplayWithTheirMatrixAndOpacity) {
  ArrangedFrame frame;
  FrameWorld& w = frame.world;
  w.setFill(1, 1, 0, 0);
  w.driver.projectionBegin(FrameWorld::kCanvas);
  ProjectionSource half;
  half.slot = 1;
  half.ancestorOpacity = 0.5;
  half.totalMatrix = gfx::Matrix::translate(5, 7);
  half.state.flags = 0x2000;
  ProjectionSource whole = half;
  whole.ancestorOpacity = 1;
  // The sources are put in by hand between begin and end, in the place where a walk would collect
  // them. They replay in list order.
  w.walkGlobals.projectionSources = {half, whole};
  w.driver.projectionEnd();
  std::string names;
  for (const std::string& line : frame.canvas.lines()) names += line.substr(0, line.find(' ')) + " ";
  // The half-opaque source in a layer of alpha 0.5, the opaque one without; each under its
  // matrix, each painting its node.
  EXPECT_EQ(names, "save concat saveLayer drawRect restore restore save concat drawRect restore ")
      << frame.canvas.text();
  // Half of 255 is 127.5, which rounds to 128, or 80 in hex, so the layer's alpha shows up in the
  // log as #80.
  EXPECT_NE(frame.canvas.text().find("#80"), std::string::npos) << frame.canvas.text();
  EXPECT_TRUE(w.walkGlobals.projectionSources.empty());
  EXPECT_EQ(w.walkGlobals.projectionTarget, 0);
  EXPECT_EQ(w.walkGlobals.projecting, 0);
}

TEST(FrameDriver, ProjectionEndWithOnlyInvisibleSourcesDrawsNothing) {
  ArrangedFrame frame;
  FrameWorld& w = frame.world;
  w.driver.projectionBegin(FrameWorld::kCanvas);
  ProjectionSource source;
  source.slot = 1;
  source.ancestorOpacity = 0;
  w.walkGlobals.projectionSources.push_back(source);
  w.driver.projectionEnd();
  // Not even a save is logged, so the invisible source is skipped before the canvas is touched.
  // The list is emptied all the same.
  EXPECT_TRUE(frame.canvas.lines().empty());
  EXPECT_TRUE(w.walkGlobals.projectionSources.empty());
  EXPECT_EQ(w.walkGlobals.projectionTarget, 0);
}

}  // namespace
}  // namespace tarvo::render::scene
