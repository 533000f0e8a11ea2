// The wasm32 build of the rendering module through the module host: its import contract,
// fatal reports as traps, and the exports' blocks as scripts see them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "aot/host/module_registry.h"
#include "aot/host/native_imports.h"
#include "modules/testing/realm_module_fixture.h"
#include "render_realm_support.h"

namespace tarvo::render::testing {
namespace {

using RenderModule = tarvo::modules::testing::RealmModuleTest;

// C++ stand-ins for the realm script's imports, each under the signature the module must use.
struct MockLog {
  bool serve = false;
  int binds = 0;
};

template <typename R, typename... A>
R mockImport(void*, A...) {
  return R{};
}
template <typename R, typename... A>
tarvo_aot::NativeImportEntry mock(const char* name, const char* signature, R (*)(void*, A...) = nullptr) {
  const std::string field = name;
  const std::string host = field[0] == '_' ? field : "_" + field;
  return {host, signature, reinterpret_cast<wasm_rt_function_ptr_t>(&mockImport<R, A...>)};
}
using i = std::uint32_t;
using d = double;
using f = float;

std::vector<tarvo_aot::NativeImportEntry> scriptImportTable() {
  return {
      mock<i, i, d, d, i, d, d, i, d, d, d, d, i>("tarvo_walk_visit", "iddiddiddddi:i"),
      mock<i, i, i, i>("tarvo_walk_child_order", "iii:i"),
      mock<void, i>("tarvo_walk_stack_exhausted", "i:"),
      mock<i, i, d, d, d, d>("tarvo_walk_leaf", "idddd:i"),
      mock<i, i, d, d, d, d, d, d, i, i>("tarvo_walk_record", "iddddddii:i"),
      mock<void, i, d, d, d, d, d, d, d, d, i, d>("tarvo_walk_host_frame", "iddddddddid:"),
      mock<void>("tarvo_walk_host_frame_end", ":"),
      mock<void, i, i>("tarvo_walk_damage_outsets", "ii:"),
      mock<void, i, i, d, d, d, d, d, d>("tarvo_walk_damage_trace", "iidddddd:"),
      mock<i, i, i>("tarvo_raster_transform_parameters", "ii:i"),
      mock<i, i, d, d, d, d, i, i>("tarvo_paint_extent_parameters", "iddddii:i"),
      mock<void, i>("tarvo_extent_parameters", "i:"),
      mock<void, i, i, i, d, d, d, d, d, d, d>("tarvo_host_event", "iiiddddddd:"),
      mock<void, i, i>("tarvo_host_child", "ii:"),
      mock<i, i, d, i>("tarvo_host_flatten", "idi:i"),
      mock<i, i>("tarvo_host_bake", "i:i"),
      mock<i, i, i>("tarvo_frame_present_js", "ii:i"),
      mock<void, i, i>("tarvo_frame_painted_images_js", "ii:"),
      mock<void, i>("tarvo_frame_layout_exit_js", "i:"),
      mock<void, i, f, i, f, i>("tarvo_layout_js_measure", "ififi:"),
      mock<void, i>("tarvo_layout_js_fail", "i:"),
      mock<d, i, i, i>("_emscripten_asm_const_double", "iii:d"),
      mock<i, i, i, i>("_emscripten_asm_const_int", "iii:i"),
      mock<d>("_emscripten_get_now", ":d"),
  };
}

TEST_F(RenderModule, ImportsAreTheScriptContractWithItsSignatures) {
  const tarvo_aot::AotModuleDescriptor* module = tarvo_aot::findModuleByName("render");
  ASSERT_NE(module, nullptr);
  std::map<std::string, std::string> imported;
  for (size_t n = 0; n < module->importCount; ++n) {
    const auto& entry = module->imports[n];
    const std::string field = entry.field;
    if (std::string(entry.module) == "env" && (field.rfind("tarvo_", 0) == 0 || field.rfind("_emscripten", 0) == 0))
      imported[field] = entry.signature ? entry.signature : "-";
  }
  std::map<std::string, std::string> table;
  for (const auto& entry : scriptImportTable()) {
    const std::string field = entry.hostName.rfind("_emscripten", 0) == 0 ? entry.hostName : entry.hostName.substr(1);
    table[field] = entry.signature;
  }
  EXPECT_EQ(imported, table);

  // The module host binds each import to the C++ stand-in only when the signatures agree.
  static MockLog log;
  static tarvo_aot::NativeImportProvider provider;
  provider.entries = scriptImportTable();
  provider.bind = [](JSGlobalContextRef) -> void* {
    ++log.binds;
    return &log;
  };
  tarvo_aot::registerNativeImportProvider(provider);
  auto realm = start("render", 1, realmHelpers());
  expectAll(realm, {
      {"instantiated with the stand-ins", "var r = load('render'); Object.keys(calls).length + ':' + typeof r.instance._tarvo_frame_config", "0:function"},
  });
  EXPECT_EQ(log.binds, 1);
}

TEST_F(RenderModule, AFatalReportWritesOneLineAndTraps) {
  auto realm = start("render", 1, realmHelpers() + "var r = load('render');");
  expectAll(realm, {
      // More entries than the memory can hold: the allocation failure is a fatal report.
      {"the call ends with a trap", "try { r.instance._tarvo_frame_classes(0x7fffffff); 'returned' } catch (e) { String(e) }",
       "Error: wasm trap: Unreachable instruction executed"},
      {"standard error", "JSON.stringify(stderrText)", R"("tarvo native: out of memory\n")"},
      {"the abort import was called once", "aborts", "1"},
  });
}

TEST_F(RenderModule, FrameTablesAtTheirOffsets) {
  auto realm = start("render", 1,
                     realmHelpers() + "var r = load('render'), m = r.instance;"
                                      "function f64(at, n) { return Array.from(new Float64Array(aot.memoryBuffer(m.memory), at, n)); }"
                                      "function u8(at, n) { return Array.from(new Uint8Array(aot.memoryBuffer(m.memory), at, n)); }"
                                      "function i32(at, n) { return Array.from(new Int32Array(aot.memoryBuffer(m.memory), at, n)); }");
  expectAll(realm, {
      {"config and surfaces start at zero", "f64(m._tarvo_frame_config(), 40).concat(f64(m._tarvo_frame_surfaces(), 320)).every(v => v === 0)", "true"},
      {"the blocks do not move", "var c = m._tarvo_frame_config(); m._tarvo_frame_classes(100); c === m._tarvo_frame_config()", "true"},
      {"surface record i starts at 320 i", "new Float64Array(aot.memoryBuffer(m.memory), m._tarvo_frame_surfaces() + 320 * 7, 40).length", "40"},
      {"current surface", "m._tarvo_frame_current_surface()", "-1"},
      {"classes keep values, new entries take their fill",
       "var a = m._tarvo_frame_classes(5); u8(a, 5).fill(0); new Uint8Array(aot.memoryBuffer(m.memory), a, 5).set([1,2,3,4,5]);"
       "new Int32Array(aot.memoryBuffer(m.memory), m._tarvo_frame_hold_slots(), 5).set([7,8,9,10,11]);"
       "new Uint8Array(aot.memoryBuffer(m.memory), m._tarvo_frame_dirty(), 5).set([1,1,1,1,1]);"
       "m._tarvo_frame_classes(3); a = m._tarvo_frame_classes(5);"
       "[u8(a, 5), i32(m._tarvo_frame_hold_slots(), 5), u8(m._tarvo_frame_dirty(), 5)].join('|')",
       "1,2,3,0,0|7,8,9,-1,-1|1,1,1,0,0"},
      {"drive state survives re-sizing, records do not",
       "var s = m._tarvo_frame_scroll_drives(2); new Float64Array(aot.memoryBuffer(m.memory), s, 4).set([1,2,3,4]);"
       "var p = m._tarvo_frame_scroll_drive(1, 0, 3, 1, 0, 1, 0, 1, 2); s = m._tarvo_frame_scroll_drives(2); f64(s, 4).join()",
       "1,2,3,4"},
      {"portal end keeps one entry and hosted lists come and go",
       "m._tarvo_portal_end(4); m._tarvo_portal_end(4); var none = m._tarvo_portal_hosted(9, 0);"
       "var h = m._tarvo_portal_hosted(9, 3); [none, i32(h, 3).join(), m._tarvo_portal_hosted(9, 0)].join('|')",
       "0|-1,-1,-1|0"},
      {"watch list", "var w = m._tarvo_frame_watch(2); f64(w, 4).join()", "0,0,0,0"},
  });
}

TEST_F(RenderModule, SharedValuesThroughTheExports) {
  auto realm = start("render", 1,
                     realmHelpers() + "var r = load('render'), m = r.instance;"
                                      "var tree = m._malloc(32 * 4);"
                                      "new Int32Array(aot.memoryBuffer(m.memory), tree, 32).set(["
                                      "  -1,0,0,1, 1,-1,3,0,   0,0,0,2, 2,3,3,0,   1,0,0,3, -1,-1,3,0,   0,0,0,4, -1,-1,3,0]);"
                                      "m._tarvo_scene_set_buffers(tree, m._malloc(800 * 4), m._malloc(80 * 4), m._malloc(72 * 4));"
                                      "function result(n) { return Array.from(new Int32Array(aot.memoryBuffer(m.memory), m._tarvo_shared_result(), n)); }");
  expectAll(realm, {
      {"no tags", "var n = m._tarvo_shared_collect(0, 1); n + ':' + result(n)", "1:-1"},
      {"mode 0 stops at kind 2",
       "m._tarvo_shared_set(1, 2, 0, 0); m._tarvo_shared_set(2, 2, 7, 0); m._tarvo_shared_set(3, 1, 7, 0);"
       "n = m._tarvo_shared_collect(0, 0); n + ':' + result(n)", "3:1,2,7"},
      {"mode 1 takes the last in pre-order", "n = m._tarvo_shared_collect(0, 1); n + ':' + result(n)", "3:3,3,7"},
      {"lanes", "var p = m._tarvo_shared_progress_values(); new Float64Array(aot.memoryBuffer(m.memory), p, 15).set([0,1,2,3,4, 10,11,12,13,14]);"
                "m._tarvo_shared_progress(0.5); Array.from(new Float64Array(aot.memoryBuffer(m.memory), p + 80, 5)).join()",
       "5,6,7,8,9"},
  });
}

TEST_F(RenderModule, SceneBoundsOfASmallTree) {
  // root (0, 0, 300 x 300) ─ child at (10, 20), 100 x 50, scaled 2 about its centre
  auto realm = start("render", 1,
                     realmHelpers() + "var r = load('render'), m = r.instance;"
                                      "var tree = m._malloc(32 * 2), geo = m._malloc(800 * 2);"
                                      "new Uint8Array(aot.memoryBuffer(m.memory), geo, 1600).fill(0);"
                                      "new Int32Array(aot.memoryBuffer(m.memory), tree, 16).set(["
                                      "  -1,0,0,1, 1,-1,3,0,   0,0,1,2, -1,-1,3,0]);"
                                      "var g = new Float64Array(aot.memoryBuffer(m.memory), geo, 200);"
                                      "g.set([0, 0, 300, 300], 0); g.set([10, 20, 100, 50], 100); g.set([2, 2, 2, 0], 112);"
                                      "m._tarvo_scene_set_buffers(tree, geo, m._malloc(160), m._malloc(144));"
                                      "function bounds() { return Array.from(new Float64Array(aot.memoryBuffer(m.memory), m._tarvo_scene_bounds_out(), 5)).join(); }");
  expectAll(realm, {
      {"root", "m._tarvo_scene_bounds(0, 0, 0, 0, 0, 0); bounds()", "1,0,0,300,300"},
      {"the child through its scale", "m._tarvo_scene_bounds(1, 0, 0, 0, 0, 0); bounds()", "1,-40,-5,160,95"},
      {"no scene arrays: the block keeps its address", "m._tarvo_scene_bounds_out() > 0", "true"},
  });
}

}  // namespace
}  // namespace tarvo::render::testing
