// The native frame's glass calls in the wasm32 build: a frame of a surface opens its glass
// frame (program-side state, frame record) and runs the backdrop cache's pass over the damage
// the surface's damage pass began with.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gfx_provider.h"
#include "modules/testing/realm_module_fixture.h"
#include "walk_box_realm_support.h"

namespace tarvo::render::testing {
namespace {

constexpr int kWidth = 80, kHeight = 60;
constexpr std::uint32_t kBufferKey = 13;

class FrameGlass : public tarvo::modules::testing::RealmModuleTest {
 protected:
  FrameGlass() : buffer(std::make_shared<std::vector<std::uint8_t>>(kWidth * kHeight * 4, 0)) {
    auto pixels = buffer;
    raster::setSurfaceBufferSource([pixels](JSGlobalContextRef, std::uint32_t key) {
      if (key != kBufferKey) return raster::WrappedBuffer{};
      return raster::WrappedBuffer{pixels->data(), kWidth, kHeight, std::size_t(kWidth) * 4, pixels};
    });
  }
  ~FrameGlass() override { raster::setSurfaceBufferSource(nullptr); }
  std::shared_ptr<std::vector<std::uint8_t>> buffer;
};

// One surface at scale 2 (40 × 30 points) with glass surface handle 77, glass time 9 and the
// second glass time 3; damage (0, 0, 10, 10) in points.
TEST_F(FrameGlass, APaintedSurfaceOpensItsGlassFrameAndRunsTheCachePass) {
  auto realm = start("render", 1,
                     walkBoxHelpers("{ tarvo_frame_present_js: () => 1 }") +
                         "scene([[-1, 0, 3, 0, 0, 40, 30], [0, 0, 3, 4, 4, 10, 10]]);"
                         "var canvas = m._tarvo_frame_surface_wrap(13, 80, 60);"
                         "var c = new Float64Array(mem(), m._tarvo_frame_config(), 40);"
                         "c[0] = 1; c[1] = 1; c[2] = c[3] = Infinity; c[4] = 2; c[12] = 3; c[13] = 2; c[31] = 1;"
                         "var s = new Float64Array(mem(), m._tarvo_frame_surfaces(), 40);"
                         "s[0] = 0; s[5] = canvas; s[6] = 77; s[7] = m._tarvo_damage_create(); s[8] = 9; s[9] = 80;"
                         "s[10] = 60; s[11] = 2; s[17] = 5; s[32] = s[37] = s[38] = Infinity;"
                         "m._tarvo_damage_add(s[7], 0, 0, 0, 10, 10); s[20] = 1;"
                         "m._tarvo_glass_cache_configure(4, 4, 100000, 3);"
                         "function glassFrame() { return f64(m.probe_glass_frame(9), 8).join(); }");
  expectAll(realm,
            {
                {"before: an entry under the surface's key inside the damage (device pixels 12 to 20)",
                 "[m.probe_backdrop_store(9, 12, 12, 8, 8), glassFrame()].join('|')", "1|0,0,0,0,0,0,0,1"},
                {"painted", "m._tarvo_frame(16, 24)", "9"},
                {"program frame (surface 77, key 9, scale 2, animation time 24), frame record (9, 3), the cache pass "
                 "advanced the surface's context and dropped the damaged entry",
                 "glassFrame()", "77,9,2,24,9,3,1,0"},
                {"an entry outside the next frame's damage stays",
                 "m.probe_backdrop_store(9, 60, 40, 8, 8); m._tarvo_damage_add(s[7], 0, 0, 0, 10, 10); s[20] = 1;"
                 "[m._tarvo_frame(32, 40), glassFrame()].join('|')",
                 "9|77,9,2,40,9,3,2,1"},
                {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
            });
}

// The glass morph "p16" through the wasm build: the script draws stripes into its source
// surface between prepare and restore (the region from (10, 5), scale 1), and draw warps them
// onto a canvas inside the rounded rectangle (15, 9, 90, 42) of the region, 12-point corners,
// placed at the region's origin, passing them through outside it.
TEST_F(FrameGlass, TheGlassMorphWarpsTheScriptsDrawingInsideItsShape) {
  auto realm =
      start("render", 1,
            walkBoxHelpers("{}") +
                "function px(h, x, y) { return (m.probe_canvas_pixel(h, x, y) >>> 0).toString(16).padStart(8, '0'); }"
                "var src = m.probe_raster_surface(140, 70, 0), field = m.probe_raster_surface(140, 70, 1);"
                "var sc = m.probe_surface_canvas(src), out = m.probe_raster_canvas(160, 80);"
                "var red = m.probe_paint(1, 0, 0, 1), blue = m.probe_paint(0, 0, 1, 1);"
                "var params = [15, 9, 90, 42, 12, 0, 0, 0, 0, 0, 8, 12, 0];"
                "var g = new r.api.p16(src, field, 0, 0);"
                "g.prepare(10, 5, 1);"
                "for (var x = 10; x < 150; x += 12) {"
                "  m._tarvo_box_draw(sc, red, x, 5, 6, 70, 0, 0, 0, 0, -1);"
                "  m._tarvo_box_draw(sc, blue, x + 6, 5, 6, 70, 0, 0, 0, 0, -1);"
                "}"
                "g.restore();"
                "function row(h, y, n) { var r = []; for (var x = 0; x < n; x++) r.push(px(h, x, y)); return r; }");
  expectAll(
      realm,
      {
          {"the script's drawing landed in the region's device pixels", "[px(sc, 0, 30), px(sc, 6, 30)].join()",
           "ff0000ff,0000ffff"},
          {"a canvas the module does not know draws nothing", "g.draw(12345, params)", "false"},
          {"drawn at the region's origin: the stripes pass through outside the shape and are displaced inside it",
           "var drawn = g.draw(out, params), a = row(out, 35, 160), b = row(sc, 30, 140), outside = [], moved = 0;"
           "for (var x = 12; x < 148; x++) {"
           "  var inside = x >= 25 && x < 115, same = a[x] === b[x - 10];"
           "  if (!inside && !same && (x < 22 || x >= 118)) outside.push(x); else if (inside && !same) moved++;"
           "}"
           "[drawn, outside.join(' '), moved >= 6].join()",
           "true,,true"},
          {"the numbers as a typed array draw the same picture",
           "var again = m.probe_raster_canvas(160, 80);"
           "[g.draw(again, new Float64Array(params)), row(again, 35, 160).join() === row(out, 35, 160).join()].join()",
           "true,true"},
          {"deleting a prepared morph restores the source canvas",
           "g.prepare(0, 0, 3); g.delete(); m._tarvo_box_draw(sc, red, 100, 50, 1, 1, 0, 0, 0, 0, -1);"
           "[px(sc, 100, 50), px(sc, 101, 50)].join()",
           "ff0000ff,00000000"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// The module's glass renderer reads the animation's override record as the animation writes
// it: an entry bound to node 1 (identity 2) writes glass code 8, the radius, and the shadow the
// node's program draws takes it. The program: a black shadow without blur around the 60 × 40
// node at (20, 30), grown by 10 points on each side, corners of 20 points (circular) — so the
// grown corner is 30 round and (14, 24) lies outside it; with the animated radius 0 the grown
// corner is 10 round and that pixel is shadow. A handle naming another kind of object (a
// surface) where the refraction's effect belongs stops the module with the block trap.
TEST_F(FrameGlass, TheAnimatedOverrideRecordReachesTheGlassPixels) {
  auto realm =
      start("render", 1,
            walkBoxHelpers("{}") +
                "function px(h, x, y) { return (m.probe_canvas_pixel(h, x, y) >>> 0).toString(16).padStart(8, '0'); }"
                "scene([[-1, 0, 0, 0, 0, 100, 100], [0, 0, 3, 20, 30, 60, 40]]);"
                "var input = new Float64Array(mem(), m._tarvo_glass_program_input(), 576);"
                "input.fill(0); input.set([20, 20, 20, 20, 1, 0, 0, 10, 10], 0); input[19] = -1;"
                "m._tarvo_glass_program_begin(1, 0, 0, 2, 2, 60, 40, 0, 0); m._tarvo_glass_program_op(3, 0, 0, 60, 40);"
                "m._tarvo_glass_program_end();"
                "function drawn() { var c = m.probe_raster_canvas(100, 100);"
                "  var r = m._tarvo_glass_program_draw(c, 1, 1, 0, 2, 20, 30, 60, 40);"
                "  return [r & 2, px(c, 14, 24), px(c, 15, 35)].join(); }");
  expectAll(
      realm,
      {
          {"authored: the grown corner is round, the side is shadow", "drawn()", "2,00000000,000000ff"},
          {"an entry writing the radius lane binds node 1",
           "var e = m._tarvo_anim_create(ints([1, 7, 8, -3, 0]), dbls([0]));"
           "m._tarvo_anim_set_lanes(e, ints([1, 0, 0, 0, 0, 0, 0, -1, 0, -1, -1, -1, -1, 0, 1, 8, 0]), dbls([0]));"
           "m._tarvo_anim_entry_slot(e)",
           "1"},
          {"animated radius 0: the grown corner is the spread's 10 points", "drawn()", "2,000000ff,000000ff"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
          {"a surface where the refraction's effect belongs",
           "var surface = m.probe_raster_surface(4, 4, 0); input.fill(0); input[0] = surface; input[31] = 0;"
           "m._tarvo_glass_program_begin(2, 0, 0, 3, 3, 10, 10, 0, 0);"
           "try { m._tarvo_glass_program_op(4, 0, 0, 0, 0); 'recorded' } catch (e) { stderrText }",
           "tarvo native: glass uniform block does not match its effect\n"},
      });
}

}  // namespace
}  // namespace tarvo::render::testing
