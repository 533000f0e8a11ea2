// The frame tables natively: block layout, the surface count's integer conversion, and what
// each sizing call keeps or resets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "scene/frame/frame_tables.h"

namespace tarvo::render::scene {
namespace {

TEST(FrameTables, BlocksAtTheirOffsets) {
  FrameTables tables;
  // 40 doubles of configuration; eight surface records of 320 bytes, one after the other.
  EXPECT_EQ(reinterpret_cast<char*>(tables.surface(7)) - reinterpret_cast<char*>(tables.surfaces()), 7 * 320);
  EXPECT_EQ(sizeof(double) * kFrameConfigDoubles, 320u);
  for (int i = 0; i < kFrameConfigDoubles; ++i) EXPECT_EQ(tables.config()[i], 0) << i;
  for (int i = 0; i < kFrameSurfaces * kSurfaceDoubles; ++i) ASSERT_EQ(tables.surfaces()[i], 0) << i;
  EXPECT_EQ(tables.currentSurface(), -1);
  // Fields the driver reads by byte offset.
  EXPECT_EQ(frame_config::kExtentClock * 8, 64);
  EXPECT_EQ(frame_config::kSceneTime * 8, 272);
  EXPECT_EQ(frame_surface::kNeedsPaint * 8, 160);
  EXPECT_EQ(frame_surface::kPaintedFlag * 8, 312);

  const double* config = tables.config();
  const double* surfaces = tables.surfaces();
  tables.resizeClasses(1000);
  tables.resizeWatch(1000);
  tables.resizeScrollDrives(100);
  EXPECT_EQ(tables.config(), config) << "the configuration block never moves";
  EXPECT_EQ(tables.surfaces(), surfaces);
}

TEST(FrameTables, SurfaceCountAndPresentBits) {
  struct Case {
    double value;
    int count;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{{nan, 0}, {0, 0}, {2.9, 2}, {-1.5, -1}, {1e300, 2147483647}}) {
    SCOPED_TRACE(c.value);
    FrameTables tables;
    tables.config()[frame_config::kSurfaceCount] = c.value;
    EXPECT_EQ(tables.surfaceCount(), c.count);
  }
  EXPECT_EQ(FrameTables::presentBit(0), 1u);
  EXPECT_EQ(FrameTables::presentBit(5.7), 32u);
  EXPECT_EQ(FrameTables::presentBit(31), 0x80000000u);
}

TEST(FrameTables, SizingKeepsOrResetsAsEachTableSays) {
  FrameTables tables;
  // Classes: kept entries keep their bytes and slots; new ones are class 0, hold -1, dirty 0.
  std::uint8_t* classes = tables.resizeClasses(5);
  for (int i = 0; i < 5; ++i) {
    classes[i] = static_cast<std::uint8_t>(i + 1);
    tables.holdSlots()[i] = 10 + i;
    tables.dirty()[i] = 1;
  }
  tables.resizeClasses(3);
  classes = tables.resizeClasses(5);
  EXPECT_EQ((std::vector<int>(classes, classes + 5)), (std::vector<int>{1, 2, 3, 0, 0}));
  EXPECT_EQ((std::vector<int>(tables.holdSlots(), tables.holdSlots() + 5)), (std::vector<int>{10, 11, 12, -1, -1}));
  EXPECT_EQ((std::vector<int>(tables.dirty(), tables.dirty() + 5)), (std::vector<int>{1, 1, 1, 0, 0}));

  // Watch list: 2n doubles, kept values stay.
  double* watch = tables.resizeWatch(1);
  watch[0] = 4;
  watch[1] = 5;
  watch = tables.resizeWatch(2);
  EXPECT_EQ((std::vector<double>(watch, watch + 4)), (std::vector<double>{4, 5, 0, 0}));
  EXPECT_EQ(tables.watchPairs(), 2u);

  // Scroll drives: the records are reset, the drive state is kept.
  double* state = tables.resizeScrollDrives(2);
  state[0] = 1;
  state[3] = 4;
  double* positions = tables.setScrollDrive(1, 2, 3, 7, 10, 20, 30, 9, 3);
  positions[2] = 8;
  EXPECT_EQ(tables.scrollDrives()[1].horizontal, 1);
  EXPECT_EQ(tables.scrollDrives()[1].hold, 1);
  positions = tables.setScrollDrive(1, 2, 3, 0, 10, 20, 30, 0, 4);
  EXPECT_EQ((std::vector<double>(positions, positions + 4)), (std::vector<double>{0, 0, 8, 0}));
  state = tables.resizeScrollDrives(2);
  EXPECT_EQ((std::vector<double>(state, state + 4)), (std::vector<double>{1, 0, 0, 4}));
  const ScrollDrive& reset = tables.scrollDrives()[1];
  EXPECT_EQ(reset.surface, -1);
  EXPECT_EQ(reset.node, -1);
  EXPECT_EQ(reset.step, 0);
  EXPECT_TRUE(reset.positions.empty());

  // Portal lists: new slots -1; ended portals without duplicates; hosted lists come and go.
  std::int32_t* portals = tables.resizePortals(7, 2);
  portals[0] = 4;
  portals = tables.resizePortals(7, 3);
  EXPECT_EQ((std::vector<int>(portals, portals + 3)), (std::vector<int>{4, -1, -1}));
  tables.endPortal(6);
  tables.endPortal(6);
  tables.endPortal(2);
  EXPECT_EQ(tables.endedPortals(), (std::vector<std::int32_t>{6, 2}));
  EXPECT_EQ(tables.resizeHosted(9, 0), nullptr);
  EXPECT_TRUE(tables.hosted().empty());
  std::int32_t* hosted = tables.resizeHosted(9, 2);
  hosted[0] = 1;
  EXPECT_EQ(tables.resizeHosted(9, 0), nullptr);
  hosted = tables.resizeHosted(9, 3);
  EXPECT_EQ((std::vector<int>(hosted, hosted + 3)), (std::vector<int>{-1, -1, -1}));
}

}  // namespace
}  // namespace tarvo::render::scene
