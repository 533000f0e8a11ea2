// Glyph runs keep their glyphs' cached masks as pieces: the bytes must be those of the run's
// coverage composited glyph over glyph, and the pieces must outlive the cache's eviction.
#include "glyph_draws.h"
#include "glyph_run_coverage.h"

#include "text/font_collection.h"
#include "text/glyph_rows.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvo::raster {
namespace {

using render::text::GlyphCache;

constexpr char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The run's coverage as drawing its glyphs one after another composites it (each glyph's
// coverage corrected first), cut to area.
std::vector<uint8_t> referenceCoverage(const DecodedGlyphRun& g, GlyphCache& cache, const gfx::IRect& area,
                                       const std::array<uint8_t, 256>* table) {
  std::vector<uint8_t> out(size_t(area.width()) * size_t(area.height()), 0);
  GlyphCache::Strike* strike = cache.strike(g.typeface, g.run.font.size, {}, {g.run.font.hinting});
  for (size_t i = 0; i < g.run.glyphs.size(); ++i) {
    const auto across = render::text::placeOnPhase(g.origin.x + g.run.positions[i].x);
    const int down = int(std::floor(g.origin.y + g.run.positions[i].y + 0.5f));
    const render::text::GlyphMask* mask = cache.mask(*strike, g.run.glyphs[i], across.phase);
    if (!mask) continue;
    for (int y = 0; y < mask->height; ++y)
      for (int x = 0; x < mask->width; ++x) {
        const int dx = int(across.whole) + mask->left + x, dy = down + mask->top + y;
        if (dx < area.left || dx >= area.right || dy < area.top || dy >= area.bottom) continue;
        uint8_t& a = out[size_t(dy - area.top) * size_t(area.width()) + size_t(dx - area.left)];
        unsigned b = mask->pixels[size_t(y) * size_t(mask->width) + size_t(x)];
        if (table) b = (*table)[b];
        const unsigned under = a;
        a = uint8_t(under + b - (2 * under * b + 255) / 510);  // a·b/255 to nearest
      }
  }
  return out;
}

TEST(GlyphDrawsTest, PiecesGiveTheRunsCoverageAndOutliveEviction) {
  render::text::FontCollection fonts;
  auto face = render::text::Typeface::fromFile(fonts.library(), kFont);
  ASSERT_TRUE(face);
  const render::text::GlyphMaskGamma gamma(1.4f, 0.0f);
  struct Case {
    const char* what;
    gfx::IRect limit;
    bool withGamma;
    size_t byteLimit = 8 << 20;
    bool rightToLeft = false;  // pens stepping back across, as a right-to-left run's do
  } cases[] = {
      {"whole run, as rasterised", {-100, -100, 400, 400}, false},
      {"whole run, gamma corrected", {-100, -100, 400, 400}, true},
      {"cut by the limit through glyphs", {23, 10, 171, 400}, false},
      // Each mask made evicts the ones before while the run still places glyphs: the run
      // keeps what it placed, repeated glyphs included.
      {"masks evicted as the run makes them", {-100, -100, 400, 400}, false, 1},
      {"corrected masks evicted as the run makes them", {-100, -100, 400, 400}, true, 1},
      {"right to left", {-100, -100, 400, 400}, false, 8 << 20, true},
      {"right to left, cut by the limit through glyphs", {60, 10, 230, 400}, false, 8 << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlyphCache cache(c.byteLimit);
    DecodedGlyphRun g;
    g.typeface = face;
    g.origin = {10.3f, 40.0f};
    g.run.font.size = 24;
    // Glyphs close enough to overlap ("AV", "ff", a repeated "W" on itself) and glyphs far apart.
    const char* text = "AVffWWo i l";
    const float steps[] = {0, 12.5f, 28, 5.25f, 9, 6.75f, 40, 30, 25.5f, 30, 40};
    float x = 0;
    for (size_t i = 0; text[i]; ++i) {
      x += steps[i];
      g.run.glyphs.push_back(face->glyphFor(uint8_t(text[i])));
      g.run.positions.push_back({c.rightToLeft ? 300 - x : x, float(i % 3)});
    }
    DecodedBuffer buffer;
    DecodedOp op;
    op.op = gfx::cmd::Op::kDrawGlyphRun;
    op.hasPaint = true;
    op.paint.color = {0.2f, 0.3f, 0.1f, 0.8f};
    op.glyphs = std::make_shared<DecodedGlyphRun>(g);
    buffer.ops.push_back(op);
    prepareGlyphRuns(buffer, cache, c.limit, c.withGamma ? &gamma : nullptr);
    ASSERT_EQ(buffer.ops.size(), 1u);
    ASSERT_TRUE(buffer.ops[0].glyphMask);
    const GlyphRunCoverage& run = *buffer.ops[0].glyphMask;
    const gfx::IRect area = run.area();

    // Pieces lie apart across, and some glyphs are their cached masks themselves.
    size_t shared = 0;
    for (size_t i = 0; i < run.pieces().size(); ++i) {
      if (i > 0) EXPECT_LE(run.pieces()[i - 1].area.right, run.pieces()[i].area.left);
      GlyphCache::Strike* strike = cache.strike(face, 24, {}, {});
      for (uint32_t glyph : g.run.glyphs)
        for (int phase = 0; phase < GlyphCache::kPhases; ++phase)
          if (const auto* m = cache.mask(*strike, glyph, phase); m && m->pixels.data() == run.pieces()[i].bytes)
            ++shared;
    }
    EXPECT_LT(run.pieces().size(), g.run.glyphs.size());  // the overlapping glyphs share pieces
    if (!c.withGamma && c.byteLimit > 1) EXPECT_GE(shared, 2u);

    // The table of the paint's unpremultiplied colour (64, 96, 32).
    const std::array<uint8_t, 256>* tableOf =
        c.withGamma ? &gamma.table(render::text::GlyphMaskGamma::luminance(64, 96, 32)) : nullptr;
    const std::vector<uint8_t> expected = referenceCoverage(g, cache, area, tableOf);
    EXPECT_EQ(run.mask().coverage, expected);

    // Every mask evicted: the pieces still draw, and the same bytes as the whole coverage.
    cache.setByteLimit(0);
    ASSERT_EQ(cache.entries(), 0u);
    const uint8_t color[4] = {51, 77, 26, 204};
    std::vector<uint8_t> direct(size_t(area.width()) * size_t(area.height()) * 4);
    for (size_t i = 0; i < direct.size(); ++i) direct[i] = uint8_t(i * 37 % 251);
    std::vector<uint8_t> through = direct;
    const gfx::IRect within{area.left + 3, area.top + 2, area.right - 1, area.bottom};
    const size_t rowBytes = size_t(area.width()) * 4;
    const size_t at = size_t(within.top - area.top) * rowBytes + size_t(within.left - area.left) * 4;
    run.colorOver(direct.data() + at, rowBytes, within, color);
    render::text::colorOver(
        through.data() + at, rowBytes, color,
        expected.data() + size_t(within.top - area.top) * size_t(area.width()) + size_t(within.left - area.left),
        size_t(area.width()), within.width(), within.height());
    EXPECT_EQ(direct, through);
  }
}

}  // namespace
}  // namespace tarvo::raster
