// The glass exports of the wasm32 build through the module host: the input block, traps as
// scripts see them (one line on standard error, then a wasm trap), the cache's blocks and the
// frame calls.
#include <gtest/gtest.h>

#include <string>

#include "modules/render/tests/render_realm_support.h"
#include "modules/testing/realm_module_fixture.h"

namespace tarvo::render::testing {
namespace {

using GlassExports = tarvo::modules::testing::RealmModuleTest;

// Script put before the rows of every test here. All rows of a test share r and m, so what one row
// leaves in m reaches the next, while trap loads an instance of its own and leaves m alone. trap
// empties stderrText before loading and returns it only for an error that starts with "Error: wasm
// trap: "; another exception gives "not a trap: …", which matches no expected text. mem asks for
// the buffer on each call instead of keeping one. ops passes zeros for an operation's four
// parameters and does not reach program_end when an operation traps.
const char* const kHelpers =
    "var r = load('render'), m = r.instance;"
    "function mem(i) { return aot.memoryBuffer(i.memory); }"
    "function input(i) { return new Float64Array(mem(i), i._tarvo_glass_program_input(), 576); }"
    // Runs fn on a fresh instance; answers what it wrote to standard error when it trapped.
    "function trap(fn) { stderrText = ''; var fresh = load('render').instance;"
    "  try { fn(fresh); return 'returned'; } catch (e) {"
    "    return String(e).startsWith('Error: wasm trap: ') ? stderrText : 'not a trap: ' + e; } }"
    "function ops(i, codes) { i._tarvo_glass_program_begin(1, 0, 0, 1, 2, 100, 50, 0, 0);"
    "  codes.forEach(c => i._tarvo_glass_program_op(c, 0, 0, 0, 0)); i._tarvo_glass_program_end(); }";

// The limits are tried from both sides: entry 5 of the block holds the member count, where 8
// returns and 9 traps, and entry 31 holds the uniform count, where 513 traps. The layer rows show
// how operation codes pair up: 11 opens a layer, 12 closes it, 6 saves and 2 restores. In 11, 7,
// 6, 2, 2, 12 the second 2 needs 7 to have saved as well, or it would trap as 11, 2 does.
TEST_F(GlassExports, RecordingThroughTheInputBlock) {
  auto realm = start("render", 1, realmHelpers() + kHelpers);
  // A row is a name, an expression and the text it must give. The size row counts 576 × 8 = 4608
  // bytes. Expected trap texts are compared whole, newline included, so a second line on standard
  // error would fail the row. The last row reads a count that the trapping rows before it raise,
  // so it has to stay last.
  expectAll(
      realm,
      {
          {"the input block is 576 aligned doubles in memory",
           "var at = m._tarvo_glass_program_input(); at > 0 && at % 8 === 0 && at + 4608 <= mem(m).byteLength", "true"},
          {"a balanced material layer records", "trap(i => ops(i, [11, 7, 6, 2, 2, 12]))", "returned"},
          {"eight members are accepted",
           "trap(i => { input(i)[5] = 8; i._tarvo_glass_program_begin(0, 0, 1, 0, 0, 1, 1, 0, 0);"
           " i._tarvo_glass_program_end(); })",
           "returned"},
          {"an operation without a program", "trap(i => i._tarvo_glass_program_op(1, 0, 0, 0, 0))",
           "tarvo native: glass parameters published without a program\n"},
          {"nine members", "trap(i => { input(i)[5] = 9; i._tarvo_glass_program_begin(0, 0, 1, 0, 0, 1, 1, 0, 0); })",
           "tarvo native: invalid glass rectangle members\n"},
          {"513 uniforms",
           "trap(i => { var b = input(i); b[31] = 513; i._tarvo_glass_program_begin(0, 0, 0, 0, 0, 1, 1, 0, 0);"
           " i._tarvo_glass_program_op(4, 0, 0, 0, 0); })",
           "tarvo native: invalid glass parameter block\n"},
          {"a refraction without its effect",
           "trap(i => { var b = input(i); b[0] = 0; b[31] = 0; i._tarvo_glass_program_begin(0, 0, 0, 0, 0, 1, 1, 0, 0);"
           " i._tarvo_glass_program_op(4, 0, 0, 0, 0); })",
           "tarvo native: glass uniform block does not match its effect\n"},
          {"a nested layer", "trap(i => ops(i, [11, 11]))", "tarvo native: nested glass material layer\n"},
          {"a layer closed over a save", "trap(i => ops(i, [11, 6, 12]))",
           "tarvo native: unbalanced glass material layer\n"},
          {"a restore without a save", "trap(i => ops(i, [11, 2]))", "tarvo native: unbalanced glass material save\n"},
          {"a capture pop without a push", "trap(i => i._tarvo_glass_program_capture_pop())",
           "tarvo native: offscreen capture scope is unbalanced\n"},
          {"one line per trap, and the abort import told", "aborts > 0", "true"},
      });
}

// The block check counts 49 × 8 = 392 bytes. Slot -1 returns although the block was never filled,
// while slot 3 with a 0 in entry 0 traps. Unknown handles are not an error here: disposing 12345
// returns, and drawing on canvas 4096 answers 0.
TEST_F(GlassExports, MaterialsAndTheProgramDraw) {
  auto realm = start("render", 1, realmHelpers() + kHelpers);
  expectAll(
      realm,
      {
          {"the material input block is 49 aligned doubles in memory",
           "var at = m._tarvo_scene_material_input(); at > 0 && at % 8 === 0 && at + 392 <= mem(m).byteLength", "true"},
          {"a negative slot sets nothing", "trap(i => i._tarvo_scene_set_material(-1))", "returned"},
          {"a material without its effect",
           "trap(i => { new Float64Array(mem(i), i._tarvo_scene_material_input(), 49)[0] = 0;"
           " i._tarvo_scene_set_material(3); })",
           "tarvo native: the material effect does not take its recipe\n"},
          {"disposing a surface without material backdrops", "trap(i => i._tarvo_material_dispose(12345))", "returned"},
          {"a draw on a canvas the module does not know draws nothing",
           "m._tarvo_glass_program_draw(4096, 0, 0, 0, 1, 0, 0, 10, 10)", "0"},
      });
}

// The first row reads the state before any frame has run or the cache has been configured, so it
// must come before the rows that change m. Limits are checked when configured: the single 0 in 4,
// 0, 1000, 3 traps. An accumulator of 0 is accepted by the cache's frame call and gives 0, but 99,
// which names none, traps. The live accumulator is created, given a rectangle and begun before the
// cache's frame call takes it.
TEST_F(GlassExports, FrameCallsAndTheCache) {
  auto realm = start("render", 1, realmHelpers() + kHelpers);
  expectAll(
      realm,
      {
          {"nothing moving, nothing published",
           "[m._tarvo_glass_program_moving(), m._tarvo_glass_program_appearance(1, 5),"
           " m._tarvo_glass_program_appearance(0, 5), m._tarvo_glass_cache_scale()].join()",
           "0,-1,-1,1"},
          {"the frame calls run in the driver's order",
           "m._tarvo_glass_program_frame(0, 7, 2, 16); m._tarvo_glass_frame(7, 16); m._tarvo_glass_cache_frame(0, 7, 2)",
           "0"},
          {"configure needs every limit", "trap(i => i._tarvo_glass_cache_configure(4, 0, 1000, 3))",
           "tarvo native: the glass backdrop cache configured empty\n"},
          {"an unknown accumulator",
           "trap(i => { i._tarvo_glass_cache_configure(4, 4, 1000, 3); i._tarvo_glass_cache_frame(99, 7, 2); })",
           "tarvo native: a damage accumulator used after its context was disposed\n"},
          {"a live accumulator's pass on a surface without entries",
           "m._tarvo_glass_cache_configure(4, 4, 100000, 3); var h = m._tarvo_damage_create();"
           "m._tarvo_damage_add(h, 0, 0, 0, 10, 10); m._tarvo_damage_begin(h, 100, 100, 2, 0.5, 0, -1, 0);"
           "m._tarvo_glass_cache_frame(h, 7, 2)",
           "0"},
          {"the motion status block: two doubles",
           "var s = m._tarvo_glass_cache_motion_status(); s % 8 === 0 && Array.from(new Float64Array(mem(m), s, 2)).join()",
           "0,0"},
          {"dispose, clear and drop all",
           "m._tarvo_glass_cache_dispose(7); m._tarvo_glass_cache_clear(); m._tarvo_glass_drop_all(); 'done'", "done"},
      });
}

// The first row declares vb and the next two use it, so the rows depend on their order and on
// sharing one realm. Entries 4 and 5 are set to 20 before the draw with three zero handles, so the
// 0 it returns does not come from those two being empty. The disposal row uses handles with
// nothing kept, one of them negative, and must return without a trap.
TEST_F(GlassExports, VariableBlurAndBlurDisposal) {
  auto realm = start("render", 1, realmHelpers() + kHelpers);
  expectAll(
      realm,
      {
          {"the variable blur input block is 431 aligned doubles in memory",
           "var vb = m._tarvo_variable_blur_input(); vb > 0 && vb % 8 === 0 && vb + 431 * 8 <= mem(m).byteLength",
           "true"},
          {"the same block every time", "m._tarvo_variable_blur_input() === vb", "true"},
          {"nothing to draw with or from: 0",
           "var b = new Float64Array(mem(m), vb, 431); b[4] = 20; b[5] = 20; m._tarvo_variable_blur(0, 0, 0)", "0"},
          {"disposing and clearing with nothing kept",
           "trap(i => { i._tarvo_glass_blur_dispose(7); i._tarvo_glass_blur_dispose(-3); i._tarvo_glass_blur_clear(); })",
           "returned"},
      });
}

}  // namespace
}  // namespace tarvo::render::testing
