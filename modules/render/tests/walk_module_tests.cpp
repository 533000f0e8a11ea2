// The paint walk's exports in the wasm32 build through the module host: every parameter of
// the walk export reaches the walk in its place (the visits show them), the script's answers
// decide what is painted, the script-supplied child order comes back in tree order, and the
// census, flatten-dependency and host-move read-outs and the trace probe report the last walk.
#include <gtest/gtest.h>

#include "modules/testing/realm_module_fixture.h"
#include "walk_box_realm_support.h"

namespace tarvo::render::testing {
namespace {

using RenderWalk = tarvo::modules::testing::RealmModuleTest;

// Root 0 (200 x 100) with children 1 to 5 and grandchild 6 under 1 (at 10, 20 in it). Node 4
// is a position root; 5 is a box of kind 3 the walk paints natively; the others are handed
// to the script, which answers from `answers` (3 when absent) and logs every visit.
// walk(canvas, node, subtree, flags, cull) calls the export with distinct values for every
// parameter: origin (7, 8), cull offsets (0.5, 0.25), cull rect (1, 2, 300, 400) when cull,
// scale 2, 400 x 200 pixels, clip (0, 0, 100, 50).
const char* const kWalkScene =
    "{ tarvo_walk_visit: (slot, x, y, flags, cox, coy, hasCull, l, t, rr, b, canvas) => {"
    "    visits.push([slot, x, y, flags.toString(16), cox, coy, hasCull, l, t, rr, b, canvas === 0 ? 0 : 'c'].join(' '));"
    "    return slot in answers ? answers[slot] : 3; },"
    "  tarvo_walk_stack_exhausted: (slot) => { exhausted.push(slot); },"
    "  tarvo_walk_child_order: (slot, list, capacity) => {"
    "    orderAsks.push(slot + ':' + capacity);"
    "    new Int32Array(mem(), list, Math.min(capacity, order.length)).set(order.slice(0, capacity));"
    "    return order.length; } }";
const char* const kWalkSetup =
    "m.probe_install_walk_only();"
    "var visits = [], answers = {}, orderAsks = [], order = [], exhausted = [];"
    "scene([[-1, 0, 0, 0, 0, 200, 100], [0, 0, 1, 10, 20, 50, 50], [0, 0, 1, 0, 0, 10, 10],"
    "       [0, 0, 2, 0, 0, 10, 10], [0, 1, 1, 0, 0, 10, 10], [0, 0, 3, 0, 0, 10, 10], [1, 0, 1, 1, 1, 5, 5]]);"
    "var canvas = m.probe_log_canvas(400, 200);"
    "function walk(c, node, subtree, flags, cull) {"
    "  visits = [];"
    "  return m._tarvo_paint_walk(c, node, subtree, 7, 8, flags, 0.5, 0.25, cull ? 1 : 0, 1, 2, 300, 400, 2, 400, 200,"
    "    0, 0, 0, 0, 0, 1, 0, 0, 100, 50, 0, 0); }"
    "function census() { return f64(m._tarvo_walk_retained_census(), 16).join(); }";

TEST_F(RenderWalk, VisitsCarryTheWalkParametersAndAnswersDecideThePaint) {
  auto realm = start("render", 1, walkBoxHelpers(kWalkScene) + kWalkSetup);
  expectAll(
      realm,
      {
          // Kind 2 is asked with call flag 4; 0x10000 (census) rides along on every visit. The
          // position root 4 is skipped; 5 is fresh, not asked, painted natively.
          {"a root walk: visits in order with origin, flags, cull offsets, cull rect and no host canvas",
           "answers = {2: 4, 3: 10}; var n = walk(canvas, 0, 0, 0x10000, true); n + '|' + visits.join(';')",
           "3|1 7 8 10000 0.5 0.25 1 1 2 300 400 0;2 7 8 10000 0.5 0.25 1 1 2 300 400 0;"
           "3 7 8 10004 0.5 0.25 1 1 2 300 400 0"},
          {"the census counted one child-order rebuild; the position root set the flatten dependency",
           "census() + '|' + m._tarvo_walk_flat_dep() + '|' + m._tarvo_walk_host_moves()",
           "1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0|1|0"},
          {"answers 2 and 10 end the node, 4 counts it without paint",
           "answers = {1: 2, 2: 10, 3: 4}; walk(canvas, 0, 0, 0, false) + '|' + visits.length", "2|3"},
          {"without the census flag the block reads zeros; a walk without the position root clears the dependency",
           "answers = {}; var n = walk(canvas, 2, 1, 0, false); n + '|' + visits.join(';') + '|' + census() + '|' +"
           "m._tarvo_walk_flat_dep()",
           "1|2 7 8 10 0.5 0.25 0 0 0 0 0 0|0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0|0"},
          {"a subtree walk of the position root itself paints it",
           "walk(canvas, 4, 1, 0, false) + '|' + visits.length + '|' + m._tarvo_walk_flat_dep()", "1|1|1"},
          {"the stack guard reads the module's stack: at rest well above the floor, below the stack's top",
           "var sp = m.probe_stack_pointer(); [sp > 1671727 + 3 * 1024 * 1024, sp <= 5242880].join()", "true,true"},
          {"with the stack taken down to the floor every node of the walk is reported, and still walked",
           "answers = {}; var n = m.probe_walk_at_depth(1671727 + 64, canvas, 0); n + '|' + exhausted.join()",
           "4|1,2,3,4,5"},
          {"well above the floor nothing is reported",
           "exhausted = []; m.probe_walk_at_depth(1671727 + 65536, canvas, 0) + '|' + exhausted.length", "4|0"},
          {"a canvas handle the module does not know, or a negative node, walks nothing",
           "walk(canvas + 4, 0, 0, 0, false) + '|' + visits.length + '|' + walk(canvas, -1, 0, 0, false) + '|' +"
           "walk(canvas, -1, 1, 0, false) + '|' + visits.length",
           "0|0|0|0|0"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

TEST_F(RenderWalk, HostDrawsReachDrawInspectionThroughTheWalk) {
  // Root 0 with a host node 1 (kind 5) whose host holds one picture entry and is stamped for
  // walks at scale 1; a composite outside the walk binds the host to the node.
  auto realm = start("render", 1,
                     walkBoxHelpers(kWalkScene) +
                         "var visits = [], answers = {}, orderAsks = [], order = [], exhausted = [];"
                         "scene([[-1, 0, 3, 0, 0, 200, 100], [0, 0, 5, 10, 20, 40, 30]]);"
                         "var canvas = m.probe_raster_canvas(200, 100);"
                         "function put(at, v) { new Float64Array(mem(), at, v.length).set(v); }"
                         "var h = m._tarvo_host_create();"
                         "put(m._tarvo_host_record_input(1), [1, m.probe_picture(), 0, 0, 40, 30, 0]);"
                         "m._tarvo_host_record(h, 1, 0); m._tarvo_host_stamp(h, 0, 0, 1, 0, 0);"
                         "put(m._tarvo_host_input(), [0, 0, 200, 100, 1, 0, 0, 1, 0, 0, 0, 0]);"
                         "m._tarvo_host_composite(h, canvas, 0);"
                         "function walk(t) { return m._tarvo_paint_walk(canvas, 0, 0, 0, 0, 0x10000, 0, 0, 0,"
                         "  0, 0, 0, 0, 1, 200, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, t); }"
                         "function rows() { return r.api.p14().rows.map(row =>"
                         "  [row.slot, row.kind, row.target === canvas].join(':')).join(); }");
  expectAll(realm, {
                       {"armed, one walk: the host's picture is drawn by its composite",
                        "r.api.p15(10, 1, -1, 0); walk(1); rows()", "1:host-picture:true"},
                       {"the census counts one composite and no visit",
                        "f64(m._tarvo_walk_retained_census(), 16)[5] + ' ' + visits.length", "1 0"},
                       {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
                   });
}

// A text visit under a node finds the compositor host bound to its nearest ancestor once a
// composite has bound it, and none once the host is gone; a node counts as complex for backdrop lists once its filter leaf has an operation.
TEST_F(RenderWalk, TextVisitsFindTheirHostAndBackdropListsSeeFilterLeaves) {
  auto realm = start("render", 1,
                     walkBoxHelpers(kWalkScene) +
                         "var visits = [], answers = {}, orderAsks = [], order = [], exhausted = [];"
                         "scene([[-1, 0, 3, 0, 0, 200, 100], [0, 0, 5, 10, 20, 40, 30],"
                         "  [1, 0, 0, 2, 3, 20, 10]]);"
                         "var canvas = m.probe_raster_canvas(200, 100);"
                         "function put(at, v) { new Float64Array(mem(), at, v.length).set(v); }"
                         "function visit() { return Array.from(f64(m.probe_text_visit(canvas, 2), 3)).join(' '); }"
                         "var h = m._tarvo_host_create();"
                         "put(m._tarvo_host_record_input(1), [1, m.probe_picture(), 0, 0, 40, 30, 0]);"
                         "m._tarvo_host_record(h, 1, 0);");
  expectAll(realm, {
                       {"no binding yet: invalid", "visit()", "0 0 0"},
                       {"bound by a composite: valid; a list of pictures only keeps no canvas key, so the host's"
                        " matrix is the identity at (0, 0)",
                        "put(m._tarvo_host_input(), [10, 20, 200, 100, 1, 0, 0, 1, 0, 0, 0, 0]);"
                        "m._tarvo_host_composite(h, canvas, 0); visit()",
                        "1 0 0"},
                       {"the host node itself finds none: the search starts at its parent",
                        "Array.from(f64(m.probe_text_visit(canvas, 1), 3)).join(' ')", "0 0 0"},
                       {"p1e: a text visit's recording is stored, the same drawing state again is a key hit, another"
                        " state replaces it (live, bytes, stored, hits, released, visits since the probe's one)",
                        "var visitsBefore = r.api.p1e()[5];"
                        "function textVisit(k1) { var v = new r.api.p1d(canvas, 2, 0, k1, 2, 3, 4, 5, 12, 23);"
                        "  var recorded = v.canvas() !== null; v.finish(); v.delete(); var s = r.api.p1e();"
                        "  return recorded + ':' + [s[0], s[1] > 0, s[2], s[3], s[4], s[5] - visitsBefore].join(); }"
                        "[textVisit(1), textVisit(1), textVisit(7)].join(' ')",
                        "true:1,true,1,0,0,1 false:1,true,1,1,0,2 true:1,true,2,1,1,3"},
                       {"the host disposed: invalid again", "m._tarvo_host_dispose(h); visit()", "0 0 0"},
                       {"a plain node is not complex, one with a filter operation is",
                        "var before = m.probe_backdrop_complex(2); put(m._tarvo_scene_filter_input(), [0, 4]);"
                        "m._tarvo_scene_set_filter(2, 1); before + ' ' + m.probe_backdrop_complex(2)",
                        "0 1"},
                       {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
                   });
}

// Deleting a text visit frees its native recorder, whether it was still recording or
// finished, and only that one.
TEST_F(RenderWalk, TextVisitDeleteFreesItsNativeRecorder) {
  auto realm = start("render", 1,
                     walkBoxHelpers(kWalkScene) +
                         "scene([[-1, 0, 3, 0, 0, 200, 100], [0, 0, 5, 10, 20, 40, 30],"
                         "  [1, 0, 0, 2, 3, 20, 10]]);"
                         "var canvas = m.probe_raster_canvas(200, 100);"
                         "function put(at, v) { new Float64Array(mem(), at, v.length).set(v); }"
                         "var h = m._tarvo_host_create();"
                         "put(m._tarvo_host_record_input(1), [1, m.probe_picture(), 0, 0, 40, 30, 0]);"
                         "m._tarvo_host_record(h, 1, 0);"
                         "put(m._tarvo_host_input(), [10, 20, 200, 100, 1, 0, 0, 1, 0, 0, 0, 0]);"
                         "m._tarvo_host_composite(h, canvas, 0);"
                         "function live() { return m.probe_live_text_visits(); }");
  expectAll(
      realm,
      {
          {"none alive at first", "live()", "0"},
          {"one recording and one finished visit are both alive",
           "var open = new r.api.p1d(canvas, 2, 0, 1, 2, 3, 4, 5, 12, 23),"
           "    done = new r.api.p1d(canvas, 2, 0, 7, 2, 3, 4, 5, 12, 23); done.finish();"
           "[open.valid(), open.canvas() !== null, done.valid(), live()].join()",
           "true,true,true,2"},
          {"deleting the recording one frees it and keeps the other",
           "open.delete(); [open.isDeleted(), done.isDeleted(), done.valid(), live()].join()", "true,false,true,1"},
          {"deleting the finished one frees it too", "done.delete(); live()", "0"},
          {"nothing fatal was reported", "m._tarvo_host_dispose(h); JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// The script lists children in its own order (a grandchild among them), first into a buffer
// that is too small; the walk asks again with the answer's size and paints in tree order,
// the grandchild placed at its parent's content origin.
TEST_F(RenderWalk, ScriptChildOrderIsReaskedAndPlacedByTreePath) {
  auto realm = start("render", 1, walkBoxHelpers(kWalkScene) + kWalkSetup);
  expectAll(
      realm,
      {
          {"asked with the five candidates, then again with the six the script has; painted by tree path",
           "new Int32Array(mem(), sceneTree, 8)[1] |= 0x400000; order = [3, 6, 5, 1, 2, 4];"
           "var n = walk(canvas, 0, 0, 0, false); n + '|' + orderAsks.join() + '|' + visits.join(';')",
           "5|0:5,0:6|1 7 8 0 0.5 0.25 0 0 0 0 0 0;6 17 28 0 0.5 0.25 0 0 0 0 0 0;2 7 8 0 0.5 0.25 0 0 0 0 0 0;"
           "3 7 8 4 0.5 0.25 0 0 0 0 0 0"},
          {"the cached order is used again without asking", "walk(canvas, 0, 0, 0, false); orderAsks.length", "2"},
      });
}

// Node paint installed through the module's seam gets every natively painted node and
// recurses through the module's walker: the grandchild is drawn inside its parent.
TEST_F(RenderWalk, InstalledNodePaintPaintsAndRecurses) {
  auto realm = start("render", 1,
                     walkBoxHelpers(kWalkScene) + kWalkSetup +
                         "function ops(h) { return str(m.probe_canvas_text(h)).split('\\n')"
                         ".filter(l => l).map(l => l.split(' | m=')[0]).join(';'); }");
  expectAll(
      realm,
      {
          {"before: nothing is drawn", "walk(canvas, 0, 0, 0, false) + '|' + ops(canvas)", "4|"},
          {"after: the nodes' rectangles, the grandchild at its parent's content origin",
           "m.probe_install_rect_paint(); answers = {2: 2, 3: 2};"
           "walk(canvas, 0, 0, 0, false) + '|' + visits.join(';') + '|' + ops(canvas)",
           "3|1 7 8 0 0.5 0.25 0 0 0 0 0 0;6 17 28 0 0.5 0.25 0 0 0 0 0 0;2 7 8 0 0.5 0.25 0 0 0 0 0 0;"
           "3 7 8 4 0.5 0.25 0 0 0 0 0 0|"
           "drawRect [17 28 67 78] paint{#FF1A1A1A SrcOver fill};drawRect [18 29 23 34] paint{#FF999999 SrcOver fill};"
           "drawRect [7 8 17 18] paint{#FF808080 SrcOver fill}"},
      });
}

// Leaves through the module's own node paint: a stale leaf is asked for through the script's
// leaf import, which sets it; a static picture is drawn without asking again; an image leaf is
// listed among the painted images; a dropped leaf is asked for again; ink draws a picture.
TEST_F(RenderWalk, LeavesAreAskedForSetAndDrawnByNodePaint) {
  auto realm =
      start("render", 1,
            walkBoxHelpers("{ tarvo_walk_leaf: (slot, x, y, w, h) => { asks.push([slot, x, y, w, h].join(' '));"
                           "  if (slot === 1) m._tarvo_scene_set_picture(1, picture, -1, 0);"
                           "  if (slot === 2) image(2); return 1; } }") +
                "var asks = [];"
                "scene([[-1, 0, 0, 0, 0, 200, 100], [0, 0, 8, 10, 20, 40, 30], [0, 0, 7, 60, 20, 16, 8]]);"
                "var picture = m.probe_picture(), img = m.probe_image(4, 2);"
                "var canvas = m.probe_log_canvas(200, 100);"
                "function image(slot) { m._tarvo_scene_set_image(slot, img, 0, 0, 0, 0, 0, 0, 4, 2,"
                "  0, 0, 0, 0, 16, 8, 0, 0, 0, 0, 0, -1, 1, -1, 2); }"
                "function walk() { asks = []; m._tarvo_paint_walk(canvas, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,"
                "  1, 200, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }"
                "function ops() { return str(m.probe_canvas_text(canvas)).split('\\n')"
                "  .filter(l => l).map(l => l.split(' | m=')[0].split(' ')[0]).join(' '); }"
                "function painted() { var at = m._tarvo_walk_painted_images(); return at === 0 ? 'none' :"
                "  i32(at, 1 + i32(at, 1)[0]).join(); }");
  expectAll(
      realm,
      {
          {"nothing listed before a walk", "painted()", "none"},
          {"the first walk asks for both leaves and draws them",
           "walk(); asks.join(';') + '|' + ops() + '|' + painted()",
           "1 10 20 40 30;2 60 20 16 8|save translate drawPicture drawPath restore save clipRect drawImageRect restore|1,2"},
          {"the next walk asks for nothing", "walk(); asks.length + '|' + ops()",
           "0|save translate drawPicture drawPath restore save clipRect drawImageRect restore"},
          {"a dropped picture is asked for again", "m._tarvo_scene_drop_leaf(1); walk(); asks.join(';') + '|' + ops()",
           "1 10 20 40 30|save translate drawPicture drawPath restore save clipRect drawImageRect restore"},
          {"ink through the canvas table: layer, picture, source-in rectangle",
           "m._tarvo_ink_draw_picture(canvas, picture, m.probe_color_shader(0, 0, 1, 1), 1, 0, 0, 40, 30); ops()",
           "saveLayer drawPicture drawPath drawRect restore"},
      });
}

// Ink in the module: a static picture node inked from the root under key 7 draws through the
// ink canvas once the frame's effect map holds key 7 (its path takes the ink as its shader);
// before that, and after the next glass frame empties the map, it draws in its own colours.
// Without bounds the ink export plays the picture through the ink canvas too; "pe" hands out
// the adaptive ink filter.
TEST_F(RenderWalk, InkedNodesDrawWithTheFramesInkEffects) {
  auto realm =
      start("render", 1,
            walkBoxHelpers("{ tarvo_walk_leaf: () => 1 }") +
                "scene([[-1, 0, 0, 0, 0, 200, 100], [0, 0, 8, 10, 20, 40, 30]]);"
                "var picture = m.probe_picture(), img = m.probe_image(4, 2);"
                "m._tarvo_scene_set_picture(1, picture, -1, 0); m._tarvo_scene_set_ink(1, 0, 7);"
                "var canvas = m.probe_log_canvas(200, 100);"
                "function walk() { m._tarvo_paint_walk(canvas, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,"
                "  1, 200, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); return ops(); }"
                "function ops() { return str(m.probe_canvas_text(canvas)).split('\\n').filter(l => l)"
                "  .map(l => l.split(' | m=')[0]).map(l => l.split(' ')[0] +"
                "    (l.includes('paint{') ? '(' + l.split('paint{')[1].split('}')[0] + ')' : '')).join(' '); }");
  expectAll(
      realm,
      {
          {"no ink effect under the key: the picture in its own colours", "walk()",
           "save translate drawPicture drawPath(#FF000000 SrcOver fill) restore"},
          {"published under the key: the picture's path takes the ink", "m.probe_ink_effect(7, img); walk()",
           "save translate save drawPath(#FF000000 SrcOver fill shader) restore restore"},
          {"the next glass frame empties the map", "m._tarvo_glass_frame(1, 0); walk()",
           "save translate drawPicture drawPath(#FF000000 SrcOver fill) restore"},
          {"the ink export without bounds plays the picture through the ink canvas",
           "m._tarvo_ink_draw_picture(canvas, picture, m.probe_color_shader(0, 0, 1, 1), 0, 0, 0, 40, 30); ops()",
           "save drawPath(#FF000000 SrcOver fill shader) restore"},
          {"pe: the adaptive ink filter effect, each call a reference of its own",
           "var e = r.api.pe(), f = r.api.pe(); var out = [typeof e, typeof f].join(); e.delete(); f.delete(); out",
           "object,object"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// A child whose lanes an animated entry binds is on its parent's z watch: raising its z
// re-sorts the children at the next walk, without any change to the parent.
TEST_F(RenderWalk, AChildWithLiveLanesIsReorderedWhenItsZMoves) {
  auto realm = start("render", 1,
                     walkBoxHelpers(kWalkScene) +
                         "var visits = [], answers = {}, orderAsks = [], order = [], exhausted = [];"
                         "scene([[-1, 0, 0, 0, 0, 100, 100], [0, 0, 3, 0, 0, 40, 40], [0, 0, 3, 10, 10, 40, 40]]);"
                         "var canvas = m.probe_log_canvas(100, 100); m.probe_install_rect_paint();"
                         "function painted() { m._tarvo_paint_walk(canvas, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,"
                         "  100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);"
                         "  return str(m.probe_canvas_text(canvas)).split('\\n').filter(l => l)"
                         "    .map(l => l.split('paint{#FF')[1].slice(0, 2)).join(); }");
  expectAll(
      realm,
      {
          {"tree order at equal z", "painted()", "1A,33"},
          {"lanes bound on child 1 mark it",
           "var d = m._tarvo_anim_drive_create(ints([1, 0, 9, 50,  5, 2,  3,  0, 0, 0, -1]), dbls([0, 0,  100,  0, 100, 100]));"
           "var e = m._tarvo_anim_create(ints([1, 7, 8,  -3, 0]), dbls([d, 0, 0, 0, 0, 0, 0, 0, 0]));"
           "m._tarvo_anim_set_lanes(e, ints([1, 0, 1, 0, 0, 0, 0, -1, 0, -1, -1, -1, -1, 0, 0]), dbls([0, 0, 1, 0, 0, 1]));"
           "[m._tarvo_anim_entry_slot(e), (i32(sceneTree + 32, 2)[1] & 0x40) !== 0, painted()].join('|')",
           "1|true|1A,33"},
          {"its z raised above its sibling: painted last",
           "new Float64Array(mem(), sceneGeo + 800 + 37 * 8, 1)[0] = 5; painted()", "33,1A"},
          {"a sibling without lanes is not watched: its z is read at the next rebuild only",
           "new Float64Array(mem(), sceneGeo + 1600 + 37 * 8, 1)[0] = 9; painted()", "33,1A"},
      });
}

TEST_F(RenderWalk, TheTraceProbeGetsKindEightAndAnEmptyLabel) {
  auto realm = start("render", 1, walkBoxHelpers(kWalkScene) + kWalkSetup);
  expectAll(realm, {
                       {"tracing off: no end report", "walk(canvas, 0, 0, 0, false); traces.length", "0"},
                       {"tracing on: kind 8, the start, an empty text",
                        "traceStart = 12.5; walk(canvas, 0, 0, 0, false); traces.join(';')", "8,12.5,"},
                   });
}

// Draw inspection through its script functions: armed for one frame, a retained picture played
// (the card, slot 1) onto a surface's canvas is read back as a row with every key; later frames
// are not recorded.
TEST_F(RenderWalk, DrawInspectionThroughTheScriptFunctions) {
  auto realm = start("render", 1,
                     walkBoxHelpers(kWalkScene) +
                         "var visits = [], answers = {}, orderAsks = [], order = [], exhausted = [];"
                         "scene([[-1, 0, 3, 0, 0, 200, 100], [0, 0, 3, 10, 20, 50, 50]]);"
                         "var canvas = m.probe_raster_canvas(200, 100);"
                         "function walk(t) { return m._tarvo_paint_walk(canvas, 0, 0, 0, 0, 0x100, 0, 0, 0,"
                         "  0, 0, 0, 0, 1, 200, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, t); }"
                         "function rows() { var got = r.api.p14(); return got.rows.map(row =>"
                         "  [row.slot, row.tag, row.frame, row.target === canvas, row.device === canvas, row.kind,"
                         "   row.identity > 0, row.ctm.join(' '), row.deviceCtm.join(' '), row.clip.join(' '),"
                         "   row.clipRectangular, row.clipAntialiased, row.inkBounds.length].join()).join(';')"
                         "  + '|' + got.dropped + '|' + got.frames; }");
  const char* identity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
  const std::string row =
      std::string("1,2,2,true,true,retained-picture,true,") + identity + "," + identity + ",0 0 200 100,true,false,4";
  expectAll(
      realm,
      {
          {"disarmed: nothing", "walk(1); walk(2); rows()", "|0|0"},
          {"armed for one frame: one row", "r.api.p15(10, 1, -1, 0); walk(2); walk(3); walk(4); rows()", row + "|0|1"},
          {"the slot's node replaced: the row is left out",
           "var t = new Int32Array(mem(), sceneTree + 32, 8); t[3] = 77; var a = rows(); t[3] = 2; a + ' ' + rows().length",
           "|0|1 " + std::to_string(row.size() + 4)},
          {"new scene buffers empty the entries",
           "m._tarvo_scene_set_buffers(sceneTree, sceneGeo, m._malloc(160), m._malloc(144)); rows()", "|0|1"},
          {"a capacity of one drops the rest",
           "r.api.p15(1, 5, -1, 0); walk(5); walk(6); walk(7); rows().split('|').slice(1).join()", "2,3"},
          {"a target canvas that is not this one", "r.api.p15(10, 5, -1, canvas + 8); walk(8); rows()", "|0|0"},
          {"the text-visit statistics: six numbers, none made yet", "r.api.p1e().join()", "0,0,0,0,0,0"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// A box held in the walk's retained map is natively retained: with its retainable flag its
// paint extent is keyed by its stamps, not its size, so once a walk has recorded it a new size
// alone does not ask the script again. Before any walk, and for a box without the flag, it does.
TEST_F(RenderWalk, ARetainedRecordKeysTheBoxExtentByItsStamps) {
  auto realm =
      start("render", 1,
            walkBoxHelpers(std::string("Object.assign(") + kWalkScene +
                           ", { tarvo_paint_extent_parameters: (slot, x, y, w, h, kind, block) => {"
                           "  asked.push(slot);"
                           "  new Float64Array(mem(), block, 24).set([-4, -4, w + 4, h + 4]); return 0; } })") +
                "var visits = [], answers = {}, orderAsks = [], order = [], exhausted = [], asked = [];"
                "scene([[-1, 0, 3, 0, 0, 200, 100], [0, 0x40, 3, 10, 20, 50, 50], [0, 0, 3, 100, 20, 50, 50]]);"
                "var canvas = m.probe_raster_canvas(200, 100);"
                "function walk(t) { return m._tarvo_paint_walk(canvas, 0, 0, 0, 0, 0x100, 0, 0, 0,"
                "  0, 0, 0, 0, 1, 200, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, t); }"
                // Asked at a new position first, the extent is keyed as the node is held now.
                "var width = 50, at = 0;"
                "function asksAfterResize(slot) { m._tarvo_scene_paint_extent(slot, ++at, 0, 50, 50, 1, 0); asked = [];"
                "  new Float64Array(mem(), sceneGeo + 800 * slot, 3)[2] = ++width;"
                "  m._tarvo_scene_paint_extent(slot, 0, 0, 50, 50, 1, 0); return asked.join(); }");
  expectAll(realm, {
                       {"no record yet: the retainable box is asked again after a resize", "asksAfterResize(1)", "1"},
                       {"two walks record both boxes: the third plays their records",
                        "walk(1); walk(2); r.api.p15(10, 3, -1, 0); walk(3);"
                        "r.api.p14().rows.map(row => row.slot + ' ' + row.kind).join()",
                        "1 retained-picture,2 retained-picture"},
                       {"recorded and retainable: the resize alone keeps its extent", "asksAfterResize(1)", ""},
                       {"recorded but not retainable: asked again", "asksAfterResize(2)", "2"},
                       {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
                   });
}

}  // namespace
}  // namespace tarvo::render::testing
