// The touch ripple through the raster canvas and the native rasteriser, against goldens that
// were looked at: early in its growth (the disc still near the touch point, glitter along
// its edge) and late (centred on the box, fading).
#include "layout/box/touch_ripple.h"

#include "raster_fixture.h"

#include <gtest/gtest.h>

namespace tarvo::render::box {
namespace {

struct RipplePixels : ::testing::TestWithParam<double> {};

TEST_P(RipplePixels, MatchesTheGolden) {
  constexpr int kWidth = 240, kHeight = 300;
  raster::RasterDevice device{2};
  const uint32_t surface = device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888);
  raster::testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
  canvas.clear(0xff20242c);
  // Drawn at device scale 2 on a canvas scaled by 2, as the walk draws a box.
  canvas.scale(2, 2);
  gfx::Paint card;
  card.setColor(gfx::Color4f{0.16f, 0.19f, 0.24f, 1});
  canvas.drawRect(gfx::Rect::makeXYWH(5, 5, 110, 140), card);

  auto effect = makeTouchRippleEffect(nullptr);
  ASSERT_TRUE(effect);
  TouchRipple ripple;
  ripple.x = 5;
  ripple.y = 5;
  ripple.width = 110;
  ripple.height = 140;
  ripple.touchX = 25;
  ripple.touchY = 110;
  ripple.radius = 89;
  ripple.progress = GetParam();
  ripple.phase = 1234;
  ripple.scale = 2;
  const float color[4] = {0.55f, 0.75f, 1, 0.6f};
  std::copy(color, color + 4, ripple.color);
  ASSERT_EQ(paintTouchRipple(&canvas, effect.get(), ripple), 1);
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  raster::testing::expectMatchesGolden(*device.surface(surface),
                                       GetParam() < 0.5 ? "touch_ripple_0_3" : "touch_ripple_0_8");
}

INSTANTIATE_TEST_SUITE_P(Progress, RipplePixels, ::testing::Values(0.3, 0.8));

}  // namespace
}  // namespace tarvo::render::box
