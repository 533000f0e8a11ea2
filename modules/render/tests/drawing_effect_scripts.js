// Drawing scripts for shaders, colour and image filters, mask filters, path effects, blenders,
// shadows and path data, in the registered vocabulary only, so the same text runs on the module's
// script object and on Skia's CanvasKit. Entries as in drawing_scripts.js:
// [width, height, allowed % of pixels off by more than 8 levels, draw(K, c, env)].
// Allowances sit just above what the rasteriser reaches: fills, gradients, filters and blends
// match inside shapes; the differing pixels are the anti-aliased rings of circles and sloped or
// curved edges (as in drawing_scripts.js).
function argbWords(env, words) {
  var bytes = [];
  words.forEach(function (w) { bytes.push(w & 255, (w >>> 8) & 255, (w >>> 16) & 255, w >>> 24); });
  return env.u8(bytes);
}
function fillPaint(K, env, rgba) {
  var p = new K.Paint();
  p.setAntiAlias(true);
  p._setColor(env.f32(rgba), null);
  return p;
}

var drawingEffectScripts = {
  // Linear gradients: two and three stops, float and word colours, each tile mode, a local matrix.
  linearGradients: [96, 72, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = fillPaint(K, env, [0, 0, 0, 1]);
    var s = K.Shader._MakeLinearGradient(env.f32([4, 0, 44, 0]), env.f32([1, 0, 0, 1, 0, 0, 1, 1]),
      K.ColorType.RGBA_F32, 0, 2, K.TileMode.Clamp, 0, 0, null);
    p.setShader(s); c._drawRect(env.f32([0, 0, 48, 34]), p);
    var s2 = K.Shader._MakeLinearGradient(env.f32([48, 0, 60, 12]),
      argbWords(env, [0xff00aa00, 0x80ffffff, 0xff202080]), K.ColorType.RGBA_8888, env.f32([0, 0.3, 1]), 3,
      K.TileMode.Repeat, 0, 0, null);
    p.setShader(s2); c._drawRect(env.f32([48, 0, 96, 34]), p);
    var s3 = K.Shader._MakeLinearGradient(env.f32([0, 0, 16, 0]), env.f32([1, 1, 0, 1, 0, 0.5, 1, 1]),
      K.ColorType.RGBA_F32, 0, 2, K.TileMode.Mirror, 0, env.f32([1, 0.5, 0, 0, 1, 38, 0, 0, 1]), null);
    p.setShader(s3); c._drawRect(env.f32([0, 38, 48, 72]), p);
    var s4 = K.Shader._MakeLinearGradient(env.f32([60, 0, 84, 0]), env.f32([0, 0, 0, 1, 1, 0.3, 0, 0.5]),
      K.ColorType.RGBA_F32, 0, 2, K.TileMode.Decal, 0, 0, null);
    p.setShader(s4); c._drawRect(env.f32([48, 38, 96, 72]), p);
    [s, s2, s3, s4, p].forEach(function (o) { o.delete(); });
  }],
  // Radial, sweep and two-point conical gradients, and a colour shader.
  otherGradients: [112, 60, 0.5, function (K, c, env) {
    c._clear(env.f32([0.9, 0.9, 0.9, 1]));
    var p = fillPaint(K, env, [0, 0, 0, 1]);
    var cols = env.f32([1, 1, 1, 1, 0.2, 0.4, 0.9, 1, 0, 0, 0, 1]);
    var r = K.Shader._MakeRadialGradient(26, 28, 22, cols, K.ColorType.RGBA_F32, env.f32([0, 0.6, 1]), 3,
      K.TileMode.Clamp, 0, 0, null);
    p.setShader(r); c._drawCircle(26, 28, 24, p);
    var sw = K.Shader._MakeSweepGradient(78, 16, env.f32([1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1]),
      K.ColorType.RGBA_F32, 0, 4, K.TileMode.Clamp, 0, 360, 0, 0, null);
    p.setShader(sw); c._drawRect(env.f32([56, 0, 100, 30]), p);
    var tc = K.Shader._MakeTwoPointConicalGradient(env.f32([70, 44, 86, 46]), 2, 14,
      env.f32([1, 0.8, 0, 1, 0.5, 0, 0.5, 1]), K.ColorType.RGBA_F32, 0, 2, K.TileMode.Clamp, 0, 0, null);
    p.setShader(tc); c._drawRect(env.f32([56, 30, 112, 60]), p);
    var col = K.Shader._MakeColor(env.f32([0.1, 0.7, 0.3, 0.6]), null);
    p.setShader(col); c._drawRect(env.f32([100, 0, 112, 30]), p);
    [r, sw, tc, col, p].forEach(function (o) { o.delete(); });
  }],
  // Colour filters: a grey matrix, a blend with a colour, two composed, luminance into alpha.
  colorFilters: [100, 50, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = fillPaint(K, env, [0.9, 0.3, 0.1, 1]);
    var grey = K.ColorFilter._makeMatrix(env.f32([0.3, 0.59, 0.11, 0, 0, 0.3, 0.59, 0.11, 0, 0,
      0.3, 0.59, 0.11, 0, 0, 0, 0, 0, 1, 0]));
    p.setColorFilter(grey); c._drawRect(env.f32([2, 2, 24, 48]), p);
    var tint = K.ColorFilter._MakeBlend(env.f32([0, 0, 1, 0.5]), K.BlendMode.SrcOver, null);
    p.setColorFilter(tint); c._drawRect(env.f32([26, 2, 48, 48]), p);
    var both = K.ColorFilter.MakeCompose(grey, K.ColorFilter._MakeBlend(env.f32([0, 1, 0, 1]), K.BlendMode.Multiply,
      null));
    p.setColorFilter(both); c._drawCircle(62, 25, 12, p);
    p.setColorFilter(K.ColorFilter.MakeLuma());
    c._drawRect(env.f32([78, 2, 98, 48]), p);
    p.setColorFilter(null); p._setColor(env.f32([0, 0, 0, 1]), null);
    c._drawRect(env.f32([88, 10, 92, 40]), p);
    [grey, tint, both, p].forEach(function (o) { o.delete(); });
  }],
  // Blurs as image filters on draws and layers, clamped and decal.
  imageFilterBlurs: [100, 60, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = fillPaint(K, env, [0.2, 0.3, 0.8, 1]);
    var blur = K.ImageFilter.MakeBlur(3, 1.5, K.TileMode.Decal, null);
    p.setImageFilter(blur); c._drawRect(env.f32([8, 8, 40, 30]), p);
    var layer = new K.Paint(); layer.setImageFilter(K.ImageFilter.MakeBlur(2, 2, K.TileMode.Decal, null));
    c._saveLayer(layer, 0, null, 0, K.TileMode.Clamp);
    var q = fillPaint(K, env, [0.9, 0.2, 0.2, 1]);
    c._drawCircle(70, 20, 12, q); c._drawRect(env.f32([50, 40, 94, 52]), q);
    c.restore();
    [blur, layer, p, q].forEach(function (o) { o.delete(); });
  }],
  // Drop shadows with and without the shape, offset and colour-filter filters composed.
  dropShadows: [110, 64, 0.5, function (K, c, env) {
    c._clear(env.f32([0.95, 0.95, 0.95, 1]));
    var p = fillPaint(K, env, [0.1, 0.6, 0.4, 1]);
    var ds = K.ImageFilter._MakeDropShadow(4, 5, 2, 2, env.f32([0, 0, 0, 0.6]), null);
    p.setImageFilter(ds); c._drawRRect(env.f32([6, 6, 40, 40, 6, 6, 6, 6, 6, 6, 6, 6]), p);
    var only = K.ImageFilter._MakeDropShadowOnly(-3, 3, 1.5, 3, env.f32([0.8, 0, 0.4, 1]), null);
    p.setImageFilter(only); c._drawCircle(66, 24, 14, p);
    var chain = K.ImageFilter.MakeCompose(K.ImageFilter.MakeOffset(6, 4, null),
      K.ImageFilter.MakeColorFilter(K.ColorFilter._MakeBlend(env.f32([0.2, 0.2, 0.9, 1]), K.BlendMode.SrcIn, null),
        null));
    p.setImageFilter(chain); c._drawRect(env.f32([84, 8, 100, 40]), p);
    p.setImageFilter(null); c._drawRect(env.f32([84, 44, 100, 60]), p);
    [ds, only, chain, p].forEach(function (o) { o.delete(); });
  }],
  // A matrix-transform filter with linear and nearest sampling, and a blend of two filters.
  imageFilterTransforms: [96, 60, 0.1, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = fillPaint(K, env, [0.7, 0.2, 0.6, 1]);
    var mt = K.ImageFilter._MakeMatrixTransformOptions(env.f32([1, 0, 6, 0, 1, 8, 0, 0, 1]), K.FilterMode.Linear,
      K.MipmapMode.None, null);
    p.setImageFilter(mt); c._drawRect(env.f32([4, 4, 30, 30]), p);
    var mc = K.ImageFilter._MakeMatrixTransformCubic(env.f32([2, 0, 0, 0, 2, 0, 0, 0, 1]), 1 / 3, 1 / 3, null);
    p.setImageFilter(mc); c._drawRect(env.f32([22, 2, 32, 12]), p);
    var bl = K.ImageFilter.MakeBlend(K.BlendMode.Multiply, null,
      K.ImageFilter.MakeColorFilter(K.ColorFilter._MakeBlend(env.f32([1, 0.8, 0, 1]), K.BlendMode.SrcIn, null),
        K.ImageFilter.MakeOffset(8, 8, null)));
    p.setImageFilter(bl); c._drawRect(env.f32([66, 10, 86, 40]), p);
    [mt, mc, bl, p].forEach(function (o) { o.delete(); });
  }],
  // Blur mask filters in each style.
  maskFilters: [120, 40, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = fillPaint(K, env, [0.1, 0.1, 0.5, 1]);
    var styles = [K.BlurStyle.Normal, K.BlurStyle.Solid, K.BlurStyle.Outer, K.BlurStyle.Inner];
    styles.forEach(function (style, i) {
      var mf = K.MaskFilter.MakeBlur(style, 2.5, true);
      p.setMaskFilter(mf);
      c._drawRect(env.f32([8 + 29 * i, 8, 28 + 29 * i, 32]), p);
      mf.delete();
    });
    p.delete();
  }],
  // Dashed strokes on lines, a circle and a path.
  dashes: [100, 60, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = fillPaint(K, env, [0, 0, 0, 1]);
    p.setStyle(K.PaintStyle.Stroke); p.setStrokeWidth(3);
    var d = K.PathEffect._MakeDash(env.f32([8, 4]), 2, 0);
    p.setPathEffect(d); c._drawLine(6, 8, 94, 8, p);
    var d2 = K.PathEffect._MakeDash(env.f32([10, 3, 2, 3]), 4, 5);
    p.setPathEffect(d2); p.setStrokeCap(K.StrokeCap.Round); c._drawLine(6, 20, 94, 20, p);
    p.setStrokeCap(K.StrokeCap.Butt); p.setStrokeWidth(2);
    p.setPathEffect(d); c._drawRect(env.f32([8, 30, 48, 54]), p);
    var b = new K.PathBuilder(); b._moveTo(56, 54); b._lineTo(72, 30); b._lineTo(94, 54);
    var path = b.detach(); p.setPathEffect(d2); c._drawPath(path, p);
    [d, d2, b, path, p].forEach(function (o) { o.delete(); });
  }],
  // Blend modes set as blenders, over a two-colour background.
  modeBlenders: [116, 30, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var bg = fillPaint(K, env, [0.2, 0.5, 0.9, 1]);
    c._drawRect(env.f32([0, 0, 116, 15]), bg);
    var p = fillPaint(K, env, [0.9, 0.6, 0.1, 0.8]);
    [K.BlendMode.Multiply, K.BlendMode.Screen, K.BlendMode.Overlay, K.BlendMode.Difference, K.BlendMode.Xor,
     K.BlendMode.Hue, K.BlendMode.Luminosity].forEach(function (mode, i) {
      var blender = K.Blender.Mode(mode);
      p.setBlender(blender);
      c._drawRect(env.f32([2 + 16 * i, 4, 16 + 16 * i, 26]), p);
      blender.delete();
    });
    [bg, p].forEach(function (o) { o.delete(); });
  }],
  // A layer over a blurred backdrop under a clip, and a bounded layer with a colour filter on
  // its paint.
  backdropLayers: [96, 60, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = fillPaint(K, env, [0, 0, 0, 1]);
    for (var i = 0; i < 6; i++) c._drawRect(env.f32([8 + 14 * i, 0, 14 + 14 * i, 60]), p);
    var back = K.ImageFilter.MakeBlur(3, 3, K.TileMode.Clamp, null);
    c.save();
    c._clipRect(env.f32([10, 10, 60, 40]), K.ClipOp.Intersect, false);
    c._saveLayer(null, 0, back, 0, K.TileMode.Clamp);
    var glaze = fillPaint(K, env, [1, 1, 1, 0.3]);
    c._drawRect(env.f32([10, 10, 60, 40]), glaze);
    c.restore();
    c.restore();
    var lp = new K.Paint();
    lp.setColorFilter(K.ColorFilter._MakeBlend(env.f32([0.9, 0.1, 0.1, 1]), K.BlendMode.SrcIn, null));
    c._saveLayer(lp, env.f32([64, 30, 92, 56]), null, 0, K.TileMode.Clamp);
    c._drawCircle(78, 43, 12, p);
    c.restore();
    [back, glaze, lp, p].forEach(function (o) { o.delete(); });
  }],
  // Path data text with every command, drawn filled and stroked.
  pathDataText: [100, 70, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = fillPaint(K, env, [0.2, 0.5, 0.2, 1]);
    var a = K.Path.MakeFromSVGString('M10 10 h30 v20 H10 z m40 0 l20 5 c5 5 10 10 0 15 s-10 5 -20 -5 ' +
      'q-5 -10 5 -15 t5 -5 Z');
    c._drawPath(a, p);
    var arcs = K.Path.MakeFromSVGString('M10 50 A12 8 30 0 1 40 55 a8 8 0 1 0 20 0 L90 40');
    var s = fillPaint(K, env, [0.6, 0.1, 0.4, 1]);
    s.setStyle(K.PaintStyle.Stroke); s.setStrokeWidth(2);
    c._drawPath(arcs, s);
    [a, arcs, p, s].forEach(function (o) { o.delete(); });
  }],
  // Tangent and elliptical arcs from PathBuilder, and a path halfway between two others.
  arcsAndInterpolation: [100, 70, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var s = fillPaint(K, env, [0.1, 0.2, 0.6, 1]);
    s.setStyle(K.PaintStyle.Stroke); s.setStrokeWidth(2.5);
    var b = new K.PathBuilder();
    b._moveTo(6, 6); b._arcToTangent(46, 6, 46, 40, 12); b._lineTo(46, 40);
    b._arcToRotated(14, 8, 20, true, false, 20, 56); b._rArcTo(6, 6, 0, false, true, -12, 0);
    var path = b.detach();
    c._drawPath(path, s);
    var from = K.Path.MakeFromSVGString('M56 10 L90 10 L90 40 L56 40 Z');
    var to = K.Path.MakeFromSVGString('M70 30 L96 50 L70 66 L56 50 Z');
    var mid = K.Path.MakeFromPathInterpolation(from, to, 0.5);
    var f = fillPaint(K, env, [0.8, 0.4, 0.1, 1]);
    c._drawPath(mid, f);
    [b, path, from, to, mid, s, f].forEach(function (o) { o.delete(); });
  }],
  // Coons patches: corner colours alone, and colours over a gradient shader with a blend mode.
  patches: [100, 60, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = fillPaint(K, env, [0, 0, 0, 1]);
    var cubics = env.f32([4, 4, 20, 0, 30, 8, 44, 4, 40, 20, 48, 40, 44, 56, 30, 50, 16, 60, 4, 56, 10, 40, 0, 20]);
    c._drawPatch(cubics, argbWords(env, [0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00]), 0, K.BlendMode.Dst, p);
    var s = K.Shader._MakeLinearGradient(env.f32([52, 0, 96, 0]), env.f32([1, 1, 1, 1, 0.2, 0.2, 0.2, 1]),
      K.ColorType.RGBA_F32, 0, 2, K.TileMode.Clamp, 0, 0, null);
    p.setShader(s);
    var cubics2 = env.f32([52, 6, 66, 10, 82, 2, 96, 6, 92, 20, 98, 40, 96, 54, 80, 58, 66, 50, 52, 54, 56, 40, 50, 20]);
    c._drawPatch(cubics2, argbWords(env, [0xffff8000, 0xff0080ff, 0xff80ff00, 0xffff00ff]),
      env.f32([52, 6, 96, 6, 96, 54, 52, 54]), K.BlendMode.Multiply, p);
    [s, p].forEach(function (o) { o.delete(); });
  }],
  // Trimmed and dashed paths (lines and curves), stroked.
  trimsAndDashedPaths: [100, 70, 2.0, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var s = fillPaint(K, env, [0.1, 0.1, 0.1, 1]);
    s.setStyle(K.PaintStyle.Stroke); s.setStrokeWidth(2.5);
    var shape = K.Path.MakeFromSVGString('M8 8 L44 8 L44 30 L8 30 Z M8 40 C20 70 40 20 52 50');
    var t1 = shape._makeTrimmed(0.1, 0.6, false), t2 = shape._makeTrimmed(0.2, 0.7, true);
    c._drawPath(t1, s);
    c.translate(46, 0); s._setColor(env.f32([0.7, 0.2, 0.1, 1]), null); c._drawPath(t2, s); c.translate(-46, 0);
    var d = K.Path.MakeFromSVGString('M4 64 L96 64 M60 8 Q90 8 90 40').makeDashed(6, 3, 2);
    s._setColor(env.f32([0.1, 0.4, 0.8, 1]), null); s.setStrokeWidth(2);
    c._drawPath(d, s);
    [shape, t1, t2, d, s].forEach(function (o) { o.delete(); });
  }],
  // Paths stroked into outlines (each join and cap, a curve) and filled. Our outline is the
  // overlapping pieces (one per segment, join and cap) merged into one, where CanvasKit offsets
  // the curves as quads: the pixels along the outer edges differ (3.8 %), the insides match.
  strokedOutlines: [110, 70, 4.2, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var f = fillPaint(K, env, [0.2, 0.2, 0.6, 1]);
    var zig = K.Path.MakeFromSVGString('M6 30 L20 8 L34 30 L48 8');
    var joins = [K.StrokeJoin.Miter, K.StrokeJoin.Round, K.StrokeJoin.Bevel];
    var caps = [K.StrokeCap.Butt, K.StrokeCap.Round, K.StrokeCap.Square];
    for (var i = 0; i < 3; i++) {
      var o = zig._makeStroked({ width: 5, miter_limit: 4, join: joins[i], cap: caps[i], precision: 1 });
      c.save(); c.translate(i < 2 ? 56 * i : 0, i < 2 ? 0 : 34); c._drawPath(o, f); c.restore(); o.delete();
    }
    var curve = K.Path.MakeFromSVGString('M60 40 C70 70 90 30 104 60 Z');
    var oc = curve._makeStroked({ width: 4, miter_limit: 10, join: K.StrokeJoin.Miter, cap: K.StrokeCap.Butt,
      precision: 1 });
    f._setColor(env.f32([0.7, 0.3, 0.1, 1]), null); c._drawPath(oc, f);
    [zig, curve, oc, f].forEach(function (o) { o.delete(); });
  }],
  // A recorded picture repeated as a shader, plain and mirrored with a local matrix.
  pictureShaders: [96, 60, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var rec = new K.PictureRecorder();
    var pc = rec._beginRecording(env.f32([0, 0, 12, 12]), false);
    var a = fillPaint(K, env, [0.9, 0.4, 0.1, 1]);
    pc._drawRect(env.f32([0, 0, 6, 6]), a); pc._drawRect(env.f32([6, 6, 12, 12]), a);
    var pic = rec.finishRecordingAsPicture();
    var p = new K.Paint();
    var s1 = pic._makeShader(K.TileMode.Repeat, K.TileMode.Repeat, K.FilterMode.Nearest, 0, 0);
    p.setShader(s1); c._drawRect(env.f32([0, 0, 46, 60]), p);
    var s2 = pic._makeShader(K.TileMode.Mirror, K.TileMode.Repeat, K.FilterMode.Nearest,
      env.f32([1, 0, 50, 0, 1, 4, 0, 0, 1]), env.f32([0, 0, 9, 12]));
    p.setShader(s2); c._drawRect(env.f32([50, 0, 96, 60]), p);
    [rec, a, pic, p, s1, s2].forEach(function (o) { o.delete(); });
  }],
  // Ambient and spot shadows under a rounded rectangle and a circle.
  shadows: [110, 80, 0.25, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var card = K.Path.MakeFromSVGString('M14 14 H54 V50 H14 Z');
    c._drawShadow(card, env.f32([0, 0, 8]), env.f32([40, -20, 80]), 30, env.f32([0, 0, 0, 0.2]),
      env.f32([0, 0, 0, 0.4]), 0);
    var b = new K.PathBuilder(); b._addCircle(82, 40, 16, false);
    var disc = b.detach();
    c._drawShadow(disc, env.f32([0, 0, 12]), env.f32([60, 0, 100]), 40, env.f32([0, 0, 0, 0.25]),
      env.f32([0, 0, 0, 0.35]), K.ShadowTransparentOccluder);
    var p = fillPaint(K, env, [0.95, 0.95, 0.98, 1]);
    c._drawPath(card, p); c._drawPath(disc, p);
    [card, b, disc, p].forEach(function (o) { o.delete(); });
  }],
};
if (typeof module !== 'undefined') module.exports = drawingEffectScripts;
