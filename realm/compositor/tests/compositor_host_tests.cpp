// The compositor host's page-message routing, tells, notifications, permissions and
// scheme tasks, on a fake page and fake realms.
#include <gtest/gtest.h>

#include "realm/compositor/compositor_host.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

using namespace std::chrono_literals;

struct Call {
  uint64_t frame;
  std::string call;
  nlohmann::json args;
};

// Records what the host asks of the page and finishes nothing by itself: a test runs an entry of
// `running` to say that the page has executed that call. The two observers are stored so that a
// test can fire an activation or a new document by hand.
struct FakeView final : CompositorPageView {
  std::vector<Call> calls;
  std::vector<CallDone> running;  // each call's completion, in call order
  int reloads = 0;
  bool stopped = false;
  std::function<void()> activated;
  void runInFrame(const PageFrame& frame, const std::string& call, const nlohmann::json& args, CallDone done) override {
    calls.push_back({frame.id, call, args});
    // Grows in step with `calls`, so running[i] completes calls[i] as long as a test has not
    // cleared `calls`.
    running.push_back(std::move(done));
  }
  void afterNextUpdate(std::function<void()> done) override { done(); }
  void reload() override { ++reloads; }
  void stopMessages() override { stopped = true; }
  std::unique_ptr<PageObservation> observeActivation(std::function<void()> callback) override {
    activated = std::move(callback);
    return nullptr;
  }
  std::function<void()> newDocument;
  std::unique_ptr<PageObservation> observeNewDocument(std::function<void()> callback) override {
    newDocument = std::move(callback);
    return nullptr;
  }
  std::vector<Call> named(const std::string& call) const {
    std::vector<Call> found;
    for (const auto& c : calls)
      if (c.call == call) found.push_back(c);
    return found;
  }
};

// Stands in for the realm processes. Messages are joined back into the form that receive() takes,
// so tests compare whole strings, and route replies are kept unanswered until a test calls them.
struct FakeRealms final : TarvoRealms {
  std::vector<std::string> messages;
  std::vector<std::pair<std::string, int64_t>> routes;
  std::vector<RouteReply> replies;
  bool closed = false;
  void message(const std::string& kind, double ident, const std::string& session, const std::string& json) override {
    // The cast makes the number print as 4 rather than 4.000000.
    messages.push_back(kind + "|" + std::to_string(int64_t(ident)) + "|" + session + "|" + json);
  }
  void route(const std::string& route, int64_t ident, const RouteQuery&, std::vector<uint8_t>,
             RouteReply reply) override {
    routes.emplace_back(route, ident);
    replies.push_back(std::move(reply));
  }
  void layout(const std::string&) override {}
  void settle(double, double) override {}
  void captureSurfaces(CaptureCompletion done) override { done({}); }
  void close() override { closed = true; }
};

// A notification centre that answers permission requests at once and keeps each notification's
// event callback, so a test can play "show" or "click" later.
struct FakeCentre final : TarvoNotifications {
  std::string answer = "granted";
  std::vector<EventCallback> events;
  std::vector<std::string> closed;
  std::function<void(const std::string&)> requested;
  std::string permission() override { return answer; }
  void request(std::function<void(const std::string&)> completion) override { completion(answer); }
  std::string notify(const std::string&, const nlohmann::json&, EventCallback event) override {
    events.push_back(std::move(event));
    // The size is read after the push, so the first notification is N1.
    return "N" + std::to_string(events.size());
  }
  void close(const std::string& identifier) override { closed.push_back(identifier); }
};

// Both results start empty, so a test can tell an unanswered task from an answered one. A second
// respond() would overwrite the first status, which is how a double answer would show.
struct FakeTask final : TransportTask {
  std::string address;
  std::optional<int64_t> status;
  std::optional<int> failure;
  explicit FakeTask(std::string url) : address(std::move(url)) {}
  std::string url() const override { return address; }
  std::vector<uint8_t> body() const override { return {}; }
  void respond(int64_t s, const RouteHeaders&, const std::vector<uint8_t>&) override { status = s; }
  void fail(int code, const std::string&) override { failure = code; }
};

// Builds a host on the fakes. The test keeps its own pointers to them, so it can still inspect
// them after the host has closed.
class CompositorHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CompositorHost::Parts parts;
    parts.view = view;
    // Only the address matters: it is the key under which forWebView finds this host.
    parts.webView = &webViewTag;
    parts.notifications = centre;
    // The same fake is returned each time, so messages sent before and after a loss of the realms
    // collect in one list.
    parts.makeRealms = [this](std::weak_ptr<TarvoRealmPage>) { return realms; };
    host = CompositorHost::create(std::move(parts));
  }
  // Tells reach the page through the main queue, so a test drains it before looking at
  // `view->calls`, also when it expects that nothing was sent.
  void settle() { ASSERT_TRUE(dispatch::drainMainQueue()); }

  int webViewTag = 0;
  std::shared_ptr<FakeView> view = std::make_shared<FakeView>();
  std::shared_ptr<FakeRealms> realms = std::make_shared<FakeRealms>();
  std::shared_ptr<FakeCentre> centre = std::make_shared<FakeCentre>();
  std::shared_ptr<CompositorHost> host;
  PageFrame main{1, true, "http://page/"};
  PageFrame child{2, false, "http://page/frame"};
};

TEST_F(CompositorHostTest, RoutesMessagesByKind) {
  // Only the first three bars separate fields; those inside the JSON and after it belong to the
  // last field and must arrive unchanged.
  host->receive("x|4|S|{\"a\":\"1|2\"}|end", main);
  host->receive("zz|1|S|{}", main);  // not registered
  host->receive("m|1|S", main);      // too few separators
  host->receive("l|9|W|[1]", main);
  EXPECT_EQ(realms->messages, (std::vector<std::string>{"x|4|S|{\"a\":\"1|2\"}|end", "l|9|W|[1]"}));
  // The kind "x" is already taken by the host itself, so registering it again must throw.
  EXPECT_THROW(host->registerPageMessage("x", {}), std::invalid_argument);
  EXPECT_EQ(CompositorHost::forWebView(&webViewTag), host);

  host->close();
  host->receive("x|5|S|{}", main);
  EXPECT_EQ(realms->messages.size(), 2u);
  EXPECT_TRUE(realms->closed);
  EXPECT_TRUE(view->stopped);
  EXPECT_EQ(CompositorHost::forWebView(&webViewTag), nullptr);
}

// A tell names only a session, and the host picks the frame from the realms that session still
// has. Realm 1 came from frame 11 and has ended, so the tell goes to frame 12, where realm 2
// started.
TEST_F(CompositorHostTest, TellsReachTheFrameOfALiveSession) {
  host->receive("s|1|S|{}", PageFrame{11, true, ""});
  host->receive("s|2|S|{}", PageFrame{12, true, ""});
  host->receive("t|1|S|{}", main);
  host->tell("S", "first", nlohmann::json{{"k", 1}});
  host->tell("nobody", "lost", std::nullopt);
  settle();
  ASSERT_EQ(view->calls.size(), 1u);
  EXPECT_EQ(view->calls[0].frame, 12u);
  EXPECT_EQ(view->calls[0].args, (nlohmann::json{{"k", 1}}));

  // Ending realm 2 leaves the session with no live realm, so the next tell is dropped and the
  // count stays at 1.
  host->receive("t|2|S|{}", main);
  host->tell("S", "second", std::nullopt);
  settle();
  EXPECT_EQ(view->calls.size(), 1u);
  EXPECT_EQ(realms->messages.front(), "s|1|S|{}");

  host->receive("s|3|S|{}", main);
  // Losing the realms reloads the page and forgets its sessions, although realm 3 was never ended
  // by a message.
  host->realmsLost();
  host->tell("S", "after reload", std::nullopt);
  settle();
  EXPECT_EQ(view->reloads, 1);
  EXPECT_EQ(view->calls.size(), 1u);
}

// A realm flushes after every frame; flushes that pile up behind one the page has not run yet
// go as one when it has, and never overtake or trail another call.
// A reload or a navigation replaces the document that started realms; nothing else would ever
// stop them, so each one its sessions still have ends as the page's terminate would end it.
TEST_F(CompositorHostTest, ANewDocumentEndsTheRealmsOfTheOldOne) {
  host->receive("s|0|A|{}", main);
  host->receive("s|1|A|{}", main);
  // Number 0 is used in both sessions: a realm is identified by session and number together, so
  // both must be ended.
  host->receive("s|0|B|{}", main);
  host->receive("t|1|A|{}", main);  // already ended by the page itself
  // Leaves only the messages that the new document causes.
  realms->messages.clear();

  view->newDocument();
  EXPECT_EQ(realms->messages, (std::vector<std::string>{"t|0|A|{}", "t|0|B|{}"}));
  // The old sessions are gone: their tells are dropped; a second commit ends nothing again.
  host->tell("A", "gone()", std::nullopt);
  settle();
  EXPECT_TRUE(view->named("gone()").empty());
  view->newDocument();
  EXPECT_EQ(realms->messages.size(), 2u);

  // The new document's realms start and are told as before.
  host->receive("s|0|C|{}", main);
  host->tell("C", "here()", std::nullopt);
  settle();
  EXPECT_EQ(view->named("here()").size(), 1u);
  EXPECT_EQ(realms->messages.back(), "s|0|C|{}");
}

// Follows the page's calls by index: 0 to 3 are flushes, 4 is the deliver call, 5 is a flush, 6 is
// the first flush after the loss and 7 is the one held behind it. The completions run below use
// these indexes, so adding a call in the middle shifts them.
TEST_F(CompositorHostTest, FlushesWaitForThePageToRunTheLastOne) {
  const std::string flush = "__tarvoWorkerHost.flush()";
  host->receive("s|1|S|{}", main);
  // Drains the queue first, then writes each call in order, with F for a flush and the full text
  // for others.
  auto calls = [&] {
    settle();
    std::string seen;
    for (const auto& call : view->calls) seen += (call.call == flush ? std::string("F") : call.call) + " ";
    return seen;
  };
  // Three flushes are told, but only the first is sent; the other two merge into one that waits
  // for its completion.
  for (int frame = 0; frame < 3; ++frame) host->tell("S", flush, nlohmann::json::object());
  EXPECT_EQ(calls(), "F ");
  view->running[0](std::nullopt);
  EXPECT_EQ(calls(), "F F ") << "the held flushes go as one once the first has run";
  view->running[1](std::string("page gone"));  // a failed flush frees the way too
  host->tell("S", flush, nlohmann::json::object());
  EXPECT_EQ(calls(), "F F F ");

  // Held flushes keep their place before a later call; a flush after that call goes at once.
  host->tell("S", flush, nlohmann::json::object());
  // Flush 2 has not completed, so the flush told just before is held. The deliver call pushes it
  // out ahead of itself as call 3, and the flush after it goes as call 5 without waiting, because
  // joining an earlier one would put it before the deliver.
  host->tell("S", "__tarvoWorkerHost.deliver(k, i, j)", nlohmann::json{{"k", "w"}});
  host->tell("S", flush, nlohmann::json::object());
  EXPECT_EQ(calls(), "F F F F __tarvoWorkerHost.deliver(k, i, j) F ");

  // After the realms are lost, flushes still on their way to the old page hold nothing back.
  host->realmsLost();
  host->receive("s|1|S|{}", main);
  host->tell("S", flush, nlohmann::json::object());
  host->tell("S", flush, nlohmann::json::object());
  EXPECT_EQ(calls(), "F F F F __tarvoWorkerHost.deliver(k, i, j) F F ");
  // A completion from before the loss must not release the flush held behind call 6, so the count
  // stays at 7.
  view->running[2](std::nullopt);  // the old page's flush: nothing more goes
  EXPECT_EQ(view->calls.size(), 7u);
  // This completes the flush that the held one is really waiting for, so call 7 goes out.
  view->running[6](std::nullopt);
  EXPECT_EQ(view->calls.size(), 8u);
}

TEST_F(CompositorHostTest, PermissionStateGoesToTheRememberedFrames) {
  // The state is read off the main thread and pushed from it, one push per remembered frame.
  const std::string state = "__tarvoWorkerHost.permissionsState(s)";
  auto pushesReach = [&](size_t count) {
    // Waits up to five seconds for the expected number, then drains the queue so that a surplus
    // push arrives too and fails the exact counts checked afterwards.
    return dispatch::runMainUntil([&] { return view->named(state).size() >= count; }, 5s) && dispatch::drainMainQueue();
  };
  host->receive("permissions|0||sub", child);
  ASSERT_TRUE(pushesReach(1));
  ASSERT_EQ(view->named(state).size(), 1u);
  host->receive("permissions|0||top", main);  // forgets the subframe
  ASSERT_TRUE(pushesReach(2));
  // Restarts the count, so the single push seen next can only come from the activation. It goes to
  // frame 1 alone, because the main frame's request made the host forget frame 2.
  view->calls.clear();
  view->activated();
  ASSERT_TRUE(pushesReach(1));
  auto pushed = view->named(state);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].frame, 1u);
  EXPECT_EQ(pushed[0].args["s"], (nlohmann::json{{"video_capture", "granted"},
                                                 {"audio_capture", "granted"},
                                                 {"geolocation", "granted"},
                                                 {"notifications", "granted"}}));
  view->calls.clear();
  // The second trigger besides activation: a posted change must also push once to the remembered
  // frame.
  postPermissionsChanged();
  ASSERT_TRUE(pushesReach(1));
  EXPECT_EQ(view->named(state).size(), 1u);
}

// The dictionary follows the platform's authorisations; without a notification centre it has
// no "notifications" key.
TEST(PermissionState, FollowsTheAuthorizations) {
  // Sets each authorisation by hand, so the result does not depend on the machine. An undecided
  // one becomes "prompt", the null centre leaves out the notifications key, and the exact
  // comparison would catch a stray one.
  services::Authorizations authorizations;
  authorizations.video = services::CaptureAuthorization::notDetermined;
  authorizations.audio = services::CaptureAuthorization::denied;
  authorizations.location = services::LocationAuthorization::authorizedWhenInUse;
  EXPECT_EQ(permissionState(nullptr, authorizations),
            (nlohmann::json{{"video_capture", "prompt"}, {"audio_capture", "denied"}, {"geolocation", "denied"}}));
}

TEST_F(CompositorHostTest, NotificationsRelayTheirEvents) {
  // The centre says "prompt", but the page must be told "default", the word the web's Notification
  // API uses for an undecided permission.
  centre->answer = "prompt";
  host->receive("v|3|S|{}", main);
  settle();
  auto permission = view->named("__tarvoWorkerHost.notificationPermission(i, s)");
  ASSERT_EQ(permission.size(), 1u);
  EXPECT_EQ(permission[0].args, (nlohmann::json{{"i", 3}, {"s", "default"}}));

  host->receive(R"(n|7|S|{"session":"P","title":"Hi","options":{"tag":"t"}})", main);
  ASSERT_EQ(centre->events.size(), 1u);
  // Plays the centre's part: the host must pass the event to the page and keep the notification's
  // record.
  centre->events[0]("show");
  settle();
  host->receive("o|7|S|P", main);  // still recorded after "show"
  EXPECT_EQ(centre->closed, std::vector<std::string>{"N1"});
  // A click is final: it is still relayed after the close request above, but it removes the
  // record, so the next close request does not reach the centre.
  centre->events[0]("click");
  settle();
  host->receive("o|7|S|P", main);  // gone after "click"
  EXPECT_EQ(centre->closed.size(), 1u);
  auto events = view->named("__tarvoWorkerHost.notificationEvent(i, t)");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].args, (nlohmann::json{{"i", 7}, {"t", "click"}}));

  host->receive(R"(n|8|S|{"session":"P","title":"Later"})", main);
  host->close();
  // Closing the host closes N2, which is still recorded. N1 is listed once, from the earlier
  // request, because its record went with the click.
  EXPECT_EQ(centre->closed, (std::vector<std::string>{"N1", "N2"}));
}

TEST_F(CompositorHostTest, SchemeTasksAreAnsweredOnceOrFailedOnClose) {
  auto malformed = std::make_shared<FakeTask>("tarvo-compositor://other/surface/1");
  host->transport(malformed);
  // An address with another host name is refused at once, with no reply from the realms.
  EXPECT_EQ(malformed->status, 400);

  auto answered = std::make_shared<FakeTask>("tarvo-compositor://host/result/2");
  host->transport(answered);
  realms->replies.back()(200, {}, {});
  // The second reply must be ignored; otherwise the task's status would read 201.
  realms->replies.back()(201, {}, {});
  EXPECT_EQ(answered->status, 200);

  auto stopped = std::make_shared<FakeTask>("tarvo-compositor://host/result/3");
  host->transport(stopped);
  host->stopTransport(stopped);
  // The realms may answer after the page has stopped a task; that late reply must not touch it.
  realms->replies.back()(200, {}, {});
  EXPECT_FALSE(stopped->status);

  auto first = std::make_shared<FakeTask>("tarvo-compositor://host/surface/4");
  auto second = std::make_shared<FakeTask>("tarvo-compositor://host/surface/5");
  host->transport(first);
  host->transport(second);
  // Both tasks are still open here, so close() must fail each of them rather than leave the page
  // waiting.
  host->close();
  EXPECT_EQ(first->failure, -999);
  EXPECT_EQ(second->failure, -999);
  // A reply that arrives after the close finds its task already failed and must not answer it as
  // well.
  realms->replies.back()(200, {}, {});
  EXPECT_FALSE(second->status);
}

}  // namespace
}  // namespace tarvo::realm
