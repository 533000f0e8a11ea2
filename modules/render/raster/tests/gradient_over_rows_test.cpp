// A clamped, repeated or mirrored gradient shaded straight onto 8888 pixels gives, on every vector target, the bytes
// of its row's colours (times the paint's alpha) blended by the one-pixel reference: under
// full, partial and no coverage, at full and partial alpha, in both byte orders, over a row
// that crosses chunks of positions and ends in a partial step. Gradients the one-pass row
// does not take say so and draw nothing.
#include "raster/pixel_rows.h"
#include "raster/shading.h"

#include "gfx/shaders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tarvo::raster {
namespace {

std::shared_ptr<const ShaderNode> decoded(const gfx::Shader& shader) {
  std::vector<uint8_t> bytes;
  gfx::ByteWriter w(bytes);
  EXPECT_TRUE(shader.encode(w, {}));
  gfx::ByteReader r(bytes.data(), bytes.size());
  std::shared_ptr<const ShaderNode> node;
  std::string error;
  EXPECT_TRUE(readShader(r, {}, &node, &error)) << error;
  return node;
}

// Pixels under the draw: every byte value in turn, alpha included, so the blend keeps some.
std::vector<uint8_t> background(int count, int y) {
  std::vector<uint8_t> px(size_t(count) * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37 + size_t(y) * 11);
  return px;
}

TEST(GradientOverRowsTest, EveryTargetGivesTheBlendedRowsBytes) {
  using gfx::GradientShader;
  using gfx::TileMode;
  const std::vector<gfx::Color4f> three = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 1}};
  const std::vector<gfx::Color4f> opaque = {{0, 0.48f, 1, 1}, {1, 0.58f, 0, 1}, {0.2f, 0.78f, 0.35f, 1}};
  const std::vector<gfx::Color4f> fade = {{0, 0, 0, 0}, {1, 0.58f, 0, 1}, {0, 0, 0, 0}};
  const struct {
    const char* name;
    gfx::Ref<gfx::Shader> shader;
  } cases[] = {
      {"linear", GradientShader::makeLinear({5, 2}, {80, 40}, three, {0, 0.3f, 1}, TileMode::kClamp)},
      {"linear opaque", GradientShader::makeLinear({0, 0}, {70, 9}, opaque, {}, TileMode::kClamp)},
      {"linear fade", GradientShader::makeLinear({0, 0}, {40, 0}, fade, {}, TileMode::kClamp)},
      {"radial", GradientShader::makeRadial({20, 4}, 30, opaque, {}, TileMode::kClamp)},
      {"sweep", GradientShader::makeSweep({10, 5}, 0, 360, three, {}, TileMode::kClamp)},
      {"conical", GradientShader::makeTwoPointConical({10, 2}, 4, {20, 6}, 40, opaque, {}, TileMode::kClamp)},
      // Points on no circle of the gradient: transparent, the pixels kept.
      {"conical apart", GradientShader::makeTwoPointConical({-5, 2}, 5, {40, 8}, 9, three, {}, TileMode::kClamp)},
      // Tiled: each position taken into 0…1 before the ramp, on both sides of the start.
      {"linear repeated", GradientShader::makeLinear({5, 2}, {30, 12}, three, {0, 0.3f, 1}, TileMode::kRepeat)},
      {"linear mirrored", GradientShader::makeLinear({5, 2}, {30, 12}, three, {0, 0.3f, 1}, TileMode::kMirror)},
      {"radial mirrored", GradientShader::makeRadial({20, 4}, 13, opaque, {}, TileMode::kMirror)},
      {"conical repeated", GradientShader::makeTwoPointConical({10, 2}, 4, {20, 6}, 15, opaque, {}, TileMode::kRepeat)},
  };
  const gfx::Matrix matrices[] = {gfx::Matrix(),
                                  gfx::Matrix::concat(gfx::Matrix::rotateDeg(17), gfx::Matrix::scale(1.5f, 0.7f))};
  constexpr int kCount = 301, kX = -9;  // past two chunks of positions, ending in a partial step
  std::vector<uint8_t> partly(kCount), holes(kCount);
  for (int i = 0; i < kCount; ++i) {
    partly[size_t(i)] = uint8_t(i * 29);
    holes[size_t(i)] = (i / 8) % 2 ? 255 : 0;  // whole steps uncovered, and covered
  }
  const uint8_t* coverages[] = {nullptr, partly.data(), holes.data()};
  for (const auto& c : cases) {
    const auto node = decoded(*c.shader);
    for (const gfx::Matrix& m : matrices) {
      const auto context = ShaderContext::make(*node, m);
      ASSERT_TRUE(context);
      for (int y : {0, 7})
        for (const uint8_t* coverage : coverages)
          for (float alpha : {1.f, 0.6f})
            for (bool bgra : {false, true}) {
              std::vector<PremulColor> colors(kCount);
              context->sampleRow(kX, y, kCount, colors.data());
              for (int i = 0; i < kCount; ++i) {
                const PremulColor one = context->at(kX + i, y);
                ASSERT_EQ(std::memcmp(&colors[size_t(i)], &one, sizeof one), 0)
                    << c.name << ": the row's colour at " << kX + i << "," << y << " is the one pixel's";
              }
              for (PremulColor& k : colors) k = {k.r * alpha, k.g * alpha, k.b * alpha, k.a * alpha};
              const std::vector<uint8_t> full(kCount, 255);
              std::vector<uint8_t> want = background(kCount, y);
              colorsOverRow8888(want.data(), colors.data(), coverage ? coverage : full.data(), kCount, bgra,
                                lanes::Target::kScalar);
              for (lanes::Target target : lanes::supportedTargets()) {
                std::vector<uint8_t> got = background(kCount, y);
                const bool drew =
                    context->gradientOverRow8888(kX, y, kCount, alpha, coverage, bgra, got.data(), target);
                if (target == lanes::Target::kScalar) {
                  EXPECT_FALSE(drew) << "the scalar reference keeps its separate passes";
                  continue;
                }
                ASSERT_TRUE(drew) << c.name;
                EXPECT_EQ(got, want) << c.name << " on " << lanes::targetName(target) << " row " << y << " alpha "
                                     << alpha << (bgra ? " bgra" : " rgba") << (coverage ? " under coverage" : "");
              }
            }
    }
  }
}

// Conical gradients whose rows cross the end circle, where a clamped row may take the end
// colour without solving: every pixel of each surface keeps the one-pixel reference's bytes,
// for nested circles (the bench's), start circles near the end circle's edge on both sides of
// the bound that allows it, an end circle inside the start one, a gradient far from the
// origin, and stops opaque or not.
TEST(GradientOverRowsTest, ConicalRowsAcrossTheEndCircleGiveTheOnePixelBytes) {
  using gfx::GradientShader;
  using gfx::TileMode;
  const std::vector<gfx::Color4f> opaque = {{0, 0.48f, 1, 1}, {1, 0.58f, 0, 1}, {0.2f, 0.78f, 0.35f, 1}};
  const std::vector<gfx::Color4f> three = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0.75f}};
  const struct {
    const char* name;
    gfx::Point c0;
    float r0;
    gfx::Point c1;
    float r1;
    gfx::Matrix matrix;
  } cases[] = {
      {"nested", {48, 48}, 8, {64, 64}, 64, gfx::Matrix()},
      {"start near the edge", {30, 30}, 10, {56, 30}, 41, gfx::Matrix()},
      {"start touching the edge", {30, 30}, 10, {60, 30}, 41, gfx::Matrix()},
      {"end inside the start", {40, 40}, 50, {50, 45}, 12, gfx::Matrix()},
      {"far from the origin",
       {1000.5f, 2000.25f},
       3,
       {1040.75f, 2020.5f},
       70.125f,
       gfx::Matrix::translate(-960, -1960)},
      {"rotated",
       {48, 48},
       8,
       {64, 64},
       64,
       gfx::Matrix::concat(gfx::Matrix::rotateDeg(29), gfx::Matrix::scale(1.25f, 0.8f))},
  };
  constexpr int kWidth = 150, kRows = 130, kX = -11;
  for (const auto& c : cases)
    for (const auto* stops : {&opaque, &three}) {
      const auto node =
          decoded(*GradientShader::makeTwoPointConical(c.c0, c.r0, c.c1, c.r1, *stops, {}, TileMode::kClamp));
      const auto context = ShaderContext::make(*node, c.matrix);
      ASSERT_TRUE(context);
      for (int y = -3; y < kRows; ++y) {
        std::vector<PremulColor> colors(kWidth);
        context->sampleRow(kX, y, kWidth, colors.data());
        const std::vector<uint8_t> full(kWidth, 255);
        std::vector<uint8_t> want = background(kWidth, y);
        colorsOverRow8888(want.data(), colors.data(), full.data(), kWidth, false, lanes::Target::kScalar);
        for (lanes::Target target : lanes::supportedTargets()) {
          if (target == lanes::Target::kScalar) continue;
          std::vector<uint8_t> got = background(kWidth, y);
          ASSERT_TRUE(context->gradientOverRow8888(kX, y, kWidth, 1, nullptr, false, got.data(), target));
          ASSERT_EQ(got, want) << c.name << (stops == &opaque ? " opaque" : "") << " on " << lanes::targetName(target)
                               << " row " << y;
        }
      }
    }
}

TEST(GradientOverRowsTest, OtherShadersAreLeftToTheSeparatePasses) {
  using gfx::GradientShader;
  using gfx::TileMode;
  std::vector<gfx::Color4f> nine;
  for (int i = 0; i < 9; ++i) nine.push_back({float(i) / 9.f, 0.5f, 1, 1});
  const std::vector<gfx::Color4f> two = {{1, 0, 0, 1}, {0, 0, 1, 1}};
  const gfx::Ref<gfx::Shader> shaders[] = {
      GradientShader::makeLinear({0, 0}, {40, 0}, two, {}, TileMode::kDecal),
      GradientShader::makeLinear({0, 0}, {40, 0}, nine, {}, TileMode::kClamp),
      GradientShader::makeLinear({3, 3}, {3, 3}, two, {}, TileMode::kClamp),  // of no length
  };
  const gfx::Matrix perspective = gfx::Matrix::makeAll(1, 0, 0, 0, 1, 0, 0.001f, 0, 1);
  for (const auto& shader : shaders) {
    const auto node = decoded(*shader);
    const auto context = ShaderContext::make(*node, gfx::Matrix());
    ASSERT_TRUE(context);
    std::vector<uint8_t> px = background(20, 0);
    const std::vector<uint8_t> before = px;
    EXPECT_FALSE(context->gradientOverRow8888(0, 0, 20, 1, nullptr, false, px.data()));
    EXPECT_EQ(px, before);
  }
  const auto node = decoded(*GradientShader::makeLinear({0, 0}, {40, 0}, two, {}, TileMode::kClamp));
  const auto projected = ShaderContext::make(*node, perspective);
  ASSERT_TRUE(projected);
  std::vector<uint8_t> px = background(20, 0);
  EXPECT_FALSE(projected->gradientOverRow8888(0, 0, 20, 1, nullptr, false, px.data()));
}

}  // namespace
}  // namespace tarvo::raster
