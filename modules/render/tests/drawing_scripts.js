// Drawing scripts of the kinds pages write, in the registered vocabulary only, so the same text
// runs on the module's script object and on Skia's CanvasKit. Each entry is
// [width, height, allowed % of pixels off by more than 8 levels, draw(K, c, env)], where K is the
// drawing object (the module's script object or CanvasKit), c the canvas and env.f32(numbers) /
// env.u8(numbers) copy numbers into memory K reads and return the address.
// The allowances sit a little above what the rasteriser reaches today: the differing pixels
// are edge pixels (curves our paths carry as cubics where CanvasKit keeps conics, text);
// interiors, colours and blending match.
var drawingScripts = {
  // Every path verb (absolute and relative) under both fill types, filled and stroked.
  pathVerbs: [96, 80, 1.3, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var fill = new K.Paint();
    fill.setAntiAlias(true);
    fill._setColor(env.f32([0.1, 0.4, 0.9, 1]), null);
    var b = new K.PathBuilder();
    b._moveTo(8, 8); b._lineTo(40, 10); b._quadTo(60, 20, 44, 36); b._conicTo(30, 50, 12, 40, 0.6);
    b._cubicTo(4, 30, 20, 24, 8, 8); b._close();
    b._moveTo(14, 14); b._rLineTo(20, 2); b._rQuadTo(6, 10, -4, 14); b._rCubicTo(-6, 2, -10, -6, -16, -16);
    b._close();
    b._setFillType(K.FillType.EvenOdd);
    var p = b.detach();
    c._drawPath(p, fill);
    var stroke = new K.Paint();
    stroke.setAntiAlias(true);
    stroke.setStyle(K.PaintStyle.Stroke);
    stroke.setStrokeWidth(3);
    stroke.setStrokeJoin(K.StrokeJoin.Round);
    stroke._setColor(env.f32([0.8, 0.2, 0.1, 1]), null);
    var b2 = new K.PathBuilder();
    b2._moveTo(50, 50); b2._rConicTo(20, -20, 40, 0, 2); b2._rLineTo(0, 20); b2._close();
    b2._moveTo(52, 8); b2._lineTo(90, 12); b2._lineTo(60, 40); b2._close();
    b2._setFillType(K.FillType.Winding);
    var p2 = b2.snapshot();
    c._drawPath(p2, stroke);
    [b, b2, p, p2, fill, stroke].forEach(function (o) { o.delete(); });
  }],
  // Rounded rectangles, a ring between two of them, ovals and circles, filled and stroked.
  rrects: [100, 80, 0.5, function (K, c, env) {
    c._clear(env.f32([0.95, 0.95, 0.9, 1]));
    var p = new K.Paint();
    p.setAntiAlias(true);
    p._setColor(env.f32([0.2, 0.6, 0.3, 1]), null);
    c._drawRRect(env.f32([6, 6, 46, 36, 8, 8, 12, 4, 2, 2, 16, 10]), p);
    p._setColor(env.f32([0.7, 0.1, 0.5, 0.8]), null);
    c._drawDRRect(env.f32([52, 6, 94, 46, 10, 10, 10, 10, 10, 10, 10, 10]),
                  env.f32([60, 14, 86, 38, 4, 4, 4, 4, 4, 4, 4, 4]), p);
    p.setStyle(K.PaintStyle.Stroke);
    p.setStrokeWidth(2.5);
    c._drawOval(env.f32([8, 44, 48, 74]), p);
    p.setStyle(K.PaintStyle.Fill);
    p._setColor(env.f32([0.1, 0.3, 0.8, 1]), null);
    c._drawCircle(72, 62, 12.5, p);
    c._drawRect4f(20.5, 52.25, 36.75, 66, p);
    p.delete();
  }],
  // Arcs with and without the centre, stroked with each cap; lines and points in all modes.
  arcsLinesPoints: [110, 90, 0.8, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = new K.Paint();
    p.setAntiAlias(true);
    p._setColor(env.f32([0.9, 0.5, 0.1, 1]), null);
    c._drawArc(env.f32([6, 6, 46, 46]), 30, 240, true, p);
    p.setStyle(K.PaintStyle.Stroke);
    p.setStrokeWidth(5);
    p.setStrokeCap(K.StrokeCap.Round);
    c._drawArc(env.f32([56, 6, 96, 46]), -60, 200, false, p);
    p.setStrokeCap(K.StrokeCap.Square);
    p._setColor(env.f32([0.2, 0.2, 0.7, 1]), null);
    c._drawLine(8, 56, 50, 70, p);
    p.setStrokeCap(K.StrokeCap.Butt);
    c._drawLine(8, 80, 50, 62, p);
    p.setStrokeWidth(4);
    p.setStrokeCap(K.StrokeCap.Round);
    var pts = env.f32([60, 56, 70, 62, 80, 58, 90, 70, 100, 60, 104, 84]);
    c._drawPoints(K.PointMode.Points, pts, 6, p);
    p.setStrokeWidth(1.5);
    p._setColor(env.f32([0.1, 0.6, 0.2, 1]), null);
    c._drawPoints(K.PointMode.Lines, pts, 6, p);
    p._setColor(env.f32([0.6, 0.1, 0.6, 1]), null);
    c._drawPoints(K.PointMode.Polygon, env.f32([60, 80, 70, 88, 84, 78, 96, 88]), 4, p);
    p.delete();
  }],
  // Transforms (translate, rotate about a point, scale, skew, a 4 × 4 concat) with save/restore.
  transforms: [100, 100, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = new K.Paint();
    p.setAntiAlias(true);
    p._setColor(env.f32([0.3, 0.3, 0.8, 1]), null);
    c.save();
    c.translate(20, 20);
    c.rotate(30, 10, 10);
    c._drawRect(env.f32([0, 0, 30, 20]), p);
    c.restore();
    c.save();
    c.scale(1.5, 0.75);
    c.skew(0.3, 0);
    p._setColor(env.f32([0.8, 0.3, 0.3, 1]), null);
    c._drawRect(env.f32([20, 70, 50, 110]), p);
    c.restore();
    var n = c.save();
    c._concat(env.f32([0.9, -0.2, 0, 60, 0.3, 1.1, 0, 10, 0, 0, 1, 0, 0, 0, 0, 1]));
    p._setColor(env.f32([0.2, 0.7, 0.4, 1]), null);
    c._drawCircle(15, 15, 12, p);
    c.restoreToCount(n);
    c._drawRect(env.f32([80, 80, 95, 95]), p);
    p.delete();
  }],
  // Clips: anti-aliased rectangle, rounded rectangle, path, and a difference clip.
  clips: [100, 80, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = new K.Paint();
    p.setAntiAlias(true);
    p._setColor(env.f32([0.1, 0.5, 0.7, 1]), null);
    c.save();
    c.rotate(10, 25, 25);
    c._clipRect(env.f32([8, 8, 42, 42]), K.ClipOp.Intersect, true);
    c._drawPaint(p);
    c.restore();
    c.save();
    c._clipRRect(env.f32([52, 6, 94, 46, 12, 12, 12, 12, 12, 12, 12, 12]), K.ClipOp.Intersect, true);
    c._clipRect(env.f32([60, 20, 80, 30]), K.ClipOp.Difference, false);
    p._setColor(env.f32([0.8, 0.2, 0.2, 1]), null);
    c._drawRect(env.f32([0, 0, 100, 80]), p);
    c.restore();
    var b = new K.PathBuilder();
    b._moveTo(10, 50); b._lineTo(45, 55); b._lineTo(20, 78); b._close();
    var tri = b.detach();
    c.save();
    c.clipPath(tri, K.ClipOp.Intersect, true);
    p._setColor(env.f32([0.2, 0.7, 0.2, 1]), null);
    c._drawCircle(25, 62, 16, p);
    c.restore();
    [b, tri, p].forEach(function (o) { o.delete(); });
  }],
  // Blend modes over a two-tone backdrop, and colours drawn with modes.
  blendModes: [120, 60, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var back = new K.Paint();
    back._setColor(env.f32([0.9, 0.6, 0.1, 1]), null);
    c._drawRect(env.f32([0, 0, 120, 30]), back);
    back._setColor(env.f32([0.1, 0.3, 0.7, 0.6]), null);
    c._drawRect(env.f32([0, 30, 120, 60]), back);
    var modes = ['Multiply', 'Screen', 'Overlay', 'Darken', 'Lighten', 'ColorDodge', 'ColorBurn', 'HardLight',
                 'SoftLight', 'Difference', 'Exclusion', 'Xor'];
    var p = new K.Paint();
    p._setColor(env.f32([0.2, 0.8, 0.5, 0.7]), null);
    for (var i = 0; i < modes.length; i++) {
      p.setBlendMode(K.BlendMode[modes[i]]);
      c._drawRect(env.f32([i * 10, 10, i * 10 + 9, 50]), p);
    }
    c._drawColorInt(0x20ff0000, K.BlendMode.Plus);
    [back, p].forEach(function (o) { o.delete(); });
  }],
  // A layer with alpha over content, a layer with a blend mode, and a picture drawn twice.
  layersAndPictures: [100, 80, 0.5, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var p = new K.Paint();
    p.setAntiAlias(true);
    p._setColor(env.f32([0.8, 0.1, 0.1, 1]), null);
    c._drawRect(env.f32([10, 10, 50, 50]), p);
    var layer = new K.Paint();
    layer.setAlphaf(0.5);
    c._saveLayer(layer, env.f32([0, 0, 100, 80]), null, 0, K.TileMode.Clamp);
    p._setColor(env.f32([0.1, 0.1, 0.8, 1]), null);
    c._drawCircle(45, 40, 20, p);
    c.restore();
    var rec = new K.PictureRecorder();
    var rc = rec._beginRecording(env.f32([0, 0, 30, 30]), false);
    p._setColor(env.f32([0.1, 0.6, 0.1, 1]), null);
    rc._drawRRect(env.f32([2, 2, 28, 28, 6, 6, 6, 6, 6, 6, 6, 6]), p);
    var pic = rec.finishRecordingAsPicture();
    c.save();
    c.translate(64, 6);
    c._drawPicture(pic);
    c.translate(0, 40);
    c.scale(0.8, 0.8);
    c._drawPicture(pic);
    c.restore();
    [p, layer, rec, pic].forEach(function (o) { o.delete(); });
  }],
  // Path data from a command list and from verb, point and weight arrays; stroke joins.
  pathData: [100, 70, 2.0, function (K, c, env) {
    c._clear(env.f32([1, 1, 1, 1]));
    var cmds = [0, 10, 10, 1, 40, 12, 2, 50, 30, 30, 40, 3, 20, 60, 8, 44, 0.7, 4, 0, 30, 20, 20, 10, 10, 5];
    var a = K.Path._MakeFromCmds(env.f32(cmds), cmds.length);
    var p = new K.Paint();
    p.setAntiAlias(true);
    p._setColor(env.f32([0.5, 0.2, 0.7, 1]), null);
    c._drawPath(a, p);
    var b = K.Path._MakeFromVerbsPointsWeights(env.u8([0, 1, 3, 1, 5]), 5,
      env.f32([56, 10, 90, 10, 96, 60, 76, 40, 60, 60]), 5, env.f32([2]), 1);
    p.setStyle(K.PaintStyle.Stroke);
    p.setStrokeWidth(4);
    p.setStrokeJoin(K.StrokeJoin.Miter);
    p.setStrokeMiter(8);
    p._setColor(env.f32([0.1, 0.5, 0.5, 1]), null);
    c._drawPath(b, p);
    p.setStrokeJoin(K.StrokeJoin.Bevel);
    c.translate(0, 10);
    c._drawPath(a, p);
    [a, b, p].forEach(function (o) { o.delete(); });
  }],
};
if (typeof module !== 'undefined') module.exports = drawingScripts;
