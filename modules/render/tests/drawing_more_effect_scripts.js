// Drawing scripts for the geometry path effects, blend and noise shaders, lerp and sRGB-curve
// colour filters, and morphology, displacement, shader and image filters, in the registered
// vocabulary only, run on the module's script object and on Skia's CanvasKit alike (entries as
// in drawing_scripts.js: [width, height, allowed % of pixels off by more than 8 levels,
// draw(K, c, env)]).
// Allowances sit just above what the rasteriser reaches; where one is above 0.5 % its entry
// says why.
var drawingMoreEffectScripts = (function () {
  function paint(K, env, rgba, stroke) {
    var p = new K.Paint();
    p.setAntiAlias(true);
    p._setColor(env.f32(rgba), null);
    if (stroke) { p.setStyle(K.PaintStyle.Stroke); p.setStrokeWidth(stroke); }
    return p;
  }
  // A 12 × 12 image: a red and blue checker of 3-pixel squares with a green bar, premultiplied.
  function checker(K, env) {
    var n = 12, px = [];
    for (var y = 0; y < n; y++) for (var x = 0; x < n; x++) {
      var c = ((x / 3 | 0) + (y / 3 | 0)) % 2 ? [200, 30, 30, 255] : [30, 60, 200, 255];
      if (y >= 5 && y < 7) c = [20, 180, 40, 255];
      px.push(c[0], c[1], c[2], c[3]);
    }
    var info = { width: n, height: n, colorType: K.ColorType.RGBA_8888, alphaType: K.AlphaType.Premul,
      colorSpace: K.ColorSpace._MakeSRGB() };
    return K._MakeImage(info, env.give(px), px.length, n * 4);
  }
  return {
    // Rounded corners on an open polyline, a closed polygon (stroked and filled) and a rect;
    // jittered outlines of a rect and a circle with two seeds. The jitter lands on the same
    // points; the differing pixels (3 %) are the anti-aliased edges of the 1.5-unit strokes
    // along the many short sloped pieces, and of the rounded corners.
    cornersAndJitter: [120, 80, 1.1, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var corner = K.PathEffect.MakeCorner(6);
      var line = paint(K, env, [0.1, 0.2, 0.7, 1], 3); line.setPathEffect(corner);
      var zig = K.Path.MakeFromSVGString('M6 30 L20 6 L34 30 L48 6');
      c._drawPath(zig, line);
      var fill = paint(K, env, [0.8, 0.3, 0.1, 1]); fill.setPathEffect(corner);
      var tri = K.Path.MakeFromSVGString('M60 34 L84 4 L108 34 Z');
      c._drawPath(tri, fill);
      c._drawRect(env.f32([6, 42, 36, 74]), fill);
      var jitter = paint(K, env, [0, 0.5, 0.2, 1], 1.5);
      var d1 = K.PathEffect.MakeDiscrete(5, 2.5, 0), d2 = K.PathEffect.MakeDiscrete(4, 3, 7);
      jitter.setPathEffect(d1); c._drawRect(env.f32([46, 44, 76, 74]), jitter);
      jitter.setPathEffect(d2); c._drawCircle(98, 58, 15, jitter);
      [corner, line, zig, fill, tri, jitter, d1, d2].forEach(function (o) { o.delete(); });
    }],
    // A small arrow stamped along a line and a curve: translated, rotated and bent, with a
    // phase. The stamps land in the same places; the differing pixels (2.5 %) are their
    // anti-aliased edges, a large share of such small shapes.
    stampsAlongPaths: [120, 90, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var arrow = K.Path.MakeFromSVGString('M-4 -3 L4 0 L-4 3 Z');
      var bar = K.Path.MakeFromSVGString('M0 -2 L6 -2 L6 2 L0 2 Z');
      var p = paint(K, env, [0.2, 0.2, 0.6, 1], 1);
      var t = K.PathEffect.MakePath1D(arrow, 12, 0, K.Path1DEffect.Translate);
      p.setPathEffect(t); c._drawLine(6, 10, 114, 14, p);
      var curve = K.Path.MakeFromSVGString('M8 40 C40 10 80 70 112 40');
      var r = K.PathEffect.MakePath1D(arrow, 10, 3, K.Path1DEffect.Rotate);
      p.setPathEffect(r); c._drawPath(curve, p);
      var wave = K.Path.MakeFromSVGString('M8 70 C40 50 80 90 112 70');
      var m = K.PathEffect.MakePath1D(bar, 9, -2, K.Path1DEffect.Morph);
      p.setPathEffect(m); c._drawPath(wave, p);
      [arrow, bar, p, t, curve, r, wave, m].forEach(function (o) { o.delete(); });
    }],
    // A dot stamped over a lattice inside a circle and a rotated lattice inside a rect; hatch
    // lines inside an ellipse. The differing pixels (1.3 %) are whole dots and line ends at
    // cells whose centre lies on the shape's edge, which the two scan conversions decide
    // differently.
    latticeStamps: [120, 70, 2.0, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var dot = K.Path.MakeFromSVGString('M-1.5 -1.5 L1.5 -1.5 L1.5 1.5 L-1.5 1.5 Z');
      var p = paint(K, env, [0.6, 0.1, 0.4, 1]);
      var e = K.PathEffect._MakePath2D(env.f32([6, 0, 0, 0, 6, 0, 0, 0, 1]), dot);
      p.setPathEffect(e); c._drawCircle(28, 34, 24, p);
      var e2 = K.PathEffect._MakePath2D(env.f32([5, -3, 0, 3, 5, 0, 0, 0, 1]), dot);
      p.setPathEffect(e2); c._drawRect(env.f32([58, 6, 80, 64]), p);
      var hatch = paint(K, env, [0.1, 0.4, 0.2, 1]);
      var l = K.PathEffect._MakeLine2D(1.5, env.f32([1, 0, 0, 0, 5, 0, 0, 0, 1]));
      hatch.setPathEffect(l); c._drawOval(env.f32([84, 6, 116, 64]), hatch);
      [dot, p, e, e2, hatch, l].forEach(function (o) { o.delete(); });
    }],
    // Two gradients blended with Multiply, Screen, SrcIn and Difference, and a colour over an
    // image shader.
    blendShaders: [120, 40, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var across = K.Shader._MakeLinearGradient(env.f32([0, 0, 120, 0]), env.f32([1, 0, 0, 1, 0, 0, 1, 1]),
        K.ColorType.RGBA_F32, 0, 2, K.TileMode.Clamp, 0, 0, null);
      var down = K.Shader._MakeLinearGradient(env.f32([0, 0, 0, 40]), env.f32([1, 1, 0, 1, 0, 1, 1, 0.3]),
        K.ColorType.RGBA_F32, 0, 2, K.TileMode.Clamp, 0, 0, null);
      var p = paint(K, env, [0, 0, 0, 1]);
      [K.BlendMode.Multiply, K.BlendMode.Screen, K.BlendMode.SrcIn, K.BlendMode.Difference].forEach(function (m, i) {
        var s = K.Shader.MakeBlend(m, across, down);
        p.setShader(s); c._drawRect(env.f32([i * 24, 0, i * 24 + 24, 40]), p); s.delete();
      });
      var img = checker(K, env), is = img._makeShaderOptions(K.TileMode.Repeat, K.TileMode.Repeat,
        K.FilterMode.Nearest, K.MipmapMode.None, null);
      var col = K.Shader._MakeColor(env.f32([1, 1, 0, 0.5]), null);
      var over = K.Shader.MakeBlend(K.BlendMode.SrcOver, is, col);
      p.setShader(over); c._drawRect(env.f32([96, 0, 120, 40]), p);
      [across, down, p, img, is, col, over].forEach(function (o) { o.delete(); });
    }],
    // Fractal noise and turbulence: one and four octaves, two seeds, a stitched tile, and noise
    // under a translation.
    noiseShaders: [128, 64, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var p = paint(K, env, [0, 0, 0, 1]);
      var list = [K.Shader.MakeFractalNoise(0.05, 0.05, 1, 0, 0, 0), K.Shader.MakeFractalNoise(0.1, 0.1, 4, 3, 0, 0),
        K.Shader.MakeTurbulence(0.08, 0.08, 2, 1, 0, 0), K.Shader.MakeTurbulence(0.05, 0.05, 4, 9, 32, 32)];
      list.forEach(function (s, i) {
        p.setShader(s); c._drawRect(env.f32([(i % 2) * 64, (i / 2 | 0) * 32, (i % 2) * 64 + 64,
          (i / 2 | 0) * 32 + 32]), p);
        s.delete();
      });
      [p].forEach(function (o) { o.delete(); });
    }],
    // Colour filters mixing a grey matrix with a blue tint by weight (0.25, 0.5, a missing
    // filter), and the sRGB curves each way over a grey ramp.
    lerpAndGamma: [120, 50, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var ramp = K.Shader._MakeLinearGradient(env.f32([0, 0, 0, 50]), env.f32([0, 0, 0, 1, 1, 0.8, 0.4, 1]),
        K.ColorType.RGBA_F32, 0, 2, K.TileMode.Clamp, 0, 0, null);
      var p = paint(K, env, [0, 0, 0, 1]); p.setShader(ramp);
      var grey = K.ColorFilter._makeMatrix(env.f32([0.3, 0.59, 0.11, 0, 0, 0.3, 0.59, 0.11, 0, 0,
        0.3, 0.59, 0.11, 0, 0, 0, 0, 0, 1, 0]));
      var tint = K.ColorFilter._MakeBlend(env.f32([0, 0, 1, 0.6]), K.BlendMode.SrcOver, null);
      var filters = [K.ColorFilter.MakeLerp(0.25, grey, tint), K.ColorFilter.MakeLerp(0.5, grey, tint),
        K.ColorFilter.MakeLerp(0.7, null, tint), K.ColorFilter.MakeSRGBToLinearGamma(),
        K.ColorFilter.MakeLinearToSRGBGamma()];
      filters.forEach(function (f, i) {
        p.setColorFilter(f); c._drawRect(env.f32([i * 24, 0, i * 24 + 20, 50]), p); f.delete();
      });
      [ramp, p, grey, tint].forEach(function (o) { o.delete(); });
    }],
    // Dilate and erode on a drawn shape and on a layer (text-like strokes), with radii that
    // differ across and down.
    morphology: [120, 60, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var p = paint(K, env, [0.1, 0.3, 0.8, 1], 2);
      var bars = K.Path.MakeFromSVGString('M8 10 L8 50 M16 10 L30 50 M40 10 L40 50');
      var d = K.ImageFilter.MakeDilate(2, 1, null);
      p.setImageFilter(d); c._drawPath(bars, p);
      var q = paint(K, env, [0.8, 0.2, 0.1, 1]);
      var e = K.ImageFilter.MakeErode(3, 2, null);
      q.setImageFilter(e); c._drawRect(env.f32([52, 8, 80, 52]), q);
      var layer = new K.Paint(); layer.setImageFilter(K.ImageFilter.MakeDilate(1, 3, null));
      c._saveLayer(layer, env.f32([84, 0, 120, 60]), null, 0, K.TileMode.Clamp);
      var s = paint(K, env, [0, 0.5, 0.2, 1], 1); c._drawPath(K.Path.MakeFromSVGString('M90 10 L114 50 M90 50 L114 10'), s);
      c.restore();
      [p, bars, d, q, e, layer, s].forEach(function (o) { o.delete(); });
    }],
    // A shader as an image filter, and a displacement map whose offsets come from a gradient
    // shader filter, over a drawn checker of stripes.
    displacementAndShaderFilters: [120, 60, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var g = K.Shader._MakeLinearGradient(env.f32([0, 0, 60, 0]), env.f32([0, 0, 0, 1, 1, 1, 0, 1]),
        K.ColorType.RGBA_F32, 0, 2, K.TileMode.Repeat, 0, 0, null);
      var sf = K.ImageFilter.MakeShader(g);
      var p = paint(K, env, [1, 0, 0, 1]); p.setImageFilter(sf);
      c.save(); c._clipRect(env.f32([0, 0, 40, 60]), K.ClipOp.Intersect, false);
      c._drawRect(env.f32([4, 4, 30, 30]), p); c.restore();
      var stripes = paint(K, env, [0.1, 0.1, 0.1, 1], 3);
      var disp = K.ImageFilter.MakeDisplacementMap(K.ColorChannel.Red, K.ColorChannel.Green, 12, sf, null);
      var layer = new K.Paint(); layer.setImageFilter(disp);
      c._saveLayer(layer, env.f32([44, 0, 120, 60]), null, 0, K.TileMode.Clamp);
      for (var x = 50; x < 116; x += 8) c._drawLine(x, 6, x, 54, stripes);
      c.restore();
      [g, sf, p, stripes, disp, layer].forEach(function (o) { o.delete(); });
    }],
    // An image as an image filter: part of it drawn into a rectangle with nearest, linear and
    // cubic sampling, in layers under a scale.
    imageFilterImages: [120, 50, 0.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var img = checker(K, env), p = new K.Paint();
      var a = K.ImageFilter._MakeImageOptions(img, K.FilterMode.Nearest, K.MipmapMode.None, env.f32([0, 0, 12, 12]),
        env.f32([4, 4, 40, 40]));
      p.setImageFilter(a); c._saveLayer(p, null, null, 0, K.TileMode.Clamp); c.restore();
      var b = K.ImageFilter._MakeImageOptions(img, K.FilterMode.Linear, K.MipmapMode.None, env.f32([3, 3, 9, 9]),
        env.f32([44, 4, 80, 40]));
      p.setImageFilter(b); c._saveLayer(p, null, null, 0, K.TileMode.Clamp); c.restore();
      var cu = K.ImageFilter._MakeImageCubic(img, 1 / 3, 1 / 3, env.f32([0, 0, 12, 12]), env.f32([0, 0, 18, 18]));
      c.save(); c.translate(84, 4); c.scale(2, 2);
      p.setImageFilter(cu); c._saveLayer(p, null, null, 0, K.TileMode.Clamp); c.restore(); c.restore();
      [img, p, a, b, cu].forEach(function (o) { o.delete(); });
    }],
  };
})();
if (typeof module !== 'undefined') module.exports = drawingMoreEffectScripts;
