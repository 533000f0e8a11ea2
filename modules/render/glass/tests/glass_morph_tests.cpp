// The shape programs through the module's compiler, the morph's uniform blocks, and the
// field blur's kernels and pass plan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "glass/effect_library.h"
#include "glass/glass_morph.h"

namespace tarvo::render::glass {
namespace {

// Every program with a native kernel compiles through the registry, and the kernel's block
// is the block the declarations lay out, uniform by uniform.
TEST(GlassShapePrograms, EveryProgramCompilesWithTheDeclaredBlock) {
  const EffectProgram programs[] = {
      EffectProgram::kContinuousFill,  EffectProgram::kContinuousBand,     EffectProgram::kContinuousWarp,
      EffectProgram::kContinuousShape, EffectProgram::kPopoverFill,        EffectProgram::kPopoverBand,
      EffectProgram::kPopoverWarp,     EffectProgram::kContinuousCoverage, EffectProgram::kPopoverCoverage,
      EffectProgram::kShapePairField,  EffectProgram::kFieldWarp,          EffectProgram::kFieldBlur,
      EffectProgram::kGroupFill,       EffectProgram::kGroupBand,          EffectProgram::kGroupWarp,
      EffectProgram::kGroupCoverage,   EffectProgram::kPopoverShadow};
  RegistryCompiler compiler;
  for (EffectProgram program : programs) {
    const ComposedProgram& composed = composedProgram(program);
    SCOPED_TRACE(composed.descriptor.name);
    const auto result = compiler.compile(composed);
    ASSERT_TRUE(result.effect) << result.error;
    EXPECT_EQ(result.effect->uniformSize(), gfx::uniformBlockSize(composed.descriptor));
    const auto wanted = gfx::uniformLayout(composed.descriptor);
    const auto made = result.effect->uniforms();
    ASSERT_EQ(made.size(), wanted.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i].name, wanted[i].name);
      EXPECT_EQ(made[i].offset, wanted[i].offset);
      EXPECT_EQ(made[i].size, wanted[i].size);
    }
    ASSERT_EQ(result.effect->descriptor().children.size(), composed.descriptor.children.size());
    for (std::size_t i = 0; i < composed.descriptor.children.size(); ++i)
      EXPECT_STREQ(result.effect->descriptor().children[i], composed.descriptor.children[i]);
  }
  // A program whose kernel is not in the registry does not compile.
  ComposedProgram orphan = composedProgram(EffectProgram::kMaterialTint);
  orphan.descriptor.id = kEffectProgramIdBase + 0xfff;
  const auto tint = compiler.compile(orphan);
  EXPECT_FALSE(tint.effect);
  EXPECT_EQ(tint.error, "materialTintEffect has no native kernel");
}

std::vector<float> floats(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(GlassMorphUniforms, SurfaceHandlesFromScriptNumbers) {
  struct Case {
    double value;
    std::uint32_t handle;
  };
  const Case cases[] = {{-5, 0},
                        {std::nan(""), 0},
                        {0, 0},
                        {1234.75, 1234},
                        {4294967295.0, 0xffffffffu},
                        {4294967296.0, 0xffffffffu},
                        {1e300, 0xffffffffu},
                        {-INFINITY, 0},
                        {INFINITY, 0xffffffffu}};
  for (const Case& c : cases) EXPECT_EQ(morphSurfaceHandle(c.value), c.handle) << c.value;
}

TEST(GlassMorphUniforms, BlocksFromTheThirteenNumbers) {
  const MorphParams p{10, 20, 100, 60, 12, 80, 30, 40, 50, 8, 6, 0.5, 2};
  const std::vector<float> field = floats(morphFieldUniforms(p, 3));
  ASSERT_EQ(field.size() * 4, 72u);
  const float inv = 1.f / 3;
  const std::vector<float> wantField{60, 50, 50, 30, 12, 0, 0, inv, 100, 55, 20, 25, 8, 0, 0, inv, 3, inv + 5.6f};
  for (std::size_t i = 0; i < field.size(); ++i) EXPECT_FLOAT_EQ(field[i], wantField[i]) << i;
  // Without a merge blur the field exists everywhere.
  MorphParams sharp = p;
  sharp[12] = 0;
  EXPECT_EQ(floats(morphFieldUniforms(sharp, 3)).back(), -1);

  const std::vector<float> warp = floats(morphWarpUniforms(p, 3));
  ASSERT_EQ(warp.size() * 4, 104u);
  const std::vector<float> wantWarp{60, 50, 50, 30, 12, inv, inv, 0, 0, inv, 0, 0, 3,
                                    0,  0,  3,  0,  0,  6,   1,   0, 0, 1,   0, 0, 0.5f};
  for (std::size_t i = 0; i < warp.size(); ++i) EXPECT_FLOAT_EQ(warp[i], wantWarp[i]) << i;
}

float kernelSum(const FieldBlurUniforms& k) {
  const float* w = &k.weights[0][0];
  if (k.sampling[2] > 0) {
    float sum = w[0];
    for (int i = 1; i < 8; ++i) sum += 2 * w[i];
    return sum;
  }
  float sum = 0;
  for (int i = 0; i < 7; ++i) sum += 2 * w[i];
  return sum;
}

TEST(FieldBlur, KernelsSumToOne) {
  for (double g : {0.25, 1.0, 4.0, 12.0, 30.0, 55.1475}) {
    for (BlurAxis axis : {BlurAxis::kHorizontal, BlurAxis::kVertical}) {
      const FieldBlurUniforms k = fieldBlurKernel(axis, g);
      EXPECT_NEAR(kernelSum(k), 1, 1e-6) << g;
      EXPECT_EQ(k.sampling[2], 0);  // no centre tap
      // The offsets lie on the pass's axis only, in increasing order up to tap 13.
      float last = 0;
      for (int pair = 0; pair < 7; ++pair) {
        const float along = k.offsets[pair / 2][(pair % 2) * 2 + (axis == BlurAxis::kVertical)];
        const float across = k.offsets[pair / 2][(pair % 2) * 2 + (axis == BlurAxis::kHorizontal)];
        EXPECT_EQ(across, 0);
        if (along == 0) continue;  // a pair dropped below the weight floor
        EXPECT_GT(along, last);
        EXPECT_LE(along, 13);
        last = along;
      }
    }
  }
  // A narrow Gaussian drops its far pairs.
  const FieldBlurUniforms narrow = fieldBlurKernel(BlurAxis::kHorizontal, 0.25);
  EXPECT_EQ(narrow.weights[1][2], 0);
  EXPECT_EQ(narrow.offsets[3][0], 0);
  for (int factor : {4, 2}) {
    const FieldBlurUniforms k = fieldDownsampleKernel(BlurAxis::kVertical, factor);
    EXPECT_NEAR(kernelSum(k), 1, 1e-6) << factor;
    EXPECT_EQ(k.sampling[0], 1);
    EXPECT_EQ(k.sampling[1], factor);
    EXPECT_EQ(k.weights[1][3], 0);  // the seventh pair never counts
  }
}

TEST(FieldBlur, PassPlan) {
  struct Case {
    double g;
    int quarter, half;
    double final;
  };
  const Case cases[] = {
      // A merge blur of 10 points at scale 3: one pair of ×4 passes leaves 55.1475, which is
      // not above 56.25, so no ×2 pass.
      {900, 1, 0, 900.0 / 16 - 1.1025},
      {40, 0, 1, 40.0 / 4 - 2.56},  // small: the ×2 limit is 12.25
      {9, 0, 0, 9},                 // the Gaussian alone
      {10000, 2, 0, (10000.0 / 16 - 1.1025) / 16 - 1.1025},
      {2000, 1, 1, (2000.0 / 16 - 1.1025) / 4 - 2.56},
  };
  for (const Case& c : cases) {
    const FieldBlurPlan plan = fieldBlurPlan(c.g);
    EXPECT_EQ(plan.quarterPasses, c.quarter) << c.g;
    EXPECT_EQ(plan.halfPasses, c.half) << c.g;
    EXPECT_NEAR(plan.finalVariance, c.final, 1e-9) << c.g;
  }
}

}  // namespace
}  // namespace tarvo::render::glass
