// The desktop side against real realm processes: this test binary starts itself again
// as the realm child (see main below), with a recording realm host inside.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "realm/channel/message_fields.h"
#include "realm/desktop/spawn_realm_child.h"
#include "realm/desktop/tarvo_realm_process.h"
#include "realm/layers/media_time.h"
#include "realm/stats/drawing_stats.h"
#include "realm/testing/recording_realm_host.h"
#include "realm/testing/wire_peer.h"
#include "realm_process_main.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/timer.h"
#include "fake_window.h"

using namespace tarvo;
using namespace tarvo::realm;
using namespace std::chrono_literals;
using fakes::FakeOverlay;
using fakes::FakePage;

namespace {

// Waiting on a condition lets a test go on as soon as a child has answered. At the timeout the
// result is false, which the callers assert on, so a silent child fails its test.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  return dispatch::runMainUntil(done, timeout);
}

// Signal 0 delivers nothing and only checks that the process exists. An ended child that nobody
// has waited for still exists as a zombie, so true here means it was reaped too.
bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// One window: its page, overlay and realm process handle.
struct Window {
  // The tests keep their own references to both fakes, to play the window's part and to read what
  // the realm process handle did to them.
  std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
  std::shared_ptr<FakeOverlay> overlay = std::make_shared<FakeOverlay>();
  std::shared_ptr<TarvoRealmProcess> realms;

  // The child is started inside this call: its pid can be read right after, while its layer
  // context arrives later and has to be waited for.
  Window() { realms = makeRealmProcess(page, overlay, "/runtime/scripts"); }
  ~Window() {
    // Ends the child without a replacement, so it does not outlive its test. A test may have
    // closed the handle itself, so a second close has to be harmless.
    if (realms) realms->close();
  }

  // 0 means that nothing is shown, which is the state before a child's context arrives and between
  // two children.
  uint32_t shown() const { return overlay->layers->contextId; }
  // Returns at once while any context is shown. After a kill, wait for the page's loss first, or
  // the dead child's context may satisfy this.
  bool waitForContext() {
    return runUntil([this] { return shown() != 0; });
  }

  // What the child's realm host and stage were told, asked for through a page message.
  nlohmann::json dump() {
    // The count is taken before asking, so a tell that came earlier is not mistaken for the
    // answer. Messages keep their order, so the answer also shows that the child has handled what
    // was sent before it. On a timeout the result is null JSON, and the caller's comparisons fail.
    size_t before = page->tells.size();
    realms->message("dump", 1, "S", "{}");
    if (!runUntil([&] { return page->tells.size() > before; })) return {};
    const auto& tell = page->tells.back();
    EXPECT_EQ(tell.call, "dump");
    EXPECT_EQ(tell.session, std::optional<std::string>("S"));
    return tell.args.value_or(nlohmann::json());
  }
};

TEST(RealmProcess, HelloIsAnsweredWithTheChildsLayerContext) {
  Window w;
  // Checked before any waiting: the child has a pid as soon as the handle is made.
  ASSERT_GT(w.realms->pid(), 0);
  ASSERT_TRUE(w.waitForContext());
  // The whole history is compared, so a 0 or a repeated context shown on the way would fail too.
  EXPECT_EQ(w.overlay->layers->shown, (std::vector<uint32_t>{w.shown()}));
  auto state = w.dump();
  // No window: scale 2; the overlay's screen and size went out with "hello".
  EXPECT_EQ(state["scale"], 2.0);
  EXPECT_EQ(state["display"], 1);
  EXPECT_EQ(state["size"], (nlohmann::json{390.0, 844.0}));
}

TEST(RealmProcess, RoutesMessagesAndCapturesReachTheChildsRealmHost) {
  Window w;
  ASSERT_TRUE(w.waitForContext());

  std::optional<std::tuple<int64_t, RouteHeaders, std::vector<uint8_t>>> echoed;
  // The route and the capture below are in flight together, so each reply has to find its own
  // callback. The recording host gives the request back: the number 41 and the query's value as
  // headers, the bytes as the body.
  w.realms->route("echo", 41, {{"x", "y"}}, {1, 2, 3},
                  [&](int64_t status, RouteHeaders headers, std::vector<uint8_t> body) {
                    echoed.emplace(status, std::move(headers), std::move(body));
                  });
  std::vector<CapturedSurface> captured;
  bool captureDone = false;
  w.realms->captureSurfaces([&](std::vector<CapturedSurface> surfaces) {
    captured = std::move(surfaces);
    captureDone = true;
  });
  ASSERT_TRUE(runUntil([&] { return echoed && captureDone; }));

  auto& [status, headers, body] = *echoed;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(headers["X-Ident"], "41");
  EXPECT_EQ(headers["X-Query"], "y");
  EXPECT_EQ(body, (std::vector<uint8_t>{1, 2, 3}));

  ASSERT_EQ(captured.size(), 1u);
  CapturedSurface expected = fakes::sampleCapturedSurface();
  EXPECT_EQ(captured[0].image, expected.image);
  EXPECT_EQ(captured[0].rects, expected.rects);
  EXPECT_EQ(captured[0].values, expected.values);

  // The host records a message as its four parts joined by bars. No wait is needed between the
  // two, as the dump asked for next is answered after this message.
  w.realms->message("t", 12, "S1", R"({"a":1})");
  auto state = w.dump();
  EXPECT_EQ(state["messages"], (nlohmann::json{"t|12|S1|{\"a\":1}"}));
}

TEST(RealmProcess, AfterPageUpdatesIsAnsweredWhenThePageUpdated) {
  Window w;
  ASSERT_TRUE(w.waitForContext());
  w.realms->message("after", 1, "S", "{}");
  // The fake page keeps the callback instead of running it, so the test decides when the page has
  // "updated". Until then the child must not have been answered, which the empty tells below show.
  ASSERT_TRUE(runUntil([&] { return !w.page->afterCallbacks.empty(); }));
  EXPECT_TRUE(w.page->tells.empty());
  w.page->afterCallbacks.front()();
  ASSERT_TRUE(runUntil([&] { return !w.page->tells.empty(); }));
  EXPECT_EQ(w.page->tells[0].call, "after done");
  // Absent arguments arrive as the empty object they were sent as.
  EXPECT_EQ(w.page->tells[0].args, nlohmann::json::object());
}

TEST(RealmProcess, WindowChangesReachTheChildOnceAndBeforeTheLayout) {
  Window w;
  ASSERT_TRUE(w.waitForContext());
  // Nothing is sent by setting these fields; the handle reads them when it is notified or when a
  // layout goes out.
  w.overlay->scale = 3;
  w.overlay->screen = 7;
  w.overlay->windowChanged();
  w.overlay->windowChanged();  // nothing new: no second "display"
  w.overlay->scale = 1;        // changed without a notification: the layout catches it
  w.realms->layout("L1");
  // Set after the layout, so this size reaches the child by the frame notification alone.
  w.overlay->bounds = {100, 200};
  w.overlay->frameChanged();
  auto state = w.dump();
  EXPECT_EQ(state["scale"], 1.0);
  EXPECT_EQ(state["display"], 7);
  // The scale changed twice (to 3, then to 1) but the screen only once, and the child relinked
  // once.
  EXPECT_EQ(state["relinks"], 1);
  EXPECT_EQ(state["layouts"], (nlohmann::json{"L1"}));
  EXPECT_EQ(state["size"], (nlohmann::json{100.0, 200.0}));
}

TEST(RealmProcess, OnlyTheLastSettleGoesOutWithTheNextLayout) {
  Window w;
  ASSERT_TRUE(w.waitForContext());
  // Neither call sends anything by itself: the second replaces the first, and the layout takes (7,
  // 8) along.
  w.realms->settle(5, 6);
  w.realms->settle(7, 8);
  w.realms->layout("L");
  // These are the animations on the host's side of the layer, in this process; the child's own
  // come with the dump below.
  auto& hosted = w.overlay->layers->animations;
  ASSERT_EQ(hosted.size(), 2u);
  for (const auto& [key, a] : hosted) {
    EXPECT_EQ(key.rfind("settle ", 0), 0u);
    EXPECT_EQ(a.keyPath, "transform");
    EXPECT_TRUE(a.additive);
    EXPECT_DOUBLE_EQ(a.duration, 0.25);
  }
  // The shift (7, 8) starts the host's layer at (7, -8): x is kept and y changes sign.
  EXPECT_EQ(hosted.rbegin()->second.from, (Translation{7, -8, 0}));

  auto state = w.dump();
  // The host's (7, -8) and the child's (-7, 8) add up to zero, so at the start the surfaces stay
  // where they were.
  ASSERT_EQ(state["animations"].size(), 1u);
  // The child holds its surfaces by the opposite of the host's shift.
  EXPECT_EQ(state["animations"][0]["x"], -7.0);
  EXPECT_EQ(state["animations"][0]["y"], 8.0);
  EXPECT_EQ(state["animations"][0]["keyPath"], "sublayerTransform");
  EXPECT_TRUE(hosted.count(state["animations"][0]["key"].get<std::string>())) << "both sides use the same key";

  w.realms->layout("again");  // the settle was taken
  // Had the second layout carried the settle again, the child would have recorded two.
  EXPECT_EQ(w.dump()["animations"].size(), 1u);
}

TEST(RealmProcess, AKilledChildIsReplacedAndThePageToldOnce) {
  Window w;
  ASSERT_TRUE(w.waitForContext());
  // Both are noted before the kill, since the handle and the overlay move on to the next child by
  // themselves.
  pid_t first = w.realms->pid();
  uint32_t firstContext = w.shown();

  // The message about the ended child is printed by this process, so capturing has to start before
  // the kill and last until the replacement is up.
  testing::internal::CaptureStderr();
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(runUntil([&] { return w.page->lost == 1; }));
  // The page hears of the loss only when the next child has been started, so the pid has already
  // changed here.
  EXPECT_NE(w.realms->pid(), first);
  ASSERT_TRUE(w.waitForContext());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[realm process] " + std::to_string(first) + " ended; starting another for its window\n"),
            std::string::npos)
      << err;
  // Nothing was shown between the two children, then the new child's context.
  ASSERT_GE(w.overlay->layers->shown.size(), 3u);
  EXPECT_EQ(w.overlay->layers->shown[0], firstContext);
  EXPECT_EQ(w.overlay->layers->shown[1], 0u);
  EXPECT_EQ(w.overlay->layers->shown.back(), w.shown());
  EXPECT_TRUE(w.overlay->notices.empty()) << "only a child ended for its memory is told in the window";
  // The new child got a fresh "hello" with the window's state, and the dead one was reaped.
  EXPECT_EQ(w.dump()["size"], (nlohmann::json{390.0, 844.0}));
  EXPECT_TRUE(runUntil([&] { return processGone(first); }));
}

// main sets this bound for every child of this binary; the recording host keeps far less.
constexpr int kChildBoundMB = 64;

TEST(RealmProcess, AChildPastItsMemoryBoundIsEndedAndTheWindowSaysSoWhileAnotherStarts) {
  Window w;
  ASSERT_TRUE(w.waitForContext());
  pid_t first = w.realms->pid();

  testing::internal::CaptureStderr();
  // The number is the amount to hoard: 3 times 64 is 192, well past the bound of 64 whatever the
  // child used before.
  w.realms->message("hoard", kChildBoundMB * 3, "S", "{}");
  ASSERT_TRUE(runUntil([&] { return w.page->lost == 1; }));
  ASSERT_TRUE(w.waitForContext());
  std::string err = testing::internal::GetCapturedStderr();
  // The match holds iterators into err, so err has to stay alive and unchanged while said is read.
  std::smatch said;
  ASSERT_TRUE(std::regex_search(
      err, said,
      std::regex(R"(\[realm process\] )" + std::to_string(first) +
                 R"( used (\d+) MB of memory, more than its bound of )" + std::to_string(kChildBoundMB) +
                 R"( MB, and was ended; starting another for its window\n)")))
      << err;
  // The log gives the measured use, which has to lie above the bound, while the notice in the
  // window names only the bound.
  EXPECT_GT(std::stoi(said[1]), kChildBoundMB);
  EXPECT_EQ(w.overlay->notices,
            (std::vector<std::string>{"The page's scripts used more than " + std::to_string(kChildBoundMB) +
                                      " MB of memory, so they were ended and the page started again."}));
  EXPECT_NE(w.realms->pid(), first);
  EXPECT_TRUE(runUntil([&] { return processGone(first); }));
}

TEST(RealmProcess, AChildThatKeepsDyingIsRestartedLaterEachTime) {
  Window w;
  ASSERT_TRUE(w.waitForContext());
  testing::internal::CaptureStderr();
  // The first death is followed by a new child without delay, so this round only brings the
  // backoff to its second step.
  kill(w.realms->pid(), SIGKILL);
  ASSERT_TRUE(runUntil([&] { return w.page->lost == 1; }));
  ASSERT_TRUE(w.waitForContext());

  // A second quick death waits before the next start; meanwhile requests fail at once.
  pid_t second = w.realms->pid();
  kill(second, SIGKILL);
  ASSERT_TRUE(runUntil([&] { return !w.realms->connected(); }));
  auto lostAt = std::chrono::steady_clock::now();
  std::optional<int64_t> status;
  // With no child connected the callback runs before route returns, which is why the status can be
  // checked on the next line without waiting.
  w.realms->route("echo", 1, {}, {}, [&](int64_t s, RouteHeaders headers, std::vector<uint8_t> body) {
    status = s;
    EXPECT_TRUE(headers.empty());
    EXPECT_TRUE(body.empty());
  });
  EXPECT_EQ(status, 503);
  bool emptyCapture = false;
  w.realms->captureSurfaces([&](std::vector<CapturedSurface> s) { emptyCapture = s.empty(); });
  EXPECT_TRUE(emptyCapture);
  EXPECT_EQ(w.page->lost, 1) << "the page hears of the loss once the next child is there";

  ASSERT_TRUE(runUntil([&] { return w.page->lost == 2; }));
  // lostAt is read after the disconnect was noticed, a little later than the delay began, so the
  // wait measured from it may come out short; the 20 ms allow for that.
  EXPECT_GE(std::chrono::steady_clock::now() - lostAt, RestartBackoff::kFirstDelay - 20ms);
  ASSERT_TRUE(w.waitForContext());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[realm process] " + std::to_string(second) + " ended;"), std::string::npos) << err;
}

TEST(RealmProcess, RequestsInFlightWhenTheChildDiesFailExactlyOnce) {
  Window w;
  ASSERT_TRUE(w.waitForContext());
  pid_t child = w.realms->pid();
  // A stopped child reads nothing, so these stay pending until it is killed.
  ASSERT_EQ(kill(child, SIGSTOP), 0);
  // Lists instead of single values, so that a callback run twice shows up as two entries.
  std::vector<int64_t> routes;
  std::vector<size_t> captures;
  std::vector<bool> presents;  // whether a reply came
  w.realms->route("echo", 1, {}, {}, [&](int64_t s, RouteHeaders, std::vector<uint8_t>) { routes.push_back(s); });
  w.realms->captureSurfaces([&](std::vector<CapturedSurface> s) { captures.push_back(s.size()); });
  w.realms->recordPresents(true, [&](std::optional<TarvoChannel::Message> r) { presents.push_back(r.has_value()); });
  // Gives an early answer the chance to run before the check that none came.
  ASSERT_TRUE(dispatch::drainMainQueue());
  EXPECT_TRUE(routes.empty() && captures.empty() && presents.empty());

  testing::internal::CaptureStderr();
  // SIGKILL ends a stopped process too, without a SIGCONT first.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  ASSERT_TRUE(runUntil([&] { return w.page->lost == 1; }));
  ASSERT_TRUE(w.waitForContext());
  testing::internal::GetCapturedStderr();
  // A second callback for the same request might still be queued; draining lets it run before the
  // lists are compared.
  ASSERT_TRUE(dispatch::drainMainQueue());
  EXPECT_EQ(routes, (std::vector<int64_t>{503}));
  EXPECT_EQ(captures, (std::vector<size_t>{0}));
  // No value stands for "no reply", so the caller can tell a lost child from one that answered
  // with nothing.
  EXPECT_EQ(presents, (std::vector<bool>{false}));
}

TEST(RealmProcess, CloseEndsTheChildWithoutAReplacement) {
  Window w;
  ASSERT_TRUE(w.waitForContext());
  pid_t child = w.realms->pid();
  std::optional<size_t> captured;
  // Both requests are made right before the close, with no turn of the main queue between, so they
  // are still pending when it comes.
  w.realms->captureSurfaces([&](std::vector<CapturedSurface> s) { captured = s.size(); });
  std::optional<int64_t> routed;
  w.realms->route("echo", 1, {}, {}, [&](int64_t s, RouteHeaders, std::vector<uint8_t>) { routed = s; });
  w.realms->close();
  // In-flight requests finish at once: an empty capture, a 503 route.
  EXPECT_EQ(captured, 0u);
  EXPECT_EQ(routed, 503);
  EXPECT_TRUE(w.overlay->layers->removed);
  // Closing also lets go of the overlay's observation, so later window changes no longer reach the
  // handle.
  EXPECT_EQ(*w.overlay->liveObservations, 0);

  ASSERT_TRUE(runUntil([&] { return processGone(child); }));
  // Past the first restart delay, timed from now: a restart the end of the child had scheduled
  // would have run before this timer fires.
  bool pastRestartDelay = false;
  auto restartDelay = dispatch::Timer::once(RestartBackoff::kFirstDelay, [&] { pastRestartDelay = true; });
  ASSERT_TRUE(runUntil([&] { return pastRestartDelay; }));
  // The handle still gives the ended child's pid; a restart would have put another in its place.
  EXPECT_EQ(w.realms->pid(), child) << "no new child";
  // A close is not a loss: the page is told only about children that ended by themselves.
  EXPECT_EQ(w.page->lost, 0);
  w.realms->message("m", 1, "S", "{}");  // a closed handle drops messages quietly
}

// The child end of the channel without the handle around it.
struct RawChild {
  pid_t pid = -1;
  std::unique_ptr<fakes::WirePeer> desktop;

  RawChild() {
    int fds[2];
    // Close-on-exec keeps the desktop's end out of the child. If the child held a copy, closing
    // that end here would never read as end of stream there.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int error = 0;
    // The child has its own copy of this end afterwards. The one here is closed, so that the
    // desktop's end sees the stream finish when the child goes.
    pid = spawnRealmChild(fds[1], error);
    EXPECT_GT(pid, 0) << strerror(error);
    ::close(fds[1]);
    desktop = std::make_unique<fakes::WirePeer>(fds[0]);
  }
  ~RawChild() {
    // A result of 0 means the child still runs, so it is killed and then reaped. If it had already
    // exited, this call has reaped it.
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(RealmProcessChild, AnswersHelloAndExitsWithStatusZeroWhenItsChannelCloses) {
  RawChild child;
  child.desktop->send({{"op", "hello"},
                       {"scripts", "/s"},
                       {"scale", 2.0},
                       {"display", int64_t(0)},
                       {"size", plist::Array{10.0, 20.0}},
                       {"record", false}});
  auto context = child.desktop->receive();
  ASSERT_TRUE(context);
  EXPECT_EQ(stringField(*context, "op"), "context");
  // The wire carries 64-bit integers, but the overlay shows 32-bit context ids and takes 0 for
  // none.
  EXPECT_GT(integerField(*context, "id"), 0);
  EXPECT_LE(integerField(*context, "id"), int64_t(UINT32_MAX));

  // A request still queued when the channel closes is never answered; the child just goes.
  child.desktop->send({{"op", "capture"}, {"rid", int64_t(1)}});
  child.desktop->closeEnd();
  int status = -1;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  // The child was reaped just above and its pid may be reused, so the destructor must not signal
  // it.
  child.pid = -1;
  // The exit status means something only after a normal exit; a child ended by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RealmProcessChild, InheritsOnlyTheStandardDescriptorsAndItsChannel) {
  // A descriptor without close-on-exec must still stay out of the child.
  // Placed well above 3, where dup2 onto the channel's number cannot hide it.
  int made = memfd_create("realm-descriptor-probe", 0);
  ASSERT_GE(made, 0);
  int probe = fcntl(made, F_DUPFD, 50);
  ::close(made);
  ASSERT_GE(probe, 50);
  RawChild child;
  std::vector<std::string> leaked;
  int channelLinks = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid) + "/fd")) {
    // A descriptor closed between the listing and this read gives an empty target here instead of
    // an exception.
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    // The link of a memfd contains the name it was made with, so the probe is found under any
    // number.
    if (target.find("realm-descriptor-probe") != std::string::npos) leaked.push_back(entry.path().filename());
    if (entry.path().filename() == "3" && target.rfind("socket:", 0) == 0) ++channelLinks;
  }
  ::close(probe);
  EXPECT_TRUE(leaked.empty());
  EXPECT_EQ(channelLinks, 1) << "descriptor 3 is the channel socket";
}

TEST(CollectPresents, WithNoRealmProcessFinishesAtOnceWithOwnRecordsSorted) {
  setDrawingStatsRecording(true);
  recordDrawingPresent(1, 0, 30, 3);
  recordDrawingPresent(2, 0, 10, 1);
  recordDrawingTick(20, 1);
  recordDrawingTick(5, 2);
  std::optional<std::pair<NumberRows, NumberRows>> result;
  // No window exists in this test, so nobody has to be asked and the callback runs before
  // collectPresents returns.
  collectPresents(false, [&](NumberRows presents, NumberRows ticks) { result.emplace(presents, ticks); });
  ASSERT_TRUE(result);
  // Presents are sorted by their third column (10 before 30) and ticks by their first (5 before
  // 20), not by the order of recording.
  EXPECT_EQ(result->first, (NumberRows{{2, 0, 10, 1}, {1, 0, 30, 3}}));
  EXPECT_EQ(result->second, (NumberRows{{5, 2}, {20, 1}}));
  EXPECT_FALSE(drawingStatsRecording());
}

TEST(CollectPresents, AsksEveryLiveRealmProcessAndNewChildrenRecordToo) {
  Window first;
  ASSERT_TRUE(first.waitForContext());
  std::optional<std::pair<NumberRows, NumberRows>> on;
  // Switching on answers with rows too, and the callback waits for the live child's reply, hence
  // the wait below.
  collectPresents(true, [&](NumberRows p, NumberRows t) { on.emplace(p, t); });
  ASSERT_TRUE(runUntil([&] { return on.has_value(); }));
  EXPECT_TRUE(on->first.empty() && on->second.empty());
  EXPECT_TRUE(drawingStatsRecording());

  // Started after the switch: its "hello" says "record".
  Window second;
  ASSERT_TRUE(second.waitForContext());
  recordDrawingPresent(9, 0, 5, 5);
  std::optional<std::pair<NumberRows, NumberRows>> off;
  collectPresents(false, [&](NumberRows p, NumberRows t) { off.emplace(p, t); });
  ASSERT_TRUE(runUntil([&] { return off.has_value(); }));
  // Both children were asked and drew nothing, so the one row is this process's own.
  EXPECT_EQ(off->first, (NumberRows{{9, 0, 5, 5}}));

  // Recording is off everywhere again: a fresh "presents" off round returns nothing.
  std::optional<TarvoChannel::Message> reply;
  // Asks the one child directly, since collectPresents would mix its rows with this process's.
  second.realms->recordPresents(false, [&](std::optional<TarvoChannel::Message> r) { reply = r; });
  ASSERT_TRUE(runUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(reply->at("presents"), plist::Value(plist::Array{}));
}

}  // namespace

int main(int argc, char** argv) {
  // The child branch returns before GoogleTest starts, so a child never runs the tests itself. The
  // host factory is set first, because realmProcessMain runs the child to its end.
  if (argc > 1 && std::string(argv[1]) == "--realm-process") {
    setRealmHostFactory(fakes::recordingRealmHostFactory(std::make_shared<fakes::RecordingRealmHostLog>()));
    return tarvo::realmProcessMain();
  }
  // Children inherit the environment, so this has to be set before the first test starts one. The
  // 1 replaces a value the variable already has.
  setenv("TARVO_PAGE_MEMORY_MB", std::to_string(kChildBoundMB).c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
