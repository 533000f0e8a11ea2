// The touch ripple through the raster canvas and the native rasteriser, against goldens that
// were looked at: early in its growth (the disc still near the touch point, glitter along
// its edge) and late (centred on the box, fading).
#include "layout/box/touch_ripple.h"

#include "raster_fixture.h"

#include "raster/effects/touch_ripple.h"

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

// The program itself over the box's pixels: nothing at progress 0 (fade-in 0) or 1 (wave and
// glitter faded out); below 0.5 the wave's centre lies between the touch point and the box
// centre, from 0.5 on it is the box centre.
TEST(RippleProgram, FadesAndCentre) {
  auto effect = makeTouchRippleEffect(nullptr);
  TouchRipple r;
  r.width = 100;
  r.height = 60;
  r.touchX = 10;
  r.touchY = 50;
  r.radius = 60;
  r.phase = 500;
  r.scale = 1;
  r.color[0] = r.color[1] = r.color[2] = r.color[3] = 1;
  auto alphaAt = [&](double progress, float x, float y) {
    r.progress = progress;
    const std::vector<std::uint8_t> block = touchRippleUniforms(*effect, r);
    const raster::effects::Uniforms u{block.data()};
    return raster::effects::touchRipple({x, y}, u, nullptr).a;
  };
  float most0 = 0, most1 = 0;
  for (float y = 0.5f; y < 60; y += 3)
    for (float x = 0.5f; x < 100; x += 3) {
      most0 = std::max(most0, alphaAt(0, x, y));
      most1 = std::max(most1, alphaAt(1, x, y));
    }
  EXPECT_EQ(most0, 0);
  EXPECT_EQ(most1, 0);
  // A small wave (progress 0.05: radius 0.05 x 138, centre a tenth of the way from the
  // touch point (10, 50) to the box centre, at (14, 48)) lights its own centre, not the
  // box's; at 0.5 and 0.7 it is symmetric about the box centre.
  EXPECT_NEAR(alphaAt(0.05, 14, 48), 0.05 / 0.13, 1e-5);  // the fade-in factor
  EXPECT_EQ(alphaAt(0.05, 50, 30), 0);
  for (double progress : {0.5, 0.7}) {
    const float a = alphaAt(progress, 50 - 40, 30), b = alphaAt(progress, 50 + 40, 30);
    EXPECT_NEAR(a, b, 0.02) << progress;  // the glitter differs a little from side to side
    EXPECT_GT(alphaAt(progress, 50, 30), 0) << progress;
  }
}

}  // namespace
}  // namespace tarvo::render::box
