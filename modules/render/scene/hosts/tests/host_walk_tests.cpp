// Compositor host nodes through the paint walk and node paint: which of the four roads a host
// takes (reuse, re-record, moved, hand-back), and what each leaves in the census, the painted
// image list, the binding and the damage trace.
#include "scene/hosts/host_paint.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "gfx/surface.h"
#include "host_support.h"
#include "layout/box/tests/box_fakes.h"
#include "layout/leaf_shadows.h"
#include "node_paint_support.h"
#include "recording_imports.h"
#include "scene/paint/node_paint.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

constexpr std::int32_t kHost = 1;
// Walks started by run carry this bit by default. The moved-host test reads zeros after walks that
// counted, so the census starts over with each such walk.
constexpr std::int32_t kCensus = 0x10000;
constexpr std::int32_t kForced = 0x8;
// Census slots: composites, and the re-record reasons 8 to 64.
constexpr int kComposites = 5;
// Code 8 gives 64 / 8 = 8, code 24 gives 10 and code 64 gives 15, so the reasons fill slots 8 to
// 15 and stay clear of the composites in slot 5.
constexpr int reasonSlot(int code) { return (56 + code) / 8; }

// Node paint's stand-in parts with the host hooks answered by the host painter.
class HostParts final : public NodePaintServices {
 public:
  HostPaint* hosts = nullptr;
  // Slots whose culling reached node paint. PaintServicesOver keeps a list of its own, so a test
  // can tell which of the two levels culled a host.
  std::vector<std::int32_t> refreshed;
  bool nodeBounded(const WalkState&, std::int32_t) override { return true; }
  std::optional<gfx::Rect> extentRect(const WalkState&, std::int32_t, const NodePaintRect& r) override {
    return gfx::Rect::makeXYWH(float(r.x), float(r.y), float(r.width), float(r.height));
  }
  HostDecision hostDecision(WalkState& s, std::int32_t slot, const NodePaintRect& r, HostVisit& v) override {
    return hosts->decide(s, slot, r, v);
  }
  void hostPath(WalkState& s, std::int32_t slot, const NodePaintRect& r, HostVisit& v) override {
    hosts->path(s, slot, r, v);
  }
  void hostReplay(WalkState& s, std::int32_t slot, const NodePaintRect& r, HostVisit& v) override {
    hosts->replay(s, slot, r, v);
  }
  void culledHostRefresh(WalkState& s, std::int32_t slot, const HostVisit& v) override {
    refreshed.push_back(slot);
    hosts->culledRefresh(s, slot, v.cull, v.originX, v.originY, v.cullOffsetX, v.cullOffsetY);
  }
};

// Joins the paint walk to node paint: the walk gets its canvas here and passes nodes on to the
// painter. The pointers start null and are filled by the fixture's constructor, before the first
// walk.
class PaintServicesOver final : public WalkServices {
 public:
  gfx::Canvas* target = nullptr;
  NodePainter* painter = nullptr;
  gfx::Canvas* canvas(std::int32_t) override { return target; }
  // A bounded answer lets the walk cull a host by its rectangle, which the cull test depends on.
  bool nodeBounded(const WalkState&, std::int32_t) override { return true; }
  void paintNode(WalkState& state, std::int32_t slot, const CullRect* cull, std::int32_t kind, double ox, double oy,
                 double cox, double coy, double stamp) override {
    painter->paint(state, slot, cull, kind, ox, oy, cox, coy, stamp);
  }
  HostPaint* hosts = nullptr;
  std::vector<std::int32_t> refreshed;
  void culledHostRefresh(WalkState& s, std::int32_t slot, const CullRect* cull, double ox, double oy, double cox,
                         double coy) override {
    refreshed.push_back(slot);
    hosts->culledRefresh(s, slot, cull, ox, oy, cox, coy);
  }
  std::uintptr_t stackPointer() override { return 4000000; }
};

class HostPaintServicesStandIn final : public HostPaintServices {
 public:
  std::vector<std::int32_t> continues;
  std::vector<std::int32_t>* hostContinues() override { return &continues; }
};

class HostWalkTest : public ::testing::Test {
 protected:
  // The walk, its services, the painter and the host painter refer to one another in a circle that
  // no declaration order can close, so the pointers are set here, once all members exist.
  HostWalkTest() {
    walkServices.target = surface->getCanvas();
    walkServices.painter = &painter;
    parts.hosts = &hostPaint;
    walkServices.hosts = &hostPaint;
    hostServices.canvases[1] = surface->getCanvas();
    // Slot 0 is the root and fills the 200 x 200 surface; the host is its child at (10, 20), 100
    // wide and 60 high. The committed record is later checked against these numbers.
    fixture.add(0, -1, 0, 0, 200, 200);
    fixture.add(kHost, 0, 10, 20, 100, 60);
    fixture.node(kHost).kind = 5;
    hosts.configure(2, 1e6, 1e8, 4096, 0, 1 << 20);
  }

  // Runs one walk from the root at scale 1. Labels, traces and call counts are emptied first, so
  // they describe the last walk alone; the painted image list is left to the tests to clear.
  std::int32_t run(std::int32_t flags = kCensus, double time = 1, std::int32_t accumulator = 0) {
    PaintWalkParameters p;
    p.canvas = 1;
    p.node = 0;
    p.scale = 1;
    p.pixelWidth = p.pixelHeight = 200;
    p.hasCull = 1;
    p.cull = {0, 0, 200, 200};
    p.flags = 0x2 | flags;
    p.walkTime = time;
    p.damageAccumulator = accumulator;
    hostServices.labels.clear();
    hostServices.traces.clear();
    imports.calls.clear();
    return walk.run(p);
  }
  // A host of one 100 x 60 picture entry, bound to the host node; stamped for walks at scale 1.
  std::int32_t boundHost(bool stamped) {
    const std::int32_t id = hosts.create();
    hosts.binding(kHost).hostId = id;
    recordContent(id);
    // Without a stamp the recorded content does not count as usable, and the walk asks the script
    // or hands the host back.
    if (stamped) hosts.stamp(id, 0, 0, 1, 0, 0);
    return id;
  }
  // The row names picture 100, so the picture is registered under that key, and the row has to be
  // filled before record is told to take it.
  void recordContent(std::int32_t id) {
    hostServices.pictures[100] = picture.get();
    double* row = hosts.recordInput(1);
    const testing::Row r{1, 100, 0, 0, 100, 60, 0};
    std::copy(r.begin(), r.end(), row);
    hosts.record(id, 1, 0);
  }
  // A painted host is listed as the complement of its slot, so slot 1 shows up as ~1 = -2. The
  // search skips the first word, which must therefore exist even after a clear.
  bool paintedComposite() const {
    const auto& list = globals.paintedImages.words();
    return std::find(list.begin() + 1, list.end(), ~kHost) != list.end();
  }
  std::vector<std::int32_t> visitFlags;

  box::testing::HandleBackend backend;
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&backend, 200, 200);
  testing::SceneFixture fixture{4};
  SceneArrays scene = fixture.arrays();
  ChangeStamps stamps;
  testing::RecordingImports imports;
  ScriptImports* importsAddress = &imports;
  FrameTables frameTables;
  layout::ClassicLayouts classic;
  ChildOrderCache order;
  WalkBoundsCache bounds;
  WalkGlobals globals;
  PaintServicesOver walkServices;
  double extentClock = 0;
  // Members are built in declaration order, so what the context is given stands above it, and the
  // walk, painter and host painter that use it stand below.
  PaintWalkContext context{scene, stamps, imports, frameTables,  classic,
                           order, bounds, globals, walkServices, extentClock};
  PaintWalk walk{context};
  box::testing::FakeServices boxServices;
  box::BoxPainting boxPainting{boxServices};
  HostParts parts;
  layout::NodeDecorations decorations;
  layout::ScrollIndicators indicators;
  anim::MotionSettings motion;
  layout::ShadowLists shadowLists{scene, stamps, nullptr};
  layout::LeafShadows shadows{shadowLists, boxPainting, motion};
  NodePainter painter{{context, walk, boxPainting, parts, &decorations, &indicators, &shadows}};
  FlattenStageBuffer stage;
  testing::HostServicesStandIn hostServices;
  CompositorHosts hosts{scene, stamps, importsAddress, stage, hostServices};
  HostPaintServicesStandIn hostPaintServices;
  HostPaint hostPaint{context, walk, hosts, hostPaintServices};
  gfx::Ref<gfx::Picture> picture = testing::filledPicture(gfx::Rect::makeLTRB(0, 0, 100, 60), {1, 0, 0, 1});
};

// Walks the host once for each way of lacking content and expects exactly one walk_visit. The bits
// under 0x30 tell the cases apart: 48 sets both, 16 only 0x10.
TEST_F(HostWalkTest, HostsWithoutUsableContentAreHandedBackToTheScript) {
  const struct {
    const char* name;
    std::int32_t flags;
    bool host;
    std::int32_t visitFlags;
    int reason;
    int recordCalls;
  } cases[] = {
      {"no host: reason 24, back with 48", 0, false, 48, 24, 0},
      {"a host the script did not record now", 0, true, 48, 24, 1},
      {"forced: reason 8, back with 16, no recording", kForced, true, 16, 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hosts.binding(kHost) = HostBinding{};
    if (c.host) boundHost(false);
    std::vector<std::int32_t> flags;
    // The hook captures a vector local to this round. The next round installs a new hook before it
    // walks, so the reference is not used once the vector is gone.
    imports.onWalkVisit = [&](std::int32_t slot, double, double, std::int32_t f, std::int32_t, std::int32_t) {
      if (slot == kHost) flags.push_back(f & 0x30);
      return 0;
    };
    globals.paintedImages.clear();
    run(kCensus | c.flags);
    EXPECT_EQ(flags, std::vector<std::int32_t>{c.visitFlags});
    // Only an unstamped host in an unforced walk costs a question to the script; with no host, or
    // when forced, nothing is asked.
    EXPECT_EQ(imports.calls["walk_record"], c.recordCalls);
    EXPECT_EQ(globals.census[static_cast<std::size_t>(reasonSlot(c.reason))], 1);
    EXPECT_EQ(globals.census[kComposites], 0);
    EXPECT_FALSE(paintedComposite());
    // Forced walks leave the binding's latest record alone; others mark it seen.
    EXPECT_EQ(hosts.binding(kHost).state, c.flags == kForced ? 0 : 1);
  }
}

// A host needs two walks to get a committed record: the first draws the composite and leaves the
// binding invalid, the second finds the host in the same place and commits.
TEST_F(HostWalkTest, StampedContentIsReusedWithoutAskingTheScript) {
  boundHost(true);
  run();
  EXPECT_EQ(imports.calls["walk_record"], 0);
  EXPECT_EQ(imports.calls["walk_visit"], 0);
  EXPECT_EQ(globals.census[static_cast<std::size_t>(reasonSlot(24))], 1);
  EXPECT_EQ(globals.census[kComposites], 1);
  EXPECT_EQ(hostServices.countLabel("host-picture"), 1);
  EXPECT_TRUE(paintedComposite());
  EXPECT_EQ(hosts.binding(kHost).valid, 0);  // a first settle: the list is not built yet

  // Settled where it was: the composite commits the frame record the walk built.
  run(kCensus, 2);
  EXPECT_EQ(imports.calls["walk_record"], 0);
  EXPECT_EQ(globals.census[static_cast<std::size_t>(reasonSlot(24))], 1);
  EXPECT_EQ(globals.census[kComposites], 1);
  const HostBinding& b = hosts.binding(kHost);
  EXPECT_EQ(b.valid, 1);
  EXPECT_EQ(b.committed[26], kHost);
  EXPECT_EQ(b.committed[38], 10);
  EXPECT_EQ(b.committed[39], 20);
  EXPECT_EQ(b.committed[43], 100);
  EXPECT_EQ(b.committed[44], 60);
}

// The 0x100000 bit says the script recorded during the call, but the content is still checked. The
// first hook restamps it for scale 1, so it is painted; later it is stamped for scale 2 and goes
// back to the script.
TEST_F(HostWalkTest, TheScriptRecordsAgainWhenItAnswersRecordedNow) {
  const std::int32_t id = boundHost(false);
  std::vector<std::int32_t> recorded;
  imports.onWalkRecord = [&](std::int32_t slot) {
    recorded.push_back(slot);
    recordContent(id);
    hosts.stamp(id, 0, 0, 1, 0, 0);
    return 0x100000 | 0x44 | 0x1;
  };
  run();
  EXPECT_EQ(recorded, std::vector<std::int32_t>{kHost});
  EXPECT_EQ(imports.calls["walk_visit"], 0);
  // The answer 0x100045 masked with 0x5C leaves 0x44, as 0x100000 and 0x1 fall outside the mask.
  EXPECT_EQ(hosts.find(id)->lastReasons & 0x5C, 0x44);
  EXPECT_EQ(globals.census[kComposites], 1);
  EXPECT_TRUE(paintedComposite());

  // Recorded, but its content still does not hold: back to the script.
  hosts.binding(kHost) = HostBinding{};
  hosts.binding(kHost).hostId = id;
  hosts.stamp(id, 0, 0, 2, 0, 0);
  imports.onWalkRecord = [](std::int32_t) { return 0x100000; };
  run();
  EXPECT_EQ(imports.calls["walk_visit"], 1);
  EXPECT_EQ(globals.census[kComposites], 0);
}

// Covers both roads of a host with a valid binding: moved, where only the position differs from
// the committed record, and replay, where nothing does. Neither counts a composite.
TEST_F(HostWalkTest, AMovedHostIsDrawnByTranslationOnly) {
  const std::int32_t id = boundHost(true);
  run(kCensus, 1);
  // The second walk commits the record; without it there is no old place to move from.
  run(kCensus, 1);
  ASSERT_EQ(hosts.binding(kHost).valid, 1);
  // A walk does not reset hostMoves, so the test compares against the value before the move.
  const std::int32_t movesBefore = globals.hostMoves;

  // The host moves down by 15: nothing else about it changes.
  fixture.geometry(kHost)[g::kY] = 35;
  globals.paintedImages.clear();
  run(kCensus, 2);
  EXPECT_EQ(imports.calls["walk_record"], 0);
  EXPECT_EQ(imports.calls["walk_visit"], 0);
  EXPECT_EQ(globals.census[kComposites], 0);
  for (int code = 8; code <= 64; code += 8) EXPECT_EQ(globals.census[static_cast<std::size_t>(reasonSlot(code))], 0);
  EXPECT_EQ(globals.hostMoves, movesBefore + 1);
  // The cached picture is drawn again, reported as the host's layer picture.
  EXPECT_EQ(hostServices.countLabel("layer-picture"), 1);
  EXPECT_EQ(hostServices.countLabel("host-picture"), 0);
  EXPECT_TRUE(paintedComposite());
  // The new place is committed and the settle traced the host's old and new bounds.
  EXPECT_EQ(hosts.binding(kHost).committed[39], 35);
  // The change carries the time of the walk that moved the host, here 2.
  EXPECT_EQ(hosts.find(id)->lastChange, 2);
  std::vector<std::int32_t> modes = hostServices.modes();
  EXPECT_FALSE(modes.empty());

  // Not moving again: the replay draws from the binding without a settle or a move.
  run(kCensus, 3);
  EXPECT_EQ(globals.hostMoves, movesBefore + 1);
  EXPECT_EQ(globals.census[kComposites], 0);
  EXPECT_EQ(hostServices.countLabel("layer-picture"), 1);
  EXPECT_TRUE(hostServices.traces.empty());
}

// The label "layer-picture" is the witness here: its count stays 0 while motion images stand in
// for the picture and becomes 1 when the picture itself is drawn.
TEST_F(HostWalkTest, TimeDrivenReplaysDrawARescaledHostFromMotionImages) {
  constexpr std::int32_t kTimeDriven = 0x8000;
  MotionCache motionCache{motion, &backend};
  motionCache.setBudget(1e8);
  motionCache.setMaximumEdge(4096);
  hostServices.motion = &motionCache;
  fixture.node(kHost).flags |= 0x10 | 0x100;  // a transform (identity for now)
  double* m = fixture.geometry(kHost) + g::kMatrix;
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(identity, identity + 9, m);
  boundHost(true);
  run(kCensus | kTimeDriven, 1);
  run(kCensus | kTimeDriven, 1);
  ASSERT_EQ(hosts.binding(kHost).valid, 1);

  // Rescaled: the moved road draws the picture from a new motion image, not the picture.
  m[0] = m[4] = 1.5;
  // Entries 0 and 4 are the two scale factors, so the 100 x 60 host now covers 150 x 90.
  run(kCensus | kTimeDriven, 2);
  EXPECT_EQ(globals.census[kComposites], 0);
  EXPECT_EQ(hostServices.countLabel("layer-picture"), 0);
  ASSERT_EQ(hosts.binding(kHost).motion.size(), 1u);
  EXPECT_TRUE(hosts.binding(kHost).motion[0].value.image);
  EXPECT_GT(motionCache.total(), 0);

  // Unchanged: the image is drawn again.
  run(kCensus | kTimeDriven, 3);
  EXPECT_EQ(hostServices.countLabel("layer-picture"), 0);

  // A walk that time does not drive releases the motion images and draws the picture.
  run(kCensus, 4);
  EXPECT_TRUE(hosts.binding(kHost).motion.empty());
  EXPECT_EQ(motionCache.total(), 0);
  EXPECT_EQ(hostServices.countLabel("layer-picture"), 1);
  // The cache is local to this test and goes away before the fixture's host services, so they must
  // not keep pointing at it.
  hostServices.motion = nullptr;
}

// The committed record still sends the walk down the moved road, but the binding names no host, so
// there is no composite to draw. The death check runs that walk in a child process.
TEST_F(HostWalkTest, MovingAHostWithoutItsCompositeStopsTheModule) {
  const std::int32_t id = boundHost(true);
  run(kCensus, 1);
  run(kCensus, 1);
  ASSERT_EQ(hosts.binding(kHost).valid, 1);
  ASSERT_EQ(hosts.binding(kHost).hostId, id);
  hosts.binding(kHost).hostId = id + 100;  // names no host
  fixture.geometry(kHost)[g::kY] = 35;
  EXPECT_DEATH(run(kCensus, 2), "the paint walk moved a host without its composite");
}

// The cull ends at 200 and the host now starts at x = 300, so it lies wholly outside. The refresh
// leaves state 2, where a host handed back in an unforced walk has state 1.
TEST_F(HostWalkTest, ACulledBoundedHostRefreshesItsLatestRecordAndPaintsNothing) {
  boundHost(true);
  fixture.geometry(kHost)[g::kX] = 300;
  run();
  // The walk culls it before node paint.
  EXPECT_EQ(walkServices.refreshed, std::vector<std::int32_t>{kHost});
  EXPECT_TRUE(parts.refreshed.empty());
  EXPECT_EQ(hosts.binding(kHost).state, 2);
  EXPECT_EQ(hosts.binding(kHost).latest[38], 300);
  EXPECT_EQ(globals.census[kComposites], 0);
  EXPECT_FALSE(paintedComposite());
}

}  // namespace
}  // namespace tarvo::render::scene
