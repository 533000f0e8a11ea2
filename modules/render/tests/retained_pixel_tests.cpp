// Retained pictures in pixels: a frame recorded and replayed (and replayed again from its
// records alone) is byte-equal to the same frame painted live, through the native rasteriser;
// so is a time-driven frame drawn from motion images at whole-pixel offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "device_paint_fixture.h"
#include "retained_support.h"

namespace tarvo::render::scene {
namespace {

class RetainedPixels : public DevicePaintFixture<testing::RetainingServices> {
 protected:
  RetainedPixels() {
    services.retained = &retained;
    boxServices.walks = &globals;
    motionCache.setBudget(64 << 20);
    motionCache.setMaximumEdge(4096);
    buildScene();
  }
  // Rounded bordered cards with nested boxes, a half-opaque group (kept live) holding
  // retainable children, and a text leaf (live inside its card's record).
  void buildScene() {
    const gfx::Color4f paper{0.96f, 0.97f, 1, 1}, ink{0.15f, 0.2f, 0.45f, 1};
    node(0, -1, 0, 0, kWidth, kHeight, {1, 1, 1, 1});
    node(1, 0, 20, 16, 120, 72, paper, 12);
    border(1, 2, ink);
    node(2, 1, 10, 10, 40, 40, {0.9f, 0.2f, 0.1f, 1}, 8);
    node(3, 1, 60, 10, 50, 24, {0.1f, 0.3f, 0.9f, 1}, 4);
    fixture.node(3).kind = 6;
    node(4, 0, 180, 16, 120, 72, {0, 0, 0, 0});
    fixture.node(4).paintFlags = pf::kOpacityGroup;
    fixture.geometry(4)[g::kOpacity] = 0.5;
    parts.extents[4] = gfx::Rect::makeXYWH(180, 16, 120, 72);
    node(5, 4, 0, 0, 80, 72, {0.9f, 0.2f, 0.1f, 1});
    node(6, 4, 40, 0, 80, 72, {0.1f, 0.3f, 0.9f, 1});
    node(7, 0, 20, 108, 280, 72, paper, 20);
    border(7, 3, ink);
    node(8, 7, 12, 12, 48, 48, {0.1f, 0.6f, 0.3f, 1}, 24);
    node(9, 7, 72, 18, 190, 10, {0.2f, 0.2f, 0.2f, 1}, 5);
    node(10, 7, 72, 40, 150, 10, {0.6f, 0.6f, 0.6f, 1}, 5);
  }
  // At a device scale other than 1 the canvas is scaled as a frame scales it before its walk.
  std::vector<std::uint8_t> frame(std::int32_t flags, double originX = 0, double scale = 1) {
    canvas.clear(0xffffffff);
    canvas.save();
    canvas.scale(static_cast<float>(scale), static_cast<float>(scale));
    PaintWalkParameters p;
    p.canvas = 1;
    p.node = 0;
    p.scale = scale;
    p.pixelWidth = kWidth;
    p.pixelHeight = kHeight;
    p.originX = originX;
    p.flags = flags | walk_flag::kNoOccluders | walk_flag::kCensus;
    walk.run(p);
    canvas.restore();
    EXPECT_TRUE(canvas.flush());
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
    EXPECT_TRUE(backend.readPixels(surface, gfx::IRect::makeWH(kWidth, kHeight), gfx::ColorType::kRGBA8888,
                                   pixels.data(), std::size_t{kWidth} * 4));
    return pixels;
  }
  double census(int slot) const { return globals.census[static_cast<std::size_t>(slot)]; }

  RetainedServices retainedServices;
  MotionCache motionCache{motion, &backend};
  RetainedPaths retained{context, walk, services, retainedServices, motionCache};
};

TEST_F(RetainedPixels, RecordedAndReplayedFrameEqualsTheLiveFrame) {
  const std::vector<std::uint8_t> live = frame(0);
  const std::vector<std::uint8_t> recorded = frame(walk_flag::kRetainedAllowed);
  EXPECT_GT(census(1), 0);
  EXPECT_GT(census(4), 0);
  const std::vector<std::uint8_t> replayed = frame(walk_flag::kRetainedAllowed);
  EXPECT_EQ(census(1), 0);
  EXPECT_GT(census(2), 0);
  EXPECT_TRUE(recorded == live);
  EXPECT_TRUE(replayed == live);
}

// The largest difference of any channel between two frames.
int largestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
  return largest;
}

// A card with a layer shadow springs over a retained card, as a home screen's tile does: each
// frame's retained walk (the card played back, the moved one painted again) is byte-equal to the
// live walk of the same frame, at whole and fractional positions, at device scales 1 and 3.
TEST_F(RetainedPixels, MovingShadowedSiblingOverARetainedCardEqualsTheLiveFrame) {
  node(11, 0, 60, 30, 64, 64, {0.9f, 0.6f, 0.1f, 1}, 16);
  border(11, 1, {1, 1, 1, 0.45f});
  node(12, 11, 16, 16, 32, 32, {0.2f, 0.5f, 0.9f, 1}, 6);
  fixture.node(11).paintFlags |= pf::kShadows;
  double* shadow = shadowLists.inputBlock();
  shadow[0] = layout::shadow_kind::kLayer, shadow[1] = 0.02, shadow[2] = 0.03, shadow[3] = 0.1;
  shadow[4] = 0.45, shadow[5] = 10, shadow[12] = 4;
  shadowLists.set(11, 1);
  for (const double scale : {1.0, 3.0}) {
    for (const double y : {30.0, 11.5, 4.25, 17.0, 22.75, 30.0}) {
      fixture.geometry(11)[g::kY] = y;
      stamps.boundsChanged(scene, 11);
      const std::vector<std::uint8_t> live = frame(0, 0, scale);
      const std::vector<std::uint8_t> retainedFrame = frame(walk_flag::kRetainedAllowed, 0, scale);
      EXPECT_GT(census(2), 0) << scale << " " << y;
      EXPECT_TRUE(retainedFrame == live) << scale << " " << y << ": largest difference "
                                         << largestDifference(retainedFrame, live);
    }
  }
}

// Moved records drawn from their images (made at the first frame) land where the live walk
// paints them. Anti-aliased edges drawn into a transparent image and composited later round
// differently from edges drawn straight over the background: within the goldens' tolerance (3).
TEST_F(RetainedPixels, MotionImagesAtWholePixelOffsetsMatchTheLiveFrame) {
  const std::int32_t moving = walk_flag::kRetainedAllowed | kTimeDriven;
  for (const double x : {0.0, 3.0, -5.0}) {
    const std::vector<std::uint8_t> drawn = frame(moving, x);
    EXPECT_GT(census(3), 0) << x;
    if (x == 0) {
      EXPECT_GT(census(6), 0);
    } else {
      EXPECT_EQ(census(6), 0) << x;
    }
    EXPECT_LE(largestDifference(drawn, frame(0, x)), 3) << x;
  }
}

// A level restored brings back the outer matrix in the rasteriser: the same matrix set again
// afterwards must be sent again (a moved record is drawn exactly so, after an opacity group).
TEST_F(RetainedPixels, MatrixSetAgainAfterARestoreReachesTheRasteriser) {
  gfx::Paint red;
  red.setColor(gfx::Color4f{1, 0, 0, 1});
  canvas.clear(0xffffffff);
  for (int i = 0; i < 2; ++i) {
    canvas.save();
    canvas.translate(3, 0);
    canvas.drawRect(gfx::Rect::makeLTRB(float(20 + 20 * i), 20, float(30 + 20 * i), 30), red);
    canvas.restore();
  }
  ASSERT_TRUE(canvas.flush());
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
  ASSERT_TRUE(backend.readPixels(surface, gfx::IRect::makeWH(kWidth, kHeight), gfx::ColorType::kRGBA8888, pixels.data(),
                                 std::size_t{kWidth} * 4));
  const auto green = [&](int x, int y) { return pixels[(std::size_t(y) * kWidth + std::size_t(x)) * 4 + 1]; };
  for (const int left : {23, 43}) {
    EXPECT_EQ(green(left - 1, 25), 255) << left;
    EXPECT_EQ(green(left, 25), 0) << left;
    EXPECT_EQ(green(left + 9, 25), 0) << left;
    EXPECT_EQ(green(left + 10, 25), 255) << left;
  }
}

}  // namespace
}  // namespace tarvo::render::scene
