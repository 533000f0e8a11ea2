// The backdrop cache: limits and eviction, damage and signatures, the frame pass and motion.
#include <gtest/gtest.h>

#include "glass/backdrop_cache.h"
#include "glass/glass_state.h"
#include "glass/tests/glass_test_support.h"

namespace tarvo::render::glass {
namespace {

using testing::image;
using testing::trapOf;

class BackdropCacheTest : public ::testing::Test {
 protected:
  // Two entries per context, two contexts, 10,000 bytes, settled after 3 frames.
  BackdropCacheTest() { cache.configure({2, 2, 10000, 3}); }
  bool put(const std::string& key, double surface, int side = 10, const BackdropSignature* signature = nullptr,
           std::int32_t x = 0, std::uint8_t content = 0) {
    auto picture = image(side, side);
    return cache.store(key, "s", x, 0, side, side, surface, picture.get(), 2, content, 0, signature);
  }
  bool has(const std::string& key, double surface) const {
    const BackdropContext* context = cache.context(surface);
    return context && context->entries.find(key) != nullptr;
  }
  BackdropCache cache;
};

TEST(BackdropCacheLimits, ConfigureNeedsEveryLimitAndUseNeedsConfigure) {
  BackdropCache cache;
  auto picture = image(4, 4);
  // Not cached before configure: a store keeps nothing, a context cannot be made.
  EXPECT_FALSE(cache.store("a", "s", 0, 0, 4, 4, 1, picture.get(), 1, 0, 0, nullptr));
  EXPECT_EQ(trapOf([&] { cache.motionLookup("a", "c", 0, 0, 1); }),
            "the glass backdrop cache used before it was configured");
  for (BackdropLimits limits : {BackdropLimits{0, 1, 1, 1}, BackdropLimits{1, -1, 1, 1}, BackdropLimits{1, 1, 0, 1},
                                BackdropLimits{1, 1, 1, 0}})
    EXPECT_EQ(trapOf([&] { cache.configure(limits); }), "the glass backdrop cache configured empty");
  cache.configure({1, 1, 64, 1});
  EXPECT_TRUE(cache.store("a", "s", 0, 0, 4, 4, 1, picture.get(), 1, 0, 0, nullptr));  // 64 bytes: at the limit
  auto larger = image(5, 5);
  EXPECT_FALSE(cache.store("b", "s", 0, 0, 5, 5, 1, larger.get(), 1, 0, 0, nullptr));  // 100 bytes
}

TEST_F(BackdropCacheTest, StoringAnImageLargerThanTheByteLimitStoresNothing) {
  EXPECT_FALSE(put("big", 1, 51));  // 4 · 51 · 51 > 10,000
  EXPECT_EQ(cache.contextCount(), 0u);
  EXPECT_FALSE(cache.store("none", "s", 0, 0, 1, 1, 1, nullptr, 1, 0, 0, nullptr));
}

TEST_F(BackdropCacheTest, EvictionPerContextThenAcrossContexts) {
  ASSERT_TRUE(put("a", 1));
  ASSERT_TRUE(put("b", 2));
  ASSERT_TRUE(put("c", 1));
  // A third entry in context 1 evicts context 1's oldest, not context 2's older one.
  ASSERT_TRUE(put("d", 1));
  EXPECT_FALSE(has("a", 1));
  EXPECT_TRUE(has("b", 2));
  EXPECT_TRUE(has("c", 1));
  EXPECT_EQ(cache.totalBytes(), 3u * 400);
  // Bytes: a 48 × 48 image (9,216) pushes the total over 10,000; the oldest entries anywhere go.
  ASSERT_TRUE(put("e", 2, 48));
  EXPECT_FALSE(has("b", 2));
  EXPECT_FALSE(has("c", 1));
  EXPECT_TRUE(has("d", 1));
  EXPECT_EQ(cache.totalBytes(), 400u + 9216);
  // A third context evicts the least recently used one with its entries.
  ASSERT_TRUE(put("f", 3));
  EXPECT_EQ(cache.contextCount(), 2u);
  EXPECT_EQ(cache.context(1), nullptr);
  EXPECT_EQ(cache.totalBytes(), 9216u + 400);
}

TEST_F(BackdropCacheTest, LookupsMatchKeysVariantAndSignature) {
  const BackdropSignature signature{1, 2, 3};
  ASSERT_TRUE(put("sig", 1, 10, &signature));
  ASSERT_TRUE(put("plain", 1));
  EXPECT_TRUE(cache.lookup("plain", "s", 0, nullptr, 1));
  EXPECT_EQ(cache.scale(), 2);
  EXPECT_FALSE(cache.lookup("plain", "other", 0, nullptr, 1));  // removed
  EXPECT_FALSE(has("plain", 1));
  // Damage marks the signed entry; an equal signature revalidates it.
  CacheDamage damage;
  damage.all = CacheDamageRect{0, 0, 100, 100};
  EXPECT_EQ(cache.frame(&damage, 1, 1), 1);
  EXPECT_TRUE(has("sig", 1));
  EXPECT_EQ(cache.context(1)->entries.find("sig")->dirty, 1);
  const BackdropSignature same{1, 2, 3};
  EXPECT_TRUE(cache.lookup("sig", "s", 0, &same, 1));
  EXPECT_EQ(cache.context(1)->entries.find("sig")->dirty, 0);
  // A different signature, or none, removes it.
  const BackdropSignature other{1, 2, 4};
  EXPECT_FALSE(cache.lookup("sig", "s", 0, &other, 1));
  EXPECT_FALSE(has("sig", 1));
  ASSERT_TRUE(put("sig", 1, 10, &signature));
  EXPECT_FALSE(cache.lookup("sig", "s", 0, nullptr, 1));
  EXPECT_FALSE(has("sig", 1));
}

TEST_F(BackdropCacheTest, FramePassInvalidatesByDamage) {
  const BackdropSignature signature{7};
  ASSERT_TRUE(put("left", 1, 10, nullptr, 0));
  ASSERT_TRUE(put("right", 1, 10, &signature, 50));
  // Accumulator 0: every entry; the signed one is only marked.
  EXPECT_EQ(cache.frame(nullptr, 1, 1), 2);
  EXPECT_FALSE(has("left", 1));
  EXPECT_TRUE(has("right", 1));
  EXPECT_EQ(cache.frame(nullptr, 9, 1), 0);  // no context

  ASSERT_TRUE(put("left", 1, 10, nullptr, 0));
  CacheDamage damage;
  // Points scaled by 2: (25, 0, 30, 5) covers pixels 50..60 only; touching edges do not meet.
  damage.all = CacheDamageRect{25, 0, 30, 5};
  EXPECT_EQ(cache.frame(&damage, 1, 2), 1);
  EXPECT_TRUE(has("left", 1));
  damage.all = CacheDamageRect{5, 0, 6, 1};
  EXPECT_EQ(cache.frame(&damage, 1, 1), 1);
  EXPECT_FALSE(has("left", 1));
  // An absent first rectangle invalidates everything.
  ASSERT_TRUE(put("left", 1, 10, nullptr, 0));
  const CacheDamage nothingKnown;
  EXPECT_EQ(cache.frame(&nothingKnown, 1, 1), 2);
}

TEST_F(BackdropCacheTest, ContentDamageAndGlassContent) {
  ASSERT_TRUE(put("number:12", 1, 10, nullptr, 0, 1));
  ASSERT_TRUE(put("other", 1, 10, nullptr, 0, 0));
  CacheDamage damage;
  damage.all = CacheDamageRect{500, 500, 501, 501};
  damage.content = CacheDamageRect{0, 0, 5, 5};
  // Content damage reaches only entries with content.
  EXPECT_EQ(cache.frame(&damage, 1, 1), 1);
  EXPECT_FALSE(has("number:12", 1));
  ASSERT_TRUE(put("number:12", 1, 10, nullptr, 0, 1));
  damage.content.reset();
  // A glass never invalidates the entry of its own key; content glass leaves entries without content.
  damage.glass = {{12.9, 0, {0, 0, 5, 5}}};
  EXPECT_EQ(cache.frame(&damage, 1, 1), 1);
  EXPECT_TRUE(has("number:12", 1));
  EXPECT_FALSE(has("other", 1));
  ASSERT_TRUE(put("other", 1, 10, nullptr, 0, 0));
  damage.glass = {{3, 1, {0, 0, 5, 5}}};
  EXPECT_EQ(cache.frame(&damage, 1, 1), 1);
  EXPECT_FALSE(has("number:12", 1));
  EXPECT_TRUE(has("other", 1));
}

TEST_F(BackdropCacheTest, CompositesKeepTheirKeyAndSize) {
  ASSERT_TRUE(put("a", 1));
  auto composite = image(20, 10);
  EXPECT_FALSE(cache.compositeStore("missing", "k", 1, composite.get()));
  EXPECT_TRUE(cache.compositeStore("a", "k", 1, composite.get()));
  EXPECT_EQ(cache.totalBytes(), 400u + 800);
  EXPECT_EQ(cache.compositeLookup("a", "k", 20, 10, 1).get(), composite.get());
  EXPECT_FALSE(cache.compositeLookup("a", "k", 10, 20, 1));
  EXPECT_FALSE(cache.compositeLookup("a", "j", 20, 10, 1));
  cache.clear();
  EXPECT_EQ(cache.totalBytes(), 0u);
  EXPECT_EQ(cache.useCounter(), 0u);
  EXPECT_EQ(composite->refCount(), 1);
}

TEST_F(BackdropCacheTest, MotionSettlesAfterTheConfiguredFrames) {
  const double* status = cache.motionStatus();
  auto substitute = image(4, 4);
  const auto look = [&](const char* content) { return cache.motionLookup("m", content, 8, 1, 1); };
  // First lookup: not moving.
  EXPECT_FALSE(look("A"));
  EXPECT_EQ(status[0], 0.0);
  // The content changes in the next frame: moving, stable 0, and the kept image is missing.
  cache.frame(nullptr, 1, 1);
  EXPECT_FALSE(look("B"));
  EXPECT_EQ(status[0], 1.0);
  EXPECT_EQ(status[1], 1.0);
  EXPECT_EQ(cache.context(1)->motion.find("m")->stable, 0);
  cache.motionSet("m", 1, substitute.get());
  // A second lookup in the same frame answers 0 and changes nothing.
  EXPECT_FALSE(look("C"));
  EXPECT_EQ(status[0], 1.0);
  EXPECT_EQ(cache.context(1)->motion.find("m")->contentKey, "B");
  // Unchanged for three frames: moving until stable reaches 3, the substitute kept meanwhile.
  for (int frame = 1; frame <= 3; ++frame) {
    cache.frame(nullptr, 1, 1);
    auto kept = look("B");
    EXPECT_EQ(status[0], frame < 3 ? 1.0 : 0.0) << frame;
    EXPECT_EQ(kept.get(), frame < 3 ? substitute.get() : nullptr) << frame;
  }
  EXPECT_EQ(substitute->refCount(), 1);
  // Two frames without a lookup forget the record: the next lookup starts settled.
  cache.frame(nullptr, 1, 1);
  EXPECT_NE(cache.context(1)->motion.find("m"), nullptr);
  cache.frame(nullptr, 1, 1);
  EXPECT_EQ(cache.context(1)->motion.find("m"), nullptr);
  EXPECT_FALSE(look("Z"));
  EXPECT_EQ(status[0], 0.0);
}

TEST(GlassStateCache, DisposeRemovesTheTenantAndConfigureSizesTheMotionMap) {
  testing::TableHandles handles;
  struct NoCompiler final : EffectCompiler {
    gfx::RuntimeEffect::Result compile(const ComposedProgram&) override { return {nullptr, "none"}; }
  } compiler;
  GlassState state(handles, compiler);
  EXPECT_EQ(state.materialMotionCapacity, 0u);
  state.configureCache({3, 4, 1000, 2});
  EXPECT_EQ(state.materialMotionCapacity, 12u);
  auto tenant = image(2, 2);
  state.programs.tenant(tenant.get(), 6, 1);
  auto picture = image(2, 2);
  ASSERT_TRUE(state.cache.store("a", "s", 0, 0, 2, 2, 6, picture.get(), 1, 0, 0, nullptr));
  state.disposeCache(6);
  EXPECT_EQ(state.programs.findTenant(6), nullptr);
  EXPECT_EQ(state.cache.context(6), nullptr);
  EXPECT_EQ(state.cache.totalBytes(), 0u);
}

}  // namespace
}  // namespace tarvo::render::glass
