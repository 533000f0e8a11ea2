// Boolean path operations, simplification and the winding form from a realm script through the
// wasm32 build; the decode cache functions; bad input across the drawing vocabulary; and the
// scripts of drawing_path_scripts.js against Skia's CanvasKit running the same text in node.
#include "drawing_script_support.h"

namespace tarvo::render::testing {
namespace {

// The fixture adds nothing of its own. Each test opens a realm whose prelude text declares shared
// globals, then runs a table of cases, each made of a description, script text and the answer
// wanted as one string. A script's answer is its last expression, usually an array put through
// join, where null turns into empty text: "true,," means true followed by two nulls. The "nothing
// fatal" case looks at the collected stderrText and aborts, so it belongs at the end of its table.
class DrawingPaths : public DrawingScriptTest {};

// Helpers: svg(text) makes a path; cover(path, x0, y0, x1, y1, step) answers a string of 1/0 per
// sample point of the grid (at half steps, off the edges), for comparing with a predicate.
std::string pathHelpers() {
  // cover and expect must walk the grid identically, row by row from y0 and left to right, because
  // their strings are compared character by character; a change to one loop belongs in the other
  // too. With 0, 0, 16, 16, 1 the samples are 0.5, 1.5 up to 15.5 on both axes, giving 256
  // characters. bounds hands _getBounds 16 bytes, room for four 32-bit floats, and answers them
  // joined by spaces, for example "0 0 15 15".
  return drawingHelpers() +
         "function svg(t) { return K.Path.MakeFromSVGString(t); }"
         "function cover(p, x0, y0, x1, y1, step) { var s = '';"
         "  for (var y = y0 + step / 2; y < y1; y += step) for (var x = x0 + step / 2; x < x1; x += step)"
         "    s += p.contains(x, y) ? '1' : '0'; return s; }"
         "function expect(f, x0, y0, x1, y1, step) { var s = '';"
         "  for (var y = y0 + step / 2; y < y1; y += step) for (var x = x0 + step / 2; x < x1; x += step)"
         "    s += f(x, y) ? '1' : '0'; return s; }"
         "function bounds(p) { var at = m._malloc(16); p._getBounds(at); return env.get('f32', at, 4).join(' '); }";
}

TEST_F(DrawingPaths, OperationNamesHaveTheirKinds) {
  auto realm = start("render", 1, drawingHelpers());
  // A class entry holds its kind, then its method names, then its static names, separated by
  // spaces. An enum entry pairs each constant with its number, so renumbering an operation fails
  // here even if the name survives.
  const std::string expected =
      "var expected = {"
      "  Path: ['class', '_makeCombined _makeSimplified makeAsWinding', 'MakeFromOp'],"
      "  PathOp: ['enum', 'Difference:0 Intersect:1 Union:2 XOR:3 ReverseDifference:4'],"
      "  getDecodeCacheLimitBytes: ['function'], setDecodeCacheLimitBytes: ['function'],"
      "  getDecodeCacheUsedBytes: ['function'] };";
  // The text declaring the expected variable has to come before namesCheck, which works on it. The
  // wanted answer is the empty string.
  expectAll(realm, {{"every name present with its kind", expected + namesCheck, ""}});
}

// CanvasKit 0.42's answers: results take the even-odd rule, cover exactly the
// combined area, are empty (not null) when nothing is left, and are null for paths holding
// points that are not numbers; simplify and the winding form keep the filled area.
TEST_F(DrawingPaths, OperationsCombineTheFilledAreas) {
  // Square a spans 0 to 10 and b spans 5 to 15, so they share the square from 5 to 10. inA tests
  // no lower bound because the sampled grid starts at 0.5; moving a would make that predicate
  // wrong. At step 1 the 256 samples hold 175 ones for Union, 25 for Intersect, 150 for XOR and 75
  // for each difference. Samples fall on halves, so none lies on an edge where contains could go
  // either way.
  auto realm = start("render", 1,
                     pathHelpers() +
                         "var a = svg('M0 0 L10 0 L10 10 L0 10 Z'), b = svg('M5 5 L15 5 L15 15 L5 15 Z');"
                         "function inA(x, y) { return x < 10 && y < 10; }"
                         "function inB(x, y) { return x > 5 && y > 5 && x < 15 && y < 15; }");
  // The rules array pairs with the operation names by position, so both lists must keep one order.
  // For the circles, centred at x 0 and 10 with radius 10, the lens at x = 5 reaches √75 ≈ 8.66,
  // hence the probes at 8.6 and 8.7. The star's middle is wound twice: filled under the winding
  // rule, a hole under even-odd. w is therefore simplified before setFillType changes the star,
  // while eo and aw come after it. The cache case puts back 33554432, which is 32 × 1024 × 1024,
  // so the limit ends as it began.
  expectAll(
      realm,
      {
          {"each operation covers what it combines, under the even-odd rule",
           "var rules = [function (p, q) { return p && !q; }, function (p, q) { return p && q; },"
           "  function (p, q) { return p || q; }, function (p, q) { return p !== q; },"
           "  function (p, q) { return q && !p; }];"
           "['Difference', 'Intersect', 'Union', 'XOR', 'ReverseDifference'].map(function (name, i) {"
           "  var r = K.Path.MakeFromOp(a, b, K.PathOp[name]), r2 = a._makeCombined(b, K.PathOp[name]);"
           "  var want = expect(function (x, y) { return rules[i](inA(x, y), inB(x, y)); }, 0, 0, 16, 16, 1);"
           "  return name + ':' + (cover(r, 0, 0, 16, 16, 1) === want) + (cover(r2, 0, 0, 16, 16, 1) === want) +"
           "    r.getFillType().value; }).join(' ')",
           "Difference:truetrue1 Intersect:truetrue1 Union:truetrue1 XOR:truetrue1 ReverseDifference:truetrue1"},
          {"bounds of results",
           "[bounds(K.Path.MakeFromOp(a, b, K.PathOp.Union)), bounds(K.Path.MakeFromOp(a, b, K.PathOp.Intersect)),"
           " bounds(K.Path.MakeFromOp(a, b, K.PathOp.Difference))].join('|')",
           "0 0 15 15|5 5 10 10|0 0 10 10"},
          {"nothing left is an empty path, not null",
           "var far = svg('M20 20 L30 20 L30 30 Z'), e = K.Path.MakeFromOp(a, far, K.PathOp.Intersect);"
           "[e !== null, e.isEmpty(), a._makeCombined(a, K.PathOp.XOR).isEmpty(), a._makeCombined(a, K.PathOp.Difference).isEmpty(),"
           " svg('M0 0 L10 0')._makeSimplified().isEmpty()].join()",
           "true,true,true,true,true"},
          {"circles combine within a fiftieth of a unit of the true outline",
           "var one = svg('M0 -10 A10 10 0 1 1 0 10 A10 10 0 1 1 0 -10 Z');"
           "var two = svg('M10 -10 A10 10 0 1 1 10 10 A10 10 0 1 1 10 -10 Z');"
           "var lens = one._makeCombined(two, K.PathOp.Intersect);"
           "[lens.contains(5, 8.6), lens.contains(5, 8.7), lens.contains(0.05, 0), lens.contains(-0.05, 0),"
           " lens.contains(9.95, 0), lens.contains(10.05, 0)].join()",
           "true,false,true,false,true,false"},
          {"a star in one stroke simplified under each rule, and its winding form",
           "var star = svg('M30 4 L46.5 54.3 L3.4 23.2 L56.6 23.2 L13.5 54.3 Z');"
           "var w = star._makeSimplified(); star.setFillType(K.FillType.EvenOdd); var eo = star._makeSimplified();"
           "var aw = star.makeAsWinding();"
           "[w.contains(30, 32), eo.contains(30, 32), aw.contains(30, 32), aw.getFillType().value,"
           " eo.contains(30, 8), aw.contains(30, 8), eo.getFillType().value].join()",
           "true,false,false,0,true,true,1"},
          {"a winding path is its own winding form; nested even-odd squares keep their hole",
           "var n = svg('M0 0 L30 0 L30 30 L0 30 Z M10 10 L20 10 L20 20 L10 20 Z'); var same = n.makeAsWinding();"
           "n.setFillType(K.FillType.EvenOdd); var hole = n.makeAsWinding();"
           "[same.toSVGString() === n.toSVGString(), hole.getFillType().value, hole.contains(15, 15), hole.contains(5, 15),"
           " n.contains(15, 15)].join()",
           "true,0,false,true,false"},
          {"paths holding points that are not numbers give null",
           "var nan = K.Path._MakeFromCmds(env.f32([0, 0, 0, 1, NaN, 5, 1, 5, 5, 5]), 10);"
           "var fromNaN = K.Path.MakeFromOp(a, nan, K.PathOp.Union);"
           "[nan.isEmpty() || fromNaN === null, nan._makeSimplified(), nan.makeAsWinding()].join()",
           "true,,"},
          {"the decode cache: 32 MiB at first, setting answers the limit replaced, nothing cached",
           "[K.getDecodeCacheLimitBytes(), K.setDecodeCacheLimitBytes(1000), K.getDecodeCacheLimitBytes(),"
           " K.setDecodeCacheLimitBytes(33554432), K.getDecodeCacheUsedBytes()].join()",
           "33554432,33554432,1000,1000,0"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// Bad input across the vocabulary: each call answers what CanvasKit answers (null, an empty
// result, nothing drawn) or throws a script error; none crashes the module or hangs it (the test's
// time is bounded by its ctest timeout).
TEST_F(DrawingPaths, BadInputIsRefusedOrThrows) {
  // surface answers an array: the surface itself, its canvas and the address of its pixels. The
  // cases share this one canvas, so those that look at pixels clear it to white first, and those
  // that change the matrix do so between save and restore.
  auto realm =
      start("render", 1,
            pathHelpers() +
                "var sc = surface(16, 16), c = sc[1], px = sc[2], red = new K.Paint(); red.setColorInt(0xffff0000);"
                "var sq = svg('M0 0 L10 0 L10 10 L0 10 Z');");
  // Each geometry step clears to white, draws, and gives 'r' only when the pixel at (8, 8) is
  // exactly opaque red; the two hits are steps six and ten. The polygon needs 10 MB of verbs and
  // 80 MB of points, two 4-byte floats each. Both blocks are allocated before the typed arrays are
  // made, since growing wasm memory detaches views of the old buffer. Its points lie on a circle
  // of radius 6 around (8, 8), so the centre turns red while (1, 1), about 9 units away, stays
  // white. The two refused operations add the trailing "||".
  expectAll(
      realm,
      {
          {"wrong argument counts and types throw TypeError",
           "[err(function () { sq._makeCombined(sq); }), err(function () { K.Path.MakeFromOp(sq, 3, K.PathOp.Union); }),"
           " err(function () { c._drawPath(sq); }), err(function () { c._drawPath(red, sq); }),"
           " err(function () { c._drawRect4f(1, 2, 3, 4); }), err(function () { K.Surface._makeRasterDirect(7, px, 64); }),"
           " err(function () { new K.PathBuilder(1, 2, 3); })].join()",
           "TypeError,TypeError,TypeError,TypeError,TypeError,TypeError,TypeError"},
          {"an operation number outside the enumeration answers a path, as CanvasKit does",
           "var odd = sq._makeCombined(sq, 9); [odd !== null, odd.isEmpty()].join()", "true,true"},
          {"deleted objects used again throw Error",
           "var gone = svg('M0 0 L1 1 L0 1 Z'); gone.delete(); var pg = new K.Paint(); pg.delete();"
           "var t = surface(2, 2); t[0].delete(); var rec = new K.PictureRecorder();"
           "var rc = rec._beginRecording(env.f32([0, 0, 4, 4]), false); var pic = rec.finishRecordingAsPicture();"
           "[err(function () { K.Path.MakeFromOp(sq, gone, K.PathOp.Union); }), err(function () { gone._makeSimplified(); }),"
           " err(function () { c._drawPath(sq, pg); }), err(function () { t[1]._drawPaint(red); }),"
           " err(function () { rc._drawPaint(red); })].join()",
           "Error,Error,Error,Error,Error"},
          // CanvasKit draws nothing for each of these but two: a rounded rectangle whose radius is
          // not a number is drawn as a plain rectangle, and a paint fills the clip whatever the matrix.
          {"not-a-number and infinite geometry draws what CanvasKit draws (the centre pixel after each)",
           "var steps = ["
           " function () { c._drawRect(env.f32([NaN, 0, 16, 16]), red); },"
           " function () { c._drawRect4f(0, 0, Infinity, 16, red); },"
           " function () { c._drawCircle(8, 8, NaN, red); },"
           " function () { c._drawLine(0, 0, Infinity, NaN, red); },"
           " function () { c._drawPath(K.Path._MakeFromCmds(env.f32([0, 0, 0, 1, NaN, 5, 1, 5, 5, 5]), 10), red); },"
           " function () { c._drawRRect(env.f32([0, 0, 16, 16, NaN, 1, 1, 1, 1, 1, 1, 1]), red); },"
           " function () { c._drawOval(env.f32([0, 0, -Infinity, 16]), red); },"
           " function () { var w = red.copy(); w.setStrokeWidth(4); c._drawPoints(K.PointMode.Lines, env.f32([0, 0, NaN, 16]), 2, w); },"
           " function () { c.save(); c.scale(Infinity, 1); c._drawRect(env.f32([0, 0, 16, 16]), red); c.restore(); },"
           " function () { c.save(); c.translate(NaN, 0); c._drawPaint(red); c.restore(); }];"
           "steps.map(function (f) { c._clear(env.f32([1, 1, 1, 1])); f(); return memPixel(px, 16, 8, 8) === '255 0 0 255' ? 'r' : '-'; }).join('')",
           "-----r---r"},
          {"a 100000 × 100000 surface is refused with null",
           "var big = info(100000, 100000);"
           "[K.Surface._makeRasterDirect(big, px, 400000), c._makeSurface(big), sc[0]._makeSurface(big)].join()",
           ",,"},
          {"a polygon of 10 million verbs is built and drawn; operations on it are refused with null",
           "var n = 10000000, verbs = m._malloc(n), pts = m._malloc(8 * n);"
           "var vv = new Uint8Array(mem(), verbs, n); vv.fill(K.LINE_VERB); vv[0] = K.MOVE_VERB;"
           "var pp = new Float32Array(mem(), pts, 2 * n); for (var i = 0; i < n; i++) { var a = 2 * Math.PI * i / n;"
           "  pp[2 * i] = 8 + 6 * Math.cos(a); pp[2 * i + 1] = 8 + 6 * Math.sin(a); }"
           "var huge = K.Path._MakeFromVerbsPointsWeights(verbs, n, pts, n, 0, 0);"
           "c._clear(env.f32([1, 1, 1, 1])); c._drawPath(huge, red);"
           "[huge.countPoints(), memPixel(px, 16, 8, 8), memPixel(px, 16, 1, 1), K.Path.MakeFromOp(huge, sq, K.PathOp.Union),"
           " huge._makeSimplified()].join('|')",
           "10000000|255 0 0 255|255 255 255 255||"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// The tables above carry their wanted answers as literals. Here they come from the library's own
// run of the same script text, so this file holds no answer to update when those scripts change.
TEST_F(DrawingPaths, PathScriptsMatchTheLibrary) {
  expectScriptsMatchLibrary("drawing_path_scripts.js", "drawingPathScripts", 19);
}

}  // namespace
}  // namespace tarvo::render::testing
