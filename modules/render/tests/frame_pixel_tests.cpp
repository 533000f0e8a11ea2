// Whole native frames through the raster canvas, the command buffer and the native rasteriser:
// the frame's surface against a golden that was looked at, and a moved node repainting only
// its old and new places.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame_world.h"
#include "gfx/command_encoder.h"
#include "raster_fixture.h"
#include "scene/node_geometry.h"

namespace tarvo::render::scene {
namespace {

namespace s = frame_surface;
namespace g = geometry;
using testing::FrameWorld;

// Three boxes on a light background at scale 2: 200 × 150 points, 400 × 300 pixels.
class ThreeBoxes : public ::testing::Test {
 protected:
  static constexpr int kWidth = 400, kHeight = 300;
  static constexpr double kScale = 2;

  ThreeBoxes() : handle(device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888)), sink(device, handle) {
    // The surface root paints its descendants; the background is its first child. Box 1 has a
    // 3-point border, box 2 a blurred layer shadow and rounded corners, box 3 rounded ends.
    w.tree.add(0, -1, 0, 0, 200, 150);
    w.tree.add(4, 0, 0, 0, 200, 150);
    w.setFill(4, 0.94f, 0.95f, 0.97f);
    w.tree.add(1, 4, 16, 16, 72, 72);
    w.setFill(1, 0.20f, 0.47f, 0.96f);
    w.tree.node(1).paintFlags |= node_paint_flag::kBorder | node_paint_flag::kBorderUniformColor;
    for (int i = 0; i < 4; ++i) {
      w.tree.geometry(1)[g::kBorderWidths + i] = 3;
      float* border = w.arrays.paintOf(1) + 4 + 4 * i;
      border[0] = 0.08f, border[1] = 0.18f, border[2] = 0.45f, border[3] = 1;
    }
    w.tree.add(2, 4, 104, 16, 72, 72);
    w.setFill(2, 0.98f, 0.62f, 0.12f);
    for (int i = 0; i < 4; ++i) w.tree.geometry(2)[g::kRadii + i] = 14;
    w.tree.node(2).paintFlags |= node_paint_flag::kShadows;
    w.tree.geometry(2)[g::kShadowAlpha] = 1;
    double* shadow = w.shadows.inputBlock();
    shadow[0] = layout::shadow_kind::kLayer, shadow[4] = 0.45, shadow[5] = 8, shadow[12] = 4;
    w.shadows.set(2, 1);
    w.tree.add(3, 4, 40, 100, 120, 36);
    w.setFill(3, 0.18f, 0.74f, 0.38f);
    for (int i = 0; i < 4; ++i) w.tree.geometry(3)[g::kRadii + i] = 18;
    w.boxServices.backend = &backend;
    w.canvases[FrameWorld::kCanvas] = &canvas;
    w.arm(1, kWidth, kHeight, kScale);
    w.surface(0)[s::kPresentGroup] = 2;
    w.onSubmit = [this] { EXPECT_TRUE(canvas.flush()); };
    w.damageAll(0);
  }

  std::vector<std::uint8_t> pixels() {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kWidth) * kHeight * 4);
    EXPECT_TRUE(device.readPixels(handle, gfx::IRect::makeWH(kWidth, kHeight), raster::PixelFormat::kRGBA8888,
                                  out.data(), kWidth * 4, nullptr));
    return out;
  }

  raster::RasterDevice device{2};
  std::uint32_t handle;
  raster::testing::DeviceSink sink;
  raster::testing::DeviceBackend backend{device};
  gfx::RasterCanvas canvas{kWidth, kHeight, &sink};
  FrameWorld w;
};

TEST_F(ThreeBoxes, OneFramePaintsSubmitsAndPresentsTheGroup) {
  EXPECT_EQ(w.driver.frame(16, 24), 9);
  ASSERT_EQ(w.presents.size(), 1u);
  EXPECT_EQ(w.presents[0], std::make_pair(4, 1));  // group 2
  EXPECT_EQ(w.submits, 1);
  raster::testing::expectMatchesGolden(*device.surface(handle), "frame_three_boxes");
}

TEST_F(ThreeBoxes, MovingOneNodeRepaintsItsOldAndNewRectOnly) {
  ASSERT_EQ(w.driver.frame(16, 24), 9);
  const std::vector<std::uint8_t> before = pixels();

  // The script moves the bordered box (its paint stays inside its box) and reports its old and
  // new rects.
  const NodeRect old = damageRect(w.arrays, 1);
  w.tree.geometry(1)[g::kX] = 30;
  w.tree.geometry(1)[g::kY] = 40;
  const NodeRect now = damageRect(w.arrays, 1);
  for (const NodeRect& r : {old, now})
    w.damage.add(w.accumulatorOf(0), 0, DamageRect::of(r.left, r.top, r.right, r.bottom));
  w.surface(0)[s::kNeedsPaint] = 1;

  ASSERT_EQ(w.driver.frame(32, 40), 9);
  ASSERT_EQ(w.walkClips.size(), 2u);
  const std::array<double, 5> expected{1, 16, 16, 102, 112};
  EXPECT_EQ(w.walkClips[1], expected);
  EXPECT_EQ(w.walks[1].hasClip, 1);
  EXPECT_EQ(w.imports.paintedImages.back(), std::make_pair(0, 0));

  const std::vector<std::uint8_t> after = pixels();
  int changedInside = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 4;
      const bool same = std::equal(before.begin() + at, before.begin() + at + 4, after.begin() + at);
      const bool inside = x >= 16 * kScale && x < 102 * kScale && y >= 16 * kScale && y < 112 * kScale;
      if (!inside) {
        ASSERT_TRUE(same) << "pixel " << x << "," << y << " changed outside the paint clip";
      } else if (!same) {
        ++changedInside;
      }
    }
  }
  EXPECT_GT(changedInside, 0);
}

}  // namespace
}  // namespace tarvo::render::scene
