/*
 * Drives a DesktopRuntime against a fake daemon program inside a temporary home folder.
 * Environment variables choose how the fake behaves, and files in the home carry the rest: its
 * state in daemon.json, a line for each launch in "launches", and a "go" file that lets a
 * bootstrapping fake continue. Completions run on the test's own thread, either inside start() or
 * while runMainUntil turns the main context, so a plain counter can record their order. The last
 * test leaves the daemon out and checks how a taken port is swapped in an argument list.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>

#include "tarvo/desktop/desktop_runtime.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/timer.h"
#include "test_home.h"

using namespace std::chrono_literals;
using namespace tarvo;
using tarvo::dispatch::runMainUntil;

namespace {

// What one completion received. An order of 0 means it was never called; the first completion
// called in a test gets 1.
struct Outcome {
  std::optional<std::string> url;
  std::optional<std::string> error;
  int order = 0;
};

class DesktopRuntimeTest : public ::testing::Test {
 protected:
  // The mode travels through this process's environment, which a launched daemon inherits, so it
  // applies to whatever is launched next rather than to this runtime alone. The login agent file
  // named here is never created, which leaves the runtime to launch the daemon itself.
  std::shared_ptr<DesktopRuntime> makeRuntime(const char* mode, std::filesystem::path executable = FAKE_DAEMON) {
    setenv("FAKE_DAEMON_MODE", mode, 1);
    DesktopRuntimeConfig config;
    config.daemonExecutable = std::move(executable);
    config.daemonArguments = {"serve", "--quiet", "--port", "7668", "--exit-when-unused"};
    config.loginAgentFile = home.path / "no-login-agent";
    config.loginAgentGrace = 300ms;
    return std::make_shared<DesktopRuntime>(config);
  }

  // The completion holds a reference to the outcome and to the fixture, so the outcome must
  // outlive the runtime's use of it, or the runtime must be closed first.
  DesktopRuntime::Completion recordInto(Outcome& outcome) {
    return [this, &outcome](std::optional<std::string> url, std::optional<std::string> error) {
      outcome.url = std::move(url);
      outcome.error = std::move(error);
      outcome.order = ++calls;
    };
  }

  // Counts lines, since the fake adds one per launch. Before any launch the file is missing, the
  // stream fails to open and the answer is 0.
  int launches() const {
    std::ifstream in(home.path / "launches");
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  test::TemporaryHome home;
  // Shared by all runtimes of one test and never reset within it, so a later wait must expect the
  // running total: 2 for the second completion, even on a new runtime.
  int calls = 0;
};

}  // namespace

TEST_F(DesktopRuntimeTest, TwoStartsBeforeReadinessShareOneDaemonAndTheSameURL) {
  auto runtime = makeRuntime("ready");
  Outcome first, second;
  runtime->start(recordInto(first));
  runtime->start(recordInto(second));
  // The main context has not turned since the first start, so neither completion can have been
  // settled by a watch event yet.
  EXPECT_EQ(runtime->pendingCompletions(), 2u);
  ASSERT_TRUE(runMainUntil([&] { return calls == 2; }, 10s));
  EXPECT_EQ(first.url, "http://127.0.0.1:7668");
  EXPECT_EQ(second.url, first.url);
  EXPECT_FALSE(first.error);
  EXPECT_EQ(first.order, 1);
  EXPECT_EQ(second.order, 2);
  EXPECT_EQ(launches(), 1);
  // Once everything is settled the runtime stops watching the state file.
  EXPECT_FALSE(runtime->watching());

  std::ifstream in(home.path / "launches");
  std::string arguments;
  std::getline(in, arguments);
  EXPECT_EQ(arguments, "serve --quiet --port 7668 --exit-when-unused");

  // A later start finds the daemon ready and answers at once, starting nothing.
  Outcome third;
  runtime->start(recordInto(third));
  // There is no runMainUntil before this check, so the completion must have run inside start()
  // itself.
  EXPECT_EQ(third.url, first.url);
  EXPECT_EQ(launches(), 1);
}

TEST_F(DesktopRuntimeTest, BootstrappingNeverErrorsAndTheURLArrivesWhenTheFileIsRewrittenInPlace) {
  auto runtime = makeRuntime("bootstrap");
  Outcome outcome;
  runtime->start(recordInto(outcome));
  ASSERT_TRUE(runMainUntil([&] { return std::filesystem::exists(home.path / "daemon.json"); }, 10s));
  // The inode tells a rewrite in place from a new file renamed over the old one, which would have
  // another inode number.
  struct stat before {};
  ASSERT_EQ(stat((home.path / "daemon.json").c_str(), &before), 0);
  // Reading the state is all a watch event does: a bootstrapping state settles nothing.
  runtime->readRuntime();
  EXPECT_EQ(calls, 0) << "a bootstrapping daemon is waited for, never an error";
  ASSERT_TRUE(runtime->readyURL() == std::nullopt);

  // Releases the fake from its bootstrapping state; the URL must then arrive through the runtime's
  // watch, with no call from the test.
  home.write("go", "");
  ASSERT_TRUE(runMainUntil([&] { return calls == 1; }, 10s));
  EXPECT_EQ(outcome.url, "http://127.0.0.1:7668");
  EXPECT_FALSE(outcome.error);
  struct stat after {};
  ASSERT_EQ(stat((home.path / "daemon.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the fixture must rewrite the file in place";
}

TEST_F(DesktopRuntimeTest, ADaemonThatExitsEarlyIsReportedWithItsStatus) {
  // Must be set before start(), because the child gets its copy of the environment at launch. The
  // 3 comes back in the parentheses of the error below.
  setenv("FAKE_DAEMON_STATUS", "3", 1);
  auto runtime = makeRuntime("exit");
  Outcome outcome;
  runtime->start(recordInto(outcome));
  ASSERT_TRUE(runMainUntil([&] { return calls == 1; }, 10s));
  EXPECT_FALSE(outcome.url);
  EXPECT_EQ(outcome.error, "bundled daemon exited before readiness (3)");

  // The exited daemon is replaced by the next start.
  setenv("FAKE_DAEMON_MODE", "ready", 1);
  Outcome retry;
  runtime->start(recordInto(retry));
  ASSERT_TRUE(runMainUntil([&] { return calls == 2; }, 10s));
  EXPECT_EQ(retry.url, "http://127.0.0.1:7668");
  EXPECT_EQ(launches(), 2);
}

TEST_F(DesktopRuntimeTest, FailuresThatSettleWithAnError) {
  {
    auto runtime = makeRuntime("noruntime");
    Outcome outcome;
    runtime->start(recordInto(outcome));
    ASSERT_TRUE(runMainUntil([&] { return calls == 1; }, 10s));
    EXPECT_EQ(outcome.error, "no active runtime installed; run `tarvo runtime install`, then reopen this window");
  }
  // A state file left by the first block could be read by the next runtime. Removing an absent
  // file is not an error, so this holds either way.
  std::filesystem::remove(home.path / "daemon.json");
  {
    auto runtime = makeRuntime("ready", home.path / "absent-daemon");
    Outcome outcome;
    runtime->start(recordInto(outcome));
    // Checked without turning the main context; the count is 2 because the first block already
    // used 1.
    EXPECT_EQ(calls, 2) << "a launch failure settles at once";
    EXPECT_EQ(outcome.error, std::string(std::strerror(ENOENT)));
    EXPECT_FALSE(runtime->childPid());
  }
  {
    // The home directory cannot be made: a file stands where a parent folder should be.
    home.write("blocker", "");
    // Making a folder below a regular file fails with ENOTDIR, whatever the user's permissions.
    setenv("TARVO_HOME", (home.path / "blocker/home").c_str(), 1);
    auto runtime = makeRuntime("ready");
    Outcome outcome;
    runtime->start(recordInto(outcome));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(outcome.error, std::string(std::strerror(ENOTDIR)));
    setenv("TARVO_HOME", home.path.c_str(), 1);
  }
}

TEST_F(DesktopRuntimeTest, CreatesAMissingHomeDirectoryPrivately) {
  // Both levels are missing, so the check covers the parent as well as the home itself.
  setenv("TARVO_HOME", (home.path / "a/b").c_str(), 1);
  auto runtime = makeRuntime("port");
  setenv("FAKE_DAEMON_PORT", "0", 1);
  Outcome outcome;
  runtime->start(recordInto(outcome));
  for (const char* dir : {"a", "a/b"}) {
    struct stat info {};
    ASSERT_EQ(stat((home.path / dir).c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves only the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
  runtime->close();
  setenv("TARVO_HOME", home.path.c_str(), 1);
  unsetenv("FAKE_DAEMON_PORT");
}

TEST_F(DesktopRuntimeTest, PortsOutsideTheRangeKeepWaitingWithoutAnError) {
  // The nearest values on either side of the valid ports, 1 to 65535.
  for (const char* port : {"0", "65536"}) {
    // Without this the second round's wait would end at once on the first round's file, before the
    // new daemon had written port 65536.
    std::filesystem::remove(home.path / "daemon.json");
    setenv("FAKE_DAEMON_PORT", port, 1);
    auto runtime = makeRuntime("port");
    Outcome outcome;
    runtime->start(recordInto(outcome));
    ASSERT_TRUE(runMainUntil([&] { return std::filesystem::exists(home.path / "daemon.json"); }, 10s));
    runtime->readRuntime();
    EXPECT_EQ(calls, 0) << port;
    EXPECT_TRUE(runtime->watching());
    // Drops the waiting completion while the outcome it refers to is still in scope.
    runtime->close();
    EXPECT_EQ(runtime->pendingCompletions(), 0u);
    EXPECT_FALSE(runtime->watching());
  }
  unsetenv("FAKE_DAEMON_PORT");
}

TEST_F(DesktopRuntimeTest, WithALoginAgentNothingIsStartedAndTheLateCheckOnlyFiresWhenStillWaiting) {
  // The file's presence alone makes the runtime leave launching to the agent; its content is
  // empty.
  home.write("agent.service", "");
  auto configure = [&] {
    DesktopRuntimeConfig config;
    config.daemonExecutable = FAKE_DAEMON;
    config.loginAgentFile = home.path / "agent.service";
    config.loginAgentGrace = 300ms;
    return std::make_shared<DesktopRuntime>(config);
  };
  {
    auto runtime = configure();
    Outcome outcome;
    runtime->start(recordInto(outcome));
    // No state file is ever written here, so the 300 ms grace runs out and the late check settles
    // the start.
    ASSERT_TRUE(runMainUntil([&] { return calls == 1; }, 10s));
    EXPECT_EQ(outcome.error, "the installed Tarvo daemon did not become ready");
    EXPECT_EQ(launches(), 0);
  }
  {
    auto runtime = configure();
    Outcome outcome;
    runtime->start(recordInto(outcome));
    // The agent's daemon becomes ready within the grace period.
    home.write("daemon.json", nlohmann::json{{"schema", 1},
                                             {"pid", getpid()},
                                             {"heartbeatAt", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 std::chrono::system_clock::now().time_since_epoch())
                                                                 .count()},
                                             {"runtimePort", 7700},
                                             {"activeRuntimeDir", "/srv"},
                                             {"bootstrapping", false}}
                                  .dump());
    // The state names this test's own process, which is alive, with a heartbeat of the current
    // time in milliseconds.
    ASSERT_TRUE(runMainUntil([&] { return calls == 2; }, 10s));
    EXPECT_EQ(outcome.url, "http://127.0.0.1:7700");
    // A timer of the same grace started now fires after the late check has had its turn.
    bool lateCheckDue = false;
    auto sentinel = dispatch::Timer::once(300ms, [&] { lateCheckDue = true; });
    ASSERT_TRUE(runMainUntil([&] { return lateCheckDue; }, 10s));
    EXPECT_EQ(calls, 2) << "the late check does nothing after settling";
    EXPECT_EQ(launches(), 0);
  }
}

TEST_F(DesktopRuntimeTest, CloseDropsPendingCompletionsWithoutCallingThem) {
  auto runtime = makeRuntime("bootstrap");
  Outcome outcome;
  runtime->start(recordInto(outcome));
  ASSERT_TRUE(runtime->childPid());
  runtime->close();
  home.write("go", "");
  // The daemon goes on to readiness; closed, nothing watches the state any more, so its
  // readiness reaches no completion.
  EXPECT_FALSE(runtime->watching());
  // readyURL() works without the watch, so it can show that the daemon, which outlives close(),
  // has become ready.
  ASSERT_TRUE(runMainUntil([&] { return runtime->readyURL().has_value(); }, 10s));
  runtime->readRuntime();
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(runtime->childPid());
}

namespace {

// A loopback socket listening on a port the system chose, held while it lives.
struct HeldPort {
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address is bound with port 0, which asks the system to choose; getsockname then fills in
    // the real number. If a step fails, port stays 0, which the test checks first.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
  }
  ~HeldPort() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

}  // namespace

// Another user's daemon on the usual port: this user's daemon is told another port, and the user
// hears which port was taken and which one serves instead.
TEST(RuntimePort, ATakenPortIsMovedToAFreeOneAndSaidSo) {
  HeldPort taken;
  ASSERT_NE(taken.port, 0);
  std::vector<std::string> arguments{"serve", "--quiet", "--port", std::to_string(taken.port), "--exit-when-unused"};
  auto said = moveRuntimePortWhenTaken(arguments);
  ASSERT_TRUE(said);
  // The port is the fourth argument, right after "--port", and is rewritten in place.
  const int moved = std::stoi(arguments[3]);
  EXPECT_NE(moved, taken.port);
  EXPECT_EQ(*said, "port " + std::to_string(taken.port) + " is taken: the runtime page is served on port " +
                       std::to_string(moved) + " instead");
  EXPECT_EQ((std::vector<std::string>{arguments[0], arguments[1], arguments[2], arguments[4]}),
            (std::vector<std::string>{"serve", "--quiet", "--port", "--exit-when-unused"}));
  // A free port stays as it is, and nothing is said.
  auto before = arguments;
  // The first call must leave nothing listening on the port it picked, or this second call would
  // move it again.
  EXPECT_FALSE(moveRuntimePortWhenTaken(arguments));
  EXPECT_EQ(arguments, before);
}
