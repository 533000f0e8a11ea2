// The glass body and the lighter glass programs through the effect library: each compiles,
// with the uniform block and children its declarations give (the body's 1028 bytes).
#include <gtest/gtest.h>

#include "glass/effect_library.h"

namespace tarvo::render::glass {
namespace {

// Compiles six glass programs and compares each compiled effect with its own declaration: block
// size, then the name, offset and size of every uniform, then the children in order. Pixel tests
// fill blocks from the declared layout, so a mismatch would put values at wrong offsets.
TEST(GlassBodyProgram, CompilesWithTheDeclaredBlock) {
  RegistryCompiler compiler;
  // Literal sizes catch a changed declaration, which the later comparison would miss because both
  // of its sides would change together.
  EXPECT_EQ(gfx::uniformBlockSize(composedProgram(EffectProgram::kGlassBody).descriptor), 1028u);
  EXPECT_EQ(gfx::uniformBlockSize(composedProgram(EffectProgram::kRefractionLens).descriptor), 996u);
  for (EffectProgram program :
       {EffectProgram::kGlassBody, EffectProgram::kContainerBody, EffectProgram::kContainerEdge,
        EffectProgram::kLensFold, EffectProgram::kRefractionLens, EffectProgram::kRefractionEnds}) {
    const ComposedProgram& composed = composedProgram(program);
    SCOPED_TRACE(composed.descriptor.name);
    const auto result = compiler.compile(composed);
    ASSERT_TRUE(result.effect) << result.error;
    EXPECT_EQ(result.effect->uniformSize(), gfx::uniformBlockSize(composed.descriptor));
    const auto wanted = gfx::uniformLayout(composed.descriptor);
    const auto made = result.effect->uniforms();
    // Equal counts are required before the loop indexes both lists.
    ASSERT_EQ(made.size(), wanted.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i].name, wanted[i].name);
      EXPECT_EQ(made[i].offset, wanted[i].offset);
      EXPECT_EQ(made[i].size, wanted[i].size);
    }
    // Children are matched by position, and their names are compared as text, not as pointers.
    ASSERT_EQ(result.effect->descriptor().children.size(), composed.descriptor.children.size());
    for (std::size_t i = 0; i < composed.descriptor.children.size(); ++i)
      EXPECT_STREQ(result.effect->descriptor().children[i], composed.descriptor.children[i]);
  }
}

}  // namespace
}  // namespace tarvo::render::glass
