// The control server over real loopback connections: only requests carrying the user's secret
// reach the routes, and connections that send nothing are closed.

#include "tarvo/desktop/harness/control_server.h"
#include "tarvo/desktop/harness/harness_secret.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/dispatch/queue.h"
#include "harness_client.h"
#include "test_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <thread>

namespace tarvo::harness {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Answers scripts with the code it was given and counts them; the pointer does nothing.
class ScriptTarget final : public HarnessTarget {
 public:
  int scripts = 0;
  void runScript(const std::string& code, std::function<void(ScriptResult)> done) override {
    ++scripts;
    done({json(code), std::nullopt});
  }
  void pointerMove(double, double) override {}
  void pointerDown(double, double) override {}
  void pointerDrag(double, double) override {}
  void pointerUp(double, double) override {}
  void afterPointerInput(std::function<void()> then) override { then(); }
  Clock::time_point now() const override { return Clock::now(); }
  void runAt(Clock::time_point, std::function<void()> then) override { then(); }
  void snapshot(const fs::path&, std::function<void(bool)> done) override { done(false); }
  json surfaceCommits() override { return json::object(); }
  void collectPresents(bool, std::function<void(json, json)> done) override { done(json::array(), json::array()); }
  MenuChoice chooseMenuItem(const std::vector<std::string>&) override { return MenuChoice::noSuchItem; }
  json windows() override { return json::array(); }
  void makeKey(const std::string&, std::function<void(std::optional<bool>)> done) override { done(std::nullopt); }
  void webProcessIdentifier(std::function<void(long long)> done) override { done(0); }
  void quitSoon() override {}
};

// A home whose runtime folder is <home>/run, as without XDG_RUNTIME_DIR.
class HarnessHome {
 public:
  HarnessHome() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) previous_ = old;
    unsetenv("XDG_RUNTIME_DIR");
  }
  ~HarnessHome() {
    if (previous_) setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
  }
  test::TemporaryHome home;

 private:
  std::optional<std::string> previous_;
};

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// Runs `client` on a thread while the main context turns.
template <typename Work>
auto whileServing(Work client) {
  auto answer = std::async(std::launch::async, [&client] {
    auto result = client();
    dispatch::wakeMainWaiters();  // the main context may have nothing else to wake it
    return result;
  });
  dispatch::runMainUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 30s);
  return answer.get();
}

}  // namespace

// The secret lives in the private runtime folder, readable by its owner alone, and stays the
// same from one start to the next; a file anyone else could have read or planted is replaced.
TEST(HarnessSecret, IsPrivateLastsAndReplacesAFileOthersCouldRead) {
  HarnessHome home;
  std::string error;
  auto first = harnessSecret(error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(harnessSecretPath(), home.home.path / "run" / "harness-secret");
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(modeOf(harnessSecretPath()) & 0777, 0600u);
  EXPECT_EQ(modeOf(runtimeFolder()) & 0777, 0700u);
  EXPECT_EQ(harnessSecret(error), first) << "the same secret for every program of this user";

  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const fs::path path = harnessSecretPath();
  const fs::path elsewhere = home.home.path / "planted";
  const Case cases[] = {
      {"readable by others", [&] { ::chmod(path.c_str(), 0644); }},
      {"not a secret",
       [&] {
         fs::remove(path);
         home.home.write("run/harness-secret", "guessable");
         ::chmod(path.c_str(), 0600);
       }},
      {"a link to a known file",
       [&] {
         fs::remove(path);
         home.home.write("planted", std::string(64, 'a'));
         ::chmod(elsewhere.c_str(), 0600);
         fs::create_symlink(elsewhere, path);
       }},
  };
  for (const auto& c : cases) {
    c.plant();
    auto replaced = harnessSecret(error);
    ASSERT_TRUE(replaced) << c.name << ": " << error;
    EXPECT_NE(*replaced, std::string(64, 'a')) << c.name;
    EXPECT_TRUE(S_ISREG(modeOf(path))) << c.name;
    EXPECT_EQ(modeOf(path) & 0777, 0600u) << c.name;
    EXPECT_EQ(harnessSecret(error), replaced) << c.name;
  }
}

// Any local user can connect to the port; only a request with the owner's secret runs a route.
TEST(HarnessSecret, RequestsWithoutTheOwnersSecretAreRefusedBeforeAnyRoute) {
  HarnessHome home;
  std::string error;
  auto secret = harnessSecret(error);
  ASSERT_TRUE(secret) << error;
  ScriptTarget target;
  HarnessRoutes routes(target, SnapshotFolders{{runtimeFolder()}, runtimeFolder() / "s.png"});
  auto server = ControlServer::listen("0", routes, *secret, error);
  ASSERT_TRUE(server) << error;
  const int port = server->port();
  const std::string body = json({{"code", "return 1"}}).dump();

  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"no secret", "", 401},
      {"a wrong secret", "Authorization: Bearer " + std::string(64, '0') + "\r\n", 401},
      {"the secret without its scheme", "Authorization: " + *secret + "\r\n", 401},
      {"the secret cut short", "Authorization: Bearer " + secret->substr(0, 63) + "\r\n", 401},
      {"the owner's secret", test::authorization(*secret), 200},
  };
  for (const auto& c : cases) {
    auto reply = whileServing([&] {
      test::Request request(port, test::head(port, "/js", body.size(), c.headers), body);
      return request.finish();
    });
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    if (c.status == 401)
      EXPECT_EQ(reply->object(), json({{"ok", false}, {"error", "not authorized: send the harness secret"}})) << c.name;
    else EXPECT_EQ(reply->object(), json({{"ok", true}, {"value", "return 1"}})) << c.name;
  }
  EXPECT_EQ(target.scripts, 1) << "no refused request reached the page";
}

// A client that connects and sends nothing (or not all of its request) loses the connection
// after the idle timeout; a waiting request is still answered.
TEST(HarnessSecret, IdleConnectionsAreClosed) {
  HarnessHome home;
  std::string error;
  auto secret = harnessSecret(error);
  ASSERT_TRUE(secret) << error;
  ScriptTarget target;
  HarnessRoutes routes(target, SnapshotFolders{{runtimeFolder()}, runtimeFolder() / "s.png"});
  auto limits = ControlServer::defaultLimits();
  limits.idleTimeout = 300ms;
  auto server = ControlServer::listen("0", routes, *secret, error, limits);
  ASSERT_TRUE(server) << error;
  const int port = server->port();

  auto silent = std::make_unique<test::Request>(port, "", "");
  auto partial =
      std::make_unique<test::Request>(port, "POST /js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port), "");
  EXPECT_TRUE(dispatch::runMainUntil([&] { return server->openConnections() == 2; }, 5s));
  EXPECT_TRUE(dispatch::runMainUntil([&] { return server->openConnections() == 0; }, 5s))
      << server->openConnections() << " connections still open";
  EXPECT_FALSE(whileServing([&] { return silent->finish(5s); })) << "closed without an answer";
  EXPECT_FALSE(whileServing([&] { return partial->finish(5s); }));
  EXPECT_EQ(whileServing([&] {
              return test::call({port, *secret}, "/js", {{"code", "return 2"}});
            }),
            json({{"ok", true}, {"value", "return 2"}}));
}

}  // namespace tarvo::harness

namespace tarvo::harness {
namespace {

// A harness on a fresh secret, for the tests of what other users' connections can do to it.
struct ListeningHarness {
  HarnessHome home;
  ScriptTarget target;
  std::string secret;
  std::unique_ptr<HarnessRoutes> routes;
  std::unique_ptr<ControlServer> server;

  explicit ListeningHarness(net::ListenerLimits limits = ControlServer::defaultLimits()) {
    std::string error;
    secret = harnessSecret(error).value_or("");
    routes = std::make_unique<HarnessRoutes>(target, SnapshotFolders{{runtimeFolder()}, runtimeFolder() / "s.png"});
    server = ControlServer::listen("0", *routes, secret, error, limits);
    EXPECT_TRUE(server) << error;
  }
  int port() const { return server->port(); }
};

}  // namespace

// Another user (who cannot read the secret) opens as many connections as the harness takes, each
// sending its headers and then a body that never ends: every one is refused at its headers and
// closed, and the owner's request is answered within a second.
TEST(HarnessSecret, OtherUsersUnfinishedBodiesNeverHoldTheOwnersPlaces) {
  ListeningHarness harness;
  ASSERT_TRUE(harness.server);
  const int port = harness.port();
  const std::size_t places = ControlServer::defaultLimits().maxConnections;
  std::vector<std::unique_ptr<test::Request>> held;
  for (std::size_t i = 0; i < places; ++i)
    held.push_back(std::make_unique<test::Request>(port, test::head(port, "/js", 100000), "{\"code\": \"retu"));

  auto started = std::chrono::steady_clock::now();
  auto owner = whileServing([&] { return test::call({port, harness.secret}, "/js", {{"code", "return 3"}}); });
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(owner, json({{"ok", true}, {"value", "return 3"}}));
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  for (auto& request : held) {
    auto reply = whileServing([&] { return request->finish(5s); });
    ASSERT_TRUE(reply) << "an unfinished body was neither answered nor closed";
    EXPECT_EQ(reply->status, 401);
  }
  EXPECT_EQ(harness.target.scripts, 1);
}

// The Host header is judged before any body arrives: a page of another site that reaches the port
// under a name of its own is refused even with the secret, without waiting for its body.
TEST(HarnessSecret, AForeignHostIsRefusedAtItsHeaders) {
  ListeningHarness harness;
  ASSERT_TRUE(harness.server);
  const int port = harness.port();
  const std::string ownPort = std::to_string(port);
  const std::string otherPort = std::to_string(port == 65535 ? 1 : port + 1);
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"evil.example:" + ownPort, 403}, {"127.0.0.1:" + otherPort, 403},    {"127.0.0.1", 403},
      {"127.0.0.2:" + ownPort, 403},    {"localhost.evil:" + ownPort, 403}, {"LocalHost:" + ownPort, 200},
      {"127.0.0.1:" + ownPort, 200},
  };
  for (const auto& c : cases) {
    const std::string body = json({{"code", "return 4"}}).dump();
    const std::string head = "POST /js HTTP/1.1\r\nHost: " + c.host + "\r\n" + test::authorization(harness.secret) +
                             "Content-Length: " + std::to_string(body.size() + (c.status == 200 ? 0 : 1000)) +
                             "\r\n\r\n";
    auto reply = whileServing([&] {
      test::Request request(port, head, body);
      return request.finish(5s);
    });
    ASSERT_TRUE(reply) << c.host << ": no answer while the body is unfinished";
    EXPECT_EQ(reply->status, c.status) << c.host;
  }
  EXPECT_EQ(harness.target.scripts, 2);
}

// The owner's own request must arrive in time too: headers that trickle in, or a body that stops,
// lose the connection at their bound, while a slow but steady body is still taken.
TEST(HarnessSecret, RequestsMustArriveWithinTheirTimeBounds) {
  auto limits = ControlServer::defaultLimits();
  limits.headerTimeout = 300ms;
  limits.bodyTimeout = 300ms;
  limits.minBodyRate = 200;
  ListeningHarness harness(limits);
  ASSERT_TRUE(harness.server);
  const int port = harness.port();

  test::Request trickling(port, "POST /js HTTP/1.1\r\nHost: 127.0.0.1:", "");
  test::Request stopped(port, test::head({port, harness.secret}, "/js", 200), "{\"code\":");
  auto closed = whileServing([&] {
    std::vector<bool> ends;
    auto start = std::chrono::steady_clock::now();
    // A byte every 100 ms keeps the headers coming, but never whole.
    while (std::chrono::steady_clock::now() - start < 1500ms) {
      trickling.send("1");
      std::this_thread::sleep_for(100ms);
    }
    ends.push_back(!trickling.finish(3s).has_value());
    ends.push_back(!stopped.finish(3s).has_value());
    return ends;
  });
  EXPECT_EQ(closed, (std::vector<bool>{true, true})) << "slow requests are closed without an answer";
  EXPECT_TRUE(dispatch::runMainUntil([&] { return harness.server->openConnections() == 0; }, 5s));

  // 300 bytes at 20 bytes every 50 ms (400 a second) take longer than the 0.3 s of the bound's
  // base, and arrive within it once their length (at 200 a second) is counted.
  const std::string code = "return '" + std::string(282, 'x') + "'";
  const std::string body = json({{"code", code}}).dump();
  auto steady = whileServing([&] {
    test::Request request(port, test::head({port, harness.secret}, "/js", body.size()), "");
    for (std::size_t at = 0; at < body.size(); at += 20) {
      request.send(body.substr(at, 20));
      std::this_thread::sleep_for(50ms);
    }
    return request.finish(5s);
  });
  ASSERT_TRUE(steady);
  EXPECT_EQ(steady->object(), json({{"ok", true}, {"value", code}}));
}

}  // namespace tarvo::harness
