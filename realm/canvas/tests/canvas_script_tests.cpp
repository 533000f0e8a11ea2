/*
 * Drives the native canvas from script and checks the pixels or error texts that come back. Whole
 * scenes are compared with golden PNGs within a small tolerance, while the other tests pick single
 * pixels whose values can be worked out by hand. Script snippets are pasted into a function body,
 * so their quoting is that of script source. Pixels travel as base64 text and are decoded by the
 * fixture before they are compared.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "realm/canvas/channel_order.h"
#include "realm/canvas/tests/canvas_fixture.h"

namespace tarvo::realm::canvas {
namespace {

// A 64 × 64 canvas drawn by `body` (which has `px`), answered as its raw bytes.
std::string scene(const std::string& body) {
  // The body ends up inside a function, so its constants stay local to one run. Pass the result to
  // bytes(), as the answer is base64 text.
  return "const px = C.canvas2d(64, 64);" + body + "; return C.b64encode(px);";
}

// Compares R,G,B,A pixels with a golden PNG; TARVO_UPDATE_CANVAS_GOLDENS=1 writes it.
void expectGolden(const std::vector<uint8_t>& rgba, const std::string& name) {
  // A failed ASSERT leaves only this helper, so the caller's loop goes on to the next scene.
  ASSERT_EQ(rgba.size(), 64u * 64 * 4);
  const std::string file = std::string(TARVO_CANVAS_GOLDEN_DIR) + "/" + name + ".png";
  // Any value of the variable turns writing on, even an empty one. The new file is then read back
  // and compared like any other, so an update run also checks the trip through PNG.
  if (std::getenv("TARVO_UPDATE_CANVAS_GOLDENS")) {
    std::filesystem::create_directories(TARVO_CANVAS_GOLDEN_DIR);
    auto out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    // Rows are copied one by one: the test's pixels are packed at 64 * 4 = 256 bytes a row, while
    // cairo's row length is its own to choose. Red and blue change places because ARGB32 lies in
    // memory as B,G,R,A on little-endian machines.
    for (int y = 0; y < 64; ++y)
      copySwappingRedBlue(rgba.data() + y * 256,
                          cairo_image_surface_get_data(out) + y * cairo_image_surface_get_stride(out), 64);
    // Cairo has to be told that its pixels were changed behind its back before it uses the surface
    // again.
    cairo_surface_mark_dirty(out);
    cairo_surface_write_to_png(out, file.c_str());
    cairo_surface_destroy(out);
  }
  cairo_surface_t* golden = cairo_image_surface_create_from_png(file.c_str());
  ASSERT_EQ(cairo_surface_status(golden), CAIRO_STATUS_SUCCESS) << file;
  ASSERT_EQ(cairo_image_surface_get_width(golden), 64);
  std::vector<uint8_t> expected(64 * 64 * 4);
  // The same swap in the other direction brings the golden into the R,G,B,A order of the canvas
  // bytes.
  for (int y = 0; y < 64; ++y)
    copySwappingRedBlue(cairo_image_surface_get_data(golden) + y * cairo_image_surface_get_stride(golden),
                        expected.data() + y * 256, 64);
  cairo_surface_destroy(golden);
  int worst = 0, differing = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const int diff = std::abs(int(expected[i]) - int(rgba[i]));
    worst = std::max(worst, diff);
    // Counts channels, not pixels: one pixel wrong in all four channels uses up four of the eight
    // allowed. A difference of 1 or 2 is free, and the size of a larger one does not matter, only
    // that it is there.
    differing += diff > 2;
  }
  EXPECT_LE(differing, 8) << name << ": worst channel difference " << worst;
}

// The rotated stroke gives its matrix twice, in the path records and in the state. The pattern
// tile is a checkerboard of 4-pixel squares moved by (3, 20); repeated only sideways, it can reach
// just rows 20 to 27 of the filled square. A new scene needs its golden written first.
TEST_F(CanvasRealmTest, ScenesMatchTheirGoldens) {
  const struct {
    const char* name;
    std::string body;
  } scenes[] = {
      {"gradient_path",
       "C.c2dPath(px, 'fill', path(rec(4, [32, 32, 26, 16, 0.4, 0, 2 * Math.PI])), 'nonzero', S({fillStyle: {gradient:"
       " {kind: 'linear', coords: [8, 8, 56, 56], stops: [[0, 255, 0, 0, 1], [0.5, 255, 255, 0, 1], [1, 0, 0, 255, 0.5]]}}}))"},
      {"dashed_rotated_stroke",
       "const a = Math.PI / 6, m = [Math.cos(a), Math.sin(a), -Math.sin(a), Math.cos(a), 32, 32];"
       "C.c2dPath(px, 'stroke', path(rect(-20, -12, 40, 24, m)), 'nonzero',"
       " S({m, lineWidth: 3, dash: [6, 3], strokeStyle: {color: [0, 128, 255, 1]}}))"},
      {"repeat_x_pattern",
       "const tile = new Uint8Array(8 * 8 * 4);"
       "for (let i = 0; i < 64; i++) { const on = ((i % 8) < 4) !== (Math.floor(i / 8) < 4);"
       " tile.set(on ? [200, 0, 0, 255] : [0, 100, 0, 200], i * 4); }"
       "const pattern = C.c2dPattern(tile, 8, 8, 'repeat-x');"
       "C.c2dPath(px, 'fill', path(rect(4, 4, 56, 56)), 'nonzero', S({fillStyle: {pattern, m: [1, 0, 0, 1, 3, 20]}}))"},
      {"shadowed_fill",
       "C.c2dPath(px, 'fill', path(rect(16, 16, 24, 24)), 'nonzero',"
       " S({fillStyle: {color: [255, 0, 0, 1]}, shadow: [0, 0, 0, 0.5, 4, 2, 3]}))"},
  };
  for (const auto& s : scenes) expectGolden(bytes(scene(s.body)), s.name);
}

// Blur is 0, so the edges are exact. The square covers 16 to 39 both ways, and its shadow 18 to 41
// across and 19 to 42 down. Half of 255 is 127.5, which rounds to the expected 128.
TEST_F(CanvasRealmTest, ShadowFallsTwoRightAndThreeDown) {
  auto px =
      bytes(scene("C.c2dPath(px, 'fill', path(rect(16, 16, 24, 24)), 'nonzero',"
                  " S({fillStyle: {color: [255, 0, 0, 1]}, shadow: [0, 0, 0, 0.5, 0, 2, 3]}))"));
  auto alphaAt = [&](int x, int y) { return px[size_t((y * 64 + x) * 4 + 3)]; };
  EXPECT_EQ(alphaAt(41, 42), 128);  // only the shadow: 2 right, 3 down
  // One column past the shadow's last, though in a row it covers.
  EXPECT_EQ(alphaAt(42, 30), 0);
  // The shadow's last row, three below the square's own last row of 39.
  EXPECT_EQ(alphaAt(30, 42), 128);
  EXPECT_EQ(alphaAt(20, 20), 255);  // the shape over its shadow
  EXPECT_EQ(px[size_t((20 * 64 + 20) * 4)], 255);
}

// The matrices include one with no zero among its first four entries: [1, 2, 2, 4] has determinant
// 1 * 4 - 2 * 2 = 0. A gradient that starts and ends at the same point and a path given as a plain
// array must leave the canvas empty too.
TEST_F(CanvasRealmTest, SingularTransformsDrawNothing) {
  const std::string zero = "[0, 0, 0, 0, 0, 0]";
  const std::string cases[] = {
      "C.c2dPath(px, 'stroke', path(rect(4, 4, 40, 40)), 'nonzero', S({m: " + zero + ", lineWidth: 4}))",
      "const p = C.c2dPattern(new Uint8Array([255, 0, 0, 255]), 1, 1, 'repeat');"
      "C.c2dPath(px, 'fill', path(rect(4, 4, 40, 40)), 'nonzero', S({fillStyle: {pattern: p, m: [1, 2, 2, 4, 0, 0]}}))",
      "C.c2dPath(px, 'fill', path(rect(4, 4, 40, 40)), 'nonzero', S({m: " + zero +
          ", fillStyle: {gradient: {kind: 'linear', coords: [0, 0, 64, 0], stops: [[0, 255, 0, 0, 1]]}}}))",
      "C.c2dPath(px, 'fill', path(rect(4, 4, 40, 40)), 'nonzero', S({fillStyle: {gradient: {kind: 'linear',"
      " coords: [9, 9, 9, 9], stops: [[0, 255, 0, 0, 1]]}}}))",
      "C.c2dImage(px, new Uint8Array([255, 0, 0, 255]), 1, 1, 0, 0, 1, 1, 0, 0, 64, 64, S({m: " + zero + "}))",
      "C.c2dPath(px, 'fill', [0, 1, 0, 0, 1, 0, 0, 5, 5], 'nonzero', S({}))",  // not a Float64Array
  };
  // Looks at every byte, so a stray change in any channel of any pixel fails the case.
  for (const auto& body : cases)
    EXPECT_EQ(run("const px = C.canvas2d(64, 64);" + body + "; return px.every(v => v === 0);"), "true") << body;
}

// The operator is pasted in as script source: names need inner quotes, and a bare undefined
// replaces the default that S would supply.
TEST_F(CanvasRealmTest, UnknownCompositeOperationsBlendNormally) {
  auto draw = [&](const std::string& op) {
    return bytes(
        scene("C.c2dPath(px, 'fill', path(rect(0, 0, 40, 40)), 'nonzero', S({fillStyle: {color: [0, 0, 255, 1]}}));"
              "C.c2dPath(px, 'fill', path(rect(20, 20, 40, 40)), 'nonzero', S({op: " +
              op + ", fillStyle: {color: [255, 0, 0, 0.5]}}))"));
  };
  const auto normal = draw("'source-over'");
  EXPECT_EQ(draw("'no-such-op'"), normal);
  EXPECT_EQ(draw("undefined"), normal);
  // Guards the two equalities above: if operators were ignored altogether, those would still hold.
  // The squares overlap from 20 to 39, where destination-over keeps the blue on top.
  EXPECT_NE(draw("'destination-over'"), normal);
}

// Pixels count as a canvas only if they are known as one: neither a fresh array nor a view
// starting 4 bytes into a real canvas will do. A 2 by 2 pattern needs 16 bytes, so 12 are too few,
// and a zero width fails even with 16. In a read-back, NaN is reported as bad dimensions but a
// zero width as a bad buffer.
TEST_F(CanvasRealmTest, ErrorsCarryTheirExactTexts) {
  const struct {
    std::string script;
    std::string message;
  } cases[] = {
      {"C.c2dPath(new Uint8Array(16), 'fill', new Float64Array(0), 'nonzero', S({}))",
       "2d: no context for these pixels"},
      {"C.c2dClip(new Uint8Array(16), new Float64Array(0), 'nonzero')", "2d: no context for these pixels"},
      {"C.c2dPath(C.canvas2d(4, 4).subarray(4), 'fill', new Float64Array(0), 'nonzero', S({}))",
       "2d: no context for these pixels"},
      {"C.c2dImage(new Uint8Array(4), new Uint8Array(4), 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, S({}))",
       "2d: no context for these pixels"},
      {"C.c2dText(new Uint8Array(4), 'fill', 'a', {family: 'DejaVu Sans', size: 10, weight: 400}, 0, 9, undefined, S({}))",
       "2d: no context for these pixels"},
      {"C.c2dEncode(new Uint8Array(4), 0, 0, 'image/png')", "2d: no context for these pixels"},
      {"C.c2dPattern(new Uint8Array(12), 2, 2, 'repeat')", "2d: invalid pattern pixels"},
      {"C.c2dPattern(new Uint8Array(16), 0, 2, 'repeat')", "2d: invalid pattern pixels"},
      {"C.c2dText(C.canvas2d(4, 4), 'fill', 'a', {family: 'DejaVu Sans', size: 10}, 0, 9, undefined,"
       " S({fillStyle: {gradient: {kind: 'linear', coords: [0, 0, 1, 1], stops: []}}}))",
       "2d: gradient text is not available in the native host yet"},
      {"C.c2dRead(new Uint8Array(4), 1, 1, NaN, 0, 1, 1, new Uint8Array(4))", "2d: invalid readback dimensions"},
      {"C.c2dRead(new Uint8Array(4), 1, 1, 0, 0, 0, 1, new Uint8Array(4))", "2d: invalid readback buffer"},
      {"C.paintedPixelReach(new Uint8Array(4), 0.5, 1, 0, 0)", "2d: invalid pixel reach dimensions"},
      {"C.paintedPixelReach(new Uint8Array(4), 2, 2, 0, 0)", "2d: invalid pixel reach buffer"},
  };
  // A script that does not throw answers "no throw", which matches none of the texts.
  for (const auto& c : cases)
    EXPECT_EQ(run("try { " + c.script + "; return 'no throw'; } catch (e) { return e.message; }"), c.message)
        << c.script;
  // Unlike the drawing calls, save and restore pass over unknown pixels without an error.
  EXPECT_EQ(run("C.c2dSave(new Uint8Array(4)); C.c2dRestore(new Uint8Array(4)); return 'quiet';"), "quiet");
}

// A sparse array may claim a length of a billion while holding nothing: the draw state's arrays
// are refused by their length before a single entry is read or a list of that size is made.
TEST_F(CanvasRealmTest, DrawStateArraysLongerThanAnyArgumentAreRefused) {
  const struct {
    const char* name;
    std::string state;
    std::string error;
  } cases[] = {
      {"state matrix", "S({m: huge})",
       "RangeError: 2d: state matrix: 1000000000 entries are more than the 65536 allowed"},
      {"fillStyle colour", "S({fillStyle: {color: huge}})",
       "RangeError: 2d: colour: 1000000000 entries are more than the 65536 allowed"},
      {"dash", "S({dash: huge})", "RangeError: 2d: line dash: 1000000000 entries are more than the 65536 allowed"},
      {"gradient stops", "S({fillStyle: {gradient: {kind: 'linear', coords: [0, 0, 1, 1], stops: huge}}})",
       "RangeError: 2d: gradient stops: 1000000000 entries are more than the 65536 allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is script source that refers to `huge`, so it must be pasted in after that
    // constant. The error's name is compared as well, since script can tell a RangeError from a
    // plain Error.
    EXPECT_EQ(run("const huge = Object.assign([], {length: 1e9}); try { C.c2dPath(C.canvas2d(4, 4), 'fill', "
                  "path(rect(0, 0, 4, 4)), 'nonzero', " +
                  c.state +
                  "); return 'no throw'; } "
                  "catch (e) { return `${e.name}: ${e.message}`; }"),
              c.error);
  }
  // Below the bound an array is read as before: the last of 65536 dash entries counts.
  EXPECT_EQ(run("const dash = Object.assign([], {length: 65536}); dash[65535] = 2; C.c2dPath(C.canvas2d(4, 4), "
                "'stroke', path(rect(0, 0, 4, 4)), 'nonzero', S({dash})); return 'drawn';"),
            "drawn");
}

// Canvas bytes are premultiplied, so reading back divides by alpha: 128 * 255 / 128 = 255, and 64
// * 255 / 128 = 127.5, which rounds to 128. In the second script, byte 28 is where pixel 7 starts,
// well clear of the filled pixels 0 to 3.
TEST_F(CanvasRealmTest, PixelsAreSharedAndReadBackStraight) {
  // Script writes go straight into the canvas and back out of c2dRead unpremultiplied.
  EXPECT_EQ(run("const px = C.canvas2d(1, 1); px.set([128, 64, 0, 128]); const out = new Uint8Array(4);"
                "C.c2dRead(px, 1, 1, 0, 0, 1, 1, out); return out.join(',');"),
            "255,128,0,128");
  // Drawing keeps what script wrote outside the shape, in R,G,B,A order.
  EXPECT_EQ(run("const px = C.canvas2d(8, 1); px.set([1, 2, 3, 255], 28);"
                "C.c2dPath(px, 'fill', path(rect(0, 0, 4, 1)), 'nonzero', S({fillStyle: {color: [255, 0, 0, 1]}}));"
                "return [...px.slice(0, 4), ...px.slice(28)].join(',');"),
            "255,0,0,255,1,2,3,255");
  // A canvas without width is allowed, and drawing on it does nothing rather than throw.
  EXPECT_EQ(run("const px = C.canvas2d(0, 10); C.c2dPath(px, 'fill', path(rect(0, 0, 4, 4)), 'nonzero', S({}));"
                "return px.length;"),
            "0");
  // The product, 1e24 pixels, does not fit in 64 bits, so the size must be refused and not wrap
  // round to a small one.
  EXPECT_EQ(run("try { C.canvas2d(1e12, 1e12); } catch (e) { return e.message; }"), "2d: canvas is too large");
}

// The clips cover columns 0 to 3 and 2 to 7, so only columns 2 and 3 take the first fill. One save
// precedes both clips, so one restore removes both. The last pixel read is column 0 of row 5,
// which the clips had kept empty; it turns opaque only if they are gone.
TEST_F(CanvasRealmTest, ClipsIntersectAndRestoreRemovesThem) {
  EXPECT_EQ(run("const px = C.canvas2d(8, 8); C.c2dSave(px);"
                "C.c2dClip(px, path(rect(0, 0, 4, 8)), 'nonzero'); C.c2dClip(px, path(rect(2, 0, 6, 8)), 'nonzero');"
                "C.c2dPath(px, 'fill', path(rect(0, 0, 8, 8)), 'nonzero', S({}));"
                "const inside = [0, 1, 2, 3, 4].map(x => px[x * 4 + 3]).join(',');"
                "C.c2dRestore(px); C.c2dRestore(px);"  // the second restore has nothing to pop
                "C.c2dPath(px, 'fill', path(rect(0, 4, 8, 4)), 'nonzero', S({}));"
                "return inside + '|' + px[(5 * 8) * 4 + 3];"),
            "0,0,255,255,0|255");
}

}  // namespace
}  // namespace tarvo::realm::canvas
