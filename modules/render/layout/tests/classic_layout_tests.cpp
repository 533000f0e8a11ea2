// Classic layout transitions: the easing curves, memoised samples, the alternative frame flag
// and the stamps that tell cached drawings about a change.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "layout/classic_layout.h"
#include "layout/tests/layout_imports.h"
#include "module/render_module.h"
#include "scene/change_stamps.h"
#include "tests/scene_fixture.h"

namespace tarvo::render::testing {
namespace {

namespace g = scene::geometry;
namespace tf = scene::tree_flag;

// Besides linear (1), the expected values fit p squared (2), its mirror (3), a damped cosine (4)
// and a quadratic ease in and out for 0 and for numbers outside the known curves, here 7 and -3.
TEST(ClassicEasing, TheFiveCurves) {
  struct Case {
    std::int32_t easing;
    double p, expected;
  };
  // Used by the damped cosine case: at p = 0.1 the decay is exp(-0.6) and the angle 0.2 pi. At
  // 0.25 the cosine is zero, which gives exactly 1. At p = 1 the formula alone would give about
  // 0.9975, so the expected 1.0 shows that the curve is pinned at its end.
  const double pi = std::numbers::pi;
  for (const Case& c : std::vector<Case>{
           {1, 0.3, 0.3},
           {1, -0.5, -0.5},
           {2, 0.5, 0.25},
           {3, 0.5, 0.75},
           {4, 0.25, 1.0},
           {4, 0.1, 1 - std::exp(-0.6) * std::cos(0.2 * pi)},
           {4, 1.0, 1.0},
           {4, 1.5, 1.0},
           {0, 0.25, 0.125},
           {0, 0.75, 0.875},
           {7, 0.25, 0.125},
           {-3, 0.75, 0.875},
       }) {
    EXPECT_NEAR(layout::classicEase(c.easing, c.p), c.expected, 1e-12) << c.easing << " at " << c.p;
  }
}

class ClassicLayoutTest : public ::testing::Test {
 protected:
  // The fixture must be declared before the scene, which is built from its arrays. Both refer to
  // the same storage, so the tests read through the fixture what the transitions wrote through the
  // scene.
  SceneFixture fixture{8};
  scene::SceneArrays scene = fixture.arrays();
  scene::ChangeStamps stamps;
  layout::ClassicLayouts classic;
  double out[4] = {};

  void SetUp() override {
    fixture.add(0, -1, 0, 0, 400, 400);
    fixture.add(1, 0, 10, 20, 100, 50);
  }
  // Moves node 1 from (0, 0, 100, 50) to (100, 200, 300, 150), starting at time 1000. With the
  // defaults it is linear and ends at 1100.
  void start(std::int32_t easing = 1, double duration = 100) {
    classic.set(scene, stamps, 1, 1000, duration, easing, {0, 0, 100, 50}, {100, 200, 300, 150});
  }
  std::vector<double> sampled() { return {out[0], out[1], out[2], out[3]}; }
};

TEST_F(ClassicLayoutTest, SamplesRunToTheEndAndThenClearTheAlternativeFrame) {
  const double retainedBefore = stamps.retainedOf(1);
  start();
  EXPECT_GT(stamps.retainedOf(1), retainedBefore);
  EXPECT_EQ(classic.active(), (std::vector<std::int32_t>{1}));

  // Time 1050 is halfway: x is 0 + 0.5 * 100 = 50, and the width is 100 + 0.5 * 200 = 200.
  ASSERT_TRUE(classic.sample(scene, 1, out, 1050));
  EXPECT_EQ(sampled(), (std::vector<double>{50, 100, 200, 100}));
  EXPECT_TRUE(fixture.node(1).flags & tf::kAlternativeFrame);
  EXPECT_EQ(fixture.geometry(1)[g::kAltWidth], 200);
  const double stamp = fixture.geometry(1)[g::kGeometryStamp];
  // Sampling stamps count downwards, and the parent receives the same one. Integers of this size
  // are still exact in a double, so equality is a fair test.
  EXPECT_EQ(stamp, -4503599627370497.0);
  EXPECT_EQ(fixture.geometry(0)[g::kGeometryStamp], stamp);

  // The same time again: the memoised sample, no new stamp.
  fixture.geometry(1)[g::kAltWidth] = 0;
  // The zero just written to the width is a marker: a recomputed sample would put 200 back.
  ASSERT_TRUE(classic.sample(scene, 1, out, 1050));
  EXPECT_EQ(sampled(), (std::vector<double>{50, 100, 200, 100}));
  EXPECT_EQ(fixture.geometry(1)[g::kAltWidth], 0);
  EXPECT_EQ(fixture.geometry(1)[g::kGeometryStamp], stamp);

  // Before the start, the linear curve extrapolates.
  ASSERT_TRUE(classic.sample(scene, 1, out, 990));
  // Progress is (990 - 1000) / 100 = -0.1, so y is -0.1 * 200 = -20 and the width is 100 - 20 =
  // 80.
  EXPECT_EQ(sampled(), (std::vector<double>{-10, -20, 80, 40}));

  // After the end: the to frame, the flag cleared, stamped once; later samples change nothing.
  ASSERT_TRUE(classic.sample(scene, 1, out, 1200));
  EXPECT_EQ(sampled(), (std::vector<double>{100, 200, 300, 150}));
  EXPECT_FALSE(fixture.node(1).flags & tf::kAlternativeFrame);
  const double ended = fixture.geometry(1)[g::kGeometryStamp];
  ASSERT_TRUE(classic.sample(scene, 1, out, 1300));
  EXPECT_EQ(fixture.geometry(1)[g::kGeometryStamp], ended);
  EXPECT_EQ(classic.active(), (std::vector<std::int32_t>{1})) << "a finished transition stays listed until cleared";
}

TEST_F(ClassicLayoutTest, ZeroDurationFinishesAtOnceAndTheWalkSamplesAfterASet) {
  // With no duration, progress cannot be elapsed time over duration; at the start time itself the
  // sample must already be the end frame, x = 100.
  start(3, 0);
  classic.sampleAll(scene, 1000);
  EXPECT_EQ(fixture.geometry(1)[g::kAltX], 100);
  EXPECT_EQ(classic.lastWalkSampleTime(), 1000);
  start(1, 100);
  // Setting a transition resets the walk time to NaN, which equals no time. Otherwise the second
  // walk at 1000 could pass for a repeat and leave x at the old 100 instead of the new start, 0.
  EXPECT_TRUE(std::isnan(classic.lastWalkSampleTime()));
  classic.sampleAll(scene, 1000);
  EXPECT_EQ(fixture.geometry(1)[g::kAltX], 0) << "sampled again at an unchanged walk time";
}

TEST_F(ClassicLayoutTest, ClearRecomputesTheMatricesAndStampsTheNode) {
  fixture.node(1).flags = tf::kTransformGroup;
  start();
  classic.sample(scene, 1, out, 1050);
  const double sampledStamp = fixture.geometry(1)[g::kGeometryStamp];
  // A marker that only a recomputed matrix replaces.
  fixture.geometry(1)[g::kMatrix] = 42;
  classic.clear(scene, stamps, 1);
  EXPECT_FALSE(fixture.node(1).flags & tf::kAlternativeFrame);
  EXPECT_TRUE(fixture.node(1).flags & tf::kMatrixNative);
  EXPECT_TRUE(fixture.node(1).flags & tf::kProjective);
  EXPECT_EQ(fixture.geometry(1)[g::kMatrix], 1) << "the anchor matrix from the node's own size";
  EXPECT_EQ(fixture.matrix(1)[0], 1);
  // Clearing stamps once more, one below the stamp of the sample.
  EXPECT_EQ(fixture.geometry(1)[g::kGeometryStamp], sampledStamp - 1);
  EXPECT_TRUE(classic.active().empty());
  EXPECT_FALSE(classic.sample(scene, 1, out, 1060));
}

TEST_F(ClassicLayoutTest, AReusedSlotIsLeftAloneAndTheRecordReset) {
  fixture.add(2, 0, 0, 0, 10, 10);
  start();
  classic.set(scene, stamps, 2, 0, 10, 1, {}, {});
  // The record remembers the identity the node had when the transition was set, so a different one
  // means the transition belongs to a node that is gone.
  fixture.node(1).identity = 999;  // the slot was reused
  EXPECT_FALSE(classic.sample(scene, 1, out, 1050));
  // Set by hand so that a clear that wrongly treated the node as its own would show by removing
  // the flag.
  fixture.node(1).flags = tf::kAlternativeFrame;
  const double stamp = fixture.geometry(1)[g::kGeometryStamp];
  classic.clear(scene, stamps, 1);
  EXPECT_EQ(fixture.node(1).flags, tf::kAlternativeFrame);
  EXPECT_EQ(fixture.geometry(1)[g::kGeometryStamp], stamp);
  EXPECT_EQ(classic.active(), (std::vector<std::int32_t>{2}));
  // Slots 1 and 2 were listed in that order. Removing entry 0 moves slot 2 there, so its stored
  // index must drop from 1 to 0 or a later removal would hit the wrong entry.
  EXPECT_EQ(classic.record(2)->listIndex, 0) << "the last entry moved into the freed place";
  EXPECT_EQ(classic.record(1)->identity, -1);
}

TEST(ClassicLayoutServices, DamageAndExtentsSeeTransitionsOfTheNodesIdentity) {
  // 0 ─ 1 (moving) ─ 2: a strict layout damage of 2 is the whole surface while 1 moves.
  SceneFixture fixture{4};
  fixture.add(0, -1, 0, 0, 400, 400);
  fixture.add(1, 0, 10, 10, 100, 100);
  fixture.add(2, 1, 5, 5, 10, 10);
  // Declared before the module, which keeps a pointer to it, and therefore destroyed after it.
  LayoutImports imports;
  auto module = std::make_unique<RenderModule>();
  module->imports = &imports;
  module->scene = fixture.arrays();
  module->layout.classic.set(module->scene, module->stamps, 1, 0, 100, 1, {10, 10, 100, 100}, {50, 50, 100, 100});
  // The fixture gives slot 1 the identity 101; the query must match both the slot and the
  // identity.
  EXPECT_TRUE(module->damageServices.classicLayoutActive(1, 101));
  EXPECT_TRUE(module->extentSources.classicLayoutActive(1, 101));
  EXPECT_FALSE(module->damageServices.classicLayoutActive(1, 7)) << "another identity";
  EXPECT_FALSE(module->damageServices.classicLayoutActive(2, 102));
  module->layoutDamage.clearRows();
  EXPECT_EQ(module->layoutDamage.rect(module->damageScope(), 2, true), 1);
  ASSERT_EQ(module->layoutDamage.rows().size(), 1u);
  // Minus infinity marks the unbounded row; after the clear the same field is finite.
  EXPECT_EQ(module->layoutDamage.rows()[0][3], -std::numeric_limits<double>::infinity());

  module->layout.classic.clear(module->scene, module->stamps, 1);
  EXPECT_FALSE(module->extentSources.classicLayoutActive(1, 101));
  module->layoutDamage.clearRows();
  module->layoutDamage.advanceGeneration();
  EXPECT_EQ(module->layoutDamage.rect(module->damageScope(), 2, true), 1);
  ASSERT_EQ(module->layoutDamage.rows().size(), 1u);
  EXPECT_TRUE(std::isfinite(module->layoutDamage.rows()[0][3])) << "the node's own extent again";
}

}  // namespace
}  // namespace tarvo::render::testing
