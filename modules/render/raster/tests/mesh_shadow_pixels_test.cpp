// The canvas's script shadows (meshed, or blurred where an outline is not meshed) drawn through
// our raster on white and compared with Skia's CanvasKit drawShadow on the same request
// (canvaskit_mesh_shadows.js, run by node): convex shapes, canvas matrices, tilted planes, light
// kinds and flags. Both images are written next to the build ("mesh_shadow_<scene>.ours.png",
// "mesh_shadow_<scene>.canvaskit.png").
#include "canvaskit_reference.h"
#include "raster_fixture.h"

#include "gfx/shadow_meshes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>

namespace tarvo::raster {
namespace {

// Both sides draw a scene at this size: it sizes our surface, travels to the script in the request
// and gives the row stride for reading the reference back. The test's limits rest on it too: of
// 120 · 96 = 11520 pixels, 0.05% lets 5 differ by more than 2 levels, and 6 fail.
constexpr int kW = 120, kH = 96;

struct Scene {
  // Names the test case and the two images, so it has to be unique and made of characters
  // googletest accepts in a test name.
  const char* name;
  const char* shape;  // card, disc or pill, as canvaskit_mesh_shadows.js builds them
  // Row by row, translation in the third column: 0.6 scale with 30, 20 takes the card's corner
  // (20, 20) to (42, 32).
  std::array<float, 9> matrix;
  // The occluder's height over (x, y) is plane.x · x + plane.y · y + plane.z, so the tilted card
  // rises from 7 at (20, 20) to 16 at (100, 70). The light is a position, or a direction under
  // kShadowDirectionalLight.
  gfx::Point3 plane, light;
  float radius;
  gfx::Color ambient, spot;
  uint32_t flags;
};

// googletest finds this by argument lookup; without it a failing case would print the struct's raw
// bytes.
void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

// The outlines have to stay equal to the script's, since only the name is sent. An unknown name
// gives an empty path.
gfx::Path shape(const std::string& name) {
  gfx::Path p;
  if (name == "card") p.moveTo(20, 20).lineTo(100, 20).lineTo(100, 70).lineTo(20, 70).close();
  if (name == "disc") p.addCircle(60, 45, 28);
  if (name == "pill") p.addRRect(gfx::RRect::makeRectXY(gfx::Rect::makeLTRB(20, 25, 100, 65), 14, 14));
  return p;
}

// Floats go out with the stream's default six significant digits, so a scene value needing more
// would reach CanvasKit rounded while our side draws it in full. Colours and flags go as plain
// numbers, whose bits must mean the same in the script.
std::string json(const Scene& s) {
  std::ostringstream o;
  o << "{\"shape\":\"" << s.shape << "\",\"width\":" << kW << ",\"height\":" << kH << ",\"matrix\":[";
  for (int i = 0; i < 9; ++i) o << (i ? "," : "") << s.matrix[size_t(i)];
  o << "],\"plane\":[" << s.plane.x << "," << s.plane.y << "," << s.plane.z << "],\"light\":[" << s.light.x << ","
    << s.light.y << "," << s.light.z << "],\"radius\":" << s.radius << ",\"ambient\":" << s.ambient
    << ",\"spot\":" << s.spot << ",\"flags\":" << s.flags << "}";
  return o.str();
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
  // The outline stays in local coordinates; the canvas matrix alone places it, so it has to be set
  // before the draw.
  canvas.concat(gfx::Matrix::makeAll(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]));
  gfx::drawMeshShadow(canvas, shape(scene.shape), scene.plane, scene.light, scene.radius, scene.ambient, scene.spot,
                      scene.flags);
  // The surface is read only after the flush has succeeded.
  ASSERT_TRUE(canvas.flush());
  const Surface& ours = *device.surface(surface);

  const std::string name = std::string("mesh_shadow_") + scene.name;
  const std::vector<uint8_t> theirs = testing::canvasKitPixels("canvaskit_mesh_shadows.js", json(scene), name);
  const testing::PixelComparison diff = testing::compareWithReference(ours, theirs, name);
  // The percentage below means something only if the whole image was compared.
  ASSERT_EQ(diff.pixels, size_t(kW) * kH);
  size_t shaded = 0;
  // Counts pixels whose first channel has dropped from white's 255 to below 250. Without this
  // check two blank images would agree and pass.
  for (size_t i = 0; i < theirs.size(); i += 4) shaded += theirs[i] < 250;
  const double percent = diff.percentBeyond(2);
  const int worst = diff.worst, worstX = diff.worstX, worstY = diff.worstY;
  EXPECT_GT(shaded, size_t(500)) << "CanvasKit's raster shows a shadow";
  // Rounding leaves a level or two; a pixel whose centre lies on the edge of the part of the
  // umbra hidden under an opaque occluder may be filled on one side only.
  EXPECT_LE(percent, 0.05) << "worst channel difference " << worst;
  EXPECT_LE(diff.beyond(4), size_t(3)) << diff.beyond(4) << " pixels more than 4 levels off, worst " << worst;
  // Printed for passing scenes too. The two values are the worst pixel's first channel, so they
  // can differ by less than the worst difference when that lies in another channel.
  std::printf("mesh shadow %s: %.2f%% of pixels beyond 2, worst channel difference %d (at %d, %d: %d here, %d there)\n",
              scene.name, percent, worst, worstX, worstY, ours.row(worstY)[worstX * 4],
              theirs[(size_t(worstY) * kW + size_t(worstX)) * 4]);
}

constexpr std::array<float, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr gfx::Color kAmbient = 0x40000000u, kSpot = 0x66000000u;

// cardSeeThrough changes only the occluder flag of cardOpaque, and cardTilted only its plane, so a
// failure in one alone points at that input.
INSTANTIATE_TEST_SUITE_P(
    Requests, MeshShadowPixels,
    ::testing::Values(Scene{"cardOpaque", "card", kIdentity, {0, 0, 10}, {60, -40, 200}, 40, kAmbient, kSpot, 0},
                      Scene{"cardSeeThrough",
                            "card",
                            kIdentity,
                            {0, 0, 10},
                            {60, -40, 200},
                            40,
                            kAmbient,
                            kSpot,
                            gfx::kShadowTransparentOccluder},
                      Scene{"discOpaque", "disc", kIdentity, {0, 0, 16}, {20, 0, 150}, 50, kAmbient, kSpot, 0},
                      Scene{"pillTinted",
                            "pill",
                            kIdentity,
                            {0, 0, 12},
                            {60, 45, 120},
                            30,
                            0x3a102060u,
                            0x80603010u,
                            gfx::kShadowTransparentOccluder},
                      Scene{"cardMovedAndScaled",
                            "card",
                            {0.6f, 0, 30, 0, 0.6f, 20, 0, 0, 1},
                            {0, 0, 14},
                            {80, 10, 160},
                            30,
                            kAmbient,
                            kSpot,
                            0},
                      Scene{"discTurned",
                            "disc",
                            {0.866f, -0.5f, 30, 0.5f, 0.866f, -24, 0, 0, 1},
                            {0, 0, 10},
                            {60, -40, 200},
                            40,
                            kAmbient,
                            kSpot,
                            gfx::kShadowTransparentOccluder},
                      Scene{"cardTilted", "card", kIdentity, {0.05f, 0.1f, 4}, {60, -40, 200}, 40, kAmbient, kSpot, 0},
                      Scene{"cardDirectional",
                            "card",
                            kIdentity,
                            {0, 0, 10},
                            {0.3f, -0.4f, 1},
                            0.2f,
                            kAmbient,
                            kSpot,
                            gfx::kShadowDirectionalLight}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::raster
