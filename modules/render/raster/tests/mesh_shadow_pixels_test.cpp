// The canvas's script shadows (meshed, or blurred where an outline is not meshed) drawn through
// our raster on white and compared with Skia's CanvasKit drawShadow on the same request
// (canvaskit_mesh_shadows.js, run by node): convex shapes, canvas matrices, tilted planes, light
// kinds and flags. Both images are written next to the build ("mesh_shadow_<scene>.ours.png",
// "mesh_shadow_<scene>.canvaskit.png").
#include "raster_fixture.h"

#include "raster/png_writer.h"

#include "gfx/shadow_meshes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tarvo::raster {
namespace {

constexpr int kW = 120, kH = 96;

struct Scene {
    const char* name;
    const char* shape;  // card, disc or pill, as canvaskit_mesh_shadows.js builds them
    std::array<float, 9> matrix;
    gfx::Point3 plane, light;
    float radius;
    gfx::Color ambient, spot;
    uint32_t flags;
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

gfx::Path shape(const std::string& name) {
    gfx::Path p;
    if (name == "card") p.moveTo(20, 20).lineTo(100, 20).lineTo(100, 70).lineTo(20, 70).close();
    if (name == "disc") p.addCircle(60, 45, 28);
    if (name == "pill") p.addRRect(gfx::RRect::makeRectXY(gfx::Rect::makeLTRB(20, 25, 100, 65), 14, 14));
    return p;
}

std::string json(const Scene& s) {
    std::ostringstream o;
    o << "{\"shape\":\"" << s.shape << "\",\"width\":" << kW << ",\"height\":" << kH << ",\"matrix\":[";
    for (int i = 0; i < 9; ++i) o << (i ? "," : "") << s.matrix[size_t(i)];
    o << "],\"plane\":[" << s.plane.x << "," << s.plane.y << "," << s.plane.z << "],\"light\":[" << s.light.x << ","
      << s.light.y << "," << s.light.z << "],\"radius\":" << s.radius << ",\"ambient\":" << s.ambient
      << ",\"spot\":" << s.spot << ",\"flags\":" << s.flags << "}";
    return o.str();
}

std::vector<uint8_t> canvasKitPixels(const Scene& scene) {
    const std::string out = std::string(TARVO_BUILD_DIR) + "/mesh_shadow_" + scene.name + ".canvaskit.raw";
    const std::string command = std::string("TARVO_THIRD_PARTY='") + TARVO_THIRD_PARTY + "' node '" +
                                TARVO_TEST_SOURCE_DIR + "/canvaskit_mesh_shadows.js' '" + json(scene) + "' '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class MeshShadowPixels : public ::testing::TestWithParam<Scene> {};

TEST_P(MeshShadowPixels, MatchCanvasKit) {
    const Scene& scene = GetParam();
    RasterDevice device(4);
    uint32_t surface = device.createSurface(kW, kH, PixelFormat::kRGBA8888);
    testing::DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(kW, kH, &sink);
    canvas.clear(0xffffffffu);
    const auto& m = scene.matrix;
    canvas.concat(gfx::Matrix::makeAll(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]));
    gfx::drawMeshShadow(canvas, shape(scene.shape), scene.plane, scene.light, scene.radius, scene.ambient, scene.spot,
                        scene.flags);
    ASSERT_TRUE(canvas.flush());
    const Surface& ours = *device.surface(surface);

    const std::vector<uint8_t> theirs = canvasKitPixels(scene);
    ASSERT_EQ(theirs.size(), size_t(kW) * kH * 4);
    std::string error;
    const std::string base = std::string(TARVO_BUILD_DIR) + "/mesh_shadow_" + scene.name;
    EXPECT_TRUE(writePng(ours, base + ".ours.png", &error)) << error;
    auto reference = Surface::wrap(const_cast<uint8_t*>(theirs.data()), kW, kH, size_t(kW) * 4, PixelFormat::kRGBA8888);
    EXPECT_TRUE(writePng(*reference, base + ".canvaskit.png", &error)) << error;
    int worst = 0, worstX = 0, worstY = 0;
    size_t off = 0, farOff = 0, shaded = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* a = ours.row(y) + size_t(x) * 4;
            const uint8_t* b = theirs.data() + (size_t(y) * kW + x) * 4;
            int d = 0;
            for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
            if (d > worst) worst = d, worstX = x, worstY = y;
            off += d > 2;
            farOff += d > 4;
            shaded += b[0] < 250;
        }
    const double percent = 100.0 * double(off) / (double(kW) * kH);
    EXPECT_GT(shaded, size_t(500)) << "the reference shows a shadow";
    // Rounding leaves a level or two; a pixel whose centre lies on the edge of the part of the
    // umbra hidden under an opaque occluder may be filled on one side only.
    EXPECT_LE(percent, 0.05) << "worst channel difference " << worst;
    EXPECT_LE(farOff, size_t(3)) << farOff << " pixels more than 4 levels off, worst " << worst;
    std::printf("mesh shadow %s: %.2f%% of pixels beyond 2, worst channel difference %d (at %d, %d: %d here, %d there)\n",
                scene.name, percent, worst, worstX, worstY, ours.row(worstY)[worstX * 4],
                theirs[(size_t(worstY) * kW + size_t(worstX)) * 4]);
}

constexpr std::array<float, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr gfx::Color kAmbient = 0x40000000u, kSpot = 0x66000000u;

INSTANTIATE_TEST_SUITE_P(
    Requests, MeshShadowPixels,
    ::testing::Values(
        Scene{"cardOpaque", "card", kIdentity, {0, 0, 10}, {60, -40, 200}, 40, kAmbient, kSpot, 0},
        Scene{"cardSeeThrough", "card", kIdentity, {0, 0, 10}, {60, -40, 200}, 40, kAmbient, kSpot,
              gfx::kShadowTransparentOccluder},
        Scene{"discOpaque", "disc", kIdentity, {0, 0, 16}, {20, 0, 150}, 50, kAmbient, kSpot, 0},
        Scene{"pillTinted", "pill", kIdentity, {0, 0, 12}, {60, 45, 120}, 30, 0x3a102060u, 0x80603010u,
              gfx::kShadowTransparentOccluder},
        Scene{"cardMovedAndScaled", "card", {0.6f, 0, 30, 0, 0.6f, 20, 0, 0, 1}, {0, 0, 14}, {80, 10, 160}, 30,
              kAmbient, kSpot, 0},
        Scene{"discTurned", "disc", {0.866f, -0.5f, 30, 0.5f, 0.866f, -24, 0, 0, 1}, {0, 0, 10}, {60, -40, 200}, 40,
              kAmbient, kSpot, gfx::kShadowTransparentOccluder},
        Scene{"cardTilted", "card", kIdentity, {0.05f, 0.1f, 4}, {60, -40, 200}, 40, kAmbient, kSpot, 0},
        Scene{"cardDirectional", "card", kIdentity, {0, 0, 10}, {0.3f, -0.4f, 1}, 0.2f, kAmbient, kSpot,
              gfx::kShadowDirectionalLight}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::raster
