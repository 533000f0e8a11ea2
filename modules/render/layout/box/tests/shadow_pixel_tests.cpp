// The four shadow kinds through the raster canvas and the native rasteriser, against a golden
// that was looked at: outer (blurred by a mask filter), inset, elevation and the CPU-blurred
// layer shadow.
#include "layout/box/box_fill.h"
#include "layout/box/box_shadows.h"
#include "layout/box/layer_shadow.h"

#include "raster_fixture.h"

#include "gfx/color_filters.h"
#include "gfx/image_filters.h"
#include "gfx/picture_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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
  WalkFillState* currentWalk() override { return walk; }
  gfx::RasterBackend* rasterBackend() override { return &backend_; }
  WalkFillState* walk = nullptr;  // the walk that is running, if a test sets one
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

// The layer shadow's quick drawing (tinted copies, one-colour spans, the covered middle left
// out, copies on whole pixels) against the plain way of drawing the same cached image: nine
// slices resampled linearly and tinted by a colour filter, under the same clip. Scales and
// offsets on and off whole device pixels, with and without stretched slices.
struct LayerShadowCase {
  const char* name;
  float scale;
  double x, y, width, height, radius, sigma, offsetY;
  bool snap;
};
void PrintTo(const LayerShadowCase& c, std::ostream* out) { *out << c.name; }

class LayerShadowAgreement : public ::testing::TestWithParam<LayerShadowCase> {
 protected:
  static constexpr int kSide = 420;
  struct Target {
    explicit Target(raster::RasterDevice& device)
        : surface(device.createSurface(kSide, kSide, raster::PixelFormat::kRGBA8888)),
          sink(device, surface),
          canvas(kSide, kSide, &sink) {
      canvas.clear(0xffffffff);
    }
    uint32_t surface;
    raster::testing::DeviceSink sink;
    gfx::RasterCanvas canvas;
  };

  // The nine slices of the cache's image, as they were drawn before the quick way.
  static void drawPlain(gfx::Canvas& canvas, const LayerShadow& s, const gfx::Image& image) {
    const BoxRadii drawing = overlapClamp(s.width, s.height, s.radii);
    BoxRadii rounded = drawing;
    if (s.snap) {
      rounded = overlapClamp(
          s.width, s.height,
          {std::round(drawing.tl), std::round(drawing.tr), std::round(drawing.br), std::round(drawing.bl)});
    }
    const double pad = layerShadowPad(s.sigma);
    const ShadowAxis vertical =
        shadowAxis(s.height, pad, 1, std::max(rounded.tl, rounded.tr), std::max(rounded.br, rounded.bl), s.snap);
    const ShadowAxis horizontal =
        shadowAxis(s.width, pad, 1, std::max(rounded.tl, rounded.bl), std::max(rounded.tr, rounded.br), s.snap);
    struct Slice {
      double source0, source1, length;
    };
    const auto slices = [](const ShadowAxis& axis, double size) {
      if (axis.extra < 1) return std::vector<Slice>{{0, size, size + axis.fraction}};
      const double c = axis.nearEnd;
      return std::vector<Slice>{
          {0, c + 1, c + 1}, {c + 1, c + 2, axis.fraction + (axis.farStart - c - 1)}, {c + 2, size, size - c - 2}};
    };
    gfx::Paint paint;
    paint.setColor(gfx::Color4f{0, 0, 0, 1});
    paint.setColorFilter(gfx::BlendColorFilter::make(s.color, gfx::BlendMode::kSrcIn));
    canvas.save();
    clipRRect(canvas, drawing, gfx::ClipOp::kDifference, true, s.x, s.y, s.width, s.height, s.smoothing);
    double top = s.y + s.offsetY - pad;
    for (const Slice& row : slices(vertical, image.height())) {
      double left = s.x + s.offsetX - pad;
      for (const Slice& column : slices(horizontal, image.width())) {
        canvas.drawImageRect(
            &image,
            gfx::Rect::makeLTRB(float(column.source0), float(row.source0), float(column.source1), float(row.source1)),
            gfx::Rect::makeLTRB(float(left), float(top), float(left + column.length), float(top + row.length)),
            gfx::SamplingOptions::linear(), &paint, gfx::SrcRectConstraint::kFast);
        left += column.length;
      }
      top += row.length;
    }
    canvas.restore();
  }

  // The case's shadow, in one colour for every case.
  static LayerShadow shadowOf(const LayerShadowCase& c) {
    LayerShadow s;
    s.color = {0.1f, 0.1f, 0.4f, 0.45f};
    s.sigma = c.sigma;
    s.x = c.x;
    s.y = c.y;
    s.width = c.width;
    s.height = c.height;
    s.radii = {c.radius, c.radius, c.radius, c.radius};
    s.offsetY = c.offsetY;
    s.snap = c.snap;
    return s;
  }

  // The largest difference of any channel of any pixel between two targets' surfaces.
  int worstDifference(const Target& first, const Target& second) {
    const raster::Surface& a = *device.surface(first.surface);
    const raster::Surface& b = *device.surface(second.surface);
    int worst = 0;
    for (int y = 0; y < kSide; ++y)
      for (int i = 0; i < kSide * 4; ++i) worst = std::max(worst, std::abs(int(a.row(y)[i]) - int(b.row(y)[i])));
    return worst;
  }

  raster::RasterDevice device{2};
  raster::testing::DeviceBackend backend{device};
  ShadowServices services{backend};
};

TEST_P(LayerShadowAgreement, QuickDrawingMatchesThePlainSlices) {
  const LayerShadowCase& c = GetParam();
  const LayerShadow s = shadowOf(c);

  Target quick(device), plain(device);
  LayerShadowCache cache;
  quick.canvas.scale(c.scale, c.scale);
  cache.draw(quick.canvas, s, services);
  ASSERT_EQ(cache.entries().size(), 1u);
  plain.canvas.scale(c.scale, c.scale);
  drawPlain(plain.canvas, s, *cache.entries()[0].image);
  ASSERT_TRUE(quick.canvas.flush());
  ASSERT_TRUE(plain.canvas.flush());

  const raster::Surface& b = *device.surface(plain.surface);
  int shaded = 0;
  for (int y = 0; y < kSide; ++y)
    for (int i = 0; i < kSide * 4; i += 4) shaded += b.row(y)[i] != 255;
  EXPECT_GT(shaded, 1000) << "the shadow was not drawn";
  EXPECT_LE(worstDifference(quick, plain), 2) << c.name;
}

// The walk records a layer shadow into a picture whose canvas leaves out the device scale; the
// picture played under that scale draws what the shadow draws straight onto the device.
TEST_P(LayerShadowAgreement, RecordedByTheWalkMatchesTheDirectDrawing) {
  const LayerShadowCase& c = GetParam();
  const LayerShadow s = shadowOf(c);

  Target direct(device), played(device);
  LayerShadowCache cache;
  direct.canvas.scale(c.scale, c.scale);
  cache.draw(direct.canvas, s, services);

  gfx::PictureRecorder recorder;
  WalkFillState walk;
  walk.canvas = recorder.beginRecording(gfx::Rect::makeWH(kSide, kSide));
  walk.recording = 1;
  walk.deviceScale = c.scale;
  services.walk = &walk;
  cache.draw(*walk.canvas, s, services);
  services.walk = nullptr;
  const gfx::Ref<gfx::Picture> picture = recorder.finishRecordingAsPicture();
  ASSERT_TRUE(picture);
  played.canvas.scale(c.scale, c.scale);
  played.canvas.drawPicture(picture.get());
  ASSERT_TRUE(direct.canvas.flush());
  ASSERT_TRUE(played.canvas.flush());

  EXPECT_LE(worstDifference(direct, played), 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    ScalesAndOffsets, LayerShadowAgreement,
    ::testing::Values(LayerShadowCase{"stretched, whole pixels", 1, 60, 50, 260, 150, 12, 6, 6, true},
                      LayerShadowCase{"stretched, off whole pixels", 1, 60.3, 50.6, 260.2, 150, 12, 6, 6, false},
                      LayerShadowCase{"not stretched, scale 3", 3, 30, 25, 64, 64, 16, 10, 4, false},
                      LayerShadowCase{"not stretched, scale 3 off pixels", 3, 30.1, 25.45, 64, 64, 16, 10, 4, false},
                      LayerShadowCase{"stretched, scale 2", 2, 30, 20, 150, 90, 8, 4, 3, true},
                      LayerShadowCase{"stretched, scale 1.5 off pixels", 1.5, 30.2, 20.7, 200, 160, 20, 5, 3, false}),
    [](const ::testing::TestParamInfo<LayerShadowCase>& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace tarvo::render::box
