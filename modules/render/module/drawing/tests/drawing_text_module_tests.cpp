// The drawing vocabulary's text from a realm script through the wasm32 build: typefaces from
// font bytes and the system's default, fonts and their measures against CanvasKit's for the
// same face, text blobs and the canvas's text and glyph draws; bad input; and the scripts of
// drawing_text_scripts.js against Skia's CanvasKit running the same text in node.
#include "drawing_script_support.h"

namespace tarvo::render::testing {
namespace {

// Adds nothing to DrawingScriptTest; it gives these tests their own suite name. A test starts one
// realm with helper source and hands expectAll a list of cases, a case being a description, a
// script and the exact string the script's last expression must yield. The cases of a test get
// that same realm, so whatever the setup source defines is common to them, and a case that changes
// a shared object has to put it back.
class DrawingText : public DrawingScriptTest {};

// face() opens the font; text(s) puts UTF-8 in memory as [address, length]; ids(font, s) are the
// glyph ids of s; u16(list) puts glyph ids in memory.
std::string textHelpers() {
  return drawingHelpers() + fontHelper() +
         "function face() { return K.Typeface._MakeTypefaceFromData(env.give(env.font), env.font.length); }"
         "function text(s) { var u = unescape(encodeURIComponent(s)), b = [];"
         "  for (var i = 0; i < u.length; i++) b.push(u.charCodeAt(i)); return [env.u8(b), b.length]; }"
         "function u16(list) { return env.u8(new Uint8Array(new Uint16Array(list).buffer)); }"
         "function ids(o, s) { var t = text(s), out = m._malloc(2 * t[1] + 2);"
         "  var n = o._getGlyphIDs(t[0], t[1], t[1], out); return env.get('u16', out, n); }"
         "function widthsBounds(font, list) { var w = m._malloc(4 * list.length), b = m._malloc(16 * list.length);"
         "  font._getGlyphWidthBounds(u16(list), list.length, w, b, null);"
         "  return [env.get('f32', w, list.length).map(function (v) { return +v.toFixed(3); }).join(' '),"
         "          env.get('f32', b, 4 * list.length).join(' ')]; }";
}

TEST_F(DrawingText, TheRegisteredNamesHaveTheirKinds) {
  // Only names are looked at, so the plain drawing helpers do and no font bytes are loaded.
  auto realm = start("render", 1, drawingHelpers());
  // An entry starts with its kind. For a class the next string holds the instance methods and the
  // one after it the static functions; an enum lists name:value pairs and a constant its value.
  // Canvas and ParagraphBuilder name only their text entries here, a small part of what they have,
  // so the check has to put up with names beyond those listed. A leading underscore marks the raw
  // binding, which takes addresses and lengths in wasm memory instead of JavaScript values.
  const std::string expected =
      "var expected = {"
      "  Canvas: ['class', '_drawGlyphs _drawSimpleText _drawTextBlob'],"
      "  Font: ['class', '_getGlyphWidthBounds _getGlyphIDs getMetrics _getGlyphIntercepts getScaleX getSize getSkewX isEmbolden "
      "getTypeface setEdging setEmbeddedBitmaps setHinting setLinearMetrics setScaleX setSize setSkewX setEmbolden "
      "setSubpixel setTypeface'],"
      "  Typeface: ['class', 'getFamilyName _getGlyphIDs', 'GetDefault _MakeTypefaceFromData'],"
      "  TextBlob: ['class', '', '_MakeFromRSXform _MakeFromRSXformGlyphs _MakeFromText _MakeFromGlyphs'],"
      "  FontMgr: ['class', 'countFamilies getFamilyName matchFamilyStyle _makeTypefaceFromData', '_fromData'],"
      "  TypefaceFontProvider: ['class', 'countFamilies getFamilyName matchFamilyStyle _makeTypefaceFromData "
      "_registerFont', 'Make _fromData'],"
      "  ParagraphBuilder: ['class', 'addText build', '_Make _MakeFromFontProvider _MakeFromFontCollection _ShapeText "
      "RequiresClientICU'],"
      "  FontEdging: ['enum', 'AntiAlias:1 SubpixelAntiAlias:2'],"
      "  FontHinting: ['enum', 'None:0 Slight:1 Normal:2 Full:3'],"
      "  _GlyphRunFlags_isWhiteSpace: ['constant', 1] };";
  // The table and namesCheck have to be one script, table first, because namesCheck reads the
  // variable expected. The passing answer is the empty string, so any text it returns fails the
  // case.
  expectAll(realm, {{"every name present with its kind", expected + namesCheck, ""}});
}

// CanvasKit's answers for DejaVu Sans at 20 px, by the same calls (whole-pixel ink bounds of
// hinted glyphs may sit a pixel apart, since ours are the unhinted outline's rounded out).
TEST_F(DrawingText, TypefacesAndFontsMeasureLikeTheLibrary) {
  // tf and the 20 px font are shared by the cases below. A case that alters font must restore it,
  // as the advances case does with linear metrics and hinting; otherwise later cases would measure
  // with the wrong settings. Cases that need another size, scale or skew make a font of their own.
  auto realm = start("render", 1, textHelpers() + "var tf = face(), font = new K.Font(tf, 20);");
  // Ids 36, 69, 3 and 171 are 'A', 'b', the space and 'é'. Advances are rounded after scaling: the
  // space is 6.357 px, which rounds to 6, but at a scale of 1.5 it is 9.536 and gives 10, where
  // scaling the rounded 6 would give 9. Bounds run left, top, right, bottom with y downwards, so
  // tops are negative. The intercept band from -8 to -6 stays put while the pens move: with y at 3
  // it cuts 'A' 3 px higher, where the letter is narrower, 3.592 to 10.086 instead of 2.447 to
  // 11.229.
  expectAll(
      realm,
      {
          {"a face from font bytes has its family and glyph ids; the font's are the same",
           "[tf.getFamilyName(), ids(tf, 'Ab \\u00e9').join(' '), ids(font, 'Ab \\u00e9').join(' ')].join('|')",
           "DejaVu Sans|36 69 3 171|36 69 3 171"},
          {"hinted advances are whole pixels; linear metrics, light hinting and a skew keep them as designed",
           "var list = [36, 69, 3, 171], out = [widthsBounds(font, list)[0]];"
           "font.setLinearMetrics(true); out.push(widthsBounds(font, list)[0]); font.setLinearMetrics(false);"
           "font.setHinting(K.FontHinting.Slight); out.push(widthsBounds(font, list)[0]); font.setHinting(K.FontHinting.Normal);"
           "out.push(widthsBounds(new K.Font(tf, 20, 1.5, 0), list)[0], widthsBounds(new K.Font(tf, 20, 1, -0.25), list)[0]);"
           "out.join('|')",
           "14 13 6 12|13.682 12.695 6.357 12.305|13.682 12.695 6.357 12.305|21 19 10 18|13.682 12.695 6.357 12.305"},
          {"ink bounds in whole pixels from the pen; a space has none; a skew leaves them alone",
           "var s = new K.Font(tf, 20, 1, -0.25); s.setHinting(K.FontHinting.None);"
           "[widthsBounds(font, [36, 3])[1], widthsBounds(s, [36])[1]].join('|')",
           "0 -15 14 0 0 0 0 0|0 -15 14 0"},
          {"metrics: the face's vertical extent, lines and bounding box at the size",
           "var mt = font.getMetrics(); Object.keys(mt).join(' ') + '|' + [mt.ascent, mt.descent, mt.leading,"
           " mt.underlineThickness, mt.underlinePosition, mt.strikeoutThickness, mt.strikeoutPosition]"
           ".concat(Array.from(mt.bounds)).map(function (v) { return +v.toFixed(4); }).join(' ')",
           "ascent descent leading underlineThickness underlinePosition strikeoutThickness strikeoutPosition bounds|"
           "-18.5645 4.7168 0 0.8789 0.3906 0.9961 -5.1758 -20.4102 -24.6484 35.8691 9.2578"},
          {"intercepts: where each glyph's outline crosses a band above the baseline, pens' y and the font's scale and "
           "skew applied, within 0.1 px of CanvasKit's; a glyph without ink there gives none; too few positions throw",
           "function cuts(f, list, xy, library) { var got = Array.from(f._getGlyphIntercepts(u16(list), list.length, false,"
           "  env.f32(xy), xy.length, false, -8, -6));"
           "  return got.length === library.length && got.every(function (v, i) { return Math.abs(v - library[i]) <= 0.1; })"
           "    ? 'near' : got.join(' '); }"
           "[cuts(font, [36, 69], [0, 0, 14, 0], [2.447, 11.229, 15.816, 25.587]),"
           " cuts(font, [36, 69], [0, 3, 14, 3], [3.592, 10.086, 15.816, 24.774]),"
           " cuts(new K.Font(tf, 20, 1.5, -0.25), [36, 69], [0, 0, 14, 0], [5.171, 18.344, 18.225, 32.883]),"
           " cuts(font, [36, 3], [0, 0, 14, 0], [2.447, 11.229]),"
           " err(function () { cuts(font, [36, 69], [0, 0], []); })].join('|')",
           "near|near|near|near|TypeError"},
          {"a font's settings read back; sizes below zero or not a number are zero",
           "var f = new K.Font(tf, 10, 2, -0.5); f.setEmbolden(true); var n = new K.Font(tf, NaN), g = new K.Font(null);"
           "g.setSize(-3); [f.getSize(), f.getScaleX(), f.getSkewX(), f.isEmbolden(), n.getSize(), g.getSize(),"
           " f.getTypeface() !== null, new K.Font().getSize()].join()",
           "10,2,-0.5,true,0,0,true,12"},
          {"the system's default face is one fontconfig finds and draws fonts without their own",
           "var d = K.Typeface.GetDefault(); [d !== null, d.getFamilyName().length > 0, ids(d, 'A')[0] > 0,"
           " ids(new K.Font(null, 12), 'A')[0] === ids(d, 'A')[0]].join()",
           "true,true,true,true"},
          {"a glyph-id buffer too small is left alone and the count still answered",
           "var t = text('abc'), out = env.u8([9, 9, 9, 9]); [font._getGlyphIDs(t[0], t[1], 1, out),"
           " env.get('u8', out, 4).join(' ')].join('|')",
           "3|9 9 9 9"},
      });
}

// Text lands where it is drawn: ink within the font's extent around the pen, in the paint's
// colour, the same from a blob as from the text, and glyphs at the script's positions.
TEST_F(DrawingText, TextDrawsAtItsPlace) {
  // ink() draws black on white and counts a pixel as ink when its red is below 128, so faint edge
  // pixels are left out. The box holds inclusive pixel indices; an empty drawing keeps the
  // starting values 99, 99, -1, -1. The fifth number adds 3x + y for each ink pixel, so two
  // drawings with the same box but different ink inside it will usually still differ. near() looks
  // at the box alone and allows one pixel per side. The pixels are read before the surface is
  // deleted.
  auto realm = start(
      "render", 1,
      textHelpers() +
          "var tf = face(), font = new K.Font(tf, 20), black = new K.Paint();"
          "black.setColorInt(0xff000000);"
          "function ink(draw) { var sc = surface(80, 40); sc[1]._clear(env.f32([1, 1, 1, 1])); draw(sc[1]);"
          "  var l = 99, t = 99, r = -1, b = -1, sum = 0;"
          "  for (var y = 0; y < 40; y++) for (var x = 0; x < 80; x++) {"
          "    var v = new Uint8Array(mem(), sc[2] + 4 * (y * 80 + x), 4);"
          "    if (v[0] < 128) { l = Math.min(l, x); t = Math.min(t, y); r = Math.max(r, x); b = Math.max(b, y); sum += x * 3 + y; } }"
          "  sc[0].delete(); return [l, t, r, b, sum]; }"
          // CanvasKit's ink box for the same draw; ours may differ by a pixel
          // where its hinting moves an edge (the top of a hinted 'H').
          "function near(box, library) { return box.slice(0, 4).every(function (v, i) {"
          "  return Math.abs(v - library[i]) <= 1; }) ? 'near' : box.slice(0, 4).join(); }");
  // The boxes follow from the first: 'H' with its pen at (10, 30) inks columns 12 to 22 and rows
  // 15 to 29, so its outline runs from 2 to 13 across and 15 up. The transform -1, 0, 40, 10 sends
  // (x, y) to (40 - x, 10 - y), giving columns 27 to 37 and rows 10 to 24. A scale of 2 gives 10 +
  // 4 = 14 to 10 + 26 - 1 = 35. In the blob case the pens add up the font's rounded advances, and
  // the check for ink beyond column 40 keeps three empty drawings from passing as equal.
  expectAll(
      realm,
      {
          {"'H' at (10, 30): ink from its left bearing to its advance, from cap height to the baseline",
           "var h = text('H'); near(ink(function (c) { c._drawSimpleText(h[0], h[1], 10, 30, font, black); }), [12, 15, 22, 29])",
           "near"},
          {"a blob of the text and the glyphs at its pens draw the same pixels",
           "var s = text('Hi A'), fromText = ink(function (c) { c._drawSimpleText(s[0], s[1], 5, 30, font, black); });"
           "var blob = K.TextBlob._MakeFromText(s[0], s[1], font);"
           "var fromBlob = ink(function (c) { c._drawTextBlob(blob, 5, 30, black); });"
           "var g = ids(font, 'Hi A'), w = widthsBounds(font, g)[0].split(' ').map(Number), xy = [], x = 0;"
           "for (var i = 0; i < g.length; i++) { xy.push(x, 0); x += w[i]; }"
           "var fromGlyphs = ink(function (c) { c._drawGlyphs(g.length, u16(g), env.f32(xy), 5, 30, font, black); });"
           "[fromText.join() === fromBlob.join(), fromText.join() === fromGlyphs.join(), fromText[2] > 40].join()",
           "true,true,true"},
          {"a transform per glyph turns it: a half turn puts 'H' above and left of its pen",
           "var h = text('H'); var turned = ink(function (c) {"
           "  c._drawTextBlob(K.TextBlob._MakeFromRSXform(h[0], h[1], env.f32([-1, 0, 40, 10]), font), 0, 0, black); });"
           "near(turned, [27, 10, 37, 24])",
           "near"},
          {"a scaled font's glyphs are wider by the scale",
           "var h = text('H'), w = ink(function (c) { c._drawSimpleText(h[0], h[1], 10, 30, new K.Font(tf, 20, 2, 0), black); });"
           "near(w, [14, 15, 35, 29])",
           "near"},
      });
}

// Font managers from font files, and the paragraph list's font provider as one: families,
// matching by family and style, faces from bytes; the provider is a FontMgr to scripts.
TEST_F(DrawingText, FontManagersFindFacesByFamilyAndStyle) {
  // Besides the regular face in env.font this realm gets the bold one as env.bold. manager()
  // passes two parallel arrays of 32-bit values, the addresses and the lengths, so their order
  // must agree. style() builds the nested { value: n } form that matchFamilyStyle is given, with
  // width 5, the Normal of K.FontWidth, and an upright slant unless told otherwise. advance()
  // tells which face a match returned without comparing objects, and answers 'none' when there was
  // no match.
  auto realm =
      start("render", 1,
            textHelpers() + fontHelper("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "bold") +
                // A manager over copies of the fonts (it takes them over) and some junk.
                "function manager(list) { var at = list.map(function (b) { return env.give(b); });"
                "  return K.FontMgr._fromData(env.u32(at), env.u32(list.map(function (b) { return b.length; })),"
                "    list.length); }"
                "function style(weight, slant) { return { weight: { value: weight }, width: { value: 5 },"
                "  slant: slant || K.FontSlant.Upright }; }"
                // The advance of 'A' at 20 px tells the regular face (14) from the bold (15).
                "function advance(tf) { return tf ? widthsBounds(new K.Font(tf, 20), [36])[0] : 'none'; }");
  // Joining an array writes null as nothing, so the gap in "14||DejaVu Sans" is the failed match
  // for 'Other' and a lone comma is two managers that were not made. JSON.stringify makes the
  // empty name for an index past the last family visible. With only weights regular and bold to
  // choose from, 800 lands on the bold face, while asking for italic at 400 still gives the
  // regular. The provider takes its name as zero-terminated bytes without a length, and its one
  // face answers for weight 400 although it is bold.
  expectAll(
      realm,
      {
          {"a manager from two faces of one family and junk: one family, faces matched by weight",
           "var fm = manager([env.bold, [1, 2, 3, 4], env.font]);"
           "[fm.countFamilies(), fm.getFamilyName(0), JSON.stringify(fm.getFamilyName(1)),"
           " advance(fm.matchFamilyStyle('DejaVu Sans', style(400))), advance(fm.matchFamilyStyle('dejavu sans', style(800))),"
           " advance(fm.matchFamilyStyle('DejaVu Sans', style(400, K.FontSlant.Italic))),"
           " fm.matchFamilyStyle('Other', style(400)), fm._makeTypefaceFromData(env.give(env.font), env.font.length).getFamilyName()"
           "].join('|')",
           "1|DejaVu Sans|\"\"|14|15|14||DejaVu Sans"},
          {"no fonts, or only junk, make no manager",
           "[K.FontMgr._fromData(0, 0, 0), manager([[0, 1, 0, 0, 0, 9]])].join()", ","},
          {"a font provider is a font manager of the families it registered, under their given names",
           "var p = K.TypefaceFontProvider.Make(), name = env.u8([65, 108, 105, 97, 115, 0]);"
           "p._registerFont(env.give(env.bold), env.bold.length, name);"
           "p._registerFont(env.give([1, 2, 3]), 3, name);"
           "[p instanceof K.FontMgr, p instanceof K.TypefaceFontProvider, p.countFamilies(), p.getFamilyName(0),"
           " advance(p.matchFamilyStyle('Alias', style(400))), K.FontMgr.prototype.countFamilies.call(p),"
           " typeof K.TypefaceFontProvider._fromData].join()",
           "true,true,1,Alias,15,1,function"},
          {"a plain manager is no provider; a deleted provider is gone for the manager's methods too",
           "var fm = manager([env.font]), p = K.TypefaceFontProvider.Make(); p.delete();"
           "[fm instanceof K.TypefaceFontProvider, err(function () { K.FontCollection.Make().setDefaultFontManager(fm); }),"
           " err(function () { p.countFamilies(); }), err(function () { K.FontMgr.prototype.getFamilyName.call({}, 0); })].join()",
           "false,TypeError,Error,TypeError"},
          {"nothing aborted", "String(aborts)", "0"},
      });
}

// Refusal takes two forms, and the cases keep them apart. Data that cannot be used, such as broken
// font bytes, malformed text or a size that is not a number, gives null, zero or no drawing.
// Misuse of the interface throws: TypeError for a wrong argument count or a missing object, a
// plain Error for an object already deleted.
TEST_F(DrawingText, BadInputThrowsOrIsRefused) {
  // The surface is cleared to white and the paint is red, so a stray draw of bad text would show
  // up against the background. tf, font and the canvas serve several cases, so the case on deleted
  // objects deletes only ones it made itself.
  auto realm = start("render", 1,
                     textHelpers() +
                         "var sc = surface(16, 16), c = sc[1], px = sc[2], tf = face(), font = new K.Font(tf, 12);"
                         "var red = new K.Paint(); red.setColorInt(0xffff0000); c._clear(env.f32([1, 1, 1, 1]));");
  // In the malformed text 0xff can never occur in UTF-8, and ED A0 80 would encode a surrogate,
  // which UTF-8 forbids. One bad byte voids the whole string: the valid 'A' before 0xff yields no
  // id either. At a size of 1e30 the metrics keep only ascent, descent and leading, so a script
  // cannot count on the other keys. Passing three arguments to K.Font fails because it takes none,
  // one, two or four. The closing case must stay last, since it looks at what the earlier ones
  // left in stderrText and aborts.
  expectAll(
      realm,
      {
          {"bytes that are no font, a cut font and no bytes make no typeface",
           "var junk = env.give([1, 2, 3, 4, 5, 6, 7, 8]);"
           "[K.Typeface._MakeTypefaceFromData(junk, 8), K.Typeface._MakeTypefaceFromData(env.give(env.font.slice(0, 100)), 100),"
           " K.Typeface._MakeTypefaceFromData(0, 0)].join()",
           ",,"},
          {"text that is not UTF-8 has no glyphs and makes no blob; nor does empty text",
           "var bad = env.u8([0x41, 0xff, 0x42]), lone = env.u8([0xed, 0xa0, 0x80]), out = m._malloc(8);"
           "[font._getGlyphIDs(bad, 3, 3, out), tf._getGlyphIDs(lone, 3, 3, out), K.TextBlob._MakeFromText(bad, 3, font),"
           " K.TextBlob._MakeFromText(bad, 0, font), K.TextBlob._MakeFromGlyphs(out, 0, font)].join()",
           "0,0,,,"},
          {"sizes, scales and positions that are not numbers draw nothing, and a huge size is refused quietly",
           "var t = text('HHHH');"
           "c._drawSimpleText(t[0], t[1], 0, 12, new K.Font(tf, NaN), red);"
           "c._drawSimpleText(t[0], t[1], 0, 12, new K.Font(tf, 12, NaN, 0), red);"
           "c._drawSimpleText(t[0], t[1], 0, 12, new K.Font(tf, 12, 0, 0), red);"
           "c._drawSimpleText(t[0], t[1], NaN, Infinity, font, red);"
           "c._drawSimpleText(t[0], t[1], 0, 12, new K.Font(tf, 1e30), red);"
           "var mt = new K.Font(tf, 1e30).getMetrics(); [memPixel(px, 16, 3, 8), Object.keys(mt).join(' '), mt.ascent,"
           " widthsBounds(new K.Font(tf, Infinity), [36]).join('|')].join('|')",
           "255 255 255 255|ascent descent leading|0|0|0 0 0 0"},
          {"wrong argument counts and null where a font or paint is required throw TypeError",
           "var t = text('A');"
           "[err(function () { c._drawSimpleText(t[0], t[1], 0, 0, font); }),"
           " err(function () { c._drawSimpleText(t[0], t[1], 0, 0, null, red); }),"
           " err(function () { c._drawTextBlob(null, 0, 0, red); }),"
           " err(function () { new K.Font(tf, 1, 2); }),"
           " err(function () { K.TextBlob._MakeFromText(t[0], t[1], null); }),"
           " err(function () { c._drawGlyphs(2, 0, 0, 0, 0, font, red); })].join()",
           "TypeError,TypeError,TypeError,TypeError,TypeError,TypeError"},
          {"deleted typefaces, fonts and blobs used again throw; a font keeps its deleted typeface's face",
           "var t = text('A'), f2 = face(), kept = new K.Font(f2, 12), gone = new K.Font(tf, 12), blob = K.TextBlob._MakeFromText(t[0], t[1], font);"
           "f2.delete(); gone.delete(); blob.delete();"
           "[err(function () { f2.getFamilyName(); }), err(function () { gone.getSize(); }),"
           " err(function () { c._drawTextBlob(blob, 0, 0, red); }), ids(kept, 'A').join()].join()",
           "Error,Error,Error,36"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

TEST_F(DrawingText, DrawingScriptsMatchTheLibrary) {
  // The scripts get fontHelper() and not textHelpers(), so a script in that file that needs
  // face(), text() or ids() cannot take them from this one.
  expectScriptsMatchLibrary("drawing_text_scripts.js", "drawingTextScripts", 3, fontHelper());
}

}  // namespace
}  // namespace tarvo::render::testing
