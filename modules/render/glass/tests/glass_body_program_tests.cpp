// The glass body program through the effect library: it compiles, with the uniform block and
// children its declarations give (1028 bytes).
#include <gtest/gtest.h>

#include "glass/effect_library.h"

namespace tarvo::render::glass {
namespace {

TEST(GlassBodyProgram, CompilesWithTheDeclaredBlock) {
  RegistryCompiler compiler;
  const ComposedProgram& composed = composedProgram(EffectProgram::kGlassBody);
  const auto result = compiler.compile(composed);
  ASSERT_TRUE(result.effect) << result.error;
  EXPECT_EQ(result.effect->uniformSize(), 1028u);
  EXPECT_EQ(result.effect->uniformSize(), gfx::uniformBlockSize(composed.descriptor));
  const auto wanted = gfx::uniformLayout(composed.descriptor);
  const auto made = result.effect->uniforms();
  ASSERT_EQ(made.size(), wanted.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(made[i].name, wanted[i].name);
    EXPECT_EQ(made[i].offset, wanted[i].offset);
    EXPECT_EQ(made[i].size, wanted[i].size);
  }
  ASSERT_EQ(result.effect->descriptor().children.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_STREQ(result.effect->descriptor().children[i], composed.descriptor.children[i]);
}

}  // namespace
}  // namespace tarvo::render::glass
