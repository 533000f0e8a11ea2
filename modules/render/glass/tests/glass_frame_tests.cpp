// Per-frame glass state: frame calls, shared backdrop snapshots and backdrop signatures.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>

#include "glass/backdrop_signature.h"
#include "glass/glass_frame.h"
#include "glass/glass_state.h"
#include "glass/scene_leaf_records.h"
#include "glass/surface_snapshots.h"
#include "glass/tests/glass_test_support.h"

namespace tarvo::render::glass {
namespace {

// A surface whose snapshots are counted; its generation is the test's to change.
class FakeSurface final : public SnapshotSurface {
 public:
  // With height 80 this gives the bounds that the region tests clip against.
  int width() const override { return 100; }
  int height() const override { return 80; }
  std::uint32_t generation() const override { return generation_; }
  // Each call is logged, so the length of areas counts the snapshots really made. A request
  // answered from a shared snapshot leaves it unchanged.
  gfx::Ref<gfx::Image> snapshot(const gfx::IRect& area) override {
    areas.push_back(area);
    return testing::image(area.right - area.left, area.bottom - area.top);
  }
  // Logged apart from plain snapshots, so a test can tell which of the two paths a request took.
  // The tenant is kept as a bare pointer, for identity checks only.
  gfx::Ref<gfx::Image> tenantSnapshot(const gfx::Image& tenant, const gfx::Rect& source, int w, int h) override {
    tenantSources.push_back(source);
    lastTenant = &tenant;
    return testing::image(w, h);
  }
  // Tests assign this directly to stand for a draw, since nothing here raises it.
  std::uint32_t generation_ = 1;
  std::vector<gfx::IRect> areas;
  std::vector<gfx::Rect> tenantSources;
  const gfx::Image* lastTenant = nullptr;
};

// Builds an operation whose operands are zero except those in set. Code 9 gets 116 operands and
// other codes 64. The index is not checked, so a key in set must be below that length: 55 fits
// either size, 100 only code 9.
GlassOp operation(std::int32_t code, std::map<std::size_t, double> set = {}) {
  GlassOp op;
  op.code = code;
  op.operands.assign(code == 9 ? 116 : 64, 0.0);
  for (auto [k, v] : set) op.operands[k] = v;
  return op;
}

// Member order matters: programs is built from handles and frame from programs, so each must be
// declared after what it uses. Destruction then runs the other way round.
class GlassFrameTest : public ::testing::Test {
 protected:
  testing::TableHandles handles;
  GlassProgramStore programs{handles};
  GlassFrameState frame{programs};
  FakeSurface surface;
};

TEST_F(GlassFrameTest, SnapshotsAreSharedWithinAGenerationOfTheSurface) {
  frame.programFrame(1, 5, 2, 0);
  const GlassOp op = operation(4);
  auto a = frame.frameSnapshot(&surface, 10, 10, 20, 20, op);
  // The same region is asked for under another operation code, which must not split the sharing.
  auto b = frame.frameSnapshot(&surface, 10, 10, 20, 20, operation(9));
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(surface.areas.size(), 1u);
  // Drawn to since: a new snapshot.
  surface.generation_ = 2;
  auto c = frame.frameSnapshot(&surface, 10, 10, 20, 20, op);
  EXPECT_NE(c.get(), a.get());
  EXPECT_EQ(surface.areas.size(), 2u);
  // An explicit key value keeps sharing across generations.
  const GlassOp keyed = operation(4, {{34, 1}, {14, 77}});
  // The flag in operand 34 makes the value in operand 14, here 77, the key. No snapshot exists
  // under it yet, so this one is made anew, the third on this surface.
  auto d = frame.frameSnapshot(&surface, 10, 10, 20, 20, keyed);
  surface.generation_ = 3;
  EXPECT_EQ(frame.frameSnapshot(&surface, 10, 10, 20, 20, keyed).get(), d.get());
  EXPECT_EQ(frame.frameSnapshot(&surface, 10, 10, 20, 20, operation(9, {{53, 1}, {55, 77}})).get(), d.get());
  // The next frame starts with none.
  frame.programFrame(1, 5, 2, 1);
  // The keyed snapshot goes too: an explicit key outlives a change of generation but not a frame.
  EXPECT_TRUE(frame.snapshots.empty());
  frame.frameSnapshot(&surface, 10, 10, 20, 20, keyed);
  // Four in all: one for a and b together, then c, then d, and the one just made after the frame
  // change.
  EXPECT_EQ(surface.areas.size(), 4u);
}

// The native side as the drawing layer's surfaces see it: it runs every command buffer and
// counts what it is asked.
class CountingBackend final : public gfx::RasterBackend {
 public:
  // Surfaces and images draw their handles from one counter that starts at 1. The first surface
  // made is therefore the 1 in the expected call log.
  std::uint32_t createSurface(int, int, gfx::ColorType) override { return ++handles; }
  bool execute(std::uint32_t, const std::uint8_t*, std::size_t) override {
    calls.push_back("execute");
    return true;
  }
  std::uint32_t uploadImage(const gfx::Image&) override { return ++handles; }
  std::uint32_t snapshot(std::uint32_t surface, const gfx::IRect& area) override {
    // The log holds edges, not sizes: a region at 10,10 measuring 20 by 20 reads 10,10,30,30.
    calls.push_back("snapshot " + std::to_string(surface) + " " + std::to_string(area.left) + "," +
                    std::to_string(area.top) + "," + std::to_string(area.right) + "," + std::to_string(area.bottom));
    return ++handles;
  }
  bool readPixels(std::uint32_t, const gfx::IRect&, gfx::ColorType, void*, std::size_t) override { return false; }
  void release(std::uint32_t) override {}

  std::uint32_t handles = 0;
  std::vector<std::string> calls;
};

// Over a surface of the drawing layer a frame snapshot is shared until the surface is drawn
// to: saves, clips and matrices leave its generation, a draw changes it.
TEST_F(GlassFrameTest, DrawingSurfacesAreSnapshotAgainOnlyAfterADraw) {
  CountingBackend backend;
  gfx::Ref<gfx::Surface> drawing = gfx::Surface::makeRaster(&backend, 100, 80);
  gfx::Ref<gfx::Surface> other = gfx::Surface::makeRaster(&backend, 100, 80);
  ASSERT_TRUE(drawing && other);
  EXPECT_NE(drawing->generationID(), other->generationID()) << "generations are unique across surfaces";
  // This local hides the fixture's fake surface of the same name, so the requests below reach the
  // drawing layer.
  DrawingSnapshotSurface surface(*drawing);
  frame.programFrame(1, 5, 2, 0);

  gfx::Ref<gfx::Image> first = frame.frameSnapshot(&surface, 10, 10, 20, 20, operation(4));
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), frame.frameSnapshot(&surface, 10, 10, 20, 20, operation(4)).get());
  gfx::Canvas& canvas = *drawing->getCanvas();
  canvas.save();
  canvas.translate(3, 4);
  canvas.clipRect(gfx::Rect::makeWH(50, 50), gfx::ClipOp::kIntersect, false);
  canvas.restore();
  EXPECT_EQ(first.get(), frame.frameSnapshot(&surface, 10, 10, 20, 20, operation(4)).get());

  gfx::Paint paint;
  paint.setColor(0xff00ff00);
  // The rectangle ends at 5 while the snapshot region starts at 10. The snapshot is still renewed,
  // because the generation covers the whole surface and not the region drawn to.
  canvas.drawRect(gfx::Rect::makeXYWH(0, 0, 5, 5), paint);
  gfx::Ref<gfx::Image> second = frame.frameSnapshot(&surface, 10, 10, 20, 20, operation(4));
  ASSERT_TRUE(second);
  // Comparing addresses is sound because first is still held: its memory cannot have been reused
  // for the second image.
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(second.get(), frame.frameSnapshot(&surface, 10, 10, 20, 20, operation(4)).get());
  // Each snapshot hands the draws made before it to the native side first.
  EXPECT_EQ(backend.calls,
            (std::vector<std::string>{"execute", "snapshot 1 10,10,30,30", "execute", "snapshot 1 10,10,30,30"}));
  // The frame belongs to the fixture and outlives this test body, whereas the backend is a local
  // that dies with it.
  frame.clearTransient();  // the images go back to the backend while it is there
}

// The pool keeps surfaces made like a key surface within the count and bytes the cache's
// configuration gives (nothing before it), hands out only surfaces nobody else holds, and is
// trimmed at once when the limits shrink, the least recently used first.
TEST(SurfacePool, ReusesFreeSurfacesWithinTheCacheLimits) {
  CountingBackend backend;
  testing::TableHandles handles;
  struct NoCompiler final : EffectCompiler {
    gfx::RuntimeEffect::Result compile(const ComposedProgram&) override { return {nullptr, "none"}; }
  } compiler;
  GlassState state(handles, compiler);
  gfx::Ref<gfx::Surface> key = gfx::Surface::makeRaster(&backend, 100, 80);
  ASSERT_TRUE(key);
  // Reports the pool as count/bytes. A pixel takes 4 bytes, so a 20 by 20 surface adds 1600.
  auto kept = [&state] {
    return std::to_string(state.pool.entries().size()) + "/" + std::to_string(state.pool.totalBytes());
  };

  EXPECT_TRUE(state.pool.surface(*key, 20, 20));
  EXPECT_EQ(kept(), "0/0") << "made but not kept before the cache is configured";

  state.configureCache({2, 2, 10000, 1});  // 4 surfaces, 10,000 bytes
  gfx::Ref<gfx::Surface> a = state.pool.surface(*key, 20, 20);
  gfx::Ref<gfx::Surface> b = state.pool.surface(*key, 20, 20);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get()) << "a pooled surface still held elsewhere is not handed out again";
  EXPECT_EQ(kept(), "2/3200");
  // The bare pointer remembers the address without counting as a holder. Once a is cleared the
  // pool alone keeps the surface alive, which is what makes it free to hand out.
  gfx::Surface* first = a.get();
  a = nullptr;
  // b is still held, so of the two 20 by 20 surfaces only this one can be returned. The call also
  // makes it more recently used than b.
  EXPECT_EQ(state.pool.surface(*key, 20, 20).get(), first) << "free again: reused";
  EXPECT_NE(state.pool.surface(*key, 20, 10).get(), first) << "another size is another surface";
  // 60 × 60 × 4 is 14,400 bytes, over the limit of 10,000. The caller still gets a surface, and
  // the pooled ones are not pushed out for it.
  EXPECT_TRUE(state.pool.surface(*key, 60, 60));
  EXPECT_EQ(kept(), "3/4000") << "larger than the byte limit: not kept";
  state.pool.surface(*key, 30, 10);
  // Adding 1200 and 2400 bytes to 4000 gives 7600 in five surfaces. The one dropped is b, at 1600
  // bytes, which leaves 6000. That the test still holds b does not keep it in the pool.
  state.pool.surface(*key, 30, 20);
  EXPECT_EQ(kept(), "4/6000") << "the fifth pushed out the least recently used";

  // The two latest surfaces take 2400 and 1200 bytes, together 3600 and over 3000, so only the
  // newest remains.
  state.configureCache({1, 1, 3000, 1});
  ASSERT_EQ(kept(), "1/2400") << "the most recently used stays";
  // Being the most recently used is no protection: 2400 bytes do not fit in 1000.
  state.configureCache({1, 1, 1000, 1});
  EXPECT_EQ(kept(), "0/0") << "trimmed to the new limits at once";
  // At 400 bytes this surface fits the limits, so dispose has an entry to remove.
  state.pool.surface(*key, 10, 10);
  state.pool.dispose(key.get());
  EXPECT_EQ(kept(), "0/0");
}

TEST_F(GlassFrameTest, RegionsAreClippedToTheSurface) {
  frame.programFrame(1, 5, 2, 0);
  // An empty region, one wholly outside the surface and a missing surface each give a null image.
  EXPECT_FALSE(frame.frameSnapshot(&surface, 10, 10, 0, 20, operation(4)));
  EXPECT_FALSE(frame.frameSnapshot(&surface, 200, 10, 20, 20, operation(4)));
  EXPECT_FALSE(frame.frameSnapshot(nullptr, 10, 10, 20, 20, operation(4)));
  // Horizontally -5 to 15 becomes 0 to 15, and vertically 70 to 90 becomes 70 to 80.
  ASSERT_TRUE(frame.frameSnapshot(&surface, -5, 70, 20, 20, operation(4)));
  const gfx::IRect clipped = surface.areas.back();
  EXPECT_EQ(clipped.left, 0);
  EXPECT_EQ(clipped.top, 70);
  EXPECT_EQ(clipped.right, 15);
  EXPECT_EQ(clipped.bottom, 80);
  // Edges saturate instead of wrapping.
  ASSERT_TRUE(regionSnapshot(&surface, 50, 50, std::numeric_limits<std::int32_t>::max(), 10, nullptr, 1));
  // 50 plus the largest int32 would overflow. The saturated edge is then clipped to the width,
  // 100.
  EXPECT_EQ(surface.areas.back().right, 100);
}

TEST_F(GlassFrameTest, TenantSnapshotsReadTheTenantAtItsScale) {
  frame.programFrame(1, 5, 2, 0);
  // Operand 21 asks for the tenant's pixels instead of the surface's own.
  const GlassOp fromTenant = operation(4, {{21, 1}});
  // Without a tenant the result is null, with no fallback to a plain snapshot. The failure is not
  // remembered either: the same request succeeds once a tenant is set.
  EXPECT_FALSE(frame.frameSnapshot(&surface, 10, 10, 20, 20, fromTenant));  // no tenant under key 5
  auto tenant = testing::image(300, 300);
  // Key 5 matches the one given to programFrame. The scale 3 belongs to the tenant and differs
  // from the frame's 2, so the source rectangle shows which is used: 10 × 3 = 30 and (10 + 20) × 3
  // = 90.
  programs.tenant(tenant.get(), 5, 3);
  ASSERT_TRUE(frame.frameSnapshot(&surface, 10, 10, 20, 20, fromTenant));
  EXPECT_EQ(surface.lastTenant, tenant.get());
  const gfx::Rect source = surface.tenantSources.back();
  EXPECT_EQ(source.left, 30);
  EXPECT_EQ(source.top, 30);
  EXPECT_EQ(source.right, 90);
  EXPECT_EQ(source.bottom, 90);
  // Operations other than 4 and 9 never use the tenant.
  frame.frameSnapshot(&surface, 10, 10, 20, 20, operation(3, {{21, 1}}));
  // The single plain snapshot is the one for operation 3, so the tenant requests made none.
  EXPECT_EQ(surface.areas.size(), 1u);
}

TEST_F(GlassFrameTest, FrameCallsResetTheirState) {
  programs.publishAppearance(3, 0.5);
  programs.moving = 1;
  // Float 14 of the fill stored under key 4 is what effectFillAppearance(4) reads back. 0.75 is
  // exact in a float, so it can be compared for equality.
  frame.record.effectFills[4.0].floats[14] = 0.75f;
  frame.record.regions.push_back({0, 0, 1, 1, 1});
  frame.record.moved = 1;
  EXPECT_EQ(frame.effectFillAppearance(4), 0.75);
  // programFrame resets the program store's published appearance and moving flag, where -1 means
  // that nothing is published.
  frame.programFrame(9, 5, 3, 100);
  EXPECT_EQ(frame.surface, 9u);
  EXPECT_EQ(frame.deviceScale, 3);
  EXPECT_EQ(frame.frameValue, 100);
  EXPECT_EQ(programs.appearance(3), -1.0);
  EXPECT_EQ(programs.moving, 0);
  // The frame's record is cleared by this separate call, which also sets its surface key and frame
  // value.
  frame.frame(5, 7);
  EXPECT_EQ(frame.record.surfaceKey, 5);
  EXPECT_EQ(frame.record.frameValue, 7);
  EXPECT_EQ(frame.effectFillAppearance(4), -1.0);
  EXPECT_TRUE(frame.record.regions.empty());
  EXPECT_EQ(frame.record.moved, 0);
}

// Three leaves whose records hold recognisable values.
class SmallScene final : public LeafRecords {
 public:
  // Each value names its slot and index, so a misplaced word shows at once: word 3 of slot 1 is
  // 103. Word 6 is the exception, as it carries the kind that selects the stamp.
  void treeWords(std::int32_t slot, std::int32_t words[8]) const override {
    for (int w = 0; w < 8; ++w) words[w] = 100 * slot + w;
    words[6] = slot == 2 ? 3 : 1;  // slot 2 is of kind 3: its second stamp counts
  }
  // One buffer per thread serves every slot, so the pointer holds a slot's values only until the
  // next call.
  const double* geometry(std::int32_t slot) const override {
    static thread_local double g[100];
    for (int k = 0; k < 100; ++k) g[k] = 1000 * slot + k;
    return g;
  }
  // Quarters are exact in a float, which lets the test compare for equality.
  const float* paint(std::int32_t slot) const override {
    static thread_local float p[20];
    for (int k = 0; k < 20; ++k) p[k] = static_cast<float>(slot) + k / 4.0f;
    return p;
  }
  double hostImageId(std::int32_t slot) const override { return slot == 1 ? 55 : 0; }
  std::vector<double> portalImageIds(std::int32_t slot) const override {
    return slot == 1 ? std::vector<double>{8, 0} : std::vector<double>{};
  }
  // On false the outputs are left unwritten, so a caller must not read them.
  bool stamps(std::int32_t slot, double* first, double* second) const override {
    if (slot == 0) return false;
    *first = 10 + slot;
    *second = 20 + slot;
    return true;
  }
};

TEST(BackdropSignatures, LeafSegmentsWriteEachLeafInFullOncePerSignature) {
  SmallScene scene;
  BackdropSignatures signatures;
  BackdropSignature signature;
  // start() must precede each signature, since it opens the generation that decides which leaves
  // were already written.
  signatures.start();
  signatures.recordLeaf(scene, 1, signature);
  // Slot, 121 state doubles, host image id, portal count and ids, change stamp.
  ASSERT_EQ(signature.size(), 1u + 121 + 1 + 3 + 1);
  EXPECT_EQ(signature[0], 1);
  // 1 marks a leaf written in full, and 0 one that this signature already holds.
  EXPECT_EQ(signature[1], 1.0);
  // Words 4 and 5 are left out: 103 is followed by word 6, the kind, and then word 7.
  EXPECT_EQ(std::vector<double>(signature.begin() + 2, signature.begin() + 8),
            (std::vector<double>{100, 101, 102, 103, 1, 107}));
  EXPECT_EQ(signature[8], 1000);       // geometry 0
  EXPECT_EQ(signature[8 + 38], 1038);  // geometry 38, then 40 follows
  EXPECT_EQ(signature[8 + 39], 1040);
  // Thirteen places after 1040 comes 1056 rather than 1053, so three values are skipped in
  // between. The later checks find one more gap each, before 1066 and before 1070. With 39 that
  // leaves out six of 100, hence 94.
  EXPECT_EQ(signature[8 + 39 + 13], 1056);
  EXPECT_EQ(signature[8 + 39 + 13 + 9], 1066);
  EXPECT_EQ(signature[8 + 39 + 13 + 9 + 3], 1070);
  EXPECT_EQ(signature[8 + 94 - 1], 1099);
  EXPECT_EQ(signature[102], 1.0f);  // paint 0
  EXPECT_EQ(signature[121], 1 + 19 / 4.0);
  // The portal list is written as its count and then its ids, a zero id included. Kind 1 takes the
  // first stamp, 10 + 1.
  EXPECT_EQ(std::vector<double>(signature.begin() + 122, signature.end()), (std::vector<double>{55, 2, 8, 0, 11}));
  EXPECT_EQ(signatures.pairs(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 1}}));

  // A second visit costs one double; kind 3 takes the second stamp; no stamp record gives 0.
  signatures.recordLeaf(scene, 1, signature);
  // Only the state is shortened to a 0. The image ids and the stamp are written again on each
  // visit.
  EXPECT_EQ(std::vector<double>(signature.end() - 7, signature.end()), (std::vector<double>{1, 0.0, 55, 2, 8, 0, 11}));
  signatures.recordLeaf(scene, 2, signature);
  EXPECT_EQ(signature.back(), 22);
  EXPECT_EQ(*(signature.end() - 2), 0);  // no portals: a single 0
  signatures.recordLeaf(scene, 0, signature);
  EXPECT_EQ(signature.back(), 0);

  // The next signature writes the leaf in full again.
  BackdropSignature next;
  signatures.start();
  // Despite its name this writes the state alone: no slot, image ids or change stamp, hence 121
  // doubles.
  signatures.recordStamp(scene, 1, next);
  EXPECT_EQ(next.size(), 121u);
  EXPECT_EQ(signatures.pairs().size(), 1u);
}

TEST(BackdropSignatures, GenerationWrapResetsEverySlot) {
  SmallScene scene;
  BackdropSignatures signatures;
  BackdropSignature signature;
  signatures.setGeneration(std::numeric_limits<std::uint32_t>::max() - 1);
  signatures.start();  // the largest value
  signatures.recordStamp(scene, 4, signature);
  EXPECT_EQ(signatures.slotGeneration(4), std::numeric_limits<std::uint32_t>::max());
  // Without the reset, a slot marked long ago could match a reused generation and be taken as
  // already written. Counting resumes at 1 because 0 is what an unwritten slot holds.
  signatures.start();  // wraps: every slot back to 0, continuing at 1
  EXPECT_EQ(signatures.generation(), 1u);
  EXPECT_EQ(signatures.slotGeneration(4), 0u);
  signature.clear();
  signatures.recordStamp(scene, 4, signature);
  EXPECT_EQ(signature.size(), 121u);
}

TEST(BackdropSignatures, SceneRecordsFeedTheLeafSegment) {
  std::vector<scene::TreeRecord> tree(2, scene::TreeRecord{-1, 0, 0, 0, -1, -1, 0, 0});
  // The two -1 words are the ones that the signature leaves out, and the 5 after them is the kind.
  tree[1] = {0, 0x21, 2, 9, -1, -1, 5, 0x40};
  // 100 doubles for each of two slots, with each value equal to its index.
  std::vector<double> geometry(200);
  for (std::size_t k = 0; k < geometry.size(); ++k) geometry[k] = static_cast<double>(k);
  std::vector<float> paint(40, 0.5f);
  // These are bare pointers into the vectors above, which must neither be resized nor destroyed
  // while the records are in use.
  scene::SceneArrays arrays{tree.data(), geometry.data(), paint.data(), nullptr};
  const std::vector<scene::NodeStamps> stamps{{1, 2, 3}, {4, 5, 6}};
  SceneLeafRecords records(
      arrays, stamps, [](std::int32_t slot) { return slot * 10.0; },
      [](std::int32_t) { return std::vector<double>{7}; });
  BackdropSignatures signatures;
  BackdropSignature signature;
  signatures.start();
  signatures.recordLeaf(records, 1, signature);
  // The portal part is 2 here: the count and a single id.
  ASSERT_EQ(signature.size(), 1u + 121 + 1 + 2 + 1);
  EXPECT_EQ(std::vector<double>(signature.begin() + 2, signature.begin() + 8),
            (std::vector<double>{0, 0x21, 2, 9, 5, 0x40}));
  EXPECT_EQ(signature[8], 100);  // slot 1's geometry starts at double 100
  EXPECT_EQ(signature[102], 0.5);
  // Kind 5 takes the second (declared) stamp.
  EXPECT_EQ(std::vector<double>(signature.end() - 4, signature.end()), (std::vector<double>{10, 1, 7, 5}));
}

}  // namespace
}  // namespace tarvo::render::glass
