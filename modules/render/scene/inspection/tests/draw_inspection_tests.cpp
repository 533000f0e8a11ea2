// Draw inspection: arming and its clamps, the frame limit, capacity and drops, forwarded draws
// reported with the canvas they land on, rows of reused slots, through retained playback in
// the paint walk.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gfx/op_log_canvas.h"
#include "retained_support.h"
#include "scene/trace_probes.h"

namespace tarvo::render::scene {
namespace {

// A logging canvas that stands for a surface's canvas.
class SurfaceLogCanvas final : public gfx::OpLogCanvas {
 public:
  using OpLogCanvas::OpLogCanvas;
  bool hasSurface() const override { return true; }
};

constexpr std::int32_t kRetain = walk_flag::kRetainedAllowed | walk_flag::kNoOccluders;

// Root 0 (200 x 200) with card 1 (at 10, 20) holding badge 2; both are retained.
class DrawInspectionTest : public ::testing::Test {
 protected:
  DrawInspectionTest() {
    w.fixture.add(0, -1, 0, 0, 200, 200);
    w.fixture.add(1, 0, 10, 20, 100, 60);
    w.fixture.add(2, 1, 5, 5, 20, 20);
    w.setFill(1, {1, 0, 0, 1});
    w.setFill(2, {0, 1, 0, 1});
  }
  void frame(double time, std::int32_t flags = kRetain) {
    PaintWalkParameters p;
    p.canvas = 1;
    p.node = 0;
    p.scale = 1;
    p.pixelWidth = p.pixelHeight = 200;
    p.hasCull = 1;
    p.cull = {0, 0, 200, 200};
    p.flags = flags;
    p.walkTime = time;
    w.walk.run(p);
  }
  DrawInspection& inspection() { return w.globals.inspection; }
  InspectionReport read() { return inspection().read(w.scene); }
  std::uint32_t handle() const { return static_cast<std::uint32_t>(moduleAddress(&canvas)); }

  SurfaceLogCanvas canvas{200, 200};
  testing::RetainedWorld w{canvas};
};

TEST(DrawInspectionSettings, ArmingClampsItsSettings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::int32_t capacity, frames;
    double target;
    std::int32_t wantCapacity, wantFrames;
    std::uint32_t wantTarget;
  } cases[] = {
      {10, 1, 0, 10, 1, 0},
      {10, 0, 0, 0, 0, 0},           // a frame limit of 0 disarms
      {10, -3, 0, 0, 0, 0},          // as does a negative one
      {5000, 200, 0, 1024, 120, 0},  // both clamped
      {-5, 4, 0, 0, 4, 0},           // capacity at least 0 (disarmed)
      {10, 1, 0.5, 10, 1, 0},        // truncated to canvas 0: every canvas
      {10, 1, 7.9, 10, 1, 7},
      {10, 1, 4294967295.0, 10, 1, 4294967295u},
      {10, 1, 4294967296.0, 10, 1, 0},  // 2^32 and beyond: every canvas
      {10, 1, -1, 10, 1, 0},
      {10, 1, -0.5, 10, 1, 0},
      {10, 1, nan, 10, 1, 0},
      {10, 1, inf, 10, 1, 0},
  };
  for (const Case& c : cases) {
    DrawInspection d;
    d.arm(c.capacity, c.frames, 4, c.target);
    EXPECT_EQ(d.capacity(), c.wantCapacity) << c.capacity << " " << c.frames;
    EXPECT_EQ(d.frameLimit(), c.wantFrames) << c.frames;
    EXPECT_EQ(d.target(), c.wantTarget) << c.target;
    EXPECT_EQ(d.inspectedIdentity(), 4);
    EXPECT_EQ(d.armed(), c.wantCapacity > 0);
  }
}

TEST(DrawInspectionSettings, RowMatricesReadRowByRow) {
  std::array<float, 16> columns{};
  for (int i = 0; i < 16; ++i) columns[static_cast<std::size_t>(i)] = static_cast<float>(i);
  const std::array<float, 16> rows = rowByRow(columns);
  // Column 3, row 0 (the x translation) is element 3 of the first row.
  EXPECT_EQ(rows[3], 12.0f);
  EXPECT_EQ(rows[4], 1.0f);
  EXPECT_EQ(rows[15], 15.0f);
}

TEST_F(DrawInspectionTest, RecordsTheFirstFrameOnlyAndDropsNothing) {
  frame(1);  // records the card
  inspection().arm(10, 1, -1, 0);
  frame(2);
  const std::size_t first = inspection().entries().size();
  frame(3);
  frame(4);
  const InspectionReport report = read();
  ASSERT_EQ(first, 1u);
  EXPECT_EQ(inspection().entries().size(), first);
  EXPECT_EQ(report.frames, 1);
  EXPECT_EQ(report.dropped, 0);
  ASSERT_EQ(report.rows.size(), 1u);
  const InspectionEntry& row = *report.rows[0];
  EXPECT_EQ(row.slot, 1);
  EXPECT_EQ(row.tag, w.scene.node(1).identity);
  EXPECT_EQ(row.frame, 2);
  EXPECT_STREQ(row.kind, "retained-picture");
  EXPECT_EQ(row.target, handle());
  EXPECT_EQ(row.device, handle());
  EXPECT_EQ(row.identity, w.retained.map().at(1)->picture->uniqueID());
  EXPECT_EQ(row.clip, (std::array<std::int32_t, 4>{0, 0, 200, 200}));
  EXPECT_EQ(row.clipRectangular, 1);
  EXPECT_EQ(row.clipAntialiased, 0);
  const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(row.deviceMatrix, identity);
  EXPECT_EQ(row.matrix[15], 1.0f);

  // Outside a walk (or in one that captures nothing) draws are not traced.
  inspection().arm(10, 5, -1, 0);
  frame(5, kRetain | walk_flag::kNoCapture);
  EXPECT_TRUE(inspection().entries().empty());
  frame(6);
  EXPECT_EQ(inspection().entries().size(), 1u);
  EXPECT_EQ(inspection().context().traced, 0);
  EXPECT_EQ(inspection().context().host, -1);
  // A walk that is not time-driven gives the image back while the backend lives.
  frame(2);
  EXPECT_EQ(w.motionCache.total(), 0);
}

TEST_F(DrawInspectionTest, FiltersByIdentityAndCanvas) {
  frame(1);
  struct Case {
    std::int32_t identity;
    double target;
    std::size_t rows;
  } cases[] = {
      {-1, 0, 1},
      {w.scene.node(1).identity, 0, 1},
      {w.scene.node(2).identity, 0, 0},
      {-1, static_cast<double>(handle()), 1},
      {-1, static_cast<double>(handle() + 8), 0},
  };
  for (const Case& c : cases) {
    inspection().arm(10, 3, c.identity, c.target);
    frame(2);
    EXPECT_EQ(read().rows.size(), c.rows) << c.identity << " " << c.target;
  }
  // Disarmed: nothing.
  inspection().arm(10, 0, -1, 0);
  frame(3);
  EXPECT_TRUE(inspection().entries().empty());
}

TEST_F(DrawInspectionTest, CapacityLimitCountsDroppedRows) {
  frame(1);
  inspection().arm(2, 120, -1, 0);
  for (int t = 2; t < 7; ++t) frame(t);
  const InspectionReport report = read();
  EXPECT_EQ(report.rows.size(), 2u);
  EXPECT_EQ(report.frames, 5);
  EXPECT_EQ(report.dropped, 3);
}

TEST_F(DrawInspectionTest, ForwardedDrawsReportTheCanvasTheyLandOn) {
  // A live text leaf makes the card's record a drawable; the badge's record inside it is
  // played through a forwarding canvas over the frame's canvas.
  w.fixture.add(3, 1, 50, 5, 20, 20);
  w.fixture.node(3).kind = 6;
  frame(1);
  ASSERT_TRUE(w.retained.map().at(1)->drawable);
  inspection().arm(10, 1, -1, 0);
  frame(2);
  const InspectionReport report = read();
  ASSERT_EQ(report.rows.size(), 2u);
  EXPECT_STREQ(report.rows[0]->kind, "host-picture");
  EXPECT_EQ(report.rows[0]->slot, 1);
  EXPECT_STREQ(report.rows[1]->kind, "retained-picture");
  EXPECT_EQ(report.rows[1]->slot, 2);
  EXPECT_EQ(report.rows[1]->target, handle());

  // A draw site handed a forwarding canvas (here two, nested) reports the canvas below them.
  inspection().arm(10, 1, -1, 0);
  {
    const DrawInspection::WalkScope walking(inspection(), 0, 7, false);
    ForwardingCanvas outer(&canvas, w.globals.activeForwarding);
    ForwardingCanvas inner(&outer, w.globals.activeForwarding);
    w.retained.inspect(&inner, 2, "host-picture", 99, gfx::Rect::makeLTRB(1, 2, 3, 4));
    // Without a slot the draw belongs to the current host.
    w.retained.inspect(&outer, -1, "motion-cache", 98, gfx::Rect::makeLTRB(1, 2, 3, 4));
  }
  ASSERT_EQ(inspection().entries().size(), 2u);
  EXPECT_EQ(inspection().entries()[0].target, handle());
  EXPECT_EQ(inspection().entries()[0].identity, 99u);
  EXPECT_EQ(inspection().entries()[0].ink, (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(inspection().entries()[1].target, handle());
  EXPECT_EQ(inspection().entries()[1].slot, 0);
  EXPECT_EQ(w.globals.activeForwarding, nullptr);
  // A forwarding canvas that is no longer in use is not followed: it draws into no surface.
  {
    ForwardingCanvas gone(&canvas, w.globals.activeForwarding);
    w.globals.activeForwarding = nullptr;
    const DrawInspection::WalkScope walking(inspection(), 0, 7, false);
    w.retained.inspect(&gone, 2, "host-picture", 97, gfx::Rect{});
    w.globals.activeForwarding = &gone;
  }
  EXPECT_EQ(inspection().entries().size(), 2u);
}

TEST_F(DrawInspectionTest, RowsOfAReusedSlotAreOmittedButKept) {
  frame(1);
  inspection().arm(10, 1, -1, 0);
  frame(2);
  ASSERT_EQ(read().rows.size(), 1u);
  w.fixture.node(1).identity += 1;
  EXPECT_TRUE(read().rows.empty());
  EXPECT_EQ(inspection().entries().size(), 1u);
  w.fixture.node(1).identity -= 1;
  EXPECT_EQ(read().rows.size(), 1u);
  // A forgotten node's entries go; the scene's next buffers empty the list.
  inspection().forget(1);
  EXPECT_TRUE(inspection().entries().empty());
}

TEST_F(DrawInspectionTest, MotionImagesAreReportedForTheRecordTheyDraw) {
  box::testing::HandleBackend backend;
  w.motionCache.setBackend(&backend);
  w.motionCache.setBudget(1e9);
  w.motionCache.setMaximumEdge(4096);
  inspection().arm(10, 2, -1, 0);
  frame(1, kRetain | 0x8000);
  ASSERT_EQ(inspection().entries().size(), 1u);
  const InspectionEntry& e = inspection().entries()[0];
  EXPECT_STREQ(e.kind, "motion-cache");
  // Reported without a slot: the record being played is the current host.
  EXPECT_EQ(e.slot, 1);
  EXPECT_EQ(e.identity, w.retained.map().at(1)->motion.image->uniqueId());
  // The card at (10, 20) of 100 x 60, its recorded bounds one unit wider on every side.
  EXPECT_EQ(e.ink, (std::array<float, 4>{9, 19, 111, 81}));
  EXPECT_EQ(inspection().context().host, -1);
  // A walk that is not time-driven gives the image back while the backend lives.
  frame(2);
  EXPECT_EQ(w.motionCache.total(), 0);
}

}  // namespace
}  // namespace tarvo::render::scene
