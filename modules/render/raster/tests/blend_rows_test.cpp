// The lane blend kernels against the one-pixel pipeline they replace: blend() per pixel,
// the coverage mix d + (out − d)·cov/255 and storePixel(), for every mode, on every target
// the processor runs, RGBA and BGRA, with coverage 0, partial and full and a count that
// leaves a partial step.
#include "blend.h"
#include "blend_rows.h"
#include "pixel_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace tarvo::raster {
namespace {

struct Row {
  std::vector<PremulColor> src;
  std::vector<uint8_t> dst, coverage;
};

// Premultiplied colours and pixels with the edge values each formula branches on: alpha 0
// and 1, channels 0 and equal to alpha, and everything between.
Row randomRow(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  auto channel = [&](int alpha) {
    switch (rng() % 4) {
      case 0: return 0;
      case 1: return alpha;
      default: return alpha ? int(rng() % unsigned(alpha + 1)) : 0;
    }
  };
  auto alphaOf = [&] {
    switch (rng() % 4) {
      case 0: return 0;
      case 1: return 255;
      default: return int(rng() % 256);
    }
  };
  Row row;
  for (int i = 0; i < count; ++i) {
    const int sa = alphaOf(), da = alphaOf();
    row.src.push_back({channel(sa) / 255.f, channel(sa) / 255.f, channel(sa) / 255.f, sa / 255.f});
    for (int c = 0; c < 3; ++c) row.dst.push_back(uint8_t(channel(da)));
    row.dst.push_back(uint8_t(da));
    const unsigned k = rng() % 3;
    row.coverage.push_back(k == 0 ? 0 : k == 1 ? 255 : uint8_t(rng() % 256));
  }
  return row;
}

// What the one-pixel loop stores.
std::vector<uint8_t> expected(gfx::BlendMode mode, const Row& row, int srcStep, bool withCoverage, PixelFormat f) {
  std::vector<uint8_t> out = row.dst;
  for (size_t i = 0; i < row.coverage.size(); ++i) {
    const unsigned cov = withCoverage ? row.coverage[i] : 255;
    if (!cov) continue;
    uint8_t* px = out.data() + 4 * i;
    const PremulColor s = row.src[srcStep ? i : 0], d = loadPixel(f, px);
    PremulColor o = blend(mode, s, d);
    if (cov < 255) {
      const float t = cov / 255.f;
      o = {d.r + (o.r - d.r) * t, d.g + (o.g - d.g) * t, d.b + (o.b - d.b) * t, d.a + (o.a - d.a) * t};
    }
    storePixel(f, px, o);
  }
  return out;
}

TEST(BlendRowsTest, EveryModeOnEveryTargetGivesTheOnePixelBytes) {
  constexpr int kCount = 1000 + 13;  // a partial last step on every width
  const Row row = randomRow(kCount, 7);
  for (lanes::Target target : lanes::supportedTargets()) {
    const BlendRowKernels& kernels = blendRowKernels(target);
    for (int mode = 0; mode < gfx::kBlendModeCount; ++mode)
      for (PixelFormat format : {PixelFormat::kRGBA8888, PixelFormat::kBGRA8888})
        for (int srcStep : {4, 0})
          for (bool withCoverage : {true, false}) {
            std::vector<uint8_t> got = row.dst;
            kernels.blendRow(mode, &row.src[0].r, srcStep, got.data(), withCoverage ? row.coverage.data() : nullptr,
                             kCount, format == PixelFormat::kBGRA8888);
            ASSERT_EQ(got, expected(gfx::BlendMode(mode), row, srcStep, withCoverage, format))
                << lanes::targetName(target) << " " << gfx::blendModeName(gfx::BlendMode(mode))
                << (format == PixelFormat::kBGRA8888 ? " BGRA" : " RGBA") << " step " << srcStep
                << (withCoverage ? " with coverage" : "");
          }
  }
}

// Runs of 40 pixels opaque in both the layer and the pixels under it, every other run (an
// opaque layer over opaque content, the steps a mode may take in a shorter form).
void makeOpaqueRuns(std::vector<uint8_t>* layer, Row* row) {
  for (size_t i = 0; i < row->coverage.size(); ++i)
    if ((i / 40) % 2 == 0) {
      (*layer)[4 * i + 3] = 255;
      row->dst[4 * i + 3] = 255;
    }
}

TEST(BlendRowsTest, LayerPixelsScaledByAlphaGiveTheOnePixelBytes) {
  // A layer's bytes, as loadPixel reads them, times the layer's alpha.
  constexpr int kCount = 517;
  for (bool opaqueRuns : {false, true}) {
    Row row = randomRow(kCount, 9);
    std::vector<uint8_t> layer = randomRow(kCount, 10).dst;
    if (opaqueRuns) makeOpaqueRuns(&layer, &row);
    for (PixelFormat format : {PixelFormat::kRGBA8888, PixelFormat::kBGRA8888})
      for (float alpha : {1.f, 0.6f}) {
        for (int i = 0; i < kCount; ++i) {
          const PremulColor c = loadPixel(format, layer.data() + 4 * i);
          row.src[size_t(i)] = {c.r * alpha, c.g * alpha, c.b * alpha, c.a * alpha};
        }
        for (lanes::Target target : lanes::supportedTargets())
          for (int mode = 0; mode < gfx::kBlendModeCount; ++mode)
            for (bool withCoverage : {true, false}) {
              std::vector<uint8_t> got = row.dst;
              blendRowKernels(target).blendPixelsRow(mode, layer.data(), alpha, got.data(),
                                                     withCoverage ? row.coverage.data() : nullptr, kCount,
                                                     format == PixelFormat::kBGRA8888);
              ASSERT_EQ(got, expected(gfx::BlendMode(mode), row, 4, withCoverage, format))
                  << lanes::targetName(target) << " " << gfx::blendModeName(gfx::BlendMode(mode)) << " alpha " << alpha
                  << (opaqueRuns ? " opaque runs" : "") << (withCoverage ? " with coverage" : "");
            }
      }
  }
}

// The float row under F16 and A8 parents: the one-pixel loop's colours before storePixel(),
// bit for bit (coverage 0 keeps the pixel's colour), and through storePixel() its bytes.
TEST(BlendRowsTest, FloatRowsGiveTheOnePixelColours) {
  constexpr int kCount = 301;
  const Row row = randomRow(kCount, 12);
  std::vector<PremulColor> dst(kCount);
  for (int i = 0; i < kCount; ++i) dst[size_t(i)] = loadPixel(PixelFormat::kRGBA8888, row.dst.data() + 4 * i);
  dst[5] = {0.25f, 1.5f, -0.125f, 2.f};  // an F16 parent's colour out of 0…1 passes through unclamped
  for (lanes::Target target : lanes::supportedTargets())
    for (int mode = 0; mode < gfx::kBlendModeCount; ++mode)
      for (bool withCoverage : {true, false}) {
        std::vector<PremulColor> got = dst;
        blendRowKernels(target).blendFloatRow(mode, &row.src[0].r, 4, &got[0].r,
                                              withCoverage ? row.coverage.data() : nullptr, kCount);
        for (int i = 0; i < kCount; ++i) {
          const unsigned cov = withCoverage ? row.coverage[size_t(i)] : 255;
          const PremulColor d = dst[size_t(i)];
          PremulColor want = d;
          if (cov) {
            want = blend(gfx::BlendMode(mode), row.src[size_t(i)], d);
            if (cov < 255) {
              const float t = cov / 255.f;
              want = {d.r + (want.r - d.r) * t, d.g + (want.g - d.g) * t, d.b + (want.b - d.b) * t,
                      d.a + (want.a - d.a) * t};
            }
          }
          ASSERT_EQ(std::memcmp(&got[size_t(i)], &want, sizeof want), 0)
              << lanes::targetName(target) << " " << gfx::blendModeName(gfx::BlendMode(mode)) << " pixel " << i
              << (withCoverage ? " with coverage" : "");
        }
      }
}

TEST(BlendRowsTest, ShortRowsTouchOnlyTheirPixels) {
  // Rows shorter than a step: the padded step writes back only count pixels.
  const Row row = randomRow(3, 11);
  for (lanes::Target target : lanes::supportedTargets()) {
    std::vector<uint8_t> got = row.dst;
    got.resize(got.size() + 8, 0xab);
    blendRowKernels(target).blendRow(int(gfx::BlendMode::kMultiply), &row.src[0].r, 4, got.data(), row.coverage.data(),
                                     3, false);
    std::vector<uint8_t> want = expected(gfx::BlendMode::kMultiply, row, 4, true, PixelFormat::kRGBA8888);
    want.resize(want.size() + 8, 0xab);
    EXPECT_EQ(got, want) << lanes::targetName(target);
  }
}

}  // namespace
}  // namespace tarvo::raster
