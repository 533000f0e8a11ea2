// The device context's core: the event sink's counters and buckets, the pipeline observer, the
// image upload cache's bounds, budget splitting, pipeline blob reading, and the texture
// wrapping rules (release notification, device identity).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "media/graphite/graphite_stats.h"
#include "media/graphite/image_upload_cache.h"
#include "media/graphite/pipeline_blob.h"
#include "media/graphite/texture_wrap.h"

namespace tarvo::render::graphite {
namespace {

// Every event kind once with v = 7, n = 3: which counters move, and by how much.
TEST(GraphiteEventSink, EveryKindMovesItsCounters) {
  struct Case {
    uint32_t kind;
    std::vector<std::pair<uint64_t StatsBlock::*, uint64_t>> expect;
  };
  // v and n differ so that a swapped argument shows: kind 6 adds n = 3 to the finishes and v = 7
  // to the time, while kind 13 takes its depth from n and ignores v. Kinds 3 and 4 are left to the
  // next test, where compiles have been started for them to end. Kind 23 must leave the block
  // untouched.
  const std::vector<Case> cases = {
      {0,
       {{&StatsBlock::shaderModuleCreations, 1},
        {&StatsBlock::shaderModuleCreationCpuMicros, 7},
        {&StatsBlock::pipelineCreationCpuMicros, 7}}},
      {1,
       {{&StatsBlock::renderPipelineCreations, 1},
        {&StatsBlock::renderPipelineCreationCpuMicros, 7},
        {&StatsBlock::pipelineCreationCpuMicros, 7}}},
      {2, {{&StatsBlock::asyncPipelineCompilesStarted, 1}, {&StatsBlock::asyncPipelineCompilesPending, 1}}},
      {5, {{&StatsBlock::pendingPipelineFallbacks, 1}}},
      {6, {{&StatsBlock::commandBufferFinishes, 3}, {&StatsBlock::commandBufferFinishCpuMicros, 7}}},
      {7, {{&StatsBlock::queueSubmissions, 3}, {&StatsBlock::queueSubmissionCpuMicros, 7}}},
      {8, {{&StatsBlock::encodedRenderPasses, 3}}},
      {9, {{&StatsBlock::encodedRenderPassCommands, 3}}},
      {10, {{&StatsBlock::encodedDrawCommands, 3}}},
      {11,
       {{&StatsBlock::submissionsCompleted, 1},
        {&StatsBlock::submissionGpuLatencyMicros, 7},
        {&StatsBlock::submissionGpuLatencyMaxMicros, 7},
        {&StatsBlock::submissionGpuLatencyUnder1Ms, 1}}},
      {12,
       {{&StatsBlock::submissionsRetired, 1},
        {&StatsBlock::submissionRetireLagMicros, 7},
        {&StatsBlock::submissionRetireLagMaxMicros, 7}}},
      {13,
       {{&StatsBlock::submissionDepthSamples, 1},
        {&StatsBlock::submissionDepthSum, 3},
        {&StatsBlock::submissionDepthMax, 3},
        {&StatsBlock::submissionDepth3, 1}}},
      {14, {{&StatsBlock::insertCommandBufferSetupCpuMicros, 7}}},
      {15, {{&StatsBlock::insertDeferredTargetSetupCpuMicros, 7}}},
      {16, {{&StatsBlock::insertLazyProxyInstantiationCpuMicros, 7}}},
      {17, {{&StatsBlock::insertAddCommandsCpuMicros, 7}}},
      {18, {{&StatsBlock::replayBeginRenderPassCalls, 1}, {&StatsBlock::replayBeginRenderPassCpuMicros, 7}}},
      {19, {{&StatsBlock::replayPipelineLookupCalls, 1}, {&StatsBlock::replayPipelineLookupCpuMicros, 7}}},
      {20, {{&StatsBlock::replayTextureBindGroupCalls, 1}, {&StatsBlock::replayTextureBindGroupCpuMicros, 7}}},
      {21, {{&StatsBlock::replayUniformBindGroupCalls, 1}, {&StatsBlock::replayUniformBindGroupCpuMicros, 7}}},
      {22, {{&StatsBlock::replayDynamicBufferWriteCalls, 1}, {&StatsBlock::replayDynamicBufferWriteCpuMicros, 7}}},
      {23, {}},
  };
  for (const Case& c : cases) {
    // A fresh state per case keeps one kind's counters from hiding in another's.
    StatsState state;
    tarvo_graphite_event_sink(&state, c.kind, 7, 3);
    StatsBlock expected;
    for (auto [field, value] : c.expect) expected.*field = value;
    // Comparing the whole block, not just the listed fields, also catches a counter that moved
    // without being expected.
    EXPECT_EQ(0, std::memcmp(&expected, &state.stats, sizeof(StatsBlock))) << "kind " << c.kind;
  }
}

// Three starts, one finish (kind 3) and one failure (kind 4) leave 3 - 1 - 1 = 1 compile pending;
// the started count does not go back down.
TEST(GraphiteEventSink, AsyncCompilesEndByFinishingOrFailing) {
  StatsState state;
  for (uint32_t kind : {2u, 2u, 2u, 3u, 4u}) tarvo_graphite_event_sink(&state, kind, 0, 0);
  EXPECT_EQ(3u, state.stats.asyncPipelineCompilesStarted);
  EXPECT_EQ(1u, state.stats.asyncPipelineCompilesFinished);
  EXPECT_EQ(1u, state.stats.asyncPipelineCompilesFailed);
  EXPECT_EQ(1u, state.stats.asyncPipelineCompilesPending);
}

TEST(GraphiteEventSink, LatencyBucketEdges) {
  struct Case {
    uint64_t v;
    uint64_t StatsBlock::*bucket;
  };
  // Upper bounds are exclusive: 999 is still under 1 ms, 1000 belongs to the next bucket. The
  // later edges are not the round numbers in the field names: Under8Ms runs to 8332 microseconds
  // and Under17Ms from 8333 to 16666. Each edge is tested from both sides, and 33333 opens the
  // last bucket.
  const Case cases[] = {
      {0, &StatsBlock::submissionGpuLatencyUnder1Ms},      {999, &StatsBlock::submissionGpuLatencyUnder1Ms},
      {1000, &StatsBlock::submissionGpuLatencyUnder2Ms},   {1999, &StatsBlock::submissionGpuLatencyUnder2Ms},
      {2000, &StatsBlock::submissionGpuLatencyUnder4Ms},   {3999, &StatsBlock::submissionGpuLatencyUnder4Ms},
      {4000, &StatsBlock::submissionGpuLatencyUnder8Ms},   {8332, &StatsBlock::submissionGpuLatencyUnder8Ms},
      {8333, &StatsBlock::submissionGpuLatencyUnder17Ms},  {16666, &StatsBlock::submissionGpuLatencyUnder17Ms},
      {16667, &StatsBlock::submissionGpuLatencyUnder33Ms}, {33332, &StatsBlock::submissionGpuLatencyUnder33Ms},
      {33333, &StatsBlock::submissionGpuLatencyOver33Ms},
  };
  uint64_t StatsBlock::*all[] = {&StatsBlock::submissionGpuLatencyUnder1Ms,  &StatsBlock::submissionGpuLatencyUnder2Ms,
                                 &StatsBlock::submissionGpuLatencyUnder4Ms,  &StatsBlock::submissionGpuLatencyUnder8Ms,
                                 &StatsBlock::submissionGpuLatencyUnder17Ms, &StatsBlock::submissionGpuLatencyUnder33Ms,
                                 &StatsBlock::submissionGpuLatencyOver33Ms};
  for (const Case& c : cases) {
    StatsState state;
    tarvo_graphite_event_sink(&state, 11, c.v, 1);
    // Checking the other buckets for zero as well makes a sample counted in two buckets fail.
    for (auto bucket : all) EXPECT_EQ(bucket == c.bucket ? 1u : 0u, state.stats.*bucket) << "v " << c.v;
  }
  StatsState state;  // n = 0: only the completion counts
  // A latency of 33333 would fill the over-33 bucket and raise the sum and the maximum if it were
  // used, so an otherwise zero block shows that n = 0 discards it.
  tarvo_graphite_event_sink(&state, 11, 33333, 0);
  StatsBlock expected;
  expected.submissionsCompleted = 1;
  EXPECT_EQ(0, std::memcmp(&expected, &state.stats, sizeof(StatsBlock)));
}

TEST(GraphiteEventSink, DepthBucketsAndProfileMaxima) {
  StatsState state;
  // Depth 7 goes to the open-ended bucket and raises the lifetime maximum in stats. The profile
  // maxima are separate and move only while a window is open.
  tarvo_graphite_event_sink(&state, 13, 0, 7);
  EXPECT_EQ(1u, state.stats.submissionDepth6Plus);
  EXPECT_EQ(7u, state.stats.submissionDepthMax);
  EXPECT_EQ(0.0, state.maxima.submissionDepthMax) << "no window open";

  beginProfile(state);
  tarvo_graphite_event_sink(&state, 11, 500, 1);
  tarvo_graphite_event_sink(&state, 11, 9000, 0);  // n = 0 raises nothing
  tarvo_graphite_event_sink(&state, 12, 40, 1);
  tarvo_graphite_event_sink(&state, 13, 0, 2);
  // The window reports its own peaks: depth 2, although the lifetime maximum is already 7, and
  // latency 500, although 9000 arrived with n = 0.
  ProfileMaxima m = finishProfile(state);
  EXPECT_EQ(500.0, m.submissionGpuLatencyMaxMicros);
  EXPECT_EQ(40.0, m.submissionRetireLagMaxMicros);
  EXPECT_EQ(2.0, m.submissionDepthMax);
  tarvo_graphite_event_sink(&state, 11, 800, 1);  // after the window: maxima stay
  // Finishing again without a new beginProfile returns the same 500, so reading the maxima does
  // not clear them and the later 800 is not taken in.
  EXPECT_EQ(500.0, finishProfile(state).submissionGpuLatencyMaxMicros);
  beginProfile(state);  // a new window starts from zero
  EXPECT_EQ(0.0, finishProfile(state).submissionGpuLatencyMaxMicros);

  state.released = true;
  tarvo_graphite_event_sink(&state, 13, 0, 1);
  // The two samples are depth 7 before the window and depth 2 inside it; the one sent after the
  // release is not counted.
  EXPECT_EQ(2u, state.stats.submissionDepthSamples) << "a released context receives no events";
}

// Wraps the bytes as a shared, immutable buffer, the form in which the observer receives pipeline
// keys.
ByteBuffer bytes(std::vector<uint8_t> b) { return std::make_shared<const std::vector<uint8_t>>(std::move(b)); }

// The first flag selects hit or miss and the second marks a precompiled pipeline. Two hits include
// one precompiled; all three misses count, but only a miss that is not precompiled and comes with
// a key is captured for a later blob. A miss without a key counts as unserialisable instead.
TEST(GraphitePipelineObserver, HitsMissesAndCapturedKeys) {
  StatsState state;
  tarvo_pipeline_observer(&state, true, true, bytes({1}));
  tarvo_pipeline_observer(&state, true, false, nullptr);
  tarvo_pipeline_observer(&state, false, true, bytes({2}));  // precompiled miss: not kept
  tarvo_pipeline_observer(&state, false, false, nullptr);    // unserialisable
  ByteBuffer kept = bytes({3, 4});
  tarvo_pipeline_observer(&state, false, false, kept);
  EXPECT_EQ(2u, state.stats.pipelineCacheHits);
  EXPECT_EQ(1u, state.stats.precompiledPipelineHits);
  EXPECT_EQ(3u, state.stats.pipelineCacheMisses);
  EXPECT_EQ(1u, state.stats.unserializablePipelines);
  ASSERT_EQ(1u, state.capturedKeys.size());
  EXPECT_EQ(kept, state.capturedKeys[0]);
  // Two owners, the local and the captured slot, show that the observer shares the buffer and
  // keeps no further reference.
  EXPECT_EQ(2, kept.use_count());
}

// Builds a pipeline blob: a count, then for each entry its length and bytes, then a raw tail. The
// count is given apart from the entries so that a test can make it lie. blob(1, {{1, 2}}) gives 1
// 0 0 0, 2 0 0 0, 1 2.
std::vector<uint8_t> blob(uint32_t count, std::vector<std::vector<uint8_t>> entries, std::vector<uint8_t> tail = {}) {
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    // The multiplication binds tighter than the shift, so the shifts are 0, 8, 16 and 24 and the
    // lowest byte comes first.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> 8 * i));
  };
  u32(count);
  for (auto& e : entries) {
    u32(uint32_t(e.size()));
    out.insert(out.end(), e.begin(), e.end());
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The same bytes go through both readers. The lenient one keeps the entries it read before the
// data went wrong, while the strict one refuses the whole blob unless the count, the lengths and
// the total size agree.
TEST(GraphitePipelineBlob, LenientAndStrictReading) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int32_t loaded;  // keys loaded leniently
    int32_t strict;  // entries read strictly, -1 for a refusal
  };
  // The count promises two entries, but the second has length 0 and is followed by a stray 9. The
  // lenient reader stops there with one key.
  std::vector<uint8_t> zeroSecond = blob(2, {{1, 2}});
  for (int i = 0; i < 4; ++i) zeroSecond.push_back(0);
  zeroSecond.push_back(9);
  // In "length past the end" the tail acts as an entry claiming 5 bytes with only 1 present.
  // "empty count" is four zero bytes, a valid blob of no entries, so the strict result is 0;
  // "empty" and "three bytes" are too short to hold a count, so it is a refusal.
  const Case cases[] = {
      {"count 3 holding 2", blob(3, {{1}, {2, 3}}), 2, -1},
      {"exact", blob(2, {{1}, {2, 3}}), 2, 2},
      {"trailing byte", blob(2, {{1}, {2, 3}}, {0}), 2, -1},
      {"second length 0", zeroSecond, 1, -1},
      {"length past the end", blob(1, {}, {5, 0, 0, 0, 1}), 0, -1},
      {"empty count", blob(0, {}), 0, 0},
      {"empty", {}, 0, -1},
      {"three bytes", {1, 0, 0}, 0, -1},
  };
  for (const Case& c : cases) {
    StatsState state;
    // The callback accepts every key, so the loaded count depends on the parsing alone.
    int32_t loaded = precompilePipelines(state, c.data.data(), c.data.size(), [](auto&) { return true; });
    EXPECT_EQ(c.loaded, loaded) << c.name;
    EXPECT_EQ(size_t(c.loaded), state.loadedKeys.size()) << c.name;
    auto strict = readPipelineBlobStrict(c.data.data(), c.data.size());
    EXPECT_EQ(c.strict, strict ? int32_t(strict->size()) : -1) << c.name;
  }
}

TEST(GraphitePipelineBlob, RejectedKeysAreCountedAndBlobsRoundTrip) {
  StatsState state;
  // The refused key sits in the middle to show that a rejection does not end the loading: {2, 2}
  // after it is still loaded, and the result counts the two accepted keys.
  std::vector<uint8_t> data = blob(3, {{1}, {0xee}, {2, 2}});
  EXPECT_EQ(2, precompilePipelines(state, data.data(), data.size(), [](auto& k) { return k[0] != 0xee; }));
  EXPECT_EQ(2u, state.stats.precompiledPipelinesLoaded);
  EXPECT_EQ(1u, state.stats.precompiledPipelinesRejected);
  state.capturedKeys.push_back(bytes({7, 7, 7}));
  // Loaded keys first, then captured ones.
  EXPECT_EQ(blob(3, {{1}, {2, 2}, {7, 7, 7}}), buildPipelineBlob(state.loadedKeys, state.capturedKeys));
  // With no keys the blob is still a count of zero, which the strict reader accepts as an empty
  // list.
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), buildPipelineBlob({}, {}));
  state.released = true;
  // The data is the same and the callback accepts everything, so the 0 comes from the released
  // flag alone.
  EXPECT_EQ(0, precompilePipelines(state, data.data(), data.size(), [](auto&) { return true; }));
}

// Uploads of `bytes` each, recording which images are still alive.
struct Uploader {
  // An id is inserted when its upload runs and erased when its image is destroyed. The set holds
  // an id once however many images share it, so in the mipmapped test 5 vanishes with the first of
  // its two images.
  std::set<uint32_t> alive;
  std::function<std::optional<Upload>()> of(uint32_t id, uint64_t bytes) {
    // Nothing is uploaded until the cache calls this closure, which lets the tests tell a hit from
    // a miss. It keeps a pointer to the Uploader, as does each image's deleter.
    return [this, id, bytes]() -> std::optional<Upload> {
      alive.insert(id);
      return Upload{UploadedImage(new int(0),
                                  [this, id](void* p) {
                                    alive.erase(id);
                                    delete static_cast<int*>(p);
                                  }),
                    bytes};
    };
  }
};

TEST(GraphiteImageUploadCache, CountBoundEvictsLeastRecentlyUsed) {
  StatsBlock stats;
  // Declared before the cache so that it is destroyed after it: images still cached at the end of
  // the test run deleters that erase from up.alive.
  Uploader up;
  ImageUploadCache cache(&stats);
  // 256 entries exactly fill the cache, so nothing has been evicted yet.
  for (uint32_t id = 1; id <= 256; ++id) cache.findOrCreate(id, false, up.of(id, 10));
  cache.findOrCreate(1, false, up.of(1, 10));  // a hit makes 1 the most recent; 2 is now oldest
  EXPECT_EQ(0u, stats.imageCacheEvictions);
  // Entry 257 exceeds the count bound. Entry 1 would have been the oldest without the hit above,
  // so evicting 2 shows the order follows use and not insertion.
  cache.findOrCreate(257, false, up.of(257, 10));
  EXPECT_EQ(1u, stats.imageCacheEvictions);
  EXPECT_FALSE(cache.contains(2, false));
  EXPECT_TRUE(cache.contains(1, false));
  EXPECT_EQ(0u, up.alive.count(2));
  // The count stays at 256, with 256 × 10 = 2560 bytes. Uploads and misses are both 257, the first
  // 256 ids and then 257; the repeated lookup of 1 is the one hit.
  EXPECT_EQ(256u, stats.imageCacheEntries);
  EXPECT_EQ(2560u, stats.imageCacheBytes);
  EXPECT_EQ(257u, stats.imageCacheUploads);
  EXPECT_EQ(1u, stats.imageCacheHits);
  EXPECT_EQ(257u, stats.imageCacheMisses);
}

TEST(GraphiteImageUploadCache, MipmappedIsItsOwnEntryAndBytesBound) {
  StatsBlock stats;
  Uploader up;
  ImageUploadCache cache(&stats);
  // The limit is in bytes: 60 + 30 = 90 fits, and another 30 makes 120, so the oldest entry of 60
  // goes and 60 remain.
  cache.setLimit(100);
  cache.findOrCreate(5, false, up.of(5, 60));
  // The same id with the mipmapped flag is a different key, so this is a second miss and not a hit
  // on the plain image.
  cache.findOrCreate(5, true, up.of(5, 30));
  EXPECT_EQ(2u, stats.imageCacheEntries);
  EXPECT_EQ(0u, stats.imageCacheHits);
  cache.findOrCreate(6, false, up.of(6, 30));  // 120 > 100: the plain 5 goes
  EXPECT_FALSE(cache.contains(5, false));
  EXPECT_EQ(60u, stats.imageCacheBytes);
  // A failed upload yields no image. It counts as the fourth miss but not as an upload, which is
  // why the uploads stay at 3.
  EXPECT_FALSE(cache.findOrCreate(9, false, [] { return std::optional<Upload>(); }));
  EXPECT_EQ(3u, stats.imageCacheUploads);
  EXPECT_EQ(4u, stats.imageCacheMisses);
  cache.clear();
  // Clearing destroys the images themselves, not only the bookkeeping, since ids leave this set
  // only through the deleters.
  EXPECT_TRUE(up.alive.empty());
  EXPECT_EQ(0u, stats.imageCacheBytes);
  EXPECT_EQ(0u, stats.imageCacheEntries);
}

TEST(GraphiteBudget, SplitGivesTheOddByteToTheRecorder) {
  // The context gets u / 2 and the recorder the rest, so the halves always add up to u. The
  // largest value guards the rounding: computing (u + 1) / 2 in 32 bits would wrap to 0 instead of
  // giving 0x80000000.
  const std::pair<uint32_t, BudgetSplit> cases[] = {
      {101, {50, 51}}, {100, {50, 50}}, {0, {0, 0}}, {1, {0, 1}}, {0xffffffffu, {0x7fffffffu, 0x80000000u}}};
  for (auto [u, want] : cases) {
    BudgetSplit got = splitBudget(u);
    EXPECT_EQ(want.context, got.context) << u;
    EXPECT_EQ(want.recorder, got.recorder) << u;
  }
}

// A WebGPU bridge with script objects by handle; every handle issued must be released once.
struct FakeBridge : WebGpuImports {
  std::map<int32_t, int> objectOf;  // live handle -> script object
  std::map<uint32_t, int> textureRefs;
  std::vector<int32_t> notified;
  int32_t next = 100;

  int32_t handleFor(int object) {
    objectOf[next] = object;
    return next++;
  }
  // Erasing must remove exactly one entry, so releasing a handle twice, or one never issued, fails
  // the test. An objectOf left empty then proves that every issued handle was released.
  void releaseHandle(int32_t h) override { ASSERT_EQ(1u, objectOf.erase(h)) << "handle " << h; }
  uint32_t importTexture(int32_t h) override {
    int obj = objectOf.at(h);
    // The tests use small numbers for devices and queues and 5000 for the texture, so this
    // threshold tells them apart.
    if (obj < 1000) return 0;  // not a texture
    ++textureRefs[uint32_t(obj)];
    return uint32_t(obj);
  }
  void releaseTexture(uint32_t t) override { --textureRefs[t]; }
  int32_t exportDevice(uint32_t device) override { return handleFor(int(device)); }
  int32_t exportQueue(uint32_t queue) override { return handleFor(int(queue)); }
  // Compares the objects behind the handles, because each export issues a new handle even for the
  // same device.
  bool sameObject(int32_t a, int32_t b) override { return objectOf.at(a) == objectOf.at(b); }
  void textureImageReleased(int32_t context) override { notified.push_back(context); }
};

TEST(GraphiteTextureWrap, ReleaseNotificationFiresExactlyOnce) {
  StatsBlock stats;
  WrapContext ready{1, 2, true, true, false, &stats};
  WrapContext released = ready;
  released.released = true;
  std::shared_ptr<void> keptByImage;  // what the drawing layer's image holds
  ReleaseNoticeRef noticeHeld;
  auto wrap = [&](uint32_t texture, ColorType, bool, ReleaseNoticeRef notice) {
    // Keeps the notice outside the image, as a drawing layer still using the texture would; the
    // image alone does not hold it.
    noticeHeld = notice;
    return std::shared_ptr<void>(new int(int(texture)), [](void* p) { delete static_cast<int*>(p); });
  };
  struct Case {
    const char* name;
    const WrapContext* context;
    int32_t format, width, height;
    bool made;
  };
  // Format 20 is refused only after the texture was imported, so it checks that the module
  // reference is given back. The other refusals happen before the import and check that the handle
  // is still released.
  const Case cases[] = {
      {"format 20", &ready, 20, 4, 4, false},
      {"width 0", &ready, 18, 0, 4, false},
      {"height 0", &ready, 18, 4, 0, false},
      {"null context", nullptr, 18, 4, 4, false},
      {"released context", &released, 18, 4, 4, false},
      {"bgra8unorm", &ready, 23, 4, 4, true},
  };
  for (const Case& c : cases) {
    FakeBridge bridge;
    int32_t handle = bridge.handleFor(5000);
    auto image = makeImageFromTexture(c.context, bridge, handle, c.format, c.width, c.height, false, 77, wrap);
    EXPECT_EQ(c.made, image != nullptr) << c.name;
    EXPECT_TRUE(bridge.objectOf.empty()) << c.name << ": handle not released";
    EXPECT_EQ(0, bridge.textureRefs[5000]) << c.name << ": module reference kept";
    if (c.made) {
      EXPECT_TRUE(bridge.notified.empty()) << c.name << ": notified while in use";
      image.reset();
      // This must also happen before the iteration ends: the notice refers to the bridge and calls
      // it when destroyed, and the bridge lives only for this iteration.
      noticeHeld.reset();  // the drawing layer drops its last use of the texture
    }
    // The same expectation serves both outcomes: one notification carrying 77, sent at once for a
    // refusal and at the last drop for a made image.
    EXPECT_EQ(std::vector<int32_t>{77}, bridge.notified) << c.name;
  }
  FakeBridge bridge;  // release context 0: nothing is called
  // Format 20 is a refusal, which would notify at once if a release context had been given.
  makeImageFromTexture(&ready, bridge, bridge.handleFor(5000), 20, 4, 4, false, 0, wrap);
  EXPECT_TRUE(bridge.notified.empty());
}

TEST(GraphiteTextureWrap, VerifyDeviceIdentity) {
  StatsBlock stats;
  WrapContext context{1, 2, true, true, false, &stats};
  FakeBridge bridge;
  // Objects 1 and 2 are the device and queue of the context. Every call needs fresh handles,
  // because the check releases those it is given.
  EXPECT_TRUE(verifyDeviceIdentity(&context, bridge, bridge.handleFor(1), bridge.handleFor(2)));
  EXPECT_TRUE(verifyDeviceIdentity(&context, bridge, bridge.handleFor(1), bridge.handleFor(2)));
  EXPECT_EQ(2u, stats.deviceIdentityChecks);
  EXPECT_EQ(2u, stats.queueIdentityChecks);
  // Only the device differs, so the device flag turns false while the queue flag stays true: the
  // two answers are recorded separately.
  EXPECT_FALSE(verifyDeviceIdentity(&context, bridge, bridge.handleFor(3), bridge.handleFor(2)));
  EXPECT_FALSE(stats.sameDeviceVerified);
  EXPECT_TRUE(stats.sameQueueVerified);
  EXPECT_TRUE(bridge.objectOf.empty());
  context.released = true;
  EXPECT_FALSE(verifyDeviceIdentity(&context, bridge, bridge.handleFor(1), bridge.handleFor(2)));
  // Still 3, as the released context is turned away before the counters, yet both handles are
  // released.
  EXPECT_EQ(3u, stats.deviceIdentityChecks);
  EXPECT_TRUE(bridge.objectOf.empty());
}

}  // namespace
}  // namespace tarvo::render::graphite
