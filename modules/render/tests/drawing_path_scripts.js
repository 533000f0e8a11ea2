// Drawing scripts of path operations, fill rules, strokes, rounded rectangles, points, blend
// modes, layers, pixels written and read, offscreen surfaces and pictures, in the registered
// vocabulary only, run on the module's script object and on Skia's CanvasKit alike (the entries'
// form is drawing_scripts.js's: [width, height, allowed %, draw(K, c, env)]).
// Allowances sit just above what the rasteriser reaches. Blend modes, layers, written and read
// pixels, colour draws, image shaders, a textured mesh and simplified polygons match within
// 0.5 % or 1 %. The others differ only in the anti-aliased edges of curves and sloped strokes (as
// in drawing_scripts.js: up to ~75 levels on single edge pixels): circles and arcs (fill rules,
// arcs, clips by combined ovals, offscreen circles scaled up twice by nearest sampling, rounded
// pictures), stroke joins and caps, and for the path operations also the outline of curves,
// which the operations here combine as short lines (within a fiftieth of a unit) where
// CanvasKit keeps curves; the outlined XOR of pathOpsSquareCircle meets itself at the crossing
// points, where the stroke joins differ (worst 180 levels on a few pixels).
var drawingPathScripts = (function () {
  function paint(K, env, rgba, stroke) {
    var p = new K.Paint();
    p.setAntiAlias(true);
    p._setColor(env.f32(rgba), null);
    if (stroke) { p.setStyle(K.PaintStyle.Stroke); p.setStrokeWidth(stroke); }
    return p;
  }
  function rectPath(K, env, l, t, r, b) {
    var pb = new K.PathBuilder();
    pb._addRect(env.f32([l, t, r, b]), false);
    var path = pb.detach();
    pb.delete();
    return path;
  }
  function ovalPath(K, env, l, t, r, b, ccw) {
    var pb = new K.PathBuilder();
    pb._addOval(env.f32([l, t, r, b]), !!ccw, 1);
    var path = pb.detach();
    pb.delete();
    return path;
  }
  function info(K, w, h, alpha) {
    return { width: w, height: h, colorType: K.ColorType.RGBA_8888, alphaType: alpha,
      colorSpace: K.ColorSpace._MakeSRGB() };
  }
  var ops = ['Difference', 'Intersect', 'Union', 'XOR', 'ReverseDifference'];
  return {
    // The five operations on a square and a circle, each in its own cell, filled and outlined.
    pathOpsSquareCircle: [150, 70, 4.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var fill = paint(K, env, [0.15, 0.45, 0.85, 1]), edge = paint(K, env, [0.1, 0.1, 0.1, 1], 1.5);
      for (var i = 0; i < ops.length; i++) {
        var x = i * 30;
        var a = rectPath(K, env, x + 3, 6, x + 21, 30), b = ovalPath(K, env, x + 10, 16, x + 28, 34);
        var r = K.Path.MakeFromOp(a, b, K.PathOp[ops[i]]);
        c._drawPath(r, fill);
        c.save(); c.translate(0, 34); c._drawPath(r, edge); c.restore();
        [a, b, r].forEach(function (o) { o.delete(); });
      }
      [fill, edge].forEach(function (o) { o.delete(); });
    }],
    // Combined paths from methods: overlapping circles and rounded rectangles, a path against
    // itself (nothing left), disjoint intersections (nothing), and a result combined again.
    pathOpsCombined: [120, 80, 3.0, function (K, c, env) {
      c._clear(env.f32([0.95, 0.95, 0.9, 1]));
      var p = paint(K, env, [0.8, 0.2, 0.3, 1]);
      var one = ovalPath(K, env, 6, 6, 46, 46), two = ovalPath(K, env, 26, 16, 66, 56, true);
      var xor = one._makeCombined(two, K.PathOp.XOR);
      c._drawPath(xor, p);
      var pb = new K.PathBuilder();
      pb._addRRect(env.f32([70, 6, 114, 40, 8, 8, 8, 8, 8, 8, 8, 8]), false);
      var rr = pb.detach();
      var hole = ovalPath(K, env, 80, 14, 104, 32);
      var ring = rr._makeCombined(hole, K.PathOp.Difference);
      var bar = rectPath(K, env, 66, 20, 118, 26);
      var cut = ring._makeCombined(bar, K.PathOp.Union);
      p._setColor(env.f32([0.2, 0.5, 0.3, 1]), null);
      c._drawPath(cut, p);
      var none = one._makeCombined(one, K.PathOp.XOR), apart = one._makeCombined(hole, K.PathOp.Intersect);
      p._setColor(env.f32([0, 0, 0, 1]), null);
      c._drawPath(none, p); c._drawPath(apart, p);
      var lens = one._makeCombined(two, K.PathOp.Intersect);
      c.save(); c.translate(50, 24); c.scale(1.2, 1.2);
      p._setColor(env.f32([0.3, 0.3, 0.9, 0.8]), null);
      c._drawPath(lens, p);
      c.restore();
      [p, one, two, xor, pb, rr, hole, ring, bar, cut, none, apart, lens].forEach(function (o) { o.delete(); });
    }],
    // A star in one stroke and nested squares: simplified under each fill rule, and as winding.
    simplifyAndWinding: [130, 70, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var p = paint(K, env, [0.5, 0.2, 0.7, 1]), edge = paint(K, env, [0.9, 0.5, 0.1, 1], 1);
      var pts = [];
      for (var i = 0; i < 5; i++) {
        var a = -Math.PI / 2 + i * 4 * Math.PI / 5;
        pts.push(30 + 26 * Math.cos(a), 32 + 26 * Math.sin(a));
      }
      var pb = new K.PathBuilder();
      pb._addPolygon(env.f32(pts), 5, true);
      var star = pb.detach();
      var windingStar = star._makeSimplified();
      c._drawPath(windingStar, p);
      star.setFillType(K.FillType.EvenOdd);
      var oddStar = star._makeSimplified();
      c.save(); c.translate(64, 0); c._drawPath(oddStar, p); c._drawPath(oddStar, edge); c.restore();
      var nb = new K.PathBuilder();
      nb._addRect(env.f32([100, 10, 126, 36]), false);
      nb._addRect(env.f32([106, 16, 120, 30]), false);
      nb._addRect(env.f32([100, 40, 126, 66]), false);
      nb._addRect(env.f32([104, 44, 112, 52]), true);
      nb._setFillType(K.FillType.EvenOdd);
      var nested = nb.detach();
      var winding = nested.makeAsWinding();
      p._setColor(env.f32([0.1, 0.6, 0.6, 1]), null);
      c._drawPath(winding, p);
      [p, edge, pb, star, windingStar, oddStar, nb, nested, winding].forEach(function (o) { o.delete(); });
    }],
    // Overlapping contours turned the same and opposite ways, under the winding and even-odd
    // rules, as the fill and as a clip.
    fillRules: [120, 70, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var p = paint(K, env, [0.2, 0.3, 0.8, 1]);
      var cases = [[false, K.FillType.Winding], [true, K.FillType.Winding], [false, K.FillType.EvenOdd]];
      for (var i = 0; i < cases.length; i++) {
        var pb = new K.PathBuilder(), x = i * 40;
        pb._addCircle(x + 16, 20, 13, false);
        pb._addCircle(x + 24, 20, 13, cases[i][0]);
        pb._addRect(env.f32([x + 8, 36, x + 32, 60]), false);
        pb._addRect(env.f32([x + 14, 42, x + 26, 54]), cases[i][0]);
        pb._setFillType(cases[i][1]);
        var path = pb.detach();
        c._drawPath(path, p);
        [pb, path].forEach(function (o) { o.delete(); });
      }
      var cb = new K.PathBuilder();
      cb._addRect(env.f32([82, 34, 116, 66]), false);
      cb._addOval(env.f32([90, 40, 108, 60]), false, 1);
      cb._setFillType(K.FillType.EvenOdd);
      var clip = cb.detach();
      c.save(); c.clipPath(clip, K.ClipOp.Intersect, true);
      p._setColor(env.f32([0.9, 0.3, 0.1, 1]), null);
      c._drawPaint(p); c.restore();
      [p, cb, clip].forEach(function (o) { o.delete(); });
    }],
    // Every join with every cap on a zig-zag, and a miter cut off by its limit.
    strokeJoinsAndCaps: [140, 90, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var joins = ['Miter', 'Round', 'Bevel'], caps = ['Butt', 'Round', 'Square'];
      var p = paint(K, env, [0.1, 0.4, 0.3, 1], 6);
      for (var j = 0; j < 3; j++) for (var k = 0; k < 3; k++) {
        var x = 8 + k * 46, y = 10 + j * 28;
        var pb = new K.PathBuilder();
        pb._moveTo(x, y + 14); pb._lineTo(x + 10, y); pb._lineTo(x + 20, y + 14); pb._lineTo(x + 32, y + 4);
        var path = pb.detach();
        p.setStrokeJoin(K.StrokeJoin[joins[j]]);
        p.setStrokeCap(K.StrokeCap[caps[k]]);
        p.setStrokeMiter(j === 0 && k === 2 ? 1.2 : 4);
        c._drawPath(path, p);
        [pb, path].forEach(function (o) { o.delete(); });
      }
      p.delete();
    }],
    // Rounded rectangles with elliptical and unequal corners, filled and stroked, and rings
    // between two rounded rectangles.
    roundedRectsAndRings: [120, 80, 0.5, function (K, c, env) {
      c._clear(env.f32([0.97, 0.97, 0.97, 1]));
      var p = paint(K, env, [0.7, 0.3, 0.1, 1]);
      c._drawRRect(env.f32([6, 6, 54, 36, 12, 6, 2, 2, 16, 16, 0, 0]), p);
      p.setStyle(K.PaintStyle.Stroke); p.setStrokeWidth(3);
      c._drawRRect(env.f32([64, 6, 114, 36, 20, 15, 20, 15, 20, 15, 20, 15]), p);
      p.setStyle(K.PaintStyle.Fill);
      p._setColor(env.f32([0.2, 0.4, 0.8, 1]), null);
      c._drawDRRect(env.f32([6, 42, 54, 76, 10, 10, 10, 10, 10, 10, 10, 10]),
        env.f32([14, 50, 46, 68, 4, 4, 4, 4, 4, 4, 4, 4]), p);
      c._drawDRRect(env.f32([64, 42, 114, 76, 17, 17, 17, 17, 17, 17, 17, 17]),
        env.f32([76, 48, 100, 70, 0, 0, 0, 0, 0, 0, 0, 0]), p);
      c._drawOval(env.f32([100, 20, 118, 30]), p);
      p.delete();
    }],
    // Points, lines and polygons with square caps and hairlines, under a transform.
    pointModes: [110, 70, 1.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var p = paint(K, env, [0.8, 0.1, 0.4, 1], 5);
      p.setStrokeCap(K.StrokeCap.Square);
      var pts = env.f32([10, 10, 30, 14, 50, 8, 70, 20, 90, 12, 100, 30]);
      c._drawPoints(K.PointMode.Points, pts, 6, p);
      p.setStrokeWidth(0);
      p._setColor(env.f32([0.1, 0.1, 0.6, 1]), null);
      c.save(); c.translate(0, 24);
      c._drawPoints(K.PointMode.Lines, pts, 6, p);
      c.translate(0, 20); c.scale(1, 0.8);
      p.setStrokeWidth(2.5); p.setStrokeCap(K.StrokeCap.Round);
      c._drawPoints(K.PointMode.Polygon, pts, 6, p);
      c.restore();
      p.delete();
    }],
    // All 29 blend modes over a backdrop of half-transparent stripes, each in a cell.
    allBlendModes: [150, 66, 0.5, function (K, c, env) {
      c._clear(env.f32([0, 0, 0, 0]));
      var back = new K.Paint();
      var modes = ['Clear', 'Src', 'Dst', 'SrcOver', 'DstOver', 'SrcIn', 'DstIn', 'SrcOut', 'DstOut', 'SrcATop',
        'DstATop', 'Xor', 'Plus', 'Modulate', 'Screen', 'Overlay', 'Darken', 'Lighten', 'ColorDodge', 'ColorBurn',
        'HardLight', 'SoftLight', 'Difference', 'Exclusion', 'Multiply', 'Hue', 'Saturation', 'Color', 'Luminosity'];
      var src = new K.Paint();
      src._setColor(env.f32([0.2, 0.7, 0.9, 0.75]), null);
      for (var i = 0; i < modes.length; i++) {
        var x = (i % 10) * 15, y = Math.floor(i / 10) * 22;
        back._setColor(env.f32([0.9, 0.4, 0.1, 1]), null);
        c._drawRect(env.f32([x, y, x + 14, y + 10]), back);
        back._setColor(env.f32([0.3, 0.8, 0.2, 0.5]), null);
        c._drawRect(env.f32([x, y + 10, x + 14, y + 20]), back);
        src.setBlendMode(K.BlendMode[modes[i]]);
        c._drawRect(env.f32([x + 4, y + 3, x + 14, y + 17]), src);
      }
      [back, src].forEach(function (o) { o.delete(); });
    }],
    // Layers: bounded with alpha, with a Multiply layer paint, nested, and by saveLayerPaint.
    layerKinds: [120, 70, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var p = paint(K, env, [0.9, 0.6, 0.1, 1]);
      c._drawRect(env.f32([0, 0, 120, 30]), p);
      var layer = new K.Paint();
      layer.setAlphaf(0.6);
      c._saveLayer(layer, env.f32([10, 5, 50, 60]), null, 0, K.TileMode.Clamp);
      p._setColor(env.f32([0.1, 0.2, 0.8, 1]), null);
      c._drawRect(env.f32([0, 10, 60, 50]), p);
      c.restore();
      var mul = new K.Paint();
      mul.setBlendMode(K.BlendMode.Multiply);
      c.saveLayerPaint(mul);
      p._setColor(env.f32([0.3, 0.9, 0.9, 1]), null);
      c._drawCircle(80, 30, 20, p);
      var inner = new K.Paint(); inner.setAlphaf(0.5);
      c._saveLayer(inner, 0, null, 0, K.TileMode.Clamp);
      p._setColor(env.f32([0.9, 0.1, 0.5, 1]), null);
      c._drawRect(env.f32([70, 20, 115, 65]), p);
      c.restore();
      c.restore();
      [p, layer, mul, inner].forEach(function (o) { o.delete(); });
    }],
    // Pixels written at places (also straddling the edge), read back and written again, then
    // drawn over; unpremultiplied and premultiplied descriptions.
    pixelsWrittenAndRead: [80, 60, 0.5, function (K, c, env) {
      c._clear(env.f32([0.9, 0.9, 0.9, 1]));
      var n = 12, px = [];
      for (var y = 0; y < n; y++) for (var x = 0; x < n; x++)
        px.push(x * 20, y * 20, 120, x < 6 ? 255 : 128);
      var src = env.u8(px);
      c._writePixels(info(K, n, n, K.AlphaType.Unpremul), src, n * 4, 4, 4);
      c._writePixels(info(K, n, n, K.AlphaType.Unpremul), src, n * 4, 74, 52);
      var pre = [];
      for (var i = 0; i < n * n; i++) pre.push(60, 30, 0, 128);
      c._writePixels(info(K, n, n, K.AlphaType.Premul), env.u8(pre), n * 4, 20, 4);
      var out = env.u8(new Array(8 * 8 * 4).fill(0));
      c._readPixels(info(K, 8, 8, K.AlphaType.Unpremul), out, 32, 6, 6);
      c._writePixels(info(K, 8, 8, K.AlphaType.Unpremul), out, 32, 40, 30);
      var p = paint(K, env, [0.1, 0.5, 0.2, 0.5]);
      c._drawRect(env.f32([2, 20, 60, 26]), p);
      p.delete();
    }],
    // Offscreen surfaces made from the canvas, drawn into, and their snapshots drawn back scaled.
    offscreenSurfaces: [100, 70, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var s = c._makeSurface(info(K, 24, 24, K.AlphaType.Premul)), sc = s._getCanvas();
      sc._clear(env.f32([0.2, 0.2, 0.25, 1]));
      var p = paint(K, env, [0.9, 0.8, 0.1, 1]);
      sc._drawCircle(12, 12, 8, p);
      var inner = s._makeSurface(info(K, 8, 8, K.AlphaType.Premul)), ic = inner._getCanvas();
      ic._clear(env.f32([0.8, 0.1, 0.1, 1]));
      var tiny = inner._makeImageSnapshot(0);
      sc._drawImage(tiny, 0, 0, null);
      var snap = s._makeImageSnapshot(0);
      c._drawImage(snap, 4, 4, null);
      c._drawImageRectOptions(snap, env.f32([0, 0, 24, 24]), env.f32([34, 4, 82, 52]), K.FilterMode.Nearest,
        K.MipmapMode.None, null);
      sc._drawRect(env.f32([16, 16, 24, 24]), p);
      var later = s._makeImageSnapshot(0);
      c._drawImage(later, 4, 40, null);
      [s, p, inner, tiny, snap, later].forEach(function (o) { o.delete(); });
    }],
    // A picture that draws another picture, played under transforms and inside a layer.
    nestedPictures: [100, 80, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var p = paint(K, env, [0.2, 0.6, 0.3, 1]);
      var r1 = new K.PictureRecorder(), rc1 = r1._beginRecording(env.f32([0, 0, 20, 20]), false);
      rc1._drawRRect(env.f32([1, 1, 19, 19, 5, 5, 5, 5, 5, 5, 5, 5]), p);
      var leaf = r1.finishRecordingAsPicture();
      var r2 = new K.PictureRecorder(), rc2 = r2._beginRecording(env.f32([0, 0, 44, 44]), false);
      rc2._drawPicture(leaf);
      rc2.translate(22, 22); rc2.rotate(20, 10, 10);
      rc2._drawPicture(leaf);
      p._setColor(env.f32([0.8, 0.2, 0.2, 1]), null);
      rc2._drawCircle(34, 10, 6, p);
      var whole = r2.finishRecordingAsPicture();
      c._drawPicture(whole);
      c.save(); c.translate(50, 4); c.scale(1.1, 0.8); c._drawPicture(whole); c.restore();
      var layer = new K.Paint(); layer.setAlphaf(0.5);
      c._saveLayer(layer, 0, null, 0, K.TileMode.Clamp);
      c.translate(20, 40); c._drawPicture(whole);
      c.restore();
      [p, r1, leaf, r2, whole, layer].forEach(function (o) { o.delete(); });
    }],
    // Image shaders on paints: each tile mode, nearest and linear sampling, cubic, a local matrix.
    imageShaders: [120, 60, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var n = 8, px = [];
      for (var y = 0; y < n; y++) for (var x = 0; x < n; x++)
        px.push(x < 4 ? 230 : 30, y < 4 ? 200 : 40, (x + y) % 2 ? 220 : 60, 255);
      var img = K._MakeImage(info(K, n, n, K.AlphaType.Premul), env.give(px), px.length, n * 4);
      var p = new K.Paint();
      var tiles = ['Clamp', 'Repeat', 'Mirror', 'Decal'];
      for (var i = 0; i < tiles.length; i++) {
        var sh = img._makeShaderOptions(K.TileMode[tiles[i]], K.TileMode[tiles[i]], K.FilterMode.Nearest,
          K.MipmapMode.None, env.f32([1, 0, i * 30 + 8, 0, 1, 6, 0, 0, 1]));
        p.setShader(sh);
        c._drawRect(env.f32([i * 30, 0, i * 30 + 28, 28]), p);
        sh.delete();
      }
      var lin = img._makeShaderOptions(K.TileMode.Repeat, K.TileMode.Mirror, K.FilterMode.Linear, K.MipmapMode.None,
        env.f32([2, 0, 0, 0, 2, 32, 0, 0, 1]));
      p.setShader(lin); c._drawRect(env.f32([0, 32, 58, 60]), p);
      var cub = img._makeShaderCubic(K.TileMode.Clamp, K.TileMode.Clamp, 1 / 3, 1 / 3,
        env.f32([3, 0, 64, 0, 3, 32, 0, 0, 1]));
      p.setShader(cub); c._drawRect(env.f32([62, 32, 120, 60]), p);
      [img, p, lin, cub].forEach(function (o) { o.delete(); });
    }],
    // Paths assembled from other paths: added with a matrix, extended, transformed, arcs to ovals.
    pathAssembly: [110, 70, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var p = paint(K, env, [0.2, 0.4, 0.6, 1]);
      var tri = new K.PathBuilder();
      tri._moveTo(0, 0); tri._lineTo(16, 4); tri._lineTo(4, 16); tri._close();
      var t = tri.detach();
      var pb = new K.PathBuilder();
      pb._addPath(t, 1, 0, 6, 0, 1, 6, 0, 0, 1, false);
      pb._addPath(t, 0.8, -0.6, 40, 0.6, 0.8, 10, 0, 0, 1, false);
      pb._moveTo(70, 30); pb._arcToOval(env.f32([70, 6, 104, 40]), 180, 200, false); pb._close();
      var a = pb.detach();
      c._drawPath(a, p);
      var ext = new K.PathBuilder();
      ext._moveTo(6, 40); ext._lineTo(30, 44);
      ext._addPath(t, 1, 0, 30, 0, 1, 44, 0, 0, 1, true);
      ext._transform(1, 0.2, 0, 0, 1, 0, 0, 0, 1);
      var e = ext.detach();
      var s = paint(K, env, [0.7, 0.3, 0.1, 1], 2);
      c._drawPath(e, s);
      [p, tri, t, pb, a, ext, e, s].forEach(function (o) { o.delete(); });
    }],
    // Clips by combined paths: a difference clip of a union, then an anti-aliased intersect clip.
    clipsByCombinedPaths: [100, 60, 3.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var one = ovalPath(K, env, 4, 4, 44, 44), two = rectPath(K, env, 24, 14, 70, 34);
      var u = K.Path.MakeFromOp(one, two, K.PathOp.Union);
      var p = paint(K, env, [0.1, 0.6, 0.3, 1]);
      c.save(); c.clipPath(u, K.ClipOp.Difference, true); c._drawRect(env.f32([0, 0, 100, 60]), p); c.restore();
      var ring = ovalPath(K, env, 60, 10, 96, 56)._makeCombined(ovalPath(K, env, 70, 20, 86, 46), K.PathOp.Difference);
      c.save(); c.clipPath(ring, K.ClipOp.Intersect, true);
      p._setColor(env.f32([0.8, 0.2, 0.6, 1]), null); c._drawPaint(p); c.restore();
      [one, two, u, p, ring].forEach(function (o) { o.delete(); });
    }],
    // Colours drawn over the whole canvas with modes, and clears under a clip.
    colorDraws: [80, 40, 0.5, function (K, c, env) {
      c._drawColor(env.f32([0.9, 0.9, 0.8, 1]));
      c.save(); c._clipRect(env.f32([0, 0, 40, 40]), K.ClipOp.Intersect, false);
      c._drawColorInt(0x80ff0000, K.BlendMode.SrcOver);
      c.restore();
      c.save(); c._clipRect(env.f32([20, 10, 60, 30]), K.ClipOp.Intersect, false);
      c._drawColor(env.f32([0.1, 0.2, 0.9, 0.5]), K.BlendMode.Multiply);
      c._clear(env.f32([0, 0, 0, 0]));
      c.restore();
      c.save(); c._clipRect(env.f32([60, 0, 80, 40]), K.ClipOp.Intersect, false);
      c._drawColor(env.f32([0.2, 0.8, 0.2, 0.7]), K.BlendMode.Screen);
      c.restore();
    }],
    // Layers that start with what lies under them (the init-with-previous flag), drawn over with
    // a clear and a blend, and restored with alpha.
    layersWithPrevious: [100, 50, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var p = paint(K, env, [0.2, 0.5, 0.9, 1]);
      c._drawRect(env.f32([0, 0, 100, 25]), p);
      var layer = new K.Paint(); layer.setAlphaf(0.7);
      c._saveLayer(layer, env.f32([10, 5, 90, 45]), null, K.SaveLayerInitWithPrevious, K.TileMode.Clamp);
      var hole = new K.Paint(); hole.setBlendMode(K.BlendMode.Clear);
      c._drawRect(env.f32([20, 10, 40, 40]), hole);
      p._setColor(env.f32([0.9, 0.3, 0.1, 1]), null); p.setBlendMode(K.BlendMode.Multiply);
      c._drawRect(env.f32([50, 10, 80, 40]), p);
      c.restore();
      [p, layer, hole].forEach(function (o) { o.delete(); });
    }],
    // A textured mesh: positions and texture coordinates, an image shader on the paint.
    texturedMesh: [80, 60, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var n = 8, px = [];
      for (var y = 0; y < n; y++) for (var x = 0; x < n; x++) px.push(x * 30, y * 30, 150, 255);
      var img = K._MakeImage(info(K, n, n, K.AlphaType.Premul), env.give(px), px.length, n * 4);
      var sh = img._makeShaderOptions(K.TileMode.Clamp, K.TileMode.Clamp, K.FilterMode.Nearest, K.MipmapMode.None, 0);
      var p = new K.Paint(); p.setShader(sh);
      var b = new K._VerticesBuilder(K.VertexMode.Triangles, 4, 6, 1);
      env.put('f32', b.positions(), [4.3, 4.3, 75.3, 4.3, 75.3, 55.7, 4.3, 55.7]);
      env.put('f32', b.texCoords(), [0, 0, 8, 0, 8, 8, 0, 8]);
      env.put('u16', b.indices(), [0, 1, 2, 0, 2, 3]);
      var mesh = b.detach();
      c._drawVertices(mesh, K.BlendMode.Modulate, p);
      [img, sh, p, b, mesh].forEach(function (o) { o.delete(); });
    }],
    // Arcs: negative sweeps, sweeps past a full turn, wedges stroked and filled.
    arcSweeps: [120, 60, 0.8, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var p = paint(K, env, [0.3, 0.2, 0.7, 1]);
      c._drawArc(env.f32([4, 4, 36, 36]), 90, -135, true, p);
      c._drawArc(env.f32([44, 4, 76, 36]), 10, 400, false, p);
      p.setStyle(K.PaintStyle.Stroke); p.setStrokeWidth(3);
      c._drawArc(env.f32([84, 4, 116, 36]), -30, 120, true, p);
      p.setStrokeCap(K.StrokeCap.Round);
      c._drawArc(env.f32([10, 40, 110, 56]), 180, 180, false, p);
      p.delete();
    }],
  };
})();
if (typeof module !== 'undefined') module.exports = drawingPathScripts;
