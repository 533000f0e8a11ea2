// The native frame through the wasm32 build of the rendering module: a scene written by a
// script, one call of the frame export, and the pixels in the realm buffer the surface wraps.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gfx_provider.h"
#include "modules/testing/realm_module_fixture.h"
#include "render_realm_support.h"

namespace tarvo::render::testing {
namespace {

using FrameModule = tarvo::modules::testing::RealmModuleTest;

constexpr int kWidth = 80, kHeight = 60;
constexpr std::uint32_t kBufferKey = 7;

// Root (0, 0, 40 × 30 points) ─ a grey background (plain fills: paint flag 1) ─ a red box at (4, 4) 10 × 10 and a blue
// one at (20, 10) 12 × 8; scale 2; the present import records its mask.
std::string sceneScript() {
  return realmHelpers() +
         "var presents = [];"
         "var r = load('render', { tarvo_frame_present_js: (mask, submitted) => { presents.push(mask + ':' + submitted); return 1; } });"
         "var m = r.instance;"
         "function mem() { return aot.memoryBuffer(m.memory); }"
         "var tree = m._malloc(32 * 4), geo = m._malloc(800 * 4), paint = m._malloc(80 * 4), matrix = m._malloc(72 * 4);"
         "new Uint8Array(mem(), geo, 3200).fill(0); new Uint8Array(mem(), paint, 320).fill(0);"
         "new Int32Array(mem(), tree, 32).set(["
         "  -1,0,0,1, 1,-1,3,0,   0,0,0,2, 2,-1,3,1,   1,0,0,3, -1,3,3,1,   1,0,0,4, -1,-1,3,1]);"
         "var g = new Float64Array(mem(), geo, 400);"
         "[[0,0,40,30],[0,0,40,30],[4,4,10,10],[20,10,12,8]].forEach((b, i) => { g.set(b, 100 * i); g[100 * i + 36] = 1; g[100 * i + 60] = g[100 * i + 66] = -1; });"
         "var p = new Float32Array(mem(), paint, 80);"
         "p.set([0.5,0.5,0.5,1], 20); p.set([1,0,0,1], 40); p.set([0,0,1,1], 60);"
         "m._tarvo_scene_set_buffers(tree, geo, paint, matrix);"
         "var canvas = m._tarvo_frame_surface_wrap(7, 80, 60);"
         "function config() { return new Float64Array(mem(), m._tarvo_frame_config(), 40); }"
         "function surface() { return new Float64Array(mem(), m._tarvo_frame_surfaces(), 40); }"
         "var c = config(); c[0] = 1; c[1] = 1; c[2] = c[3] = Infinity; c[4] = 2; c[13] = 2; c[31] = 1;"
         "var s = surface(); s[0] = 0; s[5] = canvas; s[7] = m._tarvo_damage_create(); s[9] = 80; s[10] = 60; s[11] = 2;"
         "s[17] = 5; s[32] = s[37] = s[38] = Infinity;"
         "m._tarvo_damage_add(s[7], 0, -Infinity, -Infinity, Infinity, Infinity); s[20] = 1;";
}

class FrameThroughTheModule : public FrameModule {
 protected:
  FrameThroughTheModule() : buffer(std::make_shared<std::vector<std::uint8_t>>(kWidth * kHeight * 4, 0xee)) {
    auto pixels = buffer;
    raster::setSurfaceBufferSource([pixels](JSGlobalContextRef, std::uint32_t key) {
      if (key != kBufferKey) return raster::WrappedBuffer{};
      return raster::WrappedBuffer{pixels->data(), kWidth, kHeight, std::size_t(kWidth) * 4, pixels};
    });
  }
  ~FrameThroughTheModule() override { raster::setSurfaceBufferSource(nullptr); }
  // B, G, R, A of the pixel at (x, y).
  std::vector<int> pixel(int x, int y) const {
    const std::uint8_t* at = buffer->data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
    return {at[0], at[1], at[2], at[3]};
  }
  std::shared_ptr<std::vector<std::uint8_t>> buffer;
};

TEST_F(FrameThroughTheModule, OneFramePaintsTheSceneIntoTheRealmBuffer) {
  auto realm = start("render", 1, sceneScript());
  expectAll(
      realm,
      {
          {"the surface wraps the realm buffer", "canvas > 0", "true"},
          {"an unknown buffer wraps nothing", "m._tarvo_frame_surface_wrap(8, 80, 60)", "0"},
          {"painted and presented", "m._tarvo_frame(16, 24)", "9"},
          {"the present got the group mask, submitted", "presents.join()", "32:1"},
          {"counters", "[config()[18], config()[23], surface()[24], surface()[28], surface()[20]].join()", "1,1,1,1,0"},
          {"the driver is at rest", "m._tarvo_frame_current_surface()", "-1"},
          {"nothing more to paint", "m._tarvo_frame(32, 40)", "8"},
          {"the canvas names its surface (the table's glass surface); other numbers name none",
           "var named = m._tarvo_frame_surface_of(canvas);"
           "[named > 0, named !== canvas, m._tarvo_frame_surface_of(canvas + 4), m._tarvo_frame_surface_of(0)].join()",
           "true,true,0,0"},
          {"a released canvas names none", "m._tarvo_frame_surface_release(canvas); m._tarvo_frame_surface_of(canvas)",
           "0"},
      });
  EXPECT_EQ(pixel(1, 1), (std::vector<int>{128, 128, 128, 255}));  // background
  EXPECT_EQ(pixel(10, 10), (std::vector<int>{0, 0, 255, 255}));    // red box at (8..28) px
  EXPECT_EQ(pixel(45, 25), (std::vector<int>{255, 0, 0, 255}));    // blue box at (40..64, 20..36) px
  EXPECT_EQ(pixel(70, 50), (std::vector<int>{128, 128, 128, 255}));
}

// A zoom overlay of the root: a 2 × 2 green image fitted into the rectangle its program's
// registers give, (20, 5) 10 × 10 points, drawn over the scene at the surface's scale.
TEST_F(FrameThroughTheModule, ZoomOverlaysAreDrawnOverTheScene) {
  auto realm = start(
      "render", 1,
      sceneScript() +
          "var K = r.api;"
          "function ints(v) { var at = m._malloc(4 * v.length); new Int32Array(mem(), at, v.length).set(v); return at; }"
          "function dbls(v) { var at = m._malloc(8 * v.length); new Float64Array(mem(), at, v.length).set(v); return at; }"
          "var green = m._malloc(16); new Uint8Array(mem(), green, 16).set([0,255,0,255, 0,255,0,255, 0,255,0,255, 0,255,0,255]);"
          "var image = K._MakeImage({ width: 2, height: 2, colorType: K.ColorType.RGBA_8888,"
          "  alphaType: K.AlphaType.Unpremul, colorSpace: K.ColorSpace._MakeSRGB() }, green, 16, 8);"
          "var handle = [...r.bindings.types.values()].find(t => t.name === 'Image').pointerOf(image, 'Image');"
          // Five constant registers: x 20, y 5, width 10, height 10, opacity 1.
          "var program = m._tarvo_anim_program_create(ints([5,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0]),"
          "  dbls([1e9, 20, 5, 10, 10, 1]));"
          "m._tarvo_anim_program_check(16);"
          // Fit (not cover), a 2 × 2 source, no clip nodes, target registers 0-3, opacity register 4.
          "var input = dbls([0, 2, 2, 0, 0, 0, 0, 0, 0, 1, 2, 3, -1, -1, -1, -1, 4, -1, -1, -1,"
          "  -1, -1, -1, -1, -1, -1, -1, -1]);");
  expectAll(realm, {
                       {"the overlay is stored", "m._tarvo_zoom_overlay_set(0, program, 1, handle, input)", "1"},
                       {"painted and presented", "m._tarvo_frame(16, 24)", "9"},
                   });
  EXPECT_EQ(pixel(45, 12), (std::vector<int>{0, 255, 0, 255}));     // the overlay at (40..60, 10..30) px
  EXPECT_EQ(pixel(59, 29), (std::vector<int>{0, 255, 0, 255}));     // over the blue box
  EXPECT_EQ(pixel(62, 25), (std::vector<int>{255, 0, 0, 255}));     // the blue box beside it
  EXPECT_EQ(pixel(45, 8), (std::vector<int>{128, 128, 128, 255}));  // the background above it
}

TEST_F(FrameThroughTheModule, StatusesOfTheExport) {
  auto realm = start("render", 1, sceneScript());
  expectAll(
      realm,
      {
          {"disarmed", "config()[0] = 0; config()[37] = 3; [m._tarvo_frame(1, 1), config()[37]].join()", "0,0"},
          {"without scene arrays", "config()[0] = 1; m._tarvo_scene_set_buffers(0, 0, 0, 0); m._tarvo_frame(1, 1)",
           "0"},
          {"a surface without a known canvas paints nothing but still presents",
           "m._tarvo_scene_set_buffers(tree, geo, paint, matrix); surface()[5] = 12345; m._tarvo_frame(1, 1)", "9"},
          {"the frames-in-flight limit",
           "surface()[20] = 1; config()[4] = 0; [m._tarvo_frame(2, 2), config()[20]].join()", "7,1"},
          {"host continues with no walk in between", "m._tarvo_walk_host_continues() + m._tarvo_walk_host_continues()",
           "0"},
      });
  EXPECT_EQ(pixel(10, 10), (std::vector<int>{0xee, 0xee, 0xee, 0xee})) << "the buffer was never drawn";
}

}  // namespace
}  // namespace tarvo::render::testing
