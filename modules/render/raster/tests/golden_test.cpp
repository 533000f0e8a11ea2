#include "raster_fixture.h"

#include "scenes.h"

#include <cstring>
#include <functional>
#include <string>
#include <ostream>

namespace tarvo::gfx::scenes {
// Test names and failure messages show the scene by name.
void PrintTo(const Scene& scene, std::ostream* os) { *os << scene.name; }
}  // namespace tarvo::gfx::scenes

namespace tarvo::raster {
namespace {

class GoldenTest : public ::testing::TestWithParam<gfx::scenes::Scene> {};

// Each scene through the raster canvas, the command buffer and the banded executor.
TEST_P(GoldenTest, MatchesItsGolden) {
    const auto& scene = GetParam();
    RasterDevice device(4);
    uint32_t surface = device.createSurface(scene.width, scene.height, PixelFormat::kRGBA8888);
    testing::DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(scene.width, scene.height, &sink);
    scene.draw(canvas);
    ASSERT_TRUE(canvas.flush());
    EXPECT_EQ(canvas.skippedDraws(), 0);
    testing::expectMatchesGolden(*device.surface(surface), scene.name);
}

INSTANTIATE_TEST_SUITE_P(Scenes, GoldenTest, ::testing::ValuesIn(gfx::scenes::goldenScenes()),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<uint8_t> render(int threads, int width, int height, const std::function<void(gfx::Canvas&)>& draw) {
    RasterDevice device(threads);
    uint32_t surface = device.createSurface(width, height, PixelFormat::kBGRA8888);
    testing::DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(width, height, &sink);
    draw(canvas);
    EXPECT_TRUE(canvas.flush());
    EXPECT_EQ(canvas.skippedDraws(), 0);
    Surface* s = device.surface(surface);
    return std::vector<uint8_t>(s->pixels(), s->pixels() + s->rowBytes() * s->height());
}

// Bands do not depend on the thread count, and filters and blurred masks run once over what
// all bands drew: the same bytes at 1, 2, 4 and 16 threads, for plain frames, frames with
// shadows, blurred layers and mask blurs that reach across many bands, and every golden
// scene.
TEST(BandedRasterTest, ThreadCountDoesNotChangeAByte) {
    struct Case {
        std::string name;
        int width, height;
        std::function<void(gfx::Canvas&)> draw;
    };
    // Images are made per device (each keeps the handle its device gave it).
    std::vector<Case> cases = {
        {"app frame", 585, 1266,
         [](gfx::Canvas& c) { gfx::scenes::drawAppFrame(c, 585, 1266, gfx::scenes::appFrameImages()); }},
        {"effects frame", 585, 1266,
         [](gfx::Canvas& c) { gfx::scenes::drawEffectsFrame(c, 585, 1266, gfx::scenes::appFrameImages()); }},
        {"shadowed card", 390, 844, [](gfx::Canvas& c) { gfx::scenes::drawShadowedCard(c, 390, 844); }},
        {"blurred screen", 300, 400, [](gfx::Canvas& c) { gfx::scenes::drawBlurredScreen(c, 300, 400, 150); }},
    };
    for (const auto& scene : gfx::scenes::goldenScenes())
        cases.push_back({scene.name, scene.width, scene.height, [&scene](gfx::Canvas& c) { scene.draw(c); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> one = render(1, c.width, c.height, c.draw);
        for (int threads : {2, 4, 16}) EXPECT_TRUE(render(threads, c.width, c.height, c.draw) == one) << threads;
        // And the frame is not blank.
        size_t distinct = 0;
        for (size_t i = 4; i < one.size(); i += 4) distinct += std::memcmp(&one[i], &one[i - 4], 4) != 0;
        EXPECT_GT(distinct, size_t(c.width));
    }
}

// w = 1 + x/100: everything left of x = -100 lies behind the eye. Divided unclipped it
// would reappear mirrored on the right (around device x 350…400).
TEST(PerspectiveTest, GeometryBehindTheEyeIsNotDrawn) {
    for (bool stroke : {false, true}) {
        SCOPED_TRACE(stroke ? "stroke" : "fill");
        RasterDevice device(1);
        uint32_t surface = device.createSurface(400, 200, PixelFormat::kRGBA8888);
        testing::DeviceSink sink(device, surface);
        gfx::RasterCanvas canvas(400, 200, &sink);
        canvas.clear(0xffffffff);
        canvas.translate(200, 100);
        canvas.concat(gfx::Matrix::makeAll(1, 0, 0, 0, 1, 0, 0.01f, 0, 1));
        gfx::Paint p;
        p.setColor(0xff000000);
        p.setAntiAlias(true);
        if (stroke) {
            p.setStyle(gfx::PaintStyle::kStroke);
            p.setStrokeWidth(20);
        }
        canvas.drawRect(gfx::Rect::makeLTRB(-300, 0, 100, 50), p);
        ASSERT_TRUE(canvas.flush());
        const Surface* s = device.surface(surface);
        auto pixel = [&](int x, int y) { return s->row(y)[x * 4]; };
        // Inside, in front of the eye; and just left of the near edge at device x 250.
        if (!stroke) {
            EXPECT_EQ(pixel(150, 110), 0);
        }
        EXPECT_EQ(pixel(248, 110), 0);
        for (int x = 300; x < 400; x += 5)
            for (int y = 60; y < 100; y += 5) EXPECT_EQ(pixel(x, y), 255) << x << "," << y;
    }
}

}  // namespace
}  // namespace tarvo::raster
