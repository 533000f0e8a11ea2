// The effect half of the drawing vocabulary from a realm script through the wasm32 build: the
// names with their kinds, effects reaching the pixels through the paint setters, runtime effect
// reflection, path queries and path data answering as CanvasKit answers, bad input, and the
// drawing scripts of drawing_effect_scripts.js against Skia's CanvasKit.
#include "drawing_script_support.h"

namespace tarvo::render::testing {
namespace {

// Runs JavaScript expressions inside a wasm realm and compares the text each one yields with a
// fixed answer. A test starts its own realm from the shared drawing helpers, often with extra
// setup script appended, then gives `expectAll` rows made of a label, an expression and the
// expected string. Names declared in the setup script, such as a surface, a paint or a path, stay
// visible to the rows of that test, so a row that changes a shared object has to put it back or
// repaint before sampling. Arguments and results that are arrays travel through the wasm heap as
// addresses, which the scripts read back with typed array views. The last test compares whole
// drawings instead of single answers.
class DrawingEffectBindings : public DrawingScriptTest {};

// A table in script form says what each name must be, and the `namesCheck` snippet appended to it
// walks that table. An empty string is the passing answer. For a class the second entry lists
// methods called on an instance and the third those called on the class itself: `getUniformCount`
// is used on an effect object below, while `_Make` is used on `K.RuntimeEffect`.
TEST_F(DrawingEffectBindings, TheEffectNamesHaveTheirKinds) {
  // The helpers alone are enough here, because the table and its check arrive together as a single
  // expression.
  auto realm = start("render", 1, drawingHelpers());
  // Adjacent literals join into one script line, so a name list split across two literals needs
  // the trailing space inside the first; without it two names would run together and be looked up
  // as one. Enum entries are written as name:value pairs, which pins the numbers as well as the
  // names. A class entry is not the full member list: the other fixture's table names different
  // members of `Shader`, `ColorFilter`, `ImageFilter` and `PathEffect`.
  const std::string check =
      "var expected = {"
      "  Shader: ['class', '', '_MakeColor _MakeLinearGradient _MakeRadialGradient _MakeSweepGradient "
      "_MakeTwoPointConicalGradient'],"
      "  ColorFilter: ['class', '', '_MakeBlend MakeCompose _makeMatrix MakeLuma'],"
      "  ImageFilter: ['class', '', 'MakeBlend MakeBlur MakeColorFilter MakeCompose _MakeDropShadow "
      "_MakeDropShadowOnly _MakeMatrixTransformCubic _MakeMatrixTransformOptions MakeOffset'],"
      "  MaskFilter: ['class', '', 'MakeBlur'], PathEffect: ['class', '', '_MakeDash'], Blender: ['class', '', 'Mode'],"
      "  RuntimeEffect: ['class', '_makeShader _makeShaderWithChildren _makeBlender getUniformCount "
      "getUniformFloatCount getUniformName getUniform', '_Make _MakeForBlender'],"
      "  Paint: ['class', 'setBlender setColorFilter setImageFilter setMaskFilter setPathEffect setShader'],"
      "  Canvas: ['class', '_drawShadow _drawPatch'], Picture: ['class', '_makeShader'],"
      "  Path: ['class', 'contains makeDashed _makeTrimmed _makeStroked toSVGString toCmds _computeTightBounds', "
      "'CanInterpolate MakeFromSVGString MakeFromPathInterpolation'],"
      "  PathBuilder: ['class', '_arcToRotated _arcToTangent _rArcTo contains'],"
      "  BlurStyle: ['enum', 'Normal:0 Solid:1 Outer:2 Inner:3'],"
      "  ColorChannel: ['enum', 'Red:0 Green:1 Blue:2 Alpha:3'],"
      "  FilterMode: ['enum', 'Nearest:0 Linear:1'], MipmapMode: ['enum', 'None:0 Nearest:1 Linear:2'],"
      "  Path1DEffect: ['enum', 'Translate:0 Rotate:1 Morph:2'],"
      "  PathOp: ['enum', 'Difference:0 Intersect:1 Union:2 XOR:3 ReverseDifference:4'],"
      "  rt_effect: ['constant', true], MOVE_VERB: ['constant', 0], LINE_VERB: ['constant', 1],"
      "  QUAD_VERB: ['constant', 2], CONIC_VERB: ['constant', 3], CUBIC_VERB: ['constant', 4],"
      "  CLOSE_VERB: ['constant', 5], ShadowTransparentOccluder: ['constant', 1],"
      "  ShadowGeometricOnly: ['constant', 2], ShadowDirectionalLight: ['constant', 4] };" +
      namesCheck;
  // Two members are probed on their own, outside the table. The field order of
  // `RuntimeEffectUniform` is pinned as a joined string, so swapping two fields fails even though
  // all four names would still be there. The reflection test below reads these fields by name from
  // what `getUniform` returns.
  expectAll(realm, {{"every effect name present with its kind", check, ""},
                    {"_computeTonalColors is a function", "typeof K._computeTonalColors", "function"},
                    {"RuntimeEffectUniform is a record member naming its fields in order",
                     "K.RuntimeEffectUniform.fields.join()", "columns,rows,slot,isInteger"}});
}

// Effects set on a paint reach the pixels; clearing a slot with null takes them away again.
TEST_F(DrawingEffectBindings, EffectsOnThePaintReachThePixels) {
  // `surface` returns an array whose second element is the canvas and third the address of its
  // pixels; `at` passes the width 20 along because `memPixel` needs it to find a row. The paint
  // `p` is opaque red and shared by several rows, so a row that puts an effect on it must set that
  // slot back to null, or the effect would leak into later draws. Rows needing another colour or a
  // stroke create their own paint.
  auto realm = start("render", 1,
                     drawingHelpers() +
                         "var sc = surface(20, 10), c = sc[1], px = sc[2];"
                         "var p = new K.Paint(); p._setColor(env.f32([1, 0, 0, 1]), null);"
                         "function at(x, y) { return memPixel(px, 20, x, y); }");
  // Sampling is at pixel centres, which explains the gradient numbers: x = 0 sits at 0.5/20 =
  // 0.025, so green is 0.025 * 255, about 6, and blue about 249. The matrix has four rows of five,
  // and the 1 opening the third row feeds red into blue. The dash is 4 on and 4 off, so x = 1 and
  // 9 are inked and 5 is a gap. The blur row accepts a range just outside the edge at x = 8, but
  // demands pure white at x = 0, more than three sigmas (6 pixels) away.
  expectAll(realm,
            {
                {"a linear gradient shader from blue to green across the surface",
                 "var s = K.Shader._MakeLinearGradient(env.f32([0, 0, 20, 0]), env.f32([0, 0, 1, 1, 0, 1, 0, 1]),"
                 "  K.ColorType.RGBA_F32, 0, 2, K.TileMode.Clamp, 0, 0, null);"
                 "p.setShader(s); c._drawPaint(p); var r = [at(0, 5), at(19, 5)]; p.setShader(null); c._drawPaint(p);"
                 "r.push(at(10, 5)); r.join('|')",
                 "0 6 249 255|0 249 6 255|255 0 0 255"},
                {"a matrix colour filter swaps red into blue",
                 "var f = K.ColorFilter._makeMatrix(env.f32([0,0,0,0,0, 0,0,0,0,0, 1,0,0,0,0, 0,0,0,1,0]));"
                 "p.setColorFilter(f); c._drawPaint(p); p.setColorFilter(null); at(3, 3)",
                 "0 0 255 255"},
                {"a blend-mode blender multiplies, as setBlendMode does",
                 "c._clear(env.f32([0.5, 1, 1, 1])); var q = new K.Paint(); q._setColor(env.f32([1, 0.5, 1, 1]), null);"
                 "q.setBlender(K.Blender.Mode(K.BlendMode.Multiply)); c._drawPaint(q); at(3, 3)",
                 "128 128 255 255"},
                {"an offset image filter moves the draw",
                 "c._clear(env.f32([1, 1, 1, 1])); p.setImageFilter(K.ImageFilter.MakeOffset(10, 0, null));"
                 "c._drawRect(env.f32([0, 0, 5, 10]), p); p.setImageFilter(null); [at(2, 5), at(12, 5)].join('|')",
                 "255 255 255 255|255 0 0 255"},
                {"a dash leaves gaps in a stroked line",
                 "c._clear(env.f32([1, 1, 1, 1])); var d = new K.Paint(); d.setStyle(K.PaintStyle.Stroke);"
                 "d.setStrokeWidth(4); d.setPathEffect(K.PathEffect._MakeDash(env.f32([4, 4]), 2, 0));"
                 "c._drawLine(0, 5, 20, 5, d); [at(1, 5), at(5, 5), at(9, 5)].join('|')",
                 "0 0 0 255|255 255 255 255|0 0 0 255"},
                {"a blur mask filter spreads coverage past the shape's edge",
                 "c._clear(env.f32([1, 1, 1, 1])); var b = new K.Paint(); b.setMaskFilter(K.MaskFilter.MakeBlur("
                 "K.BlurStyle.Normal, 2, true)); c._drawRect(env.f32([8, 0, 12, 10]), b); var v = at(6, 5).split(' ');"
                 "[v[0] > 0 && v[0] < 255, at(0, 5)].join('|')",
                 "true|255 255 255 255"},
            });
}

// The program registry's effects answer their uniforms as CanvasKit's reflection does; a
// block of the wrong size makes no shader; source text makes no effect.
TEST_F(DrawingEffectBindings, RuntimeEffectsReflectTheirPrograms) {
  // The effect `e` comes from `K.p1()` and serves all the rows. Its uniform block is sized from
  // reflection, 4 bytes per float, so the rows need no hard-coded block size and keep working if
  // the program gains a uniform.
  auto realm = start("render", 1, drawingHelpers() + "var e = K.p1();");
  // Uniforms are looked up by name, so their order may change. `Array.join` prints null as
  // nothing, hence ",," for three refusals. In the second makeShader call the block is one float
  // short; in the first the size is right and the missing child is the reason. In the source text
  // row the array elements run left to right, so `said` is joined after both calls have reported,
  // giving "string string". The child row stores the address of plain heap bytes where a shader is
  // expected. Index `getUniformCount()` is the first one past the end.
  expectAll(
      realm,
      {
          {"the ripple effect's uniforms, by name and layout",
           "var n = e.getUniformCount(), names = [], fl = e.getUniformFloatCount();"
           "for (var i = 0; i < n; i++) names.push(e.getUniformName(i));"
           "var u = e.getUniform(names.indexOf('in_origin'));"
           "[names.indexOf('in_touch') >= 0, names.indexOf('in_progress') >= 0, u.columns, u.rows, u.isInteger,"
           " fl * 4 >= n * 4].join()",
           "true,true,2,1,false,true"},
          {"uniform slots follow each other in floats",
           "var last = -1, ok = true; for (var i = 0; i < e.getUniformCount(); i++) { var u = e.getUniform(i);"
           "  if (u.slot <= last) ok = false; last = u.slot; } ok",
           "true"},
          {"the ripple samples a child: without one, or as a blender, it makes nothing",
           "var bytes = 4 * e.getUniformFloatCount(), at = m._malloc(bytes); new Uint8Array(mem(), at, bytes).fill(0);"
           "[e._makeShader(at, bytes, false, 0), e._makeShader(at, bytes - 4, false, 0),"
           " e._makeBlender(at, bytes, false)].join()",
           ",,"},
          {"source text compiles to nothing here: null, the reason to onError, a TypeError without it",
           "var said = []; function log(text) { said.push(typeof text); }"
           "[K.RuntimeEffect._Make('half4 main(float2 p) { return half4(1); }', {onError: log}),"
           " K.RuntimeEffect._MakeForBlender('half4 main(half4 s, half4 d) { return s; }', {onError: log}),"
           " said.join(' '), err(function () { K.RuntimeEffect._Make('half4 main(float2 p) { return half4(1); }', {}); })]"
           ".join()",
           ",,string string,TypeError"},
          {"a child that is not a shader is refused",
           "var bytes = 4 * e.getUniformFloatCount(), at = m._malloc(bytes), kids = m._malloc(4);"
           "new Uint32Array(mem(), kids, 1)[0] = at;"
           "try { e._makeShaderWithChildren(at, bytes, false, kids, 1, 0); 'made' } catch (x) { x.constructor.name }",
           "TypeError"},
          {"uniforms past the end are refused",
           "try { e.getUniformName(e.getUniformCount()); 'named' } catch (x) { x.constructor.name }", "TypeError"},
      });
}

// Path queries and path data, against CanvasKit 0.42's answers for the same
// calls.
TEST_F(DrawingEffectBindings, PathQueriesAnswerAsTheLibrary) {
  // `square` is the 10 by 10 closed path reused by the containment, interpolation and stroke rows,
  // so no row may alter it; the even-odd row changes the fill type of its own path instead.
  // `rect4` reads four floats from a heap address and rounds them to three decimals. The unary
  // plus turns the rounded text back into a number, so whole values print as 50 and not 50.000.
  auto realm = start("render", 1,
                     drawingHelpers() +
                         "var square = K.Path.MakeFromSVGString('M0 0 L10 0 L10 10 L0 10 Z');"
                         "function rect4(at) { return Array.from(new Float32Array(mem(), at, 4)).map(function (v) {"
                         "  return +v.toFixed(3); }).join(' '); }");
  // Both nested squares wind the same way, so their middle counts 2: inside by winding, outside
  // under even-odd. Text output spells out the closing edge as a line before Z, while the command
  // list just ends in verb 5. Interpolating at 0.25 gives 10 * 0.25 + 20 * 0.75 = 17.5. Trim
  // fractions span all contours: the total length is 40 + 10 = 50, so 0.1 to 0.5 runs from 5 to
  // 25, that is from (5,0) to (5,10). With dash phase 1 the last dash starts at 39 and joins the
  // first across the corner, giving "M0 1L0 0L2 0".
  expectAll(
      realm,
      {
          {"contains: corners and edges are inside, points just outside are not",
           "[[0,0],[10,10],[5,0],[10,5],[5,5],[10.0001,5],[0,10],[-0.0001,5]].map(function (q) {"
           "  return square.contains(q[0], q[1]); }).join(' ')",
           "true true true true true false true false"},
          {"contains under even-odd: the hole of two nested squares is outside",
           "var two = K.Path.MakeFromSVGString('M0 0 H20 V20 H0 Z M5 5 H15 V15 H5 Z'); var w = two.contains(10, 10);"
           "two.setFillType(K.FillType.EvenOdd); [w, two.contains(10, 10), two.contains(2, 2)].join()",
           "true,false,true"},
          {"tight bounds of curves leave out the control points, bounds keep them",
           "var t = K.Path.MakeFromSVGString('M0 0 C 10 20 20 -10 30 0 Q 40 20 50 0'), o = m._malloc(16);"
           "t._computeTightBounds(o); var a = rect4(o); t._getBounds(o); a + '|' + rect4(o)",
           "0 -2.104 50 10|0 -10 50 20"},
          {"path data text out", "K.Path.MakeFromSVGString('M10 10.5 L20.25 -3 Q1 2 3 4 C1 2 3 4 5 6 Z').toSVGString()",
           "M10 10.5L20.25 -3Q1 2 3 4C1 2 3 4 5 6L10 10.5Z"},
          {"path data text in: relative commands, implicit lines, numbers run together",
           "K.Path.MakeFromSVGString('M1 1e2L.5-.5l1.5.5').toSVGString() + '|' +"
           "K.Path.MakeFromSVGString('m 10 10 20 0 v 5 h -5 z l 1 1').toSVGString()",
           "M1 100L0.5 -0.5L2 0|M10 10L30 10L30 15L25 15L10 10ZM10 10L11 11"},
          {"malformed data is null; empty data an empty path; a line first starts at the origin",
           "[K.Path.MakeFromSVGString('M0 0 Lx'), K.Path.MakeFromSVGString('M0 0 A 1 1 0 2 0 5 5'),"
           " K.Path.MakeFromSVGString('').isEmpty(), K.Path.MakeFromSVGString('L 5 5').toSVGString()].join()",
           ",,true,M0 0L5 5"},
          {"command lists out",
           "K.Path.MakeFromSVGString('M10 10.5 L20 -3 Q1 2 3 4 C1 2 3 4 5 6 Z').toCmds().join(' ')",
           "0 10 10.5 1 20 -3 2 1 2 3 4 4 1 2 3 4 5 6 5"},
          {"interpolation: weight 1 is the start, 0.25 mostly the end; other verbs cannot",
           "var a = K.Path.MakeFromSVGString('M0 0 L10 0 L10 10'), b = K.Path.MakeFromSVGString('M0 0 L20 0 L20 20');"
           "[K.Path.CanInterpolate(a, b), K.Path.MakeFromPathInterpolation(a, b, 0.25).toSVGString(),"
           " K.Path.MakeFromPathInterpolation(a, b, 1).toSVGString(),"
           " K.Path.CanInterpolate(a, square), K.Path.MakeFromPathInterpolation(a, square, 0.5)].join()",
           "true,M0 0L17.5 0L17.5 17.5,M0 0L10 0L10 10,false,"},
          {"a tangent arc: the line to where the arc starts, the arc ends on the second line",
           "var b = new K.PathBuilder(); b._moveTo(0, 0); b._arcToTangent(50, 0, 50, 50, 20); var q = b.snapshot();"
           "var pt = m._malloc(8); q._getPoint(1, pt); var s = Array.from(new Float32Array(mem(), pt, 2)).join(' ');"
           "q._getPoint(q.countPoints() - 1, pt); s + '|' + Array.from(new Float32Array(mem(), pt, 2)).map(function (v) {"
           "  return +v.toFixed(3); }).join(' ') + '|' + b.contains(40, 5) + '|' + b.contains(-1, -1)",
           "30 0|50 20|true|false"},
          {"an elliptical arc ends where asked; a zero radius is a line",
           "var b = new K.PathBuilder(); b._moveTo(0, 0); b._arcToRotated(10, 20, 30, true, false, 80, 80);"
           "var pt = m._malloc(8), q = b.snapshot(); q._getPoint(q.countPoints() - 1, pt);"
           "var end = Array.from(new Float32Array(mem(), pt, 2)).join(' ');"
           "b._rArcTo(0, 5, 0, false, true, 10, 0); end + '|' + b.snapshot().toSVGString().slice(-6)",
           "80 80|L90 80"},
          {"trims: a part, the rest (from the end fraction on, then the start), nothing when nothing changes",
           "var sq = K.Path.MakeFromSVGString('M0 0 L10 0 L10 10 L0 10 Z M20 0 L30 0');"
           "function t(a, b, c) { var r = sq._makeTrimmed(a, b, c); return r ? r.toSVGString() : String(r); }"
           "[t(0.1, 0.5, false), t(0.1, 0.5, true), t(0.5, 0.1, false), t(0, 1, false), t(-1, 2, false),"
           " t(0.5, 0.5, true), t(NaN, 1, false)].join('|')",
           "M5 0L10 0L10 10L5 10|M5 10L0 10L0 0M20 0L30 0M0 0L5 0||null|null|null|null"},
          {"dashes: per contour, the dash under a closed contour's start last (joined when the last runs to the end)",
           "var sq = K.Path.MakeFromSVGString('M0 0 L10 0 L10 10 L0 10 Z M20 0 L30 0');"
           "function d(a, b, c) { var r = sq.makeDashed(a, b, c); return r ? r.toSVGString() : String(r); }"
           "[d(3, 2, 0), d(3, 2, 1), d(0, 0, 0), d(-1, 2, 0)].join('|')",
           "M5 0L8 0M10 0L10 0L10 3M10 5L10 8M10 10L10 10L7 10M5 10L2 10M0 10L0 10L0 7M0 5L0 2M0 0L3 0M20 0L23 0M25 0L28 0|"
           "M4 0L7 0M9 0L10 0L10 2M10 4L10 7M10 9L10 10L8 10M6 10L3 10M1 10L0 10L0 8M0 6L0 3M0 1L0 0L2 0M20 0L22 0M24 0L27 0"
           "M29 0L30 0|null|null"},
          {"strokes of no width are null; a stroked square covers its edge band and not its middle",
           "var o = square._makeStroked({width: 2, miter_limit: 4, join: K.StrokeJoin.Miter, cap: K.StrokeCap.Butt,"
           " precision: 1});"
           "[square._makeStroked({width: 0, miter_limit: 4, join: K.StrokeJoin.Miter, cap: K.StrokeCap.Butt, precision: 1}),"
           " o.contains(-0.9, -0.9), o.contains(5, 0.5), o.contains(5, 5), o.contains(11.1, 5)].join()",
           ",true,true,false,false"},
          {"tonal shadow colours, as CanvasKit computes them",
           "var a = env.f32([0.2, 0.3, 0.4, 0.5]), s = env.f32([0.8, 0.5, 0.1, 0.25]); K._computeTonalColors(a, s);"
           "Array.from(new Float32Array(mem(), a, 4)).concat(Array.from(new Float32Array(mem(), s, 4)))"
           ".map(function (v) { return v.toFixed(4); }).join(' ')",
           "0.0000 0.0000 0.0000 0.5020 0.4902 0.3059 0.0588 0.5333"},
      });
}

// Wrong argument types and counts, null where an object is needed, deleted objects, NaN and
// huge numbers: a thrown script error or CanvasKit's null, never a crash.
TEST_F(DrawingEffectBindings, BadInputThrowsOrIsRefused) {
  // `kind` reduces a call to one word: "null" for a null result, the `typeof` for another value,
  // or the constructor name of what was thrown. That keeps a refusal by null distinct from a
  // thrown error, which a plain join would not show. `cols` holds two RGBA colours, red and blue,
  // matching the colour count of 2 that most gradient rows pass.
  auto realm = start("render", 1,
                     drawingHelpers() +
                         "function kind(f) { try { var r = f(); return r === null ? 'null' : typeof r; }"
                         "  catch (x) { return x.constructor.name; } }"
                         "var cols = env.f32([1, 0, 0, 1, 0, 0, 1, 1]);");
  // Each gradient call breaks one thing: a count of 1, a NaN coordinate, a local matrix with two
  // zero rows, and a sweep from 90 back to 10. Dash arrays fail for an odd count or a zero sum.
  // The dash limit is tested from both sides: a length of 1e7 with period 2 needs 5 million dashes
  // and is null, with period 20 it needs 500,000 and succeeds. The big path has 1 + 2 * 500000 =
  // 1000001 points, and a trailing q without coordinates voids all of it. The crash row passes by
  // reaching 'drawn'; no pixel is read.
  expectAll(
      realm,
      {
          {"wrong counts and types",
           "[kind(function () { return K.ImageFilter.MakeBlur(1, 1); }),"
           " kind(function () { return K.ImageFilter.MakeColorFilter(null, null); }),"
           " kind(function () { return new K.Paint().setShader(new K.Paint()); }),"
           " kind(function () { return K.MaskFilter.MakeBlur(9, 1, true); }),"
           " kind(function () { return K.Blender.Mode(99); })].join()",
           "TypeError,TypeError,TypeError,TypeError,TypeError"},
          {"deleted effects cannot be used again",
           "var f = K.ColorFilter.MakeLuma(); f.delete();"
           "kind(function () { return new K.Paint().setColorFilter(f); })",
           "Error"},
          {"gradients with one colour, NaN geometry or a singular local matrix are null",
           "[kind(function () { return K.Shader._MakeLinearGradient(env.f32([0, 0, 1, 0]), cols, K.ColorType.RGBA_F32,"
           "   0, 1, K.TileMode.Clamp, 0, 0, null); }),"
           " kind(function () { return K.Shader._MakeLinearGradient(env.f32([NaN, 0, 1, 0]), cols, K.ColorType.RGBA_F32,"
           "   0, 2, K.TileMode.Clamp, 0, 0, null); }),"
           " kind(function () { return K.Shader._MakeRadialGradient(0, 0, 5, cols, K.ColorType.RGBA_F32, 0, 2,"
           "   K.TileMode.Clamp, 0, env.f32([0, 0, 0, 0, 0, 0, 0, 0, 1]), null); }),"
           " kind(function () { return K.Shader._MakeSweepGradient(0, 0, cols, K.ColorType.RGBA_F32, 0, 2,"
           "   K.TileMode.Clamp, 90, 10, 0, 0, null); })].join()",
           "null,null,null,null"},
          {"a picture shader over an empty tile is null; over a huge one it is made (scaled down)",
           "var rec = new K.PictureRecorder(); rec._beginRecording(env.f32([0, 0, 10, 10]), false);"
           "var pic = rec.finishRecordingAsPicture();"
           "[kind(function () { return pic._makeShader(K.TileMode.Repeat, K.TileMode.Repeat, K.FilterMode.Linear, 0,"
           "   env.f32([0, 0, 0, 5])); }),"
           " kind(function () { return pic._makeShader(K.TileMode.Repeat, K.TileMode.Repeat, K.FilterMode.Linear, 0,"
           "   env.f32([0, 0, 1e9, 5])); })].join()",
           "null,object"},
          {"filters with NaN or negative sizes are null",
           "[kind(function () { return K.ImageFilter.MakeBlur(NaN, 1, K.TileMode.Clamp, null); }),"
           " kind(function () { return K.ImageFilter.MakeBlur(-1, 1, K.TileMode.Clamp, null); }),"
           " kind(function () { return K.ImageFilter.MakeOffset(Infinity, 0, null); }),"
           " kind(function () { return K.MaskFilter.MakeBlur(K.BlurStyle.Normal, 0, true); }),"
           " kind(function () { return K.PathEffect._MakeDash(env.f32([1, 2, 3]), 3, 0); }),"
           " kind(function () { return K.PathEffect._MakeDash(env.f32([0, 0]), 2, 0); })].join()",
           "null,null,null,null,null,null"},
          {"a huge blur over a large layer and NaN shadow geometry draw without a crash",
           "var sc = surface(64, 64), c = sc[1], p = new K.Paint();"
           "p.setImageFilter(K.ImageFilter.MakeBlur(1e6, 1e6, K.TileMode.Clamp, null));"
           "c._drawRect(env.f32([-1e9, -1e9, 1e9, 1e9]), p);"
           "c._drawShadow(K.Path.MakeFromSVGString('M0 0 H10 V10 Z'), env.f32([0, 0, NaN]), env.f32([0, 0, 1]), 1,"
           " env.f32([0, 0, 0, 1]), env.f32([0, 0, 0, 1]), 0); 'drawn'",
           "drawn"},
          {"a dash pattern of more than a million dashes is null",
           "var long = K.Path.MakeFromSVGString('M0 0 L1e7 0'); [long.makeDashed(1, 1, 0), long.makeDashed(10, 10, 0) !== null,"
           " long._makeTrimmed(0.25, 0.75, false).toSVGString()].join()",
           ",true,M2500000 0L7500000 0"},
          {"path data of one million commands parses; queries on it answer",
           "var text = 'M0 0' + ' l1 1 l-1 0'.repeat(500000); var big = K.Path.MakeFromSVGString(text);"
           "[big.countPoints(), big.contains(0.5, 0.75), K.Path.MakeFromSVGString(text + ' q')].join()",
           "1000001,true,"},
      });
  // This must come after the rows, in the same realm, since it reads what they left behind. Output
  // on the error stream or an abort need not change any row's answer, so both are checked here. An
  // empty text is stringified to two quotation marks and the abort count 0 follows, which gives
  // the expected `""0`.
  EXPECT_EQ(evaluate(realm, "JSON.stringify(stderrText) + aborts"), "\"\"0");
}

// The effect drawing scripts on ours and on CanvasKit: per script, the share of pixels off
// by more than 8 levels stays within the script's allowance.
TEST_F(DrawingEffectBindings, EffectScriptsMatchTheLibrary) {
  // No realm is started here; the shared helper takes the script file and the name of its script
  // list. Single pixels and strings are pinned above, so this is the place where effects are
  // judged over whole images.
  expectScriptsMatchLibrary("drawing_effect_scripts.js", "drawingEffectScripts", 17);
}

}  // namespace
}  // namespace tarvo::render::testing
