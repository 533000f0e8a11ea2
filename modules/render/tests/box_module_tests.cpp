// The box painting exports in the wasm32 build through the module host: each argument
// reaches its place (op logs of a canvas the test names), unknown canvases are ignored, the
// fill's coverage program and the border raster cache draw real pixels through the raster
// provider, and a cache miss reports trace kind 15 with its key text.
#include <gtest/gtest.h>

#include "modules/testing/realm_module_fixture.h"
#include "walk_box_realm_support.h"

namespace tarvo::render::testing {
namespace {

using RenderBox = tarvo::modules::testing::RealmModuleTest;

// ops(c): the canvas's log since the last read, one op per line without its matrix and clip.
const char* const kBoxSetup =
    "var c = m.probe_log_canvas(400, 400);"
    "function ops(h) { return str(m.probe_canvas_text(h)).split('\\n').filter(l => l).map(l => l.split(' | m=')[0]).join(';'); }"
    "function px(h, x, y) { return (m.probe_canvas_pixel(h, x, y) >>> 0).toString(16).padStart(8, '0'); }";

TEST_F(RenderBox, ArgumentsReachTheirPlaces) {
  auto realm = start("render", 1, walkBoxHelpers("{}") + kBoxSetup);
  expectAll(
      realm,
      {
          {"clips: radii top-left to bottom-left, padding insets top, right, bottom, left",
           "m._tarvo_box_clip(c, 10, 20, 100, 80, 1, 2, 3, 4, -1);"
           "m._tarvo_box_clip_padding(c, 10, 20, 100, 80, 20, 20, 20, 20, -1, 1, 2, 3, 4); ops(c)",
           "clipRRect [10 20 110 100] radii 1,1 2,2 3,3 4,4 intersect aa;"
           "clipRRect [14 21 108 97] radii 16,16 18,18 17,17 16,16 intersect aa"},
          {"fill: colour, box, radii, blend mode 14 (screen), layer blend; draw with the caller's paint",
           "var fill = m._tarvo_box_fill(c, 1, 0.5, 0, 0.25, 10, 20, 100, 80, 1, 2, 3, 4, -1, 0, 14, 0, 0, 1, 1);"
           "var drawn = m._tarvo_box_draw(c, m.probe_paint(0, 0, 1, 1), 5, 6, 7, 8, 0, 0, 0, 0, -1);"
           "fill + '|' + drawn + '|' + ops(c)",
           "0|0|drawRRect [10 20 110 100] radii 1,1 2,2 3,3 4,4 paint{#40FF8000 Screen fill layerblend};"
           "drawRect [5 6 12 14] paint{#FF0000FF SrcOver fill aa}"},
          {"fill in one colour with smoothing 1 and equal radii: the coverage program over the box grown by "
           "px = 1 / pixel scale, one rectangle (the raster takes the rows' covered middles as the colour)",
           "var used = m._tarvo_box_fill(c, 0, 0, 1, 1, 0, 0, 100, 40, 30, 30, 30, 30, 1, 1, -1, 0, 0, 0, 3);"
           "used + '|' + ops(c)",
           "1|save;drawRect [-0.333333 -0.333333 100.333 40.3333] paint{#FFFFFFFF SrcOver fill shader};restore"},
          {"border colours run top, right, bottom, left; widths top, right, bottom, left",
           "m._tarvo_box_border(c, 1, 0, 0, 50, 40, 0, 0, 0, 0, -1, 1, 0, 0, 0, 0, 1, 2, 3, 4,"
           "  1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0.5, 0.5, 0.5, 1); ops(c)",
           "drawRect [0 0 50 1] paint{#FFFF0000 SrcOver fill aa};drawRect [0 37 50 40] paint{#FF0000FF SrcOver fill aa};"
           "drawRect [0 0 4 40] paint{#FF808080 SrcOver fill aa};drawRect [48 0 50 40] paint{#FF00FF00 SrcOver fill aa}"},
          {"the stroke flag: one stroked rounded rect",
           "m._tarvo_box_border(c, 1, 0, 0, 50, 40, 8, 8, 8, 8, -1, 0, 1, 0, 1, 0, 2, 2, 2, 2,"
           "  0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1); ops(c).startsWith('drawRRect [1 1 49 39] radii 7,7')",
           "true"},
          {"outline, scroll indicator bar and fading edges",
           "m._tarvo_box_outline(c, 0, 0, 1, 1, 10, 20, 30, 40, 2, 1, 0, 4, 0, 0, 0);"
           "m._tarvo_box_scroll_indicator(c, 0, 0, 100, 200, 0, 10, 30, 3, 2, 1.5, 0.5, 1, 0);"
           "m._tarvo_box_fading_edges(c, 0, 0, 100, 200, 0, 10, 1); ops(c)",
           "drawRRect [8 18 42 62] radii 0,0 6,6 0,0 0,0 paint{#FF0000FF SrcOver stroke w=2 butt miter miter=4 aa};"
           "drawRRect [95 10 98 40] radii 1.5,1.5 1.5,1.5 1.5,1.5 1.5,1.5 paint{#80FFFFFF SrcOver fill aa};"
           "save;clipRect [0 0 100 200] intersect aa;drawRect [0 0 100 10] paint{#FF000000 DstOut fill shader};restore"},
          {"a canvas the module does not know is ignored",
           "var none = c + 8; m._tarvo_box_clip(none, 0, 0, 10, 10, 0, 0, 0, 0, -1);"
           "[m._tarvo_box_fill(none, 1, 1, 1, 1, 0, 0, 10, 10, 5, 5, 5, 5, 1, 1, -1, 0, 0, 0, 1),"
           " m._tarvo_box_draw(none, m.probe_paint(0, 0, 0, 1), 0, 0, 10, 10, 0, 0, 0, 0, -1),"
           " m._tarvo_box_border(none, 1, 0, 0, 10, 10, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 1, 1, 1, 1,"
           "   0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1)].join() + '|' + ops(c)",
           "0,0,0|"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// Pixels through the raster provider: the coverage program keeps the corners of a smoothed
// fill clear, and the border cache's alpha-only rings take the border's colour.
TEST_F(RenderBox, CoverageProgramAndBorderCacheDrawTheirColours) {
  auto realm = start("render", 1, walkBoxHelpers("{}") + kBoxSetup + "var s = m.probe_raster_canvas(120, 60);");
  expectAll(
      realm,
      {
          {"a smoothed fill: blue inside, clear in the corner",
           "m._tarvo_box_fill(s, 0, 0, 1, 1, 10, 10, 100, 40, 20, 20, 20, 20, 1, 1, -1, 0, 0, 0, 1);"
           "[px(s, 60, 30), px(s, 11, 11), px(s, 108, 48)].join()",
           "0000ffff,00000000,00000000"},
          {"a snapped border at scale 2 comes from the raster cache in its colour, with a trace of kind 15",
           "traceStart = 3; var drawn = m._tarvo_box_border(s, 2, 0, 0, 50, 40, 8, 8, 8, 8, -1, 0, 1, 1, 0, 0, 2, 2, 2, 2,"
           "  1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1);"
           "traceStart = -1; [px(s, 25, 0), px(s, 25, 39), px(s, 0, 20), px(s, 49, 20)].join() + '|' + traces.length +"
           "'|' + traces[0].split(',').slice(0, 2).join() + '|' + /^border:([0-9a-f]{16})+;$/.test(traces[0].split(',')[2])",
           "ff0000ff,ff0000ff,ff0000ff,ff0000ff|1|15,3|true"},
          {"the same border again is a cache hit: no trace",
           "traceStart = 3; m._tarvo_box_border(s, 2, 0, 0, 80, 50, 8, 8, 8, 8, -1, 0, 1, 1, 0, 0, 2, 2, 2, 2,"
           "  1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1); traceStart = -1; traces.length",
           "1"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// The ripple and the switch through the wasm build: each draws into a raster canvas, refuses
// what the painters refuse, and the ripple program reaches the script through "p1" (shared
// with the export, so both see the same program).
TEST_F(RenderBox, RippleAndSwitchDraw) {
  auto realm = start("render", 1, walkBoxHelpers("{}") + kBoxSetup + "var s = m.probe_raster_canvas(120, 60);");
  expectAll(realm,
            {
                {"p1 hands over the ripple program; deleting the script's object keeps the export's",
                 "var e = r.api.p1(); var kind = typeof e; e.delete(); kind", "object"},
                {"a ripple at progress 0.5 colours the box's centre and nothing outside its circle",
                 "var drawn = m._tarvo_box_android_ripple(s, 10, 10, 100, 40, 50, 20, 20, 0.5, 0, 1, 0, 0, 1, 1);"
                 "[drawn, px(s, 60, 30) !== '00000000', px(s, 12, 12)].join()",
                 "1,true,00000000"},
                {"the ripple refuses a missing canvas, width 0, radius 0 and scale 0",
                 "[m._tarvo_box_android_ripple(c + 8, 0, 0, 10, 10, 1, 1, 5, 0.5, 0, 1, 0, 0, 0, 1),"
                 " m._tarvo_box_android_ripple(s, 0, 0, 0, 10, 1, 1, 5, 0.5, 0, 1, 0, 0, 0, 1),"
                 " m._tarvo_box_android_ripple(s, 0, 0, 10, 10, 1, 1, 0, 0.5, 0, 1, 0, 0, 0, 1),"
                 " m._tarvo_box_android_ripple(s, 0, 0, 10, 10, 1, 1, 5, 0.5, 0, 0, 0, 0, 0, 1)].join()",
                 "0,0,0,0"},
                {"a switch on at scale 1: the thumb at the right end of the box in its colour, the track left of it",
                 "var t = m.probe_raster_canvas(120, 60);"
                 "var on = m._tarvo_box_android_switch(t, 0, 0, 60, 40, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1);"
                 "[on, px(t, 46, 20), px(t, 26, 20), px(t, 5, 20)].join()",
                 "1,ff0000ff,00ff00ff,00000000"},
                {"the switch refuses a missing canvas and sizes that are not above 0",
                 "[m._tarvo_box_android_switch(c + 8, 0, 0, 60, 40, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1),"
                 " m._tarvo_box_android_switch(s, 0, 0, 60, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1),"
                 " m._tarvo_box_android_switch(s, 0, 0, 60, 40, 1, -1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1)].join()",
                 "0,0,0"},
                {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
            });
}

// The SVG bindings and exports through the wasm build: "p17" makes plain and exact arithmetic
// filters (none for a coefficient that is not finite), "p18" hands over the quantising
// program, the source-colour export resets the blend mode and sets the filter, and the paint
// copy takes the source's colour and effects.
TEST_F(RenderBox, SvgFiltersAndPaintCopy) {
  auto realm = start("render", 1, walkBoxHelpers("{}") + kBoxSetup);
  expectAll(
      realm,
      {
          {"p17 plain, exact and with NaN; p18",
           "var plain = r.api.p17(0, 1, 0, 0, false, null, null), exact = r.api.p17(0, 1, 0, 0, true, plain, null);"
           "var bad = r.api.p17(NaN, 1, 0, 0, false, plain, null), effect = r.api.p18();"
           "var out = [typeof plain, typeof exact, String(bad), typeof effect].join();"
           "exact.delete(); plain.delete(); effect.delete(); out",
           "object,object,null,object"},
          {"source colour with enable 0 adds no filter; with 1 it adds the quantising one",
           "var p = m.probe_paint(0.3, 0.3, 0.3, 1); m._tarvo_svg_source_color(p, 0); m._tarvo_box_draw(c, p, 0, 0, 10, 10, 0, 0, 0, 0, -1);"
           "m._tarvo_svg_source_color(p, 1); m._tarvo_box_draw(c, p, 0, 0, 10, 10, 0, 0, 0, 0, -1); ops(c)",
           "drawRect [0 0 10 10] paint{#FF4D4D4D SrcOver fill aa};drawRect [0 0 10 10] paint{#FF4D4D4D SrcOver fill aa colorfilter}"},
          {"the paint copy",
           "var a = m.probe_paint(1, 0, 0, 1), b = m.probe_paint(0, 0, 1, 0.5); m._tarvo_svg_source_color(a, 1);"
           "m._tarvo_skpaint_assign(b, a); m._tarvo_box_draw(c, b, 0, 0, 10, 10, 0, 0, 0, 0, -1); ops(c)",
           "drawRect [0 0 10 10] paint{#FFFF0000 SrcOver fill aa colorfilter}"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

}  // namespace
}  // namespace tarvo::render::testing
