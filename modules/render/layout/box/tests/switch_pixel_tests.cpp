// The switch control from its own nine-patch images (resources/render/switch) through the
// raster canvas and the native rasteriser, against a golden that was looked at: off, half
// way and on, at a density the images carry and at one they are scaled to, and right to left.
#include "layout/box/switch_assets.h"
#include "layout/box/switch_control.h"

#include "raster_fixture.h"

#include "codecs/decoded_image.h"

#include <gtest/gtest.h>

namespace tarvo::render::box {
namespace {

gfx::Ref<gfx::Image> decodeForTest(const std::uint8_t* data, std::size_t size) {
  auto decoded = codecs::decodePng({data, size});
  if (!decoded) return nullptr;
  std::vector<std::uint8_t> rgba = std::move(decoded->rgba);
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    for (int k = 0; k < 3; ++k) rgba[i + k] = std::uint8_t((rgba[i + k] * rgba[i + 3] + 127) / 255);
  return gfx::Image::makeFromRGBA(decoded->width, decoded->height, std::move(rgba));
}

TEST(SwitchPixels, OffHalfAndOn) {
  constexpr int kWidth = 300, kHeight = 200;
  raster::RasterDevice device{2};
  const uint32_t surface = device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888);
  raster::testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
  canvas.clear(0xfff4f5f7);

  NinePatchRecord tracks[kNinePatchDensities], thumbs0[kNinePatchDensities], thumbs1[kNinePatchDensities];
  SwitchImages images{
      switchTrackAssets(), {switchThumbAssets(0), switchThumbAssets(1)}, tracks, {thumbs0, thumbs1}, &decodeForTest};
  const float offTrack[4] = {0.62f, 0.64f, 0.68f, 1}, onTrack[4] = {0.45f, 0.72f, 0.98f, 1};
  const float offThumb[4] = {0.98f, 0.98f, 0.98f, 1}, onThumb[4] = {0.1f, 0.45f, 0.9f, 1};
  struct Row {
    double scale;
    int variant;
    bool rtl;
  };
  // Rows: scale 2 (the 320 images as they are), scale 2.5 (the 480 images scaled to dpi
  // 400) with the stronger shadow, and scale 2 right to left.
  const Row rows[] = {{2, 0, false}, {2.5, 1, false}, {2, 0, true}};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const double position = column * 0.5;
      SwitchControl control;
      control.scale = rows[row].scale;
      // Boxes of 90 x 60 device pixels, in units of the row's scale.
      control.x = (10 + column * 95) / control.scale;
      control.y = (5 + row * 64) / control.scale;
      control.width = 90 / control.scale;
      control.height = 60 / control.scale;
      control.position = position;
      control.thumbVariant = rows[row].variant;
      control.rightToLeft = rows[row].rtl;
      for (int k = 0; k < 4; ++k) {
        control.trackColor[k] = offTrack[k] + (onTrack[k] - offTrack[k]) * float(position);
        control.thumbColor[k] = offThumb[k] + (onThumb[k] - offThumb[k]) * float(position);
      }
      canvas.save();
      canvas.scale(float(control.scale), float(control.scale));
      ASSERT_EQ(paintSwitch(&canvas, control, images), 1) << row << "," << column;
      canvas.restore();
    }
  }
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  raster::testing::expectMatchesGolden(*device.surface(surface), "switch_off_half_on");
}

}  // namespace
}  // namespace tarvo::render::box
