// Image filters by their numbers: the Gaussian kernel, blur tile modes, arithmetic, blend,
// offset and matrix transform.
#include "raster_fixture.h"

#include "raster/blur_engine.h"
#include "raster/image_filter.h"

#include <cmath>
#include <numeric>

namespace tarvo::raster {
namespace {

using gfx::cmd::ImageFilterKind;

// A fixture image: bounds with one colour per pixel from f.
FilterImage imageOf(const gfx::IRect& bounds, const std::function<PremulColor(int, int)>& f) {
  FilterImage img = FilterImage::make(bounds);
  for (int y = bounds.top; y < bounds.bottom; ++y)
    for (int x = bounds.left; x < bounds.right; ++x) img.ref(x, y) = f(x, y);
  return img;
}

std::shared_ptr<ImageFilterNode> filterNode(ImageFilterKind kind, std::vector<float> numbers,
                                            std::vector<uint32_t> words, size_t inputs) {
  auto n = std::make_shared<ImageFilterNode>();
  n->kind = kind;
  n->numbers = std::move(numbers);
  n->words = std::move(words);
  n->inputs.resize(inputs);
  return n;
}

TEST(ImageFilterTest, GaussianKernelSumsToOneWithThreeSigmaRadius) {
  for (float sigma : {0.5f, 2.f, 10.f}) {
    SCOPED_TRACE(sigma);
    std::vector<float> k = exactKernel(sigma);
    EXPECT_EQ(k.size(), size_t(2 * int(std::ceil(3 * sigma)) + 1));
    double sum = std::accumulate(k.begin(), k.end(), 0.0);
    EXPECT_NEAR(sum, 1.0, 1e-6);
    // Symmetric, largest at the centre, and the Gaussian's own ratio between taps.
    size_t c = k.size() / 2;
    EXPECT_FLOAT_EQ(k[c - 1], k[c + 1]);
    EXPECT_NEAR(k[c + 1] / k[c], std::exp(-1.0 / (2.0 * sigma * sigma)), 1e-5);
  }
  EXPECT_EQ(exactKernel(0.01f), std::vector<float>{1.f});
  // Filter reaches are capped as device sigmas are.
  EXPECT_EQ(gaussianRadius(0.f), 0);
  EXPECT_EQ(gaussianRadius(1e30f), int(std::ceil(3 * kMaxDeviceSigma)));
}

// One bright column at the right edge of a 4-wide strip: each tile mode folds the kernel's
// reach past the edge differently.
TEST(ImageFilterTest, BlurTileModesFoldTheEdges) {
  FilterImage strip = imageOf(gfx::IRect::makeWH(4, 1), [](int x, int) {
    return x == 3 ? PremulColor{1, 1, 1, 1} : PremulColor{0, 0, 0, 1};
  });
  std::vector<float> k = exactKernel(1.f);  // radius 3
  auto expected = [&](Tile tile, int x) {
    double sum = 0;
    for (int i = -3; i <= 3; ++i) {
      int t = tileTexel(x + i, 4, tile);
      if (t == 3) sum += k[size_t(i + 3)];
    }
    return float(sum);
  };
  for (Tile tile : {Tile::kClamp, Tile::kRepeat, Tile::kMirror, Tile::kDecal}) {
    SCOPED_TRACE(int(tile));
    // Every tile mode reaches the kernel's radius past the input and stops there, as
    // Skia's blur does, however much more can be seen.
    const gfx::IRect limit = gfx::IRect::makeLTRB(-20, -5, 30, 5);
    for (const gfx::IRect* seen : {static_cast<const gfx::IRect*>(nullptr), &limit}) {
      FilterImage out = blurImage(strip, 1.f, 0.f, tile, nullptr, seen);
      EXPECT_EQ(out.bounds, gfx::IRect::makeLTRB(-3, 0, 7, 1));
      // Blurred in bytes: within half a level of the exact sum of the tiled input.
      for (int x = -3; x < 7; ++x) EXPECT_NEAR(out.at(x, 0).r, expected(tile, x), 0.5f / 255 + 1e-6f) << x;
    }
    // Less to be seen cuts the output to it.
    const gfx::IRect narrow = gfx::IRect::makeLTRB(1, -5, 5, 5);
    EXPECT_EQ(blurImage(strip, 1.f, 0.f, tile, nullptr, &narrow).bounds, gfx::IRect::makeLTRB(1, 0, 5, 1));
  }
  // Repeat wraps the bright column round to the left edge; clamp does not.
  EXPECT_GT(blurImage(strip, 1.f, 0.f, Tile::kRepeat, nullptr).at(0, 0).r, 0.2f);
  EXPECT_LT(blurImage(strip, 1.f, 0.f, Tile::kClamp, nullptr).at(0, 0).r, 0.01f);
}

TEST(ImageFilterTest, ArithmeticBlendOffsetAndTransform) {
  const gfx::IRect bounds = gfx::IRect::makeWH(3, 2);
  const gfx::IRect limit = gfx::IRect::makeLTRB(-50, -50, 50, 50);
  FilterImage source = imageOf(bounds, [](int x, int y) {
    float a = 0.25f + 0.25f * x;
    return PremulColor{a * 0.5f, a * (y ? 1.f : 0.f), 0, a};
  });
  // Background: the source offset by (1, 0); foreground: the source.
  auto offset = filterNode(ImageFilterKind::kOffset, {1, 0}, {}, 1);
  auto arithmetic = filterNode(ImageFilterKind::kArithmetic, {0, 1, 0, 0}, {1}, 2);
  arithmetic->inputs[0] = offset;
  FilterImage out = applyImageFilter(*arithmetic, source, gfx::Matrix(), limit, nullptr);
  for (int y = 0; y < 2; ++y)
    for (int x = -1; x < 5; ++x) {
      PremulColor want = source.at(x, y), got = out.at(x, y);
      EXPECT_NEAR(got.r, want.r, 1e-6f);
      EXPECT_NEAR(got.g, want.g, 1e-6f);
      EXPECT_NEAR(got.a, want.a, 1e-6f);
    }
  // 1 − fg makes colour exceed alpha (0.875 against 0.75 at the origin); enforced
  // premultiplication clamps it to alpha, and without it the colour stays.
  auto inverted = filterNode(ImageFilterKind::kArithmetic, {0, -1, 0, 1}, {1}, 2);
  PremulColor c = applyImageFilter(*inverted, source, gfx::Matrix(), limit, nullptr).at(0, 0);
  EXPECT_FLOAT_EQ(c.a, 0.75f);
  EXPECT_FLOAT_EQ(c.r, 0.75f);
  inverted->words[0] = 0;
  EXPECT_FLOAT_EQ(applyImageFilter(*inverted, source, gfx::Matrix(), limit, nullptr).at(0, 0).r, 0.875f);
  // Blend src-over of the source over its offset copy.
  auto over = filterNode(ImageFilterKind::kBlend, {}, {uint32_t(gfx::BlendMode::kSrcOver)}, 2);
  over->inputs[0] = offset;
  FilterImage blended = applyImageFilter(*over, source, gfx::Matrix(), limit, nullptr);
  EXPECT_EQ(blended.bounds, gfx::IRect::makeWH(4, 2));
  PremulColor f = source.at(1, 1), b = source.at(0, 1), o = blended.at(1, 1);
  EXPECT_NEAR(o.a, f.a + b.a * (1 - f.a), 1e-6f);
  // Offsets scale with the matrix: (1, 0) under a scale of 3 moves three pixels.
  FilterImage moved = applyImageFilter(*offset, source, gfx::Matrix::scale(3, 3), limit, nullptr);
  EXPECT_EQ(moved.bounds, gfx::IRect::makeLTRB(3, 0, 6, 2));
  // A matrix transform of 2× (nearest) doubles the image's bounds.
  auto twice = filterNode(ImageFilterKind::kMatrixTransform, {2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0}, {0, 0, 0}, 1);
  FilterImage big = applyImageFilter(*twice, source, gfx::Matrix(), limit, nullptr);
  EXPECT_EQ(big.bounds, gfx::IRect::makeWH(6, 4));
  EXPECT_FLOAT_EQ(big.at(5, 3).a, source.at(2, 1).a);
  // Nothing reaches beyond the limit.
  FilterImage limited = applyImageFilter(*twice, source, gfx::Matrix(), gfx::IRect::makeWH(4, 4), nullptr);
  EXPECT_EQ(limited.bounds, gfx::IRect::makeWH(4, 4));
}

// Dilation and erosion equal the largest and smallest value over the box around each pixel
// (transparent outside the input), for radii across, down and both.
TEST(ImageFilterTest, MorphologyTakesTheExtremesOfTheBox) {
  const gfx::IRect bounds = gfx::IRect::makeLTRB(2, 1, 9, 7);
  const gfx::IRect limit = gfx::IRect::makeLTRB(-20, -20, 40, 40);
  FilterImage source = imageOf(bounds, [](int x, int y) {
    const float a = float((x * 7 + y * 13) % 11) / 10.f;
    return PremulColor{a * float(x % 3) / 2, a * 0.5f, 0, a};
  });
  struct Case {
    float rx, ry;
    bool dilate;
  } cases[] = {{1, 0, true}, {0, 2, true}, {2, 1, true}, {1, 0, false}, {2, 1, false}, {3, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rx) + " " + std::to_string(c.ry) + (c.dilate ? " dilate" : " erode"));
    auto node = filterNode(ImageFilterKind::kMorphology, {c.rx, c.ry}, {c.dilate ? 1u : 0u}, 1);
    FilterImage out = applyImageFilter(*node, source, gfx::Matrix(), limit, nullptr);
    const int rx = int(c.rx), ry = int(c.ry);
    const gfx::IRect want =
        c.dilate ? gfx::IRect::makeLTRB(bounds.left - rx, bounds.top - ry, bounds.right + rx, bounds.bottom + ry)
                 : bounds;
    EXPECT_EQ(out.bounds, want);
    for (int y = want.top; y < want.bottom; ++y)
      for (int x = want.left; x < want.right; ++x) {
        float best[4] = {c.dilate ? 0.f : 1.f, c.dilate ? 0.f : 1.f, c.dilate ? 0.f : 1.f, c.dilate ? 0.f : 1.f};
        for (int j = -ry; j <= ry; ++j)
          for (int i = -rx; i <= rx; ++i) {
            const PremulColor p = source.at(x + i, y + j);
            for (int k = 0; k < 4; ++k)
              best[k] = c.dilate ? std::max(best[k], (&p.r)[k]) : std::min(best[k], (&p.r)[k]);
          }
        const PremulColor got = out.at(x, y);
        for (int k = 0; k < 4; ++k) ASSERT_FLOAT_EQ((&got.r)[k], best[k]) << x << "," << y << " channel " << k;
      }
  }
  // Radii scale with the matrix and are held at the limit for huge numbers.
  auto wide = filterNode(ImageFilterKind::kMorphology, {1e9f, 0.5f}, {1u}, 1);
  FilterImage held = applyImageFilter(*wide, source, gfx::Matrix::scale(2, 2), limit, nullptr);
  EXPECT_EQ(held.bounds, gfx::IRect::makeLTRB(-20, 0, 40, 8));
}

// Each pixel takes the colour found scale·(channel − ½) away (nearest texel), the channels
// of the displacement read unpremultiplied; the output reaches half the scale beyond the colour.
TEST(ImageFilterTest, DisplacementMovesBySelectedChannels) {
  const gfx::IRect limit = gfx::IRect::makeLTRB(-20, -20, 40, 40);
  // Half transparent, so unpremultiplying doubles the channels back to x/8 and y/8.
  FilterImage source = imageOf(gfx::IRect::makeWH(8, 8), [](int x, int y) {
    return PremulColor{float(x) / 16, float(y) / 16, 0, 0.5f};
  });
  // Both inputs are the source: red moves across by 4·(x/8 − ½), green down likewise.
  auto node = filterNode(ImageFilterKind::kDisplacement, {4}, {0, 1}, 2);
  FilterImage out = applyImageFilter(*node, source, gfx::Matrix(), limit, nullptr);
  EXPECT_EQ(out.bounds, gfx::IRect::makeLTRB(-2, -2, 10, 10));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const float px = float(x) + 0.5f + 4 * (float(x) / 8 - 0.5f);
      const float py = float(y) + 0.5f + 4 * (float(y) / 8 - 0.5f);
      const PremulColor want = source.at(int(std::floor(px)), int(std::floor(py)));
      EXPECT_FLOAT_EQ(out.at(x, y).r, want.r) << x << "," << y;
      EXPECT_FLOAT_EQ(out.at(x, y).g, want.g) << x << "," << y;
    }
  // Where the displacement is transparent the move is −scale/2: two to the left and up.
  EXPECT_FLOAT_EQ(out.at(9, 9).a, source.at(7, 7).a);
}

}  // namespace
}  // namespace tarvo::raster
