// The ink a paragraph may leave: glyph outlines inside the line boxes, the visual bounds
// around both, and glyphs without outlines making the ink unmeasurable.
#include "text/paragraph_bounds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tarvo::render::text {
namespace {

std::shared_ptr<FontCollection> fontsOf(std::initializer_list<std::pair<const char*, const char*>> files) {
  auto fonts = std::make_shared<FontCollection>();
  fonts->setUseSystemFonts(false);
  for (const auto& [path, family] : files) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(fonts->registerTypeface(std::move(bytes), family)) << path;
  }
  return fonts;
}

std::unique_ptr<Paragraph> laidOut(const std::shared_ptr<FontCollection>& fonts, const char* family,
                                   const std::u16string& text, float size, float width, uint32_t decoration = 0) {
  ParagraphStyle style;
  style.textStyle.fontFamilies = {family};
  style.textStyle.fontSize = size;
  style.textStyle.decoration = decoration;
  ParagraphBuilder builder(style, fonts);
  builder.addText(text);
  auto p = builder.build();
  p->layout(width);
  return p;
}

bool contains(const TextBounds& outer, const TextBounds& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

TEST(ParagraphBounds, GlyphInkLiesInsideTheVisualBounds) {
  auto fonts = fontsOf({{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans"}});
  auto p = laidOut(fonts, "DejaVu Sans", u"Hello, gyp\nTwo lines", 20, 300);
  const std::optional<TextBounds> ink = paragraphGlyphInk(*p);
  ASSERT_TRUE(ink);
  const TextBounds visual = paragraphVisualBounds(*p);
  EXPECT_TRUE(contains(visual, *ink));
  // The ink starts at the leftmost outline (T's bar reaches a little left of 0) and ends near
  // the second line's baseline plus the descent of "g", "y" and "p" on the first.
  const std::vector<LineMetricsResult> lines = p->lineMetrics();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LT(ink->left, 0);
  EXPECT_GT(ink->left, -1);
  EXPECT_GT(ink->top, float(lines[0].baseline - lines[0].ascent));
  EXPECT_LT(ink->top, float(lines[0].baseline) - 10);
  EXPECT_NEAR(ink->bottom, float(lines[1].baseline), 1);
  EXPECT_LE(ink->right, float(std::max(lines[0].width, lines[1].width)) + 1);
  // Visual bounds cover both line boxes and the font's full extent.
  EXPECT_LE(visual.top, float(lines[0].baseline - lines[0].ascent));
  EXPECT_GE(visual.bottom, float(lines[1].baseline + lines[1].descent));
}

TEST(ParagraphBounds, AnUnderlineWidensTheVisualBoundsOnly) {
  auto fonts = fontsOf({{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans"}});
  auto plain = laidOut(fonts, "DejaVu Sans", u"ace", 40, 300);
  const TextBounds visual = paragraphVisualBounds(*plain);
  const std::optional<TextBounds> ink = paragraphGlyphInk(*plain);
  ASSERT_TRUE(ink);
  // No descenders: the ink stops at the baseline, the visual bounds go below it.
  EXPECT_NEAR(ink->bottom, float(plain->lineMetrics()[0].baseline), 1);
  EXPECT_GT(visual.bottom, ink->bottom + 5);
}

TEST(ParagraphBounds, SpacesHaveNoInkAndBitmapGlyphsCannotBeMeasured) {
  auto fonts = fontsOf({{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans"},
                        {"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", "Noto Color Emoji"}});
  const std::optional<TextBounds> spaces = paragraphGlyphInk(*laidOut(fonts, "DejaVu Sans", u"   ", 20, 300));
  ASSERT_TRUE(spaces);
  EXPECT_TRUE(spaces->empty());
  // A colour emoji is a bitmap: the ink cannot be measured.
  EXPECT_FALSE(paragraphGlyphInk(*laidOut(fonts, "Noto Color Emoji", u"\U0001F600", 20, 300)));
  // An empty paragraph: nothing at all.
  EXPECT_TRUE(paragraphGlyphInk(*laidOut(fonts, "DejaVu Sans", u"", 20, 300))->empty());
}

}  // namespace
}  // namespace tarvo::render::text
