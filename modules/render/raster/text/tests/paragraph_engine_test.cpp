// The engine's own behaviour where no reference is needed: queries on a small paragraph and
// input that must not break it.
#include "text/paragraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

namespace tarvo::render::text {
namespace {

std::shared_ptr<FontCollection> dejaVuOnly() {
  auto fonts = std::make_shared<FontCollection>();
  fonts->setUseSystemFonts(false);
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(fonts->registerTypeface(std::move(bytes), "DejaVu Sans"));
  return fonts;
}

std::unique_ptr<Paragraph> make(const std::shared_ptr<FontCollection>& fonts, const std::u16string& text,
                                float size = 16) {
  ParagraphStyle style;
  style.textStyle.fontFamilies = {"DejaVu Sans"};
  style.textStyle.fontSize = size;
  ParagraphBuilder builder(style, fonts);
  builder.addText(text);
  return builder.build();
}

TEST(ParagraphEngine, GlyphPositionAndWordBoundaryFollowTheText) {
  auto fonts = dejaVuOnly();
  auto p = make(fonts, u"Hello brave world");
  p->layout(1000);
  ASSERT_EQ(p->lineCount(), 1u);
  const auto first = p->glyphPositionAtCoordinate(1, 5);
  EXPECT_EQ(first.position, 0);
  EXPECT_EQ(first.affinity, Affinity::Downstream);
  const auto past = p->glyphPositionAtCoordinate(900, 5);
  EXPECT_EQ(past.position, 17);
  EXPECT_EQ(past.affinity, Affinity::Upstream);
  EXPECT_EQ(p->wordBoundary(8), (std::pair<size_t, size_t>{6, 11}));
  EXPECT_EQ(p->lineNumberAt(7), 0);
  EXPECT_EQ(p->lineNumberAt(40), -1);
}

// Hinting puts line heights and the shaped lines' baselines on whole pixels (their values
// against CanvasKit are checked by the fidelity table); with it off both keep their
// fractions, and a shaped line's baseline is its line's.
TEST(ParagraphEngine, BaselinesFollowTheHintingSwitch) {
  auto fonts = dejaVuOnly();
  for (const bool hinting : {true, false}) {
    SCOPED_TRACE(hinting ? "hinting on" : "hinting off");
    ParagraphStyle style;
    style.textStyle.fontFamilies = {"DejaVu Sans"};
    style.textStyle.fontSize = 15;
    style.hintingEnabled = hinting;
    ParagraphBuilder builder(style, fonts);
    builder.addText(u"Baselines of these lines, one after another, on the grid or between it.");
    auto p = builder.build();
    p->layout(120);
    const auto lines = p->lineMetrics();
    const auto shaped = p->shapedLines();
    ASSERT_GE(lines.size(), 3u);
    ASSERT_EQ(shaped.size(), lines.size());
    for (size_t l = 0; l < lines.size(); ++l) {
      const double baseline = lines[l].baseline;
      EXPECT_EQ(std::floor(lines[l].height) == lines[l].height, hinting) << "height of line " << l;
      if (hinting) {
        EXPECT_EQ(std::floor(shaped[l].baseline), shaped[l].baseline) << "line " << l;
      } else {
        EXPECT_NE(std::floor(baseline), baseline) << "line " << l;
        EXPECT_FLOAT_EQ(shaped[l].baseline, baseline) << "line " << l;
      }
    }
  }
}

TEST(ParagraphEngine, BadInputGivesAClearResult) {
  auto fonts = dejaVuOnly();
  struct Case {
    const char* name;
    std::u16string text;
    float width;
  };
  const std::u16string lone = std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00);
  const Case cases[] = {
      {"lone surrogates", lone, 100},
      {"zero width", u"words that cannot fit", 0},
      {"negative width", u"words that cannot fit", -50},
      {"NaN width", u"some text", NAN},
      {"infinite width", u"some text", INFINITY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = make(fonts, c.text);
    p->layout(c.width);
    EXPECT_GE(p->lineCount(), 1u);
    EXPECT_TRUE(std::isfinite(p->height()));
    EXPECT_GT(p->height(), 0);
  }
  // Sizes no font can take lay out as nothing, without a fault.
  for (const float size : {NAN, -5.0f, 0.0f, INFINITY, 1e9f}) {
    SCOPED_TRACE(size);
    auto p = make(fonts, u"some words here", size);
    p->layout(100);
    EXPECT_GE(p->lineCount(), 1u);
    EXPECT_TRUE(std::isfinite(p->height()));
    EXPECT_TRUE(std::isfinite(p->maxIntrinsicWidth()));
  }
  // A family that exists nowhere lays out with no glyphs and reports its code points.
  ParagraphStyle style;
  style.textStyle.fontFamilies = {"No Such Family"};
  ParagraphBuilder builder(style, fonts);
  builder.addText(u"xyz");
  fonts->enableFontFallback(false);
  auto p = builder.build();
  p->layout(100);
  EXPECT_EQ(p->lineCount(), 1u);
  // Bytes that are not a font are refused.
  EXPECT_FALSE(fonts->registerTypeface(std::vector<uint8_t>(1000, 0x41), "Broken"));
  // A font cut short may open, but text laid out with it stays in bounds.
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::vector<uint8_t> cut((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cut.resize(cut.size() / 3);
  fonts->registerTypeface(std::move(cut), "Cut Short");
  ParagraphStyle cutStyle;
  cutStyle.textStyle.fontFamilies = {"Cut Short"};
  ParagraphBuilder cutBuilder(cutStyle, fonts);
  cutBuilder.addText(u"Words in a damaged font \u05e9\u05dc\u05d5\u05dd");
  auto cutParagraph = cutBuilder.build();
  cutParagraph->layout(80);
  EXPECT_GE(cutParagraph->lineCount(), 1u);
  EXPECT_TRUE(std::isfinite(cutParagraph->height()));
}

}  // namespace
}  // namespace tarvo::render::text

namespace tarvo::render::text {
namespace {

// A mebibyte of text in one paragraph: words, spaces, line breaks, one long word, scripts
// that need shaping and fallback. It lays out at a narrow and a wide width.
TEST(ParagraphEngine, AMebibyteOfTextLaysOut) {
  auto fonts = dejaVuOnly();
  std::u16string text;
  const std::u16string pieces[] = {u"word ", u"another ", u"שלום ", u"مرحبا ", u"x\n", u"1234567890 "};
  for (size_t i = 0; text.size() < (size_t(1) << 19); ++i) text += pieces[i % std::size(pieces)];
  text += std::u16string(size_t(1) << 19, u'a');
  ASSERT_GE(text.size() * 2, size_t(1) << 20);
  auto p = make(fonts, text, 12);
  for (const float width : {300.0f, 5000.0f}) {
    p->layout(width);
    EXPECT_GT(p->lineCount(), 100u);
    EXPECT_TRUE(std::isfinite(p->height()));
    EXPECT_GT(p->maxIntrinsicWidth(), p->minIntrinsicWidth());
  }
}

}  // namespace
}  // namespace tarvo::render::text

#include "text/glyph_cache.h"

namespace tarvo::render::text {
namespace {

// Masks are kept per phase, found again while cached, and the least recently used go first
// once the byte budget is spent.
TEST(GlyphCacheTest, KeepsMasksPerPhaseWithinItsBudget) {
  auto fonts = dejaVuOnly();
  auto typeface = fonts->findTypefaces({"DejaVu Sans"}, FontStyle{}).front();
  const uint32_t glyph = typeface->glyphFor('W');
  GlyphCache cache(64 << 10);
  const GlyphMask* whole = cache.mask(typeface, 40, glyph, 0);
  ASSERT_TRUE(whole);
  EXPECT_GT(whole->width, 20);
  const GlyphMask* shifted = cache.mask(typeface, 40, glyph, 2);
  ASSERT_TRUE(shifted);
  EXPECT_NE(whole->pixels, shifted->pixels) << "a half-pixel phase draws other coverage";
  EXPECT_EQ(cache.mask(typeface, 40, glyph, 0), whole) << "found again, not drawn again";
  EXPECT_EQ(cache.entries(), 2u);
  // Large masks of other sizes push the first ones out; the budget holds.
  for (int size = 60; size <= 200; size += 20) cache.mask(typeface, float(size), glyph, 0);
  EXPECT_LE(cache.bytes(), size_t(64 << 10) + 200 * 200);
  EXPECT_LT(cache.entries(), 10u);
  // Nothing to draw: a space has no coverage; a size of 0 has no mask.
  const GlyphMask* space = cache.mask(typeface, 40, typeface->glyphFor(' '), 0);
  ASSERT_TRUE(space);
  EXPECT_TRUE(space->pixels.empty());
  EXPECT_EQ(cache.mask(typeface, 0, glyph, 0), nullptr);
}

// A limit set later purges the least recently used masks down to it at once; at 0 every mask
// goes, and a lookup still answers with the mask it has just made.
TEST(GlyphCacheTest, ALowerLimitPurgesDownToItAtOnce) {
  auto fonts = dejaVuOnly();
  auto typeface = fonts->findTypefaces({"DejaVu Sans"}, FontStyle{}).front();
  GlyphCache cache;
  std::vector<size_t> sizes;
  for (char c : std::string("Hamburgefonstiv")) {
    const GlyphMask* mask = cache.mask(typeface, 30, typeface->glyphFor(uint32_t(c)), 0);
    ASSERT_TRUE(mask);
    sizes.push_back(mask->pixels.size());
  }
  const size_t all = cache.bytes();
  // Keeps the newest masks that fit: the last three glyphs.
  const size_t lastThree = sizes[sizes.size() - 1] + sizes[sizes.size() - 2] + sizes[sizes.size() - 3];
  cache.setByteLimit(lastThree);
  EXPECT_EQ(cache.bytes(), lastThree);
  EXPECT_EQ(cache.entries(), 3u);
  EXPECT_EQ(cache.byteLimit(), lastThree);
  cache.setByteLimit(all);
  EXPECT_EQ(cache.entries(), 3u) << "a higher limit brings nothing back";
  cache.setByteLimit(0);
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  const GlyphMask* again = cache.mask(typeface, 30, typeface->glyphFor('H'), 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pixels.size(), sizes[0]);
  EXPECT_EQ(cache.entries(), 1u) << "the mask just made stays until the next one";
  cache.mask(typeface, 30, typeface->glyphFor('a'), 0);
  EXPECT_EQ(cache.entries(), 1u);
}

// A lookup makes its mask the most recently used again: after masks for "abcde" and lookups of
// some of them again, a limit that fits two masks keeps the two looked up last, whichever
// place in the order they had (the oldest, one in the middle, the newest).
TEST(GlyphCacheTest, ALookupKeepsItsMaskOverOlderUses) {
  auto fonts = dejaVuOnly();
  auto typeface = fonts->findTypefaces({"DejaVu Sans"}, FontStyle{}).front();
  struct Case {
    const char* name;
    std::string touched;  // looked up again, in this order, after all five were made
    char kept[2];         // the two masks that stay
  };
  const Case cases[] = {
      {"the oldest again", "a", {'a', 'e'}},
      {"one in the middle, then the oldest", "ca", {'c', 'a'}},
      {"the newest again, then one in the middle", "eb", {'e', 'b'}},
      {"the same twice, then another", "bbd", {'b', 'd'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphCache cache;
    std::map<char, size_t> sizes;
    for (char ch : std::string("abcde")) {
      const GlyphMask* mask = cache.mask(typeface, 30, typeface->glyphFor(uint32_t(ch)), 0);
      ASSERT_TRUE(mask);
      sizes[ch] = mask->pixels.size();
    }
    for (char ch : c.touched) ASSERT_TRUE(cache.mask(typeface, 30, typeface->glyphFor(uint32_t(ch)), 0));
    const uint64_t evictions = cache.evictions();
    const size_t two = sizes[c.kept[0]] + sizes[c.kept[1]];
    cache.setByteLimit(two);
    EXPECT_EQ(cache.entries(), 2u);
    EXPECT_EQ(cache.bytes(), two);
    EXPECT_EQ(cache.evictions(), evictions + 3);
    // Both are still there: looking them up makes nothing and evicts nothing.
    for (char ch : c.kept) ASSERT_TRUE(cache.mask(typeface, 30, typeface->glyphFor(uint32_t(ch)), 0));
    EXPECT_EQ(cache.evictions(), evictions + 3);
    EXPECT_EQ(cache.bytes(), two);
  }
}

// A glyph's whole matrix split as the scaler splits it: the sizes FreeType is asked for and
// what is left to turn, skew or mirror the scaled outline, which times the sizes is the whole
// matrix again. Only matrices without a turn or skew keep glyphs on the axes.
TEST(GlyphCacheTest, SplitsGlyphMatricesIntoSizesAndATransform) {
  const float c60 = 16 * std::cos(float(M_PI) / 3), s60 = 16 * std::sin(float(M_PI) / 3);
  struct Case {
    const char* name;
    float a, b, c, d;
    bool split;
    float sizeX, sizeY;
    bool onAxes;
  };
  const Case cases[] = {
      {"upright", 16, 0, 0, 16, true, 16, 16, true},
      {"wide", 27, 0, 0, 18, true, 27, 18, true},
      {"wide and slanted", 27, -4.5f, 0, 18, true, 27, 18, false},
      {"turned a sixth", c60, -s60, s60, c60, true, 16, 16, false},
      {"turned and stretched down", 0, -32, 16, 0, true, 16, 32, false},
      {"mirrored", -16, 0, 0, 16, true, 16, 16, true},
      {"upside down", 16, 0, 0, -16, true, 16, 16, true},
      {"flat", 0, 0, 0, 16, false, 0, 0, false},
      {"not finite", NAN, 0, 0, 16, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    const auto t = splitGlyphMatrix(c.a, c.b, c.c, c.d);
    ASSERT_EQ(t.has_value(), c.split) << c.name;
    if (!t) continue;
    EXPECT_NEAR(t->sizeX, c.sizeX, 1e-4) << c.name;
    EXPECT_NEAR(t->sizeY, c.sizeY, 1e-4) << c.name;
    EXPECT_EQ(t->axisAligned(), c.onAxes) << c.name;
    EXPECT_NEAR(t->xx * t->sizeX, c.a, 1e-4) << c.name;
    EXPECT_NEAR(t->xy * t->sizeY, c.b, 1e-4) << c.name;
    EXPECT_NEAR(t->yx * t->sizeX, c.c, 1e-4) << c.name;
    EXPECT_NEAR(t->yy * t->sizeY, c.d, 1e-4) << c.name;
  }
}

// Masks under a transform are the upright mask moved pixel for pixel where the transform is a
// quarter turn or a mirror ('F' has only straight edges across and down, so its coverage is
// the same either way, but for the rasteriser rounding an edge pixel's share one level the
// other way when the edge runs backwards). Turned glyphs are never hinted, whatever the look
// asks; mirrored ones stay on the axes and keep the hinting.
TEST(GlyphCacheTest, TurnedAndMirroredMasksAreTheUprightMaskMoved) {
  auto fonts = dejaVuOnly();
  auto typeface = fonts->findTypefaces({"DejaVu Sans"}, FontStyle{}).front();
  const uint32_t glyph = typeface->glyphFor('F');
  GlyphCache cache;
  GlyphLook unhinted, hinted;
  unhinted.hinting = false;
  hinted.normalHinting = true;
  const std::vector<std::pair<uint32_t, float>> noVariations;
  const GlyphMask upright = *cache.mask(typeface, 13, glyph, 0, noVariations, unhinted);
  const GlyphMask uprightHinted = *cache.mask(typeface, 13, glyph, 0, noVariations, hinted);
  ASSERT_GT(upright.width, 4);
  ASSERT_NE(upright.pixels, uprightHinted.pixels) << "hinting moves this glyph's edges at 13 pixels";
  auto at = [](const GlyphMask& m, int x, int y) {
    return x < m.left || y < m.top || x >= m.left + m.width || y >= m.top + m.height
               ? -1
               : int(m.pixels[size_t(y - m.top) * size_t(m.width) + size_t(x - m.left)]);
  };
  // x' = −y, y' = x: the pixel whose corner is (u, v) lands with its corner at (−v − 1, u).
  GlyphTransform quarter;
  quarter.sizeX = quarter.sizeY = 13;
  quarter.xx = 0, quarter.xy = -1, quarter.yx = 1, quarter.yy = 0;
  for (const GlyphLook& look : {unhinted, hinted}) {
    const GlyphMask* turned = cache.mask(typeface, quarter, glyph, 0, 0, {}, look);
    ASSERT_TRUE(turned);
    ASSERT_EQ(turned->width, upright.height);
    ASSERT_EQ(turned->height, upright.width);
    for (int y = turned->top; y < turned->top + turned->height; ++y)
      for (int x = turned->left; x < turned->left + turned->width; ++x)
        ASSERT_NEAR(at(*turned, x, y), at(upright, y, -x - 1), 1)
            << "turned, hinted " << look.hinting << " at " << x << "," << y;
  }
  // x' = −x: the pixel whose corner is (u, v) lands with its corner at (−u − 1, v).
  GlyphTransform mirror;
  mirror.sizeX = mirror.sizeY = 13;
  mirror.xx = -1;
  for (const auto& [look, source] : {std::pair{unhinted, &upright}, std::pair{hinted, &uprightHinted}}) {
    const GlyphMask* mirrored = cache.mask(typeface, mirror, glyph, 0, 0, {}, look);
    ASSERT_TRUE(mirrored);
    ASSERT_EQ(mirrored->width, source->width);
    for (int y = mirrored->top; y < mirrored->top + mirrored->height; ++y)
      for (int x = mirrored->left; x < mirrored->left + mirrored->width; ++x)
        ASSERT_NEAR(at(*mirrored, x, y), at(*source, -x - 1, y), 1)
            << "mirrored, hinted " << look.hinting << " at " << x << "," << y;
  }
}

}  // namespace
}  // namespace tarvo::render::text

#include "text/paragraph_paint.h"

namespace tarvo::render::text {
namespace {

// The pixel painter leaves out the lines that cannot reach its target: a long underlined,
// shadowed paragraph painted into a short window shows, there, what the whole paragraph
// painted into a tall target shows in the same rows.
TEST(ParagraphPaint, LinesOffTheTargetAreLeftOutWithoutChangingWhatShows) {
  auto fonts = dejaVuOnly();
  ParagraphStyle style;
  style.textStyle.fontFamilies = {"DejaVu Sans"};
  style.textStyle.fontSize = 15;
  style.textStyle.decoration = kUnderline;
  style.textStyle.shadows.push_back(Shadow{Color{0.2f, 0.3f, 0.9f, 0.6f}, 1, 2, 1.5});
  ParagraphBuilder builder(style, fonts);
  std::string text;
  for (int i = 0; i < 60; ++i) text += "lines of words wrapped to a narrow width, each one painted ";
  builder.addText(text);
  auto paragraph = builder.build();
  paragraph->layout(180);
  ASSERT_GT(paragraph->lineCount(), 60u);
  const int width = 200, tall = int(std::ceil(paragraph->height())) + 20, windowTop = 320, windowHeight = 60;
  ASSERT_GT(tall, windowTop + windowHeight + 200);
  std::vector<uint8_t> whole(size_t(width) * size_t(tall) * 4, 255), window(size_t(width) * windowHeight * 4, 255);
  GlyphCache glyphs;
  PixelTarget all{whole.data(), width, tall, size_t(width) * 4};
  paintParagraph(*paragraph, all, 4, 0, glyphs);
  PixelTarget part{window.data(), width, windowHeight, size_t(width) * 4};
  paintParagraph(*paragraph, part, 4, -float(windowTop), glyphs);
  int worst = 0;
  size_t inked = 0;
  for (int y = 0; y < windowHeight; ++y) {
    for (int i = 0; i < width * 4; ++i) {
      const int a = window[size_t(y) * size_t(width) * 4 + size_t(i)];
      const int b = whole[size_t(y + windowTop) * size_t(width) * 4 + size_t(i)];
      worst = std::max(worst, std::abs(a - b));
      inked += a < 128;
    }
  }
  EXPECT_GT(inked, size_t(2000)) << "the window shows text";
  // Decorations' edges are worked out from coordinates 320 apart, a float rounding apart.
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace tarvo::render::text
