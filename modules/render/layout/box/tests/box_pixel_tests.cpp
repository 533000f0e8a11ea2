// Box painting through the raster canvas, the command buffer and the native rasteriser,
// compared with goldens that were looked at.
#include "layout/box/box_border.h"
#include "layout/box/box_decorations.h"
#include "layout/box/box_fill.h"

#include "raster_fixture.h"

#include "layout/box/program_coverage_effect.h"
#include "raster/effects/continuous_shape.h"

#include "gfx/shaders.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace tarvo::render::box {
namespace {

using raster::PixelFormat;
using raster::RasterDevice;

// The module's services over a raster device. With programs, the coverage program comes
// from the effect registry and shaders from the drawing layer, as in the module; without,
// the fill draws its shapes.
class DeviceServices final : public BoxServices {
 public:
  explicit DeviceServices(gfx::RasterBackend& backend) : backend_(backend) {}
  bool programs = false;
  gfx::Ref<CoverageEffect> continuousShapeEffect() override {
    return programs ? makeContinuousShapeEffect(nullptr) : nullptr;
  }
  gfx::Ref<gfx::Shader> colorShader(const gfx::Color4f& c) override {
    return programs ? gfx::ColorShader::make(c) : nullptr;
  }
  gfx::Ref<gfx::Shader> linearGradient(gfx::Point from, gfx::Point to, const gfx::Color4f& c0,
                                       const gfx::Color4f& c1) override {
    return programs ? gfx::GradientShader::makeLinear(from, to, {c0, c1}, {0, 1}, gfx::TileMode::kClamp) : nullptr;
  }
  RecordingCanvasEntry* recordingCanvas(const gfx::Canvas*) override { return nullptr; }
  WalkFillState* currentWalk() override { return nullptr; }
  gfx::RasterBackend* rasterBackend() override { return &backend_; }
  double traceClock() override { return -1; }
  void traceReport(std::int32_t, double, const std::string&) override {}

 private:
  gfx::RasterBackend& backend_;
};

struct PixelFixture : ::testing::Test {
  static constexpr int kWidth = 480, kHeight = 300;
  PixelFixture()
      : surface(device.createSurface(kWidth, kHeight, PixelFormat::kRGBA8888)),
        sink(device, surface),
        backend(device),
        services(backend),
        canvas(kWidth, kHeight, &sink) {
    canvas.clear(0xffffffff);
  }
  void expectGolden(const char* name) {
    ASSERT_TRUE(canvas.flush());
    EXPECT_EQ(canvas.skippedDraws(), 0);
    raster::testing::expectMatchesGolden(*device.surface(surface), name);
  }
  RasterDevice device{2};
  uint32_t surface;
  raster::testing::DeviceSink sink;
  raster::testing::DeviceBackend backend;
  DeviceServices services;
  gfx::RasterCanvas canvas;
  BorderRasterCache cache;
};

constexpr gfx::Color4f kInk{0.1f, 0.2f, 0.5f, 1}, kRed{0.9f, 0.1f, 0.1f, 1}, kGreen{0.1f, 0.7f, 0.2f, 1},
    kBlue{0.1f, 0.3f, 0.9f, 1}, kAmber{0.95f, 0.6f, 0.05f, 1};

BoxBorder cell(int index, double width, BoxRadii radii) {
  BoxBorder b;
  b.x = 10 + (index % 4) * 118;
  b.y = 10 + (index / 4) * 96;
  b.width = 100;
  b.height = 80;
  b.radii = radii;
  b.top = b.right = b.bottom = b.left = width;
  b.uniformColor = true;
  b.colors = {kInk, kInk, kInk, kInk};
  return b;
}

// One box per strategy, left to right and top to bottom: device-pixel lines, trapezoids,
// stroked rounded rect, ring, raster cache (alpha image), smoothed uniform dashed stroke,
// side rects, half-clipped dashed strokes, side quadrilaterals, smoothed ring.
TEST_F(PixelFixture, BorderStrategies) {
  const BorderStrategy expected[] = {BorderStrategy::kDevicePixelLines, BorderStrategy::kDevicePixelTrapezoids,
                                     BorderStrategy::kStrokedRRect,     BorderStrategy::kRing,
                                     BorderStrategy::kRasterCache,      BorderStrategy::kUniformStroke,
                                     BorderStrategy::kSideRects,        BorderStrategy::kHalfClippedStrokes,
                                     BorderStrategy::kSideQuads,        BorderStrategy::kRing};
  std::vector<BoxBorder> borders;
  {
    BoxBorder b = cell(0, 3, {});
    b.pixelAligned = true;
    borders.push_back(b);
    b = cell(1, 6, {});
    b.pixelAligned = true;
    b.uniformColor = false;
    b.colors = {kRed, kGreen, kBlue, kAmber};
    borders.push_back(b);
    b = cell(2, 6, {16, 16, 16, 16});
    b.stroke = true;
    borders.push_back(b);
    b = cell(3, 6, {4, 24, 4, 24});
    borders.push_back(b);
    b = cell(4, 5, {20, 20, 20, 20});
    b.snap = true;
    b.colors.fill(kBlue);  // the alpha-only ring takes the paint's colour
    borders.push_back(b);
    b = cell(5, 3, {24, 24, 24, 24});
    b.smoothing = 1;
    b.style = BoxBorder::kDashed;
    borders.push_back(b);
    b = cell(6, 4, {20, 20, 20, 20});
    b.top = 10;
    b.left = 2;
    b.style = BoxBorder::kDotted;
    b.uniformColor = false;
    b.colors = {kRed, kGreen, kBlue, kAmber};
    borders.push_back(b);
    b = cell(7, 4, {16, 16, 16, 16});
    b.style = BoxBorder::kDashed;
    b.uniformColor = false;
    b.colors = {kRed, kGreen, kBlue, kAmber};
    borders.push_back(b);
    b = cell(8, 0, {30, 30, 30, 30});
    b.top = 6;
    b.bottom = 6;
    b.left = 14;
    b.right = 14;
    b.uniformColor = false;
    b.colors = {kRed, kGreen, kBlue, kAmber};
    borders.push_back(b);
    b = cell(9, 8, {30, 30, 30, 30});
    b.smoothing = 0.8;
    borders.push_back(b);
  }
  for (size_t i = 0; i < borders.size(); ++i)
    EXPECT_EQ(drawBorder(canvas, borders[i], cache, services).strategy, expected[i]) << i;
  EXPECT_EQ(cache.entries().size(), 1u);
  expectGolden("box_borders");
}

// Left: a fully smoothed fill (continuous corners); right: the plain rounded rect of the
// same radius; below, a mid smoothing and an outline with dashes.
TEST_F(PixelFixture, SmoothedFillBesidePlainRoundedFillAndOutlines) {
  BoxFill fill;
  fill.color = kInk;
  fill.width = 180;
  fill.height = 120;
  fill.radii = {40, 40, 40, 40};
  fill.x = 20;
  fill.y = 20;
  fill.smoothing = 1;
  EXPECT_EQ(fillBox(canvas, fill, 1, services), 1);
  fill.x = 260;
  fill.smoothing = -1;
  EXPECT_EQ(fillBox(canvas, fill, 1, services), 0);
  fill.color = kGreen;
  fill.x = 20;
  fill.y = 170;
  fill.width = 120;
  fill.height = 100;
  fill.radii = {10, 40, 10, 40};
  fill.smoothing = 0.5;
  EXPECT_EQ(fillBox(canvas, fill, 1, services), 1);

  BoxOutline outline;
  outline.color = kRed;
  outline.x = 200;
  outline.y = 180;
  outline.width = 90;
  outline.height = 80;
  outline.strokeWidth = 3;
  outline.offset = 4;
  outline.radii = {0, 16, 16, 16};
  drawOutline(canvas, outline);
  outline.x = 340;
  outline.style = BoxOutline::kDashed;
  outline.strokeWidth = 2;
  outline.color = kBlue;
  drawOutline(canvas, outline);
  ScrollIndicatorBar bar;
  bar.x = 330;
  bar.y = 170;
  bar.width = 120;
  bar.height = 110;
  bar.offset = 20;
  bar.length = 50;
  bar.thickness = 3;
  bar.inset = 2;
  bar.radius = 1.5;
  bar.alpha = 0.6f;
  drawScrollIndicatorBar(canvas, bar);
  expectGolden("box_fills_outlines");
}

// Top: the coverage program's fill of a fully smoothed box (uniform colour, a gradient
// source, and translucent at pixel scale 2 under a canvas scale of 0.5) beside the smoothed
// path fill of the same box; the program's edge is anti-aliased over one device pixel.
TEST_F(PixelFixture, CoverageProgramFillBesideThePathFill) {
  services.programs = true;
  BoxFill fill;
  fill.color = kInk;
  fill.x = 20;
  fill.y = 20;
  fill.width = 180;
  fill.height = 120;
  fill.radii = {40, 40, 40, 40};
  fill.smoothing = 1;
  fill.antiAlias = true;
  EXPECT_EQ(fillBox(canvas, fill, 1, services), 1);
  services.programs = false;
  fill.x = 260;
  EXPECT_EQ(fillBox(canvas, fill, 1, services), 1);  // the smoothed path
  services.programs = true;
  fill.x = 20;
  fill.y = 170;
  fill.width = 180;
  fill.height = 110;
  fill.radii = {30, 30, 30, 30};
  fill.shader = gfx::GradientShader::makeLinear({20, 170}, {200, 280}, {kAmber, kRed}, {0, 1}, gfx::TileMode::kClamp);
  EXPECT_EQ(fillBox(canvas, fill, 1, services), 1);
  fill.shader = nullptr;
  fill.color = gfx::Color4f{0.1f, 0.7f, 0.2f, 0.6f};
  canvas.save();
  canvas.scale(0.5f, 0.5f);
  fill.x = 520;
  fill.y = 340;
  fill.width = 360;
  fill.height = 220;
  fill.radii = {60, 60, 60, 60};
  EXPECT_EQ(fillBox(canvas, fill, 2, services), 1);
  canvas.restore();
  expectGolden("box_coverage_fill");
}

// The coverage program alone over the fill's whole rectangle, as the fill drew before it cut
// out its interior: what the cut fill must reproduce.
void programOverRect(gfx::Canvas& canvas, const BoxFill& f, double radius, double pixelScale, BoxServices& services) {
  gfx::Ref<CoverageEffect> effect = services.continuousShapeEffect();
  ASSERT_TRUE(effect);
  const gfx::Matrix m = canvas.getTotalMatrix();
  const float column =
      std::sqrt(m[gfx::Matrix::kScaleX] * m[gfx::Matrix::kScaleX] + m[gfx::Matrix::kSkewY] * m[gfx::Matrix::kSkewY]);
  const float px = 1.f / (float(pixelScale) * column);
  const float values[] = {
      float(f.x + f.width / 2), float(f.y + f.height / 2), float(f.width / 2), float(f.height / 2), float(radius), px};
  std::vector<std::uint8_t> uniforms(effect->uniformSize());
  for (const auto& u : effect->uniforms()) {
    const int first = u.name == "center" ? 0 : u.name == "halfSize" ? 2 : u.name == "radius" ? 4 : 5;
    std::memcpy(uniforms.data() + u.offset, values + first, u.size);
  }
  gfx::Paint paint;
  paint.setAlphaf(1);
  std::vector<gfx::Ref<gfx::Shader>> children{f.shader ? f.shader : services.colorShader(f.color)};
  paint.setShader(effect->makeShader(std::move(uniforms), std::move(children)));
  paint.setAntiAlias(false);
  canvas.drawRect(
      gfx::Rect::makeLTRB(float(f.x - px), float(f.y - px), float(f.x + f.width + px), float(f.y + f.height + px)),
      paint);
}

// A table of smoothed fills (long sides, corners blending into arcs, a capsule, tight
// corners, odd positions; opaque, translucent and shaded; at several canvas and pixel scales)
// drawn as the fill draws them and by the program over the whole rectangle: within one level.
TEST_F(PixelFixture, CutContinuousFillMatchesTheProgramOverItsRectangle) {
  services.programs = true;
  struct Case {
    double x, y, width, height, radius;
  };
  const Case cases[] = {{10.3, 12.7, 150, 90, 30}, {180.5, 10, 120, 60, 29},  {320.25, 15.5, 140, 40, 20},
                        {12, 120, 80, 80, 40},     {110.6, 118.2, 60, 50, 4}, {190, 125, 170, 36, 12}};
  const gfx::Color4f colors[] = {kInk, gfx::Color4f{0.1f, 0.7f, 0.2f, 0.6f}};
  uint32_t other = device.createSurface(kWidth, kHeight, PixelFormat::kRGBA8888);
  raster::testing::DeviceSink otherSink(device, other);
  gfx::RasterCanvas reference(kWidth, kHeight, &otherSink);
  reference.clear(0xffffffff);
  int drawn = 0;
  // Canvas scale and the fill's pixel scale; their product makes the program's pixel.
  const std::pair<double, double> scales[] = {{1, 1}, {3, 1}, {0.5, 2}, {1.5, 2}};
  for (const auto& [scale, pixelScale] : scales) {
    for (int look = 0; look < 3; ++look) {
      canvas.clear(0xffffffff);
      reference.clear(0xffffffff);
      canvas.save();
      reference.save();
      canvas.scale(float(scale), float(scale));
      reference.scale(float(scale), float(scale));
      for (const Case& k : cases) {
        // The table is in device pixels.
        BoxFill fill;
        fill.x = k.x / scale, fill.y = k.y / scale, fill.width = k.width / scale, fill.height = k.height / scale;
        const double r = k.radius / scale;
        fill.radii = {r, r, r, r};
        fill.smoothing = 1;
        fill.color = colors[look == 1];
        if (look == 2)
          fill.shader = gfx::GradientShader::makeLinear({float(fill.x), float(fill.y)},
                                                        {float(fill.x + fill.width), float(fill.y + fill.height)},
                                                        {kAmber, kRed}, {0, 1}, gfx::TileMode::kClamp);
        double radius = 0;
        ASSERT_TRUE(usesCoverageEffect(fill, &radius));
        EXPECT_EQ(fillBox(canvas, fill, pixelScale, services), 1);
        programOverRect(reference, fill, radius, pixelScale, services);
        ++drawn;
      }
      canvas.restore();
      reference.restore();
      ASSERT_TRUE(canvas.flush());
      ASSERT_TRUE(reference.flush());
      const raster::Surface& a = *device.surface(surface);
      const raster::Surface& b = *device.surface(other);
      int worst = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int i = 0; i < kWidth * 4; ++i) worst = std::max(worst, std::abs(int(a.row(y)[i]) - int(b.row(y)[i])));
      EXPECT_LE(worst, 1) << "scale " << scale << " pixel scale " << pixelScale << " look " << look;
    }
  }
  EXPECT_EQ(drawn, 4 * 3 * 6);
}

// Fading edges cut the ends of a layer's content with destination-out gradients: top and
// bottom of a striped box, only the left end of another, only the bottom of a third.
TEST_F(PixelFixture, FadingEdges) {
  services.programs = true;
  const auto stripes = [&](double x, double y, double w, double h) {
    canvas.saveLayer(nullptr, nullptr);
    const gfx::Color4f colors[] = {kRed, kGreen, kBlue, kAmber, kInk};
    for (int i = 0; i * 20 < h; ++i) {
      gfx::Paint paint;
      paint.setColor(colors[i % 5]);
      canvas.drawRect(gfx::Rect::makeXYWH(float(x), float(y + i * 20), float(w), float(std::min(20.0, h - i * 20))),
                      paint);
    }
  };
  FadingEdges fade;
  stripes(20, 20, 120, 260);
  fade = {20, 20, 120, 260, false, 40, FadingEdges::kLeading | FadingEdges::kTrailing};
  drawFadingEdges(canvas, fade, services);
  canvas.restore();
  stripes(170, 20, 290, 120);
  fade = {170, 20, 290, 120, true, 60, FadingEdges::kLeading};
  drawFadingEdges(canvas, fade, services);
  canvas.restore();
  stripes(170, 160, 290, 120);
  fade = {170, 160, 290, 120, false, 30, FadingEdges::kTrailing};
  drawFadingEdges(canvas, fade, services);
  canvas.restore();
  expectGolden("box_fading_edges");
}

// The two ways a fully smoothed box is filled agree: every point of the smoothed outline lies
// on the edge of the coverage program's continuous-corner shape.
TEST(ContinuousFillAgreementTest, SmoothedOutlineLiesOnTheCoverageEdge) {
  for (const double radius : {8.0, 20.0, 30.0}) {
    const gfx::Path path = smoothPath({radius, radius, radius, radius}, 0, 0, 200, 120, 1);
    size_t at = 0;
    double worst = 0, shifted = 0;
    for (gfx::PathVerb verb : path.verbs()) {
      const int n = gfx::pointsForVerb(verb);
      for (int k = 0; k < n; ++k) {
        const gfx::Point p = path.points()[at + k];
        // Control points of a cubic are off the curve; its ends are on it.
        if (verb == gfx::PathVerb::kCubic && k < 2) continue;
        const auto s = raster::effects::continuousShapeSdf(p.x - 100, p.y - 60, 100, 60, float(radius));
        worst = std::max(worst, double(std::fabs(s.distance)));
        // The same point a unit further out is about a unit off the edge (the corner field is
        // close to, not exactly, a Euclidean distance).
        const float out = p.x < 100 ? -1.f : 1.f;
        const auto o = raster::effects::continuousShapeSdf(p.x + out - 100, p.y - 60, 100, 60, float(radius));
        shifted = std::max(shifted, double(o.distance));
      }
      at += n;
    }
    EXPECT_LT(worst, 1e-3 * radius) << "radius " << radius;
    EXPECT_NEAR(shifted, 1, 0.05) << "radius " << radius;
  }
}

}  // namespace
}  // namespace tarvo::render::box
