// The web sign-in host's rules with sessions the test ends by hand.

#include "tarvo/desktop/webauth/web_authentication_host.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <vector>

namespace tarvo {
namespace {

using nlohmann::json;

// Takes the place of the real sheets: each accepted start is recorded with its `done`, which the
// test calls when it wants the session to end. Setting `refuse` imitates a sheet that could not
// open.
struct FakeSessions {
  struct Started {
    std::string url;
    WebAuthenticationCallback callback;
    bool ephemeral = false;
    std::function<void(WebAuthenticationOutcome)> done;
    // Shared with the session, because the host owns and destroys that object while the test still
    // has to read the flag afterwards.
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
  };
  std::vector<Started> started;
  bool refuse = false;

  StartWebAuthentication start() {
    struct Session final : WebAuthenticationSession {
      std::shared_ptr<bool> cancelled;
      void cancel() override { *cancelled = true; }
    };
    // The function captures this object by pointer, so it must not be moved or destroyed while the
    // host can still start sessions.
    return [this](const std::string& url, const WebAuthenticationCallback& callback, bool ephemeral,
                  std::function<void(WebAuthenticationOutcome)> done) -> std::unique_ptr<WebAuthenticationSession> {
      if (refuse) return nullptr;
      started.push_back({url, callback, ephemeral, std::move(done)});
      auto session = std::make_unique<Session>();
      session->cancelled = started.back().cancelled;
      return session;
    };
  }
};

class WebAuthenticationHostTest : public ::testing::Test {
 protected:
  // Answers of one request, in order (a start may be answered later).
  std::vector<BridgeAnswer>& send(const json& request) {
    // A later answer is written through this reference, so it must survive further sends. A
    // std::list keeps references to its elements valid as it grows; a vector could move them.
    auto& answers = log.emplace_back();
    host.handleRequest(request, [&answers](BridgeAnswer answer) { answers.push_back(std::move(answer)); });
    return answers;
  }
  // A valid request that the tests alter one field at a time.
  static json start(const std::string& app, const std::string& owner = "o1") {
    return {{"kind", "start"},
            {"appId", app},
            {"sessionOwner", owner},
            {"url", "https://id.example/login"},
            {"callback", {{"scheme", "myapp"}}},
            {"ephemeral", true}};
  }

  FakeSessions sessions;
  bool visible = true;
  // The lambda reads `visible` at each call, so a test can hide the window halfway through.
  WebAuthenticationHost host{sessions.start(), [this] { return visible; }};
  std::list<std::vector<BridgeAnswer>> log;
};

TEST_F(WebAuthenticationHostTest, PrepareTellsWhetherASheetCanOpen) {
  const json prepare = {{"kind", "prepare"}, {"appId", "a"}};
  EXPECT_EQ(send(prepare)[0].result["backend"], "external");
  EXPECT_EQ(send(prepare)[0].result["nativeConsent"], true);
  send(start("a"));
  // App "a" now has a pending start, which alone makes the backend unavailable.
  EXPECT_EQ(send(prepare)[0].result["backend"], "unavailable");
  EXPECT_EQ(send({{"kind", "prepare"}, {"appId", 5}})[0].result["backend"], "unavailable");
  visible = false;
  // App "b" has no session, so here the hidden window is the reason.
  EXPECT_EQ(send({{"kind", "prepare"}, {"appId", "b"}})[0].result["backend"], "unavailable");
}

TEST_F(WebAuthenticationHostTest, BadRequestsAreAnsweredAtOnce) {
  using namespace web_authentication_error;
  auto ftp = start("a");
  ftp["url"] = "ftp://id.example/login";
  auto plainRemote = start("a");
  plainRemote["url"] = "http://id.example/login";
  auto noURL = start("a");
  noURL.erase("url");
  auto other = start("a");
  other["kind"] = "open";
  // Even with a valid owner, a numeric app id gets the owner error, because both are checked
  // together before the URL.
  auto numericApp = start("a");
  numericApp["appId"] = 3;
  struct Case {
    json request;
    std::string error;
  } cases[] = {
      {json::array(), invalidRequest}, {json("x"), invalidRequest}, {numericApp, invalidOwner}, {ftp, notStarted},
      {plainRemote, notStarted},       {noURL, notStarted},         {other, notStarted},
  };
  for (const auto& c : cases) {
    auto& answers = send(c.request);
    ASSERT_EQ(answers.size(), 1u) << c.request;
    EXPECT_EQ(answers[0].error, c.error) << c.request;
  }
  // The refusals came from the host itself, before the start function was reached.
  EXPECT_TRUE(sessions.started.empty());

  auto loopback = start("a");
  loopback["url"] = "http://127.0.0.1:9/login";
  // Plain http is accepted for the loopback address. No answer yet means that the start is
  // pending, not refused.
  EXPECT_TRUE(send(loopback).empty());
  EXPECT_EQ(sessions.started.size(), 1u);
}

TEST_F(WebAuthenticationHostTest, StartIsAnsweredOnceByItsOutcome) {
  auto& success = send(start("a"));
  ASSERT_EQ(sessions.started.size(), 1u);
  EXPECT_EQ(sessions.started[0].callback.scheme, "myapp");
  EXPECT_TRUE(sessions.started[0].ephemeral);
  // The second start for the same app is refused at once, while the first one stays unanswered.
  EXPECT_EQ(send(start("a"))[0].error, web_authentication_error::notStarted);
  EXPECT_TRUE(success.empty());
  sessions.started[0].done({"myapp://cb?code=1", false, std::nullopt});
  // The first outcome already removed the record, so this second one is ignored and the count
  // below stays at one.
  sessions.started[0].done({std::nullopt, true, std::nullopt});
  ASSERT_EQ(success.size(), 1u);
  EXPECT_EQ(success[0].result, json({{"type", "success"}, {"url", "myapp://cb?code=1"}}));

  auto httpsCallback = start("b");
  httpsCallback["callback"] = {{"host", "id.example"}, {"path", "/done"}};
  auto& failed = send(httpsCallback);
  EXPECT_EQ(sessions.started[1].callback.host, "id.example");
  EXPECT_FALSE(sessions.started[1].callback.scheme);
  // With neither a URL nor a cancel, the error text itself becomes the answer.
  sessions.started[1].done({std::nullopt, false, std::string("network down")});
  EXPECT_EQ(failed.at(0).error, "network down");
}

TEST_F(WebAuthenticationHostTest, CancelFromTheOwnerEndsTheSessionOthersChangeNothing) {
  auto& running = send(start("a", "o1"));
  // The wrong owner gets the usual cancel answer, so only the session and the still empty first
  // reply show that nothing was ended.
  auto& foreign = send({{"kind", "cancel"}, {"appId", "a"}, {"sessionOwner", "o2"}});
  EXPECT_EQ(foreign.at(0).result, json({{"type", "cancel"}}));
  EXPECT_TRUE(host.hasSession("a"));
  EXPECT_TRUE(running.empty());

  auto& own = send({{"kind", "cancel"}, {"appId", "a"}, {"sessionOwner", "o1"}});
  EXPECT_EQ(own.at(0).result, json({{"type", "cancel"}}));
  // The owner's cancel also answers the start that was waiting.
  EXPECT_EQ(running.at(0).result, json({{"type", "cancel"}}));
  EXPECT_TRUE(*sessions.started[0].cancelled);
  // The test still holds `done` after the session is gone. The host has marked the record as no
  // longer current, so the late success adds no second answer.
  sessions.started[0].done({"myapp://late", false, std::nullopt});
  EXPECT_EQ(running.size(), 1u);
}

TEST_F(WebAuthenticationHostTest, CancelAllAnswersEveryPendingStartOnce) {
  auto& a = send(start("a"));
  auto& b = send(start("b"));
  host.cancelAll();
  // Each session was told to cancel, and a success that arrives afterwards must not add to the
  // cancel answer already given.
  for (auto& started : sessions.started) {
    EXPECT_TRUE(*started.cancelled);
    started.done({"myapp://late", false, std::nullopt});
  }
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].result, json({{"type", "cancel"}}));
  // A refused sheet gives no session, so the host answers at once and keeps no record that would
  // block the app's next start.
  sessions.refuse = true;
  EXPECT_EQ(send(start("c"))[0].error, web_authentication_error::notStarted);
  EXPECT_FALSE(host.hasSession("c"));
}

}  // namespace
}  // namespace tarvo
