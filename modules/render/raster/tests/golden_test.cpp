#include "raster_fixture.h"

#include "scenes.h"

#include <cstring>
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

std::vector<uint8_t> renderFrame(int threads, int width, int height) {
    RasterDevice device(threads);
    uint32_t surface = device.createSurface(width, height, PixelFormat::kBGRA8888);
    testing::DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(width, height, &sink);
    gfx::scenes::drawAppFrame(canvas, width, height, gfx::scenes::appFrameImages());
    EXPECT_TRUE(canvas.flush());
    Surface* s = device.surface(surface);
    return std::vector<uint8_t>(s->pixels(), s->pixels() + s->rowBytes() * s->height());
}

TEST(BandedRasterTest, ThreadCountDoesNotChangeAByte) {
    std::vector<uint8_t> one = renderFrame(1, 585, 1266);
    std::vector<uint8_t> sixteen = renderFrame(16, 585, 1266);
    ASSERT_EQ(one.size(), sixteen.size());
    EXPECT_TRUE(std::memcmp(one.data(), sixteen.data(), one.size()) == 0);
    // And the frame is not blank.
    size_t distinct = 0;
    for (size_t i = 4; i < one.size(); i += 4) distinct += std::memcmp(&one[i], &one[i - 4], 4) != 0;
    EXPECT_GT(distinct, 1000u);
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
