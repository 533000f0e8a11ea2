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
