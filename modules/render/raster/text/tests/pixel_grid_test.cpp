// Text on the device pixel grid: phase snapping at paint, rounded advances and line heights,
// device-size shaping and its line breaks, over-long words, and which switches split shaping.
#include "text/paragraph.h"
#include "text/paragraph_cache.h"
#include "text/paragraph_paint.h"
#include "text/pixel_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace tarvo::render::text {
namespace {

std::shared_ptr<FontCollection> dejaVu() {
  auto fonts = std::make_shared<FontCollection>();
  fonts->setUseSystemFonts(false);
  for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
    std::ifstream in(std::string("/usr/share/fonts/truetype/dejavu/") + file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(fonts->registerTypeface(std::move(bytes), "DejaVu Sans")) << file;
  }
  return fonts;
}

std::unique_ptr<Paragraph> build(const std::shared_ptr<FontCollection>& fonts, const ParagraphStyle& style,
                                 const std::u16string& text) {
  ParagraphBuilder builder(style, fonts);
  builder.addText(text);
  return builder.build();
}

ParagraphStyle styleOf(float size, int weight = 400) {
  ParagraphStyle style;
  style.textStyle.fontFamilies = {"DejaVu Sans"};
  style.textStyle.fontSize = size;
  style.textStyle.fontStyle.weight = weight;
  return style;
}

TEST(PixelGrid, PhaseCountFollowsTheDeviceSize) {
  const struct {
    float size, scale;
    int phases;
  } cases[] = {
      {16, 1, 3}, {20, 1, 2},     {34, 1, 1},                // whole sizes up to 24: 3 up to 16, then 2
      {6, 1, 3},  {24, 1, 2},     {25, 1, 2},                // 25 is past the whole-size table: the formula
      {30, 1, 2}, {33.34f, 1, 1}, {16.5f, 1, 3}, {8, 2, 3},  // 8 px at scale 2 is 16 device px
  };
  for (const auto& c : cases) {
    EXPECT_EQ(phaseCount(c.size, GridMatrix::scale(c.scale, c.scale)), c.phases) << c.size << " at " << c.scale;
  }
  GridMatrix skewed;
  skewed.m[1] = 0.5f;
  EXPECT_EQ(phaseCount(16, skewed), 3);  // off the whole-size table, ceil(16/256/0.03) = 3
}

TEST(PixelGrid, SnapsGlyphOriginsToPhasesAndBaselines) {
  const struct {
    const char* name;
    float size;
    GridSnap snap;
    float pixelScale;
    float x, y;  // a glyph's origin
    float wantX, wantY;
    bool snapped;
  } cases[] = {
      {"3 phases, 10.2", 16, {true, 0, 0}, 1, 10.2f, 5, 10.6667f, 5, true},
      {"3 phases, 10.0", 16, {true, 0, 0}, 1, 10.0f, 5, 10.3333f, 5, true},
      {"2 phases, 10.2", 20, {true, 0, 0}, 1, 10.2f, 5, 10.5f, 5, true},
      {"2 phases, 10.0", 20, {true, 0, 0}, 1, 10.0f, 5, 10.5f, 5, true},
      {"1 phase", 34, {true, 0, 0}, 1, 10.2f, 5, 10.2f, 5, true},
      {"device baseline", 34, {true, 0, 0}, 1, 3, 10.2f, 3, 11, true},
      {"local baseline 2", 34, {true, 0, 2}, 1, 3, 10.2f, 3, 10.5f, true},
      {"local baseline just above", 34, {true, 0, 2}, 1, 3, 10.50004f, 3, 10.5f, true},
      {"horizontal phases keep baselines", 16, {false, 1, 0}, 1, 10.2f, 10.2f, 10.6667f, 10.2f, true},
      {"pixel scale 0", 16, {true, 0, 0}, 0, 10.2f, 10.2f, 10.2f, 10.2f, false},
      {"switches off", 16, {false, 2, 0}, 1, 10.2f, 10.2f, 10.2f, 10.2f, false},
      // At pixel scale 2 a 16 px glyph is 32 device px (2 phases by the formula): x lands on
      // half device pixels, the baseline on whole ones, both halved in local units.
      {"pixel scale 2", 16, {true, 0, 0}, 2, 10.2f, 10.2f, 10.25f, 10.5f, true},
  };
  for (const auto& c : cases) {
    GridRun run{c.size, false, {c.x}, {c.y}};
    EXPECT_EQ(snapRunToPixelGrid(run, 0, 0, GridMatrix{}, c.pixelScale, c.snap), c.snapped) << c.name;
    EXPECT_NEAR(run.x[0], c.wantX, 1e-3) << c.name;
    EXPECT_NEAR(run.y[0], c.wantY, 1e-4) << c.name;
  }
  // The blob origin counts: a run drawn at x = 10 with a glyph at 0.2 snaps as one at 10.2.
  GridRun moved{16, false, {0.2f}, {0}};
  ASSERT_TRUE(snapRunToPixelGrid(moved, 10, 0, GridMatrix{}, 1, {true, 0, 0}));
  EXPECT_NEAR(moved.x[0], 0.6667f, 1e-3);
  EXPECT_TRUE(moved.subpixel);
  GridMatrix singular = GridMatrix::scale(0, 1);
  GridRun kept{16, false, {10.2f}, {10.2f}};
  EXPECT_FALSE(snapRunToPixelGrid(kept, 0, 0, singular, 1, {true, 0, 0}));
  EXPECT_EQ(kept.x[0], 10.2f);
}

TEST(PixelGrid, LineHeightsFollowHintingAndTheRoundingScale) {
  const struct {
    double height;
    bool hinting;
    float scale;
    double want;
  } cases[] = {{16.3, true, 2, 16.5}, {16.3, true, 0, 16}, {16.3, false, 2, 16.3}, {16.75, true, 4, 16.75}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(roundedLineHeight(c.height, c.hinting, c.scale), c.want);

  // Through the layout: hinting off keeps the fractional part, a scale of 2 keeps halves.
  auto fonts = dejaVu();
  auto rounded = build(fonts, styleOf(13.3f), u"Height");
  rounded->layout(500);
  auto unhinted = styleOf(13.3f);
  unhinted.hintingEnabled = false;
  auto exact = build(fonts, unhinted, u"Height");
  exact->layout(500);
  auto halves = styleOf(13.3f);
  halves.advanceRoundingScale = 2;
  auto half = build(fonts, halves, u"Height");
  half->layout(500);
  const double h = exact->height();
  EXPECT_NE(h, std::round(h));
  EXPECT_EQ(rounded->height(), float(std::round(h)));
  EXPECT_EQ(half->height(), float(std::round(h * 2) / 2));
  EXPECT_EQ(half->lineMetrics()[0].height, half->height());
}

TEST(PixelGrid, RoundedAdvancesLandOnTheGridForRegularWeight) {
  std::vector<float> x = {0, 5.3f, 10.9f};
  roundPositions(x, 2);
  EXPECT_FLOAT_EQ(x[1], 5.5f);
  EXPECT_FLOAT_EQ(x[2], 11.0f);

  auto fonts = dejaVu();
  for (int weight : {400, 700}) {
    auto plain = build(fonts, styleOf(13.3f, weight), u"Rounded advances");
    auto style = styleOf(13.3f, weight);
    style.advanceRoundingScale = 2;
    auto rounded = build(fonts, style, u"Rounded advances");
    plain->layout(1000);
    rounded->layout(1000);
    ASSERT_EQ(rounded->runs().size(), 1u);
    const auto& p = plain->runs()[0].positions;
    const auto& r = rounded->runs()[0].positions;
    bool anyOffGrid = false;
    for (size_t i = 0; i < r.size(); ++i) {
      if (weight == 400) {
        EXPECT_FLOAT_EQ(r[i] * 2, std::round(r[i] * 2)) << i;
        anyOffGrid |= p[i] * 2 != std::round(p[i] * 2);
      } else {
        EXPECT_FLOAT_EQ(r[i], p[i]) << "bold keeps its advances, glyph " << i;
      }
    }
    if (weight == 400) EXPECT_TRUE(anyOffGrid) << "the plain layout should have had something to round";
  }
}

TEST(PixelGrid, DeviceAdvanceModeShapesAtDeviceSize) {
  EXPECT_EQ(deviceShapingSize(13.3f, 2), 26);
  EXPECT_NEAR(scaleToShapedSize(1.0f, 13.3f, 2), 26.0 / 26.6, 1e-6);
  EXPECT_NEAR(scaleToShapedSize(1.0f, 13.3f, 2), 0.977, 5e-4);
  EXPECT_EQ(scaleToShapedSize(1.0f, 0, 2), 1.0f);
  EXPECT_EQ(shapingUnitsPerPixel(26, true, true), 256);
  EXPECT_EQ(shapingUnitsPerPixel(13.3f, false, true), 1 << 22);  // 13.3 · 2^22 in [2^25, 2^26)
  EXPECT_EQ(shapingUnitsPerPixel(0.2f, false, true), 1 << 25);
  EXPECT_EQ(shapingUnitsPerPixel(13.3f, false, false), 65536);

  // Advances are those of the 26 px shaping, in logical units; letter spacing scaled.
  auto fonts = dejaVu();
  auto device = styleOf(13.3f);
  device.subpixelEnabled = false;
  device.advanceRoundingScale = 2;
  device.textStyle.letterSpacing = 1;
  auto big = styleOf(26);
  auto a = build(fonts, device, u"Device");
  auto b = build(fonts, big, u"Device");
  a->layout(1000);
  b->layout(1000);
  ASSERT_EQ(a->runs()[0].advances.size(), b->runs()[0].advances.size());
  for (size_t g = 0; g < a->runs()[0].advances.size(); ++g) {
    EXPECT_NEAR(a->runs()[0].advances[g], b->runs()[0].advances[g] / 2 + 26.0f / 26.6f, 1.0 / 256) << g;
  }
}

TEST(PixelGrid, NoBreakAfterAHyphenInDeviceSizeShaping) {
  auto fonts = dejaVu();
  auto device = styleOf(16);
  device.subpixelEnabled = false;
  device.advanceRoundingScale = 2;
  auto plainStyle = styleOf(16);
  for (bool deviceMode : {false, true}) {
    auto p = build(fonts, deviceMode ? device : plainStyle, u"well-known well-");
    const auto& clusters = p->clusters();
    p->layout(1000);
    ASSERT_GE(clusters.size(), 16u);
    EXPECT_EQ(clusters[4].softBreak, !deviceMode) << "after the hyphen of well-known";
    EXPECT_TRUE(clusters.back().softBreak) << "a hyphen ending the text keeps its properties";
    // A width that holds "well-" but not "well-known": the plain layout breaks after the
    // hyphen, device-size shaping never there.
    p->layout(50);
    EXPECT_EQ(p->lines()[0].textEnd == 5, !deviceMode);
  }
}

TEST(PixelGrid, OverlongWordsCanStartTheirOwnLine) {
  auto fonts = dejaVu();
  const std::u16string text = u"ab wwwwwwwwwwwwwwwwwwww";
  for (bool defer : {false, true}) {
    auto style = styleOf(16);
    style.deferOverlongWords = defer;
    auto p = build(fonts, style, text);
    p->layout(120);
    const auto lines = p->lineMetrics();
    ASSERT_GE(lines.size(), 2u);
    if (defer) {
      EXPECT_EQ(lines[0].endIndex, 3u) << "the short word stays alone";
      EXPECT_EQ(lines[1].startIndex, 3u);
      EXPECT_LT(lines[1].endIndex, text.size()) << "the long word is still broken on its own line";
    } else {
      EXPECT_GT(lines[0].endIndex, 3u) << "the long word starts behind the short one";
    }
  }
}

TEST(PixelGrid, ShapingKeySplitsOnTheRoundingScaleNotTheBaselineScale) {
  ParagraphStyle base;
  const auto key = ShapingSwitchKey::of(base);
  auto rounding = base;
  rounding.advanceRoundingScale = 2;
  auto baseline = base;
  baseline.localBaselineScale = 3;
  auto glyphs = base;
  glyphs.coreTextGlyphs = true;
  auto phases = base;
  phases.coreTextHorizontalPhases = 1;
  auto subpixel = base;
  subpixel.subpixelEnabled = false;
  auto defer = base;
  defer.deferOverlongWords = true;
  EXPECT_FALSE(ShapingSwitchKey::of(rounding) == key);
  EXPECT_NE(ShapingSwitchKey::of(rounding).hash(), key.hash());
  EXPECT_TRUE(ShapingSwitchKey::of(baseline) == key);
  EXPECT_EQ(ShapingSwitchKey::of(baseline).hash(), key.hash());
  EXPECT_TRUE(ShapingSwitchKey::of(glyphs) == ShapingSwitchKey::of(phases)) << "both shape precisely";
  EXPECT_FALSE(ShapingSwitchKey::of(subpixel) == key);
  EXPECT_FALSE(ShapingSwitchKey::of(defer) == key);

  // Through a collection's paragraph cache: a paragraph that differs only in the baseline
  // scale (or in colour) takes the shaped text of the first; another rounding scale shapes anew.
  auto fonts = dejaVu();
  ParagraphCache& cache = fonts->paragraphCache();
  const std::u16string text = u"Cached shaping";
  auto first = build(fonts, styleOf(13.3f), text);
  first->layout(500);
  EXPECT_EQ(cache.count(), 1u);
  EXPECT_EQ(cache.hits(), 0u);
  auto baselineOnly = styleOf(13.3f);
  baselineOnly.localBaselineScale = 3;
  baselineOnly.textStyle.color = {1, 0, 0, 1};
  auto second = build(fonts, baselineOnly, text);
  second->layout(500);
  EXPECT_EQ(cache.count(), 1u) << "the baseline scale acts at paint only";
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(second->runs()[0].positions, first->runs()[0].positions);
  auto roundedStyle = styleOf(13.3f);
  roundedStyle.advanceRoundingScale = 2;
  auto third = build(fonts, roundedStyle, text);
  third->layout(500);
  EXPECT_EQ(cache.count(), 2u) << "another rounding scale is shaped separately";
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_NE(third->runs()[0].positions, first->runs()[0].positions);
  // Other text sizes and breaks shape anew; faces registered later empty the cache.
  auto larger = build(fonts, styleOf(14), text);
  larger->layout(500);
  EXPECT_EQ(cache.count(), 3u);
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(fonts->registerTypeface(std::move(bytes), "DejaVu Sans"));
  EXPECT_EQ(cache.count(), 0u);
}

TEST(PixelGrid, ACachedShapingLaysOutAsShapingDoes) {
  auto fonts = dejaVu();
  auto style = styleOf(16);
  style.maxLines = 2;
  style.ellipsis = u"\u2026";
  const std::u16string text = u"A paragraph long enough to wrap and be cut short with an ellipsis, twice over";
  fonts->paragraphCache().turnOn(false);
  auto shaped = build(fonts, style, text);
  shaped->layout(120);
  fonts->paragraphCache().turnOn(true);
  auto stored = build(fonts, style, text);
  stored->layout(120);
  auto cached = build(fonts, style, text);
  const size_t runsAt120 = shaped->runs().size();
  for (float width : {120.0f, 200.0f, 120.0f}) {
    shaped->layout(width);
    cached->layout(width);
    EXPECT_EQ(fonts->paragraphCache().hits(), 1u);
    ASSERT_EQ(cached->lineCount(), shaped->lineCount()) << width;
    EXPECT_EQ(cached->height(), shaped->height());
    EXPECT_EQ(cached->runs().size(), shaped->runs().size());
    if (width == 120) {
      EXPECT_EQ(shaped->runs().size(), runsAt120) << "each layout makes its own ellipsis runs";
    }
    const auto a = cached->shapedLines(), b = shaped->shapedLines();
    ASSERT_EQ(a.size(), b.size());
    for (size_t l = 0; l < a.size(); ++l) {
      ASSERT_EQ(a[l].runs.size(), b[l].runs.size()) << l;
      for (size_t r = 0; r < a[l].runs.size(); ++r) {
        EXPECT_EQ(a[l].runs[r].glyphs, b[l].runs[r].glyphs) << l;
        EXPECT_EQ(a[l].runs[r].x, b[l].runs[r].x) << l;
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::render::text

namespace tarvo::render::text {
namespace {

std::vector<uint8_t> painted(const Paragraph& p, float x, float pixelScale) {
  std::vector<uint8_t> pixels(120 * 40 * 4, 0);
  PixelTarget target{pixels.data(), 120, 40, 120 * 4};
  GlyphCache glyphs;
  paintParagraph(p, target, x, 0.3f, glyphs, pixelScale);
  return pixels;
}

TEST(PixelGrid, PaintingSnapsGlyphsOnlyWhenSwitchedOn) {
  auto fonts = dejaVu();
  auto plainStyle = styleOf(16);
  auto snapStyle = styleOf(16);
  snapStyle.coreTextGlyphs = true;
  auto plain = build(fonts, plainStyle, u"Snap 10");
  auto snapped = build(fonts, snapStyle, u"Snap 10");
  plain->layout(120);
  snapped->layout(120);
  const auto reference = painted(*plain, 0.4f, 1);
  EXPECT_NE(painted(*snapped, 0.4f, 1), reference) << "origins move to thirds and baselines to whole pixels";
  EXPECT_EQ(painted(*snapped, 0.4f, 0), reference) << "pixel scale 0 leaves every glyph alone";
  EXPECT_EQ(painted(*plain, 0.4f, 2), reference) << "switches off: the pixel scale changes nothing";
  // Subpixel switch off: a glyph 0.4 px right of a whole pixel is drawn on that pixel; with
  // the switch on it moves by its phase.
  auto wholeStyle = styleOf(16);
  wholeStyle.subpixelEnabled = false;
  auto whole = build(fonts, wholeStyle, u"S");
  auto sub = build(fonts, styleOf(16), u"S");
  whole->layout(120);
  sub->layout(120);
  EXPECT_EQ(painted(*whole, 0.4f, 1), painted(*whole, 0, 1));
  EXPECT_NE(painted(*sub, 0.4f, 1), painted(*sub, 0, 1));
}

}  // namespace
}  // namespace tarvo::render::text

namespace tarvo::render::text {
namespace {

TEST(PixelGrid, DeviceSizeLinesLoseTheLetterSpacingAtTheirEnds) {
  auto fonts = dejaVu();
  for (bool device : {false, true}) {
    auto style = styleOf(16);
    style.textStyle.letterSpacing = 2;
    if (device) {
      style.subpixelEnabled = false;
      style.advanceRoundingScale = 2;
    }
    for (const std::u16string text : {std::u16string(u"Spacing"), std::u16string(u"S")}) {
      auto p = build(fonts, style, text);
      p->layout(1000);
      ASSERT_EQ(p->lines().size(), 1u);
      float sum = 0;
      for (const auto& c : p->clusters()) sum += c.width;
      EXPECT_NEAR(p->lines()[0].width, sum - (device ? 2.0f : 0.0f), 1e-4) << device << " " << text.size();
      EXPECT_FLOAT_EQ(p->lines()[0].offsetX, device ? 0.0f : 1.0f) << "no shift by the first half spacing";
      EXPECT_NEAR(p->maxIntrinsicWidth(), p->lines()[0].width, 0.01) << device;
      EXPECT_NEAR(p->minIntrinsicWidth(), p->lines()[0].width, 0.01) << device;
      // The fit test measures the same way: the next whole width over the device line's fits
      // it, while the sum of the clusters does not.
      p->layout(std::ceil(sum - 2));
      EXPECT_EQ(p->lines().size(), device || text.size() == 1 ? 1u : 2u) << device;
    }
  }
}

// 16 px DejaVu with 10 px letter spacing at scale 2: shaped at 32 px, the spacing stays 10, so
// every stretch of Latin clusters measures its summed width minus 10 in device size.
ParagraphStyle spacedDeviceStyle(bool device) {
  auto style = styleOf(16);
  style.textStyle.letterSpacing = 10;
  if (device) {
    style.subpixelEnabled = false;
    style.advanceRoundingScale = 2;
  }
  return style;
}

float clusterSum(const Paragraph& p, size_t from, size_t to) {
  float sum = 0;
  for (size_t c = from; c < to; ++c) sum += p.clusters()[c].width;
  return sum;
}

TEST(PixelGrid, DeviceSizeBreaksMeasureWordsAndClustersWithoutTheirEndSpacing) {
  auto fonts = dejaVu();
  for (bool device : {false, true}) {
    const float edge = device ? 10 : 0;
    // A short word before a no-break space: "l ll" is 4 clusters whose sum is over the width
    // and whose device measure (sum − 10) is within it, so the line ends at the no-break space.
    {
      auto p = build(fonts, spacedDeviceStyle(device), u"l ll\u00A0llllll");
      p->layout(1000);
      const float shortWord = clusterSum(*p, 0, 4);
      ASSERT_GT(p->clusters()[4].width, 10.0f);
      p->layout(shortWord - 5);
      ASSERT_GE(p->lines().size(), 2u);
      EXPECT_EQ(p->lineMetrics()[0].endIndex, device ? 5u : 2u) << device;
    }
    // A single cluster of a word too long for the line: each "l" measures its glyph alone
    // (width − 10) and fits a width over that, so the second does not join the first.
    {
      auto p = build(fonts, spacedDeviceStyle(device), u"ll");
      p->layout(1000);
      const float cluster = p->clusters()[0].width;
      p->layout(cluster - 10 + 2);
      EXPECT_EQ(p->lines().size(), 2u) << device;
      EXPECT_EQ(p->lineMetrics()[0].endIndex, 1u) << device;
    }
    // The text past the last line: its words and soft lines count for the intrinsic widths
    // at their device measure. (One line would make both intrinsic widths the longest.)
    {
      auto style = spacedDeviceStyle(device);
      style.maxLines = 2;
      auto p = build(fonts, style, u"l\nl llllll lll");
      p->layout(1000);
      const size_t count = p->clusters().size();
      const float longWord = clusterSum(*p, 4, 10), secondLine = clusterSum(*p, 2, count);
      // The long word fits alone, not behind the "l ": the second line holds "l " only.
      p->layout(longWord + 1);
      ASSERT_EQ(p->lines().size(), 2u);
      ASSERT_EQ(p->lineMetrics()[1].endIndex, 4u);
      EXPECT_TRUE(p->didExceedMaxLines());
      EXPECT_NEAR(p->minIntrinsicWidth(), longWord - edge, 0.01) << device;
      EXPECT_NEAR(p->maxIntrinsicWidth(), secondLine - 2 * edge, 0.01) << device;
    }
  }
}

// The minimum intrinsic width takes a word too long for its line, and a short word before a
// no-break space, at their device measure: without their end spacing (10 here, 5 at each end).
TEST(PixelGrid, DeviceSizeMinimumIntrinsicWidthsLeaveOutTheWordsEndSpacing) {
  auto fonts = dejaVu();
  const auto minimum = [&](bool device, const std::u16string& text, auto width) {
    auto p = build(fonts, spacedDeviceStyle(device), text);
    p->layout(1000);
    p->layout(width(*p));
    EXPECT_GE(p->lines().size(), 2u) << device;
    return p->minIntrinsicWidth();
  };
  // The long word is broken where the lines are full, alike with and without the mode.
  const auto half = [](const Paragraph& p) { return clusterSum(p, 0, 6) / 2; };
  EXPECT_NEAR(minimum(true, u"llllll", half), minimum(false, u"llllll", half) - 10, 0.01);
  // The short word fits before the no-break space; the word whole does not.
  const auto shortWord = [](const Paragraph& p) { return clusterSum(p, 0, 6) + 2; };
  for (bool device : {false, true}) {
    auto p = build(fonts, spacedDeviceStyle(device), u"llllll\u00A0l");
    p->layout(1000);
    const float word = clusterSum(*p, 0, 6);
    EXPECT_NEAR(minimum(device, u"llllll\u00A0l", shortWord), word - (device ? 10 : 0), 0.01) << device;
  }
}

}  // namespace
}  // namespace tarvo::render::text
