// The wasm32 build of the rendering module through the module host: its import contract,
// fatal reports as traps, and the exports' blocks as scripts see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "aot/host/module_registry.h"
#include "aot/host/native_imports.h"
#include "gfx_provider.h"
#include "modules/render/scene/walk/walk_stack.h"
#include "modules/testing/realm_module_fixture.h"
#include "render_realm_support.h"

namespace tarvo::render::testing {
namespace {

using RenderModule = tarvo::modules::testing::RealmModuleTest;

// The script-import contract in order: name, signature, and the argument positions (from 1)
// that carry addresses.
struct ScriptImport {
  const char* name;
  // Parameter types, a colon, then the result type if there is one: "iii:i" takes three i32 and
  // returns one, "i:" returns nothing. The letters i, d and f are i32, f64 and f32.
  const char* signature;
  // Counted from 1 to match k in probeArguments, so {2} on "iii:i" marks the middle argument. The
  // signature cannot tell an address from an integer, since both are i32 in wasm32.
  std::vector<int> addresses;
  wasm_rt_function_ptr_t standIn;
};

// Arguments the stand-ins saw, per import index.
struct ImportLog {
  // One entry per call, in call order: the import's index in scriptImports and its arguments
  // widened to double, which holds any 32-bit integer or float exactly.
  std::vector<std::pair<int, std::vector<double>>> calls;
};

// The C++ stand-in of import n: logs its arguments; answers n + 1 (i32) or n + 0.5 (f64).
template <int N, typename R, typename... A>
R standIn(void* binding, A... args) {
  // binding is the pointer that the provider's bind returns, here the test's ImportLog. The call
  // is logged before a result is made, so imports without a result are recorded too.
  static_cast<ImportLog*>(binding)->calls.push_back({N, {static_cast<double>(args)...}});
  // The answer depends on N, so a result that comes from the wrong import shows: import 3 answers
  // 4, import 21 answers 21.5. A void import matches neither branch and returns nothing.
  if constexpr (std::is_floating_point_v<R>) {
    return N + 0.5;
  } else if constexpr (!std::is_void_v<R>) {
    return static_cast<R>(N + 1);
  }
}
template <int N, typename R, typename... A>
wasm_rt_function_ptr_t standInFor() {
  // Taking the address builds standIn for these exact types with N fixed in the code, since a
  // plain function pointer has no room to carry an index.
  return reinterpret_cast<wasm_rt_function_ptr_t>(&standIn<N, R, A...>);
}
using i = std::uint32_t;
using d = double;
using f = float;

// A row's position is the import's number. The first template argument of standInFor must equal
// it, because the log stores that number and the tests use it to find the row again. A row
// inserted in the middle therefore means renumbering the rows after it, and also the 20 that the
// call-order test treats apart.
const std::vector<ScriptImport>& scriptImports() {
  static const std::vector<ScriptImport> table = {
      {"tarvo_walk_visit", "iddiddiddddi:i", {}, standInFor<0, i, i, d, d, i, d, d, i, d, d, d, d, i>()},
      {"tarvo_walk_child_order", "iii:i", {2}, standInFor<1, i, i, i, i>()},
      {"tarvo_walk_stack_exhausted", "i:", {}, standInFor<2, void, i>()},
      {"tarvo_walk_leaf", "idddd:i", {}, standInFor<3, i, i, d, d, d, d>()},
      {"tarvo_walk_record", "iddddddii:i", {}, standInFor<4, i, i, d, d, d, d, d, d, i, i>()},
      {"tarvo_walk_host_frame", "iddddddddid:", {}, standInFor<5, void, i, d, d, d, d, d, d, d, d, i, d>()},
      {"tarvo_walk_host_frame_end", ":", {}, standInFor<6, void>()},
      {"tarvo_walk_damage_outsets", "ii:", {2}, standInFor<7, void, i, i>()},
      {"tarvo_walk_damage_trace", "iidddddd:", {}, standInFor<8, void, i, i, d, d, d, d, d, d>()},
      {"tarvo_raster_transform_parameters", "ii:i", {2}, standInFor<9, i, i, i>()},
      {"tarvo_paint_extent_parameters", "iddddii:i", {7}, standInFor<10, i, i, d, d, d, d, i, i>()},
      {"tarvo_extent_parameters", "i:", {}, standInFor<11, void, i>()},
      {"tarvo_host_event", "iiiddddddd:", {}, standInFor<12, void, i, i, i, d, d, d, d, d, d, d>()},
      {"tarvo_host_child", "ii:", {}, standInFor<13, void, i, i>()},
      {"tarvo_host_flatten", "idi:i", {}, standInFor<14, i, i, d, i>()},
      {"tarvo_host_bake", "i:i", {}, standInFor<15, i, i>()},
      {"tarvo_frame_present_js", "ii:i", {}, standInFor<16, i, i, i>()},
      {"tarvo_frame_painted_images_js", "ii:", {}, standInFor<17, void, i, i>()},
      {"tarvo_frame_layout_exit_js", "i:", {}, standInFor<18, void, i>()},
      {"tarvo_layout_js_measure", "ififi:", {}, standInFor<19, void, i, f, i, f, i>()},
      {"tarvo_layout_js_fail", "i:", {1}, standInFor<20, void, i>()},
      {"_emscripten_asm_const_double", "iii:d", {}, standInFor<21, d, i, i, i>()},
      {"_emscripten_asm_const_int", "iii:i", {}, standInFor<22, i, i, i, i>()},
      {"_emscripten_get_now", ":d", {}, standInFor<23, d>()},
      {"tarvo_motion_exp", "d:d", {}, standInFor<24, d, d>()},
      {"tarvo_motion_sin", "d:d", {}, standInFor<25, d, d>()},
      {"tarvo_motion_cos", "d:d", {}, standInFor<26, d, d>()},
      {"tarvo_motion_pow", "dd:d", {}, standInFor<27, d, d, d>()},
      {"tarvo_motion_cbrt", "d:d", {}, standInFor<28, d, d>()},
  };
  return table;
}

// The module's script imports (module "env", named tarvo_* or _emscripten_*; the runtime
// library's own env imports are not the script's contract) with their signatures.
std::map<std::string, std::string> envImports(const char* moduleName) {
  const tarvo_aot::AotModuleDescriptor* module = tarvo_aot::findModuleByName(moduleName);
  std::map<std::string, std::string> imported;
  // An unknown module gives the same empty map as a module without script imports, which is why
  // the contract test first asserts that "render" exists.
  if (module == nullptr) return imported;
  for (size_t n = 0; n < module->importCount; ++n) {
    const auto& entry = module->imports[n];
    const std::string field = entry.field;
    // The WebGPU imports the drawing provider forwards to the bridge are not the script's.
    if (entry.hostName != nullptr && std::string(entry.hostName).rfind("gfx_", 0) == 0) continue;
    // rfind(prefix, 0) == 0 means "starts with", as the match may begin only at index 0. A missing
    // signature is stored as "-", which has no colon, so it cannot equal a contract signature and
    // fails the comparison.
    if (std::string(entry.module) == "env" && (field.rfind("tarvo_", 0) == 0 || field.rfind("_emscripten", 0) == 0))
      imported[field] = entry.signature != nullptr ? entry.signature : "-";
  }
  return imported;
}

// What import n must have seen from the probe: integers 100 n + k, doubles n + k / 4, floats
// n + k / 2, addresses the probe buffer plus 8 k.
std::vector<double> probeArguments(int n, const ScriptImport& import, double buffer) {
  std::vector<double> out;
  const std::string signature = import.signature;
  // k counts parameters from 1 and the loop ends at the colon, so each signature in the table must
  // contain one.
  for (std::size_t k = 1; signature[k - 1] != ':'; ++k) {
    const char type = signature[k - 1];
    const bool address = std::find(import.addresses.begin(), import.addresses.end(), int(k)) != import.addresses.end();
    // The address test comes first because an address also has the letter i. Import 1, "iii:i"
    // with address 2, gives 101, buffer + 16, 103; import 19, "ififi:", gives 1901, 20, 1903, 21,
    // 1905. Quarters and halves are exact in binary, so the caller can compare for equality.
    out.push_back(address ? buffer + 8.0 * k : type == 'i' ? 100.0 * n + k : type == 'd' ? n + k / 4.0 : n + k / 2.0);
  }
  return out;
}

// The name-to-signature maps are compared whole, so a missing import, an extra one and a changed
// signature each fail.
TEST_F(RenderModule, ImportsAreTheScriptContractWithItsSignatures) {
  std::map<std::string, std::string> contract;
  for (const ScriptImport& import : scriptImports()) contract[import.name] = import.signature;
  // Every env import of the module is a script import of the contract, and the reverse.
  ASSERT_NE(tarvo_aot::findModuleByName("render"), nullptr);
  EXPECT_EQ(envImports("render"), contract);
  // The probe declares its imports through the same header, so it carries the same contract.
  EXPECT_EQ(envImports("render_import_probe"), contract);
}

// The drawing layer's imports: every gfx_* import of the module is served natively with the
// provider's signature, and the provider has no entry the module does not import.
TEST_F(RenderModule, DrawingImportsAreServedNatively) {
  const tarvo_aot::AotModuleDescriptor* module = tarvo_aot::findModuleByName("render");
  ASSERT_NE(module, nullptr);
  std::map<std::string, std::string> imported, served;
  for (size_t n = 0; n < module->importCount; ++n) {
    const auto& entry = module->imports[n];
    if (std::string(entry.field).rfind("gfx_", 0) != 0) continue;
    SCOPED_TRACE(entry.field);
    EXPECT_STREQ(entry.module, "env");
    const tarvo_aot::NativeImportTarget* target = tarvo_aot::findNativeImport(entry.hostName);
    // Fatal on null, because the next two expectations read through target.
    ASSERT_NE(target, nullptr) << "no native entry for " << entry.hostName;
    EXPECT_TRUE(target->provider->claims(entry.hostName));
    EXPECT_EQ(target->entry->signature, entry.signature);
    // Keyed by field here but by host name in served, so the comparison at the end also requires
    // the two names of a drawing import to be the same.
    imported[entry.field] = entry.signature;
  }
  // Five provider tables are merged into one map. The device context's entries stay out of it,
  // since the module need not import them all.
  for (const auto* entries :
       {&tarvo::render::raster::gfxImportEntries(), &tarvo::render::raster::codecImportEntries(),
        &tarvo::render::raster::paragraphImportEntries(), &tarvo::render::raster::typefaceImportEntries(),
        &tarvo::render::raster::animationImportEntries()})
    for (const auto& entry : *entries) served[entry.hostName] = entry.signature;
  // The device context's family: the module imports what its device context uses so far, each
  // with the provider's signature (texture images and surfaces come with their script makers).
  std::map<std::string, std::string> gpuServed;
  for (const auto& entry : tarvo::render::raster::gpuImportEntries()) gpuServed[entry.hostName] = entry.signature;
  // The gfx_gpu_ imports are compared one by one and taken out, which leaves imported ready to be
  // compared whole with served. erase returns the next element, so the iterator is advanced by
  // hand only in the other branch.
  for (auto it = imported.begin(); it != imported.end();) {
    if (it->first.rfind("gfx_gpu_", 0) != 0) {
      ++it;
      continue;
    }
    // For a name the provider lacks, [] yields an empty signature, which differs from the module's
    // and fails here under that name.
    EXPECT_EQ(gpuServed[it->first], it->second) << it->first;
    it = imported.erase(it);
  }
  EXPECT_EQ(imported, served);
  // Counted after the gfx_gpu_ entries are gone. It catches a change made to the module and the
  // providers alike, which the equality above lets through, so adding a drawing import means
  // raising this number.
  EXPECT_EQ(imported.size(), 42u);
}

// The probe's imports served by C++ stand-ins through a test-only host: its host names are
// its own, so the rendering module (and its gfx_* host) never sees these entries.
TEST_F(RenderModule, EveryScriptImportPassesItsArgumentsAndResults) {
  // Static so that the bind lambda, which captures nothing, can return its address, and so that
  // log and provider outlive the test body once the provider is registered.
  static ImportLog log;
  static tarvo_aot::NativeImportProvider provider;
  // The statics keep their contents if the test is repeated in one process, so the entries are
  // emptied here and the log further down; otherwise both would hold doubled rows.
  provider.entries.clear();
  for (const ScriptImport& import : scriptImports()) {
    std::string name = import.name;
    // Leading underscores go before the probe's prefix is added: _emscripten_get_now becomes
    // _render_import_probe_emscripten_get_now, while tarvo_walk_leaf has none to strip and becomes
    // _render_import_probe_tarvo_walk_leaf.
    name.erase(0, name.find_first_not_of('_'));
    provider.entries.push_back({"_render_import_probe_" + name, import.signature, import.standIn});
  }
  provider.bind = [](JSGlobalContextRef) -> void* { return &log; };
  // Registered before the realm starts, so the provider is in place when the probe's imports are
  // bound.
  tarvo_aot::registerNativeImportProvider(provider);
  log.calls.clear();

  auto realm = start("render", 1, realmHelpers() + "var probe = load('render_import_probe').instance;");
  expectAll(
      realm,
      {
          {"every result came back", "probe.probe_call_all()", "0"},
          {"no script function was called", "Object.keys(calls).length", "0"},
          {"a failure report that returns traps",
           "try { probe.probe_layout_fail(); 'returned' } catch (e) { String(e).startsWith('Error: wasm trap: ') }",
           "true"},
      });
  // The logged addresses are absolute, so the expected ones need the buffer's own address, taken
  // from the same instance.
  const double buffer = std::stod(evaluate(realm, "String(probe.probe_buffer())"));
  std::vector<int> order;
  // Goes through the log in call order; n picks the row from which the expected arguments are
  // computed. The trace names the import, which the two number lists would not reveal.
  for (const auto& [n, arguments] : log.calls) {
    order.push_back(n);
    SCOPED_TRACE(scriptImports()[static_cast<std::size_t>(n)].name);
    EXPECT_EQ(arguments, probeArguments(n, scriptImports()[static_cast<std::size_t>(n)], buffer));
  }
  // The wanted order is 0 to 19, 21 to 28, then 20: probe_call_all makes the first 28 calls, and
  // probe_layout_fail, run in a later row, makes the last. Comparing whole vectors also rules out
  // a repeated or skipped import.
  std::vector<int> expected;
  for (int n = 0; n < static_cast<int>(scriptImports().size()); ++n)
    if (n != 20) expected.push_back(n);
  expected.push_back(20);
  EXPECT_EQ(order, expected);
}

// The rows depend on each other: the first sets off the failure, and the next two read what it
// left behind. The caught trap shows that the call did not return, stderrText that a single line
// was written, and aborts that the abort import ran just once.
TEST_F(RenderModule, AFatalReportWritesOneLineAndTraps) {
  auto realm = start("render", 1, realmHelpers() + "var r = load('render');");
  expectAll(realm, {
                       // More entries than the memory can hold: the allocation failure is a fatal report.
                       {"the call ends with a trap",
                        "try { r.instance._tarvo_frame_classes(0x7fffffff); 'returned' } catch (e) { String(e) }",
                        "Error: wasm trap: Unreachable instruction executed"},
                       {"standard error", "JSON.stringify(stderrText)", R"("tarvo native: out of memory\n")"},
                       {"the abort import was called once", "aborts", "1"},
                   });
}

TEST_F(RenderModule, TheStackLiesAboveTheWalkFloorWithRoomForTheWalk) {
  // The floor is a fixed address: the stack must start at least the walk's room above it, and
  // the module's data and heap must lie above the stack's start (the stack comes first), so
  // that the stack the walk may use, from its start down to the floor, is all stack.
  using scene::kWalkStackFloor;
  using scene::kWalkStackRoom;
  // The stack grows downwards and no export is running when the script reads the pointer, so top
  // is the stack's start. The floor is pasted in from the C++ constant, so the script and the walk
  // share one value.
  auto realm = start("render", 1,
                     realmHelpers() +
                         "var r = load('render'), m = r.instance;"
                         "var top = m.emscripten_stack_get_current();"
                         "var floor = " +
                         std::to_string(kWalkStackFloor) + ";");
  // A failed _malloc returns 0, which lies below top, so the second row fails on that as well.
  expectAll(realm, {
                       {"the stack starts the walk's room above the floor",
                        "top - floor >= " + std::to_string(kWalkStackRoom), "true"},
                       {"the heap lies above the stack", "m._malloc(16) >= top", "true"},
                   });
}

TEST_F(RenderModule, FrameTablesAtTheirOffsets) {
  // The helpers take a byte address and an element count, and copy the values out with Array.from.
  // A view is made for each read because growing a WebAssembly memory detaches buffers taken
  // earlier, and the exports called here may allocate.
  auto realm =
      start("render", 1,
            realmHelpers() +
                "var r = load('render'), m = r.instance;"
                "function f64(at, n) { return Array.from(new Float64Array(aot.memoryBuffer(m.memory), at, n)); }"
                "function u8(at, n) { return Array.from(new Uint8Array(aot.memoryBuffer(m.memory), at, n)); }"
                "function i32(at, n) { return Array.from(new Int32Array(aot.memoryBuffer(m.memory), at, n)); }");
  // A surface record is 320 bytes, or 40 doubles, so the 320 doubles of the first row span eight
  // records and record 7 begins at byte 2240. In the classes row 5 entries are cut to 3 and grown
  // to 5 again: the first three keep their values, while the two new ones read 0 for classes and
  // dirty and -1 for hold slots, not what was there before. A hosted list also starts as -1s, and
  // asking for 0 entries answers 0.
  expectAll(
      realm,
      {
          {"config and surfaces start at zero",
           "f64(m._tarvo_frame_config(), 40).concat(f64(m._tarvo_frame_surfaces(), 320)).every(v => v === 0)", "true"},
          {"the blocks do not move",
           "var c = m._tarvo_frame_config(); m._tarvo_frame_classes(100); c === m._tarvo_frame_config()", "true"},
          {"surface record i starts at 320 i",
           "new Float64Array(aot.memoryBuffer(m.memory), m._tarvo_frame_surfaces() + 320 * 7, 40).length", "40"},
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

// A tree record is eight 32-bit words: word 0 holds the parent, words 4 and 5 the first child and
// the next sibling, with -1 for none. The four records make 0 the parent of 1 and 3, and 1 the
// parent of 2, so pre-order is 0, 1, 2, 3.
TEST_F(RenderModule, SharedValuesThroughTheExports) {
  auto realm = start(
      "render", 1,
      realmHelpers() +
          "var r = load('render'), m = r.instance;"
          "var tree = m._malloc(32 * 4);"
          "new Int32Array(aot.memoryBuffer(m.memory), tree, 32).set(["
          "  -1,0,0,1, 1,-1,3,0,   0,0,0,2, 2,3,3,0,   1,0,0,3, -1,-1,3,0,   0,0,0,4, -1,-1,3,0]);"
          "m._tarvo_scene_set_buffers(tree, m._malloc(800 * 4), m._malloc(80 * 4), m._malloc(72 * 4));"
          "function result(n) { return Array.from(new Int32Array(aot.memoryBuffer(m.memory), m._tarvo_shared_result(), n)); }");
  // collect returns how many words to read from the result block: just one, -1, while nothing is
  // set. The value 7 is given to both 2 and 3; mode 0 reports it with 2, mode 1 with 3, the later
  // in pre-order. The mode 1 row relies on what the row before it set. In the lanes row the output
  // starts 80 bytes in, after two runs of five doubles, and at 0.5 the first lane is 0 + (10 - 0)
  // * 0.5 = 5.
  expectAll(
      realm,
      {
          {"no tags", "var n = m._tarvo_shared_collect(0, 1); n + ':' + result(n)", "1:-1"},
          {"mode 0 stops at kind 2",
           "m._tarvo_shared_set(1, 2, 0, 0); m._tarvo_shared_set(2, 2, 7, 0); m._tarvo_shared_set(3, 1, 7, 0);"
           "n = m._tarvo_shared_collect(0, 0); n + ':' + result(n)",
           "3:1,2,7"},
          {"mode 1 takes the last in pre-order", "n = m._tarvo_shared_collect(0, 1); n + ':' + result(n)", "3:3,3,7"},
          {"lanes",
           "var p = m._tarvo_shared_progress_values(); new Float64Array(aot.memoryBuffer(m.memory), p, 15).set([0,1,2,3,4, 10,11,12,13,14]);"
           "m._tarvo_shared_progress(0.5); Array.from(new Float64Array(aot.memoryBuffer(m.memory), p + 80, 5)).join()",
           "5,6,7,8,9"},
      });
}

// A node's geometry takes 800 bytes, or 100 doubles, so the child's box begins at index 100 and
// its scale at 112, entry 12 of its record. The block is zeroed first because _malloc does not
// clear memory, and entries the test leaves unset would hold chance values.
TEST_F(RenderModule, SceneBoundsOfASmallTree) {
  // root (0, 0, 300 x 300) ─ child at (10, 20), 100 x 50, scaled 2 about its centre
  auto realm = start(
      "render", 1,
      realmHelpers() +
          "var r = load('render'), m = r.instance;"
          "var tree = m._malloc(32 * 2), geo = m._malloc(800 * 2);"
          "new Uint8Array(aot.memoryBuffer(m.memory), geo, 1600).fill(0);"
          "new Int32Array(aot.memoryBuffer(m.memory), tree, 16).set(["
          "  -1,0,0,1, 1,-1,3,0,   0,0,1,2, -1,-1,3,0]);"
          "var g = new Float64Array(aot.memoryBuffer(m.memory), geo, 200);"
          "g.set([0, 0, 300, 300], 0); g.set([10, 20, 100, 50], 100); g.set([2, 2, 2, 0], 112);"
          "m._tarvo_scene_set_buffers(tree, geo, m._malloc(160), m._malloc(144));"
          "function bounds() { return Array.from(new Float64Array(aot.memoryBuffer(m.memory), m._tarvo_scene_bounds_out(), 5)).join(); }");
  // The child's centre is (10 + 50, 20 + 25) = (60, 45). Scale 2 turns its half size of 50 x 25
  // into 100 x 50, which gives the edges -40, -5, 160 and 95. The result reaches beyond the root's
  // box and is not cut to it.
  expectAll(realm,
            {
                {"root", "m._tarvo_scene_bounds(0, 0, 0, 0, 0, 0); bounds()", "1,0,0,300,300"},
                {"the child through its scale", "m._tarvo_scene_bounds(1, 0, 0, 0, 0, 0); bounds()", "1,-40,-5,160,95"},
                {"no scene arrays: the block keeps its address", "m._tarvo_scene_bounds_out() > 0", "true"},
            });
}

// The callback plays the script: it logs the question, writes left, top, right and bottom at the
// address it was given, and answers a word. It reads r.instance, which is set only once load has
// returned, so it can serve just the calls made after that. Its view on the memory is made inside
// the call, as the memory may have grown since loading.
TEST_F(RenderModule, PaintExtentsAskTheScriptThroughItsImport) {
  // root (0, 0, 300 x 300) ─ child at (10, 20), 100 x 50; the script's extents grow boxes by 4.
  auto realm = start(
      "render", 1,
      realmHelpers() +
          "var asked = [];"
          "var r = load('render', { tarvo_paint_extent_parameters: (slot, x, y, w, h, kind, block) => {"
          "  asked.push([slot, x, y, w, h, kind].join());"
          "  new Float64Array(aot.memoryBuffer(r.instance.memory), block, 24).set([-4, -4, w + 4, h + 4]);"
          "  return slot === 0 ? 4 : 0; } }), m = r.instance;"
          "var tree = m._malloc(32 * 2), geo = m._malloc(800 * 2);"
          "new Uint8Array(aot.memoryBuffer(m.memory), geo, 1600).fill(0);"
          "new Int32Array(aot.memoryBuffer(m.memory), tree, 16).set(["
          "  -1,0,0,1, 1,-1,3,0,   0,0,0,2, -1,-1,3,0]);"
          "var g = new Float64Array(aot.memoryBuffer(m.memory), geo, 200);"
          "g.set([0, 0, 300, 300], 0); g.set([10, 20, 100, 50], 100);"
          "m._tarvo_scene_set_buffers(tree, geo, m._malloc(160), m._malloc(144));"
          "function out() { return Array.from(new Float64Array(aot.memoryBuffer(m.memory), m._tarvo_scene_paint_extent_out(), 4)).join(); }"
          "function contained() { return new Float64Array(aot.memoryBuffer(m.memory), geo, 200)[55]; }");
  // The child's grown box, -4 to 104 by -4 to 54, lies at 6 to 114 by 16 to 74 in the root, so the
  // union stays the root's own. asked holds two entries after the first call and still two when
  // cached; slice(2) shows what the change brought. Later the child's x becomes 250, and 250 + 100
  // passes the root's 300, so the answer falls to 0. Entry 54 of the root then holds the clock
  // passed in, 2, and entry 55 the answer.
  expectAll(
      realm,
      {
          {"the root with its child", "m._tarvo_scene_paint_extent(0, 0, 0, 300, 300, 1, 0) + ':' + out()",
           "1:-4,-4,304,304"},
          {"each node asked once, at no position", "asked.join('|')", "0,0,0,300,300,0|1,0,0,100,50,1"},
          {"asked again: cached", "m._tarvo_scene_paint_extent(0, 0, 0, 300, 300, 1, 0); asked.length", "2"},
          {"after a retained change of the child: it and its ancestor are asked again",
           "m._tarvo_scene_retained_changed(1); m._tarvo_scene_paint_extent(0, 0, 0, 300, 300, 1, 0); asked.slice(2).join('|')",
           "0,0,0,300,300,0|1,0,0,100,50,1"},
          {"the out block keeps its address", "m._tarvo_scene_paint_extent_out() === m._tarvo_scene_paint_extent_out()",
           "true"},
          {"bounded: the child inside", "m._tarvo_scene_paint_bounded(0, 0, 1) + ':' + contained()", "1:1"},
          {"bounded: the child moved out, a new clock",
           "g = new Float64Array(aot.memoryBuffer(m.memory), geo, 200); g[100] = 250;"
           "m._tarvo_scene_paint_bounded(0, 0, 2) + ':' + contained() + ':' + g[54]",
           "0:0:2"},
          {"a negative slot", "m._tarvo_scene_paint_bounded(-1, 0, 3)", "0"},
      });
}

// A committed shadow list changes the node's retained content (its extent is asked again); a
// count above 16 changes nothing.
TEST_F(RenderModule, ShadowListsThroughTheExports) {
  // ask wants the extent of node 1 and returns how often the script has been asked so far: a count
  // that rises means the cached extent was dropped, one that stays means it was used again. The
  // callback leaves the block unwritten, as only the number of questions matters here.
  auto realm = start(
      "render", 1,
      realmHelpers() +
          "var asked = [];"
          "var r = load('render', { tarvo_paint_extent_parameters: (slot, x, y, w, h, kind, block) => {"
          "  asked.push(slot); return 0; } }), m = r.instance;"
          "var tree = m._malloc(32 * 2), geo = m._malloc(800 * 2);"
          "new Uint8Array(aot.memoryBuffer(m.memory), geo, 1600).fill(0);"
          "new Int32Array(aot.memoryBuffer(m.memory), tree, 16).set(["
          "  -1,0,0,1, 1,-1,3,0,   0,0,0,2, -1,-1,3,0]);"
          "new Float64Array(aot.memoryBuffer(m.memory), geo, 200).set([10, 20, 100, 50], 100);"
          "m._tarvo_scene_set_buffers(tree, geo, m._malloc(160), m._malloc(144));"
          "var input = m._tarvo_scene_shadow_input();"
          "new Float64Array(aot.memoryBuffer(m.memory), input, 21).set([0, 0, 0, 0, 0.5, 0, 1, 1, 1, 0, 0, 0, 4, 2]);"
          "function ask() { m._tarvo_scene_paint_extent(1, 0, 0, 100, 50, 1, 1); return asked.length; }");
  // The rows share one growing count, so their order matters. Committing one record takes it from
  // 1 to 2; the refused commits, 17 records and slot -1, leave it there; a count of 0 is accepted
  // as a change and takes it to 3. The input block is filled once beforehand, and a commit names
  // only a slot and a count.
  expectAll(realm,
            {
                {"the input block keeps its address", "input > 0 && input === m._tarvo_scene_shadow_input()", "true"},
                {"asked once", "ask() + ',' + ask()", "1,1"},
                {"a committed list: asked again", "m._tarvo_scene_set_shadows(1, 1); ask()", "2"},
                {"17 records: nothing changes", "m._tarvo_scene_set_shadows(1, 17); ask()", "2"},
                {"a negative slot: nothing changes", "m._tarvo_scene_set_shadows(-1, 1); ask()", "2"},
                {"an empty list also counts", "m._tarvo_scene_set_shadows(1, 0); ask()", "3"},
            });
}

}  // namespace
}  // namespace tarvo::render::testing
