// Drawing scripts of images, atlases, meshes and encoded images, in the registered vocabulary
// only, run on the module's script object and on Skia's CanvasKit alike (the entries' form is
// drawing_scripts.js's). env.give(bytes) copies bytes into memory the side running the script
// (the module or CanvasKit) takes over (freed by the call that receives it); env.put(kind,
// address, numbers) writes into memory that side handed out ('f32', 'u32' or 'u16'),
// env.get(kind, address, count) reads it.
// The differing pixels that remain are single rows and columns where a nearest sample falls
// exactly on a texel edge (a nine-patch's stretched cells, scaled atlas sprites), which
// CanvasKit and ours round to neighbouring texels.
var drawingResourceScripts = (function () {
  // A 16 × 16 image of four coloured quarters with a one-pixel white frame and a dark diagonal,
  // made from premultiplied pixels (half-transparent in the lower right quarter), as decoded
  // images are.
  function quarters(K, env) {
    var n = 16, px = [];
    for (var y = 0; y < n; y++) for (var x = 0; x < n; x++) {
      var c = x < 8 ? (y < 8 ? [220, 40, 40, 255] : [40, 160, 60, 255]) : (y < 8 ? [40, 80, 220, 255] : [120, 100, 10, 128]);
      if (x === 0 || y === 0 || x === n - 1 || y === n - 1) c = [255, 255, 255, 255];
      if (x === y) c = [20, 20, 20, 255];
      px.push(c[0], c[1], c[2], c[3]);
    }
    var info = { width: n, height: n, colorType: K.ColorType.RGBA_8888, alphaType: K.AlphaType.Premul,
      colorSpace: K.ColorSpace._MakeSRGB() };
    return K._MakeImage(info, env.give(px), px.length, n * 4);
  }
  return {
    // Images at whole and fractional places, scaled up with each sampling: nearest, linear,
    // cubic (Mitchell and Catmull-Rom), linear with mipmaps scaled down, and source rectangles.
    imageSampling: [120, 100, 0.5, function (K, c, env) {
      c._clear(env.f32([0.9, 0.9, 0.9, 1]));
      var img = quarters(K, env);
      c._drawImage(img, 2, 2, null);
      c._drawImageOptions(img, 20, 2, K.FilterMode.Nearest, K.MipmapMode.None, null);
      c.save(); c.translate(40, 2); c.scale(2, 2);
      c._drawImageOptions(img, 0, 0, K.FilterMode.Nearest, K.MipmapMode.None, null);
      c.restore();
      c._drawImageRectOptions(img, env.f32([0, 0, 16, 16]), env.f32([76, 2, 116, 42]), K.FilterMode.Linear,
        K.MipmapMode.None, null);
      c._drawImageRectCubic(img, env.f32([0, 0, 16, 16]), env.f32([2, 40, 42, 80]), 1 / 3, 1 / 3, null);
      c._drawImageRectCubic(img, env.f32([0, 0, 16, 16]), env.f32([44, 40, 84, 80]), 0, 0.5, null);
      c._drawImageRectOptions(img, env.f32([0, 0, 16, 16]), env.f32([88, 48, 96, 56]), K.FilterMode.Linear,
        K.MipmapMode.Linear, null);
      var half = new K.Paint(); half.setAlphaf(0.5);
      c._drawImageRect(img, env.f32([4, 4, 12, 12]), env.f32([88, 60, 118, 90]), half, false);
      c._drawImageCubic(img, 100.5, 48.5, 1 / 3, 1 / 3, null);
      c._drawImageOptions(img, 2.5, 82.25, K.FilterMode.Linear, K.MipmapMode.None, null);
      [img, half].forEach(function (o) { o.delete(); });
    }],
    // Nine-patches stretched and shrunk, and an atlas of rotated, scaled sprites with and without
    // colours blended in.
    nineAndAtlas: [120, 100, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var img = quarters(K, env);
      var centre = env.i32([4, 4, 12, 12]);
      c._drawImageNine(img, centre, env.f32([4, 4, 60, 40]), K.FilterMode.Nearest, null);
      c._drawImageNine(img, centre, env.f32([64, 4, 116, 30]), K.FilterMode.Linear, null);
      c._drawImageNine(img, centre, env.f32([64, 34, 74, 44]), K.FilterMode.Nearest, null);
      var xf = env.f32([1, 0, 6, 50, 0.8660254, 0.5, 40, 48, 1.5, 0, 70, 56, 0, -1, 100, 96]);
      var rects = env.f32([0, 0, 8, 8, 8, 0, 16, 8, 0, 8, 16, 16, 4, 4, 12, 12]);
      c._drawAtlasOptions(img, xf, rects, 0, 4, K.BlendMode.SrcOver, K.FilterMode.Nearest, K.MipmapMode.None, null);
      c.translate(0, 30);
      var colours = env.u32([0xff00ff00, 0x80ff0000, 0xff0000ff, 0xffffffff]);
      var p = new K.Paint(); p.setAlphaf(0.75);
      c._drawAtlasCubic(img, xf, rects, colours, 4, K.BlendMode.Modulate, 1 / 3, 1 / 3, p);
      [img, p].forEach(function (o) { o.delete(); });
    }],
    // Meshes: coloured triangles through indices, a textured fan and a strip, with blend modes
    // between their colours and the paint's image shader.
    vertices: [110, 90, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var b = new K._VerticesBuilder(K.VertexMode.Triangles, 4, 6, 2);
      env.put('f32', b.positions(), [6, 6, 50, 10, 46, 50, 10, 40]);
      env.put('u32', b.colors(), [0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00]);
      env.put('u16', b.indices(), [0, 1, 2, 0, 2, 3]);
      var tri = b.detach();
      var p = new K.Paint();
      c._drawVertices(tri, K.BlendMode.Dst, p);
      var bounds = env.f32([0, 0, 0, 0]);
      tri._bounds(bounds);
      var fb = new K._VerticesBuilder(K.VertexMode.TriangleFan, 5, 0, 0);
      env.put('f32', fb.positions(), [80, 26, 60, 6, 104, 10, 100, 44, 62, 44]);
      p._setColor(env.f32([0.2, 0.4, 0.8, 0.7]), null);
      var fan = fb.detach();
      c._drawVertices(fan, K.BlendMode.SrcOver, p);
      var sb = new K._VerticesBuilder(K.VertexMode.TrianglesStrip, 6, 0, 2);
      env.put('f32', sb.positions(), [6, 60, 20, 84, 34, 58, 52, 86, 70, 60, 100, 80]);
      env.put('u32', sb.colors(), [0xff102030, 0xffa0c0e0, 0x80ff8000, 0xff00ff80, 0xffffffff, 0xff000000]);
      var strip = sb.detach();
      c._drawVertices(strip, K.BlendMode.SrcOver, p);
      [b, fb, sb, tri, fan, strip, p].forEach(function (o) { o.delete(); });
    }],
    // Contours measured: pieces between distances stroked, and marks placed along a curve by
    // position and tangent. Its allowance is the stroked curves' edge pixels (the rasteriser's
    // anti-aliasing, as pathVerbs has) and a few marks a pixel apart on the curves.
    contourMeasures: [110, 90, 1.1, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var b = new K.PathBuilder();
      b._moveTo(8, 20); b._cubicTo(30, -10, 60, 50, 100, 16);
      b._moveTo(10, 40); b._quadTo(50, 90, 100, 44); b._lineTo(100, 80); b._close();
      b._addCircle(30, 66, 14, false);
      var path = b.detach();
      var stroke = new K.Paint(); stroke.setAntiAlias(true); stroke.setStyle(K.PaintStyle.Stroke);
      stroke.setStrokeWidth(3); stroke._setColor(env.f32([0.1, 0.3, 0.8, 1]), null);
      var dot = new K.Paint(); dot.setAntiAlias(true); dot._setColor(env.f32([0.8, 0.1, 0.2, 1]), null);
      var it = new K.ContourMeasureIter(path, false, 1), m, k = 0, out = env.f32([0, 0, 0, 0]);
      while ((m = it.next())) {
        var len = m.length();
        var piece = m.getSegment(len * 0.2, len * 0.75, true);
        c._drawPath(piece, stroke);
        for (var d = 0; d <= len; d += len / 6) {
          m._getPosTan(d, out);
          var v = env.get('f32', out, 4);
          c._drawRect4f(v[0] - 1.5 + 3 * v[2], v[1] - 1.5 + 3 * v[3], v[0] + 1.5 + 3 * v[2], v[1] + 1.5 + 3 * v[3], dot);
        }
        [piece, m].forEach(function (o) { o.delete(); });
        k++;
      }
      [b, path, stroke, dot, it].forEach(function (o) { o.delete(); });
    }],
    // An image encoded as PNG and decoded again, a snapshot of a surface drawn back, and a
    // decoded image's pixels read back and written as a new image.
    encodedAndSnapshots: [100, 70, 0.5, function (K, c, env) {
      c._clear(env.f32([0.95, 0.95, 1, 1]));
      var img = quarters(K, env);
      var png = img._encodeToBytes(K.ImageFormat.PNG, 100);
      var bytes = Array.from(png);
      var decoded = K._decodeImage(env.give(bytes), bytes.length);
      c._drawImage(decoded, 4, 4, null);
      var info = { width: 16, height: 16, colorType: K.ColorType.RGBA_8888, alphaType: K.AlphaType.Unpremul,
        colorSpace: K.ColorSpace._MakeSRGB() };
      var s = c._makeSurface(info), sc = s._getCanvas();
      sc._clear(env.f32([0, 0, 0, 0]));
      sc._drawImage(decoded, 0, 0, null);
      var p = new K.Paint(); p._setColor(env.f32([1, 0, 1, 0.5]), null);
      sc._drawRect(env.f32([2, 2, 10, 10]), p);
      var snap = s._makeImageSnapshot(0), part = s._makeImageSnapshot(env.i32([8, 0, 16, 8]));
      c._drawImageRectOptions(snap, env.f32([0, 0, 16, 16]), env.f32([24, 4, 56, 36]), K.FilterMode.Nearest,
        K.MipmapMode.None, null);
      c._drawImage(part, 60, 4, null);
      var out = env.u8(new Array(16 * 16 * 4).fill(0));
      decoded._readPixels(info, out, 64, 0, 0);
      var again = K._MakeImage(info, env.give(env.get('u8', out, 16 * 16 * 4)), 16 * 16 * 4, 64);
      c._drawImage(again, 4, 40, null);
      [img, decoded, s, p, snap, part, again].forEach(function (o) { o.delete(); });
    }],
  };
})();
if (typeof module !== 'undefined') module.exports = drawingResourceScripts;
