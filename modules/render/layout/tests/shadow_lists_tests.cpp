// Per-node shadow lists: what a committed list holds, which shadows each phase paints with
// which geometry, and the motion window of layer shadows.
#include "layout/leaf_shadows.h"

#include <gtest/gtest.h>

#include <map>

#include "gfx/image_filters.h"
#include "gfx/op_log_canvas.h"
#include "layout/box/tests/box_fakes.h"
#include "tests/scene_fixture.h"

namespace tarvo::render::layout {
namespace {

namespace g = scene::geometry;

struct ReadableBackend final : gfx::RasterBackend {
  std::uint32_t next = 1;
  std::uint32_t createSurface(int, int, gfx::ColorType) override { return next++; }
  bool execute(std::uint32_t, const std::uint8_t*, std::size_t) override { return true; }
  std::uint32_t uploadImage(const gfx::Image&) override { return next++; }
  std::uint32_t snapshot(std::uint32_t, const gfx::IRect&) override { return next++; }
  bool readPixels(std::uint32_t, const gfx::IRect&, gfx::ColorType, void*, std::size_t) override { return true; }
  void release(std::uint32_t) override {}
};

class ShadowListsTest : public ::testing::Test {
 protected:
  ShadowListsTest() {
    services.backend = &backend;
    fixture.add(0, -1, 0, 0, 400, 400);
    fixture.add(1, 0, 10, 10, 100, 50);
    fixture.geometry(1)[g::kShadowAlpha] = 1;
    blur = gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, 3);
  }
  // Record i of the input block: kind, colour, parameter and the rest zero.
  double* record(int i, double kind, double parameter = 0) {
    double* r = lists.inputBlock() + i * kShadowRecordDoubles;
    std::fill(r, r + kShadowRecordDoubles, 0);
    r[0] = kind;
    r[4] = 1;
    r[5] = parameter;
    r[20] = 1;
    return r;
  }
  void paint(std::int32_t phase, const std::array<double, 4>& radii, bool glass = false, double time = -1,
             double width = 100) {
    leaf.paint(canvas, 1, phase, radii.data(), glass, 10, 10, width, 50, 1, 2, time);
  }
  std::string lines() const {
    std::string out;
    for (const std::string& line : canvas.lines()) out += line.substr(0, line.find(" | m=")) + "\n";
    return out;
  }

  testing::SceneFixture fixture{4};
  scene::SceneArrays scene = fixture.arrays();
  scene::ChangeStamps stamps;
  ReadableBackend backend;
  box::testing::FakeServices services;
  box::BoxPainting painting{services};
  anim::MotionSettings motion;
  gfx::Ref<gfx::MaskFilter> blur;
  ShadowLists lists{scene, stamps, [this](std::uint32_t handle) { return handle == 77 ? blur : nullptr; }};
  LeafShadows leaf{lists, painting, motion};
  gfx::OpLogCanvas canvas{400, 400};
};

TEST_F(ShadowListsTest, SettingAListReplacesItAndMarksTheNode) {
  record(0, 0, 77);
  record(1, 3, 6);
  lists.set(1, 2);
  ASSERT_NE(lists.list(1), nullptr);
  ASSERT_EQ(lists.list(1)->size(), 2u);
  EXPECT_EQ((*lists.list(1))[0].maskFilter.get(), blur.get());
  EXPECT_EQ((*lists.list(1))[1].maskFilter, nullptr);  // layer kind: the value is its sigma
  EXPECT_EQ((*lists.list(1))[1].parameter, 6);
  EXPECT_EQ((*lists.list(1))[1].motionFactor, 1);
  const double generation = stamps.retainedGeneration();

  lists.set(1, 17);
  lists.set(1, -1);
  lists.set(-1, 1);
  EXPECT_EQ(lists.list(1)->size(), 2u);
  EXPECT_EQ(stamps.retainedGeneration(), generation);

  lists.set(1, 0);
  EXPECT_TRUE(lists.list(1)->empty());
  EXPECT_GT(stamps.retainedGeneration(), generation);
  EXPECT_EQ(stamps.retainedOf(0), stamps.retainedGeneration());
}

TEST_F(ShadowListsTest, OuterShadowGrowsItsRadiiBySpread) {
  double* r = record(0, 0);
  r[13] = 4;      // spread
  r[64 / 8] = 1;  // plain rounded rect
  lists.set(1, 1);
  paint(1, {8, 8, 0, 0});
  EXPECT_EQ(lines(), "drawRRect [6 6 114 64] radii 12,12 12,12 4,4 4,4 paint{#FF000000 SrcOver fill}\n");

  // A spread that collapses the box skips the shadow when asked to.
  canvas.clearLog();
  r[13] = -60;
  r[80 / 8] = 1;
  lists.set(1, 1);
  paint(1, {8, 8, 0, 0});
  EXPECT_EQ(lines(), "");
}

TEST_F(ShadowListsTest, EachKindPaintsInItsPhase) {
  struct Case {
    double kind;
    bool glass;
    std::int32_t phase;
  };
  // Kind 1 waits for phase 5 on glass-backed nodes; the inset kind is phase 2; others phase 1.
  const Case cases[] = {{0, false, 1}, {0, true, 1},  {1, false, 1}, {1, true, 5}, {2, false, 2},
                        {2, true, 2},  {3, false, 1}, {4, false, 1}, {9, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << " " << c.glass);
    record(0, c.kind, c.kind == 3 || c.kind == 4 ? 4 : 0);
    lists.set(1, 1);
    for (const std::int32_t phase : {1, 2, 5}) {
      canvas.clearLog();
      paint(phase, {0, 0, 0, 0}, c.glass);
      EXPECT_EQ(canvas.lines().empty(), phase != c.phase) << phase;
    }
  }
}

TEST_F(ShadowListsTest, CornerStyleTwoSmoothsEqualCorners) {
  double* r = record(0, 0);
  r[152 / 8] = 2;
  lists.set(1, 1);
  paint(1, {10, 10, 10, 10});
  EXPECT_EQ(lines().rfind("drawPath", 0), 0u) << lines();  // smoothed
  canvas.clearLog();
  paint(1, {10, 10, 0, 0});
  EXPECT_EQ(lines().rfind("drawRRect", 0), 0u) << lines();
  // Radii that the overlap clamp makes equal count as equal.
  canvas.clearLog();
  leaf.paint(canvas, 1, 1, std::array<double, 4>{100, 90, 100, 90}.data(), false, 0, 0, 20, 20, 1, 1, -1);
  EXPECT_EQ(lines().rfind("drawRRect", 0), 0u) << lines();
}

TEST_F(ShadowListsTest, FollowAlphaAndTheNodeShadowAlpha) {
  double* r = record(0, 0);
  r[4] = 0.5;
  r[72 / 8] = 1;  // follow alpha
  lists.set(1, 1);
  fixture.geometry(1)[g::kShadowAlpha] = 0.5;
  leaf.paint(canvas, 1, 1, std::array<double, 4>{}.data(), false, 0, 0, 20, 20, 0.8, 1, -1);
  // 0.5 × 0.8 × 0.5 = 0.2 → alpha byte 0x33.
  EXPECT_NE(lines().find("#33000000"), std::string::npos) << lines();
}

// sigma 3·S on one node that keeps changing within L: drawn at a third of the resolution with
// sigma S and snapping; when it stops for L it returns to full resolution. Each change of the
// motion factor stamps the node once.
TEST_F(ShadowListsTest, LayerShadowMotionTimeline) {
  motion.shadowDivisor = 2;
  motion.shadowDuration = 300;
  record(0, 3, 6);
  lists.set(1, 1);
  const auto step = [&](double time, double width) {
    canvas.clearLog();
    paint(1, {8, 8, 8, 8}, false, time, width);
    const bool scaled = canvas.text().find("scale 3 3") != std::string::npos;
    const int moving = motion.take();
    return std::make_pair(scaled, moving);
  };
  // First sight of the node: no window yet.
  EXPECT_EQ(step(0, 100), std::make_pair(false, 0));
  const double counter0 = stamps.subtreeCounter();
  // The same node changes its box: moving until 316.
  EXPECT_EQ(step(16, 110), std::make_pair(true, 1));
  EXPECT_EQ((*lists.list(1))[0].motionFactor, 3);
  const double counter1 = stamps.subtreeCounter();
  EXPECT_GT(counter1, counter0);
  EXPECT_EQ(stamps.stampsOf(1).own, counter1);
  EXPECT_EQ(stamps.stampsOf(0).subtree, counter1);
  // Still within the window: no further stamp.
  EXPECT_EQ(step(200, 110), std::make_pair(true, 1));
  EXPECT_EQ(stamps.subtreeCounter(), counter1);
  // L after the last change: full resolution again, stamped once.
  EXPECT_EQ(step(316, 110), std::make_pair(false, 0));
  EXPECT_EQ((*lists.list(1))[0].motionFactor, 1);
  EXPECT_GT(stamps.subtreeCounter(), counter1);
  const double counter2 = stamps.subtreeCounter();
  EXPECT_EQ(step(400, 110), std::make_pair(false, 0));
  EXPECT_EQ(stamps.subtreeCounter(), counter2);

  // A different node in the slot starts no window.
  fixture.node(1).identity = 999;
  EXPECT_EQ(step(500, 120), std::make_pair(false, 0));
  // A walk that is not time-driven never moves.
  EXPECT_EQ(step(-1, 130), std::make_pair(false, 0));
  EXPECT_EQ(step(-1, 140), std::make_pair(false, 0));
}

TEST_F(ShadowListsTest, LayerShadowInMotionSnapsAndDividesSigma) {
  motion.shadowDivisor = 2;
  motion.shadowDuration = 300;
  double* r = record(0, 3, 6);
  r[160 / 8] = 2;  // layer scale: device pixels per node unit
  lists.set(1, 1);
  paint(1, {8, 8, 8, 8}, false, 0);
  // Full resolution at layer scale 2: the canvas scales by 1/2, the box doubles.
  EXPECT_NE(canvas.text().find("scale 0.5 0.5"), std::string::npos);
  ASSERT_EQ(leaf.layerCache().entries().size(), 1u);
  EXPECT_EQ(leaf.layerCache().entries()[0].key[6], 6);
  paint(1, {8, 8, 8, 8}, false, 16, 101.5);
  ASSERT_EQ(leaf.layerCache().entries().size(), 2u);
  EXPECT_EQ(leaf.layerCache().entries()[0].key[6], 2);  // sigma / 3
}

}  // namespace
}  // namespace tarvo::render::layout
