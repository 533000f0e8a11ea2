// The leaf exports in the wasm32 build, as scripts call them: bad slots, sizes, NaN and object
// handles outside module memory end the call with a clear text (or are ignored where that is
// the rule), the input blocks keep their sizes, and the small ink exports answer their nothing.
#include <gtest/gtest.h>

#include <string>

#include "modules/testing/realm_module_fixture.h"
#include "render_realm_support.h"

namespace tarvo::render::testing {
namespace {

using LeafModule = tarvo::modules::testing::RealmModuleTest;

// A fresh instance for every call that may trap (a trapped instance is not repaired), with a
// two-node scene installed; `fail(code)` runs code and answers the trap and standard error.
std::string leafHelpers() {
  // Calls the leaf exports with bad and borderline arguments and checks either the trap with its
  // standard error text or the value returned. fresh() builds a two-node scene: the tree takes
  // eight int32 per node and the geometry 800 bytes, or 100 doubles, so index 100 is where node
  // 1's rectangle starts. The geometry is zeroed first because malloc leaves old bytes in place.
  // fail() clears stderrText only after fresh(), so the text it reports comes from the tested code
  // alone, joined to the trap by ' | '.
  return realmHelpers() +
         "function fresh() { var m = load('render').instance;"
         "  var tree = m._malloc(32 * 2), geo = m._malloc(800 * 2);"
         "  new Uint8Array(aot.memoryBuffer(m.memory), geo, 1600).fill(0);"
         "  new Int32Array(aot.memoryBuffer(m.memory), tree, 16).set([-1,0,0,1, 1,-1,3,0,  0,0,0,2, -1,-1,7,0]);"
         "  new Float64Array(aot.memoryBuffer(m.memory), geo, 200).set([10, 20, 100, 50], 100);"
         "  m._tarvo_scene_set_buffers(tree, geo, m._malloc(160), m._malloc(144)); return m; }"
         "function fail(code) { var m = fresh(); stderrText = '';"
         "  try { code(m); return 'returned'; } catch (e) { return String(e) + ' | ' + stderrText.trim(); } }"
         "function image(m, slot, handle, w, h) { m._tarvo_scene_set_image(slot, handle, 0, 0, 0, 0, 0, 0, 4, 4,"
         "  0, 0, 0, 0, w, h, 0, 0, 0, 0, 0, -1, 1, -1, 0); }"
         "var trap = 'Error: wasm trap: Unreachable instruction executed | tarvo native: ';";
}

// The cases split in two groups: those that must trap with a given text, and one long run of calls
// that must all be ignored. That last case makes its calls on a single instance, so the first one
// to trap would end the run and show its text in place of 'returned'.
TEST_F(LeafModule, BadInputEndsTheCallWithAClearTextOrIsIgnored) {
  // One realm is enough here although most cases trap, because fail() loads a new instance for
  // each call and no case reuses a trapped one.
  auto realm = start("render", 1, leafHelpers());
  // Most cases split the answer at ' | ' and compare the second part. Had the call returned, the
  // answer would be 'returned' with no second part, so the case still fails. The handle texts show
  // how numbers are converted: 4000000000 fits in 32 unsigned bits and is printed unchanged, 1e300
  // is held at the largest such value, 4294967295, and 4097 lies low in memory but is refused for
  // its alignment. Slot 0x7fffffff is printed as 2147483647, far above the limit of 4194304
  // records.
  expectAll(
      realm,
      {
          {"an image handle past module memory",
           "fail((m) => image(m, 1, 4000000000, 10, 10)) === trap + 'an image handle (4000000000) that names no object "
           "in module memory'",
           "true"},
          {"a handle of 2^32 or more", "fail((m) => image(m, 1, 1e300, 10, 10)).split(' | ')[1]",
           "tarvo native: an image handle (4294967295) that names no object in module memory"},
          {"a picture handle past module memory",
           "fail((m) => m._tarvo_scene_set_picture(1, 3.5e9, -1, 0)).split(' | ')[1]",
           "tarvo native: a picture handle (3500000000) that names no object in module memory"},
          {"a misaligned picture handle", "fail((m) => m._tarvo_scene_set_picture(1, 4097, -1, 0)).split(' | ')[1]",
           "tarvo native: a picture handle (4097) that names no object in module memory"},
          {"an ink shader past module memory",
           "fail((m) => m._tarvo_ink_draw_picture(0, 0, 4e9, 1, 0, 0, 1, 1)).split(' | ')[1]",
           "tarvo native: a shader handle (4000000000) that names no object in module memory"},
          {"a slot past the tables' limit", "fail((m) => m._tarvo_scene_set_ink(0x7fffffff, 0, 1)).split(' | ')[1]",
           "tarvo native: a leaf table cannot grow to slot 2147483647 (at most 4194304 records)"},
          {"a gradient input past every table",
           "fail((m) => m._tarvo_scene_gradient_input(0x7fffffff)).split(' | ')[1]",
           "tarvo native: a gradient input of more stops than a gradient can hold"},
          {"a symbol input past every table", "fail((m) => m._tarvo_symbol_input(0x7fffffff)).split(' | ')[1]",
           "tarvo native: a symbol input of more symbols than the module can hold"},
          {"a zero runtime blend effect", "fail((m) => m._tarvo_scene_set_blend_runtime(1, 0)).split(' | ')[1]",
           "tarvo native: the runtime blend effect is missing"},
          {"a NaN colour matrix effect",
           "fail((m) => m._tarvo_scene_set_blend_matrix(1, NaN, 0,0,0,0,0,0,0,0,0,0,0,0)).split(' | ')[1]",
           "tarvo native: the backdrop color matrix effect is missing"},
          // Ignored as the rules say: negative slots, NaN handles (none), negative sizes and counts,
          // too few stops, a count 0 beyond the filter table, an unknown canvas.
          {"ignored calls return",
           "fail((m) => { image(m, -1, 4e9, 10, 10); image(m, 1, NaN, -5, NaN); image(m, 1, -3, NaN, -1);"
           "  m._tarvo_scene_set_picture(-1, 4e9, -1, 0); m._tarvo_scene_set_picture(1, NaN, NaN, -7);"
           "  m._tarvo_scene_set_ink(-2, 0, NaN); m._tarvo_scene_set_ink(1, -9, NaN);"
           "  m._tarvo_scene_set_gradient(1, -4); m._tarvo_scene_set_gradient(1, 3); m._tarvo_scene_set_gradient(-1, 2);"
           "  m._tarvo_scene_set_filter(1, -1); m._tarvo_scene_set_filter(50, 0); m._tarvo_scene_set_filter(-3, 4);"
           "  m._tarvo_scene_set_blend_runtime(-1, 8); m._tarvo_scene_drop_leaf(-1);"
           "  m._tarvo_scene_drop_leaf(1); m._tarvo_scene_drop_leaf(3000);"
           "  m._tarvo_ink_draw_picture(12345, NaN, NaN, 0, NaN, 0, -1, 1); })",
           "returned"},
      });
}

// Checks the sizes and contents of the input blocks, then the exports that answer 0 when there is
// nothing to report. A block's address may only be used with the count it was requested for, and a
// request for too few items answers 0 instead of an address.
TEST_F(LeafModule, InputBlocksAndTheSmallInkExports) {
  // All cases use this one instance, which works because none of them is expected to trap.
  // Variables live on between cases too: s from the first symbol case is written through by the
  // next one, so those two must stay together and in order.
  auto realm = start("render", 1, leafHelpers() + "var m = fresh();");
  // Sizes are in doubles: a gradient of 3 stops takes 15 + 5 * 3 = 30, and a symbol takes 3, so 4
  // symbols take 12. In the case that keeps values, all 12 are set to 7, then the block is
  // requested for 2 symbols and again for 3. The first 2 * 3 = 6 values survive, while the three
  // of the symbol added back read 0 and not their old 7, which gives 777777000.
  expectAll(
      realm,
      {
          {"gradient input under two stops", "m._tarvo_scene_gradient_input(1)", "0"},
          {"gradient input holds 15 + 5n values, zeroed",
           "var g = m._tarvo_scene_gradient_input(3); g > 0 && new Float64Array(aot.memoryBuffer(m.memory), g, 30)"
           ".every((v) => v === 0)",
           "true"},
          {"the filter input keeps its address", "m._tarvo_scene_filter_input() === m._tarvo_scene_filter_input()",
           "true"},
          {"symbol input of 4: 12 zeros",
           "var s = m._tarvo_symbol_input(4); Array.from(new Float64Array(aot.memoryBuffer(m.memory), s, 12)).join('')",
           "000000000000"},
          {"a later call with 2 keeps the first 6 values",
           "new Float64Array(aot.memoryBuffer(m.memory), s, 12).fill(7); s = m._tarvo_symbol_input(2);"
           "s = m._tarvo_symbol_input(3); Array.from(new Float64Array(aot.memoryBuffer(m.memory), s, 9)).join('')",
           "777777000"},
          {"symbol input n <= 0", "m._tarvo_symbol_input(0) + ',' + m._tarvo_symbol_input(-3)", "0,0"},
          {"paragraph ink of no paragraph", "m._tarvo_paragraph_ink(0) + ',' + m._tarvo_paragraph_ink(NaN)", "0,0"},
          {"paragraph ink with no paragraphs installed", "m._tarvo_paragraph_ink(1234)", "0"},
          {"painted images before any walk", "m._tarvo_walk_painted_images()", "0"},
      });
}

}  // namespace
}  // namespace tarvo::render::testing
