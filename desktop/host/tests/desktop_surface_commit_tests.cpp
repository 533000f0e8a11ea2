/*
 * Exercises how a layout queued with a revision number is held back until the page's marker shows
 * that revision, then handed to the view. A fake page stands in for the web view: the test queues
 * layouts, sets the shown revision and ticks frames by hand, and each tick runs callbacks that
 * read the marker and may deliver a layout. The order of queueing, marker moves and frames is
 * therefore what the tests vary. Further cases cover motions carried over skipped revisions,
 * animation start times looked up by holder, and the offset summed up while content is held.
 */
#include "tarvo/desktop/host/content_hold.h"
#include "tarvo/desktop/host/desktop_surface_commit.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tarvo {
namespace {

constexpr const char* markerName = "tarvo-surface-commit-main";

// A web view whose page shows whatever revision the test sets, and whose frames tick only when
// the test says so.
class FakePage final : public SurfaceCommitView {
 public:
  // Read at the moment the marker is queried, so changing it between frames decides which revision
  // the next reading sees.
  std::optional<std::uint64_t> shown;  // revision the marker presents; none: no marker element
  // Start time by holder name. A holder missing here counts as having no running animation yet.
  std::map<std::string, double> runningHolders;
  std::vector<std::string> events;
  std::vector<std::string> delivered;
  std::vector<std::vector<HolderQuery>> queries;

  void afterNextPresentation(std::function<void()> then) override { frameWaiters_.push_back(std::move(then)); }

  // Answers synchronously inside the call, so a reading and whatever the tracker does with it
  // complete within the same frame() tick.
  void readMarker(const std::string& marker, const std::vector<HolderQuery>& holders,
                  std::function<void(MarkerReading)> done) override {
    EXPECT_EQ(marker, markerName);
    queries.push_back(holders);
    MarkerReading reading;
    // With no revision shown the reading stays default-constructed, which is how the tracker
    // learns that the page has no marker element.
    if (shown) {
      auto transform = encodeRevisionMarker(*shown);
      reading = {true, transform.m33, transform.m43, {{"name", marker}}, {}};
    }
    for (const auto& query : holders) {
      auto running = runningHolders.find(query.holder);
      if (running != runningHolders.end()) reading.holderStarts[query.holder] = running->second;
    }
    done(std::move(reading));
  }

  void presentedViewport(double width, double height) override {
    events.push_back("viewport " + std::to_string(int(width)) + "x" + std::to_string(int(height)));
  }
  void deliverLayout(const std::string& layoutJSON) override {
    events.push_back("layout " + layoutJSON);
    delivered.push_back(layoutJSON);
  }
  void invalidateShadow() override { events.push_back("shadow"); }

  // One presented frame: runs what waited for it.
  void frame() {
    // Takes the list out before running it, so a callback that asks for another frame lands in the
    // next tick. Without this, pushing to the deque during the loop would invalidate its
    // iterators.
    auto waiting = std::move(frameWaiters_);
    frameWaiters_.clear();
    for (auto& then : waiting) then();
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) frame();
  }
  // True when nobody waits for a frame, which shows that the tracker has stopped reading the
  // marker.
  bool idle() const { return frameWaiters_.empty(); }

 private:
  std::deque<std::function<void()>> frameWaiters_;
};

class SurfaceCommitTracker : public testing::Test {
 protected:
  // Declared before the tracker, which is built on a reference to it: members are constructed in
  // this order and destroyed in reverse.
  FakePage page;
  std::shared_ptr<DesktopSurfaceCommit> tracker = std::make_shared<DesktopSurfaceCommit>(page, markerName);

  void publish(std::uint64_t revision, const std::string& layout, double at = 0, Viewport viewport = {390, 844}) {
    tracker->queue(layout, revision, at, viewport);
    page.shown = revision;  // the page posts the commit, then moves its marker
  }
};

TEST_F(SurfaceCommitTracker, HandsEachRevisionOnAfterAFrameOfItsContent) {
  publish(1, R"([{"id":"a"}])");
  EXPECT_TRUE(page.delivered.empty()) << "nothing goes out before the content is presented";
  // One frame is enough here because the marker is being found for the first time; once it is
  // known, a change takes two frames, as revision 2 shows below.
  page.frame();
  EXPECT_EQ(page.events, (std::vector<std::string>{"viewport 390x844", R"(layout [{"id":"a"}])", "shadow"}));
  EXPECT_EQ(tracker->applied(), 1u);

  publish(2, R"([{"id":"b"}])", 0, {400, 800});
  page.frame();  // the marker is read and found changed
  EXPECT_EQ(page.delivered.size(), 1u);
  page.frame();  // the layout goes out on the frame after
  EXPECT_EQ(page.delivered, (std::vector<std::string>{R"([{"id":"a"}])", R"([{"id":"b"}])"}));
  EXPECT_EQ(tracker->applied(), 2u);
  EXPECT_TRUE(page.idle()) << "no reading goes on once nothing is pending";
}

TEST_F(SurfaceCommitTracker, WaitsWhileThePageHasNotMovedItsMarkerYet) {
  publish(1, "[1]");
  page.frame();
  tracker->queue("[2]", 2, 0, {1, 1});  // committed, marker still at 1
  // Revision 2 stays pending through all five readings, since each still finds the marker at 1.
  page.frames(5);
  EXPECT_EQ(page.delivered, std::vector<std::string>{"[1]"});
  page.shown = 2;
  page.frames(2);
  EXPECT_EQ(page.delivered, (std::vector<std::string>{"[1]", "[2]"}));
}

TEST_F(SurfaceCommitTracker, NeverAppliesAStaleRevisionAfterANewerOne) {
  publish(2, "[2]");
  page.frame();
  // Moves the marker back to 1 as well, so the reading does match a queued layout and only the
  // lower number keeps it from going out.
  publish(1, "[1]");
  page.frames(4);
  // Revision 2 is already applied, so queueing it again with other content delivers nothing
  // either.
  publish(2, "[2 again]");
  page.frames(4);
  EXPECT_EQ(page.delivered, std::vector<std::string>{"[2]"});
  EXPECT_EQ(tracker->applied(), 2u);
}

TEST_F(SurfaceCommitTracker, PrunesRevisionsThatWereNeverPresented) {
  publish(1, "[1]");
  page.frame();
  publish(2, "[2]");
  // No frame runs between the two publishes, so the marker is never read at 2. Applying 3 must
  // also drop the older entry from the pending list.
  publish(3, "[3]");
  page.frames(2);
  EXPECT_EQ(page.delivered, (std::vector<std::string>{"[1]", "[3]"}));
  EXPECT_TRUE(tracker->diagnostics()["pending"].empty());
}

TEST_F(SurfaceCommitTracker, PresentedRevisionWithoutItsLayoutHandsNothingOnAndRecovers) {
  publish(1, "[1]");
  page.frame();
  page.shown = 2;  // the page moved its marker before posting the commit
  // A pending layout keeps the tracker reading; with nothing queued it would go idle and not
  // notice revision 2.
  tracker->queue("[3]", 3, 0, {1, 1});
  testing::internal::CaptureStderr();
  page.frames(4);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "[host] surface layer committed before its geometry was queued (marker tarvo-surface-commit-main, revision 2)\n")
      << "reported once, when the marker changes";
  EXPECT_EQ(page.delivered, std::vector<std::string>{"[1]"});
  EXPECT_EQ(tracker->applied(), 1u);
  publish(3, "[3]");
  page.frames(2);
  EXPECT_EQ(page.delivered, (std::vector<std::string>{"[1]", "[3]"}));

  // The layout of the revision already shown arrives late: it goes out then.
  page.shown = 4;
  // Revision 5 keeps the readings going while the marker stands at 4, whose layout is not queued
  // yet.
  tracker->queue("[5]", 5, 0, {1, 1});
  testing::internal::CaptureStderr();
  page.frames(4);
  // Ends the capture and drops the text, as the message was already checked above.
  testing::internal::GetCapturedStderr();
  tracker->queue("[4]", 4, 0, {1, 1});
  page.frames(2);
  EXPECT_EQ(page.delivered, (std::vector<std::string>{"[1]", "[3]", "[4]"}));
}

TEST_F(SurfaceCommitTracker, SearchesForTheMarkerAgainWithTheNextLayout) {
  // Without a marker the search ends after one reading instead of polling each frame. The next
  // queued layout starts it again, and revision 1 is never delivered.
  tracker->queue("[1]", 1, 0, {1, 1});  // no marker element in the page yet
  page.frame();
  EXPECT_FALSE(tracker->knowsMarker());
  EXPECT_FALSE(tracker->discovering());
  EXPECT_TRUE(page.idle());
  publish(2, "[2]");
  EXPECT_TRUE(tracker->discovering());
  page.frame();
  EXPECT_TRUE(tracker->knowsMarker());
  EXPECT_EQ(page.delivered, std::vector<std::string>{"[2]"});
  auto diagnostics = tracker->diagnostics();
  EXPECT_EQ(diagnostics["marker"], markerName);
  EXPECT_EQ(diagnostics["appliedRevision"], 2);
  EXPECT_EQ(diagnostics["markerLayer"]["name"], markerName);
}

// An empty motion object in the later layout means "carry on", so the skipped motion is merged in.
// Advanced: 5 ms elapsed plus 160 - 100 gives 65.
struct CarryCase {
  const char* name;
  const char* startedMotion;  // motion of the skipped revision, published at 100
  const char* laterMotion;    // motion of the applied revision, published at 160
  const char* expected;       // motion that goes out
};

void PrintTo(const CarryCase& carry, std::ostream* out) { *out << carry.name; }

class CarriedMotions : public SurfaceCommitTracker, public testing::WithParamInterface<CarryCase> {};

TEST_P(CarriedMotions, KeepRunningWhatASkippedRevisionStarted) {
  publish(1, R"([{"id":"s"}])", 50);
  page.frame();
  // Queued without moving the marker, so revision 2 is skipped and its motion can reach the view
  // only through revision 3.
  tracker->queue(std::string(R"([{"id":"s","motion":)") + GetParam().startedMotion + "}]", 2, 100, {1, 1});
  publish(3, std::string(R"([{"id":"s","motion":)") + GetParam().laterMotion + "}]", 160);
  page.frames(2);
  ASSERT_EQ(page.delivered.size(), 2u);
  // Compares parsed values, so key order and spacing of the rewritten layout do not matter.
  auto entry = nlohmann::json::parse(page.delivered[1])[0];
  EXPECT_EQ(entry["motion"], nlohmann::json::parse(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Motions, CarriedMotions,
    testing::Values(
        CarryCase{"Advanced", R"({"frames":[0,1],"elapsedMs":5})", "{}", R"({"frames":[0,1],"elapsedMs":65.0})"},
        CarryCase{"AdvancedFromZero", R"({"frames":[0,1]})", "{}", R"({"frames":[0,1],"elapsedMs":60.0})"},
        CarryCase{"HeldStandsStill", R"({"frames":[0,1],"held":true})", "{}", R"({"frames":[0,1],"held":true})"},
        CarryCase{"NewMotionWins", R"({"frames":[0,1]})", R"({"frames":[2]})", R"({"frames":[2]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SurfaceCommitTracker, HolderMotionWaitsForItsAnimationThenGetsItsStartOnce) {
  const std::string starting = R"([{"id":"s","motion":{"frames":[0],"holder":"card","durationMs":600,"rate":2}}])";
  publish(1, starting);
  page.frame();
  ASSERT_EQ(page.queries.size(), 1u);
  ASSERT_EQ(page.queries[0].size(), 1u);
  EXPECT_EQ(page.queries[0][0].holder, "card");
  // 600 ms at rate 2 lasts 300 ms, asked for in seconds.
  EXPECT_DOUBLE_EQ(page.queries[0][0].durationSeconds, 0.3);
  auto first = nlohmann::json::parse(page.delivered.back())[0]["motion"];
  // The holder had no running animation in the reading, so the motion goes out held at zero
  // without a start time.
  EXPECT_EQ(first["held"], true);
  EXPECT_EQ(first["elapsedMs"], 0);
  EXPECT_FALSE(first.contains("compositorStart"));

  // The animation now runs, so the next empty motion picks up its start and is released from the
  // hold.
  page.runningHolders["card"] = 42.5;
  publish(2, R"([{"id":"s","motion":{}}])");
  page.frames(2);
  auto second = nlohmann::json::parse(page.delivered.back())[0]["motion"];
  EXPECT_EQ(second["compositorStart"], 42.5);
  EXPECT_EQ(second["held"], false);
  EXPECT_EQ(second["holder"], "card");

  publish(3, R"([{"id":"s","motion":{}}])");
  page.frames(2);
  EXPECT_EQ(page.delivered.back(), R"([{"id":"s","motion":{}}])") << "a timed motion goes out as the page wrote it";

  // The entry without a motion ends it; a later {} is passed on untouched.
  publish(4, R"([{"id":"s"}])");
  page.frames(2);
  // The holder is still listed as running, yet no start is added, because revision 4 ended the
  // motion.
  publish(5, R"([{"id":"s","motion":{}}])");
  page.frames(2);
  EXPECT_EQ(page.delivered.back(), R"([{"id":"s","motion":{}}])");
  EXPECT_EQ(page.delivered.size(), 5u);
}

TEST_F(SurfaceCommitTracker, LayoutsWithoutMotionsPassThroughAsText) {
  const std::string layout = R"([{"id":"a","frame":[0, 0, 1, 1]}])";  // spaces kept: not re-serialised
  publish(1, layout);
  page.frame();
  EXPECT_EQ(page.delivered, std::vector<std::string>{layout});
  // Text that mentions a holder but does not parse as JSON still goes out unchanged.
  publish(2, "not json \"holder\"");
  page.frames(2);
  EXPECT_EQ(page.delivered.back(), "not json \"holder\"");
}

TEST(ContentHold, AccumulatesMovesUntilReleased) {
  ContentHold hold;
  // Releasing when nothing is held gives an empty result.
  EXPECT_FALSE(hold.release());
  // Returns true for the call that begins the hold and false for a further move, which adds to the
  // offset. Arguments are the old and new frames.
  EXPECT_TRUE(hold.hold({100, 100, 400, 800}, {90, 80, 420, 840}));
  EXPECT_FALSE(hold.hold({90, 80, 420, 840}, {80, 80, 420, 840}));
  EXPECT_TRUE(hold.holding());
  // x: 10 + 10; top edge: (900 - 920) + 0.
  EXPECT_EQ(hold.release(), (ContentOffset{20, -20}));
  EXPECT_FALSE(hold.holding());
  EXPECT_EQ(hold.offset(), (ContentOffset{}));
}

}  // namespace
}  // namespace tarvo
