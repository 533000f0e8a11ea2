// Text leaves over a small scene: records growing, rasters and their counters, ancestor
// offsets, attachment lists, overlays and the text-visit recordings with their statistics.
#include "media/text/text_leaves.h"

#include "gfx/op_log_canvas.h"
#include "gfx/paint.h"
#include "gfx/picture_recorder.h"
#include "tests/scene_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace tarvo::render::media {
namespace {

namespace g = scene::geometry;

gfx::Ref<gfx::Picture> picture(float width) {
  gfx::PictureRecorder recorder;
  gfx::Canvas* c = recorder.beginRecording(gfx::Rect::makeWH(width, 10));
  c->drawRect(gfx::Rect::makeWH(width, 10), gfx::Paint());
  return recorder.finishRecordingAsPicture();
}

// Pictures named by small handles; rasters made as blank images of the asked size.
class FakeServices : public TextLeafServices {
 public:
  // Logs the slots reported, so a test can tell that a refused set reported none.
  void retainedChanged(std::int32_t slot) override { changed.push_back(slot); }
  // The pointer is borrowed: the map keeps its own reference, which is one of those the overlay
  // test counts later.
  gfx::Picture* pictureOf(std::uint32_t handle) override {
    auto it = pictures.find(handle);
    return it == pictures.end() ? nullptr : it->second.get();
  }
  gfx::Ref<gfx::Image> rasterize(std::uint32_t paragraph, double scale, std::int32_t width, std::int32_t height,
                                 double x, double y, const gfx::Picture* overlay) override {
    // Logged before the failure check, so a surface that cannot be made still counts as asked for.
    calls.push_back({paragraph, scale, width, height, x, y, overlay});
    if (failSurfaces) return nullptr;
    // Four bytes a pixel, the same measure the live byte counter is checked against.
    return gfx::Image::makeFromRGBA(width, height, std::vector<uint8_t>(std::size_t(width) * std::size_t(height) * 4));
  }
  struct Call {
    std::uint32_t paragraph;
    double scale;
    std::int32_t width, height;
    double x, y;
    const gfx::Picture* overlay;
  };
  std::vector<std::int32_t> changed;
  std::vector<Call> calls;
  std::map<std::uint32_t, gfx::Ref<gfx::Picture>> pictures;
  bool failSurfaces = false;
};

// The position fields all differ, so a mixed-up pair would show in the checks. The overlay is a
// handle for pictureOf.
TextLeafValues values(double paragraph, double overlay = 0) {
  TextLeafValues v;
  v.paragraph = paragraph;
  v.rasterScale = 3;
  v.walkKey = 7;
  v.boxX = 1;
  v.boxY = 2;
  v.textX = 4;
  v.textXAdjust = 0.5;
  v.textY = 6;
  v.boxWidth = 10.5;  // × 3 = 31.5: 32 wide
  v.boxHeight = 20;
  v.overlay = overlay;
  return v;
}

// Setting slot 10 of an empty store must create 11 leaves, with the ten before it marked absent
// and their top slot and stamp at −1.
TEST(TextLeaves, SettingASlotGrowsTheVectorAndFillsTheRecord) {
  testing::SceneFixture fixture(16);
  fixture.add(10, -1, 0, 0, 40, 30);
  // The alternative size, 44 by 33, differs from the plain 40 by 30, so the check tells which one
  // was copied.
  fixture.node(10).flags |= scene::tree_flag::kAlternativeFrame;
  fixture.geometry(10)[g::kAltWidth] = 44;
  fixture.geometry(10)[g::kAltHeight] = 33;
  FakeServices services;
  TextLeafStore store;
  std::int32_t* list =
      store.setText(fixture.arrays(), services, 10, text_flag::kClip | text_flag::kWalkExcluded, 3, values(0x1234));
  ASSERT_EQ(store.size(), 11u);
  for (std::size_t s = 0; s < 10; ++s) {
    EXPECT_FALSE(store.leaf(s).present) << s;
    EXPECT_EQ(store.leaf(s).topSlot, -1) << s;
    EXPECT_EQ(store.leaf(s).topStamp, -1.0) << s;
  }
  const TextLeaf& leaf = store.leaf(10);
  EXPECT_TRUE(leaf.present);
  EXPECT_EQ(leaf.nodeWidth, 44) << "the alternative size under its flag";
  EXPECT_EQ(leaf.nodeHeight, 33);
  EXPECT_EQ(leaf.paragraph, 0x1234u);
  EXPECT_EQ(leaf.textX + leaf.textXAdjust, 4.5);
  EXPECT_TRUE(leaf.clip);
  EXPECT_TRUE(leaf.walkExcluded);
  EXPECT_EQ(leaf.topSlot, -1) << "no ancestor offsets asked for";
  EXPECT_EQ(leaf.raster, nullptr) << "no raster asked for";
  EXPECT_EQ(services.changed, std::vector<std::int32_t>{10});
  // The attachment list: three entries of −1 for the script to fill; the next set renews it.
  ASSERT_EQ(list, store.leaf(10).attachments.data());
  EXPECT_EQ(store.leaf(10).attachments, (std::vector<std::int32_t>{-1, -1, -1}));
  // The returned pointer is the leaf's own storage: what is written here must be readable through
  // the leaf, with no second call to hand it over.
  list[1] = 12;
  EXPECT_EQ(store.leaf(10).attachments[1], 12);
  store.setText(fixture.arrays(), services, 10, 0, 0, values(0x1234));
  EXPECT_TRUE(store.leaf(10).attachments.empty());
  // A negative slot changes nothing.
  EXPECT_EQ(store.setText(fixture.arrays(), services, -1, 0, 2, values(1)), nullptr);
  // Two, from the two sets of slot 10; the negative slot neither reported a change nor grew the
  // store.
  EXPECT_EQ(services.changed.size(), 2u);
  EXPECT_EQ(store.size(), 11u);
}

// One store runs through all the steps, so the counters carry over from row to row. In each row
// created minus released equals the live count, and a live raster takes 32 × 60 × 4 = 7680 bytes.
TEST(TextLeaves, RastersAreRemadeOnEverySetAndCounted) {
  testing::SceneFixture fixture(4);
  fixture.add(0, -1, 0, 0, 40, 30);
  FakeServices services;
  services.pictures[5] = picture(8);
  TextLeafStore store;
  const auto set = [&](double paragraph, std::int32_t flags) {
    // Overlay 5 goes with each of these sets, so a reference left behind by a replaced overlay
    // would show in the count near the end.
    store.setText(fixture.arrays(), services, 0, flags, 0, values(paragraph, 5));
  };
  const struct {
    const char* step;
    double paragraph;
    std::int32_t flags;
    bool fail;
    RasterCounters want;  // live count, live bytes, created, released
  } steps[] = {
      {"first raster", 9, text_flag::kRaster, false, {1, 32 * 60 * 4, 1, 0}},
      {"second replaces it", 9, text_flag::kRaster, false, {1, 32 * 60 * 4, 2, 1}},
      {"paragraph 0 only releases", 0, text_flag::kRaster, false, {0, 0, 2, 2}},
      {"raster again", 9, text_flag::kRaster, false, {1, 32 * 60 * 4, 3, 2}},
      {"no raster flag releases", 9, 0, false, {0, 0, 3, 3}},
      {"a surface that cannot be made", 9, text_flag::kRaster, true, {0, 0, 3, 3}},
  };
  for (const auto& s : steps) {
    services.failSurfaces = s.fail;
    set(s.paragraph, s.flags);
    EXPECT_EQ(store.rasterCounters(), s.want) << s.step;
    // The leaf must hold a raster exactly when the live count is 1, so the counters cannot drift
    // from what is stored.
    EXPECT_EQ(store.leaf(0).raster != nullptr, s.want[0] == 1) << s.step;
  }
  services.failSurfaces = false;
  // Three rasters made and one failed; the steps with paragraph 0 or without the flag never ask.
  ASSERT_EQ(services.calls.size(), 4u);
  const auto& call = services.calls.front();
  EXPECT_EQ(call.paragraph, 9u);
  EXPECT_EQ(call.scale, 3);
  EXPECT_EQ(call.width, 32) << "31.5 rounds away from zero";
  EXPECT_EQ(call.height, 60);
  // This is textX plus textXAdjust, 4 + 0.5; the box origin is not added in.
  EXPECT_EQ(call.x, 4.5);
  EXPECT_EQ(call.y, 6);
  EXPECT_EQ(call.overlay, services.pictures[5].get());
  // An empty box makes no raster and asks for no surface.
  auto empty = values(9, 5);
  // 0.1 × 3 = 0.3 rounds to a width of 0.
  empty.boxWidth = 0.1;
  store.setText(fixture.arrays(), services, 0, text_flag::kRaster, 0, empty);
  EXPECT_EQ(services.calls.size(), 4u);
  // Dropping releases the raster and the overlay.
  set(9, text_flag::kRaster);
  // One reference is the map's and one the leaf's, however many sets came before.
  EXPECT_EQ(services.pictures[5]->refCount(), 2);
  store.drop(0);
  // The fourth raster is the one just set, since the empty box made none; the drop releases it.
  EXPECT_EQ(store.rasterCounters(), (RasterCounters{0, 0, 4, 4}));
  EXPECT_EQ(services.pictures[5]->refCount(), 1);
  EXPECT_FALSE(store.leaf(0).present);
  EXPECT_EQ(store.leaf(0).topSlot, -1);
}

// The chain is 0, 1, 2 from the top down, with slot 1 as the position root. Offsets add up over
// the whole chain, but a scale is looked for only from the node up to slot 1, so scaling slot 0
// leaves transformed false.
TEST(TextLeaves, AncestorOffsetsSumToTheTopAndTransformedStopsAtThePositionRoot) {
  const struct {
    const char* name;
    int transformedAt;  // slot with a scaling transform, or −1
    int zoomAt;         // slot with a content scale, or −1
    bool want;
  } cases[] = {
      {"nothing transformed", -1, -1, false},     {"the node scaled", 2, -1, true},
      {"the position root scaled", 1, -1, true},  {"only the root above it scaled", 0, -1, false},
      {"content scale on the node", -1, 2, true}, {"content scale above the position root", -1, 0, false},
  };
  for (const auto& c : cases) {
    testing::SceneFixture fixture(4);
    fixture.add(0, -1, 100, 200, 400, 400);
    fixture.add(1, 0, 10, 20, 200, 200);
    fixture.add(2, 1, 1, 2, 50, 20);
    fixture.node(1).flags |= scene::tree_flag::kPositionRoot;
    // Stamped on the top slot alone, so a topStamp of 42 shows that it was read from there.
    fixture.geometry(0)[g::kGeometryStamp] = 42;
    for (int s = 0; s < 3; ++s) {
      double* m = fixture.geometry(s) + g::kMatrix;
      m[0] = m[4] = m[8] = 1;
    }
    if (c.transformedAt >= 0) {
      fixture.node(c.transformedAt).flags |= scene::tree_flag::kProjective;
      // Writes the first matrix element, making the x scale 2 over the identity diagonal set
      // above.
      fixture.geometry(c.transformedAt)[g::kMatrix] = 2;
    }
    if (c.zoomAt >= 0) fixture.geometry(c.zoomAt)[g::kContentZoom] = 1.5;
    FakeServices services;
    TextLeafStore store;
    store.setText(fixture.arrays(), services, 2, text_flag::kAncestorOffsets, 0, values(1));
    const TextLeaf& leaf = store.leaf(2);
    // 100 + 10 + 1, and 200 + 20 + 2 below. The sums are the same in the scaled cases, so offsets
    // are plain positions with no scale applied.
    EXPECT_EQ(leaf.offsetX, 111) << c.name;
    EXPECT_EQ(leaf.offsetY, 222) << c.name;
    EXPECT_EQ(leaf.transformed, c.want) << c.name;
    EXPECT_EQ(leaf.topSlot, 0) << c.name;
    EXPECT_EQ(leaf.topStamp, 42) << c.name;
  }
}

// Follows one leaf's recording through storing, matching, replacing and dropping. The steps depend
// on each other, as the totals run on. At each check live equals stored minus released.
TEST(TextLeaves, VisitRecordingsAreStoredMatchedAndCountedInOrder) {
  TextLeafStore store;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN differs from itself under ==, so a plain comparison would never match this key. The other
  // key differs in its last value only.
  const std::vector<double> key = {101, 0, nan, 3}, other = {101, 0, nan, 4};
  // Statistics: live recordings, live bytes, stored, key hits, released, visits made.
  EXPECT_EQ(store.beginVisit(3, key), nullptr) << "nothing stored yet";
  auto first = store.storeVisit(3, true, key, picture(10));
  ASSERT_EQ(store.size(), 4u) << "storing grows the leaves";
  // The size of a picture is the library's affair, so it is read once here and later totals are
  // expected in multiples of it.
  const double bytes = store.visitStatistics()[1];
  EXPECT_GT(bytes, 0);
  // The visit counted is the beginVisit that found nothing; storing does not count as one.
  EXPECT_EQ(store.visitStatistics(), (VisitStatistics{1, bytes, 1, 0, 0, 1}));
  first = nullptr;  // the leaf keeps it
  EXPECT_EQ(store.visitStatistics()[0], 1);
  auto hit = store.beginVisit(3, key);
  ASSERT_NE(hit, nullptr) << "equal keys, NaN matching NaN";
  EXPECT_EQ(store.visitStatistics(), (VisitStatistics{1, bytes, 1, 1, 0, 2}));
  EXPECT_EQ(store.beginVisit(3, other), nullptr);
  EXPECT_EQ(store.beginVisit(2, key), nullptr) << "another slot";
  // A new recording replaces the stored one; the old lives on while the visit holds it.
  store.storeVisit(3, true, other, picture(10));
  // Two live, as hit still holds the replaced recording. The two misses above raised the visits to
  // 4 but not the hits.
  EXPECT_EQ(store.visitStatistics(), (VisitStatistics{2, 2 * bytes, 2, 1, 0, 4}));
  // The release is counted when the last holder lets go, not when the recording is replaced.
  hit = nullptr;
  EXPECT_EQ(store.visitStatistics(), (VisitStatistics{1, bytes, 2, 1, 1, 4}));
  // A node that changed identity meanwhile: drawn once, never stored.
  {
    // With false the leaf keeps its old recording, as the next check shows, yet this one still
    // adds to the stored and later the released count.
    auto stray = store.storeVisit(3, false, key, picture(10));
    EXPECT_EQ(store.beginVisit(3, other), store.leaf(3).visit);
    gfx::OpLogCanvas canvas(100, 100);
    // The offset goes inside the scale: 5 and 6 come out as 10 and 12 in the logged matrix.
    drawVisit(canvas, gfx::Matrix::scale(2, 2), 5, 6, *stray);
    // Back at 1, so drawVisit restored whatever it saved.
    EXPECT_EQ(canvas.getSaveCount(), 1);
    bool drew = false;
    for (const auto& line : canvas.lines())
      drew |= line.rfind("drawPicture", 0) == 0 && line.find("m=[2 0 10 0 2 12") != std::string::npos;
    EXPECT_TRUE(drew) << canvas.text();
  }
  EXPECT_EQ(store.visitStatistics(), (VisitStatistics{1, bytes, 3, 2, 2, 5}));
  store.drop(3);
  // Nothing else holds the recording, so the drop frees it at once and released reaches 3, equal
  // to stored.
  EXPECT_EQ(store.visitStatistics(), (VisitStatistics{0, 0, 3, 2, 3, 5}));
}

}  // namespace
}  // namespace tarvo::render::media
