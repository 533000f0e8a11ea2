// The frame layout pass over one surface: bails with their holds, the native commit with its
// counters and stamps, layout damage into bucket 0, and held portal slots.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "layout/accumulator_layout_damage.h"
#include "layout/frame_layout_pass.h"
#include "layout/tests/layout_fixture.h"
#include "scene/damage/damage_registry.h"
#include "scene/damage/layout_damage.h"
#include "scene/node_geometry.h"
#include "tests/damage_test_support.h"

namespace tarvo::render::testing {
namespace {

namespace g = scene::geometry;
namespace fs = scene::frame_surface;
namespace fc = scene::frame_config;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Layout damage as rects of the nodes' boxes, and bucket 0 of one accumulator as the list of
// what reached it (key, left, top, right, bottom).
class RecordingDamage final : public layout::LayoutPassDamage {
 public:
  explicit RecordingDamage(scene::SceneArrays& scene) : scene_(scene) {}
  bool whole = false;
  std::vector<std::int32_t> givesUp;
  std::int32_t generation = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> stamped;  // (node, generation)
  std::vector<std::array<double, 5>> rows;
  std::vector<std::array<double, 5>> bucket0;
  std::vector<std::int32_t> accumulators;

  bool wholeSurfaceDamaged(std::int32_t accumulator) override {
    accumulators.push_back(accumulator);
    return whole;
  }
  void clearRows() override { rows.clear(); }
  void advanceGeneration() override { ++generation; }
  void stamp(std::int32_t node) override { stamped.emplace_back(node, generation); }
  bool damageRect(std::int32_t node) override {
    if (std::find(givesUp.begin(), givesUp.end(), node) != givesUp.end()) return false;
    const scene::NodeRect r = scene::damageRect(scene_, node);
    rows.push_back({0, r.left, r.top, r.right, r.bottom});
    return true;
  }
  void appendWholeSurfaceRow(double key) override {
    rows.push_back({key, -kInfinity, -kInfinity, kInfinity, kInfinity});
  }
  void addRows(std::int32_t) override { bucket0.insert(bucket0.end(), rows.begin(), rows.end()); }

 private:
  scene::SceneArrays& scene_;
};

class FrameLayoutPassTest : public LayoutFixture {
 protected:
  scene::FrameTables frame;
  RecordingDamage damage{scene};
  layout::NoLayoutAnimation animation;
  layout::FrameLayoutPass pass;
  std::int32_t root = -1, a = -1, b = -1;

  // Scene: 0 the surface root (390 x 844), 1 and 2 its children, all where layout puts them.
  // Layout: root slot bound natively at scale 1 with children-end reports, a at scale 2, b at 1.
  void SetUp() override {
    sceneFixture.add(0, -1, 0, 0, 390, 844);
    sceneFixture.add(1, 0, 0, 0, 100, 50);
    sceneFixture.add(2, 0, 0, 50, 100, 50);
    resetStyle();
    value(style::kWidth, 390);
    value(style::kHeight, 844);
    root = node(0.0f);
    resetStyle();
    value(style::kWidth, 100);
    value(style::kHeight, 50);
    a = node(0.0f);
    b = node(0.0f);
    slots.attach(root, a, 0);
    slots.attach(root, b, 1);
    slots.bind(root, 0, 100, layout::binding_flag::kReportChildrenEnd, 1);
    slots.bind(a, 1, 101, 0, 2);
    slots.bind(b, 2, 102, 0, 1);
    double* surface = frame.surface(0);
    surface[fs::kLayoutRoot] = root;
    surface[fs::kLayoutWidth] = 390;
    surface[fs::kLayoutHeight] = 844;
    surface[fs::kAccumulator] = 3;
    surface[fs::kSurfaceId] = 11;
    frame.config()[fc::kResizeThreshold] = 20000;
  }
  bool runPass() {
    frame.surface(0)[fs::kLayoutRequested] = 1;
    return pass.run({slots, readback, scene, frame, imports, damage, animation}, 0);
  }
  // Moves a slot to (left, top) through its style.
  void place(std::int32_t slot, float left, float top) {
    resetStyle();
    value(style::kWidth, 100);
    value(style::kHeight, 50);
    value(style::kPosition + style::kEdgeLeft, left);
    value(style::kPosition + style::kEdgeTop, top);
    slots.exchange().enums[6] = YGPositionTypeAbsolute;
    slots.apply(slot);
  }
};

TEST_F(FrameLayoutPassTest, TheFirstPassBailsTheSecondCommitsNatively) {
  imports.traceStart = 5;
  EXPECT_FALSE(runPass());
  EXPECT_EQ(frame.config()[fc::kLayoutBail], layout::bail_code::kUnchangedFirstReport);
  EXPECT_TRUE(readback.held());
  EXPECT_EQ(frame.surface(0)[fs::kLayoutRequested], 1) << "the script finishes this frame's layout";
  EXPECT_EQ(imports.traceEnds, 1);
  const std::int32_t held = readback.take(root);
  EXPECT_EQ(held, static_cast<std::int32_t>(readback.records().size()));
  EXPECT_FALSE(readback.held());

  place(a, 10.5f, 0.26f);
  place(b, -0.5f, 60.0f);
  frame.config()[fc::kSizeClassCounter] = 4;
  frame.config()[fc::kGeometryCounter] = 9;
  EXPECT_TRUE(runPass());
  const double* geoA = sceneFixture.geometry(1);
  const double* geoB = sceneFixture.geometry(2);
  EXPECT_EQ((std::vector<double>{geoA[g::kX], geoA[g::kY]}), (std::vector<double>{10.5, 0.5}));
  EXPECT_EQ(geoB[g::kX], 0);
  EXPECT_TRUE(std::signbit(geoB[g::kX]));
  EXPECT_EQ(geoB[g::kY], 60);
  // Two frames applied: the geometry counter moved twice, the size class not at all.
  EXPECT_EQ(frame.surface(0)[fs::kCommitted], 2);
  EXPECT_EQ(frame.config()[fc::kSizeClassCounter], 4);
  EXPECT_EQ(frame.config()[fc::kGeometryCounter], 11);
  EXPECT_EQ(geoA[g::kGeometryStamp], 10);
  EXPECT_EQ(geoB[g::kGeometryStamp], 11);
  EXPECT_EQ(sceneFixture.geometry(0)[g::kGeometryStamp], 11);
  EXPECT_EQ(frame.config()[fc::kNativeLayoutPasses], 1);
  EXPECT_EQ(frame.surface(0)[fs::kLayoutRequested], 0);
  EXPECT_EQ(imports.exits, (std::vector<std::int32_t>{root}));
  EXPECT_EQ(imports.traceEnds, 2);

  // Layout damage: the old boxes before the commit, the new ones after it, in bucket 0.
  EXPECT_EQ(damage.accumulators, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(damage.bucket0,
            (std::vector<std::array<double, 5>>{
                {0, 0, 0, 100, 50}, {0, 0, 50, 100, 100}, {0, 10.5, 0.5, 110.5, 50.5}, {0, -0.0, 60, 100, 110}}));
  EXPECT_EQ(damage.stamped, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}}));

  // Nothing dirty: the pass completes at once.
  EXPECT_TRUE(runPass());
  EXPECT_EQ(frame.config()[fc::kNativeLayoutPasses], 2);
  EXPECT_EQ(damage.bucket0.size(), 4u);
}

TEST_F(FrameLayoutPassTest, BailCodesAndWhatTheyHold) {
  // Layout not requested: nothing runs, not even the trace.
  imports.traceStart = 5;
  frame.surface(0)[fs::kLayoutRequested] = 0;
  EXPECT_TRUE(pass.run({slots, readback, scene, frame, imports, damage, animation}, 0));
  EXPECT_EQ(imports.traceBegins, 0);

  frame.surface(0)[fs::kLayoutRoot] = -1;
  EXPECT_FALSE(runPass());
  EXPECT_EQ(frame.config()[fc::kLayoutBail], layout::bail_code::kNoRoot);
  EXPECT_FALSE(readback.held());
  frame.surface(0)[fs::kLayoutRoot] = root;

  // A slot whose frame the script applies.
  slots.bind(b, 2, 102, layout::binding_flag::kScriptApplies, 1);
  EXPECT_FALSE(runPass());
  EXPECT_EQ(frame.config()[fc::kLayoutBail], layout::bail_code::kUnchangedFirstReport);
  readback.take(root);
  place(b, 5, 5);
  EXPECT_FALSE(runPass());
  EXPECT_EQ(frame.config()[fc::kLayoutBail], layout::bail_code::kScriptApplies);
  EXPECT_TRUE(readback.held());
  readback.take(root);

  // A node below a native-commit root that does not allow it.
  sceneFixture.node(0).flags = 0x4000000;
  slots.bind(b, 2, 102, 0, 1);
  place(b, 6, 6);
  EXPECT_FALSE(runPass());
  EXPECT_EQ(frame.config()[fc::kLayoutBail], layout::bail_code::kNotEligible);
  readback.take(root);
  sceneFixture.node(0).flags = 0x4000000 | 0x10000000;

  // Damage that cannot be bounded before the commit.
  damage.givesUp = {2};
  place(b, 7, 7);
  EXPECT_FALSE(runPass());
  EXPECT_EQ(frame.config()[fc::kLayoutBail], layout::bail_code::kDamageGaveUp);
  EXPECT_TRUE(readback.held());
  EXPECT_EQ(sceneFixture.geometry(2)[g::kX], 0) << "nothing was committed";
  readback.take(root);

  // A surface already wholly damaged: no rows, the commit still happens.
  damage.whole = true;
  damage.bucket0.clear();
  place(b, 8, 8);
  EXPECT_TRUE(runPass());
  EXPECT_TRUE(damage.bucket0.empty());
  EXPECT_EQ(sceneFixture.geometry(2)[g::kX], 8);
}

TEST_F(FrameLayoutPassTest, HeldPortalSlots) {
  // Portal 3 at (20, 30), 100 x 50, hosting scene node 4; a held slot drives node 4.
  sceneFixture.add(3, 0, 20, 30, 100, 50);
  sceneFixture.add(4, -1, 20, 30, 100, 50);
  *frame.resizeHosted(3, 1) = 4;
  resetStyle();
  value(style::kWidth, 100);
  value(style::kHeight, 50);
  slots.exchange().enums[layout::kEnumHeld] = 1;
  const std::int32_t held = node(0.0f);
  slots.attach(root, held, 2);
  slots.bind(held, 4, 104, 0, 1);
  runPass();
  readback.take(root);

  // The node sits at the portal's origin with its size: seen, no bail.
  place(a, 1, 1);
  EXPECT_TRUE(runPass());
  EXPECT_EQ(slots.flags(held) & (layout::slot_flag::kNew | layout::slot_flag::kForced), 0);

  // Moved away from it: the pass bails with the whole surface damaged, and holds nothing.
  sceneFixture.geometry(4)[g::kX] = 21;
  damage.bucket0.clear();
  place(a, 2, 2);
  EXPECT_FALSE(runPass());
  EXPECT_EQ(frame.config()[fc::kLayoutBail], layout::bail_code::kPortalMismatch);
  EXPECT_FALSE(readback.held());
  ASSERT_FALSE(damage.bucket0.empty());
  EXPECT_EQ(damage.bucket0.back(), (std::array<double, 5>{0, -kInfinity, -kInfinity, kInfinity, kInfinity}));
}

TEST_F(FrameLayoutPassTest, LayoutDamageReachesBucketZeroOfTheSurfacesAccumulator) {
  FixedDamageServices services;
  scene::DamageRegistry registry;
  scene::LayoutDamage layoutDamage;
  layout::AccumulatorLayoutDamage accumulators{registry, layoutDamage, [&] {
                                                 return scene::DamageScope{scene, frame, imports, services};
                                               }};
  const std::int32_t id = registry.create();
  frame.surface(0)[fs::kAccumulator] = id;
  const auto run = [&] {
    frame.surface(0)[fs::kLayoutRequested] = 1;
    return pass.run({slots, readback, scene, frame, imports, accumulators, animation}, 0);
  };
  EXPECT_FALSE(run());
  readback.take(root);
  place(a, 10.5f, 0.26f);
  place(b, -0.5f, 60.0f);
  ASSERT_TRUE(run());
  // The old boxes (0, 0)-(100, 100) and the new ones (10.5, 0.5)-(110.5, 50.5), (0, 60)-(100, 110).
  registry.read(id, 0);
  const double* out = registry.out();
  EXPECT_EQ((std::vector<double>(out, out + 5)), (std::vector<double>{1, 0, 0, 110.5, 110}));
  EXPECT_EQ(layoutDamage.stampOf(1), layoutDamage.generation());
  EXPECT_EQ(layoutDamage.generation(), 2) << "advanced before and after the commit";

  // Below a glass-keyed ancestor (identity 100) rows are glass content of its key; a node whose
  // damage cannot be bounded after the commit (the script's exit call made it so) damages the
  // whole surface as glass content.
  sceneFixture.node(0).flags = 0x1000000;
  imports.onExit = [&](std::int32_t) { sceneFixture.node(2).flags = 0x400; };
  place(b, 3, 70);
  registry.read(id, 0);
  const std::vector<double> before(registry.out(), registry.out() + 5);
  ASSERT_TRUE(run());
  registry.read(id, 0);
  EXPECT_EQ((std::vector<double>(registry.out(), registry.out() + 5)), before) << "no plain row";
  ASSERT_EQ(registry.glassRead(id, 0), 1);
  EXPECT_EQ(registry.out()[0], 100);
  EXPECT_EQ(registry.out()[2], -kInfinity);
  imports.onExit = nullptr;

  // Once the surface is wholly damaged, the pass computes no rows.
  registry.add(id, 0, scene::DamageRect::whole());
  place(b, 4, 70);
  const std::int32_t generation = layoutDamage.generation();
  ASSERT_TRUE(run());
  EXPECT_EQ(layoutDamage.generation(), generation);
  EXPECT_EQ(sceneFixture.geometry(2)[g::kX], 4);
}

}  // namespace
}  // namespace tarvo::render::testing
