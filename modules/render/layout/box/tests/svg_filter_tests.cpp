// SVG's arithmetic composite, the source-colour filter and the paint copy, through the raster
// canvas and the native rasteriser: the foreground is a solid colour made from the draw, the
// background is the draw itself.
#include "layout/box/svg_filters.h"

#include "raster_fixture.h"

#include "gfx/color_filters.h"
#include "raster/effects/svg_programs.h"

#include <array>
#include <cmath>

#include <gtest/gtest.h>

namespace tarvo::render::box {
namespace {

using Rgba = std::array<int, 4>;

// One pixel: a rect of the background colour drawn with the filter over a clear surface.
Rgba filtered(bool exact, std::array<float, 4> k, gfx::Color4f foreground, gfx::Color4f background) {
  raster::RasterDevice device{1};
  const uint32_t surface = device.createSurface(4, 4, raster::PixelFormat::kRGBA8888);
  raster::testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(4, 4, &sink);
  SvgEffects effects;
  // With kSrc the filter's own colour replaces each pixel it is given, so the null input, which
  // stands for the draw, comes out as the solid foreground whatever colour was drawn.
  auto solid = gfx::ImageFilters::colorFilter(gfx::BlendColorFilter::make(foreground, gfx::BlendMode::kSrc), nullptr);
  // The null background stands for the draw itself. k[0] to k[3] are SVG's k1 to k4.
  auto filter = svgArithmeticFilter(effects, exact, solid, nullptr, k[0], k[1], k[2], k[3]);
  EXPECT_TRUE(filter);
  gfx::Paint paint(background);
  paint.setImageFilter(filter);
  canvas.drawRect(gfx::Rect::makeLTRB(0, 0, 4, 4), paint);
  EXPECT_TRUE(canvas.flush());
  std::uint8_t px[4 * 4 * 4];
  std::string error;
  EXPECT_TRUE(device.readPixels(surface, gfx::IRect::makeWH(4, 4), raster::PixelFormat::kRGBA8888, px, 16, &error));
  // Pixel (1, 1) lies inside the 4x4 surface, away from its edges: index 1 x 4 + 1 = 5, so byte
  // 20.
  const std::uint8_t* p = px + (1 * 4 + 1) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(SvgArithmetic, PixelCases) {
  struct Case {
    const char* what;
    bool exact;
    std::array<float, 4> k;
    gfx::Color4f foreground, background;
    Rgba expected;  // premultiplied, as stored
  };
  const gfx::Color4f kOrange{0.5f, 0.3f, 0.7f, 1}, kBlue{0, 0, 1, 1};
  // Before the exact form scales k1 and k4, a channel is k1 s d + k2 s + k3 d + k4, with s the
  // foreground and d the background. Orange's red is 0.5 x 255 = 127.5: plain rounds it to 128,
  // exact cuts it to 127. With k4 = 51 each channel is 51/255 = 0.2; colour times alpha is 0.04,
  // and 10.2 is cut to 10. In the clamping case red is 2 x 0.75 = 1.5, held at 1, and green is 0.5
  // - 1 = -0.5, held at 0.
  const Case cases[] = {
      {"plain (0, 1, 0, 0) is the foreground, rounded", false, {0, 1, 0, 0}, kOrange, kBlue, {128, 77, 179, 255}},
      {"plain (0, 0, 1, 0) is the background", false, {0, 0, 1, 0}, kOrange, kBlue, {0, 0, 255, 255}},
      {"plain (0, 0, 0, 0) clears", false, {0, 0, 0, 0}, kOrange, kBlue, {0, 0, 0, 0}},
      {"exact (0, 1, 0, 0) is the foreground truncated to 1/255 steps",
       true,
       {0, 1, 0, 0},
       kOrange,
       kBlue,
       {127, 76, 178, 255}},
      {"exact halves of each truncate", true, {0, 0.5f, 0.5f, 0}, {1, 0, 0, 1}, kBlue, {127, 0, 127, 255}},
      // The background is the draw's 8-bit layer: 0.5 arrives as 128/255, so 0.5 x 128/255
      // is 64/255 exactly.
      {"exact k1 is scaled by 255: s d",
       true,
       {1 / 255.f, 0, 0, 0},
       {0.5f, 1, 0.25f, 1},
       {0.5f, 0.5f, 1, 1},
       {64, 128, 63, 255}},
      {"exact k4 is divided by 255 and the result premultiplied again",
       true,
       {0, 0, 0, 51},
       kOrange,
       kBlue,
       {10, 10, 10, 51}},
      {"exact values clamp to 0 and 1", true, {0, 2, -1, 0}, {0.75f, 0.25f, 0, 1}, {0, 1, 0, 1}, {255, 0, 0, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(filtered(c.exact, c.k, c.foreground, c.background), c.expected) << c.what;
}

TEST(SvgArithmetic, CoefficientsThatAreNotFiniteGiveNoFilterAndReleaseTheInputs) {
  SvgEffects effects;
  for (bool exact : {false, true}) {
    // The bad number goes into k2 alone, so a single coefficient that is not finite is enough to
    // refuse the filter, in the plain and the exact form alike.
    for (float bad : {std::nanf(""), INFINITY}) {
      auto foreground = gfx::ImageFilters::offset(1, 1, nullptr);
      auto background = gfx::ImageFilters::offset(2, 2, nullptr);
      EXPECT_FALSE(svgArithmeticFilter(effects, exact, foreground, background, 0, bad, 0, 0)) << exact;
      // A count of 1 is the test's own reference; a higher one would mean that the refused call
      // still holds the input.
      EXPECT_EQ(foreground->refCount(), 1) << exact;
      EXPECT_EQ(background->refCount(), 1) << exact;
    }
  }
  // A filter that is made holds its inputs.
  auto foreground = gfx::ImageFilters::offset(1, 1, nullptr);
  auto made = svgArithmeticFilter(effects, true, foreground, nullptr, 0, 1, 0, 0);
  ASSERT_TRUE(made);
  // One reference is the test's and one belongs to the filter. Dropping the filter below must
  // bring the count back to 1.
  EXPECT_EQ(foreground->refCount(), 2);
  made = nullptr;
  EXPECT_EQ(foreground->refCount(), 1);
}

TEST(SvgSourceColor, QuantisesEachChannelAndKeepsOrResetsThePaint) {
  // The program: each channel to the nearest multiple of 1/255.
  const raster::effects::float4 q =
      raster::effects::svgSourceColor({0.3f, 0.50196f, 0.0019f, 0.998f}, {nullptr}, nullptr);
  // In steps of 1/255 the inputs are 76.5, 127.9998, 0.48 and 254.49. The half goes up to 77, and
  // the small blue falls to 0.
  EXPECT_FLOAT_EQ(q.r, 77 / 255.f);
  EXPECT_FLOAT_EQ(q.g, 128 / 255.f);
  EXPECT_FLOAT_EQ(q.b, 0);
  EXPECT_FLOAT_EQ(q.a, 254 / 255.f);

  SvgEffects effects;
  auto effect = svgSourceColorEffect(effects);
  ASSERT_TRUE(effect);
  EXPECT_EQ(effect.get(), svgSourceColorEffect(effects).get());  // made once

  // The paint starts with a colour filter, a blend mode and a blender of its own, so that each
  // thing the call resets or keeps can be seen.
  gfx::Paint paint;
  auto own = gfx::BlendColorFilter::make({1, 0, 0, 1}, gfx::BlendMode::kModulate);
  paint.setColorFilter(own);
  paint.setBlendMode(gfx::BlendMode::kScreen);
  paint.setBlender(
      gfx::RuntimeEffect::makeForProgram(gfx::kEffectLightenMix).effect->makeBlender({0, 0, 0, 0}, nullptr));
  // With false the paint's colour filter stays, but the blend mode still goes back to kSrcOver and
  // the blender is removed. With true, below, the colour filter is replaced as well.
  svgSourceColor(effects, &paint, false);
  EXPECT_EQ(paint.colorFilter().get(), own.get());
  EXPECT_EQ(paint.blendMode(), gfx::BlendMode::kSrcOver);
  EXPECT_FALSE(paint.blender());
  svgSourceColor(effects, &paint, true);
  ASSERT_TRUE(paint.colorFilter());
  EXPECT_NE(paint.colorFilter().get(), own.get());
  // A paint that had no colour filter gets the same filter object as the first one, so the filter
  // belongs to the effects object and not to a paint.
  gfx::Paint other;
  svgSourceColor(effects, &other, true);
  EXPECT_EQ(other.colorFilter().get(), paint.colorFilter().get());  // one filter, shared

  // Drawn: a colour of 0.3 at half alpha over white keeps its rounded step.
  raster::RasterDevice device{1};
  const uint32_t surface = device.createSurface(2, 2, raster::PixelFormat::kRGBA8888);
  raster::testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(2, 2, &sink);
  gfx::Paint drawn({0.3f, 0.3f, 0.3f, 1});
  svgSourceColor(effects, &drawn, true);
  canvas.drawRect(gfx::Rect::makeLTRB(0, 0, 2, 2), drawn);
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  std::uint8_t px[16];
  std::string error;
  ASSERT_TRUE(device.readPixels(surface, gfx::IRect::makeWH(2, 2), raster::PixelFormat::kRGBA8888, px, 8, &error));
  // The drawn colour is opaque, so premultiplying changes nothing: 0.3 x 255 = 76.5 is stored as
  // 77 in each colour channel.
  EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), (Rgba{77, 77, 77, 255}));
}

TEST(SvgPaint, AssignCopiesTheSourceAndSharesItsEffects) {
  gfx::Paint source({0.1f, 0.2f, 0.3f, 0.4f});
  source.setAntiAlias(true);
  source.setBlendMode(gfx::BlendMode::kMultiply);
  auto filter = gfx::BlendColorFilter::make({1, 0, 0, 1}, gfx::BlendMode::kModulate);
  source.setColorFilter(filter);
  gfx::Paint destination;
  auto old = gfx::BlendColorFilter::make({0, 1, 0, 1}, gfx::BlendMode::kModulate);
  destination.setColorFilter(old);
  paintAssign(&destination, &source);
  EXPECT_EQ(destination.colorFilter().get(), filter.get());
  EXPECT_EQ(old->refCount(), 1);  // the destination let its filter go
  EXPECT_EQ(destination.blendMode(), gfx::BlendMode::kMultiply);
  EXPECT_TRUE(destination.isAntiAlias());
  // The alpha travels with the colour, since 0.4 was given as the source colour's fourth
  // component.
  EXPECT_FLOAT_EQ(destination.alphaf(), 0.4f);
  // Assigning a paint to itself must not lose the filter it is about to copy, and a null
  // destination must return without touching anything.
  paintAssign(&destination, &destination);
  paintAssign(nullptr, &source);
  EXPECT_EQ(destination.colorFilter().get(), filter.get());
}

}  // namespace
}  // namespace tarvo::render::box
