// Image taps (the lane form of an image shader's samples) against the shader's generic
// sample-at-a-time path.
#include "raster/image_taps.h"
#include "raster/shading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tarvo::raster {
namespace {

// Checks that ImageTaps and ShaderContext, built from one ShaderNode, produce the same colours.
// The first test runs each combination of image format, tile pair, filter and local map through
// both, comparing single points, the child function, the grid form where there is one, and whole
// pixel rows. The second test changes one property of a plain image node at a time to see when
// make() refuses. Equality is by bytes, so 0 and -0 differ while NaNs with the same bits match.
bool sameBits(const PremulColor& a, const PremulColor& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// std::to_string prints six decimals, so colours that differ only in their lowest bits can read
// alike in a failure message.
std::string describe(const PremulColor& c) {
  return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " " + std::to_string(c.a);
}

std::shared_ptr<const RasterImage> imageOf(PixelFormat format, int w, int h) {
  std::vector<uint8_t> bytes(size_t(w) * h * size_t(bytesPerPixel(format)));
  if (format == PixelFormat::kF16) {
    // Signed and beyond-one values, as a half-float image keeps them.
    for (size_t i = 0; i < bytes.size() / 2; ++i) {
      // i * 37 % 41 runs over 0 to 40, so the values lie between -12/23 (about -0.52) and 28/23
      // (about 1.22); i = 1 gives 25/23. The cast to int comes before the subtraction because
      // size_t would wrap below zero.
      const uint16_t half = floatToHalf(float(int(i * 37 % 41) - 12) / 23.f);
      std::memcpy(bytes.data() + i * 2, &half, 2);
    }
  } else {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 73 % 256);
    // Colour bytes are capped at their pixel's alpha. The third pixel starts as 72, 145, 218 with
    // alpha 35 and becomes 35 in all four bytes.
    if (format == PixelFormat::kRGBA8888)
      for (size_t i = 3; i < bytes.size(); i += 4)
        for (size_t c = 1; c <= 3; ++c) bytes[i - c] = std::min(bytes[i - c], bytes[i]);  // premultiplied
  }
  return RasterImage::makeFromPixels(w, h, format, bytes.data(), size_t(w) * size_t(bytesPerPixel(format)));
}

// Every tile pair, both filters, 8-bit, float and alpha-only images, under maps that
// translate, scale, rotate and flip: the taps give the generic path's colour bit for bit at
// points inside, on texel edges and centres, far outside and at huge coordinates; rows give
// their pixel centres' colours, and the shader's own rows (which take the taps) agree.
TEST(ImageTapsTest, TapsGiveTheGenericSamplesColours) {
  const struct {
    const char* name;
    PixelFormat format;
  } images[] = {{"rgba", PixelFormat::kRGBA8888}, {"half float", PixelFormat::kF16}, {"alpha only", PixelFormat::kA8}};
  // The first mode is for x and the second for y. Over the six pairs each of the four modes
  // appears on both axes, and the mixed pairs would show the axes being swapped.
  const Tile tilePairs[][2] = {{Tile::kClamp, Tile::kClamp},   {Tile::kRepeat, Tile::kMirror},
                               {Tile::kDecal, Tile::kClamp},   {Tile::kMirror, Tile::kDecal},
                               {Tile::kRepeat, Tile::kRepeat}, {Tile::kClamp, Tile::kDecal}};
  const gfx::SamplingOptions samplings[] = {gfx::SamplingOptions::nearest(), gfx::SamplingOptions::linear()};
  const gfx::Matrix rotation =
      gfx::Matrix::concat(gfx::Matrix::translate(2.25f, -1.5f),
                          gfx::Matrix::concat(gfx::Matrix::rotateDeg(30), gfx::Matrix::scale(0.7f, 1.3f)));
  const struct {
    const char* name;
    gfx::Matrix local;
  } maps[] = {{"identity", gfx::Matrix()},
              {"translate", gfx::Matrix::translate(0.5f, -3.25f)},
              {"scale down", gfx::Matrix::concat(gfx::Matrix::translate(-1.f, 2.f), gfx::Matrix::scale(0.37f, 2.9f))},
              {"rotate", rotation},
              {"flip", gfx::Matrix::scale(-1.5f, -1.f)}};
  const PremulColor paint{0.2f, 0.4f, 0.1f, 0.8f};
  std::vector<std::pair<float, float>> points;
  // Both steps are exact in binary, so the sums gather no rounding error and land exactly on whole
  // and half coordinates. The sweep gives 31 rows of 44 points.
  for (float y = -9.f; y <= 14.f; y += 0.75f)
    for (float x = -11.f; x <= 16.f; x += 0.625f) points.push_back({x, y});
  // 3.5e9 is beyond the range of a 32-bit signed int, so a coordinate has to be limited before any
  // conversion to one. Each value is tried on x and on y separately.
  for (float big : {1e6f, -1e6f, 3.5e9f, -3.5e9f}) points.push_back({big, 1.5f}), points.push_back({2.5f, big});

  for (const auto& im : images) {
    auto image = imageOf(im.format, 5, 4);
    ASSERT_TRUE(image) << im.name;
    for (const auto& tiles : tilePairs)
      for (const auto& sampling : samplings)
        for (const auto& map : maps) {
          ShaderNode node;
          node.kind = gfx::cmd::ShaderKind::kImage;
          node.image = image;
          node.tile = tiles[0];
          node.tileY = tiles[1];
          node.sampling = sampling;
          node.local = map.local;
          const std::string label =
              std::string(im.name) + ", tiles " + std::to_string(int(tiles[0])) + "/" + std::to_string(int(tiles[1])) +
              ", " + (sampling.filter == gfx::FilterMode::kLinear ? "linear" : "nearest") + ", " + map.name;
          auto context = ShaderContext::make(node, gfx::Matrix(), paint);
          ASSERT_TRUE(context) << label;
          // The taps are handed the inverse of the local map, while the context above gets the
          // node's map and an identity matrix. Each map in the list must be invertible, since the
          // result is dereferenced unchecked.
          auto taps = ImageTaps::make(node, *map.local.invert(), paint);
          ASSERT_TRUE(taps) << label;
          int mismatches = 0;
          for (auto [x, y] : points) {
            const PremulColor want = context->sample(x, y), got = taps->at(x, y);
            // The count rises only on a mismatch, and reporting stops after three for each
            // combination.
            if (!sameBits(got, want) && ++mismatches <= 3)
              ADD_FAILURE() << label << " at (" << x << ", " << y << "): " << describe(got) << " want "
                            << describe(want);
            const effects::float4 child = ImageTaps::childSample(&*taps, {x, y});
            const effects::float4 bound = taps->childFunction()(&*taps, {x, y});
            EXPECT_TRUE(sameBits({child.r, child.g, child.b, child.a}, got)) << label;
            EXPECT_TRUE(sameBits({bound.r, bound.g, bound.b, bound.a}, got)) << label;
          }
          // The grid form: linear, clamped colour taps under a map without rotation
          // have it, and each of its samples is the point's own to the bit.
          const bool gridded = sampling.filter == gfx::FilterMode::kLinear && tiles[0] == Tile::kClamp &&
                               tiles[1] == Tile::kClamp && im.format != PixelFormat::kA8 &&
                               std::string(map.name) != "rotate";
          EXPECT_EQ(taps->childGrid() != nullptr, gridded) << label;
          if (const ImageTaps::ChildGrid grid = taps->childGrid()) {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            // The point list must keep at least 200 entries for this range to be valid.
            std::vector<std::pair<float, float>> centres(points.begin(), points.begin() + 200);
            centres.push_back({1e6f, -2.5f});
            // A NaN coordinate can be checked because sameBits compares bytes; a float comparison
            // would fail on any NaN result.
            centres.push_back({nan, 1.f});
            for (auto [x, y] : centres) {
              // The last gap is 1.1605 where the others are 1.3395, so a grid that assumed even
              // spacing would fail.
              const float xs[4] = {x - 1.3395f, x, x + 1.3395f, x + 2.5f};
              const float ys[3] = {y - 1.3395f, y, y + 1.3395f};
              effects::float4 out[12];
              grid(&*taps, xs, 4, ys, 3, out);
              for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 4; ++i) {
                  const effects::float4 one = taps->childFunction()(&*taps, {xs[i], ys[j]});
                  // The grid is stored row by row, four samples to a row: i = 1, j = 2 is out[9].
                  const effects::float4& g = out[j * 4 + i];
                  EXPECT_TRUE(sameBits({g.r, g.g, g.b, g.a}, {one.r, one.g, one.b, one.a}))
                      << label << " grid about (" << x << ", " << y << ") at " << i << "," << j;
                }
            }
          }
          for (int y = -3; y < 8; ++y) {
            PremulColor row[19], shaded[19];
            // 19 pixels from x = -6 reach past both sides of the 5-wide image under the identity
            // map, and 19 is no multiple of 4 or 8, so groups of those sizes leave a remainder.
            taps->row(-6, y, 19, row);
            context->sampleRow(-6, y, 19, shaded);
            for (int i = 0; i < 19; ++i) {
              const PremulColor want = context->at(-6 + i, y);
              EXPECT_TRUE(sameBits(row[i], want) && sameBits(shaded[i], want))
                  << label << " row " << y << " column " << i << ": " << describe(row[i]) << " want " << describe(want);
            }
          }
        }
  }
}

// Only image shaders without perspective and cubic sampling have taps.
TEST(ImageTapsTest, OtherShadersHaveNone) {
  auto image = imageOf(PixelFormat::kRGBA8888, 3, 3);
  ShaderNode node;
  node.kind = gfx::cmd::ShaderKind::kImage;
  node.image = image;
  // The accepted case comes first, so each refusal below is down to the one property changed.
  EXPECT_TRUE(ImageTaps::make(node, gfx::Matrix(), {}));
  const gfx::Matrix perspective = gfx::Matrix::makeAll(1, 0, 0, 0, 1, 0, 0.01f, 0, 1);
  EXPECT_FALSE(ImageTaps::make(node, perspective, {}));
  node.sampling = gfx::SamplingOptions::mitchell();
  EXPECT_FALSE(ImageTaps::make(node, gfx::Matrix(), {}));
  // The cubic sampling is cleared before the kind changes; otherwise it could be the cause of the
  // last refusal. The node still holds its image, so the kind alone must rule it out.
  node.sampling = {};
  node.kind = gfx::cmd::ShaderKind::kLinear;
  EXPECT_FALSE(ImageTaps::make(node, gfx::Matrix(), {}));
}

}  // namespace
}  // namespace tarvo::raster
