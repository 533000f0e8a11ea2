// Blurred backdrops through the raster device: scratch surfaces and their sizes, the padded
// and plain blurs, the level pyramid's sizes and atlas, the variable blur's refusals and mask
// cache, blur disposal, and the symbol coverage renderer with its cache scopes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gfx/paint.h"
#include "gfx/surface.h"
#include "glass/blur_scratch.h"
#include "glass/glass_state.h"
#include "glass/level_pyramid.h"
#include "glass/symbol_coverage.h"
#include "glass/tests/glass_test_support.h"
#include "glass/tests/glass_device_fixture.h"
#include "glass/tests/test_photograph.h"
#include "raster/tests/raster_fixture.h"

namespace tarvo::render::glass {
namespace {

// Adds surfaces, plain images and pixel reading to the device fixture. Its tests draw through the
// inherited backend and library, and look at the inherited messages to learn why an effect failed
// to build.
class BlurTest : public testing::GlassDeviceTest {
 protected:
  gfx::Ref<gfx::Surface> surface(int w, int h) { return gfx::Surface::makeRaster(&backend, w, h); }
  // The colour is copied as it lies in memory, so on a little-endian machine the low byte is red:
  // 0xff3080c0 gives the bytes c0, 80, 30, ff. This is the reverse of gfx::Color, whose 0xff102030
  // has red 0x10.
  static gfx::Ref<gfx::Image> solid(int w, int h, std::uint32_t rgba) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) std::memcpy(&px[i], &rgba, 4);
    return gfx::Image::makeFromRGBA(w, h, std::move(px));
  }
  // An image's premultiplied RGBA bytes.
  std::vector<std::uint8_t> pixels(const gfx::Ref<gfx::Image>& image) {
    // An image is read by drawing it on a surface of its own size. Source mode copies its texels
    // unblended, so partly transparent ones keep their values.
    auto s = surface(image->width(), image->height());
    gfx::Paint copy;
    copy.setBlendMode(gfx::BlendMode::kSrc);
    s->getCanvas()->drawImage(image.get(), 0, 0, {}, &copy);
    std::vector<std::uint8_t> out(std::size_t(image->width()) * image->height() * 4);
    EXPECT_TRUE(s->readPixels(gfx::IRect::makeWH(image->width(), image->height()), gfx::ColorType::kRGBA8888,
                              out.data(), std::size_t(image->width()) * 4));
    return out;
  }
  // Reads a surface in place, without the copying draw that an image needs. The rows come out
  // tightly packed, width × 4 bytes apart, as in the other overload.
  std::vector<std::uint8_t> pixels(gfx::Surface& s) {
    std::vector<std::uint8_t> out(std::size_t(s.width()) * s.height() * 4);
    EXPECT_TRUE(s.readPixels(gfx::IRect::makeWH(s.width(), s.height()), gfx::ColorType::kRGBA8888, out.data(),
                             std::size_t(s.width()) * 4));
    return out;
  }
};

TEST(BlurScratchTest, SizesKeysAndHandles) {
  // The expected sizes are powers of two from 64 to 512 and multiples of 128 above that: 300 goes
  // up to 512, 513 to 640, and 1170 to 10 × 128 = 1280. A size that already fits, such as 64 or
  // 256, stays as it is.
  const int sizes[][2] = {{1, 64}, {64, 64}, {65, 128}, {256, 256}, {300, 512}, {513, 640}, {1170, 1280}};
  for (const auto& s : sizes) EXPECT_EQ(scratchDimension(s[0]), s[1]) << s[0];
  const struct {
    // The key is ten times sigma, rounded: 1.25 gives 12.5 and then 13, 16.44 gives 164. Sigmas
    // below 0.05 and negative ones share the key 0.
    double sigma;
    std::int32_t key;
  } keys[] = {{1.25, 13}, {0.05, 1}, {0.04, 0}, {-3, 0}, {4, 40}, {16.44, 164}};
  for (const auto& k : keys) EXPECT_EQ(blurFilterKey(k.sigma), k.key) << k.sigma;
  const struct {
    // Fractions are cut off, so 7.9 is handle 7. Negative values and NaN become 0, and values past
    // 32 bits stop at the greatest handle instead of wrapping: 5e9 gives 0xffffffff.
    double value;
    std::uint32_t handle;
  } handles[] = {{-1, 0}, {-0.5, 0}, {std::nan(""), 0}, {7.9, 7}, {4294967295.0, 0xffffffffu}, {5e9, 0xffffffffu}};
  for (const auto& h : handles) EXPECT_EQ(handleFromDouble(h.value), h.handle) << h.value;
}

TEST_F(BlurTest, ANinthScratchSizeDropsTheLeastRecentlyUsed) {
  auto source = surface(8, 8), other = surface(8, 8);
  ScratchSurfaces scratch;
  // Plain addresses for comparing. The scratch list owns the surfaces, so made[1] must not be
  // followed once it has been dropped.
  std::vector<gfx::Surface*> made;
  for (int i = 1; i <= 8; ++i) made.push_back(scratch.surface(*source, 64, 64 * i).get());
  // Asked again, the first is the same surface and no longer the least recently used.
  EXPECT_EQ(scratch.surface(*source, 64, 64).get(), made[0]);
  EXPECT_EQ(scratch.surface(*source, 64, 64)->colorType(), gfx::ColorType::kRGBA8888);
  // The ninth size. The first was asked for again just before, which leaves the second, made[1],
  // as the one unused for longest.
  scratch.surface(*source, 64, 64 * 9);
  ASSERT_EQ(scratch.entries().size(), 8u);
  for (const auto& e : scratch.entries()) EXPECT_NE(e.surface.get(), made[1]);
  // Another source of the same size has its own; disposing a source forgets only its own.
  EXPECT_NE(scratch.surface(*other, 64, 64).get(), made[0]);
  scratch.mark(7);
  // The list was full with eight sizes of source, so the request for other pushed one of them out.
  // Disposing source drops the seven that remain, leaves the one of other and takes back the mark
  // on handle 7.
  scratch.dispose(source.get(), 7);
  ASSERT_EQ(scratch.entries().size(), 1u);
  EXPECT_EQ(scratch.entries()[0].source.get(), other.get());
  EXPECT_FALSE(scratch.marked(7));
  EXPECT_EQ(scratch.blurFilter(40).get(), scratch.blurFilter(40).get());
  // Asking twice for key 40, which is sigma 4, builds one filter and shares it.
  EXPECT_EQ(scratch.filterCount(), 1u);
}

// Pads filled from the clamped edge keep a uniform region uniform; without them its edges
// take in transparent pixels and darken.
TEST_F(BlurTest, PaddedBlurKeepsTheRegionsEdgesFromDarkening) {
  auto key = surface(8, 8);
  ScratchSurfaces scratch;
  auto image = solid(10, 5, 0xff3080c0u);
  // The 10 × 5 image at scale 2 fills the 20 × 10 region exactly. With 8 of padding on every side
  // the blur works on 36 × 26, and the pads are cut off again, as the size checks below confirm.
  auto padded = blurPadded(scratch, 20, 10, 8, 8, 8, 8, key.get(), image.get(), 1.5, 2);
  ASSERT_TRUE(padded);
  ASSERT_EQ(padded->width(), 20);
  ASSERT_EQ(padded->height(), 10);
  const auto px = pixels(padded);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    // The low byte of 0xff3080c0 is red, hence 0xc0 first. Colours may be off by one from
    // rounding, but alpha must be exactly 255, since any transparent pixel taken in would lower
    // it.
    EXPECT_NEAR(px[i], 0xc0, 1);
    EXPECT_NEAR(px[i + 1], 0x80, 1);
    EXPECT_NEAR(px[i + 2], 0x30, 1);
    EXPECT_EQ(px[i + 3], 255);
  }
  // Without pads a corner pixel has three of the four quarters around it outside the image, so its
  // alpha falls well below 200.
  const auto bare = pixels(blurPadded(scratch, 20, 10, 0, 0, 0, 0, key.get(), image.get(), 1.5, 2));
  EXPECT_LT(bare[3], 200) << "the corner without pads takes in the transparent outside";
  EXPECT_EQ(scratch.entries().size(), 1u) << "both regions fit one 64 × 64 scratch surface";
}

TEST_F(BlurTest, BlursRefuseWhatTheyCannotDraw) {
  auto key = surface(8, 8);
  ScratchSurfaces scratch;
  auto image = solid(4, 4, 0xffffffffu);
  // One thing is wrong in each of these calls: an empty width, a scale of 0, negative pads, no key
  // surface, an empty height, no image. All of them answer null instead of trapping.
  EXPECT_FALSE(blurPadded(scratch, 0, 4, 1, 1, 1, 1, key.get(), image.get(), 2, 1));
  EXPECT_FALSE(blurPadded(scratch, 4, 4, 1, 1, 1, 1, key.get(), image.get(), 2, 0));
  // Two pads of -3 along one side take 6 from a length of 4, so nothing is left to draw.
  EXPECT_FALSE(blurPadded(scratch, 4, 4, -3, 1, -3, 1, key.get(), image.get(), 2, 1));
  EXPECT_FALSE(blurPadded(scratch, 4, 4, 1, 1, 1, 1, nullptr, image.get(), 2, 1));
  EXPECT_FALSE(blurPlain(scratch, 4, 0, key.get(), image.get(), 2));
  EXPECT_FALSE(blurPlain(scratch, 4, 4, key.get(), nullptr, 2));
  // The 3 × 2 region is smaller than the 4 × 4 image, so the result takes its size from the region
  // and not from the image.
  auto plain = blurPlain(scratch, 3, 2, key.get(), image.get(), 0);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->width(), 3);
  EXPECT_EQ(plain->height(), 2);
  for (std::uint8_t v : pixels(plain)) EXPECT_EQ(v, 255) << "sigma 0 copies the image";
}

TEST(LevelPyramidTest, LevelSizesHalveUntilOnePixel) {
  using Sizes = std::vector<std::array<int, 2>>;
  // Each side is halved and rounded down but never goes below 1: 3 becomes 1 and stays there while
  // 10 goes on to 5, 2 and 1. The list ends with the first level of 1 × 1.
  EXPECT_EQ(pyramidLevelSizes(10, 3), (Sizes{{10, 3}, {5, 1}, {2, 1}, {1, 1}}));
  EXPECT_EQ(pyramidLevelSizes(1, 1), (Sizes{{1, 1}}));
  EXPECT_EQ(pyramidLevelSizes(48, 32), (Sizes{{48, 32}, {24, 16}, {12, 8}, {6, 4}, {3, 2}, {1, 1}}));
  // 8192 halved 11 times is 4, so here the limit on the number of levels ends the list before a
  // level of one pixel is reached.
  const Sizes big = pyramidLevelSizes(8192, 8192);
  ASSERT_EQ(big.size(), 12u) << "levels stop after level 11";
  EXPECT_EQ(big.back(), (std::array<int, 2>{4, 4}));
}

TEST_F(BlurTest, PyramidPacksItsLevelsIntoTheAtlas) {
  auto key = surface(8, 8);
  SurfacePool pool;
  auto source = gfx::ImageShader::make(solid(96, 64, 0xff4080ffu), gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                       gfx::SamplingOptions::linear());
  LevelPyramid p;
  // The numbers in braces are the downsample's origin, factor and offset. The factor of 2 takes
  // the 96 × 64 source to a first level of 48 × 32.
  buildLevelPyramid(p, library, pool, *key, source, {0, 0, 2, 0.5}, 48, 32, 12, gfx::TileMode::kClamp);
  ASSERT_FALSE(p.empty()) << (messages.empty() ? "" : messages[0]);
  EXPECT_EQ(p.count, 6);
  EXPECT_EQ(p.level0->width(), 48);
  // Level 0 has an image of its own. Levels 1 to 5 stand side by side in the atlas, which gives a
  // width of 46 and the height of level 1, the tallest of them.
  EXPECT_EQ(p.atlas->width(), 24 + 12 + 6 + 3 + 1);
  EXPECT_EQ(p.atlas->height(), 16);
  // Each entry is x, y, width and height. Level 0 starts at the origin because it lies in its own
  // image, and so does level 1 as the first in the atlas. Entries past the last level hold 0, 0,
  // 1, 1 and do not repeat level 5's place.
  const std::array<double, 4> table[] = {{0, 0, 48, 32}, {0, 0, 24, 16}, {24, 0, 12, 8}, {36, 0, 6, 4},
                                         {42, 0, 3, 2},  {45, 0, 1, 1},  {0, 0, 1, 1}};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(p.table[k], table[k]) << k;
  EXPECT_EQ(p.table[11], table[6]);
  // A uniform source stays uniform in every level (the resample's weights sum to one); the
  // atlas outside the levels stays transparent.
  const auto atlas = pixels(p.atlas);
  // 46 is the atlas width checked above; a change to the level sizes has to change it here too.
  const auto at = [&](int x, int y) { return &atlas[(std::size_t(y) * 46 + x) * 4]; };
  // One or two texels from each level in the atlas, most on a level's last row or column, where a
  // wrong size or position would show first: 23, 15 is the last texel of the 24 × 16 level.
  for (auto [x, y] : {std::pair{0, 0}, {23, 15}, {30, 7}, {40, 3}, {44, 1}, {45, 0}}) {
    EXPECT_NEAR(at(x, y)[0], 0xff, 1) << x << "," << y;
    EXPECT_NEAR(at(x, y)[2], 0x40, 1) << x << "," << y;
    EXPECT_EQ(at(x, y)[3], 255) << x << "," << y;
  }
  // Level 2 covers rows 0 to 7 from column 24, so this texel lies directly below it.
  EXPECT_EQ(at(30, 8)[3], 0);
  // At most three levels.
  buildLevelPyramid(p, library, pool, *key, source, {0, 0, 2, 0.5}, 48, 32, 3, gfx::TileMode::kClamp);
  // The pyramid is rebuilt in the same object. Entry 3 described a real level before and must be
  // back to the filler value, or the shader could read a level that no longer exists.
  EXPECT_EQ(p.count, 3);
  EXPECT_EQ(p.table[3], table[6]);
}

// The level downsample drawn in the source mode (its rows stored as bytes where every tap
// stands on a texel centre) gives the bytes it gives source-over a transparent surface (its
// float colours, clamped and rounded), whatever the surface held: on and off texel centres,
// a decal edge inside the draw, rows wider than one shading chunk, a BGRA surface, a draw
// that starts inside the surface, and texels whose colour exceeds their alpha.
TEST_F(BlurTest, DownsampleInTheSourceModeGivesTheColoursBytes) {
  // This test uses the effect set directly, without a pyramid or blur that would build it, so it
  // builds the set itself if needed.
  if (!library.set(ShapeFamily::kContinuous).built) library.buildContinuousSet();
  const ShapeEffectSet& set = library.set(ShapeFamily::kContinuous);
  ASSERT_TRUE(set.downsample) << (messages.empty() ? "" : messages[0]);
  // A fixed seed gives the same bytes on every run, and the unsigned arithmetic wraps by
  // definition. The four bytes of a texel are unrelated, so many colours exceed their alpha, which
  // a proper premultiplied image never has.
  const auto noise = [](int w, int h) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    std::uint32_t state = 99;
    for (auto& b : px) b = std::uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    return gfx::Image::makeFromRGBA(w, h, std::move(px));
  };
  const auto photo = [](int w, int h) { return gfx::Image::makeFromRGBA(w, h, testing::makePhotograph(w, h)); };
  // The sizes are picked for their edges. In the case past the image's border, 61 columns at a
  // factor of 2 reach to about 121 in an image 117 wide, so the last taps fall outside, where the
  // decal mode gives transparent.
  const struct {
    const char* name;
    gfx::Ref<gfx::Image> image;
    std::array<double, 4> uniforms;  // origin x, y, f, o
    gfx::IRect area;                 // drawn, in a surface of its right and bottom
    gfx::ColorType type;
  } cases[] = {
      {"by two on centres", photo(120, 60), {0, 0, 2, 0.5}, gfx::IRect::makeWH(60, 30), gfx::ColorType::kRGBA8888},
      {"into a BGRA surface", photo(120, 60), {0, 0, 2, 0.5}, gfx::IRect::makeWH(60, 30), gfx::ColorType::kBGRA8888},
      {"past the image's right and bottom",
       photo(117, 57),
       {0, 0, 2, 0.5},
       gfx::IRect::makeWH(61, 31),
       gfx::ColorType::kRGBA8888},
      {"rows wider than a chunk",
       photo(2900, 6),
       {0, 0, 2, 0.5},
       gfx::IRect::makeWH(1450, 3),
       gfx::ColorType::kRGBA8888},
      {"a draw inside the surface",
       photo(120, 60),
       {0, 0, 2, 0.5},
       gfx::IRect::makeXYWH(7, 5, 40, 20),
       gfx::ColorType::kRGBA8888},
      {"taps between centres",
       photo(120, 60),
       {0.5, 0.25, 2, 0.5},
       gfx::IRect::makeWH(60, 30),
       gfx::ColorType::kRGBA8888},
      {"colours above their alpha",
       noise(64, 32),
       {0, 0, 2, 0.5},
       gfx::IRect::makeWH(32, 16),
       gfx::ColorType::kRGBA8888}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source =
        gfx::ImageShader::make(c.image, gfx::TileMode::kDecal, gfx::TileMode::kDecal, gfx::SamplingOptions::linear());
    // floatBlock gets the numbers in the order of the uniforms: origin x, origin y, factor,
    // offset.
    auto shader = set.downsample->makeShader(floatBlock({c.uniforms[0], c.uniforms[1], c.uniforms[2], c.uniforms[3]}),
                                             {source}, nullptr, nullptr);
    ASSERT_TRUE(shader);
    std::vector<std::uint8_t> drawn[2];
    for (const gfx::BlendMode mode : {gfx::BlendMode::kSrc, gfx::BlendMode::kSrcOver}) {
      auto target = gfx::Surface::makeRaster(&backend, c.area.right, c.area.bottom, c.type);
      // The source-mode surface starts with a colour that would show if any of it were kept. The
      // other one starts transparent, where source-over adds nothing to the shader's own colour.
      target->getCanvas()->clear(gfx::Color{mode == gfx::BlendMode::kSrc ? 0x80402010u : 0u});
      gfx::Paint paint;
      paint.setShader(shader);
      paint.setBlendMode(mode);
      target->getCanvas()->drawRect(
          gfx::Rect::makeXYWH(float(c.area.left), float(c.area.top), float(c.area.width()), float(c.area.height())),
          paint);
      // The comparison serves as an index: 0 holds the source-mode bytes and 1 the source-over
      // bytes.
      std::vector<std::uint8_t>& out = drawn[mode == gfx::BlendMode::kSrcOver];
      out.resize(std::size_t(c.area.width()) * c.area.height() * 4);
      // Only the drawn area is read, so the different backgrounds around it do not count. Reading
      // as RGBA puts the BGRA case in the same byte order as the others.
      ASSERT_TRUE(target->readPixels(c.area, gfx::ColorType::kRGBA8888, out.data(), std::size_t(c.area.width()) * 4));
    }
    std::size_t differing = 0;
    for (std::size_t i = 0; i < drawn[0].size(); ++i) differing += drawn[0][i] != drawn[1][i];
    EXPECT_EQ(differing, 0u);
  }
}

TEST_F(BlurTest, VariableBlurRefusesAnEmptyLevelAndReusesItsMask) {
  auto key = surface(8, 8);
  auto target = surface(40, 40);
  target->getCanvas()->clear(gfx::Color{0xff102030u});
  SurfacePool pool;
  VariableBlur blur;
  auto image = solid(40, 40, 0xffffffffu);
  // The block belongs to the blur and is filled in place. draw reads it on each call, so changing
  // a single entry between draws is enough to change the next one.
  double* in = blur.input();
  // The first four numbers are the downsample's origin, factor and offset, followed by the size of
  // level 0, 20 × 20 for a 40 × 40 image. The uniforms and the profile come after these.
  const double setup[] = {0, 0, 2, 0.5, 20, 20, 0, 0, 40, 40, 1.0 / 40, 0, 0, 1.0 / 40, 0, 0, 0, 40, 8, 0};
  std::copy(std::begin(setup), std::end(setup), in);
  // The colour matrix has four rows of five, so its diagonal is 6 entries apart: 17, 23, 29, 35.
  // Left at zero, the matrix would turn every colour into nothing.
  in[variable_blur_input::kUniforms + 17] = 1;  // cm: identity
  in[variable_blur_input::kUniforms + 23] = 1;
  in[variable_blur_input::kUniforms + 29] = 1;
  in[variable_blur_input::kUniforms + 35] = 1;
  // A step: the first 192 of the 384 profile entries are 0 and the rest are 1.
  for (std::size_t j = 0; j < 384; ++j) in[variable_blur_input::kProfile + j] = j < 192 ? 0.0 : 1.0;

  // An empty level is refused before a mask is made, so the blur still has none and the target
  // keeps its clear colour.
  in[variable_blur_input::kWidth] = 0;
  EXPECT_FALSE(blur.draw(*target->getCanvas(), key.get(), image.get(), library, pool));
  EXPECT_FALSE(blur.mask());
  EXPECT_EQ(pixels(*target)[0], 0x10) << "nothing drawn";
  // The width is put back first, so that the next two refusals can come only from the missing key
  // surface and the missing image.
  in[variable_blur_input::kWidth] = 20;
  EXPECT_FALSE(blur.draw(*target->getCanvas(), nullptr, image.get(), library, pool));
  EXPECT_FALSE(blur.draw(*target->getCanvas(), key.get(), nullptr, library, pool));

  ASSERT_TRUE(blur.draw(*target->getCanvas(), key.get(), image.get(), library, pool));
  // The address is kept to see whether the next draw with the same profile uses the same mask. The
  // mask is one column wide with a row for each of the 384 profile entries.
  const gfx::Image* mask = blur.mask().get();
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->width(), 1);
  EXPECT_EQ(mask->height(), 384);
  ASSERT_TRUE(blur.draw(*target->getCanvas(), key.get(), image.get(), library, pool));
  EXPECT_EQ(blur.mask().get(), mask) << "an unchanged profile keeps its mask";
  // Two changed entries must give a new mask. The value 0.5 is stored as 127.5 rounded up to 128,
  // and 7 ends up as 255.
  in[variable_blur_input::kProfile + 10] = 0.5;
  in[variable_blur_input::kProfile + 11] = 7;  // clamped to 1
  ASSERT_TRUE(blur.draw(*target->getCanvas(), key.get(), image.get(), library, pool));
  EXPECT_NE(blur.mask().get(), mask);
  const auto rows = pixels(blur.mask());
  // The profile value is in the red channel; green, blue and alpha are the same in all four rows.
  // Row 0 is before the step, rows 10 and 11 are the edited ones and row 300 is past the step.
  const std::uint8_t want[][4] = {{0, 255, 0, 255}, {128, 255, 0, 255}, {255, 255, 0, 255}, {255, 255, 0, 255}};
  const std::size_t at[] = {0, 10, 11, 300};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(rows[at[i] * 4 + c], want[i][c]) << "row " << at[i];
  // White drawn over the whole target.
  const auto drawn = pixels(*target);
  EXPECT_EQ(drawn[(20 * 40 + 20) * 4], 255);
  // GoogleTest evaluates the streamed text only when the check fails, and then the list has a
  // first message, so the index is never out of range.
  EXPECT_TRUE(messages.empty()) << messages[0];
}

// The expected counts fit the level of the larger radius, rounded down, plus 3, with a limit of
// 12. From a radius of 2 up the level is log2(r): 16 gives 4 and so 7 levels, and 4000 gives
// 11.97, which would be 14 and is cut to 12. The blur's radius is first scaled by the profile's
// greatest byte over 255, so a flat profile leaves the fill radius to decide. NaN, negative and
// infinite radii fall back to all 12 levels.
TEST(VariableBlurLevelsTest, OnlyTheLevelsTheTapsCanReadAreBuilt) {
  const struct {
    double radius, fillRadius;
    int greatestByte;
    std::int32_t levels;
  } cases[] = {
      {16, 4, 255, 7},     // the blur's level 4 and the one above it, and one for rounding
      {16, 4, 0, 5},       // a flat profile: the fill's level 2
      {24, 0, 128, 6},     // a radius of 12.05 at the profile's greatest value: level 3.59
      {1, 0, 255, 3},      // under 2 the level is log2(r / 2 + 1)
      {4000, 0, 255, 12},  // never more than the pyramid has
      {std::nan(""), 4, 255, 12},
      {-1, 4, 255, 12},
      {16, INFINITY, 255, 12},
  };
  for (const auto& c : cases)
    EXPECT_EQ(variableBlurLevelCount(c.radius, c.fillRadius, c.greatestByte), c.levels)
        << c.radius << " " << c.fillRadius << " " << c.greatestByte;
}

// The levels past those the taps read change none of the variable blur's pixels: its picture
// equals the one drawn by the same program over the whole pyramid.
TEST_F(BlurTest, VariableBlurOverItsLevelsDrawsWhatTheWholePyramidDraws) {
  constexpr int kW = 160, kH = 80;
  auto key = surface(8, 8);
  SurfacePool pool;
  // Room for 16 surfaces and 64 MiB, set before anything is drawn so that both pyramids are built
  // from the same pool.
  pool.configure(16, 64 << 20);
  auto photo = gfx::Image::makeFromRGBA(kW, kH, testing::makePhotograph(kW, kH));
  VariableBlur blur;
  double* in = blur.input();
  const double setup[] = {0, 0, 2, 0.5, kW / 2, kH / 2, 0, 0, kW, kH, 1.0 / kW, 0, 0, 1.0 / kH, 0, 0, 0, kH, 6, 0};
  std::copy(std::begin(setup), std::end(setup), in);
  for (int row = 0; row < 4; ++row) in[variable_blur_input::kUniforms + 17 + 6 * row] = 1;
  for (std::size_t j = 0; j < variable_blur_input::kProfileLength; ++j)
    in[variable_blur_input::kProfile + j] = double(j) / (variable_blur_input::kProfileLength - 1);
  // A radius of 6 at the profile's end is level 2.58: its taps read levels 0 to 3.
  ASSERT_EQ(variableBlurLevelCount(6, 0, 255), 5);
  // Halving 80 × 40 gives 40 × 20, 20 × 10, 10 × 5, 5 × 2, 2 × 1 and 1 × 1. That is seven levels
  // against the five the blur builds; with equal counts the comparison would prove nothing.
  ASSERT_EQ(pyramidLevelSizes(kW / 2, kH / 2).size(), 7u) << "the whole pyramid has more levels";

  auto drawn = surface(kW, kH);
  // This has to come first: the hand-made shader below takes its mask from this draw.
  ASSERT_TRUE(blur.draw(*drawn->getCanvas(), key.get(), photo.get(), library, pool));

  // The same program over all seven levels.
  LevelPyramid whole;
  auto source =
      gfx::ImageShader::make(photo, gfx::TileMode::kDecal, gfx::TileMode::kDecal, gfx::SamplingOptions::linear());
  buildLevelPyramid(whole, library, pool, *key, source, {0, 0, 2, 0.5}, kW / 2, kH / 2, kMaxPyramidLevels,
                    gfx::TileMode::kDecal);
  ASSERT_EQ(whole.count, 7);
  std::vector<double> uniforms;
  // The program expects the whole level table, then the number of levels, then the uniforms from
  // the blur's input block. The unused entries of the table go in as well, since what follows is
  // found by its position.
  for (const auto& entry : whole.table) uniforms.insert(uniforms.end(), entry.begin(), entry.end());
  uniforms.push_back(whole.count);
  uniforms.insert(uniforms.end(), in + variable_blur_input::kUniforms,
                  in + variable_blur_input::kUniforms + variable_blur_input::kUniformCount);
  const ShapeEffectSet& set = library.set(ShapeFamily::kContinuous);
  ASSERT_TRUE(set.variableBlur);
  // The images are bound by position: level 0, the atlas, the profile's mask. Level 0 is
  // transparent past its edges, while the atlas and the mask repeat their edge texels.
  auto shader =
      set.variableBlur->makeShader(floatBlock(uniforms),
                                   {gfx::ImageShader::make(whole.level0, gfx::TileMode::kDecal, gfx::TileMode::kDecal,
                                                           gfx::SamplingOptions::linear()),
                                    gfx::ImageShader::make(whole.atlas, gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                                           gfx::SamplingOptions::linear()),
                                    gfx::ImageShader::make(blur.mask(), gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                                           gfx::SamplingOptions::linear())},
                                   nullptr, nullptr);
  ASSERT_TRUE(shader);
  auto expected = surface(kW, kH);
  gfx::Paint paint;
  paint.setShader(shader);
  // The default source-over mode on a new surface leaves the shader's own colours, as in the
  // blur's draw on its own new surface.
  expected->getCanvas()->drawRect(gfx::Rect::makeWH(kW, kH), paint);
  const auto got = pixels(*drawn), want = pixels(*expected);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < got.size(); ++i) differing += got[i] != want[i];
  EXPECT_EQ(differing, 0u);
  EXPECT_TRUE(messages.empty()) << messages[0];
}

// The variable blur of a bar (a ramping radius, a fill, a plate), its levels and its program
// shaded over the pool or in each band: the same bytes at 1, 2, 4 and 16 raster threads.
TEST(VariableBlurThreadsTest, TheSameBytesAtEveryThreadCount) {
  constexpr int kW = 700, kH = 180;
  const std::vector<std::uint8_t> photograph = testing::makePhotograph(kW, kH);
  // Device, compiler, library, pool and blur are all made anew for each thread count, so no result
  // can come from something an earlier run had cached.
  const auto render = [&](int threads) {
    raster::RasterDevice device(threads);
    raster::testing::DeviceBackend backend{device};
    // Made after the device it is drawn on, so that it goes before it.
    const auto photo = gfx::Image::makeFromRGBA(kW, kH, photograph);
    RegistryCompiler compiler;
    EffectLibrary library{compiler};
    SurfacePool pool;
    pool.configure(16, 64 << 20);
    auto key = gfx::Surface::makeRaster(&backend, 8, 8);
    VariableBlur blur;
    double* in = blur.input();
    // A 700 × 180 bar with a blur radius of 16 and a fill radius of 4. The profile set below ramps
    // from 0 to 1, so the radius grows along the bar.
    const double setup[] = {0, 0, 2, 0.5, kW / 2, kH / 2, 0,   0,   kW,  kH,  1.0 / kW, 0, 0, 1.0 / kH,
                            0, 0, 0, kH,  16,     4,      0.1, 0.1, 0.3, 0.1, 1,        1, 1};
    std::copy(std::begin(setup), std::end(setup), in);
    for (int row = 0; row < 4; ++row) in[variable_blur_input::kUniforms + 17 + 6 * row] = 1;
    for (std::size_t j = 0; j < variable_blur_input::kProfileLength; ++j)
      in[variable_blur_input::kProfile + j] = double(j) / (variable_blur_input::kProfileLength - 1);
    auto target = gfx::Surface::makeRaster(&backend, kW, kH);
    std::vector<std::uint8_t> out(std::size_t(kW) * kH * 4);
    EXPECT_TRUE(blur.draw(*target->getCanvas(), key.get(), photo.get(), library, pool));
    EXPECT_TRUE(
        target->readPixels(gfx::IRect::makeWH(kW, kH), gfx::ColorType::kRGBA8888, out.data(), std::size_t(kW) * 4));
    return out;
  };
  const std::vector<std::uint8_t> one = render(1);
  // The vectors are compared inside EXPECT_TRUE so that a failure prints the thread count and not
  // 504000 bytes of each picture.
  for (const int threads : {2, 4, 16}) EXPECT_TRUE(render(threads) == one) << threads << " threads";
}

TEST_F(BlurTest, DisposingASurfaceForgetsItsBlurResourcesAndTheFramesSnapshots) {
  testing::TableHandles handles;
  GlassState state(handles, compiler);
  auto key = surface(8, 8), other = surface(8, 8);
  const std::uint32_t keyHandle = handles.add(key), otherHandle = handles.add(other);
  state.configureCache({4, 4, 1 << 20, 1});
  // Kept in a reference of its own, so that the count can show at the end whether the scratch list
  // has let go of it.
  auto held = state.scratch.surface(*key, 64, 64);
  state.scratch.surface(*other, 64, 64);
  state.pool.surface(*key, 16, 16);
  state.pool.surface(*other, 16, 16);
  state.scratch.mark(keyHandle);
  // The frame is filled in by hand as one being drawn on key: its surface handle, a snapshot and a
  // probe image.
  state.frame.surface = keyHandle;
  state.frame.snapshots.push_back({});
  state.frame.probeImages[1.5] = testing::image(2, 2);
  ASSERT_EQ(state.frame.probeImages.size(), 1u);

  // Each list held one entry for key and one for other. Only those of other go, and the frame
  // stays because its surface handle is a different one.
  state.disposeBlur(otherHandle, other.get());
  EXPECT_EQ(state.frame.surface, keyHandle) << "another surface leaves the frame alone";
  EXPECT_EQ(state.frame.snapshots.size(), 1u);
  EXPECT_EQ(state.scratch.entries().size(), 1u);
  EXPECT_EQ(state.pool.entries().size(), 1u);

  // The handle matches the frame's surface this time, so the snapshots and probe images go
  // together with the scratch and pool entries, and the mark is taken back.
  state.disposeBlur(keyHandle, key.get());
  EXPECT_EQ(state.frame.surface, 0u);
  EXPECT_TRUE(state.frame.snapshots.empty());
  EXPECT_TRUE(state.frame.probeImages.empty());
  EXPECT_TRUE(state.scratch.entries().empty());
  EXPECT_FALSE(state.scratch.marked(keyHandle));
  EXPECT_TRUE(state.pool.entries().empty());
  // The byte count must come down with the entries, or the pool would keep counting memory it no
  // longer holds against its limit.
  EXPECT_EQ(state.pool.totalBytes(), 0u);
  // One reference is left, the test's own.
  EXPECT_EQ(held->refCount(), 1) << "the scratch list let its surface go";

  state.scratch.surface(*key, 64, 64);
  state.scratch.blurFilter(12);
  state.pool.surface(*key, 16, 16);
  // Clearing takes no surface: it drops the scratch surfaces and pool entries of all of them, and
  // the blur filters, which belong to no surface.
  state.clearBlur();
  EXPECT_TRUE(state.scratch.entries().empty());
  EXPECT_EQ(state.scratch.filterCount(), 0u);
  EXPECT_TRUE(state.pool.entries().empty());
}

// ---------------------------------------------------------------------------------------------
// Symbol coverage.

class SymbolCoverageTest : public BlurTest {
 protected:
  // The symbol's size in pixels. The mask and its copy are four times as large each way, so a
  // pixel's coverage comes from 16 mask pixels.
  static constexpr int kW = 8, kH = 4;
  gfx::Ref<gfx::Surface> mask = surface(4 * kW, 4 * kH), copy = surface(4 * kW, 4 * kH), first = surface(kW, kH),
                         second = surface(kW, kH);
  // The lookup in draw hands out pointers into this vector. A later rect may move the paths, so
  // such a pointer is good only during the one draw.
  std::vector<gfx::Path> paths;
  SymbolCoverageScopes scopes;

  // A column from x = l to r over the symbol's whole height (at scale 1, offset 0 and ty 0, y
  // from −height to 0 lands on the mask's rows from top to bottom); its handle.
  double rect(float l, float r) {
    // The handle is the count after adding, so the first path is 1 and 0 stays free to mean no
    // path.
    gfx::Path p;
    p.addRect(gfx::Rect::makeLTRB(l, -kH, r, 0));
    paths.push_back(p);
    return double(paths.size());
  }
  // The surfaces are passed as plain pointers owned by the fixture, so a request must not outlive
  // the test. A different tx makes a request that no earlier record matches.
  SymbolCoverageRequest request(std::int32_t count, std::int32_t tx = 0) {
    return {count, kW, kH, tx, 0, mask.get(), copy.get(), first.get(), second.get(), 1, 0};
  }
  gfx::Ref<gfx::Image> draw(const SymbolCoverageRequest& r, const std::vector<double>& layers) {
    // Layers come in threes: path handle, opacity, and 1 for an erase layer or 0 for a drawn one.
    // Handles outside 1 to the number of paths find no path.
    return symbolCoverage(scopes, library, r, layers, [this](std::uint32_t h) -> const gfx::Path* {
      return h >= 1 && h <= paths.size() ? &paths[h - 1] : nullptr;
    });
  }
};

// A full layer, then an erase layer of opacity 0 over the left half: the covered pixels of
// the prior go to 0, the others keep it.
TEST_F(SymbolCoverageTest, AnEraseLayerOfOpacityZeroClearsWhatItCovers) {
  const double all = rect(0, kW), left = rect(0, kW / 2);
  // The first layer covers all 8 columns. The second erases columns 0 to 3 and, at opacity 0,
  // leaves nothing of them.
  auto image = draw(request(2), {all, 1, 0, left, 0, 1});
  ASSERT_TRUE(image);
  const auto px = pixels(image);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      EXPECT_EQ(px[(std::size_t(y) * kW + x) * 4 + 3], x < kW / 2 ? 0 : 255) << x << "," << y;
  // Three layers: the third half covers column 6 (the mask is 4× supersampled).
  const double half = rect(6.5f, 7);
  // The column from 6.5 to 7 fills two of the four mask columns of pixel 6, which is half
  // coverage. The erase layer ends at column 4 and does not touch that pixel.
  const auto three = pixels(draw(request(3), {all, 1, 0, left, 0, 1, half, 0.5, 0}));
  EXPECT_EQ(three[(6) * 4 + 3], 255) << "over full coverage stays full";
  // Half of pixel 6 is outside the erase layer and keeps 0.5; the covered half keeps opacity 0.5
  // of its 0.5, which is 0.25. Together that is 0.75 × 255 = 191. The last layer covers columns 0
  // to 3 and leaves this pixel alone.
  const auto erased = pixels(draw(request(3), {all, 1, 0, half, 0.5, 1, left, 1, 0}));
  EXPECT_NEAR(erased[6 * 4 + 3], 191, 1) << "an erase layer at half opacity over half coverage: 0.25 + 0.5";
}

TEST_F(SymbolCoverageTest, ScopesCacheResultsAndNothingIsCachedOutsideThem) {
  const double a = rect(0, 4);
  const std::vector<double> layers{a, 1, 0};
  auto one = draw(request(1), layers), two = draw(request(1), layers);
  ASSERT_TRUE(one && two);
  // Both images are still held here, so different addresses do mean two separate results.
  EXPECT_NE(one.get(), two.get()) << "no scope open: both draw";
  EXPECT_EQ(pixels(one), pixels(two));

  scopes.open();
  // This local image hides the fixture's surface of the same name, but request is a member and
  // still passes the surface.
  auto first = draw(request(1), layers);
  EXPECT_EQ(draw(request(1), layers).get(), first.get()) << "answered from the scope";
  EXPECT_NE(draw(request(1), {a, 0.5, 0}).get(), first.get()) << "another opacity misses";
  // Compatible surfaces of the same context match.
  auto request2 = request(1);
  auto otherCopy = surface(4 * kW, 4 * kH);
  // The match looks at what kind of surface the copy is and not at its address, so a new one of
  // equal size still finds the record.
  request2.copy = otherCopy.get();
  EXPECT_EQ(draw(request2, layers).get(), first.get());
  // An equal path behind another handle matches too.
  const double same = rect(0, 4);
  // A new handle was given out for the same rectangle, so the paths must be compared by their
  // shape and not by their handles.
  EXPECT_EQ(draw(request(1), {same, 1, 0}).get(), first.get());

  scopes.open();
  auto inner = draw(request(1), layers);
  EXPECT_NE(inner.get(), first.get()) << "the inner scope starts empty";
  // Closing drops the inner scope's records and makes the outer one the innermost again, with what
  // it had kept.
  scopes.close();
  EXPECT_EQ(draw(request(1), layers).get(), first.get()) << "the outer scope's records are used again";

  // Sixteen more distinct results leave the last sixteen.
  for (int tx = 1; tx <= 16; ++tx) draw(request(1, tx), layers);
  // The outer scope already held results for tx 0, so sixteen new offsets push those out and leave
  // the ones for tx 1 to 16.
  EXPECT_EQ(scopes.innermost().size(), 16u);
  // The test still holds the first image, so its address cannot have been used again, and a
  // different one proves a new draw.
  EXPECT_NE(draw(request(1), layers).get(), first.get()) << "the first fell out";
  scopes.close();
  EXPECT_FALSE(scopes.anyOpen());
  scopes.close();  // nothing open: nothing happens
}

TEST_F(SymbolCoverageTest, MissingPiecesDrawNothing) {
  const double a = rect(0, 4);
  // A scope is open so that the last check means something: it shows that refused requests leave
  // no record behind.
  scopes.open();
  EXPECT_FALSE(draw(request(0), {a, 1, 0}));
  // Two layers need six numbers and the block has three, so the request is refused instead of
  // reading past its end.
  EXPECT_FALSE(draw(request(2), {a, 1, 0})) << "the block holds one layer";
  EXPECT_FALSE(draw(request(1), {0, 1, 0})) << "a path handle of 0";
  EXPECT_FALSE(draw(request(1), {99, 1, 0})) << "a handle that names no path";
  auto r = request(1);
  // The path and the layer are valid here, so the missing surface alone is the reason for the
  // refusal.
  r.second = nullptr;
  EXPECT_FALSE(draw(r, {a, 1, 0}));
  EXPECT_TRUE(scopes.innermost().empty());
}

}  // namespace
}  // namespace tarvo::render::glass
