// Compositor hosts: the registry, recording, release and dispose, the ledger, and the
// composite's decisions as host events and counters (warm-up, bake, cache blits, stale keys,
// entry images, clip culling, byte budgets, commits).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gfx/surface.h"
#include "host_support.h"
#include "layout/box/tests/box_fakes.h"

namespace tarvo::render::scene {
namespace {

using testing::Row;
// Follows a compositor host through its life: rows are recorded into entries, composites draw
// them, and stable content is drawn from cached images instead. Arguments pass through shared
// input and record buffers that are filled before the call; decisions come back as events,
// counters and draw labels of the latest composite. A host may hold one image of the whole or
// images of single entries, and the ledger counts both. Composites that build a list commit it to
// a node's binding once that binding's state allows it. Caching depends on warm-up and quiet time,
// so the sequence of composites and their times matters.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
namespace hf = host_flag;
namespace hc = host_counter;

// Counting, tracing, and the one reason bit that leaves entry images possible.
constexpr std::int32_t kCached = 0x40 | hf::kCounting | hf::kTracing;

class HostsTest : public ::testing::Test {
 protected:
  // Sets a warm-up of 2 and a quiet time of 10. Tests that want an image from the first composite
  // configure 1 and 0 instead.
  HostsTest() {
    services.canvases[7] = surface->getCanvas();
    hosts.configure(2, 1e6, 1e8, 4096, 10, 1 << 20);
  }

  std::uint32_t handleFor(const gfx::Ref<gfx::Picture>& picture) {
    const auto handle = static_cast<std::uint32_t>(services.pictures.size() + 100);
    services.pictures[handle] = picture.get();
    return handle;
  }
  // Sizes the buffer before writing seven numbers per row. The flag ends up as the host's
  // sameTransform.
  void record(std::int32_t id, const std::vector<Row>& rows, std::int32_t flag = 0) {
    double* buffer = hosts.recordInput(static_cast<std::int32_t>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) std::copy(rows[i].begin(), rows[i].end(), buffer + i * 7);
    hosts.record(id, static_cast<std::int32_t>(rows.size()), flag);
  }
  // Three 40 × 30 pictures side by side, each allowing a whole-host image.
  std::int32_t threePictureHost(double entryFlags = 2) {
    const std::int32_t id = hosts.create();
    std::vector<Row> rows;
    // The pictures start at 10, 60 and 110, so their union is (10, 10, 150, 40). Entry flags 2
    // allow the whole-host image; tests pass 1 to get entry images instead.
    for (int i = 0; i < 3; ++i) {
      const double left = 10 + 50 * i;
      const std::uint32_t handle = handleFor(pictures[i]);
      rows.push_back({1, double(handle), left, 10, left + 40, 40, entryFlags});
    }
    record(id, rows);
    return id;
  }
  // Fills the input buffer and clears the events and labels, so what is read afterwards belongs to
  // this composite. The clip slots are not written: a test that culls sets them beforehand. Node
  // -1 stands for no binding.
  std::int32_t composite(std::int32_t id, std::int32_t flags, double time, double x = 0, double node = -1,
                         std::int32_t canvas = 7) {
    double* in = hosts.input();
    in[host_input::kX] = x;
    in[host_input::kY] = 0;
    in[host_input::kViewportWidth] = 400;
    in[host_input::kViewportHeight] = 300;
    in[host_input::kFallbackScale] = 1;
    in[host_input::kTime] = time;
    in[host_input::kFlags] = flags;
    in[host_input::kNode] = node;
    imports.events.clear();
    services.labels.clear();
    return hosts.composite(id, canvas, 0);
  }
  double counter(int slot) { return hosts.counters()[slot]; }
  double* ledger() { return hosts.ledger(); }

  // The surface needs the backend, and the hosts are constructed with the five members declared
  // before them, so this order matters for both construction and destruction.
  box::testing::HandleBackend backend;
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&backend, 400, 300);
  SceneArrays scene;
  ChangeStamps stamps;
  testing::HostImports imports;
  ScriptImports* importsAddress = &imports;
  FlattenStageBuffer stage;
  testing::HostServicesStandIn services;
  CompositorHosts hosts{scene, stamps, importsAddress, stage, services};
  gfx::Ref<gfx::Picture> pictures[3] = {testing::filledPicture(gfx::Rect::makeLTRB(10, 10, 50, 40), {1, 0, 0, 1}),
                                        testing::filledPicture(gfx::Rect::makeLTRB(60, 10, 100, 40), {0, 1, 0, 1}),
                                        testing::filledPicture(gfx::Rect::makeLTRB(110, 10, 150, 40), {0, 0, 1, 1})};
};

using Events = std::vector<std::array<int, 3>>;

TEST_F(HostsTest, IdsAreNeverReusedAndUnknownIdsChangeNothing) {
  EXPECT_EQ(hosts.create(), 1);
  EXPECT_EQ(hosts.create(), 2);
  hosts.dispose(1);
  EXPECT_EQ(hosts.create(), 3);
  EXPECT_EQ(hosts.find(1), nullptr);
  EXPECT_EQ(hosts.hostCount(), 2u);
  // 0 was never handed out, 1 has been disposed, and 99 lies beyond the ids created so far.
  for (std::int32_t unknown : {0, 1, 99}) {
    EXPECT_EQ(hosts.cached(unknown), 0);
    EXPECT_EQ(hosts.release(unknown), 0);
    EXPECT_EQ(hosts.releaseCaches(unknown), 0);
    EXPECT_EQ(hosts.composite(unknown, 7, 0), 0);
    hosts.dispose(unknown);
    hosts.stamp(unknown, 1, 2, 3, 4, 5);
  }
  EXPECT_EQ(hosts.hostCount(), 2u);
  hosts.stamp(2, 1, 2, 3, 4, 5);
  EXPECT_EQ(hosts.find(2)->stamped, 1);
  EXPECT_EQ(hosts.find(2)->stamps[4], 5);
  // Host 3 was not stamped, and its stamps start as NaN, which compares equal to nothing.
  EXPECT_TRUE(std::isnan(hosts.find(3)->stamps[0]));
}

TEST_F(HostsTest, RowsBecomeEntriesAsTheRowTableSays) {
  const std::uint32_t p = handleFor(pictures[0]);
  const std::int32_t id = hosts.create();
  record(id,
         {{1, double(p), kNaN, 1, 2, 3, 1},  // NaN left: no rect, whatever the rest says
          {1, double(p), 0, 0, 5, 5, 4},     // forwarded
          {1, double(p), 0, 0, 5, 5, kNaN},  // flags NaN: a plain picture
          {7.9, -3, 0, 0, 1, 1, 0},          // kind 7, node -3
          {3, 1e12, 0, 0, 1, 1, 0},          // node saturates
          {1, 0, 0, 0, 1, 1, 0}},            // no picture
         1);
  // Column two is a picture handle for kind 1 and a node for the other kinds here. Flag value 4
  // moves the picture to the forwarded reference, the kind 7.9 is cut to 7, and the node 1e12
  // stops at the largest 32-bit integer.
  const Host& host = *hosts.find(id);
  ASSERT_EQ(host.entries.size(), 6u);
  EXPECT_EQ(host.sameTransform, 1);
  EXPECT_EQ(host.entries[0].hasRect, 0);
  EXPECT_EQ(host.entries[0].picture, pictures[0]);
  EXPECT_EQ(host.entries[0].node, -1);
  EXPECT_FALSE(host.entries[1].picture);
  EXPECT_EQ(host.entries[1].forwarded, pictures[0]);
  EXPECT_EQ(host.entries[2].picture, pictures[0]);
  EXPECT_EQ(host.entries[2].flags, 0);
  EXPECT_EQ(host.entries[3].kind, 7);
  EXPECT_EQ(host.entries[3].node, -3);
  EXPECT_EQ(host.entries[4].node, 2147483647);
  EXPECT_FALSE(host.entries[5].picture || host.entries[5].forwarded);
  // One reference from the fixture plus entries 0, 1 and 2; the forwarded one counts like the
  // others. Recording an empty list below gives the three back.
  EXPECT_EQ(pictures[0]->refCount(), 4);

  record(id, {}, 0);
  EXPECT_TRUE(hosts.find(id)->entries.empty());
  EXPECT_EQ(hosts.find(id)->sameTransform, 0);
  EXPECT_EQ(pictures[0]->refCount(), 1);
}

TEST_F(HostsTest, RecordingMoreRowsThanTheBufferHoldsStopsTheModule) {
  const std::int32_t id = hosts.create();
  hosts.recordInput(2);
  // The buffer was sized for two rows, so three are refused. A negative count gets the same
  // message, not an empty record.
  EXPECT_DEATH(hosts.record(id, 3, 0), "tarvo native: a host record holds more chunks than its buffer");
  EXPECT_DEATH(hosts.record(id, -1, 0), "tarvo native: a host record holds more chunks than its buffer");
}

TEST_F(HostsTest, DisposeDropsBothPictureReferences) {
  const std::uint32_t p = handleFor(pictures[1]);
  const std::int32_t id = hosts.create();
  record(id, {{1, double(p), 0, 0, 5, 5, 0}, {1, double(p), 0, 0, 5, 5, 4}});
  // The fixture's reference, one from the plain entry and one from the forwarded entry.
  EXPECT_EQ(pictures[1]->refCount(), 3);
  hosts.dispose(id);
  EXPECT_EQ(pictures[1]->refCount(), 1);
  EXPECT_EQ(hosts.find(id), nullptr);
}

TEST_F(HostsTest, AReleaseDuringACompositeWaitsForTheCompositeToEnd) {
  const std::int32_t id = hosts.create();
  const std::uint32_t p = handleFor(pictures[0]);
  // The child comes first, so its callback runs while the picture entry is still to be drawn.
  record(id, {{3, -1, kNaN, 0, 0, 0, 0}, {1, double(p), 10, 10, 50, 40, 1}});
  std::int32_t during = -1;
  std::size_t entriesDuring = 0;
  imports.onChild = [&](std::int32_t) {
    // Release returns 0 here and leaves both entries in place, because the composite is still
    // walking them. It is remembered and carried out at the end, after which the entries and the
    // picture reference are gone.
    during = hosts.release(id);
    entriesDuring = hosts.find(id)->entries.size();
  };
  composite(id, 0, 0);
  EXPECT_EQ(during, 0);
  EXPECT_EQ(entriesDuring, 2u);
  EXPECT_EQ(services.countLabel("host-picture"), 1);  // the rest of the composite still ran
  EXPECT_TRUE(hosts.find(id)->entries.empty());
  EXPECT_EQ(hosts.find(id)->compositing, 0);
  EXPECT_EQ(pictures[0]->refCount(), 1);
  EXPECT_EQ(hosts.cached(id), 0);
}

TEST_F(HostsTest, TouchingACompositingHostStopsTheModule) {
  const std::int32_t id = hosts.create();
  record(id, {{3, -1, kNaN, 0, 0, 0, 0}});
  const struct {
    const char* name;
    std::function<void()> touch;
  } cases[] = {{"record", [&] { record(id, {}); }},
               {"release caches", [&] { hosts.releaseCaches(id); }},
               {"dispose", [&] { hosts.dispose(id); }},
               {"nested composite", [&] { composite(id, 0, 0); }}};
  for (const auto& c : cases) {
    // Unlike release, these calls are not postponed. They run from the child callback, in the
    // middle of the composite, and the death test's child process keeps the host intact for the
    // next case.
    imports.onChild = [&](std::int32_t) { c.touch(); };
    EXPECT_DEATH(composite(id, 0, 0), "tarvo native: a host touched while it composites") << c.name;
  }
}

TEST_F(HostsTest, ConfigureSaturatesTheGlyphLimit) {
  // Negative and NaN limits become 0, too large ones stop at the largest unsigned 32-bit value,
  // and fractions are cut off.
  for (const auto& [given, expected] :
       std::vector<std::pair<double, std::uint32_t>>{{-5, 0}, {kNaN, 0}, {1e12, 4294967295u}, {2097152.7, 2097152}}) {
    hosts.configure(3, 1, 2, 3, 4, given);
    EXPECT_EQ(services.glyphLimit, expected) << given;
  }
  EXPECT_EQ(hosts.config().warmUp, 3);
  EXPECT_EQ(hosts.config().quietTime, 4);
}

// Warm-up, the quiet time after a placement change, one bake, then one cache blit per frame.
TEST_F(HostsTest, AllRectHostWarmsUpBakesAfterTheQuietTimeThenBlitsOncePerFrame) {
  const std::int32_t id = threePictureHost();
  composite(id, kCached, 0);
  // A triple begins with 1 for the host image or 0 for an entry, followed by the action: 0 taken,
  // 1 released, 2 refused, 3 waiting for the warm-up, 4 drawn from the image, 6 drawn directly.
  // The third number is a reason.
  EXPECT_EQ(imports.triples(), (Events{{1, 3, 0}, {0, 6, 14}, {0, 6, 14}, {0, 6, 14}}));
  EXPECT_EQ(imports.events[0][3], 1);  // the stable count
  EXPECT_EQ(counter(hc::kWaiting), 1);
  EXPECT_EQ(services.countLabel("host-picture"), 3);

  composite(id, kCached, 1, 5);  // moved: the quiet time starts again
  EXPECT_EQ(imports.triples(), (Events{{0, 6, 14}, {0, 6, 14}, {0, 6, 14}}));
  EXPECT_EQ(counter(hc::kWaiting), 1);
  EXPECT_EQ(services.countLabel("host-picture"), 3);
  // The move was at time 1, so at time 10 just 9 have passed and the quiet time of 10 still holds
  // the bake back, although the warm-up count is no longer reported as the cause.
  composite(id, kCached, 10, 5);
  EXPECT_EQ(counter(hc::kWaiting), 1);
  EXPECT_EQ(hosts.cached(id), 0);

  composite(id, kCached, 11, 5);  // 10 after the move
  EXPECT_EQ(imports.triples(), (Events{{1, 0, 0}}));
  EXPECT_EQ(counter(hc::kBaked), 1);
  EXPECT_GT(counter(hc::kBakeTime), 0);
  // Baking draws the three pictures once more; from the next composite on, a single blit replaces
  // them.
  EXPECT_EQ(services.countLabel("host-picture"), 3);
  EXPECT_EQ(hosts.cached(id), 1);
  const Host& host = *hosts.find(id);
  // The union (10, 10, 150, 40) aligned out by a device pixel, at scale 1.
  EXPECT_EQ(host.bounds, (HostRect{9, 9, 151, 41}));
  // 9 to 151 is 142 wide and 9 to 41 is 32 high, at scale 1. An id without a host reads as zeros.
  EXPECT_EQ(hosts.cachedTexture(id), (std::array<double, 3>{142, 32, 1}));
  EXPECT_EQ(hosts.cachedTexture(id + 1), (std::array<double, 3>{0, 0, 0}));
  // Ledger slot 0 counts cached images and slot 1 adds up their bytes.
  EXPECT_EQ(ledger()[0], 1);
  EXPECT_EQ(ledger()[1], host.bytes);
  EXPECT_EQ(hosts.config().frameBakedArea, 142.0 * 32);

  for (double t : {12, 13}) {
    composite(id, kCached, t, 5);
    EXPECT_EQ(imports.triples(), (Events{{1, 4, 0}}));
    EXPECT_EQ(services.labels, std::vector<std::string>{"cache-blit"});
    EXPECT_EQ(counter(hc::kDrawnFromImage), 1);
    EXPECT_EQ(counter(hc::kBaked), 0);
  }
}

TEST_F(HostsTest, ATranslationChangeReleasesTheHostImage) {
  const std::int32_t id = threePictureHost();
  hosts.configure(1, 1e6, 1e8, 4096, 0, 0);
  composite(id, kCached, 0);
  ASSERT_EQ(hosts.cached(id), 1);
  // Taken before the move, because the release event reports the size of the image being given up.
  const double width = hosts.find(id)->width, height = hosts.find(id)->height;
  gfx::Canvas* canvas = surface->getCanvas();
  canvas->save();
  canvas->translate(3, 0);
  composite(id, kCached, 1);
  canvas->restore();
  ASSERT_FALSE(imports.events.empty());
  EXPECT_EQ(imports.triples().front(), (std::array<int, 3>{1, 1, 6}));
  EXPECT_EQ(imports.events.front()[3], width);
  EXPECT_EQ(imports.events.front()[4], height);
  // Released and, with no quiet time and warm-up 1, baked again at the new place.
  EXPECT_EQ(imports.triples().back(), (std::array<int, 3>{1, 0, 0}));
  EXPECT_EQ(ledger()[0], 1);
  // Index 2 of the cached total matrix is the horizontal translation, so the new image is keyed to
  // the shift of 3.
  EXPECT_EQ(hosts.find(id)->imageKey.total.get(2), 3);
}

TEST_F(HostsTest, HostImageDecisionsFollowTheFlags) {
  hosts.configure(1, 1e6, 1e8, 4096, 0, 0);
  const struct {
    const char* name;
    std::int32_t flags;
    Events expected;
  } cases[] = {
      {"content changed", kCached | hf::kChanged, {{1, 1, 2}, {1, 2, 2}, {0, 6, 2}, {0, 6, 2}, {0, 6, 2}}},
      {"no host cache", kCached | hf::kNoHostCache, {{1, 1, 1}, {0, 6, 14}, {0, 6, 14}, {0, 6, 14}}},
      {"direct keeps the image", kCached | hf::kDirect, {}},
      {"no cache draws", kCached | hf::kNoCacheDraw, {{0, 6, 14}, {0, 6, 14}, {0, 6, 14}}},
  };
  for (const auto& c : cases) {
    const std::int32_t id = threePictureHost();
    // The first composite bakes an image, so each flag is tried on a host that already has one.
    // Changed content and a forbidden host cache release it (action 1); the other two cases show
    // no release.
    composite(id, kCached, 0);
    ASSERT_EQ(hosts.cached(id), 1) << c.name;
    composite(id, c.flags, 0);
    EXPECT_EQ(imports.triples(), c.expected) << c.name;
    hosts.dispose(id);
  }
  // Four hosts were created and disposed in the loop, so any image left in the accounts would show
  // up here.
  EXPECT_EQ(ledger()[0], 0);
  EXPECT_EQ(ledger()[1], 0);
}

// One entry with flag bit 0 and a rect gets an entry image after the warm-up; one without a
// rect (NaN left) and one without the flag are drawn directly every time.
TEST_F(HostsTest, EntryImagesForEntriesWithFlagBitZeroAndARect) {
  const std::int32_t id = hosts.create();
  record(id, {{1, double(handleFor(pictures[0])), 10, 10, 50, 40, 1},
              {1, double(handleFor(pictures[1])), kNaN, 10, 100, 40, 1},
              {1, double(handleFor(pictures[2])), 110, 10, 150, 40, 0}});
  composite(id, kCached, 0);
  // The host image is refused because these entry flags do not allow one, which kNotDescribed
  // counts. Entry 0 is drawn directly and starts its warm-up of 2.
  EXPECT_EQ(imports.triples(), (Events{{1, 2, 3}, {0, 6, 16}, {0, 3, 0}, {0, 6, 14}, {0, 6, 14}}));
  EXPECT_EQ(counter(hc::kNotDescribed), 1);
  EXPECT_EQ(counter(hc::kEntryWaiting), 1);
  EXPECT_EQ(counter(4), 2);
  composite(id, kCached, 1);
  // The second composite completes the warm-up. The entry is still drawn directly in this one and
  // imaged as well; drawing from the image starts with the next.
  EXPECT_EQ(imports.triples(), (Events{{1, 2, 3}, {0, 6, 16}, {0, 0, 0}, {0, 6, 14}, {0, 6, 14}}));
  EXPECT_EQ(counter(hc::kEntryTaken), 1);
  const HostEntry& entry = hosts.find(id)->entries[0];
  EXPECT_EQ(entry.deviceRect.left, 9);
  EXPECT_EQ(entry.deviceRect.right, 51);
  EXPECT_EQ(ledger()[0], 1);
  // The rectangle 10 to 50 by 10 to 40 grows by a pixel on each side to 42 x 32, at 4 bytes a
  // pixel.
  EXPECT_EQ(ledger()[1], 42.0 * 32 * 4);
  composite(id, kCached, 2);
  EXPECT_EQ(imports.triples(), (Events{{1, 2, 3}, {0, 4, 0}, {0, 6, 14}, {0, 6, 14}}));
  EXPECT_EQ(counter(hc::kEntryDrawn), 1);
  EXPECT_EQ(services.countLabel("cache-blit"), 1);
  EXPECT_EQ(services.countLabel("host-picture"), 2);

  // A scale change makes the entry image stale.
  surface->getCanvas()->save();
  surface->getCanvas()->scale(2, 2);
  composite(id, kCached, 3);
  surface->getCanvas()->restore();
  // Index 0 is the refusal of the host image, so the entry's release is the second event.
  EXPECT_EQ(imports.triples()[1], (std::array<int, 3>{0, 1, 6}));

  hosts.releaseCaches(id);
  EXPECT_EQ(ledger()[0], 0);
  EXPECT_EQ(ledger()[1], 0);
}

TEST_F(HostsTest, EntriesOutsideTheClipAreNeitherDrawnNorSnapshotted) {
  hosts.configure(1, 1e6, 1e8, 4096, 0, 0);
  const std::int32_t id = threePictureHost(1);
  // The clip spans 55 to 105. The first picture ends at 50 and the third starts at 110, so just
  // the middle one, 60 to 100, touches it. The helper leaves these slots as they are set here.
  double* in = hosts.input();
  in[host_input::kClipLeft] = 55;
  in[host_input::kClipTop] = 0;
  in[host_input::kClipRight] = 105;
  in[host_input::kClipBottom] = 100;
  composite(id, kCached | hf::kCullEntries, 0);
  EXPECT_EQ(counter(hc::kEntryCulled), 2);
  EXPECT_EQ(counter(hc::kEntryTaken), 1);
  EXPECT_EQ(services.countLabel("host-picture"), 1);
  EXPECT_FALSE(hosts.find(id)->entries[0].image);
  EXPECT_TRUE(hosts.find(id)->entries[1].image);
}

TEST_F(HostsTest, ByteBudgetRefusals) {
  // A whole-host image of 142 × 32 × 4 bytes does not fit 10,000 bytes.
  hosts.configure(1, 1e6, 10000, 4096, 0, 0);
  const std::int32_t whole = threePictureHost();
  composite(whole, kCached, 0);
  // 142 x 32 x 4 is 18,176 bytes. The refusal falls back to drawing the three pictures directly,
  // so nothing disappears from the frame.
  EXPECT_EQ(imports.triples(), (Events{{1, 2, 8}, {0, 6, 14}, {0, 6, 14}, {0, 6, 14}}));
  EXPECT_EQ(imports.events[0][3], 142.0 * 32 * 4);
  EXPECT_EQ(counter(hc::kOverBudget), 1);
  EXPECT_EQ(services.countLabel("host-picture"), 3);

  // Entry images of 42 × 32 × 4 = 5376 bytes: the first fits, the second would not.
  const std::int32_t entries = threePictureHost(1);
  // The refused host image used no budget, so the first 5376 bytes fit; a second would make
  // 10,752, above 10,000. The third entry is refused for the same reason.
  composite(entries, kCached, 0);
  EXPECT_EQ(counter(hc::kEntryTaken), 1);
  EXPECT_EQ(counter(hc::kEntryOverBudget), 2);
  EXPECT_EQ(imports.triples()[4], (std::array<int, 3>{0, 2, 8}));
  EXPECT_EQ(ledger()[1], 5376);
  EXPECT_LE(hosts.config().cacheBytes, hosts.config().byteBudget);
}

TEST_F(HostsTest, CommitResultBitsAndTheContinueBit) {
  hosts.configure(1, 1e6, 1e8, 4096, 0, 0);
  const std::int32_t id = threePictureHost();
  const std::int32_t list = hf::kBuildList | hf::kNoHostCache;
  // The binding has not been seen by the walk (state 0): nothing is committed.
  EXPECT_EQ(composite(id, list, 0, 0, 4), 0);
  EXPECT_EQ(hosts.findBinding(4)->hostId, id);
  EXPECT_EQ(hosts.findBinding(4)->valid, 0);
  // State 1 lets a composite commit. Committing sets the state back to 0, so another commit needs
  // it set again; plain is 1 because the list holds just pictures.
  hosts.binding(4).state = 1;
  EXPECT_EQ(composite(id, list, 1, 0, 4), 1);
  HostBinding& b = *hosts.findBinding(4);
  EXPECT_EQ(b.valid, 1);
  EXPECT_EQ(b.plain, 1);
  EXPECT_EQ(b.state, 0);
  ASSERT_EQ(b.draws.size(), 3u);
  EXPECT_EQ(b.draws[0].kind, host_draw_kind::kPicture);
  EXPECT_EQ(b.draws[2].picture, pictures[2]);
  // Mode 1 with a host-image record is refused.
  hosts.binding(4).state = 1;
  composite(id, kCached, 2);
  ASSERT_EQ(hosts.cached(id), 1);
  // The refusal leaves the binding's state at 1, which is why the next composite can commit
  // without setting it again.
  EXPECT_EQ(composite(id, kCached | hf::kBuildList | hf::kForcePlacement, 3, 0, 4), 0);
  EXPECT_EQ(composite(id, kCached | hf::kBuildList, 4, 0, 4), 1);
  EXPECT_EQ(hosts.findBinding(4)->draws.at(0).kind, host_draw_kind::kHostImage);
  EXPECT_EQ(hosts.findBinding(4)->plain, 0);

  // The frame's baked area is used up: a second host asks to continue until the next frame.
  hosts.configure(1, 142.0 * 32, 1e8, 4096, 0, 0);
  const std::int32_t a = threePictureHost(), c = threePictureHost();
  hosts.frame();
  composite(a, kCached, 0);
  EXPECT_EQ(hosts.cached(a), 1);
  EXPECT_EQ(composite(c, kCached, 0), 2);
  EXPECT_EQ(counter(hc::kContinue), 1);
  hosts.frame();
  EXPECT_EQ(composite(c, kCached, 1), 0);
  EXPECT_EQ(hosts.cached(c), 1);
}

TEST_F(HostsTest, DropResetsTheBindingAndForgetsTheNode) {
  hosts.configure(1, 1e6, 1e8, 4096, 0, 0);
  const std::int32_t id = threePictureHost();
  hosts.binding(4).state = 1;
  ASSERT_EQ(composite(id, hf::kBuildList | hf::kNoHostCache, 0, 0, 4), 1);
  // The list was built from pictures with host caching off, so the host has no image yet.
  EXPECT_FALSE(hosts.holdsImage(4));
  composite(id, kCached, 1, 0, 4);
  EXPECT_TRUE(hosts.holdsImage(4));  // what the damage pass's subtree raster test asks
  EXPECT_FALSE(hosts.holdsImage(5));
  hosts.releaseCaches(id);
  EXPECT_FALSE(hosts.holdsImage(4));
  // The first commit consumed the state, and a list has to be committed again so that the drops
  // below have something to clear.
  hosts.binding(4).state = 1;
  ASSERT_EQ(composite(id, hf::kBuildList | hf::kNoHostCache, 2, 0, 4), 1);
  const std::int32_t stampBefore = hosts.findBinding(4)->listStamp;
  hosts.drop(5, 0);  // no binding: nothing
  EXPECT_EQ(hosts.findBinding(5), nullptr);
  // With 0 the list is emptied and its stamp advances, so a holder of the old stamp can notice,
  // but the binding stays tied to its host.
  hosts.drop(4, 0);
  EXPECT_EQ(hosts.findBinding(4)->valid, 0);
  EXPECT_TRUE(hosts.findBinding(4)->draws.empty());
  EXPECT_EQ(hosts.findBinding(4)->listStamp, stampBefore + 1);
  EXPECT_EQ(hosts.findBinding(4)->hostId, id);
  EXPECT_TRUE(services.forgotten.empty());
  // With 1 the services are also told to forget the node, and the binding loses its host id.
  hosts.drop(4, 1);
  EXPECT_EQ(services.forgotten, std::vector<std::int32_t>{4});
  EXPECT_EQ(hosts.findBinding(4)->hostId, 0);
  EXPECT_EQ(pictures[0]->refCount(), 2);  // the host's entry; the draw record's went with the list
}

TEST_F(HostsTest, LedgerCopiesTheCachesAndTheTextRasterStatistics) {
  services.text = {3, 4000, 9, 6};
  hosts.configure(1, 1e6, 1e8, 4096, 0, 0);
  const std::int32_t a = threePictureHost(), b = threePictureHost(1);
  composite(a, kCached, 0);
  composite(b, kCached, 0);
  const double* l = ledger();
  // Host a holds one whole-host image and host b three entry images of 42 x 32, which makes the 4
  // images above.
  EXPECT_EQ(l[0], 4);
  EXPECT_EQ(l[1], hosts.find(a)->bytes + 3 * 42.0 * 32 * 4);
  EXPECT_EQ(l[2], 0);
  // Slots 3 to 6 repeat the four text statistics in the order the services give them.
  EXPECT_EQ(std::vector<double>(l + 3, l + 7), (std::vector<double>{3, 4000, 9, 6}));
  // Release returns 1 for a host that is not compositing, and its image leaves the ledger at once.
  // Disposing a host that was already released takes nothing off twice.
  EXPECT_EQ(hosts.release(a), 1);
  EXPECT_EQ(ledger()[0], 3);
  hosts.dispose(b);
  hosts.dispose(a);
  EXPECT_EQ(ledger()[0], 0);
  EXPECT_EQ(ledger()[1], 0);
}

}  // namespace
}  // namespace tarvo::render::scene
