// Analytic shadows of a circle and a rounded rectangle, ambient and spot, under their opaque
// occluder, drawn through our raster and compared with their goldens (looked at) and with
// Skia's CanvasKit drawShadow on the same request (canvaskit_shadows.js, run by node); both images are written next to the
// build ("shadow_<scene>.ours.png", "shadow_<scene>.canvaskit.png").
#include "canvaskit_reference.h"
#include "raster_fixture.h"

#include "gfx/analytic_shadow.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarvo::raster {
namespace {

constexpr int kW = 200, kH = 160;

struct Scene {
  const char* name;
  bool circle;
  gfx::Color ambient, spot;
  int tolerance;         // a channel this far from Skia's still matches
  double maxOffPercent;  // pixels allowed beyond it
  int maxWorst;          // and no channel further off than this
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

class AnalyticShadowPixels : public ::testing::TestWithParam<Scene> {};

TEST_P(AnalyticShadowPixels, MatchGoldenAndCanvasKit) {
  const Scene& scene = GetParam();
  RasterDevice device(4);
  uint32_t surface = device.createSurface(kW, kH, PixelFormat::kRGBA8888);
  testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(kW, kH, &sink);
  canvas.clear(0xffffffffu);
  gfx::Path occluder;
  if (scene.circle) occluder.addOval(gfx::Rect::makeXYWH(60, 40, 80, 80));
  else occluder.addRRect(gfx::RRect::makeRectXY(gfx::Rect::makeXYWH(40, 40, 120, 80), 16, 16));
  const gfx::ShadowRequest request{{0, 0, 16}, {100, -200, 600}, 60, scene.ambient, scene.spot, gfx::kShadowNone};
  ASSERT_EQ(gfx::planAnalyticShadow(gfx::Matrix(), occluder, request).route, gfx::AnalyticShadowPlan::Route::kRings);
  ASSERT_TRUE(gfx::drawAnalyticShadow(canvas, occluder, request));
  // The opaque occluder over its shadow, as it is drawn in use.
  gfx::Paint card;
  card.setColor(0xffdde3eau);
  card.setAntiAlias(true);
  canvas.drawPath(occluder, card);
  ASSERT_TRUE(canvas.flush());
  const Surface& ours = *device.surface(surface);
  testing::expectMatchesGolden(ours, std::string("analytic_shadow_") + scene.name);

  const std::string name = std::string("shadow_") + scene.name;
  const testing::PixelComparison diff =
      testing::compareWithReference(ours, testing::canvasKitPixels("canvaskit_shadows.js", scene.name, name), name);
  ASSERT_EQ(diff.pixels, size_t(kW) * kH);
  const double percent = diff.percentBeyond(scene.tolerance);
  const int worst = diff.worst;
  EXPECT_LE(percent, scene.maxOffPercent) << "worst channel difference " << worst;
  EXPECT_LE(worst, scene.maxWorst) << percent << "% of pixels beyond " << scene.tolerance;
  std::printf("shadow %s: %.2f%% of pixels beyond %d, worst channel difference %d\n", scene.name, percent,
              scene.tolerance, worst);
}

INSTANTIATE_TEST_SUITE_P(Shapes, AnalyticShadowPixels,
                         // Measured: 2.53 % / 15, 3.17 % / 32, 0.33 % / 6, 3.33 % / 14 (Skia
                         // rasterises its own shadow geometry on the CPU; the rings' edges and the
                         // circle's octagon differ by a few levels along the silhouette).
                         ::testing::Values(Scene{"circleAmbient", true, 0x4d000000u, 0, 2, 3.0, 20},
                                           Scene{"circleSpot", true, 0, 0x80000000u, 2, 3.5, 40},
                                           Scene{"rrectAmbient", false, 0x4d000000u, 0, 2, 0.5, 10},
                                           Scene{"rrectSpot", false, 0, 0x80000000u, 2, 3.8, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rings' mesh spans step their shading along each row from the span's first pixel, and a
// band's spans start where the clip lets them: one thread and many must give the same bytes
// (a scaled occluder moved by parts of a pixel, so the spans start off the pixel grid).
TEST(AnalyticShadowThreads, OneThreadAndManyGiveTheSameBytes) {
  auto draw = [](int threads) {
    RasterDevice device(threads);
    uint32_t surface = device.createSurface(kW, kH, PixelFormat::kRGBA8888);
    testing::DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(kW, kH, &sink);
    canvas.clear(0xffffffffu);
    canvas.translate(100.37f, 80.61f);
    canvas.scale(1.3f, 1.3f);
    gfx::Path occluder;
    occluder.addRRect(gfx::RRect::makeRectXY(gfx::Rect::makeXYWH(-50, -30, 100, 60), 14, 14));
    const gfx::ShadowRequest request{{0, 0, 12}, {100, -200, 600}, 60, 0x4d000000u, 0x80000000u, gfx::kShadowNone};
    EXPECT_TRUE(gfx::drawAnalyticShadow(canvas, occluder, request));
    EXPECT_TRUE(canvas.flush());
    const Surface& out = *device.surface(surface);
    return std::vector<uint8_t>(out.pixels(), out.pixels() + out.rowBytes() * kH);
  };
  const std::vector<uint8_t> one = draw(1);
  EXPECT_TRUE(std::any_of(one.begin(), one.end(), [](uint8_t v) { return v != 255; }));
  EXPECT_EQ(one, draw(7));
}

}  // namespace
}  // namespace tarvo::raster
