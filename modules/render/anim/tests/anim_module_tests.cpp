// The animation exports of the wasm32 build in a realm through the module host: programs with
// the motion imports, drives with their finished list and publication block, entries with the
// gather list in memory, the step's output block over scene arrays, traps for broken calls and
// the loupe state block.
#include <gtest/gtest.h>

#include <string>

#include "modules/testing/realm_module_fixture.h"
#include "tests/render_realm_support.h"

namespace tarvo::render::testing {
namespace {

using AnimModule = tarvo::modules::testing::RealmModuleTest;

// Script source placed before each test's own script. It loads the module with the motion imports,
// recording exp calls in motion so that a test can count evaluations. ints and dbls copy a list
// into module memory and return its address; the 8 spare bytes keep the request above zero for an
// empty list. mem() fetches the buffer on each use, since an allocation can grow the memory and
// leave an older view stale. failing returns the first line of an error's text, or 'returned' if
// nothing was thrown.
std::string animHelpers() {
  return realmHelpers() +
         "var motion = [];"
         "var r = load('render', {"
         "  tarvo_motion_exp: (x) => { motion.push('exp ' + x); return Math.exp(x); },"
         "  tarvo_motion_sin: Math.sin, tarvo_motion_cos: Math.cos, tarvo_motion_pow: Math.pow,"
         "  tarvo_motion_cbrt: Math.cbrt,"
         "  tarvo_paint_extent_parameters: (slot, x, y, w, h, kind, block) => {"
         "    new Float64Array(aot.memoryBuffer(m.memory), block, 4).set([0, 0, w, h]); return 0; } });"
         "var m = r.instance;"
         "function mem() { return aot.memoryBuffer(m.memory); }"
         "function ints(list) { var at = m._malloc(4 * list.length + 8); new Int32Array(mem(), at, list.length).set(list); return at; }"
         "function dbls(list) { var at = m._malloc(8 * list.length + 8); new Float64Array(mem(), at, list.length).set(list); return at; }"
         "function f64(at, n) { return Array.from(new Float64Array(mem(), at, n)); }"
         "function i32(at, n) { return Array.from(new Int32Array(mem(), at, n)); }"
         "function failing(call) { try { call(); return 'returned'; } catch (e) { return String(e).split('\\n')[0]; } }";
}

// Follows one program from create to drop. The rows share a realm and run in order, so several of
// them depend on the time and the recorded calls left by the row before.
TEST_F(AnimModule, ProgramsThroughTheExports) {
  // The first integer announces five codes, each of four integers and one register. Registers 2
  // and 3 are the constants 0.5 and 1, and code 14 in register 4 takes register 0 as elapsed time
  // with these two as period and ratio. The first double, 1000, is the time at which the program
  // falls due.
  auto realm = start("render", 1,
                     animHelpers() +
                         // r0 = t - 0; r1 = exp(r0); r2 = spring(r0 ms, 0.5 s, ratio 1) via constants
                         "var p = m._tarvo_anim_program_create("
                         "  ints([5, 1, 1, 0,  1,0,0,0,  11,0,0,0,  0,0,0,0,  0,0,0,0,  14,0,2,3,  0,1,  2,0,1]),"
                         "  dbls([1000, 0, 0, 0.5, 1, 0]));");
  // The check returns 0 after evaluating, 2 for a time before the last one and 1 once the due time
  // is reached. At time 2, register 0 is 2 and register 1 is exp(2), and a second check at 2 adds
  // no exp call. Time 0 is then refused as older, and 1000 is due. At 999 the spring takes about
  // 300 steps of 1/300 s, two periods at critical damping, and lies within 0.001 of 1; its
  // register is the fifth double, at byte 32. The last row needs the drop in its own first half.
  expectAll(
      realm,
      {
          {"index and serial", "[p, m._tarvo_anim_program_serial(p), m._tarvo_anim_program_serial(5)].join()", "0,1,0"},
          {"info before evaluation", "f64(m._tarvo_anim_program_info(p), 4).join()", "-1,0,0,0"},
          {"check evaluates through the imports", "[m._tarvo_anim_program_check(2), motion.join()].join('|')",
           "0|exp 2"},
          {"registers in memory", "f64(m._tarvo_anim_program_values(p), 2).join()", "2,7.38905609893065"},
          {"the same time is not evaluated again", "m._tarvo_anim_program_check(2); motion.length", "1"},
          {"stale guard", "m._tarvo_anim_program_check(0)", "2"},
          {"due", "m._tarvo_anim_program_check(1000)", "1"},
          {"a large elapsed time returns",
           "m._tarvo_anim_program_check(999); f64(m._tarvo_anim_program_values(p) + 32, 1)[0] > 0.999", "true"},
          {"a second drop traps with its text",
           "m._tarvo_anim_program_drop(p); [failing(() => m._tarvo_anim_program_drop(p)).startsWith('Error: wasm trap: '), stderrText.trim()].join('|')",
           "true|tarvo native: drop got animation program 0, which is not live"},
      });
}

// Checks that a drive's value travels through an entry into the scene geometry: the step advances
// the drives, evaluates the entry's binding, writes the node's x and reports the damage.
TEST_F(AnimModule, DrivesEntriesAndTheStep) {
  // A tree record is 32 bytes and a geometry record 800, or 100 doubles, so node 1 starts at
  // double 100, with x 0, y 20, width 50 and height 30. The buffers are handed over before the
  // lanes are set, since binding lanes needs the tree. The first drive created has index 0 and the
  // lone delay index 1, and the entry's binding names the first. Its two cells, 7 and 8, are the
  // sequence and the status.
  auto realm = start(
      "render", 1,
      animHelpers() +
          "var tree = m._malloc(32 * 2), geo = m._malloc(800 * 2);"
          "new Int32Array(mem(), tree, 16).set([-1,0,0,100,1,-1,3,0,  0,0,0,101,-1,-1,3,0]);"
          "var g = new Float64Array(mem(), geo, 200); g.fill(0); g.set([0, 0, 400, 400]); g.set([0, 20, 50, 30], 100);"
          "m._tarvo_scene_set_buffers(tree, geo, m._malloc(160), m._malloc(144));"
          // a drive of one value: a 100 ms delay, then a timing lane 0 -> 100 over 100 ms
          "var d = m._tarvo_anim_drive_create(ints([1, 0, 9, 50,  5, 2,  3,  0, 0, 0, -1]),"
          "  dbls([0, 0,  100,  0, 100, 100]));"
          "var delay = m._tarvo_anim_drive_create(ints([0, 0, 4,  3]), dbls([0, 100]));"
          // an entry of one drive binding, its lanes writing geometry x of node 1
          "var e = m._tarvo_anim_create(ints([1, 7, 8,  -3, 0]), dbls([d, 0, 0, 0, 0, 0, 0, 0, 0]));"
          "m._tarvo_anim_set_lanes(e, ints([1, 0, 1, 0, 0, 0, 0, -1, 0, -1, -1, -1, -1, 0, 0]),"
          "  dbls([0, 0, 1, 0, 0, 1]));");
  // The rows form one timeline and cannot be reordered. The step at 0 reports damage from (0, 20)
  // to (50, 50), the node's box. The step at 150 is the first past the 100 ms delay, so the timing
  // lane starts there and not at 100, still at 0. At 200 it is 50 of 100 ms in, and 50 shows up
  // both in the entry's value and in the node's x at byte 800. At 250 the lane ends and the
  // reported class becomes 3. The node keeps its 0x40 flag because the entry is still bound.
  expectAll(
      realm,
      {
          {"nothing finished before the first step", "m._tarvo_anim_drives_finished()", "0"},
          {"publication", "f64(m._tarvo_anim_drive_publication(), 8).join()", "2,9,1,50,0,4,0,0"},
          {"running", "m._tarvo_anim_drives_running()", "1"},
          {"gather list words",
           "var gl = m._tarvo_anim_gather(); var w = i32(gl, 2 + 3); [w[0], w.slice(2).join(' '), i32(gl, 2)[1] > 0].join('|')",
           "3|7 8 7|true"},
          {"entry accessors",
           "[m._tarvo_anim_entry_count(), m._tarvo_anim_entry_slot(e), m._tarvo_anim_entry_surface(e),"
           " m._tarvo_anim_fill_class(e), new Uint8Array(mem(), m._tarvo_anim_skips(), 1)[0]].join()",
           "1,1,0,-1,0"},
          {"the first step: written natively, damage on surface 0",
           "var out = m._tarvo_anim_step(0); f64(out, 10).join()", "0,1,1,0,0,0,0,20,50,50"},
          {"the delay finished at 100 ms", "m._tarvo_anim_step(150); f64(m._tarvo_anim_drives_finished(), 3).join()",
           "1,1,0"},
          {"the timing lane starts in the step the delay finished",
           "[f64(m._tarvo_anim_values(e), 1)[0], f64(geo + 800, 1)[0]].join()", "0,0"},
          {"then moves", "m._tarvo_anim_step(200); [f64(m._tarvo_anim_values(e), 1)[0], f64(geo + 800, 1)[0]].join()",
           "50,50"},
          {"the output block's address", "m._tarvo_anim_output() === m._tarvo_anim_step(150)", "true"},
          {"class 3 once the drive finished", "f64(m._tarvo_anim_step(250), 6).join()", "1,1,1,0,0,3"},
          {"the lane flag on the node", "(i32(tree + 32, 2)[1] & 0x40) !== 0", "true"},
          {"drop twice traps",
           "m._tarvo_anim_drop(e); [failing(() => m._tarvo_anim_drop(e)).startsWith('Error: wasm trap: '), stderrText.trim()].join('|')",
           "true|tarvo native: drop got animated entry 0, which is not live"},
      });
}

// Covers the loupe's state block and the motion exports, which need no scene to answer.
TEST_F(AnimModule, LoupeAndMotionSwitches) {
  // The first step gives the loupe a position and a time to start from, so that the second one, 20
  // ms later, has something to move away from.
  auto realm =
      start("render", 1, animHelpers() + "var s = m._tarvo_loupe_state(); m._tarvo_loupe_step(100, 50, 1000);");
  // On the first step the spring target, doubles 13 and 14, equals the given point and nothing
  // moves. The second step asks for x = 200, but the spring target goes from 100 to 130, and the
  // last double turns from 0 to 1. Taking the walk motion twice gives 0 both times. The configure
  // calls return no value to compare, so 'ok' shows that neither of them trapped.
  expectAll(realm,
            {
                {"first step at the target", "f64(s, 16).join()", "1,60,100,50,100,50,0,0,100,50,0,0,1000,100,50,0"},
                {"a retarget 100 units away moves the spring target 30",
                 "m._tarvo_loupe_step(200, 50, 1020); f64(s + 13 * 8, 3).join()", "130,50,1"},
                {"motion take", "[m._tarvo_walk_motion_take(), m._tarvo_walk_motion_take()].join()", "0,0"},
                {"configure returns",
                 "m._tarvo_layer_motion_configure(1e6); m._tarvo_shadow_motion_configure(2, 300); 'ok'", "ok"},
            });
}

// Drives the node graph through its script class, where configs and values cross as encoded blocks
// and failures come back as script exceptions with a class and a message.
TEST_F(AnimModule, NodeGraphThroughTheScriptClass) {
  // Node 1 feeds opacity directly and width through node 3, which multiplies it by node 4, so one
  // change to node 1 reaches both props of node 2. The nodes are created before they are
  // connected. Since opacity is configured and width is not, their outputs arrive as separate
  // records, of kind 0 and kind 2. The stray 5 in the list and the second argument are there to be
  // tolerated.
  auto realm = start(
      "render", 1,
      animHelpers() +
          "var g = new r.api.p13();"
          "function thrown(call) { try { call(); return 'returned'; } catch (e) { return e.constructor.name + ': ' + e.message; } }"
          "g.configureProps(['opacity', 5], 'ignored');"
          "g.createNode(1, {type: 'value', value: 0});"
          "g.createNode(4, {type: 'value', value: 100});"
          "g.createNode(3, {type: 'op', op: 'multiply', input: [1, 4]});"
          "g.createNode(2, {type: 'props', props: {opacity: 1, width: 3}});"
          "g.connectNodes(1, 3); g.connectNodes(3, 2); g.connectNodes(1, 2);"
          "g.connectNodeToView(2, 7);");
  // Setting node 1 to 0.5 gives opacity 0.5 and width 0.5 * 100 = 50. A step returns true while a
  // clock is running, so stopping the clock turns the next result to false. In the round trip,
  // true comes back as 1 because the byte form has no boolean tag. The two function calls share
  // body 31 but bind parameter 30 differently: 1 + 100 = 101 and 100 + 100 = 200, both before and
  // after a step. Dropping node 1 leaves node 3 with 0 * 2 = 0. The delete comes last because it
  // ends the graph.
  expectAll(
      realm,
      {
          {"a first step reports the view's props", "g.step(0); JSON.stringify(g.takeOutputs())",
           R"([{"kind":0,"node":2,"view":7,"value":{"opacity":0}},{"kind":2,"node":2,"view":7,"value":{"width":0}}])"},
          {"setValue, step, takeOutputs", "g.setValue(1, 0.5); [g.pending(), g.step(16), g.pending()].join()",
           "true,false,false"},
          {"the records", "JSON.stringify(g.takeOutputs())",
           R"([{"kind":0,"node":2,"view":7,"value":{"opacity":0.5}},{"kind":2,"node":2,"view":7,"value":{"width":50}}])"},
          {"taken once", "JSON.stringify(g.takeOutputs())", "[]"},
          {"clocks",
           "g.createNode(10, {type: 'clock'}); g.createNode(11, {type: 'clockStart', clock: 10});"
           "g.createNode(12, {type: 'clockStop', clock: 10}); g.getValue(11, 0);"
           "var a = g.step(20), b = g.getValue(10, 30); g.getValue(12, 0); [a, b, g.step(40)].join()",
           "true,30,false"},
          {"event mapping",
           "g.createNode(20, {type: 'value'}); g.createNode(21, {type: 'event', argMapping: [['nativeEvent', 'x', 20]]});"
           "g.event(21, {nativeEvent: {x: 3}}); g.getValue(20, 0)",
           "3"},
          {"undefined reads as null", "g.createNode(22, {type: 'value'}); g.getValue(22, 0)", "null"},
          {"values round-trip",
           "g.setValue(22, {a: [1, 'two', true, null], b: {c: -0.25}}); JSON.stringify(g.getValue(22, 0))",
           R"({"a":[1,"two",1,null],"b":{"c":-0.25}})"},
          {"functions keep their calls apart",
           "g.createNode(30, {type: 'param'}); g.createNode(31, {type: 'op', op: 'add', input: [30, 4]});"
           "g.createNode(32, {type: 'func', what: 31}); g.createNode(33, {type: 'value', value: 1});"
           "g.createNode(34, {type: 'callfunc', what: 32, args: [33], params: [30]});"
           "g.createNode(35, {type: 'callfunc', what: 32, args: [4], params: [30]});"
           "[g.getValue(34, 0), g.getValue(35, 0), g.step(50), g.getValue(34, 0), g.getValue(35, 0)].join()",
           "101,200,false,101,200"},
          {"a refused config", "thrown(() => g.createNode(5, 7))", "Error: Reanimated: expected a node config"},
          {"a missing node", "thrown(() => g.getValue(99, 0))", "Error: Reanimated: node 99 does not exist"},
          {"not serializable", "thrown(() => g.setValue(1, {f: () => 1}))",
           "TypeError: Reanimated: native values must be serializable"},
          {"a cycle is not serializable", "var loop = {}; loop.self = loop; thrown(() => g.setValue(1, loop))",
           "TypeError: Reanimated: native values must be serializable"},
          {"view connection", "thrown(() => g.connectNodeToView(1, 3))",
           "Error: Reanimated: view connection requires a props node"},
          {"event node", "thrown(() => g.validateEvent(2))",
           "Error: Reanimated: event connection requires an event node"},
          {"the first of two errors", "thrown(() => g.connectNodes(98, 97))",
           "Error: Reanimated: node 98 does not exist"},
          {"dropNode never throws", "g.dropNode(98); g.dropNode(1); thrown(() => g.dropNode(1))", "returned"},
          {"the graph goes on after errors; a dropped input reads as 0",
           "g.setValue(4, 2); g.step(60); g.getValue(3, 0)", "0"},
          {"delete", "g.delete(); g.isDeleted()", "true"},
      });
}

}  // namespace
}  // namespace tarvo::render::testing
