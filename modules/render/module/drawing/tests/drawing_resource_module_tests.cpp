// The drawing vocabulary's resources from a realm script through the wasm32 build: images made
// from pixels and through the module's codecs, snapshots, animated images, meshes and the
// canvas draws of them; bad input; and the scripts of drawing_resource_scripts.js against
// Skia's CanvasKit running the same text in node.
#include "drawing_script_support.h"

namespace tarvo::render::testing {
namespace {

// Nothing is added to the base fixture; the realm's prelude carries what the cases share. Images
// generally start as bytes copied into module memory, pass through a codec, a surface or a canvas,
// and are checked by reading bytes back, either from an image through pixels or from a surface's
// own memory through memPixel. Answers are joined into one string in which null leaves an empty
// field, so ",,,,," stands for six nulls, and a trailing separator means that the last call gave
// null.
class DrawingResources : public DrawingScriptTest {};

// Helpers over the script object: img(w, h, rgba of one pixel or a function (x, y) → rgba)
// makes an image from unpremultiplied pixels, pixels(img or canvas, x, y, w, h) reads them back.
std::string resourceHelpers() {
  // img lays pixels out row by row at four bytes each with no padding, so a 2 × 2 image takes 16
  // bytes with a row stride of 8. f is either one four-number array repeated for the whole image
  // or a function asked per pixel. pixels answers 'refused' when _readPixels answers false;
  // otherwise it builds its view after the read and copies the bytes out. When a read straddles
  // the image's edge, the string still has w × h × 4 numbers, so callers should use only those
  // inside. copyOut makes a plain array that later calls into the module cannot alter.
  return drawingHelpers() +
         "function img(w, h, f) { var px = [];"
         "  for (var y = 0; y < h; y++) for (var x = 0; x < w; x++) px.push.apply(px, typeof f === 'function' ? f(x, y) : f);"
         "  return K._MakeImage(info(w, h), env.give(px), px.length, w * 4); }"
         "function pixels(o, x, y, w, h) { var out = m._malloc(w * h * 4);"
         "  if (!o._readPixels(info(w, h), out, w * 4, x, y)) return 'refused';"
         "  return Array.from(new Uint8Array(mem(), out, w * h * 4)).join(' '); }"
         "function copyOut(view) { return Array.from(view); }";
}

TEST_F(DrawingResources, TheRegisteredNamesHaveTheirKinds) {
  auto realm = start("render", 1, drawingHelpers());
  // Class entries list method names, and enum entries list each constant with its number. The
  // numbers matter as much as the names: ImageFormat is not consecutive, and WEBP is expected as a
  // constant although the encoding test below gets zero bytes for it. On _VerticesBuilder, the
  // names positions, texCoords, colors and indices are methods that answer addresses in module
  // memory, which the mesh cases fill through env.put before they call detach.
  const std::string expected =
      "var expected = {"
      "  Canvas: ['class', '_drawAtlasOptions _drawAtlasCubic _drawImage _drawImageCubic _drawImageOptions "
      "_drawImageNine _drawImageRect _drawImageRectCubic _drawImageRectOptions _drawParagraph _drawVertices'],"
      "  Image: ['class', 'getColorSpace getImageInfo height _encodeToBytes makeCopyWithDefaultMipmaps "
      "_makeShaderCubic _makeShaderOptions _readPixels width'],"
      "  AnimatedImage: ['class', 'currentFrameDuration decodeNextFrame getFrameCount getRepetitionCount height "
      "makeImageAtCurrentFrame reset width'],"
      "  Surface: ['class', '_makeImageSnapshot'],"
      "  Vertices: ['class', '_bounds uniqueID'],"
      "  _VerticesBuilder: ['class', 'colors detach indices positions texCoords'],"
      "  _decodeImage: ['function'], _decodeAnimatedImage: ['function'], _MakeImage: ['function'],"
      "  FilterMode: ['enum', 'Nearest:0 Linear:1'],"
      "  MipmapMode: ['enum', 'None:0 Nearest:1 Linear:2'],"
      "  ImageFormat: ['enum', 'PNG:4 JPEG:3 WEBP:6'],"
      "  ContourMeasureIter: ['class', 'next'], ContourMeasure: ['class', '_getPosTan getSegment isClosed length'],"
      "  VertexMode: ['enum', 'Triangles:0 TrianglesStrip:1 TriangleFan:2'] };";
  // One case covers the whole vocabulary: the declaration of expected must come ahead of
  // namesCheck in the joined text, and an empty answer is the pass.
  expectAll(realm, {{"every name present with its kind", expected + namesCheck, ""}});
}

// Images made from pixels, read back, encoded and decoded again, snapshots of surfaces, a
// still file as an animated image, and meshes built in module memory.
TEST_F(DrawingResources, ImagesAndMeshesKeepTheirPixelsAndGeometry) {
  // The function picks a pixel by y * 2 + x: red at (0, 0), green at (1, 0), blue at (0, 1) and
  // half-transparent white at (1, 1). Four different pixels make swapped axes or colour channels
  // show up. The last one tells the alpha types apart: read unpremultiplied it is 255 255 255 128,
  // read premultiplied it is 128 128 128 128. Many cases below use quad, so none of them may
  // delete it.
  auto realm = start("render", 1,
                     resourceHelpers() +
                         "var quad = img(2, 2, function (x, y) { return [[255, 0, 0, 255], [0, 255, 0, 255],"
                         "  [0, 0, 255, 255], [255, 255, 255, 128]][y * 2 + x]; });");
  // Drawn at (1, 1), quad's half-transparent white lands on (2, 2) and over black gives 128 128
  // 128 255. Snapshots are read after the canvas is cleared again, which proves they keep the old
  // picture; bounds 2, 1, 5, 3 give a part 3 wide and 2 high. decodeNextFrame answers the duration
  // of the frame it moves to, so the first call gives 200, and 0 for a still file. An atlas
  // transform is scale-cosine, scale-sine, x, y: 2, 0, 4, 0 doubles the green pixel over x 4 to 6,
  // leaving (2, 0) black.
  expectAll(
      realm,
      {
          {"an image from pixels answers its size and description",
           "var i = quad.getImageInfo(); [quad.width(), quad.height(), i.width, i.height, i.colorType.value,"
           " i.alphaType.value, K.ColorSpace.Equals(quad.getColorSpace(), K.ColorSpace._MakeSRGB())].join()",
           "2,2,2,2,4,2,true"},
          {"its pixels read back unpremultiplied and premultiplied, and a read straddling its edge",
           "[pixels(quad, 0, 0, 2, 2), pixels(quad, 1, 1, 1, 1), (function () { var out = m._malloc(4);"
           "  quad._readPixels(info(1, 1, K.AlphaType.Premul), out, 4, 1, 1); return Array.from(new Uint8Array(mem(), out, 4)).join(' '); })(),"
           " pixels(quad, 1, 1, 2, 2).split(' ').slice(0, 4).join(' '), pixels(quad, 2, 2, 1, 1)].join('|')",
           "255 0 0 255 0 255 0 255 0 0 255 255 255 255 255 128|255 255 255 128|128 128 128 128|255 255 255 128|"
           "refused"},
          {"a transparent pixel reads back unpremultiplied with no colour, whatever its premultiplied bytes held",
           "var clear = K._MakeImage(info(1, 1, K.AlphaType.Premul), env.give([10, 20, 30, 0]), 4, 4);"
           "[pixels(clear, 0, 0, 1, 1), (function () { var out = m._malloc(4);"
           "  clear._readPixels(info(1, 1, K.AlphaType.Premul), out, 4, 0, 0); return Array.from(new Uint8Array(mem(), out, 4)).join(' '); })()].join('|')",
           "0 0 0 0|10 20 30 0"},
          {"PNG bytes decode to the same pixels; JPEG bytes are a JPEG; WEBP is not encoded here",
           "var png = copyOut(quad._encodeToBytes(K.ImageFormat.PNG, 100)); var back = K._decodeImage(env.give(png), png.length);"
           "var jpeg = copyOut(quad._encodeToBytes(K.ImageFormat.JPEG, 90));"
           "[png.slice(1, 4).map(function (c) { return String.fromCharCode(c); }).join(''), back.width(), pixels(back, 0, 0, 2, 2),"
           " jpeg[0].toString(16) + jpeg[1].toString(16), quad._encodeToBytes(K.ImageFormat.WEBP, 100).length].join('|')",
           "PNG|2|255 0 0 255 0 255 0 255 0 0 255 255 255 255 255 128|ffd8|0"},
          {"a copy with mipmaps and the image drawn at a place, scaled and through a source rectangle",
           "var sc = surface(8, 8), c = sc[1]; c._clear(env.f32([0, 0, 0, 1]));"
           "c._drawImage(quad.makeCopyWithDefaultMipmaps(), 1, 1, null);"
           "c._drawImageRectOptions(quad, env.f32([0, 0, 1, 1]), env.f32([4, 4, 8, 8]), K.FilterMode.Linear,"
           "  K.MipmapMode.None, null);"
           "[memPixel(sc[2], 8, 1, 1), memPixel(sc[2], 8, 2, 2), memPixel(sc[2], 8, 6, 6), memPixel(sc[2], 8, 3, 3)].join('|')",
           "255 0 0 255|128 128 128 255|255 0 0 255|0 0 0 255"},
          {"a snapshot of a whole surface and of a part; a part outside gives null",
           "var sc = surface(6, 4), c = sc[1]; c._clear(env.f32([0, 0, 1, 1]));"
           "var red = new K.Paint(); red.setColorInt(0xffff0000); c._drawRect4f(3, 0, 6, 4, red);"
           "var whole = sc[0]._makeImageSnapshot(0), part = sc[0]._makeImageSnapshot(env.i32([2, 1, 5, 3]));"
           "c._clear(env.f32([0, 0, 0, 0]));"
           "[whole.width(), whole.height(), pixels(whole, 2, 0, 2, 1), part.width(), part.height(), pixels(part, 0, 0, 2, 1),"
           " sc[0]._makeImageSnapshot(env.i32([10, 10, 12, 12]))].join('|')",
           "6|4|0 0 255 255 255 0 0 255|3|2|0 0 255 255 255 0 0 255|"},
          {"a still file is an animated image of one frame that does not move on",
           "var png = copyOut(quad._encodeToBytes(K.ImageFormat.PNG, 100)); var a = K._decodeAnimatedImage(env.give(png), png.length);"
           "var first = a.makeImageAtCurrentFrame();"
           "[a.width(), a.height(), a.getFrameCount(), a.currentFrameDuration(), a.decodeNextFrame(), pixels(first, 0, 0, 1, 1),"
           " pixels(a.makeImageAtCurrentFrame(), 1, 1, 1, 1)].join('|')",
           "2|2|1|0|0|255 0 0 255|255 255 255 128"},
          {"a two-frame looping GIF: frame count, repetitions, durations and each frame's pixels, wrapping and reset",
           // 1×1, red for 100 ms then blue for 200 ms, looping for ever.
           "var gif = [71, 73, 70, 56, 57, 97, 1, 0, 1, 0, 128, 0, 0, 255, 0, 0, 0, 0, 255,"
           "  33, 255, 11, 78, 69, 84, 83, 67, 65, 80, 69, 50, 46, 48, 3, 1, 0, 0, 0,"
           "  33, 249, 4, 0, 10, 0, 0, 0, 44, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 68, 1, 0,"
           "  33, 249, 4, 0, 20, 0, 0, 0, 44, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 76, 1, 0, 59];"
           "var a = K._decodeAnimatedImage(env.give(gif), gif.length), seen = [a.getFrameCount(), a.getRepetitionCount()];"
           "function frame() { return a.currentFrameDuration() + ':' + pixels(a.makeImageAtCurrentFrame(), 0, 0, 1, 1); }"
           "seen.push(frame()); seen.push(a.decodeNextFrame()); seen.push(frame()); a.decodeNextFrame(); seen.push(frame());"
           "a.decodeNextFrame(); a.reset(); seen.push(frame()); seen.join('|')",
           "2|-1|100:255 0 0 255|200|200:0 0 255 255|100:255 0 0 255|100:255 0 0 255"},
          {"a mesh from a builder: its bounds, a fresh id each, and one detach only",
           "var b = new K._VerticesBuilder(K.VertexMode.Triangles, 3, 0, 2); env.put('f32', b.positions(), [1, 2, 9, 2, 5, 7]);"
           "env.put('u32', b.colors(), [0xffff0000, 0xffff0000, 0xffff0000]); var v = b.detach(), out = env.f32([0, 0, 0, 0]);"
           "v._bounds(out); var b2 = new K._VerticesBuilder(K.VertexMode.TriangleFan, 3, 3, 0);"
           "env.put('f32', b2.positions(), [0, 0, 1, 0, 0, 1]); var v2 = b2.detach();"
           "[env.get('f32', out, 4).join(' '), v.uniqueID() !== v2.uniqueID(), b.detach(), b.texCoords(), b2.colors(),"
           " b2.indices() === 0].join('|')",
           "1 2 9 7|true||0|0|true"},
          {"a coloured mesh fills its triangle and nothing outside it",
           "var sc = surface(12, 12), c = sc[1]; c._clear(env.f32([1, 1, 1, 1]));"
           "var b = new K._VerticesBuilder(K.VertexMode.Triangles, 3, 0, 2); env.put('f32', b.positions(), [0, 0, 12, 0, 0, 12]);"
           "env.put('u32', b.colors(), [0xff0000ff, 0xff0000ff, 0xff0000ff]);"
           "c._drawVertices(b.detach(), K.BlendMode.Dst, new K.Paint());"
           "[memPixel(sc[2], 12, 2, 2), memPixel(sc[2], 12, 10, 10)].join('|')",
           "0 0 255 255|255 255 255 255"},
          {"an atlas places its sprites by their transforms and blends their colours",
           "var sc = surface(10, 6), c = sc[1]; c._clear(env.f32([0, 0, 0, 1]));"
           "var white = img(2, 2, [255, 255, 255, 255]);"
           "c._drawAtlasOptions(quad, env.f32([1, 0, 0, 0, 2, 0, 4, 0]), env.f32([0, 0, 1, 1, 1, 0, 2, 1]), 0, 2,"
           "  K.BlendMode.SrcOver, K.FilterMode.Nearest, K.MipmapMode.None, null);"
           "c._drawAtlasOptions(white, env.f32([1, 0, 8, 4]), env.f32([0, 0, 2, 2]), env.u32([0xff00ff00]), 1,"
           "  K.BlendMode.Modulate, K.FilterMode.Nearest, K.MipmapMode.None, null);"
           "[memPixel(sc[2], 10, 0, 0), memPixel(sc[2], 10, 5, 1), memPixel(sc[2], 10, 9, 5), memPixel(sc[2], 10, 2, 0)].join('|')",
           "255 0 0 255|0 255 0 255|0 255 0 255|0 0 0 255"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// Bad input: CanvasKit's result (null, false, nothing drawn) or a thrown script error, and the
// module keeps working afterwards.
TEST_F(DrawingResources, BadInputThrowsOrIsRefused) {
  // The single blue pixel is the probe for draws that should land, and red is a paint that would
  // show if a refused draw left a mark. The 16 × 16 canvas is shared by the table, so the case
  // that expects untouched white clears it first, while the atlas case looks only at the bottom
  // row, which it paints itself.
  auto realm = start("render", 1,
                     resourceHelpers() +
                         "var sc = surface(16, 16), c = sc[1], px = sc[2], one = img(1, 1, [0, 0, 255, 255]);"
                         "var red = new K.Paint(); red.setColorInt(0xffff0000);");
  // A 4 × 4 image needs 64 bytes, so three bytes are refused. The TypeErrors cover, in order, a
  // missing paint argument, a null image, a null centre for _drawImageNine, a plain number in
  // place of a filter, 70000 vertices and a mode that is a plain number. The mesh with index 9 but
  // only three vertices detaches as null, the empty first field. The 20000 sprites go to x = i %
  // 16 on row 15, so each column receives 1250 of them. Of the two nonsense bounds, one has its
  // right and bottom before its left and top, and the other ends where the surface begins.
  expectAll(
      realm,
      {
          {"bytes that are no image, short pixels, unknown colour types and huge images give null",
           "var junk = env.give([1, 2, 3, 4, 5, 6, 7, 8]);"
           "[K._decodeImage(junk, 8), K._decodeAnimatedImage(env.give([71, 73, 70]), 3),"
           " K._MakeImage(info(4, 4), env.give([1, 2, 3]), 3, 16),"
           " K._MakeImage({ width: 1, height: 1, colorType: K.ColorType.RGBA_F32, alphaType: K.AlphaType.Premul,"
           "   colorSpace: K.ColorSpace._MakeSRGB() }, env.give(new Array(16).fill(0)), 16, 16),"
           " K._MakeImage(info(100000, 100000), env.give([0, 0, 0, 0]), 4, 400000),"
           " K._decodeImage(0, 0)].join()",
           ",,,,,"},
          {"wrong argument counts and null where an image is required throw TypeError",
           "[err(function () { c._drawImage(one, 1, 2); }), err(function () { c._drawImage(null, 0, 0, null); }),"
           " err(function () { c._drawImageNine(one, 0, env.f32([0, 0, 4, 4]), K.FilterMode.Nearest, null); }),"
           " err(function () { c._drawImageOptions(one, 0, 0, 7, K.MipmapMode.None, null); }),"
           " err(function () { new K._VerticesBuilder(K.VertexMode.Triangles, 70000, 0, 0); }),"
           " err(function () { new K._VerticesBuilder(9, 3, 0, 0); })].join()",
           "TypeError,TypeError,TypeError,TypeError,TypeError,TypeError"},
          {"a deleted image drawn again throws; the canvas of a deleted surface throws",
           "var gone = img(1, 1, [1, 1, 1, 255]); gone.delete(); var t = surface(2, 2); t[0].delete();"
           "[err(function () { c._drawImage(gone, 0, 0, null); }), err(function () { t[1]._drawImage(one, 0, 0, null); })].join()",
           "Error,Error"},
          {"not-a-number and infinite placement draws nothing and later draws still land",
           "c._clear(env.f32([1, 1, 1, 1])); c._drawImage(one, NaN, 2, null); c._drawImageCubic(one, Infinity, 0, 0.3, 0.3, null);"
           "c._drawImageRect(one, env.f32([0, 0, 1, 1]), env.f32([NaN, 0, Infinity, 16]), red, true);"
           "c._drawAtlasOptions(one, env.f32([NaN, 0, 1, 1]), env.f32([0, 0, 1, 1]), 0, 1, K.BlendMode.SrcOver,"
           "  K.FilterMode.Nearest, K.MipmapMode.None, null);"
           "var b = new K._VerticesBuilder(K.VertexMode.Triangles, 3, 3, 0); env.put('f32', b.positions(), [0, 0, NaN, 1, 1, 1]);"
           "env.put('u16', b.indices(), [0, 1, 9]); var none = b.detach();"
           "c._drawImage(one, 5, 5, null); [none, memPixel(px, 16, 2, 2), memPixel(px, 16, 5, 5)].join('|')",
           "|255 255 255 255|0 0 255 255"},
          {"an atlas of 20000 sprites draws in full",
           "var n = 20000, xf = [], rc = []; for (var i = 0; i < n; i++) { xf.push(1, 0, i % 16, 15); rc.push(0, 0, 1, 1); }"
           "c._drawAtlasOptions(one, env.f32(xf), env.f32(rc), 0, n, K.BlendMode.SrcOver, K.FilterMode.Nearest,"
           "  K.MipmapMode.None, null); [memPixel(px, 16, 0, 15), memPixel(px, 16, 15, 15)].join('|')",
           "0 0 255 255|0 0 255 255"},
          {"a snapshot over a bounds address of nonsense is null, not a crash",
           "[sc[0]._makeImageSnapshot(env.i32([8, 8, 2, 2])), sc[0]._makeImageSnapshot(env.i32([-5, -5, 0, 0]))].join()",
           ","},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// A path's contours one by one: lengths, closing, the point and direction at a distance, and
// the piece between two distances.
TEST_F(DrawingResources, ContourMeasuresFollowThePath) {
  // The path has an open corner of length 10 + 10 = 20, a lone move to (50, 50), a line of no
  // length at (20, 0), and a closed line that runs 10 out and 10 back. Only the first and last
  // yield contours. With closed set, the corner also gains its diagonal, 20 + √200 ≈ 34.142,
  // printed with the digits of a 32-bit float. After its loop, all asks the spent iterator once
  // more; that null accounts for the trailing space in the answers. posTan rounds to three
  // decimals and reads the shared out, which holds x, y and the direction.
  auto realm = start(
      "render", 1,
      resourceHelpers() +
          "var b = new K.PathBuilder(); b._moveTo(0, 0); b._lineTo(10, 0); b._lineTo(10, 10);"
          "b._moveTo(50, 50); b._moveTo(20, 0); b._lineTo(20, 0); b._moveTo(0, 30); b._lineTo(10, 30); b._close();"
          "var path = b.detach(), out = env.f32([0, 0, 0, 0]);"
          "function posTan(cm, d) { cm._getPosTan(d, out); return env.get('f32', out, 4).map(function (v) {"
          "  return +v.toFixed(3); }).join(' '); }"
          "function all(closed) { var it = new K.ContourMeasureIter(path, closed, 1), r = [], cm;"
          "  while ((cm = it.next())) r.push(cm.length() + (cm.isClosed() ? 'c' : '')); r.push(it.next()); return r.join(' '); }");
  // Cases make a fresh iterator because next moves on and does not return to the first contour. On
  // the 20-long corner, distance 15 is 5 units down the second side, giving 10 5 0 1, while -3 and
  // 99 clamp to the two ends. A segment asked from 8 to 2 is empty. For the circle, the tolerance
  // of 0.05 is much narrower than the gap between 62.427 and the true 62.832, so an exact
  // circumference would fail: the chord sum is what must match. The last case fills out with
  // sevens beforehand so that an untouched buffer can be recognised.
  expectAll(
      realm,
      {
          {"contours of no length are passed over; closing adds the closing line", "[all(false), all(true)].join('|')",
           "20 20c |34.14213562011719c 20c "},
          {"the point and unit direction at distances, clamped to the contour",
           "var cm = new K.ContourMeasureIter(path, false, 1).next();"
           "[posTan(cm, 5), posTan(cm, 15), posTan(cm, -3), posTan(cm, 99)].join('|')",
           "5 0 1 0|10 5 0 1|0 0 1 0|10 10 0 1"},
          {"the piece between two distances, with and without its move",
           "var cm = new K.ContourMeasureIter(path, false, 1).next(), p = cm.getSegment(5, 15, true), q = cm.getSegment(8, 2, true);"
           "var n = cm.getSegment(0, 5, false), pt = env.f32([0, 0]);"
           "function pts(p) { var r = []; for (var i = 0; i < p.countPoints(); i++) { p._getPoint(i, pt);"
           "  r.push(env.get('f32', pt, 2).join(',')); } return r.join(' '); }"
           "[pts(p), q.isEmpty(), pts(n)].join('|')",
           "5,0 10,0 10,5|true|0,0 5,0"},
          {"a piece from a corner keeps the corner as a line of no length, as CanvasKit writes it",
           "var cm = new K.ContourMeasureIter(path, false, 1).next(), pt = env.f32([0, 0]), p = cm.getSegment(10, 15, true);"
           "var r = []; for (var i = 0; i < p.countPoints(); i++) { p._getPoint(i, pt); r.push(env.get('f32', pt, 2).join(',')); }"
           "r.join(' ')",
           "10,0 10,0 10,5"},
          // CanvasKit's figures: 62.427 (its circle is four conics, ours four cubics) and 112.475.
          {"a circle's and a cubic's lengths within 0.05 of CanvasKit's (chords a little short of the curve)",
           "var c = new K.PathBuilder(); c._addCircle(0, 0, 10, false); var d = new K.PathBuilder(); d._moveTo(0, 0);"
           "d._cubicTo(30, -30, 60, 50, 100, 16); [[c, 62.427], [d, 112.475]].map(function (e) {"
           "  return Math.abs(new K.ContourMeasureIter(e[0].detach(), false, 1).next().length() - e[1]) < 0.05; }).join(' ')",
           "true true"},
          {"a distance that is not a number leaves the output as it was",
           "env.put('f32', out, [7, 7, 7, 7]); posTan(new K.ContourMeasureIter(path, false, 1).next(), NaN)",
           "7 7 7 7"},
      });
}

// As with the path scripts, the wanted answers are those of the library's own run, which reaches
// combinations that the tables above do not spell out as literals.
TEST_F(DrawingResources, DrawingScriptsMatchTheLibrary) {
  expectScriptsMatchLibrary("drawing_resource_scripts.js", "drawingResourceScripts", 5);
}

}  // namespace
}  // namespace tarvo::render::testing
