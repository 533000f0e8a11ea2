// The frame calls over the module's damage accumulators: what the cache's pass reads of a
// surface's damage, and the fatal report for an accumulator that is gone.
#include <gtest/gtest.h>

#include "glass/glass_frame_calls.h"
#include "glass/tests/glass_test_support.h"

namespace tarvo::render::glass {
namespace {

struct NoCompiler final : EffectCompiler {
  gfx::RuntimeEffect::Result compile(const ComposedProgram&) override { return {nullptr, "none"}; }
};

class GlassFrameCallsTest : public ::testing::Test {
 protected:
  GlassFrameCallsTest() { glass.configureCache({2, 4, 100000, 2}); }
  void put(const std::string& key, std::int32_t x, std::uint8_t content) {
    auto picture = testing::image(10, 10);
    ASSERT_TRUE(glass.cache.store(key, "s", x, 0, 10, 10, 7, picture.get(), 1, content, 0, nullptr));
  }
  bool has(const std::string& key) const { return glass.cache.context(7)->entries.find(key) != nullptr; }

  testing::TableHandles handles;
  NoCompiler compiler;
  GlassState glass{handles, compiler};
  scene::DamageRegistry damage;
};

TEST_F(GlassFrameCallsTest, ThePassReadsTheDamageThePassBeganWith) {
  put("a", 0, 0);
  put("b", 100, 1);
  put("number:4", 200, 1);
  const std::int32_t id = damage.create();
  scene::DamageAccumulator& accumulator = damage.accumulator(id);
  // All damage over a (points, scale 2); content damage over b; a glass of key 4 over itself.
  accumulator.snapshot0 = scene::DamageRect::of(0, 0, 2, 2);
  accumulator.snapshot1 = scene::DamageRect::of(50, 0, 52, 2);
  accumulator.previousGlass = {{4, 1, scene::DamageRect::of(100, 0, 102, 2)}};
  EXPECT_EQ(openGlassFrame(glass, damage, 5, id, 7, 2, 1, 1), 2);
  EXPECT_FALSE(has("a"));
  EXPECT_FALSE(has("b"));
  EXPECT_TRUE(has("number:4"));
  EXPECT_EQ(glass.frame.surface, 5u);
  EXPECT_EQ(glass.frame.record.surfaceKey, 7);
  // Invalid damage rectangles are absent: with no whole-damage rectangle everything goes.
  accumulator.snapshot0 = scene::DamageRect{};
  accumulator.previousGlass.clear();
  EXPECT_EQ(cacheFrame(glass, damage, id, 7, 2), 1);
  EXPECT_EQ(glass.cache.context(7)->entries.size(), 0u);
}

TEST_F(GlassFrameCallsTest, AnAccumulatorThatIsGoneIsFatal) {
  EXPECT_EQ(cacheFrame(glass, damage, 0, 9, 1), 0);
  EXPECT_DEATH(cacheFrame(glass, damage, 42, 9, 1),
               "tarvo native: a damage accumulator used after its context was disposed");
}

}  // namespace
}  // namespace tarvo::render::glass
