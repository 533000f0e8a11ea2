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
  expectAll(realm, {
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

}  // namespace
}  // namespace tarvo::render::testing
