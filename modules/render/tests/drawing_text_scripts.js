// Drawing scripts of text and glyphs, in the registered vocabulary only, run on the module's
// script object and on Skia's CanvasKit alike (the entries' form is drawing_scripts.js's), both
// with the same font file: env.font holds the bytes of DejaVu Sans (Debian's fonts-dejavu-core).
// Pens, advances and glyph masks are CanvasKit's: the same FreeType outlines, hinted as its
// scaler asks (normal hinting by the font's own instructions, none for turned or skewed glyphs),
// rasterised alike. What differs is the correction of glyph coverage for the surface's text
// gamma: CanvasKit's surfaces here correct it with the sRGB curve and a contrast boost of
// 0.5, ours with their property set's gamma 1.4 and no boost, so our edge pixels of dark text
// carry more ink (at most 16 levels), which puts 1–6 % of a text picture's pixels past 8 levels.
var drawingTextScripts = (function () {
  function face(K, env) { return K.Typeface._MakeTypefaceFromData(env.give(env.font), env.font.length); }
  // UTF-8 bytes of a string in memory: [address, length].
  function utf8(env, s) {
    var u = unescape(encodeURIComponent(s)), bytes = [];
    for (var i = 0; i < u.length; i++) bytes.push(u.charCodeAt(i));
    return [env.u8(bytes), bytes.length];
  }
  function paint(K, env, rgba) {
    var p = new K.Paint();
    p.setAntiAlias(true);
    p._setColor(env.f32(rgba), null);
    return p;
  }
  function glyphIds(font, env, s) {
    var t = utf8(env, s), out = env.u8(new Array(2 * t[1] + 2).fill(0));
    var n = font._getGlyphIDs(t[0], t[1], t[1], out);
    return env.get('u16', out, n);
  }
  return {
    // Text at three sizes, hinted and not, sub-pixel and whole-pixel pens, in two colours.
    simpleText: [200, 90, 6.0, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var tf = face(K, env), ink = paint(K, env, [0.1, 0.1, 0.2, 1]), red = paint(K, env, [0.8, 0.1, 0.1, 1]);
      var small = new K.Font(tf, 12), mid = new K.Font(tf, 20), big = new K.Font(tf, 36);
      var t = utf8(env, 'Hamburgefonts 123');
      c._drawSimpleText(t[0], t[1], 4, 16, small, ink);
      mid.setSubpixel(true); mid.setHinting(K.FontHinting.None);
      c._drawSimpleText(t[0], t[1], 4.5, 40, mid, red);
      t = utf8(env, 'Wxyz é');
      c._drawSimpleText(t[0], t[1], 4, 80, big, ink);
    }],
    // The same text with outlines as designed (no hinting) and pens at sub-pixel places.
    unhintedText: [200, 90, 6.5, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var tf = face(K, env), ink = paint(K, env, [0.1, 0.1, 0.2, 1]);
      [[12, 16], [20, 40], [36, 80]].forEach(function (row) {
        var font = new K.Font(tf, row[0]);
        font.setHinting(K.FontHinting.None); font.setSubpixel(true);
        var t = utf8(env, row[0] < 30 ? 'Hamburgefonts 123' : 'Wxyz \u00e9');
        c._drawSimpleText(t[0], t[1], 4.25, row[1], font, ink);
      });
    }],
    // Blobs from text and from glyphs, drawn twice at other places; a scaled and skewed font.
    textBlobs: [200, 100, 2.8, function (K, c, env) {
      c._clear(env.f32([0.95, 0.95, 0.9, 1]));
      var tf = face(K, env), ink = paint(K, env, [0.1, 0.3, 0.6, 1]);
      var font = new K.Font(tf, 18);
      var t = utf8(env, 'Text blob');
      var blob = K.TextBlob._MakeFromText(t[0], t[1], font);
      c._drawTextBlob(blob, 6, 24, ink);
      c._drawTextBlob(blob, 100, 24, paint(K, env, [0.2, 0.6, 0.2, 1]));
      var ids = glyphIds(font, env, 'Glyphs');
      var fromGlyphs = K.TextBlob._MakeFromGlyphs(env.u8(new Uint8Array(new Uint16Array(ids).buffer)), 2 * ids.length, font);
      c._drawTextBlob(fromGlyphs, 6, 56, ink);
      var wide = new K.Font(tf, 18, 1.5, -0.25);
      var w = utf8(env, 'Wide slant');
      c._drawTextBlob(K.TextBlob._MakeFromText(w[0], w[1], wide), 6, 90, ink);
    }],
    // Glyphs at positions of the script's: a wave, and rotated glyphs on a circle.
    glyphsAndTransforms: [160, 160, 1.6, function (K, c, env) {
      c._clear(env.f32([1, 1, 1, 1]));
      var tf = face(K, env), ink = paint(K, env, [0.3, 0.1, 0.4, 1]);
      var font = new K.Font(tf, 16);
      var ids = glyphIds(font, env, 'WAVEFORM');
      var xy = [];
      for (var i = 0; i < ids.length; i++) xy.push(12 * i, 6 * Math.sin(i));
      c._drawGlyphs(ids.length, env.u8(new Uint8Array(new Uint16Array(ids).buffer)), env.f32(xy), 10, 30, font, ink);
      var ring = 'AROUND', xf = [];
      for (var k = 0; k < ring.length; k++) {
        var a = k * Math.PI / 3, s = Math.sin(a), co = Math.cos(a);
        xf.push(co, s, 80 + 40 * Math.cos(a - Math.PI / 2), 100 + 40 * Math.sin(a - Math.PI / 2));
      }
      var r = utf8(env, ring);
      c._drawTextBlob(K.TextBlob._MakeFromRSXform(r[0], r[1], env.f32(xf), font), 0, 0, ink);
    }],
  };
})();
if (typeof module !== 'undefined') module.exports = drawingTextScripts;
