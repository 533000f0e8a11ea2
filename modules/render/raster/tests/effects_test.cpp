// The effect registry: a program found by id with its uniform layout, uniform blocks of
// the wrong size refused, the checkerboard program's pixels with its child, a blender that
// reads the destination, and programs that cannot be made.
#include "raster_fixture.h"

#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"
#include "gfx/surface.h"
#include "raster/effects/effect_kernels.h"

#include <cstring>

namespace tarvo::raster {
namespace {

std::vector<uint8_t> block(std::initializer_list<float> values) {
  std::vector<uint8_t> out(values.size() * 4);
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

TEST(EffectRegistryTest, ProgramsReflectTheirUniformsAndChildren) {
  auto made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard);
  ASSERT_TRUE(made.effect) << made.error;
  const auto& effect = *made.effect;
  EXPECT_STREQ(effect.descriptor().name, "checkerboard");
  EXPECT_EQ(effect.descriptor().kind, gfx::EffectKind::kShader);
  auto layout = effect.uniforms();
  ASSERT_EQ(layout.size(), 2u);
  EXPECT_EQ(layout[0].name, "cellSize");
  EXPECT_EQ(layout[0].offset, 0u);
  EXPECT_EQ(layout[0].size, 4u);
  EXPECT_EQ(layout[1].name, "tint");
  EXPECT_EQ(layout[1].type, gfx::UniformType::kFloat4);
  EXPECT_EQ(layout[1].offset, 4u);
  EXPECT_EQ(layout[1].size, 16u);
  EXPECT_EQ(effect.uniformSize(), 20u);
  ASSERT_EQ(effect.descriptor().children.size(), 1u);
  EXPECT_STREQ(effect.descriptor().children[0], "content");
  // Every known program has its native kernel, of its kind.
  for (const auto& d : gfx::effectDescriptors()) {
    SCOPED_TRACE(d.name);
    const auto* kernel = effects::findEffectKernel(d.id);
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->shader != nullptr, d.kind == gfx::EffectKind::kShader);
    EXPECT_EQ(kernel->blender != nullptr, d.kind == gfx::EffectKind::kBlender);
    EXPECT_EQ(kernel->colorFilter != nullptr, d.kind == gfx::EffectKind::kColorFilter);
    EXPECT_LE(d.children.size(), 4u);  // kernels take at most four children
  }
}

// The box fill finds the continuous-shape program's uniforms and child by name and size.
TEST(EffectRegistryTest, ContinuousShapeDeclaresWhatTheBoxFillSets) {
  auto made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectContinuousShape);
  ASSERT_TRUE(made.effect) << made.error;
  EXPECT_STREQ(made.effect->descriptor().name, "continuous_shape");
  struct Expected {
    const char* name;
    uint32_t offset, size;
  };
  const Expected expected[] = {{"center", 0, 8}, {"halfSize", 8, 8}, {"radius", 16, 4}, {"px", 20, 4}};
  const auto layout = made.effect->uniforms();
  ASSERT_EQ(layout.size(), std::size(expected));
  for (size_t i = 0; i < layout.size(); ++i) {
    EXPECT_EQ(layout[i].name, expected[i].name);
    EXPECT_EQ(layout[i].offset, expected[i].offset) << expected[i].name;
    EXPECT_EQ(layout[i].size, expected[i].size) << expected[i].name;
  }
  ASSERT_EQ(made.effect->descriptor().children.size(), 1u);
  EXPECT_STREQ(made.effect->descriptor().children[0], "source");
}

// The kernel multiplies its source by the shape's coverage: the source inside, nothing
// outside the rounded corner, a partial value on the edge.
TEST(EffectRegistryTest, ContinuousShapeKernelMasksItsSource) {
  const auto* kernel = effects::findEffectKernel(gfx::kEffectContinuousShape);
  ASSERT_TRUE(kernel && kernel->shader);
  const auto uniforms = block({50, 20, 50, 20, 20, 1});
  const effects::Uniforms u{uniforms.data()};
  const effects::Child source{nullptr, [](const void*, effects::float2) { return effects::float4{0, 0, 0.5f, 0.5f}; }};
  const auto inside = kernel->shader({50, 20}, u, &source);
  EXPECT_FLOAT_EQ(inside.b, 0.5f);
  EXPECT_FLOAT_EQ(inside.a, 0.5f);
  EXPECT_EQ(kernel->shader({0.5f, 0.5f}, u, &source).a, 0.f);  // outside the corner
  const float edge = kernel->shader({50, 0}, u, &source).a;    // on the top edge
  EXPECT_GT(edge, 0.1f);
  EXPECT_LT(edge, 0.4f);
}

TEST(EffectRegistryTest, WhatCannotBeMadeSaysWhy) {
  auto unknown = gfx::RuntimeEffect::makeForProgram(999);
  EXPECT_FALSE(unknown.effect);
  EXPECT_EQ(unknown.error, "unknown effect program 999");
  auto source = gfx::RuntimeEffect::makeForSource("half4 main(float2 p) { return half4(1); }");
  EXPECT_FALSE(source.effect);
  EXPECT_EQ(source.error, "effect source text cannot be compiled here; only the known programs run");

  auto effect = gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard).effect;
  auto child = gfx::ColorShader::make({0, 1, 0, 1});
  std::string error;
  EXPECT_FALSE(effect->makeShader(block({8, 1, 0, 0}), {child}, nullptr, &error));
  EXPECT_EQ(error, "uniform block of 16 bytes; checkerboard takes 20");
  EXPECT_FALSE(effect->makeShader(block({8, 1, 0, 0, 1}), {}, nullptr, &error));
  EXPECT_EQ(error, "checkerboard takes 1 child shaders");
  EXPECT_FALSE(effect->makeBlender(block({8, 1, 0, 0, 1}), &error));
  EXPECT_EQ(error, "checkerboard is a shader, not a blender");
  // A colour filter takes its declared children too.
  auto ink = gfx::RuntimeEffect::makeForProgram(gfx::kEffectGlassProgramBase + 34).effect;
  ASSERT_TRUE(ink);
  EXPECT_FALSE(ink->makeColorFilter({}, {}, &error));
  EXPECT_EQ(error, "adaptiveInkFilter takes 1 child shaders");
}

// The adaptive ink filter: whatever is drawn takes the colour of the ink child at the ink's
// own origin, scaled by the drawn alpha. The child is an image shader (its image named through
// the command buffer like any other) whose first texel differs from the rest; the draws sit
// under a matrix, so a child sampled in device space would read other texels.
TEST(EffectRegistryTest, AdaptiveInkFilterColoursWhatIsDrawnWithItsChildAtTheOrigin) {
  RasterDevice device(2);
  testing::DeviceBackend backend(device);
  auto surface = gfx::Surface::makeRaster(&backend, 40, 20, gfx::ColorType::kRGBA8888);
  ASSERT_TRUE(surface);
  gfx::Canvas& canvas = *surface->getCanvas();
  canvas.clear(0);
  std::vector<uint8_t> texels = {40, 120, 200, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255};
  auto inkImage = gfx::Image::makeFromRGBA(2, 2, std::move(texels));
  auto ink =
      gfx::ImageShader::make(inkImage, gfx::TileMode::kClamp, gfx::TileMode::kClamp, gfx::SamplingOptions::linear());
  auto effect = gfx::RuntimeEffect::makeForProgram(gfx::kEffectGlassProgramBase + 34).effect;
  ASSERT_TRUE(effect && ink);
  std::string error;
  auto filter = effect->makeColorFilter({}, {ink}, &error);
  ASSERT_TRUE(filter) << error;

  canvas.translate(3, 2);
  canvas.scale(2, 2);
  // A red rectangle at half opacity: the ink at half opacity.
  gfx::Paint red(gfx::Color4f{1, 0, 0, 0.5f});
  red.setColorFilter(filter);
  canvas.drawRect(gfx::Rect::makeXYWH(0, 0, 6, 6), red);
  // A bitmap whose alpha falls from 255 to 0 along x: the ink at each pixel's alpha.
  std::vector<uint8_t> ramp;
  for (int i = 0; i < 4; ++i) {
    const uint8_t a = uint8_t(255 - 85 * i);  // premultiplied green
    ramp.insert(ramp.end(), {0, a, 0, a});
  }
  gfx::Paint imagePaint;
  imagePaint.setColorFilter(filter);
  canvas.drawImageRect(gfx::Image::makeFromRGBA(4, 1, std::move(ramp)).get(), gfx::Rect::makeWH(4, 1),
                       gfx::Rect::makeXYWH(8, 0, 8, 6), gfx::SamplingOptions::nearest(), &imagePaint,
                       gfx::SrcRectConstraint::kStrict);
  std::vector<uint8_t> px(40 * 20 * 4);
  ASSERT_TRUE(surface->readPixels(gfx::IRect::makeWH(40, 20), gfx::ColorType::kRGBA8888, px.data(), 40 * 4));
  const auto expectPixel = [&](int x, int y, float alpha) {
    const uint8_t* p = &px[(size_t(y) * 40 + x) * 4];
    SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
    EXPECT_NEAR(p[0], 40 * alpha, 1);
    EXPECT_NEAR(p[1], 120 * alpha, 1);
    EXPECT_NEAR(p[2], 200 * alpha, 1);
    EXPECT_NEAR(p[3], 255 * alpha, 1);
  };
  expectPixel(4, 3, 0.5f);
  expectPixel(13, 12, 0.5f);
  for (int i = 0; i < 4; ++i) expectPixel(20 + 4 * i, 6, (255 - 85 * i) / 255.f);
  expectPixel(38, 18, 0);  // nothing drawn
}

// 8-pixel cells: even cells show the green child, odd ones the half-transparent red tint.
TEST(EffectRegistryTest, CheckerboardDrawsItsCellsAndBlenderReadsTheDestination) {
  RasterDevice device(2);
  uint32_t surface = device.createSurface(32, 16, PixelFormat::kRGBA8888);
  testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(32, 16, &sink);
  canvas.clear(0xff0000ff);
  auto effect = gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard).effect;
  std::string error;
  auto shader = effect->makeShader(block({8, 1, 0, 0, 0.5f}), {gfx::ColorShader::make({0, 1, 0, 1})}, nullptr, &error);
  ASSERT_TRUE(shader) << error;
  gfx::Paint paint;
  paint.setShader(shader);
  canvas.drawRect(gfx::Rect::makeWH(32, 8), paint);
  // Bottom half: a grey blended by lighten_mix at amount 1 over blue takes the lighter of each channel.
  auto lighten = gfx::RuntimeEffect::makeForProgram(gfx::kEffectLightenMix).effect;
  gfx::Paint grey;
  grey.setColor(0xff808080);
  grey.setBlender(lighten->makeBlender(block({1}), &error));
  ASSERT_TRUE(grey.blender()) << error;
  canvas.drawRect(gfx::Rect::makeXYWH(0, 8, 32, 8), grey);
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  const Surface& s = *device.surface(surface);
  auto px = [&](int x, int y) {
    const uint8_t* p = s.row(y) + x * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(2, 2), (std::vector<int>{0, 255, 0, 255}));     // even cell: the child
  EXPECT_EQ(px(10, 2), (std::vector<int>{128, 0, 128, 255}));  // odd cell: red at ½ over blue
  EXPECT_EQ(px(18, 2), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(px(5, 12), (std::vector<int>{128, 128, 255, 255}));  // max(grey, blue)
}

// A program's colour outside premultiplied 0…alpha (the pair field's signed distances and
// normals at alpha 1) is stored as computed by a half-float surface, handed on unchanged by
// its snapshot, sampled as it is (linear included) and drawn on into half-float again; an
// 8-bit surface still clamps it.
TEST(EffectRegistryTest, HalfFloatSurfacesKeepAProgramsColourOutsideItsAlpha) {
  RasterDevice device(2);
  testing::DeviceBackend backend(device);
  auto pair = gfx::RuntimeEffect::makeForProgram(gfx::kEffectGlassProgramBase + 25).effect;
  ASSERT_TRUE(pair);
  // One 12 × 12 box centred at (10, 10) with 2-point corners; the second member empty;
  // a field everywhere.
  auto field = pair->makeShader(block({10, 10, 6, 6, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, -1}), {}, nullptr, nullptr);
  ASSERT_TRUE(field);
  constexpr int kW = 24, kH = 20;
  const auto drawInto = [&](gfx::ColorType type, const gfx::Ref<gfx::Shader>& shader) {
    auto surface = gfx::Surface::makeRaster(&backend, kW, kH, type);
    gfx::Paint paint;
    paint.setShader(shader);
    paint.setBlendMode(gfx::BlendMode::kSrc);
    surface->getCanvas()->drawRect(gfx::Rect::makeWH(kW, kH), paint);
    return surface;
  };
  const auto halves = [&](gfx::Surface& s) {
    std::vector<uint16_t> px(kW * kH * 4);
    EXPECT_TRUE(s.readPixels(gfx::IRect::makeWH(kW, kH), gfx::ColorType::kRGBAF16, px.data(), kW * 8));
    std::vector<float> out(px.size());
    for (size_t i = 0; i < px.size(); ++i) out[i] = halfToFloat(px[i]);
    return out;
  };
  const auto at = [&](const std::vector<float>& px, int x, int y, int c) { return px[(size_t(y) * kW + x) * 4 + c]; };

  auto f16 = drawInto(gfx::ColorType::kRGBAF16, field);
  const std::vector<float> stored = halves(*f16);
  EXPECT_NEAR(at(stored, 10, 10, 0), -5.5f, 0.01f);  // pixel centre (10.5, 10.5): 5.5 inside
  EXPECT_NEAR(at(stored, 10, 10, 2), 1.f, 0.01f);    // on the diagonal the normal is +y
  EXPECT_NEAR(at(stored, 1, 10, 0), 2.5f, 0.01f);    // 2.5 outside the left edge, beyond 1
  EXPECT_NEAR(at(stored, 1, 10, 1), -1.f, 0.01f);    // normal -x
  EXPECT_EQ(at(stored, 1, 10, 3), 1.f);

  // Snapshot, then drawn on through an image shader: nearest gives the texels back.
  auto image = f16->makeImageSnapshot();
  ASSERT_TRUE(image);
  auto nearest =
      gfx::ImageShader::make(image, gfx::TileMode::kClamp, gfx::TileMode::kClamp, gfx::SamplingOptions::nearest());
  const std::vector<float> copied = halves(*drawInto(gfx::ColorType::kRGBAF16, nearest));
  EXPECT_EQ(copied, stored);
  // Linear sampling half a pixel off interpolates the signed values.
  const gfx::Matrix half = gfx::Matrix::translate(0.5f, 0);
  auto linear = gfx::ImageShader::make(image, gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                       gfx::SamplingOptions::linear(), &half);
  const std::vector<float> between = halves(*drawInto(gfx::ColorType::kRGBAF16, linear));
  EXPECT_NEAR(at(between, 2, 10, 0), (at(stored, 1, 10, 0) + at(stored, 2, 10, 0)) / 2, 0.01f);
  EXPECT_NEAR(at(between, 10, 10, 0), (at(stored, 9, 10, 0) + at(stored, 10, 10, 0)) / 2, 0.01f);

  // An 8-bit surface clamps: no red inside, red and alpha at most alpha outside.
  auto bytes = drawInto(gfx::ColorType::kRGBA8888, field);
  std::vector<uint8_t> px(kW * kH * 4);
  ASSERT_TRUE(bytes->readPixels(gfx::IRect::makeWH(kW, kH), gfx::ColorType::kRGBA8888, px.data(), kW * 4));
  EXPECT_EQ(px[(10 * kW + 10) * 4], 0);
  EXPECT_EQ(px[(10 * kW + 1) * 4], 255);
  EXPECT_EQ(px[(10 * kW + 1) * 4 + 1], 0);
}

}  // namespace
}  // namespace tarvo::raster
