// The remaining effect entries of the drawing vocabulary from a realm script through the wasm32
// build: their names and kinds, the filter and shadow bounds answering as CanvasKit answers,
// bad input refused or bounded, and the drawing scripts of drawing_more_effect_scripts.js
// against Skia's CanvasKit.
#include "drawing_script_support.h"

namespace tarvo::render::testing {
namespace {

// Checks a second set of effect entries by evaluating script expressions in a wasm realm and
// matching their text against fixed answers. After the names come numeric bounds, read back from a
// small heap buffer, then refusals and extreme inputs, and last a comparison of whole drawings.
// The setup script of each realm defines short functions that shrink a call to one comparable
// string, and the rows of that test share those functions and objects. Pixel checks depend on
// order, since a row first clears the surface and then samples what its own draws left.
class DrawingMoreEffects : public DrawingScriptTest {};

// The passing answer of the table row is an empty string, so any text from the check is a failure
// and shows up in the comparison.
TEST_F(DrawingMoreEffects, TheNamesHaveTheirKinds) {
  auto realm = start("render", 1, drawingHelpers());
  // The lists hold just the members this fixture cares about; `Shader` and the other filter
  // classes appear with different members in the other fixture's table. Besides classes and enums
  // the table has a "function" kind for a callable placed directly on `K`, which needs no member
  // list.
  const std::string check =
      "var expected = {"
      "  Shader: ['class', '', 'MakeBlend MakeFractalNoise MakeTurbulence'],"
      "  ColorFilter: ['class', '', 'MakeLerp MakeLinearToSRGBGamma MakeSRGBToLinearGamma'],"
      "  ImageFilter: ['class', '_getOutputBounds', 'MakeDilate MakeErode MakeDisplacementMap MakeShader "
      "_MakeImageCubic _MakeImageOptions'],"
      "  PathEffect: ['class', '', 'MakeCorner MakeDiscrete _MakeLine2D MakePath1D _MakePath2D'],"
      "  RuntimeEffect: ['class', '', 'MakeTraced'], DebugTrace: ['class', 'writeTrace'],"
      "  _getShadowLocalBounds: ['function'],"
      "  ColorChannel: ['enum', 'Red:0 Green:1 Blue:2 Alpha:3'],"
      "  Path1DEffect: ['enum', 'Translate:0 Rotate:1 Morph:2'] };" +
      namesCheck;
  // The order of the fields is part of the check because they are joined into one string. The
  // refusal test below reads both fields from the result of `MakeTraced`.
  expectAll(realm, {{"every name present with its kind", check, ""},
                    {"TracedShader is a record naming its fields in order", "K.TracedShader.fields.join()",
                     "shader,debugTrace"}});
}

// Output bounds of filter trees and the shadow bounds, as CanvasKit 0.42 answers them: blur and
// dilation grow the device rectangle (rounded out), erosion shrinks it, offsets move it, a
// shader or a colour filter that colours transparency covers everything (±2^29).
TEST_F(DrawingMoreEffects, BoundsAnswerAsTheLibrary) {
  // `out` is one 16-byte buffer used two ways: `ob` reads it as four 32-bit integers, `sb` as four
  // floats, so mixing up the views would give nonsense. It is overwritten by the next call, which
  // is why both functions copy the values into text at once. Without a matrix `ob` passes address
  // 0, and the rows count that as identity. `s2` scales by 2 and moves by (5, 3). The edges 10.5
  // and 60.2 in `r` are fractional to make rounding visible.
  auto realm =
      start("render", 1,
            drawingHelpers() +
                "var out = m._malloc(16), r = [10.5, 20, 50, 60.2], s2 = [2, 0, 5, 0, 2, 3, 0, 0, 1];"
                "function ob(f, m) { f._getOutputBounds(env.f32(r), m ? env.f32(m) : 0, out);"
                "  return Array.from(new Int32Array(mem(), out, 4)).join(' '); }"
                "var square = K.Path.MakeFromSVGString('M10 10 L50 10 L50 40 L10 40 Z');"
                "function sb(mx, z, l, radius, flags) {"
                "  var ok = K._getShadowLocalBounds(env.f32(mx), square, env.f32(z), env.f32(l), radius, flags, out);"
                "  return ok + ' ' + Array.from(new Float32Array(mem(), out, 4)).map(function (v) {"
                "    return v.toFixed(2); }).join(' '); }"
                "var I = [1, 0, 0, 0, 1, 0, 0, 0, 1], black = env.f32([0, 0, 0, 1]);");
  // The input is rounded out before the filter applies: 10.5 becomes 10, and the offset 3.5 gives
  // 13.5, so 13 rather than 14. Blur reaches three sigmas: 10 - 3 * 2 = 4 and 61 + 3 * 3 = 70.
  // Under `s2` the sigma scales too, so the left edge is 2 * 10.5 + 5 - 12 = 14. Displacement by
  // 10 grows each side by half of it, 5. Compose runs the blur first, then the offset: 10 - 3 + 10
  // = 17. In the directional row, flag 4 makes the light vector a direction.
  expectAll(
      realm,
      {
          {"blur, under identity and under a scale with translation",
           "var f = K.ImageFilter.MakeBlur(2, 3, K.TileMode.Decal, null); ob(f) + ' | ' + ob(f, s2)",
           "4 11 56 70 | 14 25 117 142"},
          {"offset and dilation, both matrices; erosion",
           "[ob(K.ImageFilter.MakeOffset(3.5, -2, null)), ob(K.ImageFilter.MakeOffset(3.5, -2, null), s2),"
           " ob(K.ImageFilter.MakeDilate(2, 3, null)), ob(K.ImageFilter.MakeDilate(2, 3, null), s2),"
           " ob(K.ImageFilter.MakeErode(2, 3, null))].join(' | ')",
           "13 18 54 59 | 33 39 112 120 | 8 17 52 64 | 22 37 109 130 | 12 23 48 58"},
          {"drop shadow with and without the shape, displacement, compose, matrix transform",
           "[ob(K.ImageFilter._MakeDropShadow(4, 5, 2, 2, black, null)), ob(K.ImageFilter._MakeDropShadowOnly(4, 5, 2, 2, black, null)),"
           " ob(K.ImageFilter.MakeDisplacementMap(K.ColorChannel.Red, K.ColorChannel.Green, 10, null, null)),"
           " ob(K.ImageFilter.MakeCompose(K.ImageFilter.MakeOffset(10, 0, null), K.ImageFilter.MakeBlur(1, 1, K.TileMode.Decal, null))),"
           " ob(K.ImageFilter._MakeMatrixTransformOptions(env.f32([1, 0, 5, 0, 2, 0, 0, 0, 1]), K.FilterMode.Linear,"
           "   K.MipmapMode.None, null))].join(' | ')",
           "8 19 60 72 | 8 19 60 72 | 5 15 55 66 | 17 17 63 64 | 15 40 55 122"},
          {"a shader filter and a colour filter that colours transparency cover everything",
           "[ob(K.ImageFilter.MakeShader(K.Shader._MakeColor(env.f32([1, 0, 0, 1]), null))),"
           " ob(K.ImageFilter.MakeColorFilter(K.ColorFilter._MakeBlend(env.f32([1, 0, 0, 1]), K.BlendMode.SrcOver, null), null))"
           "].join(' | ')",
           "-536870912 -536870912 536870912 536870912 | -536870912 -536870912 536870912 536870912"},
          {"shadow bounds: a flat plane, a scaled matrix, a tilted plane, a directional light, a high occluder",
           "[sb(I, [0, 0, 8], [30, -40, 200], 40, 0), sb([2, 0, 10, 0, 2, 5, 0, 0, 1], [0, 0, 8], [30, -40, 200], 40, 0),"
           " sb(I, [0.1, 0.05, 4], [100, 100, 300], 20, 0), sb(I, [0, 0, 8], [0.3, -0.5, 1], 0.2, 4),"
           " sb(I, [0, 0, 300], [30, -40, 200], 40, 0)].join(' | ')",
           "true 5.00 5.00 55.00 46.00 | true 7.00 7.00 53.50 44.44 | true 3.50 3.50 56.50 46.50 | "
           "true 5.00 5.00 55.00 46.60 | true -141.00 -141.00 201.00 191.00"},
          {"a matrix that cannot be inverted has no shadow bounds",
           "K._getShadowLocalBounds(env.f32([0, 0, 0, 0, 0, 0, 0, 0, 1]),"
           " square, env.f32([0, 0, 8]), env.f32([30, -40, 200]), 40, 0, out)",
           "false"},
      });
}

// CanvasKit's null for out-of-range numbers and missing parts; thrown errors for values of
// the wrong kind; draws with hostile numbers finish (bounded work) and leave the pixels
// CanvasKit leaves.
TEST_F(DrawingMoreEffects, BadInputIsRefusedOrBounded) {
  // `kind` separates a null result from a thrown error by name. The valid parts `line`, `I`, `red`
  // and `luma` are built once, so a refused call can be blamed on its one bad argument. `at`
  // assumes the surface width of 40 and must change together with it.
  auto realm = start("render", 1,
                     drawingHelpers() +
                         "function kind(f) { try { var r = f(); return r === null ? 'null' : typeof r; }"
                         "  catch (x) { return x.constructor.name; } }"
                         "var line = K.Path.MakeFromSVGString('M0 0 L10 0'), I = env.f32([1, 0, 0, 0, 1, 0, 0, 0, 1]);"
                         "var red = K.Shader._MakeColor(env.f32([1, 0, 0, 1]), null), luma = K.ColorFilter.MakeLuma();"
                         "var sc = surface(40, 40), c = sc[1], px = sc[2];"
                         "function at(x, y) { return memPixel(px, 40, x, y); }");
  // Numbers out of range mostly give null, while enum values such as 7, 9 or 99 throw. Some odd
  // inputs still make an object: NaN erosion, a shader filter around null and a 2D path lattice
  // with a NaN matrix. The NaN erosion is therefore drawn as well, and the pixel must stay white.
  // The stamp row would need 1000000 / 0.001, a billion stamps, if nothing bounded the work; it
  // passes by returning 'done'. Its 255 octaves sit just below the 256 refused in the noise row.
  expectAll(
      realm,
      {
          {"noise: negative or NaN frequency, 256 octaves, NaN seed, negative tile",
           "[kind(function () { return K.Shader.MakeFractalNoise(-1, 0, 1, 0, 0, 0); }),"
           " kind(function () { return K.Shader.MakeTurbulence(0.1, 0.1, 256, 0, 0, 0); }),"
           " kind(function () { return K.Shader.MakeTurbulence(0.1, 0.1, 1, NaN, 0, 0); }),"
           " kind(function () { return K.Shader.MakeTurbulence(0.1, 0.1, 1, 0, -1, 0); }),"
           " kind(function () { return K.Shader.MakeFractalNoise(NaN, 0.1, 1, 0, 0, 0); })].join()",
           "null,null,null,null,null"},
          {"path effects: zero or NaN radius and segment, zero advance, NaN phase, negative or NaN width",
           "[kind(function () { return K.PathEffect.MakeCorner(0); }), kind(function () { return K.PathEffect.MakeCorner(NaN); }),"
           " kind(function () { return K.PathEffect.MakeDiscrete(0, 1, 0); }),"
           " kind(function () { return K.PathEffect.MakeDiscrete(NaN, 1, 0); }),"
           " kind(function () { return K.PathEffect.MakePath1D(line, 0, 0, K.Path1DEffect.Rotate); }),"
           " kind(function () { return K.PathEffect.MakePath1D(line, 10, NaN, K.Path1DEffect.Rotate); }),"
           " kind(function () { return K.PathEffect._MakeLine2D(-1, I); }),"
           " kind(function () { return K.PathEffect._MakeLine2D(NaN, I); }),"
           " kind(function () { return K.PathEffect._MakePath2D(env.f32([NaN, 0, 0, 0, 1, 0, 0, 0, 1]), line); }),"
           " kind(function () { return K.PathEffect.MakePath1D(line, 10, 0, 7); })].join()",
           "null,null,null,null,null,null,null,null,object,TypeError"},
          {"filters, shaders and colour filters without their parts or with bad numbers",
           "[kind(function () { return K.ImageFilter.MakeDilate(-1, 1, null); }),"
           " kind(function () { return K.ImageFilter.MakeErode(NaN, 1, null); }),"
           " kind(function () { return K.ImageFilter.MakeDisplacementMap(K.ColorChannel.Red, K.ColorChannel.Red, NaN, null, null); }),"
           " kind(function () { return K.ImageFilter.MakeDisplacementMap(9, K.ColorChannel.Red, 1, null, null); }),"
           " kind(function () { return K.ImageFilter.MakeShader(null); }),"
           " kind(function () { return K.ColorFilter.MakeLerp(0.5, null, null); }),"
           " kind(function () { return K.ColorFilter.MakeLerp(NaN, luma, null); }),"
           " kind(function () { return K.ColorFilter.MakeLerp(Infinity, luma, null); }),"
           " kind(function () { return K.Shader.MakeBlend(K.BlendMode.Multiply, null, red); }),"
           " kind(function () { return K.Shader.MakeBlend(99, red, red); })].join()",
           "null,object,null,TypeError,object,null,null,null,null,TypeError"},
          {"a shader that cannot be traced gives neither shader nor trace",
           "var t = K.RuntimeEffect.MakeTraced(red, 1, 1); [t.shader, t.debugTrace].join()", ","},
          {"a NaN erosion draws nothing; a huge dilation covers the surface",
           "c._clear(env.f32([1, 1, 1, 1])); var p = new K.Paint(); p._setColor(env.f32([1, 0, 0, 1]), null);"
           "p.setImageFilter(K.ImageFilter.MakeErode(NaN, 1, null)); c._drawRect(env.f32([2, 2, 38, 38]), p);"
           "var r = [at(20, 20)]; p.setImageFilter(K.ImageFilter.MakeDilate(1e9, 1e9, null));"
           "c._drawRect(env.f32([19, 19, 21, 21]), p); r.push(at(0, 0), at(39, 39)); r.join('|')",
           "255 255 255 255|255 0 0 255|255 0 0 255"},
          {"hostile stamp counts finish: a tiny advance, a tiny jitter step, a tiny lattice, 255 octaves",
           "var p = new K.Paint(); p._setColor(env.f32([0, 0, 1, 1]), null); p.setStyle(K.PaintStyle.Stroke);"
           "var dot = K.Path.MakeFromSVGString('M0 0 L1 0 L1 1 Z'), long = K.Path.MakeFromSVGString('M0 20 L1000000 20');"
           "p.setPathEffect(K.PathEffect.MakePath1D(dot, 1e-3, 0, K.Path1DEffect.Translate)); c._drawPath(long, p);"
           "p.setPathEffect(K.PathEffect.MakeDiscrete(1e-3, 1, 0)); c._drawPath(long, p);"
           "p.setStyle(K.PaintStyle.Fill);"
           "p.setPathEffect(K.PathEffect._MakePath2D(env.f32([1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 1]), dot));"
           "c._drawRect(env.f32([0, 0, 40, 40]), p);"
           "p.setPathEffect(K.PathEffect._MakeLine2D(1, env.f32([1e-6, 0, 0, 0, 1e-6, 0, 0, 0, 1])));"
           "c._drawRect(env.f32([0, 0, 40, 40]), p); p.setPathEffect(null);"
           "p.setShader(K.Shader.MakeTurbulence(0.05, 0.05, 255, 1, 0, 0)); c._drawRect(env.f32([0, 0, 40, 40]), p);"
           "'done'",
           "done"},
      });
}

// Pixels are compared here because the rows above mostly pin return values, which say little about
// how an effect looks once drawn.
TEST_F(DrawingMoreEffects, ScriptsMatchTheLibrary) {
  // The file name and the list name must both match the script file, since they are passed as
  // plain strings and the C++ build cannot check them.
  expectScriptsMatchLibrary("drawing_more_effect_scripts.js", "drawingMoreEffectScripts", 9);
}

}  // namespace
}  // namespace tarvo::render::testing
