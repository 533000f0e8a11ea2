// The drawing vocabulary from a realm script through the wasm32 build: what is registered and
// with which kind, drawing into a surface over script memory, bad input, and the drawing
// scripts of drawing_scripts.js against Skia's CanvasKit running the same text in node.
#include "drawing_script_support.h"

namespace tarvo::render::testing {
namespace {

// Adds nothing to its base and exists to group the tests under one name. Three tests start a realm
// and hand rows to expectAll, each row being a label, a script expression and the text it must
// give. Rows use variables that earlier rows of the same test declared, and pixels those rows left
// behind, so they can't be reordered or removed freely. Nothing carries over between tests, as
// each starts its own realm. The last test compares against another library's drawing instead of
// fixed text.
class DrawingBindings : public DrawingScriptTest {};

// Every registered name of the classes landed so far, with its kind; a missing name or a wrong
// kind shows in the answer.
TEST_F(DrawingBindings, TheRegisteredNamesHaveTheirKinds) {
  // The helper text runs as the realm's script before any row is evaluated. It has to come first
  // because the rows take names such as K from it without declaring them.
  auto realm = start("render", 1, drawingHelpers());
  // Each entry starts with its kind. For a class, the second string lists names on its objects and
  // the third, where present, names called on the class itself, as in K.Path._MakeFromCmds;
  // ColorSpace has an empty second string because it expects only the latter. Enum members carry
  // their number, since values may skip, as Alpha_8, RGB_565 and RGBA_8888 do with 1, 2 and 4. C++
  // joins the adjacent literals, so the space before a closing quote is what keeps two names
  // apart. namesCheck goes last because it reads the table and yields the row's answer.
  const std::string check =
      "var expected = {"
      "  Canvas: ['class', '_clear clipPath _clipRRect _clipRect _concat _drawArc _drawCircle _drawColor _drawColorInt "
      "_drawDRRect _drawLine _drawOval _drawPaint _drawPath _drawPicture _drawPoints _drawRRect _drawRect _drawRect4f "
      "_getDeviceClipBounds _quickReject _getLocalToDevice getSaveCount _getTotalMatrix _makeSurface _readPixels restore "
      "restoreToCount rotate save _saveLayer saveLayerPaint scale skew translate _writePixels'],"
      "  Paint: ['class', 'copy _getColor getStrokeCap getStrokeJoin getStrokeMiter getStrokeWidth setAntiAlias setAlphaf "
      "setBlendMode _setColor setColorInt setDither setStrokeCap setStrokeJoin setStrokeMiter setStrokeWidth setStyle'],"
      "  Path: ['class', 'countPoints _getPoint isEmpty setFillType getFillType _getBounds equals copy', "
      "'_MakeFromCmds _MakeFromVerbsPointsWeights'],"
      "  PathBuilder: ['class', '_addArc _addOval _addCircle _addPath _addPolygon _addRect _addRRect "
      "_addVerbsPointsWeights _arcToOval _close _conicTo countPoints _cubicTo detach _getBounds isEmpty _lineTo _moveTo "
      "_quadTo _rConicTo _rCubicTo _rLineTo _rMoveTo _rQuadTo reset _setFillType snapshot _transform'],"
      "  PictureRecorder: ['class', '_beginRecording finishRecordingAsPicture'],"
      "  Picture: ['class', '_cullRect approximateBytesUsed'],"
      "  Surface: ['class', '_getCanvas imageInfo height _makeSurface reportBackendTypeIsGPU sampleCnt width', "
      "'_makeRasterDirect'],"
      "  ColorSpace: ['class', '', 'Equals _MakeSRGB'],"
      "  AlphaType: ['enum', 'Opaque:1 Premul:2 Unpremul:3'],"
      "  BlendMode: ['enum', 'Clear:0 Src:1 Dst:2 SrcOver:3 DstOver:4 SrcIn:5 DstIn:6 SrcOut:7 DstOut:8 SrcATop:9 "
      "DstATop:10 Xor:11 Plus:12 Modulate:13 Screen:14 Overlay:15 Darken:16 Lighten:17 ColorDodge:18 ColorBurn:19 "
      "HardLight:20 SoftLight:21 Difference:22 Exclusion:23 Multiply:24 Hue:25 Saturation:26 Color:27 Luminosity:28'],"
      "  ClipOp: ['enum', 'Difference:0 Intersect:1'],"
      "  ColorType: ['enum', 'Alpha_8:1 RGB_565:2 RGBA_8888:4 BGRA_8888:6 RGBA_1010102:7 RGB_101010x:9 Gray_8:14 "
      "RGBA_F16:16 RGB_F16F16F16x:17 RGBA_F32:18'],"
      "  FillType: ['enum', 'Winding:0 EvenOdd:1'],"
      "  PaintStyle: ['enum', 'Fill:0 Stroke:1'],"
      "  PointMode: ['enum', 'Points:0 Lines:1 Polygon:2'],"
      "  StrokeCap: ['enum', 'Butt:0 Round:1 Square:2'],"
      "  StrokeJoin: ['enum', 'Miter:0 Round:1 Bevel:2'],"
      "  TileMode: ['enum', 'Clamp:0 Repeat:1 Mirror:2 Decal:3'],"
      "  SaveLayerInitWithPrevious: ['constant', 4], SaveLayerF16ColorType: ['constant', 16] };" +
      namesCheck;
  // The empty expected text is the success case: the check's answer names only what is wrong, so a
  // failure shows which name to look at. ImageInfo gets a row of its own because it is neither
  // class, enum nor constant in the table. Its fields are joined in sequence, so a swapped pair
  // fails just as a missing field does.
  expectAll(realm, {{"every name present with its kind", check, ""},
                    {"ImageInfo is a record member naming its fields in order", "K.ImageInfo.fields.join()",
                     "width,height,colorType,alphaType,colorSpace"}});
}

// A script draws into a surface over its own memory: the pixels are there after each draw and
// through _readPixels; the canvas answers its state.
TEST_F(DrawingBindings, AScriptDrawsIntoASurfaceOverItsMemory) {
  // surface() answers an array of the surface, its canvas and the address of its pixels. memPixel
  // takes that address with the row width in pixels, so the 40 in later rows must match the width
  // given here. The two paints cover both ways of setting a colour: four floats in red, green,
  // blue, alpha order, and one integer with alpha in the top byte. 0x800000ff is therefore blue
  // with alpha 128, which is 128 / 255 = 0.502 in the copy's row.
  auto realm = start("render", 1,
                     drawingHelpers() +
                         "var sc = surface(40, 30), s = sc[0], c = sc[1], px = sc[2];"
                         "var red = new K.Paint(); red._setColor(env.f32([1, 0, 0, 1]), null);"
                         "var half = new K.Paint(); half.setColorInt(0x800000ff);");
  // Blue at alpha 128 over white leaves 255 × 127 / 255 = 127 in red and green. The straddling
  // read needs that result: of its 2 × 2 pixels only (39, 29) is inside, so four bytes change and
  // twelve keep the filler 9. The matrix maps x to 2x + 3, since translate precedes scale. Without
  // anti-aliasing the clip's left edge 2.5 lands on 3. Drawing the half-transparent red layer
  // twice takes green from 255 to 127, then 63. Rows that translate undo it by hand, because later
  // rows expect an unmoved canvas. The fatal-report row is last so that it covers them all.
  expectAll(
      realm,
      {
          {"the surface answers its size and description",
           "[s.width(), s.height(), s.imageInfo().colorType.value, s.imageInfo().alphaType.value, "
           "s.reportBackendTypeIsGPU(), s.sampleCnt()].join()",
           "40,30,4,3,false,0"},
          {"a new paint is opaque black, a copy keeps what was set",
           "var np = new K.Paint(), out = m._malloc(16); np._getColor(out); var a = Array.from(new Float32Array(mem(), out, 4));"
           "half.copy()._getColor(out); a.concat(Array.from(new Float32Array(mem(), out, 4)).map(function (v) {"
           "  return v.toFixed(3); })).join()",
           "0,0,0,1,0.000,0.000,1.000,0.502"},
          {"cleared and drawn: the memory holds the pixels after each draw",
           "c._clear(env.f32([1, 1, 1, 1])); var before = memPixel(px, 40, 10, 10);"
           "c._drawRect(env.f32([5, 5, 15, 15]), red);"
           "[before, memPixel(px, 40, 10, 10), memPixel(px, 40, 20, 10)].join('|')",
           "255 255 255 255|255 0 0 255|255 255 255 255"},
          {"half-transparent blue over white, read back not premultiplied",
           "c._drawRect4f(20, 0, 40, 30, half); var out = m._malloc(4);"
           "[c._readPixels(info(1, 1), out, 4, 30, 10), Array.from(new Uint8Array(mem(), out, 4)).join(' '),"
           " memPixel(px, 40, 30, 10)].join('|')",
           "true|127 127 255 255|127 127 255 255"},
          {"a read outside the surface is refused; one straddling its edge writes the inside part",
           "var out = m._malloc(16); new Uint8Array(mem(), out, 16).fill(9);"
           "[c._readPixels(info(2, 2), out, 8, 40, 30), c._readPixels(info(2, 2), out, 8, 39, 29),"
           " Array.from(new Uint8Array(mem(), out, 16)).join(' ')].join('|')",
           "false|true|127 127 255 255 9 9 9 9 9 9 9 9 9 9 9 9"},
          {"save, transforms and the matrices, row by row",
           "var n = c.save(); c.translate(3, 4); c.scale(2, 2); var m9 = m._malloc(36), m16 = m._malloc(64);"
           "c._getTotalMatrix(m9); c._getLocalToDevice(m16);"
           "var r = [n, c.getSaveCount(), Array.from(new Float32Array(mem(), m9, 9)).join(' '),"
           " Array.from(new Float32Array(mem(), m16, 16)).join(' ')]; c.restoreToCount(n); r.push(c.getSaveCount());"
           "r.join('|')",
           "1|2|2 0 3 0 2 4 0 0 1|2 0 0 3 0 2 0 4 0 0 1 0 0 0 0 1|1"},
          {"clip bounds and quick reject",
           "c.save(); c._clipRect(env.f32([2.5, 3, 10, 12]), K.ClipOp.Intersect, false); var b = m._malloc(16);"
           "c._getDeviceClipBounds(b); var r = [Array.from(new Int32Array(mem(), b, 4)).join(' '),"
           " c._quickReject(env.f32([20, 20, 30, 30])), c._quickReject(env.f32([0, 0, 5, 5]))]; c.restore(); r.join('|')",
           "3 3 10 12|true|false"},
          {"a picture recorded on one canvas draws on another",
           "var rec = new K.PictureRecorder(), rc = rec._beginRecording(env.f32([0, 0, 10, 10]), false);"
           "rc._drawRect(env.f32([0, 0, 4, 4]), red); var pic = rec.finishRecordingAsPicture(), cull = m._malloc(16);"
           "pic._cullRect(cull); c.translate(30, 20); c._drawPicture(pic); c.translate(-30, -20);"
           "[Array.from(new Float32Array(mem(), cull, 4)).join(' '), pic.approximateBytesUsed() > 0,"
           " memPixel(px, 40, 31, 21)].join('|')",
           "0 0 10 10|true|255 0 0 255"},
          {"pixels written at a place ignore the matrix",
           "var w = env.u8([0, 255, 0, 255, 0, 255, 0, 255]); c.translate(5, 5);"
           "var ok = c._writePixels(info(2, 1), w, 8, 1, 1); c.translate(-5, -5);"
           "[ok, memPixel(px, 40, 1, 1), memPixel(px, 40, 2, 1), memPixel(px, 40, 3, 1)].join('|')",
           "true|0 255 0 255|0 255 0 255|255 255 255 255"},
          {"a layer reaches the memory when it is restored, by restore and by restoreToCount",
           "c._clear(env.f32([1, 1, 1, 1])); c.saveLayerPaint(half); c._drawRect(env.f32([0, 0, 4, 4]), red);"
           "var open = memPixel(px, 40, 1, 1); c.restore(); var shut = memPixel(px, 40, 1, 1);"
           "var n = c.saveLayerPaint(half); c._drawRect(env.f32([0, 0, 4, 4]), red); c.restoreToCount(n);"
           "[open, shut, memPixel(px, 40, 1, 1)].join('|')",
           "255 255 255 255|255 127 127 255|255 63 63 255"},
          {"a surface made from the canvas is another raster surface",
           "var other = c._makeSurface(info(8, 6, K.AlphaType.Premul)); [other.width(), other.height()].join()", "8,6"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// Bad input: CanvasKit's result (null, false, nothing drawn) or a thrown script error, and the
// module keeps working afterwards.
TEST_F(DrawingBindings, BadInputThrowsOrIsRefused) {
  // A smaller surface than the other test's, so memPixel is given a row width of 20 here. The
  // paint p is left at its defaults because it mostly serves as a valid argument, or as an object
  // of the wrong type, as in _drawPath(p, p).
  auto realm = start("render", 1,
                     drawingHelpers() +
                         "var sc = surface(20, 20), s = sc[0], c = sc[1], px = sc[2];"
                         "var p = new K.Paint();");
  // Wrong counts, types and null addresses give TypeError, while using a deleted object gives a
  // plain Error. Null joins as empty text, so ",,," means four refusals; the 4 × 4 surface is
  // refused because a row needs 16 bytes and gets 8. Each malformed path runs short of data or
  // uses an unknown verb. Valid draws after bad ones, such as the red pixel at (13, 13), prove the
  // canvas still works. The million-verb row reuses red from the geometry row, and calls mem()
  // after _malloc because growing the memory detaches older buffers.
  expectAll(
      realm,
      {
          {"wrong argument counts throw TypeError",
           "[err(function () { c._drawRect(1); }), err(function () { new K.Paint(1, 2, 3); }),"
           " err(function () { p.setColorInt(); })].join()",
           "TypeError,TypeError,TypeError"},
          {"a wrong object, null where an object is required, and a null address throw",
           "[err(function () { c._drawPath(p, p); }), err(function () { c._drawPaint(null); }),"
           " err(function () { c._drawRect(0, p); })].join()",
           "TypeError,TypeError,TypeError"},
          {"a deleted object used again throws",
           "var q = new K.Paint(); q.delete(); [err(function () { c._drawPaint(q); }), err(function () { q.delete(); })].join()",
           "Error,Error"},
          {"the canvas of a deleted surface, and a recording canvas after its picture, throw",
           "var t = surface(4, 4); t[0].delete(); var rec = new K.PictureRecorder();"
           "var rc = rec._beginRecording(env.f32([0, 0, 5, 5]), false); rec.finishRecordingAsPicture().delete();"
           "[err(function () { t[1]._drawPaint(p); }), err(function () { rc._drawPaint(p); }), err(function () { rc.delete(); })].join()",
           "Error,Error,no error"},
          {"deleting a surface's canvas object frees nothing: the surface still draws",
           "var c2 = s._getCanvas(); c2.delete(); c._clear(env.f32([0, 0, 1, 1])); memPixel(px, 20, 3, 3)",
           "0 0 255 255"},
          {"huge, empty and odd surfaces are refused with null",
           "var big = m._malloc(64); [K.Surface._makeRasterDirect(info(100000, 100000), big, 400000),"
           " K.Surface._makeRasterDirect(info(0, 5), big, 0), K.Surface._makeRasterDirect(info(4, 4), big, 8),"
           " c._makeSurface(info(100000, 100000))].join()",
           ",,,"},
          {"not-a-number and infinite geometry draw nothing and do not stop later draws",
           "var red = new K.Paint(); red.setColorInt(0xffff0000); c._clear(env.f32([1, 1, 1, 1]));"
           "c._drawRect(env.f32([NaN, 0, 10, 10]), red); c._drawCircle(5, 5, Infinity, red);"
           "c._drawRect4f(-Infinity, -Infinity, Infinity, NaN, red); var b = new K.PathBuilder();"
           "b._moveTo(NaN, 1); b._lineTo(5, Infinity); b._lineTo(3, 3); c._drawPath(b.snapshot(), red);"
           "c._drawRect(env.f32([12, 12, 14, 14]), red); [memPixel(px, 20, 5, 5), memPixel(px, 20, 13, 13)].join('|')",
           "255 255 255 255|255 0 0 255"},
          {"malformed command lists give null paths",
           "[K.Path._MakeFromCmds(env.f32([0, 1]), 2), K.Path._MakeFromCmds(env.f32([9, 1, 1]), 3),"
           " K.Path._MakeFromVerbsPointsWeights(env.u8([0, 1]), 2, env.f32([1, 1]), 1, 0, 0)].join()",
           ",,"},
          {"a path of a million verbs builds and draws",
           "var n = 1000000, cmds = new Float32Array(3 * n);"
           "for (var i = 0; i < n; i++) { cmds[3 * i] = i ? 1 : 0; cmds[3 * i + 1] = i % 20; cmds[3 * i + 2] = (i * 7) % 20; }"
           "var at = m._malloc(4 * cmds.length); new Float32Array(mem(), at, cmds.length).set(cmds);"
           "var big = K.Path._MakeFromCmds(at, cmds.length); c._drawPath(big, red); big.countPoints() > 0",
           "true"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// The drawing scripts on ours and on CanvasKit: per script, the share of pixels off by more
// than 8 levels in some channel stays within the script's allowance.
TEST_F(DrawingBindings, DrawingScriptsMatchTheLibrary) {
  // The 8 is the largest channel difference that still counts as equal: 127 against 135 passes,
  // 127 against 136 marks the pixel as off. One differing channel is enough to mark it. Raising
  // the number loosens the comparison for every script at once, whereas the allowed share of
  // differing pixels is set per script. No realm is started here and no expected text is given, as
  // the reference is what CanvasKit draws from the same script.
  expectScriptsMatchLibrary("drawing_scripts.js", "drawingScripts", 8);
}

}  // namespace
}  // namespace tarvo::render::testing
