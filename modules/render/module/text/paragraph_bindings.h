// The paragraph list of the module's script object: font providers and collections, the
// paragraph builder and the paragraphs it builds, their style records and enumerations. The
// objects hold handles of the native paragraph engine, reached through the gfx_* imports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bind/ref_counted.h"
#include "bind/wire.h"
#include "gfx/canvas.h"
#include "gfx/paint.h"
#include "module/drawing/drawing_text.h"
#include "raster/text/text_style.h"

namespace tarvo::render {

// Enumerations as scripts see them (FontSlant travels in 8 bits, the rest in 32).
enum class ScriptAffinity : std::int32_t { Upstream = 0, Downstream = 1 };
enum class ScriptDecorationStyle : std::int32_t { Solid = 0, Double, Dotted, Dashed, Wavy };
enum class ScriptFontSlant : std::uint8_t { Upright = 0, Italic = 1, Oblique = 2 };
enum class ScriptFontWeight : std::int32_t {};
enum class ScriptFontWidth : std::int32_t {};
enum class ScriptPlaceholderAlignment : std::int32_t {
  Baseline = 0,
  AboveBaseline,
  BelowBaseline,
  Top,
  Bottom,
  Middle
};
enum class ScriptRectHeightStyle : std::int32_t {
  Tight = 0,
  Max,
  IncludeLineSpacingMiddle,
  IncludeLineSpacingTop,
  IncludeLineSpacingBottom,
  Strut
};
enum class ScriptRectWidthStyle : std::int32_t { Tight = 0, Max = 1 };
enum class ScriptTextAlign : std::int32_t { Left = 0, Right, Center, Justify, Start, End };
enum class ScriptTextBaseline : std::int32_t { Alphabetic = 0, Ideographic = 1 };
enum class ScriptTextDirection : std::int32_t { RTL = 0, LTR = 1 };
enum class ScriptTextHeightBehavior : std::int32_t { All = 0, DisableFirstAscent, DisableLastDescent, DisableAll };
enum class ScriptLineBreakType : std::int32_t { SoftLineBreak = 0, HardLineBreak = 100 };

// The records, field by field as scripts fill them; *Ptr fields are module addresses.
struct ScriptFontStyle {
  ScriptFontSlant slant = ScriptFontSlant::Upright;
  ScriptFontWeight weight = ScriptFontWeight(400);
  ScriptFontWidth width = ScriptFontWidth(5);
};

struct ScriptTextStyle {
  std::uint32_t colorPtr = 0, foregroundColorPtr = 0, backgroundColorPtr = 0;
  std::uint32_t decoration = 0;
  float decorationThickness = 1;
  std::uint32_t decorationColorPtr = 0;
  ScriptDecorationStyle decorationStyle = ScriptDecorationStyle::Solid;
  std::uint32_t fontFamiliesPtr = 0, fontFamiliesLen = 0;
  float fontSize = 14, letterSpacing = 0, wordSpacing = 0, heightMultiplier = -1;
  bool halfLeading = false;
  std::uint32_t localePtr = 0, localeLen = 0;
  ScriptFontStyle fontStyle;
  std::uint32_t shadowLen = 0, shadowColorsPtr = 0, shadowOffsetsPtr = 0, shadowBlurRadiiPtr = 0;
  std::uint32_t fontFeatureLen = 0, fontFeatureNamesPtr = 0, fontFeatureValuesPtr = 0;
  std::uint32_t fontVariationLen = 0, fontVariationAxesPtr = 0, fontVariationValuesPtr = 0;
};

struct ScriptStrutStyle {
  std::uint32_t fontFamiliesPtr = 0, fontFamiliesLen = 0;
  bool strutEnabled = false;
  float fontSize = 14;
  ScriptFontStyle fontStyle;
  float heightMultiplier = -1;
  bool halfLeading = false;
  float leading = -1;
  bool forceStrutHeight = false;
};

struct ScriptParagraphStyle {
  bool disableHinting = false, disableSubpixel = false, coreTextGlyphs = false;
  std::int32_t coreTextHorizontalPhases = 0;
  float localBaselineScale = 0, advanceRoundingScale = 0;
  bool deferOverlongWords = false;
  std::uint32_t ellipsisPtr = 0, ellipsisLen = 0;
  float heightMultiplier = -1;
  std::uint32_t maxLines = 0;
  bool replaceTabCharacters = false;
  ScriptTextAlign textAlign = ScriptTextAlign::Start;
  ScriptTextDirection textDirection = ScriptTextDirection::LTR;
  ScriptTextHeightBehavior textHeightBehavior = ScriptTextHeightBehavior::All;
  ScriptTextStyle textStyle;
  ScriptStrutStyle strutStyle;
  bool applyRoundingHack = true;
};

struct ScriptPositionWithAffinity {
  std::int32_t pos = 0;
  ScriptAffinity affinity = ScriptAffinity::Downstream;
};

struct ScriptURange {
  std::uint32_t start = 0, end = 0;
};

// Faces registered by scripts under family names; only they are found through it. As a font
// manager it answers the registered families and their faces.
class TypefaceFontProvider final : public drawing::FontMgr {
 public:
  TypefaceFontProvider();
  ~TypefaceFontProvider() override;
  static bind::Ref<TypefaceFontProvider> make();
  void registerFont(std::uint32_t bytes, std::uint32_t length, std::uint32_t familyName);
  // Registers a script's face itself under a family name.
  void registerTypeface(drawing::Typeface& face, const std::string& family);
  std::uint32_t handle() const { return handle_; }

 private:
  std::uint32_t handle_;
};

// Where a paragraph's fonts come from: a provider when one is set, else the system's fonts.
class FontCollection final : public bind::RefCounted {
 public:
  FontCollection() = default;
  ~FontCollection() override;
  static bind::Ref<FontCollection> make();
  void setDefaultFontManager(TypefaceFontProvider* provider);
  void enableFontFallback() { fallback_ = true; }
  // The native collection paragraphs are built against, its fallback switch set.
  std::uint32_t nativeFonts();

 private:
  bind::Ref<TypefaceFontProvider> provider_;
  std::uint32_t systemFonts_ = 0;
  bool fallback_ = false;
};

class Paragraph {
 public:
  explicit Paragraph(std::uint32_t handle, std::u16string text);
  ~Paragraph();
  Paragraph(const Paragraph&) = delete;
  Paragraph& operator=(const Paragraph&) = delete;

  void layout(double width);
  double getMaxWidth() { return metric(0); }
  double getHeight() { return metric(1); }
  double getLongestLine() { return metric(2); }
  double getMinIntrinsicWidth() { return metric(3); }
  double getMaxIntrinsicWidth() { return metric(4); }
  double getAlphabeticBaseline() { return metric(5); }
  double getIdeographicBaseline() { return metric(6); }
  bool didExceedMaxLines() { return metric(7) != 0; }
  std::int32_t getNumberOfLines() { return std::int32_t(metric(8)); }
  std::int32_t getLineNumberAt(std::uint32_t index);
  bind::Value getLineMetrics();
  bind::Value getLineMetricsAt(std::int32_t line);
  bind::Value getRectsForRange(std::uint32_t start, std::uint32_t end, ScriptRectHeightStyle heightStyle,
                               ScriptRectWidthStyle widthStyle);
  bind::Value getRectsForPlaceholders();
  ScriptPositionWithAffinity getGlyphPositionAtCoordinate(double x, double y);
  ScriptURange getWordBoundary(std::uint32_t offset);
  bind::Value getGlyphInfoAt(std::uint32_t index);
  bind::Value getClosestGlyphInfoAtCoordinate(double x, double y);
  bind::Value unresolvedCodepoints();
  // Each line's glyph runs in screen order: text range, top, bottom, baseline and runs (size,
  // synthetic bold and italic, glyphs, positions and UTF-8 offsets with the run's end, flags).
  bind::Value getShapedLines();
  // Calls callback(line number, run) for every laid-out run, line by line in screen order, and
  // callback(line number, null) at the end of each line. The run object's keys, in order:
  // font, origin {x, y}, advance {width, height}, glyphs, positions [{x, y}] from the origin,
  // bounds [{x, y, width, height}] of each glyph's outline, utf8Starts, flags (1: spaces only).
  void visit(bind::Value callback);

  // Draws the paragraph's glyphs, backgrounds, shadows and decorations onto a module canvas
  // with its top-left corner at (x, y); pixelScale is the factor from local units to the
  // pixel grid (0 leaves glyph pens alone). The canvas class's _drawParagraph calls this.
  void draw(gfx::Canvas& canvas, double x, double y, double pixelScale);
  gfx::Rect visualBounds();
  std::optional<gfx::Rect> glyphInk();
  std::uint32_t handle() const { return handle_; }

 private:
  std::vector<std::uint8_t> query(std::uint32_t kind, double x = 0, double y = 0, std::uint32_t i = 0,
                                  std::uint32_t j = 0);
  double metric(int index);
  std::uint32_t handle_;
  std::u16string text_;
  std::vector<double> metrics_;
};

class ParagraphBuilder {
 public:
  ParagraphBuilder(const ScriptParagraphStyle& style, bind::Ref<FontCollection> fonts);
  static ParagraphBuilder* make(ScriptParagraphStyle style, TypefaceFontProvider* provider);
  static ParagraphBuilder* makeFromFontProvider(ScriptParagraphStyle style, TypefaceFontProvider* provider);
  static ParagraphBuilder* makeFromFontCollection(ScriptParagraphStyle style, FontCollection* collection);
  // Lays out UTF-8 text in blocks {typeface, size, length (UTF-8 bytes)} at the width and answers
  // its shaped lines as getShapedLines does; a message when the blocks do not cover the text
  // exactly, null for text that needs text data not registered yet.
  static bind::Value shapeText(std::string text, bind::Value blocks, float width);

  void addText(std::string utf8);
  Paragraph* build();
  void pop();
  void reset();
  void pushStyle(ScriptTextStyle style);
  // A style whose text and background colours come from paints.
  void pushPaintStyle(ScriptTextStyle style, gfx::Paint* foreground, gfx::Paint* background);
  // Words, graphemes and line breaks come from the module's own text data, never from the
  // script's.
  static bool requiresClientICU() { return false; }
  // Word boundaries, grapheme boundaries and line breaks a script computed itself, steering the paragraphs built
  // next: positions in UTF-8 bytes or UTF-16 units of the builder's text (u32 each); line
  // breaks as (position, LineBreakType) pairs, `count` counting u32 words.
  void setWordsUtf8(std::uint32_t words, std::uint32_t count) { setWords(words, count, true); }
  void setWordsUtf16(std::uint32_t words, std::uint32_t count) { setWords(words, count, false); }
  void setGraphemeBreaksUtf8(std::uint32_t breaks, std::uint32_t count) { setGraphemes(breaks, count, true); }
  void setGraphemeBreaksUtf16(std::uint32_t breaks, std::uint32_t count) { setGraphemes(breaks, count, false); }
  void setLineBreaksUtf8(std::uint32_t breaks, std::uint32_t count) { setLineBreaks(breaks, count, true); }
  void setLineBreaksUtf16(std::uint32_t breaks, std::uint32_t count) { setLineBreaks(breaks, count, false); }
  void addPlaceholder(float width, float height, ScriptPlaceholderAlignment alignment, ScriptTextBaseline baseline,
                      float offset);
  std::u16string getText() const { return text_; }

 private:
  void start();
  // The text data guard on the style's ellipsis: false when it needs data not registered yet.
  static bool ellipsisMayLayOut(const ScriptParagraphStyle& style);
  void setWords(std::uint32_t words, std::uint32_t count, bool utf8);
  void setGraphemes(std::uint32_t breaks, std::uint32_t count, bool utf8);
  void setLineBreaks(std::uint32_t breaks, std::uint32_t count, bool utf8);
  // The client break data in UTF-16 positions of the text, as the engine takes it.
  text::ClientBreaks clientBreaks() const;
  text::ParagraphStyle style_;
  bind::Ref<FontCollection> fonts_;
  std::vector<std::uint8_t> calls_;  // the builder's calls since the style, in the wire form
  std::u16string text_;
  std::int32_t depth_ = 0;
  // As the script gave them: positions (with line break types), and whether they count UTF-8.
  std::optional<std::pair<std::vector<std::uint32_t>, bool>> words_, graphemes_, lineBreaks_;
};

// The paragraph from a script's handle (the module address of a Paragraph), or null when no
// paragraph lives there.
Paragraph* liveParagraph(std::uint32_t address);

// The paragraph run visitor scripts reach as a function of two arguments (paragraph, callback).
void visitParagraphRuns(Paragraph* paragraph, bind::Value callback);

// Registers the paragraph list.
void registerParagraphBindings();
// Registers the paragraph enumerations, and installs the paragraphs text leaves draw.
void registerParagraphEnumerations();

}  // namespace tarvo::render
