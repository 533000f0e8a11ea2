// The layout exports of the wasm32 build through the module host: a flex tree built through
// the exchange blocks, failures through the script's report import, measured leaves,
// readback records in memory, classic samples and scroll indicators.
#include <gtest/gtest.h>

#include <string>

#include "modules/testing/realm_module_fixture.h"
#include "tests/render_realm_support.h"

namespace tarvo::render::testing {
namespace {

using LayoutModule = tarvo::modules::testing::RealmModuleTest;

// Drives the module's exports from script snippets: each test loads the module with these helpers,
// builds its state in a setup script, then evaluates rows of expression and expected text in that
// realm. Styles reach a node in steps: set() and en() write the shared exchange blocks, then
// make() creates a slot, applies the blocks to it and resets them for the next node. The rows of a
// test share one module instance, so a later row sees the slots, flags and records that earlier
// rows left behind.
std::string layoutHelpers() {
  // The fail import reads the text up to its zero byte and throws, so a refused call ends in
  // failing() instead of running on in the module. The measure import answers each leaf with 80 x
  // 50 through the scratch block. set() writes a unit for whatever index it gets, but the unit
  // block has 37 entries: for index 38 the write falls outside the typed array, which JavaScript
  // ignores, and only the value changes.
  return realmHelpers() +
         "var failures = [], measured = [], m;"
         "var r = load('render', {"
         "  tarvo_layout_js_fail: (at) => { var b = new Uint8Array(aot.memoryBuffer(m.memory)), end = at;"
         "    while (b[end]) end++; var text = __native.utf8Decode(b.slice(at, end)); failures.push(text);"
         "    throw new Error(text); },"
         "  tarvo_layout_js_measure: (slot, w, wm, h, hm) => { measured.push([slot, w, wm].join());"
         "    new Float32Array(aot.memoryBuffer(m.memory), m._tarvo_layout_scratch(), 2).set([80, 50]); } });"
         "m = r.instance;"
         "function mem() { return aot.memoryBuffer(m.memory); }"
         "function reset() { var v = new Float32Array(mem(), m._tarvo_layout_values(), 50); v.fill(0); v[37] = NaN;"
         "  v[40] = NaN; new Uint8Array(mem(), m._tarvo_layout_units(), 37).fill(0);"
         "  var e = new Uint8Array(mem(), m._tarvo_layout_enums(), 12); e.fill(0); e[3] = 1; e[4] = 4; }"
         "function set(i, value) { new Float32Array(mem(), m._tarvo_layout_values(), 50)[i] = value;"
         "  new Uint8Array(mem(), m._tarvo_layout_units(), 37)[i] = 1; }"
         "function en(i, value) { new Uint8Array(mem(), m._tarvo_layout_enums(), 12)[i] = value; }"
         "function make(measured) { var s = m._tarvo_layout_node_new(1, measured ? 1 : 0); m._tarvo_layout_apply(s);"
         "  reset(); return s; }"
         "function computed(s) { return Array.from(new Float32Array(mem(), m._tarvo_layout_computed(s), 4)).join(); }"
         "function failing(call) { try { call(); return 'returned'; } catch (e) { return e.message; } }";
}

TEST_F(LayoutModule, AFlexTreeThroughTheExchangeBlocks) {
  // Slots are numbered in order of creation: root 0, a 1, text 2, b 3, b1 4, b2 5. Index 15 is the
  // padding on all edges (7 + 8) and 17 the top margin (16 + 1). The first reset() is needed
  // because make() resets the blocks only after applying them.
  auto realm = start("render", 1,
                     layoutHelpers() +
                         "reset(); set(0, 300); set(1, 200); set(15, 10); var root = make();"
                         "en(4, 1); var a = make(); var text = make(true);"
                         "en(1, 2); set(38, 1); set(17, 10); var b = make();"
                         "set(0, 100); var b1 = make(); set(38, 1); set(16, 20); var b2 = make();"
                         "m._tarvo_layout_attach(root, a, 0); m._tarvo_layout_attach(a, text, 0);"
                         "m._tarvo_layout_attach(root, b, 1); m._tarvo_layout_attach(b, b1, 0);"
                         "m._tarvo_layout_attach(b, b2, 1);");
  // Six new slots give two records each, hence 12. A record takes 20 bytes, a key and four floats,
  // so offset 12 is the width of the first record and offset 20 the key of the second: slot 1
  // above the low two bits, kind 0 in them. The row that frees b1 and b2 has to stay last, since
  // earlier rows still use them.
  expectAll(
      realm,
      {
          {"exchange blocks at fixed places",
           "m._tarvo_layout_values() === m._tarvo_layout_values() && m._tarvo_layout_scratch() > 0", "true"},
          {"calculated",
           "m._tarvo_layout_calculate(root, 300, 200, 1); [root, a, text, b, b1, b2].map(computed).join('|')",
           "0,0,300,200|10,10,280,50|0,0,80,50|10,70,280,120|0,0,100,120|120,0,160,120"},
          {"the text leaf was measured through the import", "measured[0]", "2,280,2"},
          {"owner and child count",
           "[m._tarvo_layout_owner(b2), m._tarvo_layout_owner(root), m._tarvo_layout_child_count(b)].join()", "3,-1,2"},
          {"readback records in memory: key and frame",
           "var n = m._tarvo_layout_readback(root); var at = m._tarvo_layout_readback_records();"
           "var view = new DataView(mem()); [n, view.getInt32(at, true), view.getFloat32(at + 12, true),"
           " view.getInt32(at + 20, true) >> 2, view.getInt32(at + 20, true) & 3].join()",
           "12,0,300,1,0"},
          {"take without a hold", "m._tarvo_layout_readback_take(root)", "-1"},
          {"freed slots are reused last in first out",
           "m._tarvo_layout_node_free(b1); m._tarvo_layout_node_free(b2); [m._tarvo_layout_node_new(1, 0), m._tarvo_layout_node_new(1, 0)].join()",
           "5,4"},
      });
}

TEST_F(LayoutModule, FailuresReachTheScriptsReport) {
  auto realm = start("render", 1, layoutHelpers() + "reset(); var p = make(), c = make(), leaf = make(true);");
  // Three slots exist, so 9 and -4 are out of range. Index 2 under p is refused because p has no
  // other child, which leaves 0 as the only possible index. No refused call leaves a child under
  // p, so the last row can attach c at 0 and count one.
  expectAll(realm,
            {
                {"invalid slot", "failing(() => m._tarvo_layout_owner(9))",
                 "owner got slot 9, which holds no node (3 slots)"},
                {"itself", "failing(() => m._tarvo_layout_attach(p, p, 0))", "attach of slot 0 under slot 0, itself"},
                {"measured leaf", "failing(() => m._tarvo_layout_attach(leaf, c, 0))",
                 "attach of slot 1 under slot 2, a measured leaf"},
                {"index", "failing(() => m._tarvo_layout_attach(p, c, 2))",
                 "attach of slot 1 at index 2 under slot 0, which has 0 other children"},
                {"calculate", "failing(() => m._tarvo_layout_calculate(-4, 1, 1, 0))",
                 "calculate got slot -4, which holds no node (3 slots)"},
                {"every one reached the import", "failures.length", "5"},
                {"the module goes on", "m._tarvo_layout_attach(p, c, 0); m._tarvo_layout_child_count(p)", "1"},
            });
}

TEST_F(LayoutModule, ClassicSamplesAndScrollIndicators) {
  // The tree block holds two nodes of eight 32-bit integers; node 1 starts at byte 32 and its
  // second integer is the flag word read below. The geometry block is zeroed first because malloc
  // does not clear memory.
  auto realm = start("render", 1,
                     layoutHelpers() +
                         "var tree = m._malloc(64), geo = m._malloc(1600);"
                         "new Uint8Array(mem(), geo, 1600).fill(0);"
                         "new Int32Array(mem(), tree, 16).set([-1,0,0,1, 1,-1,3,0,  0,0,0,2, -1,-1,3,0]);"
                         "m._tarvo_scene_set_buffers(tree, geo, m._malloc(160), m._malloc(144));"
                         "function f64(at, n) { return Array.from(new Float64Array(mem(), at, n)).join(); }"
                         "function i32(at, n) { return Array.from(new Int32Array(mem(), at, n)).join(); }");
  // Half way through 0 to 100 ms each component is the mean of its ends: x (0 + 100) / 2 = 50,
  // width (100 + 300) / 2 = 200. The flag row relies on that earlier sample, and its own sample at
  // 200 ms lies past the end. Reporting the scroll twice still lists the indicator once. The
  // movement stepped at 5000 ms puts the fade at 6000, so the step at 6000 reports no change and
  // the one at 6125 reports one.
  expectAll(
      realm,
      {
          {"no transition", "m._tarvo_classic_layout_sample(1, 5)", "0"},
          {"half way, linear",
           "m._tarvo_classic_layout_set(1, 0, 100, 1, 0, 0, 100, 50, 100, 200, 300, 150);"
           "f64(m._tarvo_classic_layout_sample(1, 50), 4)",
           "50,100,200,100"},
          {"the alternative frame flag while running, cleared after the end",
           "var flags = () => new Int32Array(mem(), tree + 32, 8)[1] & 0x20;"
           "var running = flags(); m._tarvo_classic_layout_sample(1, 200); [running, flags()].join()",
           "32,0"},
          {"an indicator moved at 5000 ms",
           "m._tarvo_scene_set_scroll_indicator(1, 0, 1, 0, 300, 100, 0, 0, 20, 0, 0, 0, 0, 0.8, 0, 1, 0, 0);"
           "new Float64Array(mem(), geo, 200)[105] = 50; m._tarvo_scroll_indicator_scrolled(1);"
           "m._tarvo_scroll_indicator_scrolled(1);"
           "[m._tarvo_scroll_indicators_live_count(), i32(m._tarvo_scroll_indicators_live(), 1),"
           " m._tarvo_scroll_indicators_step(5000), i32(m._tarvo_scroll_indicators_changed(), 1),"
           " m._tarvo_scroll_indicator_fade_at(1)].join('|')",
           "1|1|1|1|6000"},
          {"held until 6000 ms, then fading",
           "[m._tarvo_scroll_indicators_step(6000), m._tarvo_scroll_indicator_animating(1, 6000),"
           " m._tarvo_scroll_indicators_step(6125), m._tarvo_scroll_indicator_tick(1, 6250),"
           " m._tarvo_scroll_indicators_step(6250)].join()",
           "0,1,1,0,0"},
          {"fading edges and outlines are accepted",
           "m._tarvo_scene_set_fading_edges(1, 1, 20, 1); m._tarvo_scene_set_outline(1, 0, 1, 0, 0, 1, 2, 0); 'ok'",
           "ok"},
      });
}

}  // namespace
}  // namespace tarvo::render::testing
