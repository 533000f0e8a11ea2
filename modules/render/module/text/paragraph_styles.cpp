/*
 * Turns the flat records a script fills in into the paragraph engine's text, strut and paragraph
 * styles. The Ptr fields are addresses in module memory, read through at, colorAt and stringList;
 * optional ones count as absent at 0, and -1 marks an unset number, so the engine's default
 * survives. paragraphStyleFrom nests textStyleFrom and strutStyleFrom, which share fontStyleFrom.
 * An alignment, direction or height behaviour out of range throws to the script, while a slant or
 * decoration style past the last member is lowered to it.
 */
#include "module/text/paragraph_styles.h"

#include <algorithm>
#include <string>

#include "bind/bind.h"
#include "module/text/paragraph_module_memory.h"
#include "tarvo/unicode/utf.h"

namespace tarvo::render::paragraphs {
namespace {

text::FontStyle fontStyleFrom(const ScriptFontStyle& s) {
  text::FontStyle out;
  out.weight = static_cast<int>(s.weight);
  out.width = static_cast<int>(s.width);
  // A slant above 2 becomes 2 here instead of throwing, so 7 arrives as 2.
  out.slant = static_cast<text::FontSlant>(std::min<int>(static_cast<int>(s.slant), 2));
  return out;
}

// A script blur radius as the sigma the blur takes, converted as Skia's paragraph module does.
double sigmaOfRadius(float radius) { return radius > 0 ? radius * 0.57735 + 0.5 : 0; }

}  // namespace

text::TextStyle textStyleFrom(const ScriptTextStyle& s) {
  text::TextStyle out;
  if (s.colorPtr) out.color = colorAt(s.colorPtr);
  if (s.foregroundColorPtr) {
    const text::Color c = colorAt(s.foregroundColorPtr);
    // A fully transparent foreground leaves hasForeground at its default, as if no pointer had
    // been given. The background below follows the same rule.
    if (c.a > 0) {
      out.hasForeground = true;
      out.foreground = c;
    }
  }
  if (s.backgroundColorPtr) {
    const text::Color c = colorAt(s.backgroundColorPtr);
    if (c.a > 0) {
      out.hasBackground = true;
      out.background = c;
    }
  }
  out.decoration = s.decoration;
  out.decorationThickness = s.decorationThickness;
  if (s.decorationColorPtr) out.decorationColor = colorAt(s.decorationColorPtr);
  out.decorationStyle = static_cast<text::DecorationStyle>(
      std::clamp(static_cast<int>(s.decorationStyle), 0, static_cast<int>(text::DecorationStyle::Wavy)));
  out.fontFamilies = stringList(s.fontFamiliesPtr, s.fontFamiliesLen);
  if (s.fontSize != -1) out.fontSize = s.fontSize;
  out.letterSpacing = s.letterSpacing;
  out.wordSpacing = s.wordSpacing;
  // The multiplier and heightOverride go together: -1 leaves both at their defaults, and any other
  // value sets both.
  if (s.heightMultiplier != -1) {
    out.heightMultiplier = s.heightMultiplier;
    out.heightOverride = true;
  }
  out.halfLeading = s.halfLeading;
  if (s.localePtr && s.localeLen) out.locale.assign(at<char>(s.localePtr), s.localeLen);
  out.fontStyle = fontStyleFrom(s.fontStyle);
  for (std::uint32_t i = 0; i < s.shadowLen; ++i) {
    text::Shadow shadow;
    // A colour is four floats, 16 bytes, so shadow 2 reads its colour 32 bytes in, its offset from
    // floats 4 and 5 and its radius from float 2. The three arrays may be missing independently;
    // that part of the shadow then keeps its default.
    if (s.shadowColorsPtr) shadow.color = colorAt(s.shadowColorsPtr + 16 * i);
    if (s.shadowOffsetsPtr) {
      shadow.offsetX = at<float>(s.shadowOffsetsPtr)[2 * i];
      shadow.offsetY = at<float>(s.shadowOffsetsPtr)[2 * i + 1];
    }
    // A radius of 3 gives a sigma of 3 * 0.57735 + 0.5, about 2.23.
    if (s.shadowBlurRadiiPtr) shadow.blurSigma = sigmaOfRadius(at<float>(s.shadowBlurRadiiPtr)[i]);
    out.shadows.push_back(shadow);
  }
  const std::vector<std::string> features = stringList(s.fontFeatureNamesPtr, s.fontFeatureLen);
  for (std::uint32_t i = 0; i < features.size(); ++i) {
    // Without a values array a named feature gets the value 1.
    out.fontFeatures.push_back({features[i], s.fontFeatureValuesPtr ? at<std::int32_t>(s.fontFeatureValuesPtr)[i] : 1});
  }
  for (std::uint32_t i = 0; s.fontVariationAxesPtr && i < s.fontVariationLen; ++i) {
    const std::uint32_t tag = at<std::uint32_t>(s.fontVariationAxesPtr)[i];
    // The tag packs four characters, the first in the highest byte: 0x77676874 reads "wght". The
    // array has no terminating zero, hence the explicit length 4 below.
    const char axis[4] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
    out.fontVariations.push_back(
        {std::string(axis, 4), s.fontVariationValuesPtr ? at<float>(s.fontVariationValuesPtr)[i] : 0.0f});
  }
  return out;
}

namespace {

text::StrutStyle strutStyleFrom(const ScriptStrutStyle& s) {
  text::StrutStyle out;
  out.fontFamilies = stringList(s.fontFamiliesPtr, s.fontFamiliesLen);
  out.fontStyle = fontStyleFrom(s.fontStyle);
  if (s.fontSize != -1) out.fontSize = s.fontSize;
  if (s.heightMultiplier != -1) {
    out.heightMultiplier = s.heightMultiplier;
    out.heightOverride = true;
  }
  out.halfLeading = s.halfLeading;
  if (s.leading != -1) out.leading = s.leading;
  out.strutEnabled = s.strutEnabled;
  out.forceStrutHeight = s.forceStrutHeight;
  return out;
}

}  // namespace

text::ParagraphStyle paragraphStyleFrom(const ScriptParagraphStyle& s) {
  text::ParagraphStyle out;
  out.textStyle = textStyleFrom(s.textStyle);
  out.strutStyle = strutStyleFrom(s.strutStyle);
  out.hintingEnabled = !s.disableHinting;
  out.subpixelEnabled = !s.disableSubpixel;
  out.coreTextGlyphs = s.coreTextGlyphs;
  out.coreTextHorizontalPhases = static_cast<std::uint8_t>(s.coreTextHorizontalPhases);
  out.localBaselineScale = std::isnan(s.localBaselineScale) ? 0 : s.localBaselineScale;
  out.advanceRoundingScale = std::isnan(s.advanceRoundingScale) ? 0 : s.advanceRoundingScale;
  out.deferOverlongWords = s.deferOverlongWords;
  if (s.ellipsisPtr && s.ellipsisLen)
    out.ellipsis = unicode::utf8ToUtf16(std::string(at<char>(s.ellipsisPtr), s.ellipsisLen));
  if (s.heightMultiplier != -1) out.heightMultiplier = s.heightMultiplier;
  // 0 means that no limit was given and keeps the engine's default.
  if (s.maxLines != 0) out.maxLines = s.maxLines;
  out.replaceTabCharacters = s.replaceTabCharacters;
  // The number passed is the last member's value, so adding a member means raising it here. A
  // textAlign of 9 throws "unknown TextAlign 9".
  out.textAlign = static_cast<text::TextAlign>(checkedEnum(s.textAlign, 5, "TextAlign"));
  out.textDirection = static_cast<text::TextDirection>(checkedEnum(s.textDirection, 1, "TextDirection"));
  out.textHeightBehavior =
      static_cast<text::TextHeightBehavior>(checkedEnum(s.textHeightBehavior, 3, "TextHeightBehavior"));
  out.applyRoundingHack = s.applyRoundingHack;
  return out;
}

}  // namespace tarvo::render::paragraphs
