// The paragraph's style model: text styles pushed on a stack by the builder, the paragraph
// style, the strut and inline placeholders. Enumeration values are the script API's.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tarvo::render::text {

enum class TextAlign : uint8_t { Left = 0, Right = 1, Center = 2, Justify = 3, Start = 4, End = 5 };
enum class TextDirection : uint8_t { RTL = 0, LTR = 1 };
enum class FontSlant : uint8_t { Upright = 0, Italic = 1, Oblique = 2 };
enum class TextHeightBehavior : uint8_t { All = 0, DisableFirstAscent = 1, DisableLastDescent = 2, DisableAll = 3 };
enum class PlaceholderAlignment : uint8_t { Baseline = 0, AboveBaseline, BelowBaseline, Top, Bottom, Middle };
enum class TextBaseline : uint8_t { Alphabetic = 0, Ideographic = 1 };
enum class RectHeightStyle : uint8_t {
  Tight = 0,
  Max,
  IncludeLineSpacingMiddle,
  IncludeLineSpacingTop,
  IncludeLineSpacingBottom,
  Strut
};
enum class RectWidthStyle : uint8_t { Tight = 0, Max = 1 };
enum class DecorationStyle : uint8_t { Solid = 0, Double, Dotted, Dashed, Wavy };
enum class Affinity : uint8_t { Upstream = 0, Downstream = 1 };

// Decoration bits as the script API numbers them.
constexpr uint32_t kUnderline = 1, kOverline = 2, kLineThrough = 4;

struct FontStyle {
  int weight = 400;  // 100 … 900
  int width = 5;     // 1 (ultra-condensed) … 9 (ultra-expanded)
  FontSlant slant = FontSlant::Upright;
  bool operator==(const FontStyle&) const = default;
};

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Color&) const = default;
};

struct Shadow {
  Color color;
  float offsetX = 0, offsetY = 0;
  double blurSigma = 0;
  bool operator==(const Shadow&) const = default;
};

struct FontFeature {
  std::string tag;  // four letters
  int value = 1;
  bool operator==(const FontFeature&) const = default;
};

struct FontVariation {
  std::string axis;  // four letters
  float value = 0;
  bool operator==(const FontVariation&) const = default;
};

struct TextStyle {
  Color color{0, 0, 0, 1};
  bool hasForeground = false, hasBackground = false;
  Color foreground, background;
  uint32_t decoration = 0;
  DecorationStyle decorationStyle = DecorationStyle::Solid;
  Color decorationColor{0, 0, 0, 0};  // transparent: the text colour
  float decorationThickness = 1;
  std::vector<std::string> fontFamilies;
  float fontSize = 14;
  FontStyle fontStyle;
  float letterSpacing = 0;
  float wordSpacing = 0;
  float heightMultiplier = 0;  // 0: the font's own line height
  bool heightOverride = false;
  bool halfLeading = false;
  float baselineShift = 0;
  std::string locale;
  std::vector<Shadow> shadows;
  std::vector<FontFeature> fontFeatures;
  std::vector<FontVariation> fontVariations;
  bool isPlaceholder = false;

  // Styles that shape alike may share one shaped run.
  bool shapesLike(const TextStyle& other) const {
    return fontFamilies == other.fontFamilies && fontSize == other.fontSize && fontStyle == other.fontStyle &&
           letterSpacing == other.letterSpacing && wordSpacing == other.wordSpacing &&
           heightMultiplier == other.heightMultiplier && heightOverride == other.heightOverride &&
           halfLeading == other.halfLeading && baselineShift == other.baselineShift && locale == other.locale &&
           fontFeatures == other.fontFeatures && fontVariations == other.fontVariations;
  }
};

struct StrutStyle {
  std::vector<std::string> fontFamilies;
  FontStyle fontStyle;
  float fontSize = 14;
  float heightMultiplier = 1;
  bool heightOverride = false;
  bool halfLeading = false;
  float leading = -1;  // negative: the font's own
  bool strutEnabled = false;
  bool forceStrutHeight = false;
};

struct ParagraphStyle {
  TextStyle textStyle;
  StrutStyle strutStyle;
  TextAlign textAlign = TextAlign::Start;
  TextDirection textDirection = TextDirection::LTR;
  size_t maxLines = std::numeric_limits<size_t>::max();
  std::u16string ellipsis;
  float heightMultiplier = 0;
  TextHeightBehavior textHeightBehavior = TextHeightBehavior::All;
  bool replaceTabCharacters = false;
  bool applyRoundingHack = true;
  bool hintingEnabled = true;
  // Device pixel grid switches, fixed when the builder is made.
  bool subpixelEnabled = true;
  bool coreTextGlyphs = false;
  uint8_t coreTextHorizontalPhases = 0;
  float localBaselineScale = 0;    // > 0: glyph baselines moved up to multiples of 1/value at paint
  float advanceRoundingScale = 0;  // > 0: advances rounded to multiples of 1/value
  bool deferOverlongWords = false;
  // Advance modes under advanceRoundingScale (NaN counts as 0).
  bool deviceAdvanceMode() const { return advanceRoundingScale > 0 && !subpixelEnabled; }
  bool roundedAdvanceMode() const { return advanceRoundingScale > 0 && subpixelEnabled; }
  bool preciseShaping() const { return coreTextGlyphs || (coreTextHorizontalPhases & 1); }

  bool ellipsized() const { return !ellipsis.empty(); }
  // Start and End resolved against the paragraph direction.
  TextAlign effectiveAlign() const {
    if (textAlign == TextAlign::Start) return textDirection == TextDirection::LTR ? TextAlign::Left : TextAlign::Right;
    if (textAlign == TextAlign::End) return textDirection == TextDirection::LTR ? TextAlign::Right : TextAlign::Left;
    return textAlign;
  }
};

struct PlaceholderStyle {
  float width = 0, height = 0;
  PlaceholderAlignment alignment = PlaceholderAlignment::Baseline;
  TextBaseline baseline = TextBaseline::Alphabetic;
  float baselineOffset = 0;
};

// Break data a script computed itself, in UTF-16 positions of the paragraph's text: it takes
// the place of the engine's own word boundaries, grapheme boundaries and line break
// opportunities.
struct ClientBreaks {
  bool hasWords = false, hasGraphemes = false, hasLines = false;
  std::vector<size_t> words;      // word boundaries
  std::vector<size_t> graphemes;  // grapheme boundaries
  struct LineBreak {
    size_t position = 0;
    bool hard = false;
  };
  std::vector<LineBreak> lines;  // line break opportunities before these positions
};

}  // namespace tarvo::render::text
