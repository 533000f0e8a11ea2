// The four shadow kinds through the raster canvas and the native rasteriser, against a golden
// that was looked at: outer (blurred by a mask filter), inset, elevation and the CPU-blurred
// layer shadow.
#include "layout/box/box_fill.h"
#include "layout/box/box_shadows.h"
#include "layout/box/layer_shadow.h"

#include "raster_fixture.h"

#include "gfx/image_filters.h"

#include <gtest/gtest.h>

namespace tarvo::render::box {
namespace {

class ShadowServices final : public BoxServices {
 public:
  explicit ShadowServices(gfx::RasterBackend& backend) : backend_(backend) {}
  gfx::Ref<CoverageEffect> continuousShapeEffect() override { return nullptr; }
  gfx::Ref<gfx::Shader> colorShader(const gfx::Color4f&) override { return nullptr; }
  gfx::Ref<gfx::Shader> linearGradient(gfx::Point, gfx::Point, const gfx::Color4f&, const gfx::Color4f&) override {
    return nullptr;
  }
  RecordingCanvasEntry* recordingCanvas(const gfx::Canvas*) override { return nullptr; }
  WalkFillState* currentWalk() override { return nullptr; }
  gfx::RasterBackend* rasterBackend() override { return &backend_; }
  double traceClock() override { return -1; }
  void traceReport(std::int32_t, double, const std::string&) override {}

 private:
  gfx::RasterBackend& backend_;
};

struct ShadowPixelFixture : ::testing::Test {
  static constexpr int kWidth = 480, kHeight = 300;
  ShadowPixelFixture()
      : surface(device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888)),
        sink(device, surface),
        backend(device),
        services(backend),
        canvas(kWidth, kHeight, &sink) {
    canvas.clear(0xffffffff);
  }
  void card(const BoxRect& r, const BoxRadii& radii) {
    BoxFill fill;
    fill.color = {0.93f, 0.95f, 1, 1};
    fill.x = r.x;
    fill.y = r.y;
    fill.width = r.width;
    fill.height = r.height;
    fill.radii = radii;
    fillBox(canvas, fill, 1, services);
  }
  raster::RasterDevice device{2};
  uint32_t surface;
  raster::testing::DeviceSink sink;
  raster::testing::DeviceBackend backend;
  ShadowServices services;
  gfx::RasterCanvas canvas;
};

TEST_F(ShadowPixelFixture, FourShadowKinds) {
  const BoxRadii radii{16, 16, 16, 16};
  // Top left: an outer shadow 8 below the card, blurred with sigma 6.
  OuterShadow outer;
  outer.color = {0, 0, 0, 0.45f};
  outer.maskFilter = gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, 6);
  outer.antiAlias = true;
  outer.box = {40, 30, 160, 90};
  outer.boxRadii = radii;
  outer.plainRoundedRect = true;
  outer.shadow = {40, 38, 160, 90};
  outer.shadowRadii = radii;
  EXPECT_EQ(drawOuterShadow(canvas, outer), 0);
  card(outer.box, radii);

  // Top right: an inset shadow from the top left.
  const BoxRect insetBox{280, 30, 160, 90};
  card(insetBox, radii);
  InsetShadow inset;
  inset.color = {0.1f, 0.1f, 0.3f, 0.6f};
  inset.maskFilter = gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, 4);
  inset.box = insetBox;
  inset.radii = radii;
  inset.offsetX = 5;
  inset.offsetY = 6;
  inset.spread = 2;
  inset.blurRadius = 8;
  drawInsetShadow(canvas, inset);

  // Bottom left: a card lifted 12 units under a light above the middle of the canvas.
  ElevationShadow elevation;
  elevation.color = {0, 0, 0, 1};
  elevation.elevation = 12;
  elevation.lightX = 240;
  elevation.lightHeight = 600;
  elevation.lightRadius = 800;
  elevation.box = {40, 180, 160, 90};
  elevation.radii = radii;
  drawElevationShadow(canvas, elevation);
  card(elevation.box, radii);

  // Bottom right: the layer shadow, blurred on the CPU and drawn as nine slices.
  LayerShadowCache cache;
  LayerShadow layer;
  layer.color = {0.1f, 0.1f, 0.4f, 0.6f};
  layer.sigma = 6;
  layer.x = 280;
  layer.y = 180;
  layer.width = 160;
  layer.height = 90;
  layer.radii = radii;
  layer.offsetY = 6;
  layer.snap = true;
  cache.draw(canvas, layer, services);
  ASSERT_EQ(cache.entries().size(), 1u);
  card({layer.x, layer.y, layer.width, layer.height}, radii);

  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  raster::testing::expectMatchesGolden(*device.surface(surface), "box_shadows");
}

}  // namespace
}  // namespace tarvo::render::box
