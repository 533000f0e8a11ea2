// Rolling-digit text through the module's exports in the wasm32 build: a record made from two
// picture handles, its parameter block written by the script, drawn on a canvas the walk knows
// at times before and long after the transition, and dropped.
#include <gtest/gtest.h>

#include "modules/testing/realm_module_fixture.h"
#include "walk_box_realm_support.h"

namespace tarvo::render::testing {
namespace {

using NumericTextModule = tarvo::modules::testing::RealmModuleTest;

// One cell cut from the probe's picture (a black disc of radius 6 centred at (10, 10)) around
// the disc: moving from x 0 to x 50 at top 4, drawn with its origin at (10, 10). Before the
// start the outgoing disc is centred at (16, 20); long after, the incoming one at (66, 20).
TEST_F(NumericTextModule, CellsMoveFromTheOutgoingToTheIncomingPicture) {
  auto realm = start(
      "render", 1,
      walkBoxHelpers("{}") +
          "function put(at, v) { new Float64Array(mem(), at, v.length).set(v); }"
          "var picture = m.probe_picture(), record = m._tarvo_numeric_text_create(1, picture, picture);"
          "var block = m._tarvo_numeric_text_parameters(record);"
          "put(block, [0.3, 0.4, 1, 1, 0, 0.5, 1, 0, 10]);"
          "put(block + 72, [4, 12, 4, 12, 0, 50, 0, 0, 4, 12, 4, 12, 0, 30, 0, 30]);"
          "function alphas(rec, t) { var c = m.probe_raster_canvas(100, 40);"
          "  m._tarvo_numeric_text_draw(c, rec, 10, 10, t);"
          "  return [[16, 20], [66, 20], [41, 20]].map(p => m.probe_canvas_pixel(c, p[0], p[1]) & 255).join(' '); }"
          "function ink(rec, t) { var c = m.probe_raster_canvas(100, 40), sum = 0;"
          "  m._tarvo_numeric_text_draw(c, rec, 10, 10, t);"
          "  for (var y = 0; y < 40; y++) for (var x = 0; x < 100; x++) sum += m.probe_canvas_pixel(c, x, y) & 255;"
          "  return sum; }");
  expectAll(realm,
            {
                {"a fresh record's block is zeroed",
                 "f64(m._tarvo_numeric_text_parameters(m._tarvo_numeric_text_create(2, 0, 0)), 41)"
                 ".every(v => v === 0)",
                 "true"},
                {"before the start: only the outgoing disc, in place", "alphas(record, 0)", "255 0 0"},
                {"long after: only the incoming disc, at its end", "alphas(record, 100)", "0 255 0"},
                {"half-way: both cells faded and scaled, lighter than either end",
                 "var ends = ink(record, 0), middle = ink(record, 1.15);"
                 "ends === ink(record, 100) && middle > 0.3 * ends && middle < 0.9 * ends",
                 "true"},
                {"a static cell: the incoming disc alone, opaque, moving along the fade",
                 "new Float64Array(mem(), block + 72 + 48, 1)[0] = 1; alphas(record, 0) + '|' + alphas(record, 100)",
                 "255 0 0|0 255 0"},
                {"a record of no cells draws nothing", "alphas(m._tarvo_numeric_text_create(0, picture, picture), 100)",
                 "0 0 0"},
                {"a cell count the block cannot hold makes no record",
                 "m._tarvo_numeric_text_create(1 << 25, picture, picture)", "0"},
                {"an unknown canvas draws nothing, drop of 0 does nothing",
                 "m._tarvo_numeric_text_draw(12345, record, 0, 0, 0); m._tarvo_numeric_text_drop(0); 'ok'", "ok"},
                {"dropped, the pictures stay the caller's",
                 "m._tarvo_numeric_text_drop(record);"
                 "var again = m._tarvo_numeric_text_create(1, picture, picture);"
                 "put(m._tarvo_numeric_text_parameters(again) + 72,"
                 "  [4, 12, 4, 12, 0, 50, 0, 0, 4, 12, 4, 12, 0, 30, 0, 30]);"
                 "put(m._tarvo_numeric_text_parameters(again), [0.3, 0.4, 1, 1, 0, 0.5, 1, 0, 10]);"
                 "alphas(again, 0)",
                 "255 0 0"},
                {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
            });
}

}  // namespace
}  // namespace tarvo::render::testing
