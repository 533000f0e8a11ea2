// Host settle (bounds, result bits and the damage traced for each mode) and host prewarm
// (entry images taken ahead of time, the draw list committed with binding state 2).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gfx/surface.h"
#include "host_support.h"
#include "layout/box/tests/box_fakes.h"

namespace tarvo::render::scene {
namespace {

using testing::Row;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Modes = std::vector<std::int32_t>;
using Rect4 = std::array<double, 4>;

class HostSettleTest : public ::testing::Test {
 protected:
  // Sets a warm-up of 2 and no quiet time, registers the canvas that prewarm addresses as 7, and
  // starts from the identity transform.
  HostSettleTest() {
    services.canvases[7] = surface->getCanvas();
    hosts.configure(2, 1e6, 1e8, 4096, 0, 0);
    id = hosts.create();
    transform({1, 0, 0, 0, 1, 0, 0, 0, 1});
  }
  // Fills slots 0 to 11 of the state: the matrix row by row, the opacity and two more numbers.
  // Settle reads them from there, so this has to run before it; the results begin at slot 12.
  void transform(std::array<double, 9> t, double opacity = 1, double a = 0, double b = 0) {
    double* S = hosts.state();
    std::copy(t.begin(), t.end(), S);
    S[9] = opacity;
    S[10] = a;
    S[11] = b;
  }
  // Settles a box at (10, 20) that is 30 x 40 by default, so under the identity its bounds are
  // (10, 20, 40, 60). Width or height 0 makes it empty.
  std::int32_t settle(std::int32_t flags, double width = 30, double height = 40, std::int32_t accumulator = 0) {
    services.traces.clear();
    return hosts.settle(id, 3, flags, 10, 20, width, height, nullptr, {0, 0, 0, 0}, 1, 400, 300, accumulator);
  }
  Rect4 bounds() { return {hosts.state()[13], hosts.state()[14], hosts.state()[15], hosts.state()[16]}; }

  // Members are built in this order and destroyed in reverse: the backend has to exist before the
  // surface, and what the hosts are constructed with has to exist before them.
  box::testing::HandleBackend backend;
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&backend, 400, 300);
  SceneArrays scene;
  ChangeStamps stamps;
  testing::HostImports imports;
  ScriptImports* importsAddress = &imports;
  FlattenStageBuffer stage;
  testing::HostServicesStandIn services;
  CompositorHosts hosts{scene, stamps, importsAddress, stage, services};
  std::int32_t id = 0;
};

TEST_F(HostSettleTest, FirstSettleTracesTheNewBoundsAndAnIdenticalOneTracesNothing) {
  EXPECT_EQ(settle(2), 0);
  EXPECT_EQ(services.modes(), Modes{1});
  EXPECT_EQ(services.traces[0].rect, (Rect4{10, 20, 40, 60}));
  EXPECT_EQ(hosts.state()[12], 1);
  // The second settle finds the first one's bounds unchanged: bit 1 is set and nothing is traced.
  // Slot 17 is then 1, and slots 21 to 24 hold the rectangle both settles share.
  EXPECT_EQ(settle(2), 1 | 4 | 8);
  EXPECT_EQ(services.modes(), Modes{});
  EXPECT_EQ(hosts.state()[17], 1);
  EXPECT_EQ((Rect4{hosts.state()[21], hosts.state()[22], hosts.state()[23], hosts.state()[24]}),
            (Rect4{10, 20, 40, 60}));
}

TEST_F(HostSettleTest, EachTraceModeInTheSituationThatCallsForIt) {
  const struct {
    const char* name;
    std::array<double, 9> next;
    std::int32_t flags;
    bool rasterised;
    std::int32_t result;
    Modes modes;
  } cases[] = {
      {"moved by translation: old place 0, new place 1", {1, 0, 5, 0, 1, 0, 0, 0, 1}, 2, false, 4 | 8, {0, 1}},
      {"left behind: old place 3, new place 4", {1, 0, 5, 0, 1, 0, 0, 0, 1}, 3, false, 4 | 8, {3, 4}},
      {"scaled over a rasterised subtree: everything, 2", {2, 0, 0, 0, 2, 0, 0, 0, 1}, 2, true, 2 | 4 | 8, {2}},
      {"scaled, nothing rasterised: 0 and 1", {2, 0, 0, 0, 2, 0, 0, 0, 1}, 2, false, 2 | 4 | 8, {0, 1}},
  };
  for (const auto& c : cases) {
    // A new host per case gives a clean first settle at the identity, against which the second one
    // is compared. Bit 0 of the flags turns the trace modes 0 and 1 into 3 and 4. The last case
    // scales by 2, so its final trace is (10, 20, 40, 60) doubled.
    id = hosts.create();
    transform({1, 0, 0, 0, 1, 0, 0, 0, 1});
    settle(2);
    transform(c.next);
    services.rasterised = c.rasterised;
    EXPECT_EQ(settle(c.flags), c.result) << c.name;
    EXPECT_EQ(services.modes(), c.modes) << c.name;
  }
  // The scaled bounds were traced at their new place.
  EXPECT_EQ(services.traces.back().rect, (Rect4{20, 40, 80, 120}));
}

TEST_F(HostSettleTest, ForcingTheWholeSurfaceNeedsALiveAccumulator) {
  services.rasterised = true;
  services.accumulators = {9};
  settle(2);
  transform({2, 0, 0, 0, 2, 0, 0, 0, 1});
  settle(2 | 4, 30, 40, 9);
  EXPECT_EQ(services.forced, std::vector<std::int32_t>{9});
  EXPECT_EQ(services.modes(), Modes{2});
  EXPECT_TRUE(services.traces[0].whole);  // the everything record
  // Going back to the identity is another change of scale, so the next settle reaches the forcing
  // step again, this time with accumulator 8, which is not listed.
  transform({1, 0, 0, 0, 1, 0, 0, 0, 1});
  EXPECT_DEATH(settle(2 | 4, 30, 40, 8), "tarvo native: a damage accumulator used after its context was disposed");
}

TEST_F(HostSettleTest, EmptyUnboundedAndHostlessSettles) {
  settle(2);
  EXPECT_EQ(settle(2, 0, 40), 4 | 8);  // width 0: empty bounds, only the old place is traced
  EXPECT_EQ(hosts.state()[12], 0);
  EXPECT_EQ(services.modes(), Modes{0});

  // A corner behind the eye: unbounded, and the trace says so.
  transform({1, 0, 0, 0, 1, 0, 0, -0.05, 1});
  // With -0.05 in the bottom row, w is 1 - 0.05y: 0 at the top edge y = 20 and -2 at the bottom
  // edge y = 60. Such corners have no usable projection, so the bounds become infinite.
  settle(2);
  EXPECT_EQ(bounds(), (Rect4{-kInf, -kInf, kInf, kInf}));
  // A single trace, because the previous settle was empty and left no old place to report.
  ASSERT_EQ(services.traces.size(), 1u);
  EXPECT_TRUE(services.traces[0].whole);

  // Host id 0: no previous settle, nothing stored.
  services.traces.clear();
  // Id 0 is accepted as having no host, so just the new place is traced. Id 77 is not 0 and names
  // no host, which stops the process.
  EXPECT_EQ(hosts.settle(0, 3, 2, 10, 20, 30, 40, nullptr, {0, 0, 0, 0}, 1, 400, 300, 0), 0);
  EXPECT_EQ(services.modes(), Modes{1});
  EXPECT_DEATH(hosts.settle(77, 3, 2, 10, 20, 30, 40, nullptr, {0, 0, 0, 0}, 1, 400, 300, 0),
               "tarvo native: a composite settle of a disposed host");
}

TEST_F(HostSettleTest, ClipAndOutsetsShapeTheBounds) {
  const HostRect clip{0, 0, 30, 50};
  // The outsets widen (10, 20, 40, 60) to (8, 17, 44, 65), and the scale of 2 divides that. The
  // order shows in the result: clipping to 30 x 50 before halving would give (4, 8.5, 15, 25).
  hosts.settle(id, 3, 2, 10, 20, 30, 40, &clip, {2, 3, 4, 5}, 2, 400, 300, 0);
  // (8, 17, 44, 65) halved, then clipped.
  EXPECT_EQ(bounds(), (Rect4{4, 8.5, 22, 32.5}));
  transform({1, 0.5, 0, 0, 1, 0, 0, 0, 1});  // a skew: the clip no longer applies
  // The skew adds half of y to x, so x runs from 10 + 10 = 20 to 40 + 30 = 70. The clip would have
  // cut this at 30 and 50.
  hosts.settle(id, 3, 2, 10, 20, 30, 40, &clip, {0, 0, 0, 0}, 1, 400, 300, 0);
  EXPECT_EQ(bounds(), (Rect4{20, 20, 70, 60}));
}

class HostPrewarmTest : public HostSettleTest {
 protected:
  // Numbers handles from 100 upward by how many are registered. The services keep a bare pointer,
  // so the caller's reference has to outlive the use of the handle.
  std::uint32_t handleFor(const gfx::Ref<gfx::Picture>& picture) {
    const auto handle = static_cast<std::uint32_t>(services.pictures.size() + 100);
    services.pictures[handle] = picture.get();
    return handle;
  }
  // Writes the rows back to back, seven numbers apiece. The buffer has to be sized for the row
  // count first, since record stops the process when given more rows than it holds.
  void record(const std::vector<Row>& rows) {
    double* buffer = hosts.recordInput(static_cast<std::int32_t>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) std::copy(rows[i].begin(), rows[i].end(), buffer + i * 7);
    hosts.record(id, static_cast<std::int32_t>(rows.size()), 0);
  }
  std::int32_t prewarm(std::int32_t flags, double node = 4) {
    double* in = hosts.input();
    in[host_input::kFallbackScale] = 1;
    in[host_input::kFlags] = flags;
    in[host_input::kNode] = node;
    imports.events.clear();
    return hosts.prewarm(id, 7);
  }
  gfx::Ref<gfx::Picture> picture = testing::filledPicture(gfx::Rect::makeLTRB(10, 10, 50, 40), {1, 0, 0, 1});
  static constexpr std::int32_t kPrewarm =
      host_flag::kPrewarm | host_flag::kBuildList | host_flag::kCounting | host_flag::kTracing;
};

TEST_F(HostPrewarmTest, CommitsWithBindingStateTwoAndTakesEntryImages) {
  const double p = handleFor(picture);
  // Entry 2 is a child, node 6, whose NaN left means it has no rectangle; the others are pictures,
  // two before it and one after.
  record({{1, p, 10, 10, 50, 40, 1}, {1, p, 60, 10, 90, 40, 1}, {3, 6, kNaN, 0, 0, 0, 0}, {1, p, 0, 0, 9, 9, 1}});
  hosts.binding(4).state = 1;
  // The refused commit does not stop the entries from being processed: the child callback runs in
  // both prewarms, and the second one draws from images the first one took.
  EXPECT_EQ(prewarm(kPrewarm), 0);  // the walk has not refreshed the node while culled
  EXPECT_EQ(hosts.findBinding(4)->valid, 0);
  hosts.binding(4).state = 2;
  EXPECT_EQ(prewarm(kPrewarm), 1);
  const HostBinding& b = *hosts.findBinding(4);
  EXPECT_EQ(b.valid, 1);
  ASSERT_EQ(b.draws.size(), 4u);
  EXPECT_EQ(b.draws[2].kind, host_draw_kind::kChild);
  EXPECT_EQ(b.draws[2].node, 6);
  EXPECT_TRUE(std::isnan(b.committed[27]));
  EXPECT_TRUE(std::isnan(b.committed[44]));
  EXPECT_EQ(b.expiry, kInf);
  // Both pictures before the child entry were imaged on the first prewarm; the one after it
  // waits until a picture entry has been handled.
  const Host& host = *hosts.find(id);
  EXPECT_TRUE(host.entries[0].image && host.entries[1].image);
  EXPECT_FALSE(host.entries[3].image);
  EXPECT_EQ(hosts.counters()[host_counter::kPrewarmSeen], 3);
  EXPECT_EQ(hosts.counters()[host_counter::kPrewarmDrawn], 2);  // drawn from the images taken before
  EXPECT_EQ(imports.children, (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 0}, {2, 0}}));
}

TEST_F(HostPrewarmTest, EntryImageEventsAndAHostImageThatStopsTheCommit) {
  const double p = handleFor(picture);
  record({{1, p, 10, 10, 50, 40, 1}});
  hosts.binding(4).state = 2;
  prewarm(kPrewarm);
  ASSERT_EQ(imports.events.size(), 1u);
  EXPECT_EQ(imports.triples()[0], (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(imports.events[0][6], 17);
  EXPECT_EQ(hosts.counters()[host_counter::kPrewarmTaken], 1);
  // One prewarm sets the stable count straight to the configured 2, where composites would have to
  // count up to it.
  EXPECT_EQ(hosts.find(id)->entries[0].stable, 2);  // the warm-up count

  // A host image: nothing is committed.
  hosts.find(id)->image = gfx::Image::makeFromRGBA(1, 1, {0, 0, 0, 0});
  // The binding state is put back to 2 so that the host image is what prevents the commit. The
  // next two calls return 0 for another reason: no flags with a node that has no binding, and an
  // id that names no host.
  hosts.binding(4).state = 2;
  EXPECT_EQ(prewarm(kPrewarm), 0);
  EXPECT_EQ(prewarm(0, 7), 0);
  EXPECT_EQ(hosts.prewarm(99, 7), 0);
}

}  // namespace
}  // namespace tarvo::render::scene
