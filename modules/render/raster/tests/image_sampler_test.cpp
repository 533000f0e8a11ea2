// The image sampler's row forms against its pixel-at-a-time sample().
#include "raster/image_sampler.h"
#include "raster/image_rows.h"
#include "raster/pixel_rows.h"
#include "raster/shading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

namespace tarvo::raster {
namespace {

// Whether four RGBA bytes are a colour's, each channel byte · 1/255 as 8-bit texels are read.
bool bytesAre(const uint8_t* bytes, const PremulColor& c) {
  constexpr float k = 1.f / 255.f;
  return bytes[0] * k == c.r && bytes[1] * k == c.g && bytes[2] * k == c.b && bytes[3] * k == c.a;
}

// nearestRow() names the texels sample() reads, under translations on and off whole pixels,
// scales up and down, flips and source rectangles that clamp; it declines samplers it does
// not serve.
TEST(ImageSamplerTest, NearestRowsReadTheTexelsSampleReads) {
  const int w = 7, h = 5;
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 4 == 3 ? 255 : i * 7 % 251);
  auto image = RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, pixels.data(), size_t(w) * 4);
  ASSERT_TRUE(image);
  struct Case {
    const char* name;
    gfx::Rect src, dst;
    gfx::Matrix matrix;
    gfx::SrcRectConstraint constraint;
  };
  const gfx::Rect whole = gfx::Rect::makeWH(w, h);
  const Case cases[] = {
      {"identity", whole, whole, gfx::Matrix(), gfx::SrcRectConstraint::kFast},
      {"whole-pixel offset", whole, gfx::Rect::makeXYWH(3, -2, w, h), gfx::Matrix(), gfx::SrcRectConstraint::kFast},
      {"part-pixel offset", whole, whole, gfx::Matrix::translate(0.5f, 0.25f), gfx::SrcRectConstraint::kFast},
      {"scaled by 3", whole, whole, gfx::Matrix::concat(gfx::Matrix::translate(2, 1), gfx::Matrix::scale(3, 3)),
       gfx::SrcRectConstraint::kFast},
      {"halved", whole, gfx::Rect::makeXYWH(1, 1, 3.5f, 2.5f), gfx::Matrix(), gfx::SrcRectConstraint::kFast},
      {"flipped", whole, whole, gfx::Matrix::concat(gfx::Matrix::translate(9, 0), gfx::Matrix::scale(-1, 1)),
       gfx::SrcRectConstraint::kFast},
      {"strict source", gfx::Rect::makeLTRB(2, 1, 5, 4), gfx::Rect::makeXYWH(4, 2, 6, 6), gfx::Matrix(),
       gfx::SrcRectConstraint::kStrict},
  };
  for (const Case& c : cases) {
    ImageSampler sampler(*image, c.src, c.dst, c.matrix, gfx::SamplingOptions::nearest(), c.constraint);
    ASSERT_TRUE(sampler.valid()) << c.name;
    for (int y = -3; y < 14; ++y) {
      const int32_t* offsets = nullptr;
      const uint8_t* row = sampler.nearestRow(-4, y, 24, &offsets);
      ASSERT_NE(row, nullptr) << c.name;
      for (int i = 0; i < 24; ++i) {
        const uint8_t* t = offsets ? row + offsets[i] : row + i * 4;  // null: neighbouring texels
        constexpr float k = 1.f / 255.f;                              // as the image's texels are read
        const PremulColor got{t[0] * k, t[1] * k, t[2] * k, t[3] * k};
        const PremulColor want = sampler.sample(-4 + i, y);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << c.name << " pixel " << -4 + i << "," << y;
      }
    }
  }
  const ImageSampler linear(*image, whole, whole, gfx::Matrix(), gfx::SamplingOptions::linear(),
                            gfx::SrcRectConstraint::kFast);
  const ImageSampler rotated(*image, whole, whole, gfx::Matrix::rotateDeg(30), gfx::SamplingOptions::nearest(),
                             gfx::SrcRectConstraint::kFast);
  const int32_t* offsets = nullptr;
  EXPECT_EQ(linear.nearestRow(0, 0, 4, &offsets), nullptr);
  EXPECT_EQ(rotated.nearestRow(0, 0, 4, &offsets), nullptr);
  // linearRow() serves linear samplers of one level without perspective only.
  const ImageSampler cubic(*image, whole, whole, gfx::Matrix(), gfx::SamplingOptions::mitchell(),
                           gfx::SrcRectConstraint::kFast);
  const ImageSampler mipmapped(*image, whole, whole, gfx::Matrix::scale(0.3f, 0.3f),
                               gfx::SamplingOptions::linear(gfx::MipmapMode::kLinear), gfx::SrcRectConstraint::kFast);
  const ImageSampler tilted(*image, whole, whole, gfx::Matrix::makeAll(1, 0, 0, 0, 1, 0, 0.01f, 0, 1),
                            gfx::SamplingOptions::linear(), gfx::SrcRectConstraint::kFast);
  EXPECT_NE(linear.linearRow(0, 0, 4), nullptr);
  for (const ImageSampler* declined : {&rotated, &cubic, &mipmapped, &tilted})
    EXPECT_EQ(declined->linearRow(0, 0, 4), nullptr);
}

// An image drawn at its own size reads its row as one run of texels: under translations
// whose pixel centres fall exactly on texel edges (those take the texel before), between
// them, on fractions a float cannot sum exactly and far from the origin, the run and the
// clamped columns at its ends are the texels sample() reads.
TEST(ImageSamplerTest, UnitScaleNearestRowsReadTheTexelsSampleReads) {
  const int w = 64, h = 3;
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 4 == 3 ? 255 : i * 13 % 251);
  auto image = RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, pixels.data(), size_t(w) * 4);
  ASSERT_TRUE(image);
  const gfx::Rect whole = gfx::Rect::makeWH(w, h);
  struct Case {
    float tx;
    int from, count;  // the device columns asked for
  };
  const Case cases[] = {
      {0.5f, 0, 60},    {-0.5f, 2, 60},  {3.5f, 4, 64},           {0.25f, 1, 62},
      {1.f / 3, 0, 63}, {0.75f, -3, 70}, {20000.5f, 20000, 64},   {20000.3f, 20001, 62},
      {-0.5f, 1, 1},    {1e-7f, 0, 63},  {12345.625f, 12346, 60}, {-1e-7f, 1, 62},
  };
  for (const Case& c : cases) {
    const std::string name = "translate " + std::to_string(c.tx) + " from " + std::to_string(c.from);
    ImageSampler sampler(*image, whole, whole, gfx::Matrix::translate(c.tx, 0), gfx::SamplingOptions::nearest(),
                         gfx::SrcRectConstraint::kFast);
    ASSERT_TRUE(sampler.valid()) << name;
    for (int y = 0; y < h; ++y) {
      const int32_t* offsets = nullptr;
      const uint8_t* row = sampler.nearestRow(c.from, y, c.count, &offsets);
      ASSERT_NE(row, nullptr) << name;
      for (int i = 0; i < c.count; ++i) {
        const uint8_t* t = offsets ? row + offsets[i] : row + i * 4;
        constexpr float k = 1.f / 255.f;
        const PremulColor got{t[0] * k, t[1] * k, t[2] * k, t[3] * k};
        const PremulColor want = sampler.sample(c.from + i, y);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << name << " pixel " << c.from + i << "," << y;
      }
    }
  }
}

// The sampler's texels are read and mixed in four-channel lanes. Over the whole image with
// nothing to clamp but its edges, a draw samples as a clamped image shader does, whose
// generic path reads and mixes one channel at a time: rows and pixels of both agree bit for
// bit, for 8-bit and half-float images, nearest and linear, under scale-and-translate maps
// (the column-tap rows), rotations and flips. Mipmapped rows give their pixels' colours.
TEST(ImageSamplerTest, LaneSamplesEqualTheShadersScalarSamples) {
  const int w = 6, h = 5;
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 89 % 256);
  for (size_t i = 3; i < bytes.size(); i += 4)
    for (size_t c = 1; c <= 3; ++c) bytes[i - c] = std::min(bytes[i - c], bytes[i]);
  std::vector<uint8_t> halves(size_t(w) * h * 8);
  for (size_t i = 0; i < halves.size() / 2; ++i) {
    const uint16_t half = floatToHalf(float(int(i * 29 % 37) - 9) / 17.f);
    std::memcpy(halves.data() + i * 2, &half, 2);
  }
  const std::shared_ptr<const RasterImage> images[] = {
      RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, bytes.data(), size_t(w) * 4),
      RasterImage::makeFromPixels(w, h, PixelFormat::kF16, halves.data(), size_t(w) * 8)};
  const struct {
    const char* name;
    gfx::Matrix matrix;
  } maps[] = {
      {"identity", gfx::Matrix()},
      {"part-pixel offset", gfx::Matrix::translate(0.375f, -0.25f)},
      {"scaled up", gfx::Matrix::concat(gfx::Matrix::translate(1.5f, 2), gfx::Matrix::scale(2.7f, 1.9f))},
      {"scaled down", gfx::Matrix::scale(0.45f, 0.6f)},
      {"rotated", gfx::Matrix::concat(gfx::Matrix::translate(4, -1), gfx::Matrix::rotateDeg(23))},
      {"flipped", gfx::Matrix::concat(gfx::Matrix::translate(8, 6), gfx::Matrix::scale(-1.25f, -1))},
  };
  const gfx::Rect whole = gfx::Rect::makeWH(w, h);
  for (const auto& image : images) {
    ASSERT_TRUE(image);
    for (const auto& sampling : {gfx::SamplingOptions::nearest(), gfx::SamplingOptions::linear()})
      for (const auto& map : maps) {
        const std::string label = std::string(image->floatTexels() ? "half float" : "rgba") + ", " +
                                  (sampling.filter == gfx::FilterMode::kLinear ? "linear" : "nearest") + ", " +
                                  map.name;
        const ImageSampler sampler(*image, whole, whole, map.matrix, sampling, gfx::SrcRectConstraint::kFast);
        ASSERT_TRUE(sampler.valid()) << label;
        ShaderNode node;
        node.kind = gfx::cmd::ShaderKind::kImage;
        node.image = image;
        node.sampling = sampling;
        auto shader = ShaderContext::make(node, map.matrix);
        ASSERT_TRUE(shader) << label;
        for (int y = -4; y < 16; ++y) {
          PremulColor row[25];  // odd: a partial last step where a register holds two pixels
          sampler.sampleRow(-5, y, 25, row);
          // Mipmapped rows against the same sampler's pixels, through a level
          // between two (linear) and the nearest level.
          for (auto mipmap : {gfx::MipmapMode::kLinear, gfx::MipmapMode::kNearest}) {
            gfx::SamplingOptions mipmapped = sampling;
            mipmapped.mipmap = mipmap;
            const gfx::Matrix down = gfx::Matrix::concat(gfx::Matrix::scale(0.3f, 0.35f), map.matrix);
            const ImageSampler mipSampler(*image, whole, whole, down, mipmapped, gfx::SrcRectConstraint::kStrict);
            PremulColor mipRow[25];
            mipSampler.sampleRow(-5, y, 25, mipRow);
            for (int i = 0; i < 25; ++i) {
              const PremulColor want = mipSampler.sample(-5 + i, y);
              ASSERT_EQ(std::memcmp(&mipRow[i], &want, sizeof want), 0)
                  << label << " mipmapped row at " << -5 + i << "," << y;
            }
          }
          // A draw weighs 8-bit texels in fixed point (to whole bytes) where the shader
          // mixes floats: there the two agree to within one byte's step.
          const bool fixedPoint = !image->floatTexels() && sampling.filter == gfx::FilterMode::kLinear;
          for (int i = 0; i < 25; ++i) {
            const PremulColor want = shader->at(-5 + i, y), pixel = sampler.sample(-5 + i, y);
            ASSERT_EQ(std::memcmp(&row[i], &pixel, sizeof pixel), 0) << label << " row at " << -5 + i << "," << y;
            if (!fixedPoint) {
              ASSERT_EQ(std::memcmp(&pixel, &want, sizeof want), 0) << label << " pixel " << -5 + i << "," << y;
              continue;
            }
            const float got[4] = {pixel.r, pixel.g, pixel.b, pixel.a}, mixed[4] = {want.r, want.g, want.b, want.a};
            for (int c = 0; c < 4; ++c)
              ASSERT_LE(std::fabs(got[c] - mixed[c]), 1.f / 255) << label << " pixel " << -5 + i << "," << y;
          }
        }
      }
  }
}

// A mipmapped row drawn straight onto 8888 pixels gives the bytes of its sampled colours
// blended by the one-pixel reference: between two levels and on a level's texel centres (an
// eighth of the image, one texel a pixel), under full, partial and no coverage, in both byte
// orders, over pixels that keep part of the blend (texels partly transparent) and a row that
// ends in a partial step. Samplers the lanes do not serve say so and draw nothing.
TEST(ImageSamplerTest, MipmappedRowsOverPixelsGiveTheBlendedColoursBytes) {
  const int w = 64, h = 48;
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    const uint8_t a = uint8_t(i % 5 == 0 ? 255 : i * 13 % 256);
    for (int c = 0; c < 3; ++c) pixels[size_t(i) * 4 + size_t(c)] = uint8_t((i * (7 + 4 * c) % 256) * a / 255);
    pixels[size_t(i) * 4 + 3] = a;
  }
  auto image = RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, pixels.data(), size_t(w) * 4);
  ASSERT_TRUE(image);
  const gfx::Rect whole = gfx::Rect::makeWH(w, h);
  const gfx::SamplingOptions sampling = gfx::SamplingOptions::linear(gfx::MipmapMode::kLinear);
  const struct {
    const char* name;
    gfx::Matrix matrix;
  } cases[] = {
      {"between levels", gfx::Matrix::concat(gfx::Matrix::translate(3.25f, -1.5f), gfx::Matrix::scale(0.3f, 0.35f))},
      {"an eighth", gfx::Matrix::scale(0.125f, 0.125f)},
      {"nearest level", gfx::Matrix::scale(0.4f, 0.4f)},
  };
  constexpr int kCount = 37, kX = -3;  // past the image's edge, ending in a partial step
  std::vector<uint8_t> partly(kCount), holes(kCount);
  for (int i = 0; i < kCount; ++i) {
    partly[size_t(i)] = uint8_t(i * 29);
    holes[size_t(i)] = (i / 8) % 2 ? 255 : 0;  // whole steps uncovered, and covered
  }
  const uint8_t* coverages[] = {nullptr, partly.data(), holes.data()};
  for (const auto& c : cases) {
    gfx::SamplingOptions options = sampling;
    if (std::string(c.name) == "nearest level") options.mipmap = gfx::MipmapMode::kNearest;
    const ImageSampler sampler(*image, whole, whole, c.matrix, options, gfx::SrcRectConstraint::kFast);
    ASSERT_TRUE(sampler.valid()) << c.name;
    for (int y : {-1, 0, 3, 6})
      for (const uint8_t* coverage : coverages)
        for (bool bgra : {false, true}) {
          std::vector<PremulColor> colors(kCount);
          sampler.sampleRow(kX, y, kCount, colors.data());
          std::vector<uint8_t> under(size_t(kCount) * 4);
          for (size_t i = 0; i < under.size(); ++i) under[i] = uint8_t(i * 37 + size_t(y + 1) * 11);
          const std::vector<uint8_t> full(kCount, 255);
          std::vector<uint8_t> want = under, got = under;
          colorsOverRow8888(want.data(), colors.data(), coverage ? coverage : full.data(), kCount, bgra,
                            lanes::Target::kScalar);
          ASSERT_TRUE(sampler.mipmapOverRow8888(kX, y, kCount, coverage, bgra, got.data())) << c.name;
          EXPECT_EQ(got, want) << c.name << " row " << y << (bgra ? " bgra" : " rgba")
                               << (coverage ? " under coverage" : "");
        }
  }
  std::vector<uint8_t> row(size_t(kCount) * 4);
  const ImageSampler oneLevel(*image, whole, whole, gfx::Matrix::scale(0.3f, 0.3f), gfx::SamplingOptions::linear(),
                              gfx::SrcRectConstraint::kFast);
  const ImageSampler rotated(*image, whole, whole,
                             gfx::Matrix::concat(gfx::Matrix::rotateDeg(30), gfx::Matrix::scale(0.3f, 0.3f)), sampling,
                             gfx::SrcRectConstraint::kFast);
  for (const ImageSampler* declined : {&oneLevel, &rotated})
    EXPECT_FALSE(declined->mipmapOverRow8888(0, 0, kCount, nullptr, false, row.data()));
}

// 8-bit texels are weighed in fixed point, as Skia's 8-bit pipeline weighs them: a sample is
// a whole byte, the nearest to the exact bilinear mix where the fractions are a few bits (no
// tie among these), in the row forms as in the pixel's.
TEST(ImageSamplerTest, EightBitBilinearSamplesAreTheNearestBytes) {
  const uint8_t texels[16] = {0, 10, 255, 255, 255, 200, 0, 255, 255, 30, 128, 255, 0, 90, 64, 255};
  auto image = RasterImage::makeFromPixels(2, 2, PixelFormat::kRGBA8888, texels, 8);
  ASSERT_TRUE(image);
  const gfx::Rect whole = gfx::Rect::makeWH(2, 2);
  for (float fx : {0.25f, 0.375f, 0.8125f})
    for (float fy : {0.125f, 0.375f, 0.6875f}) {
      // Pixel (0, 0)'s centre lands fx, fy past texel (0, 0)'s centre.
      const ImageSampler sampler(*image, whole, whole, gfx::Matrix::translate(-fx, -fy), gfx::SamplingOptions::linear(),
                                 gfx::SrcRectConstraint::kFast);
      ASSERT_TRUE(sampler.valid());
      PremulColor row[3];
      sampler.sampleRow(0, 0, 3, row);
      const PremulColor pixel = sampler.sample(0, 0);
      const float got[4] = {pixel.r, pixel.g, pixel.b, pixel.a};
      for (int c = 0; c < 4; ++c) {
        const double top = texels[c] + (texels[4 + c] - texels[c]) * double(fx);
        const double bottom = texels[8 + c] + (texels[12 + c] - texels[8 + c]) * double(fx);
        const double exact = top + (bottom - top) * double(fy);
        EXPECT_EQ(got[c], float(std::lround(exact)) * (1.f / 255.f))
            << "fractions " << fx << ", " << fy << " channel " << c << ": exact " << exact << ", got " << got[c] * 255;
      }
      EXPECT_EQ(std::memcmp(&row[0], &pixel, sizeof pixel), 0) << "fractions " << fx << ", " << fy;
    }
}

// Cubic rows under a scale and translation make their weights once per column and row and
// read each block of sixteen texels once: every pixel of a row equals sample()'s, for 8-bit
// and half-float images, upscaled, downscaled and flipped, over the whole image and a
// strict sub-rectangle (whose limits clamp the taps), from rows reused across y.
TEST(ImageSamplerTest, CubicRowsEqualTheirPixels) {
  const int w = 7, h = 6;
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 101 % 256);
  for (size_t i = 3; i < bytes.size(); i += 4)
    for (size_t c = 1; c <= 3; ++c) bytes[i - c] = std::min(bytes[i - c], bytes[i]);
  std::vector<uint8_t> halves(size_t(w) * h * 8);
  for (size_t i = 0; i < halves.size() / 2; ++i) {
    const uint16_t half = floatToHalf(float(int(i * 31 % 41) - 7) / 19.f);
    std::memcpy(halves.data() + i * 2, &half, 2);
  }
  const std::shared_ptr<const RasterImage> images[] = {
      RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, bytes.data(), size_t(w) * 4),
      RasterImage::makeFromPixels(w, h, PixelFormat::kF16, halves.data(), size_t(w) * 8)};
  const gfx::Matrix maps[] = {
      gfx::Matrix::concat(gfx::Matrix::translate(1.25f, -2), gfx::Matrix::scale(4.3f, 3.1f)),
      gfx::Matrix::scale(0.55f, 0.7f),
      gfx::Matrix::concat(gfx::Matrix::translate(30, 20), gfx::Matrix::scale(-3.5f, -2.5f)),
  };
  const gfx::Rect whole = gfx::Rect::makeWH(w, h), part = gfx::Rect::makeLTRB(1.5f, 1, 5, 4.5f);
  for (const auto& image : images)
    for (const gfx::Matrix& map : maps)
      for (const gfx::Rect& src : {whole, part})
        for (auto constraint : {gfx::SrcRectConstraint::kStrict, gfx::SrcRectConstraint::kFast}) {
          const ImageSampler sampler(*image, src, whole, map, gfx::SamplingOptions::mitchell(), constraint);
          ASSERT_TRUE(sampler.valid());
          for (int y = -3; y < 26; ++y) {
            PremulColor row[41];  // a partial last step where a register holds two pixels
            sampler.sampleRow(-4, y, 41, row);
            for (int i = 0; i < 41; ++i) {
              const PremulColor want = sampler.sample(-4 + i, y);
              ASSERT_EQ(std::memcmp(&row[i], &want, sizeof want), 0)
                  << (image->floatTexels() ? "half float" : "rgba") << " at " << -4 + i << "," << y;
            }
          }
        }
}

// Long scaled cubic rows of 8-bit texels, whose texel columns' vertical sums a chunk of pixels
// shares: upscaled (chunks meeting inside a column's reach), downscaled past the span a chunk
// shares (each pixel its own sums) and flipped; each pixel is sample()'s colour, bit for bit.
TEST(ImageSamplerTest, LongScaledCubicRowsEqualTheirPixels) {
  const int w = 600, h = 5;
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 89 % 256);
  for (size_t i = 3; i < bytes.size(); i += 4)
    for (size_t c = 1; c <= 3; ++c) bytes[i - c] = std::min(bytes[i - c], bytes[i]);
  const auto image = RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, bytes.data(), size_t(w) * 4);
  const gfx::Rect whole = gfx::Rect::makeWH(w, h);
  const gfx::Matrix maps[] = {
      gfx::Matrix::concat(gfx::Matrix::translate(-300.25f, 1), gfx::Matrix::scale(3.3f, 2.1f)),
      gfx::Matrix::scale(0.15f, 0.8f),
      gfx::Matrix::concat(gfx::Matrix::translate(150, 9), gfx::Matrix::scale(-0.7f, -1.4f)),
  };
  constexpr int kCount = 151;
  for (const gfx::Matrix& map : maps) {
    const ImageSampler sampler(*image, whole, whole, map, gfx::SamplingOptions::mitchell(),
                               gfx::SrcRectConstraint::kFast);
    ASSERT_TRUE(sampler.valid());
    for (int y = -2; y < 10; ++y) {
      PremulColor row[kCount];
      sampler.sampleRow(-7, y, kCount, row);
      for (int i = 0; i < kCount; ++i) {
        const PremulColor want = sampler.sample(-7 + i, y);
        ASSERT_EQ(std::memcmp(&row[i], &want, sizeof want), 0) << "map " << map[0] << " at " << -7 + i << "," << y;
      }
    }
  }
}

// Long scaled bilinear rows: upscaled, downscaled and flipped, starting left of the image,
// ending in a partial step (the column planes' padding); each pixel is sample()'s colour, bit
// for bit, and linearRow()'s bytes are that colour's (the lanes-* runs repeat it on every
// lower target).
TEST(ImageSamplerTest, LongScaledLinearRowsEqualTheirPixels) {
  const int w = 40, h = 6;
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 97 % 256);
  for (size_t i = 3; i < bytes.size(); i += 4)
    for (size_t c = 1; c <= 3; ++c) bytes[i - c] = std::min(bytes[i - c], bytes[i]);
  const auto image = RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, bytes.data(), size_t(w) * 4);
  const gfx::Rect whole = gfx::Rect::makeWH(w, h);
  const gfx::Matrix maps[] = {
      gfx::Matrix::concat(gfx::Matrix::translate(3.25f, 1), gfx::Matrix::scale(3.3f, 2.1f)),
      gfx::Matrix::scale(0.7f, 0.8f),
      gfx::Matrix::concat(gfx::Matrix::translate(150, 9), gfx::Matrix::scale(-3.7f, -1.4f)),
  };
  constexpr int kCount = 151;
  for (const gfx::Matrix& map : maps) {
    const ImageSampler sampler(*image, whole, whole, map, gfx::SamplingOptions::linear(),
                               gfx::SrcRectConstraint::kFast);
    ASSERT_TRUE(sampler.valid());
    for (int y = -2; y < 12; ++y) {
      PremulColor row[kCount];
      sampler.sampleRow(-7, y, kCount, row);
      const uint8_t* bytes = sampler.linearRow(-7, y, kCount);
      ASSERT_NE(bytes, nullptr);
      for (int i = 0; i < kCount; ++i) {
        const PremulColor want = sampler.sample(-7 + i, y);
        ASSERT_EQ(std::memcmp(&row[i], &want, sizeof want), 0) << "map " << map[0] << " at " << -7 + i << "," << y;
        ASSERT_TRUE(bytesAre(bytes + 4 * i, want)) << "map " << map[0] << " bytes at " << -7 + i << "," << y;
      }
    }
  }
}

// A 45° turn whose map to texels steps by quarters (its inverse is exact), so the fractions
// between texels fall on eighths, 0 and whole texels among them: the weights' branch edges.
const gfx::Matrix kEighthsMap = gfx::Matrix::makeAll(2, -2, 1, 2, 2, -3, 0, 0, 1);
// A turn so small in scale that texel coordinates pass an int's range: the general weights.
const gfx::Matrix kBeyondIntsMap = gfx::Matrix::concat(gfx::Matrix::scale(3e-9f, 3e-9f), gfx::Matrix::rotateDeg(20));
// A skew whose texel positions lie within a few 2^-25 of a texel's: fractions so near 0 or 1
// that a tap's distance (t + 1, 1 − t, 2 − t) rounds onto the edge of its branch.
const gfx::Matrix kTinyFractionsMap = gfx::Matrix::makeAll(33554432, 0, -16777216, 1, 1, 0, 0, 0, 1);

// Rotated and skewed bilinear rows run in float lanes: every target the processor runs gives
// each pixel sample()'s colour, bit for bit, over rows that start left of the image, reach
// past it (the taps clamp at its edges) and end in a partial step.
TEST(ImageSamplerTest, AffineLinearRowsOnEveryTargetEqualTheirPixels) {
  const int w = 9, h = 7;
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 73 % 256);
  for (size_t i = 3; i < bytes.size(); i += 4)
    for (size_t c = 1; c <= 3; ++c) bytes[i - c] = std::min(bytes[i - c], bytes[i]);
  const auto image = RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, bytes.data(), size_t(w) * 4);
  const gfx::Rect whole = gfx::Rect::makeWH(w, h);
  const gfx::Matrix maps[] = {
      gfx::Matrix::concat(gfx::Matrix::translate(6, -2), gfx::Matrix::rotateDeg(31)),
      gfx::Matrix::concat(gfx::Matrix::scale(2.5f, 1.5f), gfx::Matrix::skew(0.4f, -0.2f)),
      kEighthsMap,
      kBeyondIntsMap,
  };
  for (const gfx::Matrix& map : maps) {
    // Image and draw rects alike: the map to texels is the matrix's inverse.
    const ImageSampler sampler(*image, whole, whole, map, gfx::SamplingOptions::linear(),
                               gfx::SrcRectConstraint::kFast);
    ASSERT_TRUE(sampler.valid());
    const gfx::Matrix t = *map.invert();
    const AffineImageRow args{bytes.data(), w, 0, 0, w - 1, h - 1, {t[0], t[1], t[2], t[3], t[4], t[5]}};
    for (::tarvo::lanes::Target target : ::tarvo::lanes::supportedTargets())
      for (int y = -2; y < 30; ++y) {
        PremulColor row[37];
        uint8_t rowBytes[37 * 4];
        imageRowKernels(target).affineLinear(args, -6, y, 37, &row[0].r);
        imageRowKernels(target).affineLinearBytes(args, -6, y, 37, rowBytes);
        for (int i = 0; i < 37; ++i) {
          const PremulColor want = sampler.sample(-6 + i, y);
          ASSERT_EQ(std::memcmp(&row[i], &want, sizeof want), 0)
              << ::tarvo::lanes::targetName(target) << " at " << -6 + i << "," << y;
          ASSERT_TRUE(bytesAre(rowBytes + 4 * i, want))
              << ::tarvo::lanes::targetName(target) << " bytes at " << -6 + i << "," << y;
        }
      }
  }
}

// Rotated and skewed cubic rows (Mitchell and Catmull-Rom) in float lanes: every target
// gives each pixel sample()'s colour, bit for bit, with a strict sub-rectangle clamping the
// taps, over rows that start left of the image, reach past it and end in a partial step;
// sampleRow() takes the same kernel.
TEST(ImageSamplerTest, AffineCubicRowsOnEveryTargetEqualTheirPixels) {
  const int w = 9, h = 7;
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 89 % 256);
  for (size_t i = 3; i < bytes.size(); i += 4)
    for (size_t c = 1; c <= 3; ++c) bytes[i - c] = std::min(bytes[i - c], bytes[i]);
  const auto image = RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, bytes.data(), size_t(w) * 4);
  const gfx::Rect whole = gfx::Rect::makeWH(w, h), part = gfx::Rect::makeLTRB(1.5f, 1, 7, 5.5f);
  const gfx::Matrix maps[] = {
      gfx::Matrix::concat(gfx::Matrix::translate(6, -2), gfx::Matrix::rotateDeg(31)),
      gfx::Matrix::concat(gfx::Matrix::scale(2.5f, 1.5f), gfx::Matrix::skew(0.4f, -0.2f)),
      kEighthsMap,
      kBeyondIntsMap,
      kTinyFractionsMap,
  };
  const gfx::SamplingOptions cubics[] = {gfx::SamplingOptions::mitchell(), gfx::SamplingOptions::cubic(0, 0.5f)};
  for (const gfx::Matrix& map : maps)
    for (const gfx::SamplingOptions& cubic : cubics)
      for (const gfx::Rect& src : {whole, part}) {
        const ImageSampler sampler(*image, src, whole, map, cubic, gfx::SrcRectConstraint::kStrict);
        ASSERT_TRUE(sampler.valid());
        for (int y = -2; y < 30; ++y) {
          PremulColor row[37];
          sampler.sampleRow(-6, y, 37, row);
          for (int i = 0; i < 37; ++i) {
            const PremulColor want = sampler.sample(-6 + i, y);
            ASSERT_EQ(std::memcmp(&row[i], &want, sizeof want), 0) << "sampleRow at " << -6 + i << "," << y;
          }
        }
        if (src.left != 0) continue;  // the kernel's own limits below are the whole image's
        const gfx::Matrix t = *map.invert();
        const AffineImageRow args{bytes.data(), w, 0, 0, w - 1, h - 1, {t[0], t[1], t[2], t[3], t[4], t[5]}};
        for (::tarvo::lanes::Target target : ::tarvo::lanes::supportedTargets())
          for (int y = -2; y < 30; ++y) {
            PremulColor row[37];
            imageRowKernels(target).affineCubic(args, cubic.cubicB, cubic.cubicC, -6, y, 37, &row[0].r);
            for (int i = 0; i < 37; ++i) {
              const PremulColor want = sampler.sample(-6 + i, y);
              ASSERT_EQ(std::memcmp(&row[i], &want, sizeof want), 0)
                  << ::tarvo::lanes::targetName(target) << " at " << -6 + i << "," << y;
            }
          }
      }
}

// The same well inside a larger image, where every lane's sixteen texels lie within the
// limits: the rows whose offsets are taken once for all four rows and whose green and blue are
// weighed where they stand in the word; and a rotated nine-fold upscale, whose neighbouring
// pixels mostly read the same sixteen texels (AVX2 converts them once for the run).
TEST(ImageSamplerTest, AffineCubicRowsInsideAnImageOnEveryTargetEqualTheirPixels) {
  const int w = 48, h = 40;
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 2654435761u >> 24);
  for (size_t i = 3; i < bytes.size(); i += 4)
    for (size_t c = 1; c <= 3; ++c) bytes[i - c] = std::min(bytes[i - c], bytes[i]);
  const auto image = RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, bytes.data(), size_t(w) * 4);
  const gfx::Rect whole = gfx::Rect::makeWH(w, h);
  const gfx::Matrix maps[] = {
      gfx::Matrix::concat(gfx::Matrix::translate(20, -4), gfx::Matrix::rotateDeg(30)),
      gfx::Matrix::concat(gfx::Matrix::scale(1.7f, 1.3f), gfx::Matrix::skew(0.3f, -0.1f)),
      gfx::Matrix::concat(gfx::Matrix::translate(-67, -232),
                          gfx::Matrix::concat(gfx::Matrix::rotateDeg(30), gfx::Matrix::scale(9, 9))),
  };
  for (const gfx::Matrix& map : maps)
    for (const gfx::SamplingOptions& cubic : {gfx::SamplingOptions::mitchell(), gfx::SamplingOptions::cubic(0, 0.5f)}) {
      const ImageSampler sampler(*image, whole, whole, map, cubic, gfx::SrcRectConstraint::kStrict);
      ASSERT_TRUE(sampler.valid());
      const gfx::Matrix t = *map.invert();
      const AffineImageRow args{bytes.data(), w, 0, 0, w - 1, h - 1, {t[0], t[1], t[2], t[3], t[4], t[5]}};
      for (::tarvo::lanes::Target target : ::tarvo::lanes::supportedTargets())
        for (int y = 0; y < 64; ++y) {
          PremulColor row[61];
          imageRowKernels(target).affineCubic(args, cubic.cubicB, cubic.cubicC, 0, y, 61, &row[0].r);
          for (int i = 0; i < 61; ++i) {
            const PremulColor want = sampler.sample(i, y);
            ASSERT_EQ(std::memcmp(&row[i], &want, sizeof want), 0)
                << ::tarvo::lanes::targetName(target) << " at " << i << "," << y;
          }
        }
    }
}

}  // namespace
}  // namespace tarvo::raster
