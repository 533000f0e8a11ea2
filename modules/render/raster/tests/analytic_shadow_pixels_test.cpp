// Analytic shadows of a circle and a rounded rectangle, ambient and spot, under their opaque
// occluder, drawn through our raster and compared with their goldens (looked at) and with
// Skia's CanvasKit drawShadow on the same request (canvaskit_shadows.js, run by node); both images are written next to the
// build ("shadow_<scene>.ours.png", "shadow_<scene>.canvaskit.png").
#include "raster_fixture.h"

#include "raster/png_writer.h"

#include "gfx/analytic_shadow.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tarvo::raster {
namespace {

constexpr int kW = 200, kH = 160;

struct Scene {
    const char* name;
    bool circle;
    gfx::Color ambient, spot;
    int tolerance;         // a channel this far from the library's still matches
    double maxOffPercent;  // pixels allowed beyond it
    int maxWorst;          // and no channel further off than this
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

std::vector<uint8_t> canvasKitPixels(const Scene& scene) {
    const std::string out = std::string(TARVO_BUILD_DIR) + "/shadow_" + scene.name + ".canvaskit.raw";
    const std::string command = std::string("TARVO_THIRD_PARTY='") + TARVO_THIRD_PARTY + "' node '" +
                                TARVO_TEST_SOURCE_DIR + "/canvaskit_shadows.js' " + scene.name + " '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class AnalyticShadowPixels : public ::testing::TestWithParam<Scene> {};

TEST_P(AnalyticShadowPixels, MatchGoldenAndCanvasKit) {
    const Scene& scene = GetParam();
    RasterDevice device(4);
    uint32_t surface = device.createSurface(kW, kH, PixelFormat::kRGBA8888);
    testing::DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(kW, kH, &sink);
    canvas.clear(0xffffffffu);
    gfx::Path occluder;
    if (scene.circle)
        occluder.addOval(gfx::Rect::makeXYWH(60, 40, 80, 80));
    else
        occluder.addRRect(gfx::RRect::makeRectXY(gfx::Rect::makeXYWH(40, 40, 120, 80), 16, 16));
    const gfx::ShadowRequest request{{0, 0, 16}, {100, -200, 600}, 60, scene.ambient, scene.spot, gfx::kShadowNone};
    ASSERT_EQ(gfx::planAnalyticShadow(gfx::Matrix(), occluder, request).route,
              gfx::AnalyticShadowPlan::Route::kRings);
    ASSERT_TRUE(gfx::drawAnalyticShadow(canvas, occluder, request));
    // The opaque occluder over its shadow, as it is drawn in use.
    gfx::Paint card;
    card.setColor(0xffdde3eau);
    card.setAntiAlias(true);
    canvas.drawPath(occluder, card);
    ASSERT_TRUE(canvas.flush());
    const Surface& ours = *device.surface(surface);
    testing::expectMatchesGolden(ours, std::string("analytic_shadow_") + scene.name);

    const std::vector<uint8_t> theirs = canvasKitPixels(scene);
    ASSERT_EQ(theirs.size(), size_t(kW) * kH * 4);
    std::string error;
    const std::string base = std::string(TARVO_BUILD_DIR) + "/shadow_" + scene.name;
    EXPECT_TRUE(writePng(ours, base + ".ours.png", &error)) << error;
    auto reference = Surface::wrap(const_cast<uint8_t*>(theirs.data()), kW, kH, size_t(kW) * 4, PixelFormat::kRGBA8888);
    EXPECT_TRUE(writePng(*reference, base + ".canvaskit.png", &error)) << error;
    int worst = 0;
    size_t off = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* a = ours.row(y) + size_t(x) * 4;
            const uint8_t* b = theirs.data() + (size_t(y) * kW + x) * 4;
            int d = 0;
            for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
            worst = std::max(worst, d);
            off += d > scene.tolerance;
        }
    const double percent = 100.0 * double(off) / (double(kW) * kH);
    EXPECT_LE(percent, scene.maxOffPercent) << "worst channel difference " << worst;
    EXPECT_LE(worst, scene.maxWorst) << percent << "% of pixels beyond " << scene.tolerance;
    std::printf("shadow %s: %.2f%% of pixels beyond %d, worst channel difference %d\n", scene.name, percent,
                scene.tolerance, worst);
}

INSTANTIATE_TEST_SUITE_P(Shapes, AnalyticShadowPixels,
                         // Measured: 2.53 % / 15, 3.17 % / 32, 0.33 % / 6, 3.33 % / 14 (the library
                         // rasterises its own shadow geometry on the CPU; the rings' edges and the
                         // circle's octagon differ by a few levels along the silhouette).
                         ::testing::Values(Scene{"circleAmbient", true, 0x4d000000u, 0, 2, 3.0, 20},
                                           Scene{"circleSpot", true, 0, 0x80000000u, 2, 3.5, 40},
                                           Scene{"rrectAmbient", false, 0x4d000000u, 0, 2, 0.5, 10},
                                           Scene{"rrectSpot", false, 0, 0x80000000u, 2, 3.8, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::raster
