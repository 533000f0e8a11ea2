// Retained pictures through the paint walk on the op-log canvas: records made once and played
// on later frames, live nodes re-entering the walk at playback, the record key, drawables played
// outside any walk, the motion cache under time-driven walks and its byte accounting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "gfx/op_log_canvas.h"
#include "gfx/picture_recorder.h"
#include "retained_support.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;
using testing::RetainedWorld;

constexpr std::int32_t kRetain = walk_flag::kRetainedAllowed | walk_flag::kCensus | walk_flag::kNoOccluders;
enum Census { kRecordsMade = 1, kPlayed = 2, kFromMotion = 3, kLiveReplayed = 4, kMotionImages = 6, kMotionBytes = 7 };

// Root 0 (200 x 200) with card 1 (red, at 10, 20) holding badge 2 (green).
class RetainedTest : public ::testing::Test {
 protected:
  RetainedTest() {
    w.fixture.add(0, -1, 0, 0, 200, 200);
    w.fixture.add(1, 0, 10, 20, 100, 60);
    w.fixture.add(2, 1, 5, 5, 20, 20);
    w.setFill(1, {1, 0, 0, 1});
    w.setFill(2, {0, 1, 0, 1});
  }
  PaintWalkParameters parameters(std::int32_t flags = kRetain) const {
    PaintWalkParameters p;
    p.canvas = 1;
    p.node = 0;
    p.scale = 1;
    p.pixelWidth = p.pixelHeight = 200;
    p.hasCull = 1;
    p.cull = {0, 0, 200, 200};
    p.flags = flags;
    return p;
  }
  std::string frame(const PaintWalkParameters& p) {
    canvas.clearLog();
    w.walk.run(p);
    return draws();
  }
  std::string frame(std::int32_t flags = kRetain) { return frame(parameters(flags)); }
  // The draws of the log (op, arguments, matrix), without state calls.
  std::string draws() const {
    std::string out;
    for (const std::string& line : canvas.lines()) {
      if (line.rfind("draw", 0) == 0 && line.rfind("drawPicture", 0) != 0 && line.rfind("drawDrawable", 0) != 0) {
        out += line.substr(0, line.find(" clip=")) + "\n";
      }
    }
    return out;
  }
  double census(int slot) const { return w.globals.census[static_cast<std::size_t>(slot)]; }
  bool logHas(const std::string& op) const {
    for (const std::string& line : canvas.lines()) {
      if (line.rfind(op, 0) == 0) return true;
    }
    return false;
  }

  gfx::OpLogCanvas canvas{200, 200};
  RetainedWorld w{canvas};
};

TEST_F(RetainedTest, StaticSubtreeIsRecordedOnceAndPlayedOnTheNextFrame) {
  const std::string live = frame(walk_flag::kCensus | walk_flag::kNoOccluders);
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(census(kRecordsMade), 0);

  EXPECT_EQ(frame(), live);
  EXPECT_EQ(census(kRecordsMade), 1);
  EXPECT_EQ(census(kPlayed), 1);
  ASSERT_EQ(w.retained.map().count(1), 1u);
  EXPECT_TRUE(w.retained.map().at(1)->picture);

  EXPECT_EQ(frame(), live);
  EXPECT_EQ(census(kRecordsMade), 0);
  EXPECT_EQ(census(kPlayed), 1);
  EXPECT_TRUE(logHas("drawPicture"));
}

TEST_F(RetainedTest, LiveNodeReEntersTheWalkAtPlaybackWithItsCurrentState) {
  // A text leaf is not retainable here: the card's record holds it as a live drawable.
  w.fixture.node(2).kind = 6;
  const std::string before = frame();
  EXPECT_EQ(census(kRecordsMade), 1);
  EXPECT_EQ(census(kLiveReplayed), 1);
  ASSERT_TRUE(w.retained.map().at(1)->drawable);
  EXPECT_EQ(w.retained.map().at(1)->liveDraws, 1);
  EXPECT_TRUE(w.stamps.isRetainedBoundary(w.scene, 2));

  w.fixture.geometry(2)[g::kWidth] = 35;
  const std::string played = frame();
  EXPECT_EQ(census(kRecordsMade), 0);
  EXPECT_EQ(census(kLiveReplayed), 1);
  const std::string live = frame(walk_flag::kCensus | walk_flag::kNoOccluders);
  EXPECT_EQ(played, live);
  EXPECT_NE(played, before);
}

// Continuous-corner fills are deferred inside a recording: drawn at playback, they are live
// draws, so a record holding only such fills is a drawable, not a picture.
TEST_F(RetainedTest, DeferredContinuousFillsMakeTheRecordADrawable) {
  for (const std::int32_t slot : {1, 2}) {
    double* geo = w.fixture.geometry(slot);
    for (int k = 0; k < 4; ++k) geo[g::kRadii + k] = 6;
    geo[g::kFillSmoothing] = 1;
  }
  frame();
  ASSERT_EQ(census(kRecordsMade), 1);
  ASSERT_EQ(w.retained.map().count(1), 1u);
  const auto& record = *w.retained.map().at(1);
  EXPECT_EQ(record.liveDraws, 2);
  EXPECT_TRUE(record.drawable);
  EXPECT_FALSE(record.picture);
}

TEST_F(RetainedTest, SlotReusedByANewIdentityDrawsNothingAtPlayback) {
  w.fixture.node(2).kind = 6;
  const std::string first = frame();
  w.fixture.node(2).identity += 1;
  const std::string played = frame();
  EXPECT_EQ(census(kRecordsMade), 0);
  EXPECT_EQ(census(kLiveReplayed), 0);
  // The card still paints; the leaf is gone.
  EXPECT_EQ(w.parts.leaves.size(), 1u);
  EXPECT_LT(played.size(), first.size());
  EXPECT_FALSE(played.empty());
}

TEST_F(RetainedTest, HiddenSiblingsWhileRecordingBecomeAnOccludedDrawable) {
  // Card 1 holds three children; the last covers the card's canvas and hides the first two.
  w.fixture.add(3, 1, 0, 0, 200, 200);
  w.fixture.add(4, 1, 0, 0, 400, 400);
  w.setFill(3, {0, 0, 1, 1});
  w.setFill(4, {1, 1, 1, 1});
  const std::string live = frame(walk_flag::kCensus);
  const std::string played = frame(walk_flag::kCensus | walk_flag::kRetainedAllowed);
  // The card, its two hidden children inside the nested recording, and the occluder.
  EXPECT_EQ(census(kRecordsMade), 4);
  EXPECT_EQ(w.retained.map().at(1)->liveDraws, 1);
  EXPECT_EQ(played, live);
  EXPECT_EQ(played, frame(walk_flag::kCensus | walk_flag::kRetainedAllowed));
  EXPECT_EQ(census(kRecordsMade), 0);
  // Not hidden at playback (the occluder does not cover this canvas's clip): all are drawn.
  EXPECT_NE(played.find("#FF0000FF"), std::string::npos) << played;
}

// A record holding hidden children, played at a new origin by a time-driven walk while their
// occluder covers the canvas: the hidden children are only refreshed, and their stored cull
// offsets get the offset the record is played at, as live draws do.
TEST_F(RetainedTest, HiddenChildrenRefreshAtTheOffsetTheRecordIsPlayedAt) {
  w.fixture.add(3, 1, 0, 0, 200, 200);
  w.fixture.add(4, 1, -60, -60, 400, 400);
  w.setFill(3, {0, 0, 1, 1});
  w.setFill(4, {1, 1, 1, 1});
  frame(walk_flag::kCensus | walk_flag::kRetainedAllowed);
  ASSERT_EQ(w.retained.map().count(1), 1u);
  ASSERT_EQ(w.retained.map().at(1)->liveDraws, 1);
  w.services.refreshed.clear();
  PaintWalkParameters moved = parameters(walk_flag::kCensus | walk_flag::kRetainedAllowed | kTimeDriven);
  moved.originX = 7;
  moved.originY = 3;
  const std::string played = frame(moved);
  EXPECT_EQ(census(kRecordsMade), 0);
  ASSERT_EQ(w.services.refreshed.size(), 2u) << played;
  for (const auto& refresh : w.services.refreshed) {
    SCOPED_TRACE(refresh.slot);
    EXPECT_EQ(refresh.cullOffsetX, 7);
    EXPECT_EQ(refresh.cullOffsetY, 3);
  }
}

TEST_F(RetainedTest, DrawablesPlayedOutsideAnyWalkStopTheModule) {
  auto record = gfx::makeRef<RetainedRecord>(w.motionCache);
  const struct {
    gfx::Ref<gfx::Drawable> drawable;
    const char* message;
  } cases[] = {
      {gfx::makeRef<RecordDraw>(w.retained, record, false), "a retained draw escaped its paint walk"},
      {gfx::makeRef<LiveDraw>(w.retained, LiveDraw::Fields{1, 101}), "a live retained draw escaped its paint walk"},
      {gfx::makeRef<OccludedDraw>(w.retained, OccludedDraw::Fields{}), "an occluded draw escaped its paint walk"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(c.drawable->draw(&canvas), std::string("^tarvo native: ") + c.message + "\n") << c.message;
  }
}

// Each of the sixteen values, changed alone, fails the comparison; a time-driven walk that is
// not recording does not compare the position values (8 to 11).
TEST_F(RetainedTest, EachKeyValueChangedAloneMakesANewRecord) {
  WalkState base;
  base.extentClock = 1, base.appearance = 2, base.contentTime = 3, base.deviceScale = 3;
  base.canvasWidth = 390, base.canvasHeight = 844, base.flags = kRetain;
  const auto keyOf = [&](const WalkState& s, double ox = 10, double oy = 20, double cx = 1, double cy = 2,
                         double stamp = 4) { return w.retained.key(s, 1, ox, oy, cx, cy, stamp); };
  const RetainedKey reference = keyOf(base);
  struct Case {
    int value;
    std::function<RetainedKey()> changed;
  };
  const Case cases[] = {
      {1,
       [&] {
         ++w.fixture.node(1).identity;
         auto k = keyOf(base);
         --w.fixture.node(1).identity;
         return k;
       }},
      {2,
       [&] {
         w.fixture.geometry(1)[g::kSubtreeStamp] = 9;
         auto k = keyOf(base);
         w.fixture.geometry(1)[g::kSubtreeStamp] = 0;
         return k;
       }},
      {3, [&] { return keyOf(base, 10, 20, 1, 2, 5); }},
      {4,
       [&] {
         WalkState s = base;
         s.extentClock = 7;
         return keyOf(s);
       }},
      {5,
       [&] {
         WalkState s = base;
         s.appearance = 7;
         return keyOf(s);
       }},
      {6,
       [&] {
         WalkState s = base;
         s.contentTime = 7;
         return keyOf(s);
       }},
      {7,
       [&] {
         WalkState s = base;
         s.deviceScale = 2;
         return keyOf(s);
       }},
      {8, [&] { return keyOf(base, 11); }},
      {9, [&] { return keyOf(base, 10, 21); }},
      {10, [&] { return keyOf(base, 10, 20, 3); }},
      {11, [&] { return keyOf(base, 10, 20, 1, 3); }},
      {12,
       [&] {
         WalkState s = base;
         s.canvasWidth = 391;
         return keyOf(s);
       }},
      {13,
       [&] {
         WalkState s = base;
         s.canvasHeight = 845;
         return keyOf(s);
       }},
      {14,
       [&] {
         WalkState s = base;
         s.flags |= 0x200000;
         return keyOf(s);
       }},
      {15,
       [&] {
         WalkState s = base;
         s.alpha = 0.5f;
         return keyOf(s);
       }},
      {16,
       [&] {
         w.stamps.boundsGenerationChanged(w.scene, 1);
         return keyOf(base);
       }},
  };
  WalkState timeDriven = base;
  timeDriven.flags |= kTimeDriven;
  WalkState recordingTimeDriven = timeDriven;
  recordingTimeDriven.recording = 1;
  for (const Case& c : cases) {
    const RetainedKey k = c.changed();
    EXPECT_FALSE(RetainedPaths::keysMatch(base, reference, k)) << "value " << c.value;
    const bool position = c.value >= 8 && c.value <= 11;
    EXPECT_EQ(RetainedPaths::keysMatch(timeDriven, reference, k), position) << "value " << c.value;
    EXPECT_FALSE(RetainedPaths::keysMatch(recordingTimeDriven, reference, k)) << "value " << c.value;
  }
  // Bits 15 and 16 of the flag word are not part of the key.
  WalkState census = base;
  census.flags |= 0x18000;
  EXPECT_TRUE(RetainedPaths::keysMatch(base, keyOf(base), keyOf(census)));
}

TEST_F(RetainedTest, MovedRecordReRecordsUnlessTheWalkIsTimeDriven) {
  frame();
  PaintWalkParameters moved = parameters();
  moved.originX = 30;
  frame(moved);
  EXPECT_EQ(census(kRecordsMade), 1);
  frame(moved);
  EXPECT_EQ(census(kRecordsMade), 0);
  moved.originX = 60;
  moved.flags |= kTimeDriven;
  frame(moved);
  EXPECT_EQ(census(kRecordsMade), 0);
}

TEST_F(RetainedTest, EligibilityRefusesWhatCannotBeReplayed) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool eligible;
  };
  const Case cases[] = {
      {"plain box", [] {}, true},
      {"kind 4 (nothing painted)", [&] { w.fixture.node(1).kind = 4; }, true},
      {"subtree stamp newer than the content stamps", [&] { w.fixture.geometry(1)[g::kSubtreeStamp] = 1; }, false},
      {"tree flag 0x80", [&] { w.fixture.node(1).flags |= 0x80; }, false},
      {"paint flag 0x400", [&] { w.fixture.node(1).paintFlags |= 0x400; }, false},
      {"opacity group below 1",
       [&] {
         w.fixture.node(1).paintFlags |= 0x100;
         w.fixture.geometry(1)[g::kOpacity] = 0.5;
       },
       false},
      {"opacity group at 1", [&] { w.fixture.node(1).paintFlags |= 0x100; }, true},
      {"text leaf not known valid", [&] { w.fixture.node(1).kind = 6; }, false},
      {"host", [&] { w.fixture.node(1).kind = 5; }, false},
  };
  for (const Case& c : cases) {
    testing::SceneFixture saved = w.fixture;
    c.arrange();
    WalkState state;
    EXPECT_EQ(w.retained.eligible(state, 1, 0), c.eligible) << c.name;
    state.alpha = 0.999f;
    EXPECT_FALSE(w.retained.eligible(state, 1, 0)) << c.name << " under an alpha";
    w.fixture = saved;
  }
}

// The motion cache under a time-driven walk: one image, drawn at every new origin.
TEST_F(RetainedTest, TimeDrivenWalkDrawsTheRecordAtANewOriginFromOneImage) {
  box::testing::HandleBackend backend;
  w.motionCache.setBackend(&backend);
  w.motionCache.setBudget(1e9);
  w.motionCache.setMaximumEdge(4096);
  PaintWalkParameters p = parameters(kRetain | kTimeDriven);
  p.scale = 2;
  p.pixelWidth = p.pixelHeight = 400;
  frame(p);
  EXPECT_EQ(census(kRecordsMade), 1);
  EXPECT_EQ(census(kFromMotion), 1);
  EXPECT_EQ(census(kMotionImages), 1);
  // The card at (10, 20) of 100 x 60, its recorded bounds one unit wider on every side, at scale 2.
  EXPECT_EQ(census(kMotionBytes), 4.0 * 204 * 124);
  EXPECT_EQ(w.motionCache.total(), 4.0 * 204 * 124);

  p.originX = 7.25;
  const std::string moved = frame(p);
  EXPECT_EQ(census(kRecordsMade), 0);
  EXPECT_EQ(census(kMotionImages), 0);
  EXPECT_EQ(census(kFromMotion), 1);
  EXPECT_EQ(backend.surfaces.size(), 1u);
  EXPECT_EQ(moved, "drawImageRect 204x124 [0 0 204 124] -> [9 19 111 81] linear fast | m=[1 0 7.25 0 1 0 0 0 1]\n");
  EXPECT_TRUE(w.motionCache.take());
  EXPECT_FALSE(w.motionCache.take());

  // A walk that is not time-driven releases the image and plays the picture.
  p.flags = kRetain;
  frame(p);
  EXPECT_EQ(census(kPlayed), 1);
  EXPECT_EQ(w.motionCache.total(), 0);
}

class MotionCacheTest : public ::testing::Test {
 protected:
  MotionCacheTest() {
    state.canvas = &canvas;
    state.deviceScale = 2;
    cache.setMaximumEdge(100);
    cache.setBudget(4.0 * 100 * 100);
  }
  static gfx::Ref<gfx::Picture> picture() {
    gfx::PictureRecorder recorder;
    recorder.beginRecording(gfx::Rect::makeLTRB(0, 0, 50, 50))->drawRect(gfx::Rect::makeLTRB(0, 0, 50, 50), {});
    return recorder.finishRecordingAsPicture();
  }
  double live() const {
    double sum = 0;
    for (const MotionEntry& e : entries) sum += e.value.image ? e.value.bytes : 0;
    return sum;
  }

  gfx::OpLogCanvas canvas{200, 200};
  box::testing::HandleBackend backend;
  anim::MotionSettings settings;
  MotionCache cache{settings, &backend};
  WalkState state;
  std::vector<MotionEntry> entries;
};

TEST_F(MotionCacheTest, TotalIsTheSumOfLiveImagesThroughAddsRefusalsAndReleases) {
  const auto a = picture(), b = picture(), c = picture();
  // 20 x 20 at scale 2: 40 x 40 pixels.
  EXPECT_TRUE(cache.draw(state, MotionCache::entry(entries, a), {a.get(), 0, 0, 20, 20}, 0, 0));
  EXPECT_EQ(cache.total(), 4.0 * 40 * 40);
  // Snapped outwards to device pixels: 0.2..30.3 becomes 0..30.5, 61 pixels wide.
  EXPECT_TRUE(cache.draw(state, MotionCache::entry(entries, b), {b.get(), 0.2, 0, 30.3, 10}, 0, 0));
  EXPECT_EQ(cache.total(), live());
  EXPECT_EQ(MotionCache::entry(entries, b).bytes, 4.0 * 61 * 20);
  // Over the budget: refused, nothing added.
  EXPECT_FALSE(cache.draw(state, MotionCache::entry(entries, c), {c.get(), 0, 0, 50, 50}, 0, 0));
  EXPECT_EQ(cache.total(), live());
  // A scale change releases the old image and makes a new one.
  state.deviceScale = 1;
  EXPECT_TRUE(cache.draw(state, MotionCache::entry(entries, a), {a.get(), 0, 0, 20, 20}, 0, 0));
  EXPECT_EQ(MotionCache::entry(entries, a).bytes, 4.0 * 20 * 20);
  EXPECT_EQ(cache.total(), live());
  cache.release(MotionCache::entry(entries, b));
  EXPECT_EQ(cache.total(), live());
  cache.release(entries);
  EXPECT_EQ(cache.total(), 0);
  EXPECT_TRUE(entries.empty());
}

// At scale 3 a third of the snapped widths, kept as floats, multiply back to just under their
// whole number of pixels: the image still takes that number, so it is drawn pixel for pixel
// rather than stretched by one.
TEST_F(MotionCacheTest, ImageIsAsManyPixelsAsItsSnappedRectangle) {
  state.deviceScale = 3;
  const auto p = picture();
  struct Case {
    int width, height;  // device pixels
  };
  for (const Case c : {Case{10, 7}, Case{5, 14}, Case{20, 17}, Case{9, 12}}) {
    MotionValue value;
    ASSERT_TRUE(cache.draw(state, value, {p.get(), 0, 0, c.width / 3.0, c.height / 3.0}, 0, 0));
    ASSERT_TRUE(value.image);
    EXPECT_EQ(value.image->width(), c.width);
    EXPECT_EQ(value.image->height(), c.height);
    EXPECT_EQ(value.bytes, 4.0 * c.width * c.height);
    cache.release(value);
  }
}

TEST_F(MotionCacheTest, RefusesWhatItCannotCache) {
  const auto p = picture();
  struct Case {
    const char* name;
    MotionOperation op;
    double budget;
  };
  const Case cases[] = {
      {"edge over the maximum", {p.get(), 0, 0, 50.5, 10}, 1e9},
      {"snapped width 0", {p.get(), 3, 0, 3, 10}, 1e9},
      {"left edge not finite", {p.get(), std::nan(""), 0, 10, 10}, 1e9},
      {"budget 0", {p.get(), 0, 0, 10, 10}, 0},
  };
  for (const Case& c : cases) {
    cache.setBudget(c.budget);
    MotionValue value;
    EXPECT_FALSE(cache.draw(state, value, c.op, 0, 0)) << c.name;
    EXPECT_FALSE(value.image) << c.name;
    EXPECT_EQ(cache.total(), 0) << c.name;
  }
  // Exactly the maximum edge is accepted.
  cache.setBudget(1e9);
  MotionValue value;
  EXPECT_TRUE(cache.draw(state, value, {p.get(), 0, 0, 50, 10}, 0, 0));
}

// The alpha canvas: alpha mode multiplies every paint's alpha; counting mode counts and draws
// nothing, folding only plain source-over path fills.
TEST(AlphaCanvasTest, AppliesTheAlphaOrCountsDraws) {
  gfx::OpLogCanvas target{100, 100};
  gfx::Paint paint;
  paint.setColor(gfx::Color4f{1, 0, 0, 0.5f});
  {
    AlphaCanvas alpha(&target, 0.5f, false);
    alpha.drawRect(gfx::Rect::makeLTRB(0, 0, 10, 10), paint);
  }
  gfx::Paint expected;
  expected.setColor(gfx::Color4f{1, 0, 0, 0.25f});
  char color[16];
  std::snprintf(color, sizeof color, "#%08X", expected.color());
  ASSERT_EQ(target.lines().size(), 1u);
  EXPECT_NE(target.lines()[0].find(color), std::string::npos) << target.lines()[0];

  target.clearLog();
  gfx::PathBuilder builder;
  builder.addRect(gfx::Rect::makeLTRB(0, 0, 10, 10));
  AlphaCanvas counting(&target, 0.5f, true);
  counting.drawPath(builder.detach(), paint);
  EXPECT_EQ(counting.drawCount(), 1);
  EXPECT_TRUE(counting.foldable());
  counting.drawRect(gfx::Rect::makeLTRB(0, 0, 10, 10), paint);
  EXPECT_EQ(counting.drawCount(), 2);
  EXPECT_FALSE(counting.foldable());
  EXPECT_TRUE(target.lines().empty());
}

}  // namespace
}  // namespace tarvo::render::scene
