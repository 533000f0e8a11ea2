// Backdrop materials through the raster device, against goldens that were looked at: the level
// pyramid of a photograph, a variable blur whose profile steps from sharp to blurred halfway
// down, and the material bodies of the continuous, popover and group families over it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gfx/paint.h"
#include "gfx/shaders.h"
#include "gfx/surface.h"
#include "glass/level_pyramid.h"
#include "glass/tests/test_photograph.h"
#include "glass/tests/glass_device_fixture.h"
#include "raster/tests/raster_fixture.h"

namespace tarvo::render::glass {
namespace {

constexpr int kW = 480, kH = 320;

using testing::pack;

class MaterialPixels : public testing::GlassDeviceTest {
 protected:
  SurfacePool pool;
  gfx::Ref<gfx::Image> photo = gfx::Image::makeFromRGBA(kW, kH, testing::makePhotograph(kW, kH));
  gfx::Ref<gfx::Surface> key = gfx::Surface::makeRaster(&backend, 8, 8);

  // The photograph's pyramid: level 0 at half resolution.
  LevelPyramid pyramid(gfx::TileMode tile) {
    LevelPyramid p;
    auto source = gfx::ImageShader::make(photo, tile, tile, gfx::SamplingOptions::linear());
    buildLevelPyramid(p, library, pool, *key, source, {0, 0, 2, 0.5}, kW / 2, kH / 2, kMaxPyramidLevels, tile);
    EXPECT_FALSE(p.empty());
    return p;
  }
  // The level header of a pyramid over the whole canvas: lv, levels, uvA, uvB.
  static std::vector<float> levelHeader(const LevelPyramid& p) {
    std::vector<float> out;
    for (const auto& entry : p.table)
      for (double v : entry) out.push_back(float(v));
    out.push_back(float(p.count));
    for (float v : {1.f / kW, 0.f, 0.f, 1.f / kH, 0.f, 0.f}) out.push_back(v);
    return out;
  }
  gfx::Ref<gfx::Surface> backdrop() {
    auto s = gfx::Surface::makeRaster(&backend, kW, kH);
    s->getCanvas()->drawImage(photo.get(), 0, 0);
    return s;
  }
  void drawMaterial(gfx::Canvas& canvas, std::int32_t kind, const LevelPyramid& p, const std::vector<float>& uniforms) {
    EffectRef effect = library.materialEffect(kind);
    ASSERT_TRUE(effect) << (messages.empty() ? "" : messages.back());
    auto level0 =
        gfx::ImageShader::make(p.level0, gfx::TileMode::kClamp, gfx::TileMode::kClamp, gfx::SamplingOptions::linear());
    auto atlas =
        gfx::ImageShader::make(p.atlas, gfx::TileMode::kClamp, gfx::TileMode::kClamp, gfx::SamplingOptions::linear());
    std::string error;
    auto shader = effect->makeShader(pack(uniforms), {level0, atlas}, nullptr, &error);
    ASSERT_TRUE(shader) << error;
    gfx::Paint paint;
    paint.setShader(shader);
    canvas.drawRect(gfx::Rect::makeWH(kW, kH), paint);
  }
};

// The material header: a frosted face with a refracting rim and an outer refraction layer, a
// fill blend, a bleed from the edge, a saturating face matrix, a soft shadow below, a ring and
// a key highlight from the upper left.
std::vector<float> materialHeader() {
  const float s = 1.3f, w[3] = {0.2126f, 0.7152f, 0.0722f};
  std::vector<float> faceM;
  for (int column = 0; column < 3; ++column)
    for (int row = 0; row < 3; ++row) faceM.push_back((1 - s) * w[column] + (row == column ? s : 0));
  std::vector<float> out = {10,   1.f / 16, 18,   1.f / 10,  // refr
                            -14,  -4,                        // refrT
                            0.6f,                            // refrOpacity
                            1,    0.5f,     0,    0,         // blurAlpha
                            -30,  -2,       0,    0,         // blurDist
                            16,                              // blurRadius
                            6,    0.2f,     0.1f, 0.15f,     // fill
                            1,                               // fillOn
                            6,    1.f / 12, 8,               // bleed
                            -20,  0,        0.6f,            // bleedMix
                            0.8f, 0.3f};                     // bleedDark
  out.insert(out.end(), faceM.begin(), faceM.end());
  for (float v : {0.02f, 0.02f, 0.02f,                                  // faceB
                  1.f,   0.4f,                                          // faceOpacity, maxLumaC
                  1.f,   0.f,   0.f,   0.f,   1.f, 0.f, 0.f, 0.f, 1.f,  // bleedM
                  0.f,   0.f,   0.f,                                    // bleedB
                  0.f,   6.f,   0.12f, 0.35f,                           // shadow
                  0.f,   0.f,   0.f,   1.f,                             // shadowCol
                  0.5f,  1.f,   0.8f,  0.25f,                           // ring
                  1.f,                                                  // ringMask
                  -0.6f, -0.8f, 5.f,   0.3f,                            // kfh
                  0.6f,  0.f,   0.5f,  0.9f,                            // kfh2
                  0.f,   0.f})                                          // kfhFlags
    out.push_back(v);
  return out;
}

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(MaterialPixels, PyramidOfAPhotograph) {
  const LevelPyramid p = pyramid(gfx::TileMode::kDecal);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.count, 8);
  EXPECT_EQ(p.atlas->width(), 120 + 60 + 30 + 15 + 7 + 3 + 1);
  auto out = gfx::Surface::makeRaster(&backend, kW / 2, kH / 2 + 80);
  out->getCanvas()->drawImage(p.level0.get(), 0, 0);
  out->getCanvas()->drawImage(p.atlas.get(), 0, kH / 2);
  ASSERT_TRUE(out->flush());
  raster::testing::expectMatchesGolden(*device.surface(out->nativeHandle()), "pyramid_photograph");
}

TEST_F(MaterialPixels, VariableBlurWithAStepProfile) {
  auto canvas = backdrop();
  VariableBlur blur;
  double* in = blur.input();
  const double setup[] = {0,        0,  2,  0.5,      kW / 2, kH / 2, 0, 0, kW, kH,  // downsample, level 0, destination
                          1.0 / kW, 0,  0,  1.0 / kH, 0,      0,                     // uvA, uvB
                          0,        kH, 10, 0,                             // maskOriginHeight, radius, fillRadius
                          0,        0,  0,  0.12,     1,      1,      1};  // fillOpacity, plate: a little white
  std::copy(std::begin(setup), std::end(setup), in);
  // The colour matrix: the identity with full alpha.
  for (int row = 0; row < 4; ++row) in[variable_blur_input::kUniforms + 17 + 6 * row] = 1;
  for (std::size_t j = 0; j < variable_blur_input::kProfileLength; ++j)
    in[variable_blur_input::kProfile + j] = j < variable_blur_input::kProfileLength / 2 ? 0.0 : 1.0;
  ASSERT_TRUE(blur.draw(*canvas->getCanvas(), key.get(), photo.get(), library, pool));
  ASSERT_TRUE(canvas->flush());
  raster::testing::expectMatchesGolden(*device.surface(canvas->nativeHandle()), "variable_blur_step");
}

TEST_F(MaterialPixels, ContinuousMaterial) {
  const LevelPyramid p = pyramid(gfx::TileMode::kClamp);
  auto canvas = backdrop();
  drawMaterial(*canvas->getCanvas(), 2, p, join({levelHeader(p), {240, 150, 150, 70, 36, 1}, materialHeader()}));
  ASSERT_TRUE(canvas->flush());
  raster::testing::expectMatchesGolden(*device.surface(canvas->nativeHandle()), "material_continuous");
}

TEST_F(MaterialPixels, PopoverMaterial) {
  const LevelPyramid p = pyramid(gfx::TileMode::kClamp);
  auto canvas = backdrop();
  // An arrow on the bottom edge, 60 points right of the centre, 14 deep.
  drawMaterial(*canvas->getCanvas(), 19, p,
               join({levelHeader(p), {240, 140, 140, 70, 24, 1}, {60, 70, 0, 1, 14, 0, 0, 0}, materialHeader()}));
  ASSERT_TRUE(canvas->flush());
  raster::testing::expectMatchesGolden(*device.surface(canvas->nativeHandle()), "material_popover");
}

TEST_F(MaterialPixels, GroupMaterial) {
  const LevelPyramid p = pyramid(gfx::TileMode::kClamp);
  auto canvas = backdrop();
  // Three members merged with 14 points of spacing; each draw owns one.
  const std::vector<float> rects = {150, 160, 70, 50, 290, 140, 60, 60, 385, 195, 50, 40};
  const std::vector<float> info = {30, 0, 60, 0, 20, 0};
  for (int owner = 0; owner < 3; ++owner) {
    std::vector<float> group = {3, 14, float(owner)};
    for (int i = 0; i < 9; ++i)
      for (int c = 0; c < 4; ++c) group.push_back(i < 3 ? rects[4 * i + c] : 0);
    for (int i = 0; i < 9; ++i)
      for (int c = 0; c < 2; ++c) group.push_back(i < 3 ? info[2 * i + c] : 0);
    drawMaterial(*canvas->getCanvas(), 28, p, join({levelHeader(p), {240, 160, 0, 0, 0, 1}, group, materialHeader()}));
  }
  ASSERT_TRUE(canvas->flush());
  raster::testing::expectMatchesGolden(*device.surface(canvas->nativeHandle()), "material_group");
}

}  // namespace
}  // namespace tarvo::render::glass
