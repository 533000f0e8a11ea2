// The paragraph list in the wasm32 build, as scripts call it: a paragraph built through the
// module's builder and laid out answers what the native engine answers for the same calls, and
// faults in what scripts hand over end the call with a clear text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gfx/command_encoder.h"
#include "media/data/text_data.h"
#include "modules/testing/realm_module_fixture.h"
#include "raster/provider/gfx_provider.h"
#include "raster_fixture.h"
#include "realm/host/native_text.h"
#include "text/paragraph_canvas.h"
#include "text/paragraph.h"
#include "text/paragraph_bounds.h"
#include "walk_box_realm_support.h"

namespace tarvo::render::testing {
namespace {

using ParagraphModule = tarvo::modules::testing::RealmModuleTest;

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The faces the demo home screen sets its text in, as the page hands them to its realm.
constexpr const char* kHomeFaces[] = {"/usr/share/fonts/opentype/tlwg/Loma.otf",
                                      "/usr/share/fonts/opentype/tlwg/Loma-Bold.otf"};

// Writes a file as JavaScript source for a byte array. Bytes 1 and 255 come out as "1,255,", and
// JavaScript ignores the trailing comma, so the last byte needs no special case. A file that
// cannot be opened gives an empty array and no error, which is why the home screen test checks its
// faces before calling this.
std::string bytesLiteral(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string text = "new Uint8Array([";
  for (auto it = std::istreambuf_iterator<char>(in); it != std::istreambuf_iterator<char>(); ++it) {
    // Without the cast a byte above 127 would print as a negative number where char is signed.
    text += std::to_string(static_cast<unsigned char>(*it)) + ",";
  }
  return text + "])";
}

// Reads the face afresh on each call. A missing font gives an empty vector and no error here; the
// native helpers notice it when registerTypeface refuses the bytes.
std::vector<uint8_t> fontBytes() {
  std::ifstream in(kFontPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Script records with every field, as the script-side wrappers fill them; `font` holds the
// font file's bytes in module memory.
std::string paragraphHelpers(const std::string& overrides = "{}") {
  std::string hex;
  static const char* digits = "0123456789abcdef";
  // Two digits per byte, high half first, so 0x4f becomes "4f". The script below takes the digits
  // back two at a time with parseInt, which makes the font's length half that of the hex text.
  for (uint8_t b : fontBytes()) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  // The returned script declares globals that the tests build on. The style functions start from a
  // full record and copy the keys of their argument over it; their defaults use the converter's
  // unset marks, heightMultiplier -1 and maxLines 0. Memory is allocated before mem() is asked for
  // a view, because growing wasm memory detaches buffers taken earlier. cstr stores one byte per
  // UTF-16 unit, so it suits ASCII names. sample and answers have native twins in engineAnswers,
  // and a step changed in one must change in the other.
  return walkBoxHelpers(overrides) + "var M = r.api; var fontHex = '" + hex +
         "';"
         "var font = m._malloc(fontHex.length / 2), fontLength = fontHex.length / 2;"
         "(function () { var b = new Uint8Array(mem(), font, fontLength);"
         "  for (var i = 0; i < fontLength; i++) b[i] = parseInt(fontHex.substr(2 * i, 2), 16); })();"
         "function cstr(s) { var at = m._malloc(s.length + 1), b = new Uint8Array(mem(), at, s.length + 1);"
         "  for (var i = 0; i < s.length; i++) b[i] = s.charCodeAt(i); b[s.length] = 0; return at; }"
         "function families(list) { var p = list.map(cstr), at = m._malloc(4 * list.length);"
         "  new Uint32Array(mem(), at, list.length).set(p); return at; }"
         "function color(c) { var at = m._malloc(16); new Float32Array(mem(), at, 4).set(c); return at; }"
         "function fontStyle(w) { return { slant: M.FontSlant.Upright, weight: w || M.FontWeight.Normal,"
         "  width: M.FontWidth.Normal }; }"
         "function textStyle(o) { var s = { _colorPtr: color([0, 0, 0, 1]), _foregroundColorPtr: 0,"
         "  _backgroundColorPtr: 0, decoration: 0, decorationThickness: 1, _decorationColorPtr: 0,"
         "  decorationStyle: M.DecorationStyle.Solid, _fontFamiliesPtr: families(['Sans Test']),"
         "  _fontFamiliesLen: 1, fontSize: 16, letterSpacing: 0, wordSpacing: 0, heightMultiplier: -1,"
         "  halfLeading: false, _localePtr: 0, _localeLen: 0, fontStyle: fontStyle(), _shadowLen: 0,"
         "  _shadowColorsPtr: 0, _shadowOffsetsPtr: 0, _shadowBlurRadiiPtr: 0, _fontFeatureLen: 0,"
         "  _fontFeatureNamesPtr: 0, _fontFeatureValuesPtr: 0, _fontVariationLen: 0, _fontVariationAxesPtr: 0,"
         "  _fontVariationValuesPtr: 0 }; for (var k in o) s[k] = o[k]; return s; }"
         "function strutStyle() { return { _fontFamiliesPtr: 0, _fontFamiliesLen: 0, strutEnabled: false,"
         "  fontSize: 14, fontStyle: fontStyle(), heightMultiplier: -1, halfLeading: false, leading: -1,"
         "  forceStrutHeight: false }; }"
         "function paragraphStyle(o) { var s = { disableHinting: false, disableSubpixel: false,"
         "  coreTextGlyphs: false, coreTextHorizontalPhases: 0, localBaselineScale: 0, advanceRoundingScale: 0,"
         "  deferOverlongWords: false, _ellipsisPtr: 0, _ellipsisLen: 0, heightMultiplier: -1, maxLines: 0,"
         "  replaceTabCharacters: false, textAlign: M.TextAlign.Start, textDirection: M.TextDirection.LTR,"
         "  textHeightBehavior: M.TextHeightBehavior.All, textStyle: textStyle({}), strutStyle: strutStyle(),"
         "  applyRoundingHack: true }; for (var k in o) s[k] = o[k]; return s; }"
         "var provider = M.TypefaceFontProvider.Make(); provider._registerFont(font, fontLength, cstr('Sans Test'));"
         "function n(x) { return x.toFixed(3); }"
         // The case both sides build: wrapped Latin with a bold, larger span, Hebrew, and an
         // inline box.
         "function sample(builder) {"
         "  builder.addText('Hello world, this wraps ');"
         "  builder._pushStyle(textStyle({ fontSize: 20, fontStyle: fontStyle(M.FontWeight.Bold) }));"
         "  builder.addText('across');"
         "  builder.pop();"
         "  builder.addText(' lines \\u05e9\\u05dc\\u05d5\\u05dd 123 ');"
         "  builder._addPlaceholder(20, 10, M.PlaceholderAlignment.Baseline, M.TextBaseline.Alphabetic, 0);"
         "  builder.addText(' end.');"
         "  var p = builder.build(); p.layout(120); return p; }"
         "function answers(p) {"
         "  var out = [n(p.getHeight()), n(p.getLongestLine()), n(p.getMaxIntrinsicWidth()),"
         "    n(p.getMinIntrinsicWidth()), n(p.getAlphabeticBaseline()), n(p.getIdeographicBaseline()),"
         "    p.getNumberOfLines(), p.didExceedMaxLines()];"
         "  for (var l of p.getLineMetrics()) out.push([l.startIndex, l.endIndex, l.endExcludingWhitespaces,"
         "    l.endIncludingNewline, l.isHardBreak, n(l.ascent), n(l.descent), n(l.height), n(l.width), n(l.left),"
         "    n(l.baseline), l.lineNumber].join(' '));"
         "  out.push(p._getRectsForRange(6, 30, M.RectHeightStyle.Tight, M.RectWidthStyle.Tight).map(n).join(' '));"
         "  out.push(p._getRectsForPlaceholders().map(n).join(' '));"
         "  for (var at of [[5, 5], [60, 30], [200, 70]]) {"
         "    var g = p.getGlyphPositionAtCoordinate(at[0], at[1]); out.push(g.pos + ' ' + g.affinity.value); }"
         "  var w = p.getWordBoundary(8); out.push(w.start + '-' + w.end);"
         "  out.push(p.getLineNumberAt(30));"
         "  return out.join('|'); }";
}

// Prints as the script's n() does, with three decimals, so 19 reads "19.000" on both sides. The
// answers are compared as text, so the two formats have to stay alike.
std::string fixed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

// A one-style paragraph (the test font at 16 px) laid out by the native engine; null when the
// font does not register.
std::unique_ptr<tarvo::render::text::Paragraph> nativeParagraph(const std::u16string& text, float width) {
  using namespace tarvo::render::text;
  // With system fonts off, the registered face is the one the engine has to work with, and the
  // results do not vary with the fonts installed on the machine.
  auto fonts = std::make_shared<FontCollection>();
  fonts->setUseSystemFonts(false);
  if (!fonts->registerTypeface(fontBytes(), "Sans Test")) return nullptr;
  ParagraphStyle style;
  style.textStyle.fontFamilies = {"Sans Test"};
  style.textStyle.fontSize = 16;
  ParagraphBuilder builder(style, fonts);
  builder.addText(text);
  auto paragraph = builder.build();
  // The paragraph is laid out before it is handed over, because callers go straight on to its
  // lines and glyph outlines.
  paragraph->layout(width);
  return paragraph;
}

// What the native engine answers for the sample, in the script's format.
std::string engineAnswers() {
  using namespace tarvo::render::text;
  // Everything from here to the layout repeats sample() in the script: the same pieces of text,
  // pushes and pops in the same order. System fonts are off, so the Hebrew span cannot pick up a
  // face installed on the machine.
  auto fonts = std::make_shared<FontCollection>();
  fonts->setUseSystemFonts(false);
  fonts->enableFontFallback(true);
  EXPECT_TRUE(fonts->registerTypeface(fontBytes(), "Sans Test"));
  ParagraphStyle style;
  style.textStyle.fontFamilies = {"Sans Test"};
  style.textStyle.fontSize = 16;
  ParagraphBuilder builder(style, fonts);
  builder.addText(std::string("Hello world, this wraps "));
  // Starting from a copy of the paragraph's style keeps the family and the other fields. 700 is
  // the value the script's FontWeight.Bold carries, and 20 matches the size in sample().
  TextStyle bold = style.textStyle;
  bold.fontSize = 20;
  bold.fontStyle.weight = 700;
  builder.pushStyle(bold);
  builder.addText(std::string("across"));
  builder.pop();
  builder.addText(std::u16string(u" lines \u05e9\u05dc\u05d5\u05dd 123 "));
  // Width and height alone are set. The script passes baseline alignment, the alphabetic baseline
  // and offset 0 explicitly, so this side relies on PlaceholderStyle's defaults meaning the same.
  PlaceholderStyle box;
  box.width = 20;
  box.height = 10;
  builder.addPlaceholder(box);
  builder.addText(std::string(" end."));
  auto p = builder.build();
  // The width of 120 is the one sample() uses. Layout has to come before the queries below, since
  // heights, lines and rectangles are its results.
  p->layout(120);
  // The order is that of answers(), since the two lists are compared position by position. The
  // line count is followed directly by the exceeded flag, and the test's search for "|5|false|"
  // depends on these two being neighbours.
  std::vector<std::string> out = {fixed(p->height()),
                                  fixed(p->longestLine()),
                                  fixed(p->maxIntrinsicWidth()),
                                  fixed(p->minIntrinsicWidth()),
                                  fixed(p->alphabeticBaseline()),
                                  fixed(p->ideographicBaseline()),
                                  std::to_string(p->lineCount()),
                                  p->didExceedMaxLines() ? "true" : "false"};
  for (const LineMetricsResult& l : p->lineMetrics()) {
    // One entry per line, with twelve fields separated by spaces in the order answers() joins
    // them. Booleans are spelled out as true and false, because that is how JavaScript prints them
    // inside a join.
    out.push_back(std::to_string(l.startIndex) + " " + std::to_string(l.endIndex) + " " +
                  std::to_string(l.endExcludingWhitespaces) + " " + std::to_string(l.endIncludingNewline) + " " +
                  (l.hardBreak ? "true" : "false") + " " + fixed(l.ascent) + " " + fixed(l.descent) + " " +
                  fixed(l.height) + " " + fixed(l.width) + " " + fixed(l.left) + " " + fixed(l.baseline) + " " +
                  std::to_string(l.lineNumber));
  }
  // Flattens rectangles into one entry, five numbers per box. The direction goes through fixed()
  // like the edges, so 1 prints as "1.000", matching the script, which receives a flat list of
  // numbers and maps n over it. No boxes give an empty string, which still takes its place in the
  // list.
  auto boxes = [](const std::vector<TextBox>& list) {
    std::string text;
    for (const TextBox& b : list) {
      for (double v : {double(b.left), double(b.top), double(b.right), double(b.bottom), double(b.direction)}) {
        text += (text.empty() ? "" : " ") + fixed(v);
      }
    }
    return text;
  };
  // Characters 6 to 30 run from "world," to the end of "across": the first piece of text is 24
  // characters long and the second 6. The range therefore covers both font sizes and more than one
  // line.
  out.push_back(boxes(p->rectsForRange(6, 30, RectHeightStyle::Tight, RectWidthStyle::Tight)));
  out.push_back(boxes(p->rectsForPlaceholders()));
  // The last point, at x 200, lies beyond the 120 px layout width, so the answer for a position
  // outside the text is compared too.
  for (auto [x, y] : {std::pair{5.f, 5.f}, {60.f, 30.f}, {200.f, 70.f}}) {
    PositionWithAffinity g = p->glyphPositionAtCoordinate(x, y);
    out.push_back(std::to_string(g.position) + " " + std::to_string(int(g.affinity)));
  }
  auto [start, end] = p->wordBoundary(8);
  out.push_back(std::to_string(start) + "-" + std::to_string(end));
  // Position 30 is just after "across". What comes before it is ASCII, so the byte count and the
  // UTF-16 count agree there, and the Hebrew letters that would separate them come later.
  out.push_back(std::to_string(p->lineNumberAtUtf8(30)));
  std::string joined;
  // The separator is left out while the result is still empty. The first entry, the height, is
  // never empty, so an empty entry further on still gets its bar and the later fields stay in
  // place.
  for (const std::string& s : out) joined += (joined.empty() ? "" : "|") + s;
  return joined;
}

// Builds the same sample through two makers, one taking the provider directly and one a collection
// over it, and expects the exact text the native engine gives. The last case reads the builder's
// text after build() has run, with the inline box standing as one character between the two
// spaces.
TEST_F(ParagraphModule, AnswersAsTheNativeEngineDoes) {
  const std::string expected = engineAnswers();
  // Guards the sample itself. If it stopped wrapping into five lines, the comparison could still
  // pass while saying little about line breaking, so the test ends here and prints the answers.
  ASSERT_NE(expected.find("|5|false|"), std::string::npos) << "the sample should wrap into five lines: " << expected;
  auto realm = start("render", 1, paragraphHelpers());
  expectAll(realm,
            {
                {"through a font provider",
                 "answers(sample(M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider)))", expected},
                {"through a font collection over the provider",
                 "var fc = M.FontCollection.Make(); fc.setDefaultFontManager(provider); fc.enableFontFallback();"
                 "answers(sample(M.ParagraphBuilder._MakeFromFontCollection(paragraphStyle({}), fc)))",
                 expected},
                {"the builder's text, the box as U+FFFC",
                 "var b = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider); sample(b);"
                 "b.getText() === 'Hello world, this wraps across lines \\u05e9\\u05dc\\u05d5\\u05dd 123 \\ufffc end.'",
                 "true"},
            });
}

// What scripts get wrong ends in a clear error or in the engine's own answer, never a crash.
TEST_F(ParagraphModule, BadInputGetsAClearResult) {
  // para() lays out text in one style, shape() reduces a paragraph to its line count, height and
  // longest line, and error() turns a thrown value into text. error() answers "returned" when
  // nothing was thrown, so a check that stops throwing shows up as a mismatch.
  auto realm = start("render", 1,
                     paragraphHelpers() +
                         "function para(text, o, width) {"
                         "  var b = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle(o || {}), provider);"
                         "  b.addText(text); var p = b.build(); p.layout(width); return p; }"
                         "function shape(p) { return [p.getNumberOfLines(), n(p.getHeight()), n(p.getLongestLine())]"
                         "  .join(' '); }"
                         "function error(code) { try { code(); return 'returned'; } catch (e) { return String(e); } }");
  // The slice(1) drops the leading text entry, leaving the widths 0, -5 and NaN. At zero or
  // negative width the six letters of "one two" take a line each, 6 * 19 = 114 high, while NaN
  // gives a single line of 19. The font case empties stderrText first, so it reads the message of
  // its own call alone. The long text is 209716 * 5 = 1048580 characters, just over a megabyte,
  // and has to finish within 20 seconds.
  expectAll(
      realm,
      {
          {"an alignment past the enumeration",
           "error(() => M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({ textAlign: 9 }), provider))",
           "TypeError: unknown TextAlign 9"},
          {"a rectangle style past the enumeration", "error(() => para('abc', {}, 100)._getRectsForRange(0, 1, 7, 0))",
           "TypeError: unknown RectHeightStyle 7"},
          {"a placeholder alignment past the enumeration",
           "error(() => M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider)"
           "  ._addPlaceholder(1, 1, 6, 0, 0))",
           "TypeError: unknown PlaceholderAlignment 6"},
          // As the engine answers natively: no room breaks inside words; NaN compares as no limit.
          {"zero, negative and NaN widths",
           "['one two', 0, -5, NaN].slice(1).map((w) => shape(para('one two', {}, w))).join(' / ')",
           "6 114.000 13.086 / 6 114.000 13.086 / 1 19.000 64.008"},
          {"a NaN font size lays out nothing visible",
           "shape(para('abc', { textStyle: textStyle({ fontSize: NaN }) }, 100))", "1 0.000 0.000"},
          {"a missing family falls back to a face that has the text",
           "shape(para('abc', { textStyle: textStyle({ _fontFamiliesPtr: families(['Nowhere']) }) }, 100))",
           "1 19.000 28.758"},
          {"bytes that are not a font register nothing",
           "stderrText = ''; var junk = m._malloc(64); provider._registerFont(junk, 64, cstr('Junk'));"
           "stderrText.trim()",
           "[render] font data for \"Junk\" is not a font; nothing registered"},
          {"a deleted paragraph is refused by the binding",
           "var gone = para('abc', {}, 100); gone.delete(); error(() => gone.getHeight())",
           "Error: Paragraph.getHeight: the Paragraph object was deleted"},
          {"a lone surrogate becomes U+FFFD and the text after it is kept",
           "var b = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider); b.addText('a\\ud800b');"
           "var p = b.build(); p.layout(100); [b.getText() === 'a\\ufffdb', p.getShapedLines()[0].runs[0].glyphs.length]"
           "  .join(' ')",
           "true 3"},
          {"a megabyte of text lays out",
           "var big = 'word '.repeat(209716); var t0 = Date.now(); var p = para(big, {}, 300);"
           "(p.getNumberOfLines() > 1000) + ' ' + (Date.now() - t0 < 20000)",
           "true true"},
      });
}

// The glyph-outline box of one line of 16 px text in the test font, laid out at 150 px by the
// native engine.
std::optional<tarvo::render::text::TextBounds> nativeGlyphInk(const std::u16string& text) {
  // A width of 150 matches what the scripts give their labels, so the outlines compare with what
  // they draw. The box is relative to the paragraph's own origin, and callers add the place where
  // they draw. A font that does not register gives nullopt, which callers assert on first.
  const auto paragraph = nativeParagraph(text, 150);
  if (!paragraph) return std::nullopt;
  return tarvo::render::text::paragraphGlyphInk(*paragraph);
}

// Text that needs a break dictionary stays out of layout until the text data is registered:
// Thai text is not added (Latin is), a Thai ellipsis refuses the builder from every maker,
// Thai text is not shaped; once the package is registered all go through.
TEST_F(ParagraphModule, TextDataGuardsTheBuilder) {
  const auto& header = media::textDataExpectedHeader();
  // Writes the expected header as a comma-separated list to be pasted into the script's
  // register(). The separator is left out before the first byte, while the text is still empty.
  std::string bytes;
  for (uint8_t b : header) bytes += (bytes.empty() ? "" : ",") + std::to_string(b);
  // utf8() returns an address and a byte length, since the ellipsis travels as a pointer and a
  // count. makers() tries one style on the three makers and records a refusal as null. In shaped()
  // the block must cover the whole text in bytes: 3 for "ab " and 7 * 3 = 21 for the Thai letters,
  // 24 together. register() builds a package that is zero except for the header written at its
  // front, and frees its memory after the call.
  auto realm =
      start("render", 1,
            paragraphHelpers() +
                "var thai = '\\u0e20\\u0e32\\u0e29\\u0e32\\u0e44\\u0e17\\u0e22';"
                "function utf8(s) { var b = __native.utf8Encode(s), at = m._malloc(b.length);"
                "  new Uint8Array(mem(), at, b.length).set(b); return [at, b.length]; }"
                "function withEllipsis(s) { var e = utf8(s); return paragraphStyle({ _ellipsisPtr: e[0],"
                "  _ellipsisLen: e[1], maxLines: 1 }); }"
                "var fc = M.FontCollection.Make(); fc.setDefaultFontManager(provider);"
                "function makers(style) { return [M.ParagraphBuilder._Make(style, provider),"
                "  M.ParagraphBuilder._MakeFromFontProvider(style, provider),"
                "  M.ParagraphBuilder._MakeFromFontCollection(style, fc)].map((b) => b === null ? 'null' : 'builder')"
                "  .join(' '); }"
                "function added() { var b = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider);"
                "  b.addText('ab '); b.addText(thai); b.addText(' cd'); return b.getText(); }"
                "function shaped() { var lines = M.ParagraphBuilder._ShapeText('ab ' + thai,"
                "  [{typeface: null, size: 16, length: 3 + utf8(thai)[1]}], 300);"
                "  return lines === null ? 'null' : lines.length + ' lines'; }"
                "function register() { var p = new Uint8Array(527248); p.set([" +
                bytes +
                "]);"
                "  var at = m._malloc(p.length); new Uint8Array(mem(), at, p.length).set(p);"
                "  var result = m._tarvo_text_data_register(at, p.length); m._free(at); return result; }");
  // The cases run in order in one realm and depend on it: nothing here undoes a registration, so
  // the cases that expect a refusal must come first. Text is held back per addText call, so "ab "
  // and " cd" remain and meet with two spaces between them. The Latin ellipsis shows that the
  // refusal comes from the Thai text and not from having an ellipsis.
  expectAll(realm, {
                       {"before registration: Thai text is held back", "added() === 'ab  cd'", "true"},
                       {"before registration: a Thai ellipsis refuses every maker", "makers(withEllipsis(thai))",
                        "null null null"},
                       {"before registration: Thai text is not shaped", "shaped()", "null"},
                       {"a Latin ellipsis makes builders", "makers(withEllipsis('...'))", "builder builder builder"},
                       {"registered", "register()", "0"},
                       {"after registration: the Thai text is added", "added() === 'ab ' + thai + ' cd'", "true"},
                       {"after registration: a Thai ellipsis makes builders", "makers(withEllipsis(thai))",
                        "builder builder builder"},
                       {"after registration: Thai text is shaped", "shaped()", "1 lines"},
                   });
}

// The builder's remaining entries: paints as a style's colours, no client break data, and the
// glyph runs of the laid-out lines, as getShapedLines lists them and as the run visitor hands
// them over one by one with a null at each line's end.
TEST_F(ParagraphModule, PaintStylesShapedLinesAndTheRunVisitor) {
  using namespace tarvo::render::text;
  // At 80 px this text breaks into "Hi été", "wrapping" and "here". The accented letters take two
  // bytes in UTF-8 and one unit in UTF-16, so the two ways of counting differ from the second line
  // on.
  auto native = nativeParagraph(u"Hi \u00e9t\u00e9 wrapping here", 80);
  ASSERT_TRUE(native);
  // The engine's glyphs and pen positions, line by line (seven decimals, so that no rounding
  // tie prints differently): the visitor's positions are from the run's origin,
  // getShapedLines' in paragraph coordinates.
  std::string expected;
  // Produces entries such as "0:43@x,y ", made of line number, glyph id and pen position with a
  // trailing space. shaped() and visited() in the script write the same form, so one expected text
  // serves both.
  for (const ShapedLine& line : native->shapedLines()) {
    for (const ShapedLine::Run& run : line.runs) {
      for (size_t g = 0; g < run.glyphs.size(); ++g) {
        char at[64];
        std::snprintf(at, sizeof at, "@%.7f,%.7f ", run.x[g], run.y[g]);
        expected += std::to_string(line.lineNumber) + ":" + std::to_string(run.glyphs[g]) + at;
      }
    }
  }
  // The cases below read the second line through calls[2] and getShapedLines()[1], so a text that
  // stayed on one line would leave them without a run.
  ASSERT_GE(native->lineCount(), 2u);
  // The visitor's calls are recorded once, here, and read by several cases. visited() adds each
  // run's origin to its positions and rounds the sum with Math.fround: JavaScript adds in double
  // precision, and the extra digits could otherwise differ from a single-precision position at the
  // seventh decimal.
  auto realm = start(
      "render", 1,
      paragraphHelpers() +
          "var b = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider);"
          "b.addText('Hi \\u00e9t\\u00e9 wrapping here'); var p = b.build(); p.layout(80);"
          "function shaped() { var out = '';"
          "  p.getShapedLines().forEach((l, i) => l.runs.forEach((r) => r.glyphs.forEach((g, k) => {"
          "    out += i + ':' + g + '@' + r.positions[2 * k].toFixed(7) + ',' + r.positions[2 * k + 1].toFixed(7) + ' ';"
          "  })));"
          "  return out; }"
          "var calls = [];"
          "M.p11(p, (line, run) => calls.push([line, run]));"
          "function visited() { var out = '';"
          "  for (var [line, r] of calls) if (r) r.glyphs.forEach((g, k) => {"
          "    out += line + ':' + g + '@' + Math.fround(r.origin.x + r.positions[k].x).toFixed(7) + ','"
          "      + Math.fround(r.origin.y + r.positions[k].y).toFixed(7) + ' '; });"
          "  return out; }");
  // Each line has one run followed by a null, so calls[0] is the first line's run, calls[1] its
  // null and calls[2] the second line's run. "Hi été " takes 9 bytes but 7 UTF-16 units, so
  // "wrapping" starts at 9 in the UTF-8 starts and offsets and at 7 in the text range. Its 8
  // letters have 9 offsets and 9 position pairs, the last closing the run. The release case
  // deletes the fonts held in calls, so cases that use them must stay above it.
  expectAll(
      realm,
      {
          {"shaped lines: glyphs and positions", "shaped()", expected},
          {"the visitor: glyphs and positions from each run's origin", "visited()", expected},
          {"the visitor: a null after each line's runs", "calls.map(([l, r]) => l + (r ? 'r' : '.')).join(' ')",
           "0r 0. 1r 1. 2r 2."},
          {"the run object's keys in order", "Object.keys(calls[0][1]).join()",
           "font,origin,advance,glyphs,positions,bounds,utf8Starts,flags"},
          {"UTF-8 starts count bytes, one per glyph; bounds hold the outline",
           "var r = calls[0][1]; [r.utf8Starts.join(), r.glyphs.length === r.bounds.length,"
           " r.bounds[0].width > 0 && r.bounds[0].height > 0 && r.bounds[0].y < 0].join(' ')",
           "0,1,2,3,5,6 true true"},
          {"the next line's UTF-8 starts follow the two-byte letters before it", "calls[2][1].utf8Starts.join()",
           "9,10,11,12,13,14,15,16"},
          {"shaped lines: text ranges, positions and offsets close each run",
           "var l = p.getShapedLines()[1], r = l.runs[0]; [l.textRange.first, l.textRange.last,"
           " r.positions.length === 2 * r.glyphs.length + 2, r.offsets.join(), r.fakeBold, r.size].join(' ')",
           "7 15 true 9,10,11,12,13,14,15,16,17 false 16"},
          {"the visitor's font is a Font of the run's face and size; shaped lines' typeface is that face",
           "var r = calls[0][1], f = r.font, t = p.getShapedLines()[0].runs[0].typeface;"
           "var ids = m._malloc(8), text = m._malloc(2); new Uint8Array(mem(), text, 2).set([72, 105]);"
           "f._getGlyphIDs(text, 2, 2, ids);"
           "[f instanceof M.Font, f.getSize(), f.isEmbolden(), f.getSkewX(), f.getTypeface().getFamilyName(),"
           " t instanceof M.Typeface, t.getFamilyName(), Array.from(new Uint16Array(mem(), ids, 2)).join('+')"
           "   === r.glyphs.slice(0, 2).join('+')].join(' ')",
           "true 16 false 0 DejaVu Sans true DejaVu Sans true"},
          {"faces handed out are released once every script object holding them is deleted",
           "var before = p.getShapedLines(); before.forEach((l) => l.runs.forEach((r) => r.typeface.delete()));"
           "calls.forEach(([l, r]) => { if (r) r.font.delete(); });"
           "var again = p.getShapedLines()[0].runs[0].typeface; [again.getFamilyName(), String(aborts)].join(' ')",
           "DejaVu Sans 0"},
          {"a callback that is not a function", "var e = ''; try { M.p11(p, 5); } catch (x) { e = String(x); } e",
           "TypeError: a callback must be a function"},
          {"no client break data is wanted", "M.ParagraphBuilder.RequiresClientICU()", "false"},
      });
}

// Text shaped in blocks of a script's faces and sizes, without a builder: the shaped lines of
// a paragraph over those faces, as CanvasKit answers them for DejaVu Sans (glyph ids and UTF-8
// offsets exactly, pen positions within half a pixel), and the blocks' misfits.
TEST_F(ParagraphModule, ShapeTextLaysOutBlocksOfFaces) {
  // face() copies the font into memory of its own for each typeface, so a case can delete one
  // while tf and the provider keep theirs. against() stops early when the number of runs differs,
  // since ref[k] would then be undefined for some of them. Glyphs and offsets must match exactly,
  // while positions are judged by the worst deviation, which may reach 0.5. error() returns a
  // result as JSON but a thrown error as its bare name, which tells the two apart.
  auto realm = start(
      "render", 1,
      paragraphHelpers() +
          "function face() { var at = m._malloc(fontLength);"
          "  new Uint8Array(mem(), at, fontLength).set(new Uint8Array(mem(), font, fontLength));"
          "  return M.Typeface._MakeTypefaceFromData(at, fontLength); }"
          "var tf = face();"
          "function shape(text, blocks, width, typeface) {"
          "  return M.ParagraphBuilder._ShapeText(text, blocks.map(([size, length]) =>"
          "    ({typeface: typeface || tf, size: size, length: length})), width); }"
          // ref: one [line, glyphs, positions, offsets] per run, in order.
          "function against(lines, ref) { var runs = [], out = [], worst = 0;"
          "  lines.forEach((l, i) => l.runs.forEach((r) => runs.push([i, r])));"
          "  if (runs.length !== ref.length) return lines.length + ' lines, ' + runs.length + ' runs';"
          "  runs.forEach(([i, r], k) => { var [line, glyphs, positions, offsets] = ref[k];"
          "    if (i !== line) out.push('run ' + k + ' on line ' + i);"
          "    if (Array.from(r.glyphs).join() !== glyphs.join()) out.push('glyphs ' + Array.from(r.glyphs).join());"
          "    if (Array.from(r.offsets).join() !== offsets.join()) out.push('offsets ' + Array.from(r.offsets).join());"
          "    if (r.positions.length !== positions.length) out.push('positions ' + r.positions.length);"
          "    else positions.forEach((v, j) => { worst = Math.max(worst, Math.abs(v - r.positions[j])); }); });"
          "  if (worst > 0.5) out.push('off by ' + worst.toFixed(2));"
          "  return lines.length + ' lines ' + (out.join('; ') || 'as CanvasKit'); }"
          "function error(code) { try { return JSON.stringify(code()); } catch (e) { return e.name; } }"
          "function glyphLines(lines) {"
          "  return lines.map((l) => l.runs.map((r) => Array.from(r.glyphs).join()).join('|')).join(' / '); }");
  // Block lengths must add up to the text's byte length. "été ok" is 2 + 1 + 2 = 5 bytes at size
  // 20 and 3 at size 14; for "abc" a block of 2 falls short and one of 5 runs past. Such misfits
  // come back as a returned string, hence the quotes in the expected text, while an unusable face
  // throws a TypeError. In the wrapped case the offsets go from 5 to 6 between the first two
  // lines, because the space at the break belongs to neither run.
  expectAll(
      realm,
      {
          {"one block on one line",
           "against(shape('Hello world', [[20, 11]], 300), [[0, [43,72,79,79,82,3,90,82,85,79,71],"
           " [0,19, 15.04,19, 27.34,19, 32.9,19, 38.46,19, 50.69,19, 57.05,19, 73.41,19, 85.64,19, 93.87,19, 99.42,19,"
           "  112.12,19], [0,1,2,3,4,5,6,7,8,9,10,11]]])",
           "1 lines as CanvasKit"},
          {"two sizes wrapped at 80 px, words wider than the line broken between glyphs",
           "against(shape('Hello world again', [[20, 6], [30, 11]], 80), ["
           " [0, [43,72,79,79,82], [0,19, 15.04,19, 27.34,19, 32.9,19, 38.46,19, 50.69,19], [0,1,2,3,4,5]],"
           " [1, [90,82,85,79], [0,51, 24.54,51, 42.89,51, 55.22,51, 63.56,51], [6,7,8,9,10]],"
           " [2, [71], [0,86, 19.04,86], [10,11]],"
           " [3, [68,74,68,76], [0,121, 18.38,121, 37.43,121, 55.81,121, 64.15,121], [12,13,14,15,16]],"
           " [4, [81], [0,156, 19.01,156], [16,17]]])",
           "5 lines as CanvasKit"},
          {"block lengths count UTF-8 bytes",
           "against(shape('\\u00e9t\\u00e9 ok', [[20, 5], [14, 3]], 300), ["
           " [0, [171,87,171], [0,19, 12.3,19, 20.15,19, 32.45,19], [0,2,3,5]],"
           " [0, [3,82,78], [32.45,19, 36.9,19, 45.47,19, 53.57,19], [5,6,7,8]]])",
           "1 lines as CanvasKit"},
          {"runs hand out the face and each block's size",
           "shape('\\u00e9t\\u00e9 ok', [[20, 5], [14, 3]], 300)[0].runs.map((r) =>"
           " r.typeface.getFamilyName() + ' ' + r.size).join('|')",
           "DejaVu Sans 20|DejaVu Sans 14"},
          {"lines outlive the face they were shaped with",
           "var gone = face(), lines = shape('ab', [[20, 2]], 100, gone); gone.delete();"
           " lines[0].runs[0].typeface.getFamilyName() + ' ' + glyphLines(shape('ab', [[20, 2]], 100))",
           "DejaVu Sans 68,69"},
          {"widths CanvasKit answers: none, negative, NaN, unbounded",
           "[0, -5, NaN, Infinity].map((w) => glyphLines(shape('ab cd', [[20, 5]], w))).join(' ; ')",
           "68 / 69 / 70 / 71 ; 68 / 69 / 70 / 71 ; 68,69,3,70,71 ; 68,69,3,70,71"},
          {"empty text with no blocks", "error(() => shape('', [], 100))", "[]"},
          {"blocks short of the text", "error(() => shape('abc', [[20, 2]], 100))",
           "\"Didn't have enough block runs to cover text\""},
          {"blocks past the text, or of a negative length",
           "error(() => shape('abc', [[20, 5]], 100)) + ' ' + error(() => shape('abc', [[20, -1], [20, 4]], 100))",
           "\"block runs exceed text length!\" \"block runs exceed text length!\""},
          {"a deleted face, and something else where a face goes",
           "var dead = face(); dead.delete();"
           " error(() => shape('ab', [[20, 2]], 100, dead)) + ' ' + error(() => shape('ab', [[20, 2]], 100, {}))",
           "TypeError TypeError"},
      });
}

// Break data a script computed itself steers layout: line breaks only where it says (hard ones
// end lines), word and grapheme boundaries as it gives them; UTF-8 positions count bytes of the
// text.
TEST_F(ParagraphModule, ClientBreakDataSteersLayout) {
  // build() calls steer after the text is added and before build(), so the positions a script
  // gives refer to text the builder already holds. An empty function leaves the engine's own
  // breaks in force, which gives the cases a baseline. u32s() asks for four bytes more than the
  // list needs, so even an empty list requests some memory.
  auto realm = start("render", 1,
                     paragraphHelpers() +
                         "function u32s(list) { var at = m._malloc(4 * list.length + 4);"
                         "  new Uint32Array(mem(), at, list.length).set(list); return at; }"
                         "function build(text, steer, width) {"
                         "  var b = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider);"
                         "  b.addText(text); steer(b); var p = b.build(); p.layout(width); return p; }"
                         "function starts(p) { return p.getLineMetrics().map((l) => l.startIndex).join(); }"
                         "function word(p, at) { var w = p.getWordBoundary(at); return w.start + '-' + w.end; }"
                         "function error(code) { try { code(); return 'returned'; } catch (e) { return String(e); } }");
  // Line breaks are (position, type) pairs and the count is of numbers, so three soft breaks pass
  // 6. At 70 px the engine breaks "aaabbbccc" after 7 letters; with breaks allowed at 3, 6 and 9
  // it falls back to 6. Results are in UTF-16 even for positions given in bytes: "éé " is 5 bytes,
  // so a hard break at 5 starts a line at 3, word bytes 4 to 7 read back as 2-5, and the grapheme
  // ending at byte 3 of "éab" as 0-2.
  expectAll(
      realm,
      {
          {"the engine's own breaks", "var own = build('aaa bbb ccc', () => {}, 300); starts(own) + ' ' + word(own, 5)",
           "0 4-7"},
          {"a hard break from the script, UTF-16",
           "starts(build('aaa bbb ccc', (b) => b._setLineBreaksUtf16(u32s([4, 100]), 2), 300))", "0,4"},
          {"soft breaks where the script allows them inside a word the engine would not break",
           "starts(build('aaabbbccc', () => {}, 70)) + ' / ' +"
           "starts(build('aaabbbccc', (b) => b._setLineBreaksUtf16(u32s([3, 0, 6, 0, 9, 0]), 6), 70))",
           "0,7 / 0,6"},
          {"UTF-8 positions count bytes: a hard break after two two-byte letters and a space",
           "starts(build('\\u00e9\\u00e9 bb', (b) => b._setLineBreaksUtf8(u32s([5, 100]), 2), 300))", "0,3"},
          {"word boundaries from the script, UTF-16 and UTF-8",
           "word(build('aaa bbb', (b) => b._setWordsUtf16(u32s([0, 2, 7]), 3), 300), 5) + ' ' +"
           "word(build('\\u00e9\\u00e9 bb', (b) => b._setWordsUtf8(u32s([0, 4, 7]), 3), 300), 3)",
           "2-7 2-5"},
          {"grapheme boundaries from the script, UTF-16 and UTF-8: two letters make one grapheme",
           "function grapheme(p, at) { var g = p._getGlyphInfoAt(at).graphemeClusterTextRange; return g.start + '-' + g.end; }"
           "grapheme(build('abc', () => {}, 300), 0) + ' ' +"
           "grapheme(build('abc', (b) => b._setGraphemeBreaksUtf16(u32s([0, 2, 3]), 3), 300), 0) + ' ' +"
           "grapheme(build('\\u00e9ab', (b) => b._setGraphemeBreaksUtf8(u32s([0, 3, 4]), 3), 300), 1)",
           "0-1 0-2 0-2"},
          {"reset forgets them",
           "var b = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider);"
           "b._setLineBreaksUtf16(u32s([4, 100]), 2); b.reset(); b.addText('aaa bbb ccc'); var p = b.build(); p.layout(300);"
           "starts(p)",
           "0"},
          {"a line break type past the enumeration, and an odd count",
           "var b = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider);"
           "error(() => b._setLineBreaksUtf16(u32s([4, 7]), 2)) + ' / ' + error(() => b._setLineBreaksUtf16(u32s([4]), 1))",
           "TypeError: unknown LineBreakType 7 / TypeError: line breaks come in (position, type) pairs"},
      });
}

// Text leaves in the module's walk draw the paragraph scripts hand them: a one-line label on a
// text node at (10, 20) inks exactly where the engine's glyph outlines say, and nothing once the
// paragraph is deleted.
TEST_F(ParagraphModule, TextLeavesDrawTheirParagraphs) {
  // The expected box comes from the native engine's outlines for the same text, size and width.
  // Asserting here keeps a missing font from showing up as a confusing drawing failure further on.
  const auto ink = nativeGlyphInk(u"Hello leaves");
  ASSERT_TRUE(ink.has_value());
  // The override is called back during the walk and reads leaf and leafFlags at that moment, so a
  // test changes what is drawn by assigning them. probe_bind_paragraph_address() runs before
  // probeParagraphAddress is used. inked() walks the scene into a new canvas each time, so earlier
  // drawings cannot add to the result. It returns the first and last column and row holding any
  // alpha, or "none" if the canvas stayed empty.
  auto realm =
      start("render", 1,
            paragraphHelpers("{ tarvo_walk_leaf: (slot, x, y, w, h) => {"
                             "  if (slot === 1) m._tarvo_scene_set_text(1, leafFlags, 0, leaf, 1, 0, 0, 0, 0, 0, 0,"
                             "    w, h, 0); return 1; } }") +
                "m.probe_bind_paragraph_address(); var leaf = 0, leafFlags = 0;"
                "scene([[-1, 0, 0, 0, 0, 200, 100], [0, 0, 6, 10, 20, 150, 40]]);"
                "var b = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider);"
                "b.addText('Hello leaves'); var label = b.build(); label.layout(150);"
                "leaf = M.probeParagraphAddress(label);"
                "function inked() { var canvas = m.probe_raster_canvas(200, 100);"
                "  m._tarvo_paint_walk(canvas, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,"
                "    1, 200, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);"
                "  var l = 1e9, t = 1e9, r = -1, btm = -1, count = 0;"
                "  for (var y = 0; y < 100; y++) for (var x = 0; x < 200; x++) {"
                "    if ((m.probe_canvas_pixel(canvas, x, y) & 255) === 0) continue;"
                "    count++; l = Math.min(l, x); t = Math.min(t, y); r = Math.max(r, x); btm = Math.max(btm, y); }"
                "  return count === 0 ? 'none' : [l, t, r, btm].join(' '); }");
  // The glyphs are hinted and anti-aliased: their ink lies within a pixel of the outlines' box,
  // placed at the node's origin.
  // Drawn directly, then from the leaf's raster (flag 2) made again after the leaf is dropped.
  for (const char* script : {"inked()", "leafFlags = 2; m._tarvo_scene_drop_leaf(1); inked()"}) {
    int box[4] = {};
    const std::string drawn = evaluate(realm, script);
    // A drawing without ink returns "none", from which no number can be read, so the test stops
    // here with the script and its output instead of comparing a box of zeros.
    ASSERT_EQ(std::sscanf(drawn.c_str(), "%d %d %d %d", &box[0], &box[1], &box[2], &box[3]), 4) << script << drawn;
    // The outlines are measured from the paragraph's origin, so the node's place (10, 20) is added
    // to reach canvas coordinates. The order left, top, right, bottom matches what inked()
    // returns.
    const double outline[4] = {10 + ink->left, 20 + ink->top, 10 + ink->right, 20 + ink->bottom};
    for (int i = 0; i < 4; ++i) {
      // Pixel columns and rows: the last inked one ends a pixel after its index.
      const double edge = i < 2 ? box[i] : box[i] + 1;
      // Hinting and anti-aliasing move the ink's edges, so one pixel of difference is accepted on
      // every side.
      EXPECT_NEAR(edge, outline[i], 1.0) << "edge " << i << " of " << drawn << " by " << script;
    }
  }
  // The hosts' ledger carries the text rasters' statistics (live, bytes, made, released), and
  // the glyph cache limit of the hosts' configuration reaches the native glyph cache: purged to
  // nothing, the label draws the same pixels from glyphs made again.
  expectAll(realm,
            {{"one raster held",
              "function ledger() { var l = new Float64Array(mem(), m._tarvo_host_ledger(), 7);"
              "  return [l[3], l[4] > 0 ? 'bytes' : l[4], l[5], l[6]].join(' '); } ledger()",
              "1 bytes 1 0"},
             {"the raster released by the drop", "leafFlags = 0; m._tarvo_scene_drop_leaf(1); ledger()", "0 0 1 1"},
             {"drawn alike without cached glyphs",
              "var before = inked(); m._tarvo_host_configure(3, 0, 0, 0, 0, -1);"
              "var after = inked(); before !== 'none' && after === before ? 'same' : before + ' / ' + after",
              "same"}});
  // A style from paints: blue text on a red background.
  expectAll(realm, {{"paints give the text and background colours",
                     "var fg = new M.Paint(); fg._setColor(color([0, 0, 1, 1]), null);"
                     "var bg = new M.Paint(); bg._setColor(color([1, 0, 0, 1]), null);"
                     "var pb = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider);"
                     "pb._pushPaintStyle(textStyle({}), fg, bg); pb.addText('Hello leaves'); pb.pop();"
                     "var painted = pb.build(); painted.layout(150); leaf = M.probeParagraphAddress(painted);"
                     "leafFlags = 0; m._tarvo_scene_drop_leaf(1);"
                     "var canvas = m.probe_raster_canvas(200, 100);"
                     "m._tarvo_paint_walk(canvas, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,"
                     "  1, 200, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);"
                     "var red = 0, blue = 0; for (var y = 0; y < 100; y++) for (var x = 0; x < 200; x++) {"
                     "  var px = m.probe_canvas_pixel(canvas, x, y); if ((px & 255) !== 255) continue;"
                     "  if (px >>> 24 > 200 && (px >>> 8 & 255) < 50) red++;"
                     "  if (px >>> 24 < 50 && (px >>> 8 & 255) > 200) blue++; }"
                     "(red > 300) + ' ' + (blue > 20)",
                     "true true"}});
  // A blurred shadow below and right of the text draws in the module too: ink reaches past the
  // glyphs' own box.
  expectAll(realm, {{"a paragraph with a blurred shadow draws it",
                     "var shadowColor = color([0, 0, 0, 1]), offsets = m._malloc(8), radii = m._malloc(4);"
                     "new Float32Array(mem(), offsets, 2).set([6, 12]); new Float32Array(mem(), radii, 1).set([3]);"
                     "var sb = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({ textStyle: textStyle({"
                     "  _shadowLen: 1, _shadowColorsPtr: shadowColor, _shadowOffsetsPtr: offsets,"
                     "  _shadowBlurRadiiPtr: radii }) }), provider);"
                     "sb.addText('Hello leaves'); var shadowed = sb.build(); shadowed.layout(150);"
                     "leaf = M.probeParagraphAddress(shadowed); leafFlags = 0; m._tarvo_scene_drop_leaf(1);"
                     "var box = inked().split(' ').map(Number);"
                     "leaf = M.probeParagraphAddress(label); m._tarvo_scene_drop_leaf(1);"
                     "var plain = inked().split(' ').map(Number);"
                     "(box[2] >= plain[2] + 6) + ' ' + (box[3] >= plain[3] + 12)",
                     "true true"}});
  // The address is taken before the deletion, because the script object cannot be used afterwards,
  // and leaf goes on holding the old value. Setting the flags to 0 and dropping the leaf make sure
  // no raster kept from an earlier drawing is shown in the deleted paragraph's place.
  expectAll(realm, {{"a deleted paragraph draws nothing",
                     "leaf = M.probeParagraphAddress(label); "
                     "leafFlags = 0; m._tarvo_scene_drop_leaf(1); label.delete(); inked()",
                     "none"}});
}

// A surface takes the surface property set selected when it is made: with the text-mask flag
// off (the default set, text gamma 1.4) dark text is drawn thinner than with it on (glyph masks
// as rasterised); surfaces made earlier keep their set when the flag changes.
TEST_F(ParagraphModule, SurfacesTakeThePropertySetSelectedWhenTheyAreMade) {
  // coverage() adds up the alpha of the whole canvas, so thinner glyphs give a smaller sum. Three
  // surfaces are made: early and the one behind plain while the flag is off, and the one behind
  // masked after it is on. early is deliberately not drawn on yet; it is used in the cases, when
  // the flag has already changed.
  auto realm = start("render", 1,
                     paragraphHelpers("{ tarvo_walk_leaf: (slot, x, y, w, h) => {"
                                      "  if (slot === 1) m._tarvo_scene_set_text(1, 0, 0, leaf, 1, 0, 0, 0, 0, 0, 0,"
                                      "    w, h, 0); return 1; } }") +
                         "m.probe_bind_paragraph_address(); var leaf = 0;"
                         "scene([[-1, 0, 0, 0, 0, 200, 60], [0, 0, 6, 10, 10, 180, 40]]);"
                         "var b = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider);"
                         "b.addText('Gamma of glyphs'); var label = b.build(); label.layout(180);"
                         "leaf = M.probeParagraphAddress(label);"
                         "function coverage(canvas) {"
                         "  m._tarvo_paint_walk(canvas, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,"
                         "    1, 200, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);"
                         "  var sum = 0; for (var y = 0; y < 60; y++) for (var x = 0; x < 200; x++)"
                         "    sum += m.probe_canvas_pixel(canvas, x, y) & 255; return sum; }"
                         "var early = m.probe_raster_canvas(200, 60), plain = coverage(m.probe_raster_canvas(200, 60));"
                         "M._tarvoSetIosTextMask(true); var masked = coverage(m.probe_raster_canvas(200, 60));");
  // The flag is still on when the cases begin. Drawing on early then gives exactly the sum of
  // plain, so the surface's own set decides and not the current flag. The last case turns the flag
  // off and must stay last. The lower bound of 1000 keeps an empty drawing from passing as a thin
  // one.
  expectAll(realm, {
                       {"drawn thinner in the default set", "plain > 1000 && plain < 0.95 * masked", "true"},
                       {"a surface made before keeps its set", "coverage(early) === plain", "true"},
                       {"switched back, new surfaces take the default set again",
                        "M._tarvoSetIosTextMask(false); coverage(m.probe_raster_canvas(200, 60)) === plain", "true"},
                   });
}

// The import the hosts' configuration reaches the glyph cache through: an instance's glyph
// cache, filled by drawing a label, is purged down to the byte limit given.
TEST(GlyphCacheImport, PurgesTheInstancesGlyphCacheDownToTheLimit) {
  using namespace tarvo::render::text;
  // A plain native paragraph with several different letters, so that the glyph cache holds more
  // than a few entries once it is drawn. The width of 200 matches the surface made below.
  const auto label = nativeParagraph(u"Glyphs to purge", 200);
  ASSERT_TRUE(label);
  raster::GfxBinding binding(nullptr);
  const uint32_t surface = binding.device.createSurface(200, 30, tarvo::raster::PixelFormat::kRGBA8888);
  // The canvas records commands and the sink carries them to the device, where the surface lives.
  // The binding owns the device and so also the glyph cache being tested, and it has to outlive
  // both the sink and the canvas.
  tarvo::raster::testing::DeviceSink sink(binding.device, surface);
  gfx::RasterCanvas canvas(200, 30, &sink);
  uint32_t typeface = 0;
  // The callback answers with the device's id for a typeface. The first call registers the face
  // and keeps its id, and later calls reuse it, with 0 standing for not registered yet. One id is
  // enough because the label is set in a single face; a label with more faces would need one for
  // each.
  drawParagraph(*label, canvas, 0, 0, [&](const std::shared_ptr<Typeface>& t) {
    return typeface ? typeface : (typeface = binding.device.addTypeface(t));
  });
  // Glyph masks are made when the device carries out the commands, so the canvas must be flushed
  // before the cache is looked at.
  ASSERT_TRUE(canvas.flush());
  const GlyphCache& cache = binding.device.executor().glyphCache();
  // Shows that the cache was filled. Without this the final check for zero entries would pass even
  // if nothing had been drawn.
  ASSERT_GT(cache.entries(), 5u);
  // The import is looked up by its host name in the table of entries, so the test calls the
  // function registered there and not a helper beside it.
  const auto& entries = raster::gfxImportEntries();
  const auto entry =
      std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.hostName == "gfx_glyph_cache_limit"; });
  ASSERT_NE(entry, entries.end());
  // The signature describes one integer argument and no result. The cast below turns an untyped
  // pointer into a function of that shape, with the binding in front, and calling through a wrong
  // type would be undefined behaviour.
  EXPECT_EQ(entry->signature, "i:");
  const auto limit = reinterpret_cast<void (*)(void*, uint32_t)>(entry->function);
  // The generous limit comes first, since the zero limit empties the cache and would leave nothing
  // to observe. 1 << 30 is 1073741824 bytes, far more than the masks of one short label.
  limit(&binding, 1u << 30);
  EXPECT_GT(cache.entries(), 5u) << "a higher limit keeps every mask";
  limit(&binding, 0);
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

// A canvas draws a laid-out paragraph at a place: its ink lies within a pixel of the outlines'
// box moved there, drawn into a surface over script memory.
TEST_F(ParagraphModule, ACanvasDrawsAParagraphAtItsPlace) {
  // The same comparison as for text leaves, but the label goes straight through a canvas to a
  // surface, with no scene or walk between.
  const auto ink = nativeGlyphInk(u"Hello canvas");
  ASSERT_TRUE(ink.has_value());
  // The surface draws into px, memory the script allocated itself, with rows of 200 * 4 = 800
  // bytes. The buffer is filled with zeros first because fresh memory may hold anything, and
  // inked() counts each pixel with a non-zero alpha as ink. Alpha is the fourth byte of a pixel,
  // so the one at (x, y) is read at 4 * (y * 200 + x) + 3.
  auto realm = start(
      "render", 1,
      paragraphHelpers() +
          "var px = m._malloc(200 * 100 * 4); new Uint8Array(mem(), px, 200 * 100 * 4).fill(0);"
          "var surface = M.Surface._makeRasterDirect({ width: 200, height: 100,"
          "  colorType: M.ColorType.RGBA_8888, alphaType: M.AlphaType.Premul,"
          "  colorSpace: M.ColorSpace._MakeSRGB() }, px, 800), canvas = surface._getCanvas();"
          "var b = M.ParagraphBuilder._MakeFromFontProvider(paragraphStyle({}), provider);"
          "b.addText('Hello canvas'); var label = b.build(); label.layout(150);"
          "function inked() { var l = 1e9, t = 1e9, r = -1, btm = -1, a = new Uint8Array(mem(), px, 200 * 100 * 4);"
          "  for (var y = 0; y < 100; y++) for (var x = 0; x < 200; x++) {"
          "    if (a[4 * (y * 200 + x) + 3] === 0) continue;"
          "    l = Math.min(l, x); t = Math.min(t, y); r = Math.max(r, x); btm = Math.max(btm, y); }"
          "  return r < 0 ? 'none' : [l, t, r, btm].join(' '); }");
  // Drawing and reading happen in one script with no flush between them, so the ink has to be in
  // memory as soon as the draw call returns.
  const std::string drawn = evaluate(realm, "canvas._drawParagraph(label, 10, 20, 1); inked()");
  int box[4] = {};
  ASSERT_EQ(std::sscanf(drawn.c_str(), "%d %d %d %d", &box[0], &box[1], &box[2], &box[3]), 4) << drawn;
  // The label was drawn at (10, 20), so the outlines' box moves by the same amount.
  const double outline[4] = {10 + ink->left, 20 + ink->top, 10 + ink->right, 20 + ink->bottom};
  // The right and bottom values from the script are indices of the last inked pixel, whose far
  // edge lies one further on, hence the added 1 for them.
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(i < 2 ? box[i] : box[i] + 1, outline[i], 1.0) << "edge " << i << " of " << drawn;
  // This comes after the measurement because it deletes the label. The refusal must be an ordinary
  // Error the script can catch; the second case confirms that nothing was written to stderr and
  // nothing aborted on the way.
  expectAll(realm,
            {{"a deleted paragraph cannot be drawn",
              "label.delete(); try { canvas._drawParagraph(label, 0, 0, 1); 'drawn' } catch (e) { e.constructor.name }",
              "Error"},
             {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"}});
}

// Every name of the paragraph list is a member of the module object: the classes with their
// static functions and methods (the font provider a font manager), the records with their
// fields in order, the enumerations with their values and the decoration constants.
TEST_F(ParagraphModule, EveryNameOfTheParagraphListIsBound) {
  // missing() returns the names that are not functions on their owner, so an empty answer means
  // that the list is complete and a failure names the absentees. Methods are looked up on the
  // prototypes and static functions on the class itself. values() skips keys whose entry has no
  // value, so other properties on an enumeration object do not appear.
  auto realm =
      start("render", 1,
            paragraphHelpers() +
                "function missing(owner, names) { return names.filter((n) => typeof owner[n] !== 'function'); }"
                "function values(e) { return Object.keys(e).filter((k) => e[k] && 'value' in e[k])"
                "  .map((k) => k + '=' + e[k].value).join(' '); }");
  // Names, field order and numbers are compared as literal text, so renaming, moving or
  // renumbering anything here fails the test. The last members also matter to the style
  // conversion, whose range checks use 5 for TextAlign, 1 for TextDirection and 3 for
  // TextHeightBehavior. The members keep their listed order whatever their values: LTR=1 comes
  // before RTL=0. The stderr case is last so that it covers the ones before it.
  expectAll(
      realm,
      {
          {"Paragraph's methods",
           "missing(M.Paragraph.prototype, ['didExceedMaxLines', 'getAlphabeticBaseline',"
           " 'getGlyphPositionAtCoordinate', 'getHeight', 'getIdeographicBaseline', 'getLineMetrics',"
           " 'getLineMetricsAt', 'getLineNumberAt', 'getLongestLine', 'getMaxIntrinsicWidth', 'getMaxWidth',"
           " 'getMinIntrinsicWidth', 'getNumberOfLines', '_getClosestGlyphInfoAtCoordinate', '_getGlyphInfoAt',"
           " '_getRectsForPlaceholders', '_getRectsForRange', 'getShapedLines', 'getWordBoundary', 'layout',"
           " 'unresolvedCodepoints']).join()",
           ""},
          {"ParagraphBuilder's static functions and methods",
           "missing(M.ParagraphBuilder, ['_Make', '_MakeFromFontProvider', '_MakeFromFontCollection', '_ShapeText',"
           " 'RequiresClientICU']).concat(missing(M.ParagraphBuilder.prototype, ['addText', 'build', 'pop', 'reset',"
           " '_pushStyle', '_pushPaintStyle', '_addPlaceholder', 'getText', '_setWordsUtf8', '_setWordsUtf16',"
           " '_setGraphemeBreaksUtf8', '_setGraphemeBreaksUtf16', '_setLineBreaksUtf8', '_setLineBreaksUtf16']))"
           ".join()",
           ""},
          {"TypefaceFontProvider is a FontMgr; FontCollection",
           "[provider instanceof M.FontMgr, missing(M.TypefaceFontProvider, ['Make']).join(),"
           " missing(M.TypefaceFontProvider.prototype, ['_registerFont', 'countFamilies', 'getFamilyName',"
           " 'matchFamilyStyle']).join(), missing(M.FontCollection, ['Make']).join(),"
           " missing(M.FontCollection.prototype, ['setDefaultFontManager', 'enableFontFallback']).join()].join('|')",
           "true||||"},
          {"records and their fields in order",
           "['PositionWithAffinity', 'FontStyle', 'ParagraphStyle', 'StrutStyle', 'TextStyle', 'URange']"
           ".map((r) => r + ': ' + M[r].fields.join(' ')).join('\\n')",
           "PositionWithAffinity: pos affinity\n"
           "FontStyle: slant weight width\n"
           "ParagraphStyle: disableHinting disableSubpixel coreTextGlyphs coreTextHorizontalPhases localBaselineScale"
           " advanceRoundingScale deferOverlongWords _ellipsisPtr _ellipsisLen heightMultiplier maxLines"
           " replaceTabCharacters textAlign textDirection textHeightBehavior textStyle strutStyle applyRoundingHack\n"
           "StrutStyle: _fontFamiliesPtr _fontFamiliesLen strutEnabled fontSize fontStyle heightMultiplier"
           " halfLeading leading forceStrutHeight\n"
           "TextStyle: _colorPtr _foregroundColorPtr _backgroundColorPtr decoration decorationThickness"
           " _decorationColorPtr decorationStyle _fontFamiliesPtr _fontFamiliesLen fontSize letterSpacing"
           " wordSpacing heightMultiplier halfLeading _localePtr _localeLen fontStyle _shadowLen _shadowColorsPtr"
           " _shadowOffsetsPtr _shadowBlurRadiiPtr _fontFeatureLen _fontFeatureNamesPtr _fontFeatureValuesPtr"
           " _fontVariationLen _fontVariationAxesPtr _fontVariationValuesPtr\n"
           "URange: start end"},
          {"enumerations with their values",
           "['Affinity', 'DecorationStyle', 'FontSlant', 'FontWeight', 'FontWidth', 'PlaceholderAlignment',"
           " 'RectHeightStyle', 'RectWidthStyle', 'TextAlign', 'TextBaseline', 'TextDirection', 'TextHeightBehavior',"
           " 'LineBreakType'].map((e) => e + ': ' + values(M[e])).join('\\n')",
           "Affinity: Upstream=0 Downstream=1\n"
           "DecorationStyle: Solid=0 Double=1 Dotted=2 Dashed=3 Wavy=4\n"
           "FontSlant: Upright=0 Italic=1 Oblique=2\n"
           "FontWeight: Invisible=0 Thin=100 ExtraLight=200 Light=300 Normal=400 Medium=500 SemiBold=600 Bold=700"
           " ExtraBold=800 Black=900 ExtraBlack=1000\n"
           "FontWidth: UltraCondensed=1 ExtraCondensed=2 Condensed=3 SemiCondensed=4 Normal=5 SemiExpanded=6"
           " Expanded=7 ExtraExpanded=8 UltraExpanded=9\n"
           "PlaceholderAlignment: Baseline=0 AboveBaseline=1 BelowBaseline=2 Top=3 Bottom=4 Middle=5\n"
           "RectHeightStyle: Tight=0 Max=1 IncludeLineSpacingMiddle=2 IncludeLineSpacingTop=3"
           " IncludeLineSpacingBottom=4 Strut=5\n"
           "RectWidthStyle: Tight=0 Max=1\n"
           "TextAlign: Left=0 Right=1 Center=2 Justify=3 Start=4 End=5\n"
           "TextBaseline: Alphabetic=0 Ideographic=1\n"
           "TextDirection: LTR=1 RTL=0\n"
           "TextHeightBehavior: All=0 DisableFirstAscent=1 DisableLastDescent=2 DisableAll=3\n"
           "LineBreakType: SoftLineBreak=0 HardLineBreak=100"},
          {"the decoration constants",
           "[M.NoDecoration, M.UnderlineDecoration, M.OverlineDecoration, M.LineThroughDecoration].join()", "0,1,2,4"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// The demo home screen's app names at scale 3, laid out by the page's own text script in the
// page's own faces at the labels' size and width, plain (left column) and with the device-pixel
// switches on (right column: snapped sub-pixel phases, baselines and advances on device pixels,
// over-long words on their own line), white on the wallpaper. The golden was looked at: the
// right column's glyphs sit on whole device pixels.
TEST_F(ParagraphModule, TheHomeScreensLabelsAtScaleThreeWithAndWithoutDevicePixelLayout) {
  // The canvas is scaled by 3, so two columns 100 units apart fill 600 pixels. Eight rows 20 units
  // apart need 480 pixels, and the offset at the top fits in the remaining 20.
  constexpr int kWidth = 600, kHeight = 500;
  std::ifstream page(std::string(TARVO_RUNTIME_PAGE) + "/home-text.js");
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string homeText((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  // An unreadable script gives an empty text, so this reports a missing page file before the realm
  // fails on an undefined function.
  ASSERT_FALSE(homeText.empty());
  // The faces are checked before their bytes are pasted into the script, where a missing file
  // would turn into an empty array without a message.
  for (const char* face : kHomeFaces) ASSERT_TRUE(std::ifstream(face).good()) << face;
  auto realm = start("render", 1, paragraphHelpers() + homeText);
  // The offsets 0.37 and 0.29 put the labels off the pixel grid on purpose of the comparison: the
  // first starts at 5.37 * 3 = 16.11 and 4.29 * 3 = 12.87 device pixels. The left column passes a
  // deviceScale of 0 and the right column 3, so the same name is drawn both ways side by side.
  // Each paragraph is deleted once drawn. The pixels come back as base64 because evaluate returns
  // text.
  const std::string encoded = evaluate(
      realm, "var T = tarvoHomeText(m, mem, r.bindings, [" + bytesLiteral(kHomeFaces[0]) + ", " +
                 bytesLiteral(kHomeFaces[1]) +
                 "]);"
                 "var px = m._malloc(" +
                 std::to_string(kWidth * kHeight * 4) +
                 ");"
                 "var s = M.Surface._makeRasterDirect({ width: " +
                 std::to_string(kWidth) + ", height: " + std::to_string(kHeight) +
                 ", colorType: M.ColorType.RGBA_8888, alphaType: M.AlphaType.Unpremul,"
                 "  colorSpace: M.ColorSpace._MakeSRGB() }, px, " +
                 std::to_string(kWidth * 4) +
                 ");"
                 "var c = s._getCanvas(); c._clear(color([0.12, 0.15, 0.33, 1])); c.scale(3, 3);"
                 "['Messages', 'Calendar', 'Photos', 'Camera', 'Weather', 'Voice Memos', 'Calculator', 'Translate']"
                 "  .forEach((name, i) => [0, 3].forEach((deviceScale, column) => {"
                 "    var p = T.paragraph(name, { size: 12, align: 'center', width: 90, deviceScale });"
                 "    c._drawParagraph(p, 5 + 100 * column + 0.37, 4 + 20 * i + 0.29, 3); p.delete(); }));"
                 "__native.b64encode(new Uint8Array(mem(), px, " +
                 std::to_string(kWidth * kHeight * 4) + "))");
  const std::vector<uint8_t> pixels = tarvo::realm::base64Decode(encoded);
  // 600 * 500 * 4 = 1200000 bytes are expected. The size is asserted before the buffer is wrapped,
  // since the surface takes its dimensions on trust from the arguments. If the script returned
  // something else, the start of that text is printed.
  ASSERT_EQ(pixels.size(), std::size_t(kWidth) * kHeight * 4) << encoded.substr(0, 200);
  // The script's surface is unpremultiplied, but its background was cleared to an opaque colour.
  // With full alpha both forms hold the same bytes, so the pixels can be wrapped without
  // conversion.
  auto surface = tarvo::raster::Surface::wrap(const_cast<uint8_t*>(pixels.data()), kWidth, kHeight,
                                              std::size_t(kWidth) * 4, tarvo::raster::PixelFormat::kRGBA8888);
  ASSERT_TRUE(surface);
  tarvo::raster::testing::expectMatchesGolden(*surface, "home_labels_device_pixels");
  // Checked after the golden, so messages or aborts from any step of the drawing fail the test
  // even when the picture matches.
  EXPECT_EQ(evaluate(realm, "JSON.stringify(stderrText) + aborts"), "\"\"0");
}

}  // namespace
}  // namespace tarvo::render::testing
