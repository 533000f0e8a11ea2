// The damage and flatten exports of the wasm32 build through the module host: out blocks at
// their addresses, ingress rows written by script, the raster transform import with its
// exchange block, layout damage measured by paint extents, and fatal reports as traps.
#include <gtest/gtest.h>

#include <cstdint>

#include "modules/testing/realm_module_fixture.h"
#include "render_realm_support.h"

namespace tarvo::render::testing {
namespace {

// Every import that a test does not give is answered by the script's recorder (load()).
using RenderDamage = tarvo::modules::testing::RealmModuleTest;

// f64(at, n) reads module memory; a two-node scene: root 0 (100 x 100) ─ node 1 at (10, 10),
// 50 x 50, rasterised and kept as a raster candidate. The raster import answers a scale of s
// about slot's origin; the extent import answers `answer` with the box grown by outsets of 1.
const char* const kScene =
    "var s = 2, asked = [], answer = 0, extentsAsked = [];"
    "var r = load('render', { tarvo_raster_transform_parameters: (slot, at) => {"
    "  asked.push(slot + '@' + (at > 0)); new Float64Array(aot.memoryBuffer(r.instance.memory), at, 9).set([s,0,0, 0,s,0, 0,0,1]);"
    "  return 3; },"
    "  tarvo_paint_extent_parameters: (slot, x, y, w, h, kind, block) => {"
    "  extentsAsked.push([slot, w, h, kind].join());"
    "  new Float64Array(aot.memoryBuffer(r.instance.memory), block, 24).set([1,1,1,1, 0, 1], 8); return answer; } }),"
    "  m = r.instance;"
    "function f64(at, n) { return Array.from(new Float64Array(aot.memoryBuffer(m.memory), at, n)); }"
    "function out(n) { return f64(m._tarvo_damage_out(), n).join(); }"
    "var tree = m._malloc(64), geo = m._malloc(1600);"
    "new Uint8Array(aot.memoryBuffer(m.memory), geo, 1600).fill(0);"
    "new Int32Array(aot.memoryBuffer(m.memory), tree, 16).set([-1,0,0,1, 1,-1,3,0,   0,0x80100,0,2, -1,-1,3,0]);"
    "new Float64Array(aot.memoryBuffer(m.memory), geo, 200).set([0,0,100,100], 0);"
    "new Float64Array(aot.memoryBuffer(m.memory), geo + 800, 4).set([10,10,50,50]);"
    "m._tarvo_scene_set_buffers(tree, geo, m._malloc(160), m._malloc(144));";

// The rows build on each other: h and g are accumulators made in earlier rows and keep their
// damage from row to row, so moving or removing a row changes what later ones read.
TEST_F(RenderDamage, PassesIngressAndGlowThroughTheExports) {
  auto realm = start("render", 1, realmHelpers() + kScene);
  // The pass row shows that the area comes from the unrounded damage, 9.7 * 9.7 = 94.09 or
  // 0.009409 of the surface, while the clip is rounded outwards to [10 10 20 20]. Reads share one
  // out block, so b0 and b1 are copied before the next read overwrites it. An ingress row is seven
  // doubles: a first value of 0 or 1 lands in that bucket, and 3 makes a glass entry. In the glow
  // row, 50 by 100 of a 100 by 100 surface gives 0.5; the ratio is 0 after the due call and 0.5
  // again after complete.
  expectAll(
      realm,
      {
          {"ids from 1", "var h = m._tarvo_damage_create(); h", "1"},
          {"a partial pass and its clip",
           "m._tarvo_damage_add(h, 0, 10.2, 10.2, 19.9, 19.9); m._tarvo_damage_begin(h, 100, 100, 2, 0.5, 0, -1, 0);"
           "var begun = f64(m._tarvo_damage_out(), 5).map(v => +v.toFixed(6)); m._tarvo_damage_read(h, 9); begun + '|' + out(5)",
           "0,94.09,0.009409,0,0|1,10,10,20,20"},
          {"damage during the pass outside its clip stays pending",
           "m._tarvo_damage_add(h, 0, 50, 50, 60, 60); m._tarvo_damage_end(h); m._tarvo_damage_read(h, 0); out(8)",
           "1,50,50,60,60,0,0,0"},
          {"ingress rows written by script",
           "var rows = m._tarvo_damage_batch_input(3);"
           "new Float64Array(aot.memoryBuffer(m.memory), rows, 21).set([0,0,0, 0,0,10,10,  1,0,0, 1,1,2,2,  3,7,1, 0,0,5,5]);"
           "var g = m._tarvo_damage_create(); m._tarvo_damage_batch(g, 3); m._tarvo_damage_read(g, 0); var b0 = out(5);"
           "m._tarvo_damage_read(g, 1); var b1 = out(5); m._tarvo_damage_glass_read(g, 0); b0 + '|' + b1 + '|' + out(6) + '|' +"
           "m._tarvo_damage_glass_read(g, 1)",
           "1,0,0,10,10|1,1,1,2,2|7,1,0,0,5,5|0"},
          {"source pair with nothing valid: the whole surface",
           "m._tarvo_damage_source_pair(g, 0, 0,0,0,0, 0, 0,0,0,0); m._tarvo_damage_read(g, 0); out(5)",
           "1,-Infinity,-Infinity,Infinity,Infinity"},
          {"glow: paint, commit, complete",
           "m._tarvo_damage_add(g, 6, 0, 0, 50, 100); var ratio = m._tarvo_damage_glow_paint(g, 100, 100);"
           "var due = m._tarvo_damage_glow_due(g, 1, 5, 100, 100, 0.4, 3, 1);"
           "var after = m._tarvo_damage_glow_ratio(g, 100, 100); m._tarvo_damage_glow_complete(g, 1);"
           "[ratio, due, after, m._tarvo_damage_glow_ratio(g, 100, 100), m._tarvo_damage_glow_due(g, 1, 9, 100, 100, 0, 3, 0)].join()",
           "0.5,0,0,0.5,-1"},
          {"the subtree raster test", "[m._tarvo_scene_subtree_raster(0), m._tarvo_scene_subtree_raster(-1)].join()",
           "1,0"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// Layout damage measures each node by its paint extent; a damage outset record with a glass
// spill base replaces the script's outsets in that extent.
TEST_F(RenderDamage, LayoutDamageAddsTheNodesPaintExtent) {
  // layout() writes slot 1 into the reserved slot list, then measures into a new accumulator on
  // each call, so damage from an earlier row cannot widen a later result. The leading 0 in the
  // expected texts is the answer of the layout damage call itself.
  auto realm = start("render", 1,
                     realmHelpers() + kScene +
                         "function layout() { var slots = m._tarvo_layout_damage_slots(1);"
                         "  new Int32Array(aot.memoryBuffer(m.memory), slots, 1)[0] = 1;"
                         "  var l = m._tarvo_damage_create(), result = m._tarvo_layout_damage(l, 1, 0);"
                         "  m._tarvo_damage_read(l, 0); return result + '|' + out(5); }"
                         "function extentOut() { return f64(m._tarvo_scene_paint_extent_out(), 4).join(); }");
  // Node 1 covers [10 10 60 60]. The script's outsets of 1 give [9 9 61 61]; the record's 5, 6, 7,
  // 8 apply to left, top, right and bottom and give [5 4 67 68]. The rows after the first mark the
  // node changed before measuring, so that the new record or answer is taken up. The variable
  // answer is what the extent import returns: 0 uses the box, 2 stands for an unknown extent and 1
  // for a node that paints nothing. It keeps its value between rows.
  expectAll(
      realm,
      {
          {"the node's box grown by the script's outsets, asked once with stop and kind 1",
           "layout() + '|' + extentsAsked.join(';') + '|' + extentOut()", "0|1,9,9,61,61|1,50,50,1|9,9,61,61"},
          {"an outset record with a glass spill base grows the extent once the node is marked changed",
           "m._tarvo_scene_set_damage_outsets(1, 1, 5, 6, 7, 8, 0, -1, 1); m._tarvo_scene_retained_changed(1); layout()",
           "0|1,5,4,67,68"},
          {"without a spill base the script's outsets stay",
           "m._tarvo_scene_set_damage_outsets(1, 1, 5, 6, 7, 8, -1, -1, 1); m._tarvo_scene_retained_changed(1); layout()",
           "0|1,9,9,61,61"},
          {"an unknown extent: the whole surface", "answer = 2; m._tarvo_scene_retained_changed(1); layout()",
           "0|1,-Infinity,-Infinity,Infinity,Infinity"},
          {"a node that paints nothing adds nothing", "answer = 1; m._tarvo_scene_retained_changed(1); layout()",
           "0|0,0,0,0,0"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// A node's filter leaf blurs past its box: its outset record reaches at least three sigmas on
// every side, a negative sigma standing for the node's blur radius.
TEST_F(RenderDamage, FilterBlursWidenTheDamageOutsets) {
  // blur() writes one filter leaf, sets it on node 1 and marks the node changed before measuring
  // again. The outset record set at the end stays in place for all rows, so each result shows the
  // blur's reach against outsets of 5, 6, 7 and 8.
  auto realm =
      start("render", 1,
            realmHelpers() + kScene +
                "function layout() { var slots = m._tarvo_layout_damage_slots(1);"
                "  new Int32Array(aot.memoryBuffer(m.memory), slots, 1)[0] = 1;"
                "  var l = m._tarvo_damage_create(), result = m._tarvo_layout_damage(l, 1, 0);"
                "  m._tarvo_damage_read(l, 0); return result + '|' + out(5); }"
                "function blur(sigma) {"
                "  new Float64Array(aot.memoryBuffer(m.memory), m._tarvo_scene_filter_input(), 2).set([0, sigma]);"
                "  m._tarvo_scene_set_filter(1, 1); m._tarvo_scene_retained_changed(1); return layout(); }"
                "m._tarvo_scene_set_damage_outsets(1, 1, 5, 6, 7, 8, 0, -1, 1);");
  // Sigma 4 reaches 3 * 4 = 12, more than any of the outsets, so [10 10 60 60] grows to [-2 -2 72
  // 72]. Sigma 1 reaches 3, less than the smallest outset of 5, and changes nothing. For the
  // negative sigma the row first stores a blur radius of 5 in the node's geometry, at byte 784 of
  // its 800, and the reach becomes 15. That radius is still stored when NaN is tried, yet the
  // result falls back to the record's outsets.
  expectAll(realm, {
                       {"the record's own outsets", "m._tarvo_scene_retained_changed(1); layout()", "0|1,5,4,67,68"},
                       {"a blur of sigma 4 reaches 12 on each side", "blur(4)", "0|1,-2,-2,72,72"},
                       {"a blur smaller than the outsets leaves them", "blur(1)", "0|1,5,4,67,68"},
                       {"a negative sigma takes the node's blur radius (5: 15 each side)",
                        "new Float64Array(aot.memoryBuffer(m.memory), geo + 800 + 784, 1)[0] = 5; blur(-1)",
                        "0|1,-5,-5,75,75"},
                       {"a sigma that is not a number reaches nothing", "blur(NaN)", "0|1,5,4,67,68"},
                       {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
                   });
}

// A raster candidate whose transform differs from the one seen at the last begin makes the whole
// pass unclipped, even when the damage is small. The test changes the script's scale s between
// passes and counts the import calls in asked.
TEST_F(RenderDamage, RasterCandidatesAskTheScriptAtBegin) {
  // pass() adds the same 10 by 10 damage each time, a hundredth of the surface, so the transform
  // is what differs between its results. It returns the first value of the clip read: 1 with a
  // clip, 0 without.
  auto realm = start("render", 1,
                     realmHelpers() + kScene +
                         "var h = m._tarvo_damage_create(); m._tarvo_scene_raster_candidate(1);"
                         "function pass() { m._tarvo_damage_add(h, 0, 10, 10, 20, 20);"
                         "  m._tarvo_damage_begin(h, 100, 100, 1, 0.5, 0, 0, 0);"
                         "  m._tarvo_damage_read(h, 9); var clip = out(1); m._tarvo_damage_end(h); return clip; }");
  // The counts run on through the rows: one question for each of the three passes, also when the
  // transform has not changed. The last row sets the sixth argument of begin to 1, which forces
  // the pass, and the count stays at 3.
  expectAll(realm,
            {
                {"a new scaled transform forces the pass: no clip", "pass() + '|' + asked.join()", "0|1@true"},
                {"the same transform again: clipped", "pass() + '|' + asked.length", "1|2"},
                {"a changed scale forces it again", "s = 3; pass()", "0"},
                {"a forced begin does not ask",
                 "m._tarvo_damage_begin(h, 100, 100, 1, 0.5, 1, 0, 0); m._tarvo_damage_end(h); asked.length", "3"},
            });
}

// The first argument picks the operation: 0 opens an inspection and returns its id, 1 adds a
// rectangle, 2 returns the address of the result, 3 releases the inspection.
TEST_F(RenderDamage, FlattenBoundsThroughOneExport) {
  auto realm = start("render", 1, realmHelpers() + kScene);
  // The second rectangle goes past 15 and 12, the limits given to the read, so the result ends at
  // exactly 15 and 12. The result block is copied out before the release in the same expression.
  // The stage row shows that a negative argument still gives a usable address, the same one as for
  // 2.
  expectAll(realm,
            {
                {"open, add, read",
                 "var id = m._tarvo_flatten_bounds(0, 0, 0, 0, 0, 0); m._tarvo_flatten_bounds(1, id, 0, 0, 10, 10);"
                 "m._tarvo_flatten_bounds(1, id, 5, 5, 20, 20); var at = m._tarvo_flatten_bounds(2, id, 1, 15, 12, 0);"
                 "id + '|' + f64(at, 5).join() + '|' + m._tarvo_flatten_bounds(3, id, 0, 0, 0, 0)",
                 "1|1,0,0,15,12|0"},
                {"the stage buffer",
                 "var st = m._tarvo_host_flatten_stage(-3); st > 0 && st === m._tarvo_host_flatten_stage(2)", "true"},
            });
}

// A fatal report writes its message to stderr and then traps, so both the caught error and the
// text are checked.
TEST_F(RenderDamage, FatalReportsEndTheCallWithATrap) {
  struct Case {
    const char* call;
    const char* message;
  };
  // Some cases depend on earlier calls in the same line. Four ingress rows are reserved before a
  // batch of five is handed in, and two inspections are opened so that releasing id 1 breaks the
  // rule that the last one opened is released first. Id 77 was never given out, since ids start
  // from 1.
  const Case cases[] = {
      {"m._tarvo_damage_read(m._tarvo_damage_create(), 3)", "an unknown damage bucket"},
      {"m._tarvo_damage_add(m._tarvo_damage_create(), 10, 0, 0, 1, 1)", "an unknown damage bucket"},
      {"m._tarvo_damage_batch_input(-1)", "an invalid damage ingress count"},
      {"m._tarvo_damage_batch_input(4); m._tarvo_damage_batch(m._tarvo_damage_create(), 5)",
       "damage ingress exceeds its reserved rows"},
      {"new Float64Array(aot.memoryBuffer(m.memory), m._tarvo_damage_batch_input(1), 1)[0] = 2;"
       "m._tarvo_damage_batch(m._tarvo_damage_create(), 1)",
       "an unknown damage ingress phase"},
      {"m._tarvo_damage_end(77)", "a damage accumulator used after its context was disposed"},
      {"m._tarvo_damage_glow_ratio(77, 1, 1)", "ambient glow used after its context was disposed"},
      {"m._tarvo_flatten_bounds(0, 0, 0, 0, 0, 0); m._tarvo_flatten_bounds(0, 0, 0, 0, 0, 0); m._tarvo_flatten_bounds(3, 1, 0, 0, 0, 0)",
       "flatten bounds inspections released out of order"},
      {"m._tarvo_flatten_bounds(7, 0, 0, 0, 0, 0)", "an unknown flatten bounds operation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // A new realm for every case, so that no call runs in a module that has already trapped,
    // stderrText holds one message, and ids start from 1 again.
    auto realm = start("render", 1, realmHelpers() + kScene);
    // If the call does not trap, the first row evaluates to 'returned' and fails. The second row
    // must follow it, because the message exists only once the call has run; it is compared in its
    // JSON form, with quotes and an escaped newline.
    expectAll(realm,
              {
                  {"trap", std::string("try { ") + c.call + "; 'returned' } catch (e) { String(e) }",
                   "Error: wasm trap: Unreachable instruction executed"},
                  {"message", "JSON.stringify(stderrText)", std::string("\"tarvo native: ") + c.message + "\\n\""},
              });
  }
}

}  // namespace
}  // namespace tarvo::render::testing
