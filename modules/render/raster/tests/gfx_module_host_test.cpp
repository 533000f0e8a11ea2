// The drawing layer's two halves joined through the module host: a module draws the golden
// scenes through its gfx_* imports, the provider serves them with the instance's own
// RasterDevice, and the pixels read back into module memory match the goldens. Faults of
// the module (stale or foreign handles, spans outside memory) trap with their message.
#include "raster_fixture.h"

#include "aot/host/module_registry.h"
#include "gfx_provider.h"
#include "modules/testing/realm_module_fixture.h"
#include "render_realm_support.h"
#include "scenes.h"

#include <cstring>
#include <map>
#include <mutex>

namespace tarvo::raster {
namespace {

using GfxModuleHost = tarvo::modules::testing::RealmModuleTest;

std::string loadScript() {
  return tarvo::render::testing::realmHelpers() +
         "var m = load('render_gfx_realm').instance;"
         "function hex(at, n) { var b = new Uint8Array(aot.memoryBuffer(m.memory), at, n), s = '';"
         "  for (var i = 0; i < n; i++) s += (b[i] < 16 ? '0' : '') + b[i].toString(16); return s; }"
         "function trapOf(f) { try { f(); return 'returned'; } catch (e) { return String(e); } }";
}

std::vector<uint8_t> fromHex(const std::string& text) {
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::stoi(text.substr(2 * i, 2), nullptr, 16));
  return out;
}

// An RGBA read-back as a surface, for the golden comparison.
std::unique_ptr<Surface> surfaceOf(const std::vector<uint8_t>& rgba, int w, int h) {
  auto surface = Surface::make(w, h, PixelFormat::kRGBA8888);
  for (int y = 0; y < h; ++y) std::memcpy(surface->row(y), rgba.data() + size_t(y) * w * 4, size_t(w) * 4);
  return surface;
}

TEST_F(GfxModuleHost, ScenesDrawnThroughTheImportsMatchTheGoldens) {
  auto realm = start("render", 1, loadScript());
  const auto& scenes = gfx::scenes::goldenScenes();
  ASSERT_EQ(evaluate(realm, "m.scene_count()"), std::to_string(scenes.size()));
  for (size_t i = 0; i < scenes.size(); ++i) {
    SCOPED_TRACE(scenes[i].name);
    const size_t bytes = size_t(scenes[i].width) * scenes[i].height * 4;
    for (const char* route : {"draw_scene", "draw_scene_snapshot"}) {
      SCOPED_TRACE(route);
      std::string text = evaluate(realm, "var at = m." + std::string(route) + "(" + std::to_string(i) +
                                             "); at === 0 ? 'failed' : hex(at, " + std::to_string(bytes) + ")");
      ASSERT_EQ(text.size(), bytes * 2) << text.substr(0, 200);
      auto surface = surfaceOf(fromHex(text), scenes[i].width, scenes[i].height);
      testing::expectMatchesGolden(*surface, scenes[i].name);
    }
  }
  // The imports never reached the script's import object.
  EXPECT_EQ(evaluate(realm, "Object.keys(calls).filter(n => n.startsWith('gfx_')).length"), "0");
}

// Wrapped realm buffers: the scene lands in the buffer's BGRA memory.
TEST_F(GfxModuleHost, AWrappedRealmBufferReceivesTheScene) {
  const auto& scene = gfx::scenes::goldenScenes()[0];
  auto buffer = std::make_shared<std::vector<uint8_t>>(size_t(scene.width) * scene.height * 4, 0);
  render::raster::setSurfaceBufferSource([buffer, &scene](JSGlobalContextRef, uint32_t key) {
    if (key != 7) return render::raster::WrappedBuffer{};
    return render::raster::WrappedBuffer{buffer->data(), scene.width, scene.height, size_t(scene.width) * 4, buffer};
  });
  auto realm = start("render", 1, loadScript());
  EXPECT_EQ(evaluate(realm, "m.draw_scene_wrapped(0, 7)"), "1");
  EXPECT_EQ(evaluate(realm, "m.draw_scene_wrapped(0, 8)"), "0") << "an unknown key wraps nothing";
  render::raster::setSurfaceBufferSource(nullptr);
  auto surface =
      Surface::wrap(buffer->data(), scene.width, scene.height, size_t(scene.width) * 4, PixelFormat::kBGRA8888);
  testing::expectMatchesGolden(*surface, scene.name);
}

struct TrapCase {
  const char* name;
  std::string call;
  std::string message;
};

TEST_F(GfxModuleHost, ModuleFaultsTrapWithTheirMessage) {
  auto realm = start("render", 1,
                     loadScript() +
                         "var s = m.surface_create(4, 4); var gone = m.surface_create(4, 4);"
                         "m.release(gone);");
  const std::string gone = evaluate(realm, "gone"), s = evaluate(realm, "s");
  char goneText[16];
  std::snprintf(goneText, sizeof goneText, "0x%08x", uint32_t(std::stoul(gone)));
  const std::vector<TrapCase> cases = {
      {"released handle", "m.release(gone)", std::string("gfx_release: stale or foreign handle ") + goneText},
      {"handle never made", "m.release(0x00abcdef)", "gfx_release: stale or foreign handle 0x00abcdef"},
      {"execute on a released surface", "m.execute(gone, 16, 16)",
       std::string("gfx_execute: stale or foreign surface handle ") + goneText},
      {"command buffer beyond memory", "m.execute(s, aot.memoryBuffer(m.memory).byteLength - 8, 64)",
       "gfx_execute: command buffer "},
      {"malformed command buffer", "m.execute(s, 16, 16)", "gfx_execute: "},
      {"read-back beyond memory", "m.read_pixels(s, aot.memoryBuffer(m.memory).byteLength - 16, 16)",
       "gfx_read_pixels: destination "},
      {"read-back rows shorter than the area", "m.read_pixels(s, 16, 8)",
       "gfx_read_pixels: row bytes 8 below a row of 16"},
  };
  for (const TrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string thrown = evaluate(realm, "trapOf(() => " + c.call + ")");
    EXPECT_EQ(thrown.rfind("Error: wasm trap: " + c.message, 0), 0u) << thrown;
  }
  // The instance still works after its traps, and its good handle does too.
  EXPECT_EQ(evaluate(realm, "m.read_pixels(s, 16, 16)"), "1");
  EXPECT_NE(evaluate(realm, "m.draw_scene(0)"), "0");
}

// Two instances have a device each: one instance's handle is foreign to the other.
TEST_F(GfxModuleHost, HandlesAreTheirInstancesOwn) {
  auto realm = start("render", 1,
                     loadScript() +
                         "var other = load('render_gfx_realm').instance;"
                         "for (var k = 0; k < 3; k++) m.surface_create(2, 2);"
                         "var mine = m.surface_create(4, 4);");
  EXPECT_EQ(
      evaluate(realm, "trapOf(() => other.release(mine))").rfind("Error: wasm trap: gfx_release: stale or foreign", 0),
      0u);
  EXPECT_EQ(evaluate(realm, "trapOf(() => m.release(mine))"), "returned");
}

}  // namespace
}  // namespace tarvo::raster
