// The glyph row kernels give the scalar reference's bytes on every target the processor runs,
// for every width a glyph's rows take (the overlapping last step and the narrow vectors), and
// the scalar code is the arithmetic it states.
#include "text/glyph_rows.h"

#include "lanes/lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace tarvo::render::text {
namespace {

// Coverage a glyph has: mostly empty, some full, the rest in between.
std::vector<uint8_t> glyphLikeBytes(size_t n, std::mt19937& random) {
  std::vector<uint8_t> out(n);
  for (auto& v : out) {
    const unsigned r = random() % 8;
    v = r < 3 ? 0 : r < 5 ? 255 : uint8_t(random());
  }
  return out;
}

TEST(GlyphRows, EveryTargetGivesTheReferenceBytes) {
  std::mt19937 random(98);
  const int height = 5;
  for (int width = 1; width <= 70; ++width) {
    SCOPED_TRACE(width);
    const size_t stride = size_t(width) + 3;  // rows apart, as inside a larger mask
    const std::vector<uint8_t> coverage = glyphLikeBytes(stride * height, random);
    const std::vector<uint8_t> under = glyphLikeBytes(stride * height, random);
    std::vector<uint8_t> pixels(stride * 4 * height);
    for (auto& v : pixels) v = uint8_t(random());
    static const uint8_t kColors[][4] = {{0, 0, 0, 255}, {0, 0, 7, 255}, {90, 20, 140, 160}, {255, 255, 255, 255}};
    for (const auto& color : kColors) {
      std::vector<uint8_t> want = pixels;
      colorOver(want.data(), stride * 4, color, coverage.data(), stride, width, height, lanes::Target::kScalar);
      std::vector<uint8_t> wantCoverage = under;
      coverageOver(wantCoverage.data(), stride, coverage.data(), stride, width, height, lanes::Target::kScalar);
      for (lanes::Target target : lanes::supportedTargets()) {
        SCOPED_TRACE(lanes::targetName(target));
        std::vector<uint8_t> got = pixels;
        colorOver(got.data(), stride * 4, color, coverage.data(), stride, width, height, target);
        EXPECT_EQ(got, want);
        std::vector<uint8_t> gotCoverage = under;
        coverageOver(gotCoverage.data(), stride, coverage.data(), stride, width, height, target);
        EXPECT_EQ(gotCoverage, wantCoverage);
      }
    }
  }
}

// A run's glyphs as blocks in one call: each block lands where it says, in the order given (so
// blocks that share pixels composite one after another), with the bytes of the scalar code
// drawing them one at a time; every colour case and every target.
TEST(GlyphRows, BlocksInOneCallAreEachBlockInTurn) {
  std::mt19937 random(981);
  constexpr int kWidth = 90, kHeight = 24;
  const size_t rowBytes = size_t(kWidth) * 4;
  struct Place {
    int left, top, width, height;
  };
  // Glyph-sized blocks side by side, touching, overlapping the one before, narrower than a
  // vector, and one at the surface's far corner.
  const Place places[] = {{0, 3, 9, 12},  {9, 5, 7, 10},  {14, 0, 11, 17}, {30, 8, 2, 6},
                          {33, 2, 24, 9}, {50, 4, 5, 16}, {81, 15, 9, 9}};
  std::vector<std::vector<uint8_t>> masks;
  std::vector<CoverageBlock> blocks;
  for (const Place& p : places) {
    const size_t stride = size_t(p.width) + 2;
    masks.push_back(glyphLikeBytes(stride * size_t(p.height), random));
    blocks.push_back({p.left, p.top, p.width, p.height, masks.back().data(), stride});
  }
  std::vector<uint8_t> pixels(rowBytes * kHeight);
  for (auto& v : pixels) v = uint8_t(random());
  static const uint8_t kColors[][4] = {{0, 0, 0, 255}, {30, 0, 200, 255}, {90, 20, 140, 160}};
  for (const auto& color : kColors) {
    std::vector<uint8_t> want = pixels;
    for (const CoverageBlock& b : blocks)
      colorOver(want.data() + size_t(b.top) * rowBytes + size_t(b.left) * 4, rowBytes, color, b.bytes, b.stride,
                b.width, b.height, lanes::Target::kScalar);
    ASSERT_NE(want, pixels);
    for (lanes::Target target : lanes::supportedTargets()) {
      SCOPED_TRACE(lanes::targetName(target));
      std::vector<uint8_t> got = pixels;
      colorOverBlocks(got.data(), rowBytes, color, blocks.data(), blocks.size(), target);
      EXPECT_EQ(got, want);
    }
  }
}

// The scalar code against the formulas, every coverage and a table of colours and pixels.
TEST(GlyphRows, TheReferenceIsSourceOverAndGlyphOverGlyph) {
  auto rounded = [](unsigned v) { return (v + 127) / 255; };  // v / 255 to nearest
  const uint8_t colors[][4] = {{0, 0, 0, 255}, {0, 0, 0, 0}, {1, 0, 254, 254}, {128, 64, 32, 128}};
  const uint8_t pixel[4] = {255, 1, 127, 254};
  for (const auto& color : colors) {
    std::vector<uint8_t> k(256), row(256 * 4);
    for (int i = 0; i < 256; ++i) {
      k[size_t(i)] = uint8_t(i);
      for (int c = 0; c < 4; ++c) row[size_t(i) * 4 + c] = pixel[c];
    }
    colorOver(row.data(), row.size(), color, k.data(), k.size(), 256, 1, lanes::Target::kScalar);
    for (unsigned i = 0; i < 256; ++i) {
      for (int c = 0; c < 4; ++c) {
        const unsigned keep = i ? 255 - rounded(color[3] * i) : 255;
        const unsigned want = i ? std::min(255u, rounded(color[c] * i) + rounded(pixel[c] * keep)) : pixel[c];
        ASSERT_EQ(row[i * 4 + c], want) << "coverage " << i << " channel " << c;
      }
    }
  }
  for (unsigned a : {0u, 1u, 127u, 128u, 254u, 255u}) {
    for (unsigned b = 0; b < 256; ++b) {
      uint8_t dst = uint8_t(a);
      const uint8_t src = uint8_t(b);
      coverageOver(&dst, 1, &src, 1, 1, 1, lanes::Target::kScalar);
      ASSERT_EQ(dst, a + b - rounded(a * b)) << a << " under " << b;
    }
  }
}

}  // namespace
}  // namespace tarvo::render::text
