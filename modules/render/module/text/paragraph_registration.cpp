// The paragraph list's script classes, records and enumerations, and the hooks through which
// text leaves draw, measure and rasterize their paragraphs.
#include "module/text/paragraph_bindings.h"

#include "bind/bind.h"
#include "gfx/picture.h"
#include "gfx/surface.h"
#include "module/walk/module_leaves.h"
#include "module/walk/module_text_leaves.h"
#include "module/render_module.h"

namespace tarvo::render {
namespace {

// The paragraphs text leaves name, drawn and measured through the engine.
class ModuleParagraphs final : public scene::TextParagraphs {
 public:
  // An address that is no longer live paints nothing. The comparison also fails for zero, negative
  // and NaN scales, which all become 1, while a scale of 2 is passed on unchanged.
  void paint(gfx::Canvas& canvas, std::uint32_t paragraph, double x, double y, double rasterScale) override {
    if (Paragraph* p = liveParagraph(paragraph)) p->draw(canvas, x, y, rasterScale > 0 ? rasterScale : 1);
  }
  // A paragraph that is not live reports an empty rectangle rather than an error.
  gfx::Rect visualBounds(std::uint32_t paragraph) override {
    Paragraph* p = liveParagraph(paragraph);
    return p != nullptr ? p->visualBounds() : gfx::Rect{};
  }
  // Callers get nullopt both for a paragraph that is gone and for a live one without ink, and
  // cannot tell the two apart here.
  std::optional<gfx::Rect> glyphInk(std::uint32_t paragraph) override {
    Paragraph* p = liveParagraph(paragraph);
    return p != nullptr ? p->glyphInk() : std::nullopt;
  }
};

}  // namespace

// Binds the classes, records and decoration constants; the enumerations are in
// registerParagraphEnumerations. The quoted names are what scripts use, and several differ from
// the C++ member by a leading underscore, so renaming a member leaves scripts alone while editing
// a string does not.
void registerParagraphBindings() {
  // The paragraph list.
  bind::Class<FontCollection>("FontCollection")
      .staticFunction<&FontCollection::make>("Make")
      .method<&FontCollection::setDefaultFontManager>("setDefaultFontManager")
      .method<&FontCollection::enableFontFallback>("enableFontFallback");
  // Declares drawing::FontMgr as the base, tying the provider to the font manager class in the
  // bindings as well as in C++.
  bind::Class<TypefaceFontProvider>("TypefaceFontProvider")
      .base<drawing::FontMgr>()
      .staticFunction<&TypefaceFontProvider::make>("Make")
      .method<&TypefaceFontProvider::registerFont>("_registerFont");
  // The result shape of getGlyphPositionAtCoordinate, which fills pos and affinity in that order.
  bind::Record<ScriptPositionWithAffinity>("PositionWithAffinity")
      .field<&ScriptPositionWithAffinity::pos>("pos")
      .field<&ScriptPositionWithAffinity::affinity>("affinity");
  // The result shape of getWordBoundary: start comes from the first 32-bit word of the answer and
  // end from the second.
  bind::Record<ScriptURange>("URange").field<&ScriptURange::start>("start").field<&ScriptURange::end>("end");
  // Listed ahead of TextStyle and StrutStyle, both of which have a fontStyle field.
  bind::Record<ScriptFontStyle>("FontStyle")
      .field<&ScriptFontStyle::slant>("slant")
      .field<&ScriptFontStyle::weight>("weight")
      .field<&ScriptFontStyle::width>("width");
  // Fields ending in Ptr carry addresses in module memory instead of values, and lists pair them
  // with a Len field. One shadow length serves three pointers (colours, offsets, blur radii),
  // while the feature and variation lengths serve two each, so entry i of a list is spread over
  // parallel arrays. A field added to ScriptTextStyle stays invisible to scripts until it is
  // listed here.
  bind::Record<ScriptTextStyle>("TextStyle")
      .field<&ScriptTextStyle::colorPtr>("_colorPtr")
      .field<&ScriptTextStyle::foregroundColorPtr>("_foregroundColorPtr")
      .field<&ScriptTextStyle::backgroundColorPtr>("_backgroundColorPtr")
      .field<&ScriptTextStyle::decoration>("decoration")
      .field<&ScriptTextStyle::decorationThickness>("decorationThickness")
      .field<&ScriptTextStyle::decorationColorPtr>("_decorationColorPtr")
      .field<&ScriptTextStyle::decorationStyle>("decorationStyle")
      .field<&ScriptTextStyle::fontFamiliesPtr>("_fontFamiliesPtr")
      .field<&ScriptTextStyle::fontFamiliesLen>("_fontFamiliesLen")
      .field<&ScriptTextStyle::fontSize>("fontSize")
      .field<&ScriptTextStyle::letterSpacing>("letterSpacing")
      .field<&ScriptTextStyle::wordSpacing>("wordSpacing")
      .field<&ScriptTextStyle::heightMultiplier>("heightMultiplier")
      .field<&ScriptTextStyle::halfLeading>("halfLeading")
      .field<&ScriptTextStyle::localePtr>("_localePtr")
      .field<&ScriptTextStyle::localeLen>("_localeLen")
      .field<&ScriptTextStyle::fontStyle>("fontStyle")
      .field<&ScriptTextStyle::shadowLen>("_shadowLen")
      .field<&ScriptTextStyle::shadowColorsPtr>("_shadowColorsPtr")
      .field<&ScriptTextStyle::shadowOffsetsPtr>("_shadowOffsetsPtr")
      .field<&ScriptTextStyle::shadowBlurRadiiPtr>("_shadowBlurRadiiPtr")
      .field<&ScriptTextStyle::fontFeatureLen>("_fontFeatureLen")
      .field<&ScriptTextStyle::fontFeatureNamesPtr>("_fontFeatureNamesPtr")
      .field<&ScriptTextStyle::fontFeatureValuesPtr>("_fontFeatureValuesPtr")
      .field<&ScriptTextStyle::fontVariationLen>("_fontVariationLen")
      .field<&ScriptTextStyle::fontVariationAxesPtr>("_fontVariationAxesPtr")
      .field<&ScriptTextStyle::fontVariationValuesPtr>("_fontVariationValuesPtr");
  // Font families cross as a pointer and a count, as in TextStyle; the remaining fields are set
  // directly under their plain names.
  bind::Record<ScriptStrutStyle>("StrutStyle")
      .field<&ScriptStrutStyle::fontFamiliesPtr>("_fontFamiliesPtr")
      .field<&ScriptStrutStyle::fontFamiliesLen>("_fontFamiliesLen")
      .field<&ScriptStrutStyle::strutEnabled>("strutEnabled")
      .field<&ScriptStrutStyle::fontSize>("fontSize")
      .field<&ScriptStrutStyle::fontStyle>("fontStyle")
      .field<&ScriptStrutStyle::heightMultiplier>("heightMultiplier")
      .field<&ScriptStrutStyle::halfLeading>("halfLeading")
      .field<&ScriptStrutStyle::leading>("leading")
      .field<&ScriptStrutStyle::forceStrutHeight>("forceStrutHeight");
  // Nests a whole text style and a strut style under textStyle and strutStyle, whose records are
  // registered above. Only the ellipsis crosses as a pointer and a length here.
  bind::Record<ScriptParagraphStyle>("ParagraphStyle")
      .field<&ScriptParagraphStyle::disableHinting>("disableHinting")
      .field<&ScriptParagraphStyle::disableSubpixel>("disableSubpixel")
      .field<&ScriptParagraphStyle::coreTextGlyphs>("coreTextGlyphs")
      .field<&ScriptParagraphStyle::coreTextHorizontalPhases>("coreTextHorizontalPhases")
      .field<&ScriptParagraphStyle::localBaselineScale>("localBaselineScale")
      .field<&ScriptParagraphStyle::advanceRoundingScale>("advanceRoundingScale")
      .field<&ScriptParagraphStyle::deferOverlongWords>("deferOverlongWords")
      .field<&ScriptParagraphStyle::ellipsisPtr>("_ellipsisPtr")
      .field<&ScriptParagraphStyle::ellipsisLen>("_ellipsisLen")
      .field<&ScriptParagraphStyle::heightMultiplier>("heightMultiplier")
      .field<&ScriptParagraphStyle::maxLines>("maxLines")
      .field<&ScriptParagraphStyle::replaceTabCharacters>("replaceTabCharacters")
      .field<&ScriptParagraphStyle::textAlign>("textAlign")
      .field<&ScriptParagraphStyle::textDirection>("textDirection")
      .field<&ScriptParagraphStyle::textHeightBehavior>("textHeightBehavior")
      .field<&ScriptParagraphStyle::textStyle>("textStyle")
      .field<&ScriptParagraphStyle::strutStyle>("strutStyle")
      .field<&ScriptParagraphStyle::applyRoundingHack>("applyRoundingHack");
  // Nothing bound here constructs a Paragraph. Drawing, visualBounds and glyphInk are left out
  // too, since text leaves reach them through ModuleParagraphs, and the run visitor is the free
  // function visitParagraphRuns. The glyph info and rectangle queries are bound under underscored
  // names.
  bind::Class<Paragraph>("Paragraph")
      .method<&Paragraph::didExceedMaxLines>("didExceedMaxLines")
      .method<&Paragraph::getAlphabeticBaseline>("getAlphabeticBaseline")
      .method<&Paragraph::getGlyphPositionAtCoordinate>("getGlyphPositionAtCoordinate")
      .method<&Paragraph::getHeight>("getHeight")
      .method<&Paragraph::getIdeographicBaseline>("getIdeographicBaseline")
      .method<&Paragraph::getLineMetrics>("getLineMetrics")
      .method<&Paragraph::getLineMetricsAt>("getLineMetricsAt")
      .method<&Paragraph::getLineNumberAt>("getLineNumberAt")
      .method<&Paragraph::getLongestLine>("getLongestLine")
      .method<&Paragraph::getMaxIntrinsicWidth>("getMaxIntrinsicWidth")
      .method<&Paragraph::getMaxWidth>("getMaxWidth")
      .method<&Paragraph::getMinIntrinsicWidth>("getMinIntrinsicWidth")
      .method<&Paragraph::getNumberOfLines>("getNumberOfLines")
      .method<&Paragraph::getClosestGlyphInfoAtCoordinate>("_getClosestGlyphInfoAtCoordinate")
      .method<&Paragraph::getGlyphInfoAt>("_getGlyphInfoAt")
      .method<&Paragraph::getRectsForPlaceholders>("_getRectsForPlaceholders")
      .method<&Paragraph::getRectsForRange>("_getRectsForRange")
      .method<&Paragraph::getShapedLines>("getShapedLines")
      .method<&Paragraph::getWordBoundary>("getWordBoundary")
      .method<&Paragraph::layout>("layout")
      .method<&Paragraph::unresolvedCodepoints>("unresolvedCodepoints");
  // The static makers differ in where fonts come from. Words, grapheme breaks and line breaks each
  // have a UTF-8 and a UTF-16 setter, because an index into one encoding does not fit the other:
  // after "é", the next character starts at 2 in UTF-8 but at 1 in UTF-16.
  bind::Class<ParagraphBuilder>("ParagraphBuilder")
      .staticFunction<&ParagraphBuilder::make>("_Make")
      .staticFunction<&ParagraphBuilder::makeFromFontProvider>("_MakeFromFontProvider")
      .staticFunction<&ParagraphBuilder::makeFromFontCollection>("_MakeFromFontCollection")
      .staticFunction<&ParagraphBuilder::shapeText>("_ShapeText")
      .staticFunction<&ParagraphBuilder::requiresClientICU>("RequiresClientICU")
      .method<&ParagraphBuilder::addText>("addText")
      .method<&ParagraphBuilder::build>("build")
      .method<&ParagraphBuilder::pop>("pop")
      .method<&ParagraphBuilder::reset>("reset")
      .method<&ParagraphBuilder::pushStyle>("_pushStyle")
      .method<&ParagraphBuilder::pushPaintStyle>("_pushPaintStyle")
      .method<&ParagraphBuilder::addPlaceholder>("_addPlaceholder")
      .method<&ParagraphBuilder::getText>("getText")
      .method<&ParagraphBuilder::setWordsUtf8>("_setWordsUtf8")
      .method<&ParagraphBuilder::setWordsUtf16>("_setWordsUtf16")
      .method<&ParagraphBuilder::setGraphemeBreaksUtf8>("_setGraphemeBreaksUtf8")
      .method<&ParagraphBuilder::setGraphemeBreaksUtf16>("_setGraphemeBreaksUtf16")
      .method<&ParagraphBuilder::setLineBreaksUtf8>("_setLineBreaksUtf8")
      .method<&ParagraphBuilder::setLineBreaksUtf16>("_setLineBreaksUtf16");
  // The decorations are separate bits, so they combine by OR: underline with line-through is 1 | 4
  // = 5. Zero means none, and a further decoration would need the next free bit, 8.
  bind::constant("NoDecoration", 0);
  bind::constant("UnderlineDecoration", 1);
  bind::constant("OverlineDecoration", 2);
  bind::constant("LineThroughDecoration", 4);
}

// Does two jobs: it registers the enumerations and, at the end, installs the hooks text leaves
// use. Leaving this call out would therefore cost paragraph drawing and measuring as well as the
// script names.
void registerParagraphEnumerations() {
  // getGlyphPositionAtCoordinate casts the engine's integer straight to this type, so the
  // enumerators must keep the engine's numbering.
  bind::Enum<ScriptAffinity>("Affinity")
      .value("Upstream", ScriptAffinity::Upstream)
      .value("Downstream", ScriptAffinity::Downstream);
  bind::Enum<ScriptDecorationStyle>("DecorationStyle")
      .value("Solid", ScriptDecorationStyle::Solid)
      .value("Double", ScriptDecorationStyle::Double)
      .value("Dotted", ScriptDecorationStyle::Dotted)
      .value("Dashed", ScriptDecorationStyle::Dashed)
      .value("Wavy", ScriptDecorationStyle::Wavy);
  bind::Enum<ScriptFontSlant>("FontSlant")
      .value("Upright", ScriptFontSlant::Upright)
      .value("Italic", ScriptFontSlant::Italic)
      .value("Oblique", ScriptFontSlant::Oblique);
  {
    // The enclosing braces limit the names weight and width to these two tables.
    bind::Enum<ScriptFontWeight> weight("FontWeight");
    // The numbers are written out beside the names and cast to ScriptFontWeight, so the table
    // alone decides what a name means: "SemiBold" is 600. The steps are even hundreds except that
    // 0 and 1000 close the ends.
    static constexpr std::pair<const char*, int> kWeights[] = {
        {"Invisible", 0},  {"Thin", 100}, {"ExtraLight", 200}, {"Light", 300}, {"Normal", 400},     {"Medium", 500},
        {"SemiBold", 600}, {"Bold", 700}, {"ExtraBold", 800},  {"Black", 900}, {"ExtraBlack", 1000}};
    for (const auto& [name, value] : kWeights) weight.value(name, ScriptFontWeight(value));
    bind::Enum<ScriptFontWidth> width("FontWidth");
    // The order matters, because a width's value is its position in this array plus one.
    static constexpr const char* kWidths[] = {"UltraCondensed", "ExtraCondensed", "Condensed",
                                              "SemiCondensed",  "Normal",         "SemiExpanded",
                                              "Expanded",       "ExtraExpanded",  "UltraExpanded"};
    // Index 0, "UltraCondensed", becomes 1, index 4, "Normal", becomes 5, and index 8,
    // "UltraExpanded", becomes 9. The bound 9 is the array's length and has to change with it.
    for (int i = 0; i < 9; ++i) width.value(kWidths[i], ScriptFontWidth(i + 1));
  }
  bind::Enum<ScriptPlaceholderAlignment>("PlaceholderAlignment")
      .value("Baseline", ScriptPlaceholderAlignment::Baseline)
      .value("AboveBaseline", ScriptPlaceholderAlignment::AboveBaseline)
      .value("BelowBaseline", ScriptPlaceholderAlignment::BelowBaseline)
      .value("Top", ScriptPlaceholderAlignment::Top)
      .value("Bottom", ScriptPlaceholderAlignment::Bottom)
      .value("Middle", ScriptPlaceholderAlignment::Middle);
  // getRectsForRange accepts height styles up to 5, which fits these six names counted from zero.
  // A seventh style would need that limit raised too.
  bind::Enum<ScriptRectHeightStyle>("RectHeightStyle")
      .value("Tight", ScriptRectHeightStyle::Tight)
      .value("Max", ScriptRectHeightStyle::Max)
      .value("IncludeLineSpacingMiddle", ScriptRectHeightStyle::IncludeLineSpacingMiddle)
      .value("IncludeLineSpacingTop", ScriptRectHeightStyle::IncludeLineSpacingTop)
      .value("IncludeLineSpacingBottom", ScriptRectHeightStyle::IncludeLineSpacingBottom)
      .value("Strut", ScriptRectHeightStyle::Strut);
  // The matching limit in getRectsForRange is 1, for two styles counted from zero.
  bind::Enum<ScriptRectWidthStyle>("RectWidthStyle")
      .value("Tight", ScriptRectWidthStyle::Tight)
      .value("Max", ScriptRectWidthStyle::Max);
  bind::Enum<ScriptTextAlign>("TextAlign")
      .value("Left", ScriptTextAlign::Left)
      .value("Right", ScriptTextAlign::Right)
      .value("Center", ScriptTextAlign::Center)
      .value("Justify", ScriptTextAlign::Justify)
      .value("Start", ScriptTextAlign::Start)
      .value("End", ScriptTextAlign::End);
  bind::Enum<ScriptTextBaseline>("TextBaseline")
      .value("Alphabetic", ScriptTextBaseline::Alphabetic)
      .value("Ideographic", ScriptTextBaseline::Ideographic);
  bind::Enum<ScriptTextDirection>("TextDirection")
      .value("LTR", ScriptTextDirection::LTR)
      .value("RTL", ScriptTextDirection::RTL);
  bind::Enum<ScriptTextHeightBehavior>("TextHeightBehavior")
      .value("All", ScriptTextHeightBehavior::All)
      .value("DisableFirstAscent", ScriptTextHeightBehavior::DisableFirstAscent)
      .value("DisableLastDescent", ScriptTextHeightBehavior::DisableLastDescent)
      .value("DisableAll", ScriptTextHeightBehavior::DisableAll);
  bind::Enum<ScriptLineBreakType>("LineBreakType")
      .value("SoftLineBreak", ScriptLineBreakType::SoftLineBreak)
      .value("HardLineBreak", ScriptLineBreakType::HardLineBreak);

  // Text leaves draw and measure their paragraphs through these, and make their rasters so.
  static ModuleParagraphs paragraphs;
  // The hook stores a bare pointer, so the object has to outlive every use; a function-local
  // static lasts until the program ends. It holds no state, and running this again stores the same
  // pointer.
  moduleParagraphs() = &paragraphs;
  // Renders one paragraph, with an optional overlay on top, into an image of its own. The lambda
  // captures nothing and finds the paragraph by address on each call, so one destroyed since the
  // leaf was made gives null.
  installParagraphRasterizer([](std::uint32_t paragraph, double scale, std::int32_t width, std::int32_t height,
                                double x, double y, const gfx::Picture* overlay) -> gfx::Ref<gfx::Image> {
    Paragraph* p = liveParagraph(paragraph);
    if (p == nullptr) return nullptr;
    // Width and height are the surface's own pixels and are not multiplied by scale. At scale 2, a
    // width of 200 covers 100 units of paragraph space.
    gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&rasterBackend(), width, height);
    if (!surface) return nullptr;
    gfx::Canvas* canvas = surface->getCanvas();
    // Starts from fully transparent pixels, so everything the text and overlay do not cover stays
    // see-through when the image is composited.
    canvas->clear(gfx::Color4f{0, 0, 0, 0});
    // Set before anything is drawn, so x and y count in unscaled units: x = 10 at scale 2 lands on
    // pixel 20.
    canvas->scale(float(scale), float(scale));
    // The paragraph takes its offset as arguments, and the enlargement comes from the canvas, so
    // the pixel scale passed here is 1.
    p->draw(*canvas, x, y, 1);
    if (overlay != nullptr) {
      // The overlay has no offset arguments, so the canvas is moved to the paragraph's origin for
      // it. At scale 2 with x = 10, an overlay point at 3 lands on pixel (10 + 3) * 2 = 26. The
      // save and restore keep that move from affecting later drawing.
      canvas->save();
      canvas->translate(float(x), float(y));
      canvas->drawPicture(overlay);
      canvas->restore();
    }
    // Taken last, so that the image includes the overlay.
    return surface->makeImageSnapshot();
  });
}

}  // namespace tarvo::render
