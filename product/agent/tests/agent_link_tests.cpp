// The agent link against a WebSocket daemon on loopback whose answers the test scripts.

#include "agent_socket.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/product/agent/agent_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Time-outs that fire only when the test says so.
struct ManualClock {
  // Shared by the clock and the cancel function given to the link, so cancelling stays valid
  // whichever of them goes first.
  struct Entry {
    std::function<void()> fire;
    bool cancelled = false;
  };
  std::vector<std::shared_ptr<Entry>> entries;
  std::chrono::milliseconds lastDelay{0};

  // The returned function keeps a pointer to this clock, so the clock has to outlive the link that
  // uses it.
  ScheduleTimeout schedule() {
    return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
      lastDelay = delay;
      auto entry = std::make_shared<Entry>(Entry{std::move(fire)});
      entries.push_back(entry);
      return std::function<void()>([entry] { entry->cancelled = true; });
    };
  }
  void fireAll() {
    // Walks a copy, because a fired time-out can lead to a new request, which appends to `entries`
    // and would invalidate the iteration.
    for (auto& entry : std::vector(entries))
      if (!entry->cancelled) entry->fire();
  }
};

// Joins a real link to a scripted daemon over a loopback socket. The daemon only records what it
// receives; a test waits for the request, sends the answer itself and then waits for it to land in
// `answers`. Time-outs come from the manual clock, so no test has to wait out the 15 seconds.
class AgentLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Port 0 lets the system choose a free port, which is read back on the next line.
    ASSERT_TRUE(daemon.listen(0, error)) << error;
    port = daemon.port();
    AgentLinkHooks hooks;
    // Reads the member at each call, so a test can take the port away after SetUp.
    hooks.bridgePort = [this]() -> std::optional<long long> { return port; };
    hooks.startDaemon = [this](std::function<void(std::optional<std::string>)> done) {
      ++daemonStarts;
      // Completes before returning, so answers that depend on the daemon's start are there as soon
      // as send() returns.
      done(startError);
    };
    hooks.emit = [this](const std::string& name, const json& value) { events.push_back({name, value}); };
    hooks.scheduleTimeout = clock.schedule();
    link = std::make_unique<AgentLink>(std::move(hooks));
  }

  // Sends a request; its answer lands in answers[key].
  void send(const std::string& key, json request) {
    link->request(request, [this, key](BridgeAnswer answer) {
      // Catches a double answer at the moment it happens; the map alone would just overwrite the
      // first one.
      EXPECT_FALSE(answers.contains(key)) << key << " answered twice";
      answers[key] = std::move(answer);
    });
  }

  bool waitFor(const std::function<bool()>& done) { return dispatch::runMainUntil(done, 10s); }

  std::vector<json> requests;
  daemon::AgentSocket daemon{[this](daemon::AgentSocket&, const json& request, const daemon::AgentSocket::Answer&) {
    requests.push_back(request);
  }};
  std::optional<long long> port;
  std::optional<std::string> startError;
  int daemonStarts = 0;
  ManualClock clock;
  std::vector<std::pair<std::string, json>> events;
  std::map<std::string, BridgeAnswer> answers;
  // Declared last and so destroyed first: its destructor answers pending requests, and those
  // callbacks still write to `answers`.
  std::unique_ptr<AgentLink> link;
};

// Answers go out in reverse, mixed with an event and an id that nobody asked for, to show that
// only the id pairs an answer with its caller.
TEST_F(AgentLinkTest, AnswersReachTheirCallersWhateverTheirOrder) {
  send("first", {{"type", "agent:list-projects"}});
  send("second", {{"type", "agent:get-paths"}, {"x", 1}});
  ASSERT_TRUE(waitFor([&] { return requests.size() == 2; }));
  EXPECT_EQ(requests[0]["id"], 1);
  EXPECT_EQ(requests[1]["id"], 2);
  EXPECT_EQ(requests[1]["x"], 1);
  EXPECT_EQ(clock.lastDelay, agentRequestTimeout);

  daemon.send({{"type", "agent:event"}, {"sessionId", "s1"}, {"event", {{"kind", "text"}}}});
  daemon.send({{"id", 2}, {"result", {{"paths", true}}}});
  daemon.send({{"id", 99}, {"result", "unknown id"}});
  // An answer with neither "result" nor "error" still settles the request, with a null result.
  daemon.send({{"id", 1}});
  ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers["second"].result, json({{"paths", true}}));
  EXPECT_TRUE(answers["first"].result.is_null());
  ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
  EXPECT_EQ(events[0].first, "agent-event");
  EXPECT_EQ(events[0].second, json({{"sessionId", "s1"}, {"event", {{"kind", "text"}}}}));
  EXPECT_EQ(link->pendingRequests(), 0u);
}

// Both requests have the same type, so only the id and the fields of the daemon's answer can make
// the results differ.
TEST_F(AgentLinkTest, DaemonErrorsKeepTheirCodeOrBecomeDaemonError) {
  send("plain", {{"type", "agent:start-session"}});
  send("coded", {{"type", "agent:start-session"}});
  ASSERT_TRUE(waitFor([&] { return requests.size() == 2; }));
  daemon.send({{"id", 1}, {"error", "nope"}});
  daemon.send({{"id", 2}, {"error", "busy"}, {"code", "BUSY"}});
  ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }));
  // An error from the daemon is still a successful bridge answer; the page finds the failure
  // inside the value.
  EXPECT_TRUE(answers["plain"].ok());
  EXPECT_EQ(answers["plain"].result, json({{"error", "nope"}, {"code", "DAEMON_ERROR"}}));
  EXPECT_EQ(answers["coded"].result, json({{"error", "busy"}, {"code", "BUSY"}}));
}

TEST_F(AgentLinkTest, SilenceTimesOutAndALateAnswerIsDropped) {
  send("quiet", {{"type", "agent:get-transcript"}});
  ASSERT_TRUE(waitFor([&] { return requests.size() == 1; }));
  // Fires the time-out in this call, so the answer is checked without waiting.
  clock.fireAll();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers["quiet"].result, json({{"error", "daemon command timed out"}, {"code", "TIMEOUT"}}));
  // Sent ahead of the answer to id 2 on the same connection, so by the time "next" is answered the
  // late message has been handled as well.
  daemon.send({{"id", 1}, {"result", "late"}});
  send("next", {{"type", "agent:get-paths"}});
  ASSERT_TRUE(waitFor([&] { return requests.size() == 2; }));
  daemon.send({{"id", 2}, {"result", "on time"}});
  ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers["quiet"].result["code"], "TIMEOUT");
  EXPECT_EQ(answers["next"].result, "on time");
}

// One lost connection must settle both waiting requests, and the link must be usable again without
// being rebuilt.
TEST_F(AgentLinkTest, ServerCloseDisconnectsEveryPendingCallAndTheNextRequestReconnects) {
  send("a", {{"type", "agent:list-sessions"}});
  send("b", {{"type", "agent:list-sessions"}});
  ASSERT_TRUE(waitFor([&] { return requests.size() == 2; }));
  daemon.closeAll();
  ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers["a"].result["code"], "DISCONNECT");
  EXPECT_EQ(answers["b"].result["code"], "DISCONNECT");
  EXPECT_TRUE(answers["a"].result["error"].is_string());
  EXPECT_FALSE(link->hasSocket());
  clock.fireAll();  // the cancelled time-outs answer nothing more

  send("c", {{"type", "agent:list-sessions"}});
  ASSERT_TRUE(waitFor([&] { return requests.size() == 3; }));
  // The count goes on across the reconnect: 1 and 2 belonged to the lost socket, so the next id is
  // 3.
  EXPECT_EQ(requests[2]["id"], 3);
  daemon.send({{"id", 3}, {"result", json::array()}});
  ASSERT_TRUE(waitFor([&] { return answers.contains("c"); }));
  EXPECT_EQ(answers["c"].result, json::array());
}

TEST_F(AgentLinkTest, CloseAnswersPendingCallsOnce) {
  send("pending", {{"type", "agent:send-prompt"}});
  ASSERT_TRUE(waitFor([&] { return requests.size() == 1; }));
  // close() replies before it returns, so the answer can be checked on the next line.
  link->close();
  EXPECT_EQ(answers["pending"].result, json({{"error", "window closed"}, {"code", "DISCONNECT"}}));
  // The daemon sees the close through once the link's socket has the daemon's last frame
  // waiting; running what is ready then runs the socket's last signals: nothing answers twice.
  ASSERT_TRUE(waitFor([&] { return daemon.connections() == 0; }));
  dispatch::runMainWhileReady();
  // The time-out was cancelled when the request was answered; if it still fired, the callback in
  // send() would report a second answer.
  clock.fireAll();
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(AgentLinkTest, UnknownTypesAreRefusedWithoutASocket) {
  // Three ways to miss the list: an unknown name, no type at all, and a type that is not a string.
  for (const json& request : {json{{"type", "agent:nope"}}, json::object(), json{{"type", 3}}}) {
    std::optional<BridgeAnswer> answer;
    // The refusal comes before request() returns, so capturing the loop's local by reference is
    // enough.
    link->request(request, [&](BridgeAnswer a) { answer = std::move(a); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, agent_error::unsupportedCommand);
  }
  EXPECT_FALSE(link->hasSocket());
}

// The first request meets a start that fails and gets that error text. The second meets a start
// that succeeds while the port stays unset, which must end in NO_DAEMON and not in another start.
TEST_F(AgentLinkTest, NoBridgePortStartsTheDaemonOnce) {
  port.reset();
  startError = "daemon failed";
  send("failed", {{"type", "agent:get-paths"}});
  EXPECT_EQ(answers["failed"].result, json({{"error", "daemon failed"}, {"code", "NO_DAEMON"}}));

  startError.reset();
  send("still none", {{"type", "agent:get-paths"}});
  EXPECT_EQ(answers["still none"].result["code"], "NO_DAEMON");
  // Two requests with one start each make 2; a retry that started the daemon again would push the
  // count higher.
  EXPECT_EQ(daemonStarts, 2);
}

}  // namespace
}  // namespace tarvo
