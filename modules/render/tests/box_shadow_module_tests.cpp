// The shadow painting exports and the scroll indicator draw in the wasm32 build through the
// module host: their arguments in the order scripts pass them (op logs of a canvas the test
// names), and what they draw into a wrapped realm buffer against a golden.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gfx_provider.h"
#include "modules/testing/realm_module_fixture.h"
#include "raster/surface.h"
#include "raster_fixture.h"
#include "walk_box_realm_support.h"

namespace tarvo::render::testing {
namespace {

using RenderBoxShadow = tarvo::modules::testing::RealmModuleTest;

// The canvas records its ops as text, so an argument read from the wrong place shows up as a wrong
// number or a missing op. The rows run in order against the one canvas c, and the closing row
// checks that none of them left text in stderrText or raised aborts.
TEST_F(RenderBoxShadow, ArgumentsReachTheirPlaces) {
  // Reading the log also empties it, so a row sees just the ops drawn since the read before it.
  // The smoothed path row relies on this: its second ops(c) gives nothing, hence the trailing bar
  // in its expected text.
  auto realm = start("render", 1,
                     walkBoxHelpers("{}") +
                         "var c = m.probe_log_canvas(400, 400);"
                         "function ops(h) { return str(m.probe_canvas_text(h)).split('\\n').filter(l => l)"
                         ".map(l => l.split(' | m=')[0]).join(';'); }");
  // The inset row shows how the arguments combine. The box [10 20 110 100] is moved by (2, 3) and
  // shrunk by 4 on each side, which gives the hole [16 27 108 99], and its corner radius becomes
  // 10 - 4 = 6. In the elevation row the log is saved in one before the second call, so the empty
  // text after the bar belongs to the zero width call alone. Handle c + 8 stands for an unknown
  // canvas: the call answers 0 and c gains no ops.
  expectAll(
      realm,
      {
          {"outer: clip-out cuts the box (forced rounded), the shadow rect with its radii as a plain rounded rect",
           "var blur = m.probe_blur_mask_filter(3);"
           "var r = m._tarvo_box_shadow(c, 1, 0, 0, 0.5, blur, 1, -1, 1, 10, 20, 100, 80, 0, 0, 0, 0, 1,"
           "  14, 26, 100, 80, 1, 2, 3, 4); r + '|' + ops(c)",
           "0|save;clipRect [10 20 110 100] difference aa;"
           "drawRRect [14 26 114 106] radii 1,1 2,2 3,3 4,4 paint{#80FF0000 SrcOver fill aa maskfilter};restore"},
          {"outer without clip-out or plain rect and with smoothing 0: a smoothed path, answer 1",
           "var r = m._tarvo_box_shadow(c, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 50, 40, 8, 8, 8, 8, 0, 0, 0, 50, 40, 8, 8, 8, 8);"
           "r + '|' + ops(c).split(' path{')[0] + '|' + ops(c)",
           "1|drawPath|"},
          {"inset: clip to the box, the band between the margin rect and the hole, even-odd",
           "m._tarvo_box_shadow_inset(c, 0, 0, 0, 1, 0, -1, 10, 20, 100, 80, 10, 10, 10, 10, 2, 3, 4, 5); ops(c)",
           "save;clipRRect [10 20 110 100] radii 10,10 10,10 10,10 10,10 intersect aa;"
           "drawPath path{evenodd M-55,-45 L175,-45 L175,165 L-55,165 Z M16,93 L16,33 C16,29.6863 18.6863,27 22,27 L102,27"
           " C105.314,27 108,29.6863 108,33 L108,93 C108,96.3137 105.314,99 102,99 L22,99 C18.6863,99 16,96.3137 16,93 Z}"
           " paint{#FF000000 SrcOver fill aa};restore"},
          {"elevation: the ambient and the spot ring of the rounded box (its colours ride in the rings' shaders); width "
           "0 draws nothing",
           "m._tarvo_box_elevation_shadow(c, 0, 0, 0, 1, 2, 8, 100, 600, 800, 10, 20, 100, 80, 6, 6, 6, 6, -1);"
           "var one = ops(c); m._tarvo_box_elevation_shadow(c, 0, 0, 0, 1, 2, 8, 100, 600, 800, 10, 20, 0, 80, 6, 6, 6, 6, -1);"
           "(one.match(/drawVertices triangles \\d+ vertices \\d+ indices texcoords/g) || []).length + '|' + ops(c)",
           "2|"},
          {"layer shadow: clip out the box, then the cached image's pieces outside the box (spans of one colour for the stretched edges)",
           "m._tarvo_box_layer_shadow(c, 0, 0, 0, 1, -1, 2, 10, 20, 100, 80, 8, 8, 8, 8, 0, 4, 0);"
           "var o = ops(c).split(';'); [o[0], o[1].split(' [')[0], o.filter(l => l.startsWith('drawImageRect')).length,"
           " o[o.length - 1]].join('|')",
           "save|clipRRect|12|restore"},
          {"an unknown canvas is ignored",
           "m._tarvo_box_shadow(c + 8, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 10, 10, 0, 0, 0, 0, 0,"
           " 0, 0, 10, 10, 0, 0, 0, 0) + '|' + ops(c)",
           "0|"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// The scroll indicator draw paints the slot's bar as its last advance left it, and nothing for
// a slot without a record or with a hidden bar.
TEST_F(RenderBoxShadow, ScrollIndicatorDrawPaintsTheAdvancedBar) {
  // The scene is a single 60 by 100 root in slot 0, and the indicator is set on that slot alone,
  // so slots 5 and -1 have no record to draw from.
  auto realm = start("render", 1,
                     walkBoxHelpers("{}") +
                         "var c = m.probe_log_canvas(400, 400);"
                         "function ops(h) { return str(m.probe_canvas_text(h)).split('\\n').filter(l => l)"
                         ".map(l => l.split(' | m=')[0]).join(';'); }"
                         "scene([[-1, 0, 3, 0, 0, 60, 100]]);"
                         "m._tarvo_scene_set_scroll_indicator(0, 0, 0, 0, 300, 100, 0, 0, 20, 2, 2, 4, 2,"
                         "  0.8, 0, 1, 0, 0);");
  // The hidden row has to run before the first event and tick. In the scrolled row the offset goes
  // into the slot's geometry before the event and the tick, because the draw paints what the tick
  // left. The thumb can travel 100 - 2 - 2 - 25 = 71, so its top is 20 + 2 + 35.5 = 57.5 and its
  // bottom 82.5. Its right edge is 10 + 60 - 2 = 68, its width 4, and alpha 0.8 becomes CC.
  expectAll(
      realm,
      {
          {"hidden before any advance", "m._tarvo_scroll_indicator_draw(c, 0, 10, 20, 60, 100); ops(c)", ""},
          {"no record, negative slot",
           "m._tarvo_scroll_indicator_draw(c, 5, 0, 0, 60, 100);"
           "m._tarvo_scroll_indicator_draw(c, -1, 0, 0, 60, 100); ops(c)",
           ""},
          {"scrolled to 150 and advanced: thumb 25 long at 2 + 0.5 · 71, alpha 0.8, right edge inset 2",
           "new Float64Array(mem(), sceneGeo, 100)[5] = 150; m._tarvo_scroll_indicator_event(0, 2, 1000);"
           "m._tarvo_scroll_indicator_tick(0, 1000); m._tarvo_scroll_indicator_draw(c, 0, 10, 20, 60, 100); ops(c)",
           "drawRRect [64 57.5 68 82.5] radii 2,2 2,2 2,2 2,2 paint{#CC000000 SrcOver fill aa}"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// Five cells of 80 by 80; the boxes start at x = 15, 95, 175, 255 and 335. The script's wrap call
// repeats both sizes as literals, so they must change together.
constexpr int kWidth = 400, kHeight = 80;
// Must equal the first argument of the script's _tarvo_frame_surface_wrap call, or the lookup
// below answers with an empty buffer.
constexpr std::uint32_t kBufferKey = 11;

// The five painters side by side on white, 80 units apart: an outer shadow cut out of its box,
// an inset shadow, an elevation shadow, a layer shadow and a scroll indicator bar.
class ShadowPixels : public RenderBoxShadow {
 protected:
  // Four bytes a pixel, all 0xff, make the starting picture opaque white.
  ShadowPixels() : buffer(std::make_shared<std::vector<std::uint8_t>>(kWidth * kHeight * 4, 0xff)) {
    // The lambda captures this copy of the shared pointer instead of the fixture, so the installed
    // source keeps the pixels alive by itself.
    auto pixels = buffer;
    raster::setSurfaceBufferSource([pixels](JSGlobalContextRef, std::uint32_t key) {
      if (key != kBufferKey) return raster::WrappedBuffer{};
      // A row is 400 * 4 = 1600 bytes with no padding, the same stride the golden check uses. The
      // shared pointer travels along with the raw address it owns.
      return raster::WrappedBuffer{pixels->data(), kWidth, kHeight, std::size_t(kWidth) * 4, pixels};
    });
  }
  // The source is set through a free function and not held by the fixture, so it is cleared here
  // to keep it from answering in later tests.
  ~ShadowPixels() override { raster::setSurfaceBufferSource(nullptr); }
  std::shared_ptr<std::vector<std::uint8_t>> buffer;
};

// The module draws straight into the fixture's buffer, and the test then reads those same bytes
// from the native side, so wrapping, drawing and flushing are all covered by one golden.
TEST_F(ShadowPixels, TheFivePaintersMatchTheirGolden) {
  auto realm = start("render", 1,
                     walkBoxHelpers("{}") +
                         "var s = m._tarvo_frame_surface_wrap(11, 400, 80);"
                         "scene([[-1, 0, 3, 0, 0, 50, 60]]);"
                         "m._tarvo_scene_set_scroll_indicator(0, 0, 0, 0, 300, 60, 0, 0, 12, 2, 3, 5, 2.5,"
                         "  0.9, 0, 1, 0, 0);");
  // The wrapped handle is checked first, so a failed wrap is reported on its own and not just as a
  // picture that differs. The flush ends the drawing row because the buffer is compared right
  // after these rows; its answer is the expected 1.
  expectAll(
      realm,
      {
          {"a wrapped surface", "s > 0", "true"},
          {"drawn",
           "var blur = m.probe_blur_mask_filter(4);"
           "m._tarvo_box_shadow(s, 0, 0, 0, 0.6, blur, 1, -1, 1, 15, 15, 50, 50, 8, 8, 8, 8, 1, 19, 21, 50, 50, 8, 8, 8, 8);"
           "m._tarvo_box_shadow_inset(s, 0, 0, 0.5, 0.8, m.probe_blur_mask_filter(3), -1, 95, 15, 50, 50, 10, 10, 10, 10,"
           "  3, 3, 2, 6);"
           "m._tarvo_box_elevation_shadow(s, 0, 0, 0, 1, 1, 8, 200, 600, 800, 175, 15, 50, 50, 6, 6, 6, 6, -1);"
           "m._tarvo_box_layer_shadow(s, 0.2, 0, 0, 1, -1, 4, 255, 15, 50, 50, 12, 12, 12, 12, 0, 4, 0);"
           "new Float64Array(mem(), sceneGeo, 100)[5] = 150;"
           "m._tarvo_scroll_indicator_event(0, 2, 500); m._tarvo_scroll_indicator_tick(0, 500);"
           "m._tarvo_scroll_indicator_draw(s, 0, 335, 10, 50, 60);"
           "m.probe_frame_flush()",
           "1"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
  // This second surface views the buffer through a raw pointer, so the fixture's buffer has to
  // outlive it.
  auto surface = tarvo::raster::Surface::wrap(buffer->data(), kWidth, kHeight, std::size_t(kWidth) * 4,
                                              tarvo::raster::PixelFormat::kBGRA8888);
  // An assertion that stops the test, since the next line dereferences the surface.
  ASSERT_TRUE(surface);
  tarvo::raster::testing::expectMatchesGolden(*surface, "box_shadow_exports");
}

}  // namespace
}  // namespace tarvo::render::testing
