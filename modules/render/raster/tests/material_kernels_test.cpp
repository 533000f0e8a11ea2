// The backdrop material and appearance kernels: the level sampling functions, the material
// state machine over a run of frames, the colour matrix blender, the dark vibrancy blend at a
// zero denominator and the coverage accumulate's erase layer.
#include "raster/effects/material_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "gfx/effect_programs.h"

namespace tarvo::raster::effects {
namespace {

using Sampler = std::function<float4(float2)>;

Child childOf(const Sampler& s) {
  return {&s, [](const void* c, float2 p) { return (*static_cast<const Sampler*>(c))(p); }};
}

std::vector<uint8_t> block(const std::vector<float>& values) {
  std::vector<uint8_t> out(values.size() * 4);
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

const EffectKernel& kernel(uint32_t program) {
  const EffectKernel* k = findEffectKernel(gfx::kEffectGlassProgramBase + program);
  EXPECT_NE(k, nullptr) << program;
  return *k;
}

void expectColor(const float4& got, const float4& want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
  EXPECT_NEAR(got.a, want.a, tolerance);
}

TEST(LevelSamplingTest, BlurRadiusChoosesTheLevel) {
  const struct { float radius, level; } cases[] = {{0, 0}, {1, std::log2(1.5f)}, {2, 1}, {8, 3}, {-4, 0}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(levelOfBlurRadius(c.radius), c.level) << c.radius;
}

// Level 0 answers its colour; the atlas answers the point it was asked for (x, y in r, g).
TEST(LevelSamplingTest, OnlyWholeLevelsSample) {
  const Sampler level0 = [](float2) { return float4{1, 0, 0, 1}; };
  const Sampler atlas = [](float2 p) { return float4{p.x, p.y, 0, 1}; };
  const Child children[2] = {childOf(level0), childOf(atlas)};
  LevelSampler s{&children[0], &children[1], {}, 4, false};
  s.lv[0] = {0, 0, 40, 20};
  s.lv[1] = {0, 0, 20, 10};
  s.lv[2] = {20, 0, 10, 5};
  s.lv[3] = {30, 0, 5, 2};
  for (int k = 4; k < 12; ++k) s.lv[k] = {0, 0, 1, 1};
  expectColor(s.level(0, {0.5f, 0.5f}), {1, 0, 0, 1});
  expectColor(s.level(-3, {0.5f, 0.5f}), {1, 0, 0, 1});
  // Level 2's point, offset into the atlas.
  expectColor(s.level(2, {0.5f, 0.5f}), {25, 2.5f, 0, 1});
  // Half a texel inside the level's rectangle.
  expectColor(s.level(2, {0.99f, 0.0f}), {29.5f, 0.5f, 0, 1});
  for (float i : {12.f, 2.5f, 0.75f, 11.5f}) expectColor(s.level(i, {0.5f, 0.5f}), {0, 0, 0, 0});
  // A lod beyond the last level reads the last level; between two levels, their mix.
  expectColor(s.mip({0.5f, 0.5f}, 9), s.level(3, {0.5f, 0.5f}));
  expectColor(s.mip({0.5f, 0.5f}, 1.25f), mix(s.level(1, {0.5f, 0.5f}), s.level(2, {0.5f, 0.5f}), 0.25f));
  // With normalised edges a sample half a texel outside its level fades out.
  s.normalizeEdges = true;
  expectColor(s.level(1, {-0.025f, 0.5f}), {0, 0, 0, 0});
  expectColor(s.level(1, {0.0f, 0.5f}), float4{0.5f, 5, 0, 1} * 0.5f);
}

// The state machine through its kernel, each frame reading the state the last one wrote.
TEST(MaterialStateTest, DebounceThrottleAndTransitionOverFrames) {
  const EffectKernel& k = kernel(11);
  ASSERT_NE(k.shader, nullptr);
  // iSize, iScreenPixelPos, iLocalToPixelX, iLocalToPixelY, iLightAppearance,
  // iHasSharedMaterialProbe, iSharedMaterialProbeSize, iMaterialSwitchLuma,
  // iMaterialFollowsAppearance, iElapsedSeconds, iDebounceSeconds, iTransitionSeconds,
  // iThrottleSeconds: 1/8 s frames, 1/2 s debounce, transition and throttle.
  const auto bytes = block({40, 20, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0.4f, 0.6f, 0, 0.125f, 0.5f, 0.5f, 0.5f});
  const Uniforms u{bytes.data()};
  float brightness = 0;
  float4 state{};
  const Sampler backdrop = [&](float2) { return float4{brightness, brightness, brightness, 1}; };
  const Sampler probe = [](float2) { return float4{}; };
  const Sampler previous = [&](float2) { return state; };
  const Child children[3] = {childOf(backdrop), childOf(probe), childOf(previous)};
  // Backdrop per frame (1 bright, 0 dark) and the state written: current, target, timer.
  const struct {
    float bright;
    float current, target, timer;
  } frames[] = {
      {0, 0, 0, 0},       // uninitialised: straight to the desired scheme
      {1, 0, 0, 0.125f},  // debounce starts
      {0, 0, 0, 0},       // desired equals target again: the debounce restarts
      {1, 0, 0, 0.125f},     {1, 0, 0, 0.25f},      {1, 0, 0, 0.375f},
      {1, 0, 1, 1},           // the target flips; no movement in the flip frame; throttle full
      {0, 0.25f, 1, 0.875f},  // dark again, but the throttle blocks a new debounce
      {0, 0.5f, 1, 0.75f},   {0, 0.75f, 1, 0.625f}, {0, 1, 1, 0.125f},  // the throttle has run out: the debounce starts
      {0, 1, 1, 0.25f},      {0, 1, 1, 0.375f},     {0, 1, 0, 1},       // flips back
      {0, 0.75f, 0, 0.875f},
  };
  int frame = 0;
  for (const auto& f : frames) {
    SCOPED_TRACE(frame++);
    brightness = f.bright;
    state = k.shader({3, 4}, u, children);
    expectColor(state, {f.current, f.target, f.timer, 1});
  }
}

TEST(MaterialStateTest, SharedProbeAndFollowingTheAppearance) {
  MaterialStateInputs in;
  in.switchLumaLow = 0.4f;
  in.switchLumaHigh = 0.6f;
  in.probeLuma = 0.1f;
  EXPECT_EQ(materialStateStep({}, in).target, 0);
  in.followsAppearance = 1;
  in.lightAppearance = 1;
  EXPECT_EQ(materialStateStep({}, in).target, 1);
  // The shared probe image is read instead of the backdrop when there is one.
  const EffectKernel& k = kernel(11);
  const auto bytes = block({40, 20, 0, 0, 1, 0, 0, 1, 0, 1, 8, 8, 0.4f, 0.6f, 0, 0.125f, 0.5f, 0.5f, 0.5f});
  const Sampler dark = [](float2) { return float4{0, 0, 0, 1}; };
  const Sampler bright = [](float2 p) {
    EXPECT_LT(p.x, 8.f);
    return float4{1, 1, 1, 1};
  };
  const Sampler none = [](float2) { return float4{}; };
  const Child children[3] = {childOf(dark), childOf(bright), childOf(none)};
  expectColor(k.shader({0, 0}, Uniforms{bytes.data()}, children), {1, 1, 0, 1});
}

TEST(ColorMatrixBlenderTest, QuarterAlphaIsFullStrengthAndZeroLeavesTheDestination) {
  const EffectKernel& k = kernel(5);
  ASSERT_NE(k.blender, nullptr);
  // m (columns) sends (r, g, b) to (b, r, g); bias (0.1, 0, 0); the alpha row keeps the
  // destination's alpha; clamped.
  const auto bytes = block({0, 1, 0, 0, 0, 1, 1, 0, 0, 0.1f, 0, 0, 0, 0, 0, 1, 0, 1});
  const Uniforms u{bytes.data()};
  const float4 dst{0.1f, 0.2f, 0.3f, 0.5f};  // unpremultiplied (0.2, 0.4, 0.6)
  // v = (0.7, 0.2, 0.4), va = 0.5: (v · va, va) + (1 − va) · dst.
  expectColor(k.blender({0, 0, 0, 0.25f}, dst, u), {0.35f + 0.05f, 0.1f + 0.1f, 0.2f + 0.15f, 0.75f});
  expectColor(k.blender({0.7f, 0.1f, 0.1f, 0}, dst, u), dst);
}

TEST(LegacyVibrancyTest, DarkTakesTheProductWhereTheDenominatorIsZero) {
  const EffectKernel& dark = kernel(35);
  const EffectKernel& light = kernel(36);
  ASSERT_NE(dark.blender, nullptr);
  ASSERT_NE(light.blender, nullptr);
  const float4 src{0.5f, 0.5f, 0.5f, 0.5f};  // s = sa: den = 0 in every channel
  const float4 dst{0.2f, 0.3f, 0.4f, 0.8f};
  const float4 out = dark.blender(src, dst, Uniforms{nullptr});
  // overlap = sa · da = 0.4; remainder = d · 0.5 + s · 0.2.
  const float blended[3] = {0.1f + 0.1f + 0.4f, 0.15f + 0.1f + 0.4f, 0.2f + 0.1f + 0.4f};
  const float lum = blended[0] * 0.2125f + blended[1] * 0.7154f + blended[2] * 0.0721f;
  const float weight = std::pow(1 - lum, 4.f);
  expectColor(out, {blended[0] * (1 - 0.5f * weight) + 0.5f * weight, blended[1] * (1 - 0.5f * weight) + 0.5f * weight,
                    blended[2] * (1 - 0.5f * weight) + 0.5f * weight, 0.9f * (1 - 0.5f * weight) + 0.5f * weight});
  // The light variant weighs by the luminance itself and differs.
  const float4 lit = light.blender(src, dst, Uniforms{nullptr});
  EXPECT_GT(std::fabs(lit.r - out.r), 1e-3f);
}

// Coverage at four times the resolution: the left half of output pixel 0 covered, pixel 1
// fully, pixel 2 not; the prior is 0.7 everywhere.
TEST(CoverageAccumulateTest, AnEraseLayerOfOpacityZeroClearsWhatItCovers) {
  const EffectKernel& k = kernel(38);
  ASSERT_NE(k.shader, nullptr);
  const Sampler coverage = [](float2 p) { return p.x < 2 || (p.x >= 4 && p.x < 8) ? float4{1, 1, 1, 1} : float4{}; };
  const Sampler prior = [](float2) { return float4{0.7f, 0.7f, 0.7f, 0.7f}; };
  const Child children[2] = {childOf(coverage), childOf(prior)};
  const struct {
    float opacity, erase;
    float want[3];
  } cases[] = {
      {0, 1, {0.35f, 0, 0.7f}},                // erase at opacity 0
      {0, 0, {0.7f, 0.7f, 0.7f}},              // a plain layer at opacity 0 adds nothing
      {1, 0, {0.5f + 0.7f * 0.5f, 1, 0.7f}},   // over the prior
      {0.5f, 1, {0.25f + 0.35f, 0.5f, 0.7f}},  // erase then half coverage
  };
  for (const auto& c : cases) {
    const auto bytes = block({c.opacity, c.erase});
    for (int x = 0; x < 3; ++x) {
      const float4 out = k.shader({x + 0.5f, 0.5f}, Uniforms{bytes.data()}, children);
      EXPECT_NEAR(out.a, c.want[x], 1e-6f) << "opacity " << c.opacity << " erase " << c.erase << " pixel " << x;
      EXPECT_EQ(out.r, out.a);
    }
  }
}

}  // namespace
}  // namespace tarvo::raster::effects
