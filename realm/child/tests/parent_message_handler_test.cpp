/*
 * Drives a ParentMessageHandler over a real socket pair: the test writes dictionaries as the
 * desktop, the handler acts on a real stage and page and on a recording host, and answers come
 * back over the same socket. Most tests send hello first, because the host is made there, and read
 * its context message before anything else. A reply doubles as proof that the request was handled,
 * so state is checked after it. Messages without a reply are followed by a marker request or by
 * running the main queue until their effect shows.
 */
#include "realm/child/parent_message_handler.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "realm/channel/message_fields.h"
#include "realm/layers/media_time.h"
#include "realm/stats/drawing_stats.h"
#include "realm/testing/recording_realm_host.h"
#include "realm/testing/wire_peer.h"

using namespace tarvo;
using namespace tarvo::realm;
using namespace std::chrono_literals;
using Message = plist::Dictionary;
using fakes::RecordingRealmHostLog;
using fakes::WirePeer;

namespace {

// The realm process's end of a socket pair, with the test speaking as the desktop.
class ChildFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(true); }

  // Builds both ends of one connection and what stands behind the child's end. A second call
  // replaces these members, so the caller closes the old channel first. With withHost false the
  // factory is empty, and hello then makes no host.
  void start(bool withHost) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    desktop = std::make_unique<WirePeer>(fds[0]);
    stage = std::make_shared<TarvoRealmProcessStage>();
    page = std::make_shared<TarvoRealmProcessPage>();
    log = std::make_shared<RecordingRealmHostLog>();
    handler = std::make_shared<ParentMessageHandler>(
        stage, page, withHost ? fakes::recordingRealmHostFactory(log) : RealmHostFactory{});
    // Held weakly: the page holds the channel, which must not hold the page back.
    channel =
        TarvoChannel::create(fds[1], [weak = std::weak_ptr(handler)](const Message& m, TarvoChannel::Reply reply) {
          // A message that arrives once the handler is gone is dropped here.
          if (auto h = weak.lock()) h->handleParentMessage(m, std::move(reply));
        });
    // Comes last because of the circle of needs: the handler takes the page, the channel's
    // callback takes the handler, and the page needs the finished channel.
    page->setChannel(channel);
    // The recording switch lives outside the fixture, so a test that left it on would otherwise
    // affect the next one.
    setDrawingStatsRecording(false);
  }

  void TearDown() override {
    // The channel is null when an assertion in start failed before creating it.
    if (channel) channel->close();
  }

  // Scale 2, display 5 and 320 by 640 differ from the values of a new stage (scale 1, display 0),
  // so a test that finds them knows hello set them.
  static Message hello(bool record = false) {
    return {{"op", "hello"},
            {"scripts", "/scripts"},
            {"scale", 2.0},
            {"display", int64_t(5)},
            {"size", plist::Array{320.0, 640.0}},
            {"record", record}};
  }

  // Sends a "presents" request as a marker: replies go out in the order requests were
  // handled, so whatever arrives before its reply was answered before it.
  std::vector<Message> repliesUpToMarker(int64_t markerRid) {
    // The marker has effects of its own: it switches recording off and empties what was recorded,
    // so a test that still needs those records cannot use it.
    desktop->send({{"op", "presents"}, {"on", false}, {"rid", markerRid}});
    std::vector<Message> received;
    // Stops at the marker's reply, which is part of the result, or when receive yields nothing.
    // The fallback of -1 keeps messages without "re" from passing for the marker.
    while (auto m = desktop->receive()) {
      received.push_back(*m);
      if (integerField(*m, "re", -1) == markerRid) break;
    }
    return received;
  }

  std::unique_ptr<WirePeer> desktop;
  std::shared_ptr<TarvoRealmProcessStage> stage;
  std::shared_ptr<TarvoRealmProcessPage> page;
  // Shared with the recording host that hello makes, so that its calls can be read from here.
  std::shared_ptr<RecordingRealmHostLog> log;
  // This reference keeps the handler alive, since the channel's callback holds it only weakly.
  std::shared_ptr<ParentMessageHandler> handler;
  std::shared_ptr<TarvoChannel> channel;
};

TEST_F(ChildFixture, HelloSetsUpTheStageMakesTheHostAndReportsTheCommittedContext) {
  desktop->send(hello());
  // The checks below wait for nothing more: they expect the stage to be set and the host made by
  // the time the identifier goes out.
  auto context = desktop->receive();
  ASSERT_TRUE(context);
  EXPECT_EQ(stringField(*context, "op"), "context");
  EXPECT_EQ(integerField(*context, "id"), int64_t(stage->context().contextId()));
  // The equality above would also hold with 0 on both sides, so a real identifier is checked for
  // separately.
  EXPECT_NE(stage->context().contextId(), 0u);

  EXPECT_EQ(stage->scale(), 2.0);
  EXPECT_EQ(stage->display(), 5);
  // The root is committed at its new size before the identifier goes out.
  EXPECT_EQ(stage->context().committedFrame(), (LayerRect{0, 0, 320, 640}));
  auto root = stage->surfaceRoot();
  EXPECT_EQ(root->anchorPoint, (LayerPoint{0, 0}));
  EXPECT_TRUE(root->geometryFlipped);

  ASSERT_NE(handler->host(), nullptr);
  EXPECT_EQ(log->scripts, "/scripts");
  EXPECT_EQ(log->stage, stage);
  EXPECT_EQ(log->page, page);
}

// The identifier belongs to the stage's layer context, which a second hello keeps, while the host
// is made anew.
TEST_F(ChildFixture, EachHelloReportsTheSameContextAndReplacesTheHost) {
  desktop->send(hello());
  auto first = desktop->receive();
  RealmProcessHost* firstHost = handler->host();
  desktop->send(hello());
  auto second = desktop->receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(integerField(*first, "id"), integerField(*second, "id"));
  EXPECT_NE(handler->host(), nullptr);
  EXPECT_NE(handler->host(), firstHost);
}

TEST_F(ChildFixture, HelloRecordOnlyEverSwitchesRecordingOn) {
  struct Case {
    bool recordingBefore;
    bool record;
    bool recordingAfter;
  };
  // The outcome is "before or record": off with true gives on, on with false stays on, and off
  // with false stays off.
  for (Case c : {Case{false, true, true}, Case{true, false, true}, Case{false, false, false}}) {
    setDrawingStatsRecording(c.recordingBefore);
    // Kept only when recording is already on. In the case of on with false, the count of 1 further
    // down therefore shows that hello did not clear it.
    recordDrawingTick(1, 2);
    desktop->send(hello(c.record));
    ASSERT_TRUE(desktop->receive());
    EXPECT_EQ(drawingStatsRecording(), c.recordingAfter) << c.recordingBefore << " " << c.record;
    // "record" false leaves what was recorded alone.
    if (c.recordingBefore && !c.record) EXPECT_EQ(copyDrawingTicks().value_or(std::vector<TickRecord>{}).size(), 1u);
  }
}

TEST_F(ChildFixture, BeforeHelloHostOpsDoNothingButStageOpsTakeEffect) {
  // The stage exists before hello, so size, scale and display reach it. Route, capture, "m" and
  // layout need the host, which is still missing. The three requests with a rid go unanswered, and
  // only the marker, rid 4, gets a reply.
  desktop->send({{"op", "route"}, {"route", "echo"}, {"i", int64_t(1)}, {"rid", int64_t(1)}});
  desktop->send({{"op", "capture"}, {"rid", int64_t(2)}});
  desktop->send({{"op", "m"}, {"k", "s"}, {"i", 1.0}, {"s", "S"}, {"j", "{}"}});
  desktop->send({{"op", "layout"}, {"j", "[]"}});
  desktop->send({{"op", "size"}, {"size", plist::Array{100.0, 50.0}}});
  desktop->send({{"op", "scale"}, {"scale", 3.0}});
  desktop->send({{"op", "display"}, {"display", int64_t(9)}});
  desktop->send({{"op", "no such op"}, {"rid", int64_t(3)}});

  auto replies = repliesUpToMarker(4);
  ASSERT_EQ(replies.size(), 1u) << "route, capture and unknown requests stay unanswered";
  EXPECT_EQ(integerField(replies[0], "re"), 4);
  EXPECT_EQ(stage->context().committedFrame(), (LayerRect{0, 0, 100, 50}));
  EXPECT_EQ(stage->scale(), 3.0);
  EXPECT_EQ(stage->display(), 9);
  // The marker was handled after "m" and layout, so empty lists mean that those were dropped, not
  // that they are still on their way.
  EXPECT_TRUE(log->messages.empty());
  EXPECT_TRUE(log->layouts.empty());
}

TEST_F(ChildFixture, WithoutARealmHostHelloStillReportsTheContext) {
  // SetUp has already started a set with a host. Its channel is closed here because TearDown
  // closes only the latest one.
  channel->close();
  start(false);
  desktop->send(hello());
  auto context = desktop->receive();
  ASSERT_TRUE(context);
  EXPECT_EQ(stringField(*context, "op"), "context");
  EXPECT_EQ(integerField(*context, "id"), int64_t(stage->context().contextId()));
  EXPECT_EQ(handler->host(), nullptr);
}

TEST_F(ChildFixture, HostOpsReachTheRealmHost) {
  desktop->send(hello());
  // Takes the context message off the socket. Left there, repliesUpToMarker would collect it too
  // and return 4 messages instead of 3.
  ASSERT_TRUE(desktop->receive());

  desktop->send({{"op", "m"}, {"k", "t"}, {"i", 12.0}, {"s", "S1"}, {"j", "{\"a\":1}"}});
  desktop->send({{"op", "route"},
                 {"route", "echo"},
                 {"i", int64_t(44)},
                 {"q", plist::Dictionary{{"x", "y"}}},
                 {"d", plist::Data{{9, 8, 7}}},
                 {"rid", int64_t(1)}});
  desktop->send({{"op", "route"}, {"route", "missing"}, {"i", int64_t(1)}, {"rid", int64_t(2)}});
  desktop->send({{"op", "display"}, {"display", int64_t(2)}});

  auto replies = repliesUpToMarker(3);
  ASSERT_EQ(replies.size(), 3u);
  const Message& echo = replies[0];
  EXPECT_EQ(integerField(echo, "re"), 1);
  EXPECT_EQ(integerField(echo, "status"), 200);
  auto* headers = plist::find<plist::Dictionary>(echo, "headers");
  ASSERT_TRUE(headers);
  // The echo route puts the ident into X-Ident, the query's "x" into X-Query and the request's
  // data into the body, so 44, "y" and 9, 8, 7 show that each part of the request arrived.
  EXPECT_EQ(stringField(*headers, "X-Ident"), "44");
  EXPECT_EQ(stringField(*headers, "X-Query"), "y");
  ASSERT_TRUE(plist::find<plist::Data>(echo, "body"));
  EXPECT_EQ(plist::find<plist::Data>(echo, "body")->bytes, (std::vector<uint8_t>{9, 8, 7}));

  // A reply without headers or body still carries both, empty.
  const Message& missing = replies[1];
  EXPECT_EQ(integerField(missing, "status"), 404);
  EXPECT_TRUE(plist::find<plist::Dictionary>(missing, "headers"));
  ASSERT_TRUE(plist::find<plist::Data>(missing, "body"));
  EXPECT_TRUE(plist::find<plist::Data>(missing, "body")->bytes.empty());

  // The recorded line joins kind, ident, session and JSON text with bars; the ident 12.0 is
  // written as 12.
  EXPECT_EQ(log->messages, (std::vector<std::string>{"t|12|S1|{\"a\":1}"}));
  // Hello carried display 5 and the later message display 2, yet one relink is counted: the
  // display set by hello does not cause one.
  EXPECT_EQ(log->relinks, 1);
  EXPECT_EQ(stage->display(), 2);
}

TEST_F(ChildFixture, CaptureSplitsPlainValuesFromRectangles) {
  desktop->send(hello());
  ASSERT_TRUE(desktop->receive());
  desktop->send({{"op", "capture"}, {"rid", int64_t(1)}});
  auto reply = desktop->receive();
  ASSERT_TRUE(reply);
  auto* surfaces = plist::find<plist::Array>(*reply, "surfaces");
  ASSERT_TRUE(surfaces);
  ASSERT_EQ(surfaces->size(), 1u);
  const Message& surface = *(*surfaces)[0].as<Message>();

  // Parsed before comparing, so neither key order nor spacing in the text matters. The rectangles
  // must be absent from it, since they travel in "rects" as arrays of numbers.
  EXPECT_EQ(nlohmann::json::parse(stringField(surface, "json")), (nlohmann::json{{"id", 7}, {"kind", "canvas"}}));
  auto* rects = plist::find<plist::Dictionary>(surface, "rects");
  ASSERT_TRUE(rects);
  EXPECT_EQ(rects->size(), 2u);
  EXPECT_EQ(rects->at("frame"), plist::Value(plist::Array{1.0, 2.0, 30.0, 40.0}));
  EXPECT_EQ(rects->at("clip"), plist::Value(plist::Array{0.0, 0.5, 10.0, 20.0}));
  EXPECT_EQ(integerField(surface, "w"), 2);
  EXPECT_EQ(integerField(surface, "h"), 1);
  // 2 by 1 pixels in 8 bytes, so 4 bytes a pixel.
  EXPECT_EQ(plist::find<plist::Data>(surface, "pixels")->bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(ChildFixture, LayoutHoldsTheSurfacesOppositeTheDesktopShiftUntilTheSettleEnds) {
  desktop->send(hello());
  ASSERT_TRUE(desktop->receive());
  struct Case {
    const char* name;
    double untilFromNow;
    bool animated;
  };
  for (Case c : {Case{"pending", 5.0, true}, Case{"already over", -1.0, false}}) {
    auto root = stage->surfaceRoot();
    // The first case's animation has about 5 seconds to run and may still be on the layer during
    // the second case, so counts are compared with this one instead of with 0.
    size_t before = root->animations().size();
    double until = mediaTime() + c.untilFromNow;
    // The case's name stands where JSON text would. It is not valid JSON, which shows that the
    // text is handed on unparsed, and it tells the wait below which layout has arrived. "settle"
    // holds the shift in x and y and the media time at which it ends.
    desktop->send({{"op", "layout"}, {"j", c.name}, {"settle", plist::Array{3.0, -4.0, until}}});
    ASSERT_TRUE(dispatch::runMainUntil([&] { return !log->layouts.empty() && log->layouts.back() == c.name; }, 5s));

    char key[64];
    // The animation's key contains the end time with six decimals, so the test has to format it
    // exactly as the handler does. Settles with different ends get different keys.
    std::snprintf(key, sizeof key, "settle %f", until);
    auto found = root->animations().find(key);
    EXPECT_EQ(found != root->animations().end(), c.animated) << c.name;
    EXPECT_EQ(root->animations().size(), before + (c.animated ? 1 : 0)) << c.name;
    // A settle that is already over adds no animation, so there is nothing more to check.
    if (found == root->animations().end()) continue;
    const LayerAnimation& a = found->second;
    EXPECT_EQ(a.keyPath, "sublayerTransform");
    // A desktop shift of (3, -4) is answered with (-3, 4). Both ends have the same value, so the
    // surfaces are held in place for the whole duration instead of sliding.
    EXPECT_EQ(a.from, (Translation{-3, 4, 0}));
    EXPECT_EQ(a.to, (Translation{-3, 4, 0}));
    EXPECT_TRUE(a.additive);
    // The end is fixed by the desktop, whenever the layout happens to be handled. The duration is
    // what remains of the 5 seconds then, and the bound of 4 leaves a second for delivery.
    EXPECT_NEAR(a.beginTime + a.duration, until, 1e-6);
    EXPECT_GT(a.duration, 4.0);
  }
}

TEST_F(ChildFixture, PresentsReturnsWhatWasRecordedThenEmptiesIt) {
  setDrawingStatsRecording(true);
  recordDrawingPresent(1, 2, 3, 4);
  recordDrawingTick(5, 6);

  desktop->send({{"op", "presents"}, {"on", false}, {"rid", int64_t(1)}});
  auto off = desktop->receive();
  ASSERT_TRUE(off);
  // Each record comes back as an array of numbers in the order of the recording call's arguments.
  EXPECT_EQ(off->at("presents"), plist::Value(plist::Array{plist::Array{1.0, 2.0, 3.0, 4.0}}));
  EXPECT_EQ(off->at("ticks"), plist::Value(plist::Array{plist::Array{5.0, 6.0}}));
  EXPECT_FALSE(drawingStatsRecording());
  // The copy is optional; value_or lets "nothing there" and "an empty list" both pass.
  EXPECT_TRUE(copyDrawingPresents().value_or(std::vector<PresentRecord>{}).empty());

  recordDrawingTick(7, 8);  // not kept: recording is off
  desktop->send({{"op", "presents"}, {"on", true}, {"rid", int64_t(2)}});
  auto on = desktop->receive();
  ASSERT_TRUE(on);
  // Both keys are present even with nothing recorded, as empty arrays.
  EXPECT_EQ(on->at("presents"), plist::Value(plist::Array{}));
  EXPECT_EQ(on->at("ticks"), plist::Value(plist::Array{}));
  EXPECT_TRUE(drawingStatsRecording());
}

TEST_F(ChildFixture, SwitchingPresentsOffLogsTheSummaryOfWhatWasRecorded) {
  setDrawingStatsRecording(true);
  // The second argument is the tick's work, so with this single tick the median in the summary is
  // 9.00.
  recordDrawingTick(5, 9);
  testing::internal::CaptureStderr();
  desktop->send({{"op", "presents"}, {"on", false}, {"rid", int64_t(1)}});
  auto off = desktop->receive();
  // Read after the reply, when the summary has been written, and before the assertion, so that a
  // failure there does not leave stderr captured.
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(off);
  EXPECT_NE(logged.find("[realm process] native drawing: 1 ticks, work p50 9.00"), std::string::npos) << logged;

  // Off while already off has nothing to report.
  testing::internal::CaptureStderr();
  desktop->send({{"op", "presents"}, {"on", false}, {"rid", int64_t(2)}});
  ASSERT_TRUE(desktop->receive());
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("native drawing"), std::string::npos);
}

TEST_F(ChildFixture, TellSendsCompactArgumentsOrAnEmptyObject) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> args;
    const char* text;
  };
  // The last case holds bytes that are not valid UTF-8, which nlohmann's dump refuses by default
  // with an exception. The call must still go out, so its arguments fall back to an empty object,
  // as they do for absent and null ones.
  std::vector<Case> cases = {
      {"object", nlohmann::json{{"a", 1}, {"b", "x"}}, R"({"a":1,"b":"x"})"},
      {"absent", std::nullopt, "{}"},
      {"null", nlohmann::json(), "{}"},
      {"not UTF-8", nlohmann::json{{"a", std::string("\xff\xfe")}}, "{}"},
  };
  for (const Case& c : cases) {
    page->tell(std::string("S"), "__tarvoWorkerHost.f(a)", c.args);
    auto m = desktop->receive();
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(stringField(*m, "op"), "tell");
    EXPECT_EQ(stringField(*m, "s"), "S");
    EXPECT_EQ(stringField(*m, "call"), "__tarvoWorkerHost.f(a)");
    EXPECT_EQ(stringField(*m, "args"), c.text) << c.name;
  }
  // Without a session nothing goes out: the next frame is the marker's reply.
  page->tell(std::nullopt, "dropped()", nlohmann::json::object());
  auto replies = repliesUpToMarker(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(integerField(replies[0], "re"), 1);
}

TEST_F(ChildFixture, AfterPageUpdatesRunsOnTheReplyAndNeverWhenTheChannelEnds) {
  int calls = 0;
  page->afterPageUpdates([&] { ++calls; });
  auto request = desktop->receive();
  ASSERT_TRUE(request);
  EXPECT_EQ(stringField(*request, "op"), "after");
  // The request's own rid comes back as "re", which is how the reply finds its callback.
  desktop->send({{"re", integerField(*request, "rid")}});
  ASSERT_TRUE(dispatch::runMainUntil([&] { return calls == 1; }, 5s));

  page->afterPageUpdates([&] { ++calls; });
  ASSERT_TRUE(desktop->receive());
  desktop->closeEnd();
  // Once the channel has ended, the second callback has had its chance to run; a count still at 1
  // shows that it was dropped.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return channel->ended(); }, 5s));
  EXPECT_EQ(calls, 1);
}

}  // namespace
