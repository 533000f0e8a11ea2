/*
 * Checks how the desktop reads what daemons leave on disk: whether a record counts as alive, where
 * the home folder lies, which dev bridge ports are usable and which bridge port wins. Most tests
 * start from one valid record and spoil a single field, so a failure points at the rule for that
 * field. Those that read files put them in a temporary home, which the functions under test find
 * through TARVO_HOME. The port choice works on plain values and needs no files.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "tarvo/desktop/desktop_home.h"
#include "test_home.h"

using nlohmann::json;
using namespace tarvo;

namespace {

// Milliseconds since 1970 by the wall clock, the unit and origin of heartbeatAt. A steady clock
// would not do, as its origin is unspecified.
double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gives a pid that has just ended. The child leaves through _exit, so it runs none of the test
// program's exit handlers, and waitpid reaps it, because an unreaped child would still exist as a
// process.
pid_t gonePid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// The smallest record that passes: this process is certain to be running and the heartbeat is
// taken at the call.
json liveRecord() { return {{"schema", 1}, {"pid", getpid()}, {"heartbeatAt", nowMs()}}; }

}  // namespace

TEST(DaemonAlive, AcceptsOnlyALiveRecentSchemaOneRecord) {
  struct Case {
    const char* name;
    // A function rather than a value, so that the heartbeat is stamped when the case runs, not
    // when the table is built.
    std::function<json()> record;
    bool alive;
  };
  const Case cases[] = {
      {"live record", [] { return liveRecord(); }, true},
      {"not an object",
       [] {
         return json::array({1, 2});
       },
       false},
      {"schema 2",
       [] {
         auto r = liveRecord();
         r["schema"] = 2;
         return r;
       },
       false},
      {"schema missing",
       [] {
         auto r = liveRecord();
         r.erase("schema");
         return r;
       },
       false},
      {"pid 1",
       [] {
         auto r = liveRecord();
         r["pid"] = 1;
         return r;
       },
       false},
      {"pid missing",
       [] {
         auto r = liveRecord();
         r.erase("pid");
         return r;
       },
       false},
      {"pid of a gone process",
       [] {
         auto r = liveRecord();
         r["pid"] = gonePid();
         return r;
       },
       false},
      {"heartbeat in the future",
       [] {
         auto r = liveRecord();
         r["heartbeatAt"] = nowMs() + 60000;
         return r;
       },
       true},
      {"numbers as text",
       [] {
         // Numeric strings must be accepted as numbers. The cast drops the fraction, so the
         // heartbeat is written as whole milliseconds.
         return json{{"schema", "1"},
                     {"pid", std::to_string(getpid())},
                     {"heartbeatAt", std::to_string(static_cast<long long>(nowMs()))}};
       },
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(daemonAlive(c.record()), c.alive) << c.name;
}

TEST(DaemonAlive, HeartbeatsUpToThirtySecondsOldAreAlive) {
  // A fixed clock makes the limit exact: an age of 30000 ms still passes and 30001 ms fails, with
  // no time lost between stamping and checking.
  const double now = 1.7e12;
  auto at = [&](double heartbeat) {
    auto r = liveRecord();
    r["heartbeatAt"] = heartbeat;
    return r;
  };
  EXPECT_TRUE(daemonAliveAt(at(now - 30000), now));
  EXPECT_FALSE(daemonAliveAt(at(now - 30001), now));
  EXPECT_TRUE(daemonAliveAt(at(now + 5000), now));
  EXPECT_FALSE(daemonAliveAt(at(0), now)) << "no heartbeat reads as 1970";
}

TEST(DaemonState, ReadsOnlyAnAliveParsableStateFile) {
  test::TemporaryHome home;
  EXPECT_FALSE(readDaemonState()) << "missing file";
  home.write("daemon.json", "{not json");
  EXPECT_FALSE(readDaemonState()) << "malformed file";
  // Parsable and complete, but 60 seconds old, so only the heartbeat rule can reject it.
  auto stale = liveRecord();
  stale["heartbeatAt"] = nowMs() - 60000;
  home.write("daemon.json", stale.dump());
  EXPECT_FALSE(readDaemonState()) << "stale heartbeat";
  auto live = liveRecord();
  live["runtimePort"] = 7668;
  home.write("daemon.json", live.dump());
  auto state = readDaemonState();
  // Stops the test here if nothing was read, since the next line dereferences the optional.
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["runtimePort"], 7668);
}

TEST(DesktopHome, JoinsComponentsOntoTarvoHome) {
  test::TemporaryHome home;
  EXPECT_EQ(desktopHomePath(""), home.path);
  EXPECT_EQ(desktopHomePath("daemon.json"), home.path / "daemon.json");
  EXPECT_EQ(desktopHomePath("desktop/window-state.json"), home.path / "desktop/window-state.json");
  // Comes last because it takes away the variable that the checks above rely on; the path then
  // falls back to .tarvo in the user's home.
  unsetenv("TARVO_HOME");
  EXPECT_EQ(desktopHomePath(""), userHomeDirectory() / ".tarvo");
}

TEST(DevBridgePorts, KeepsLiveViteDevEntriesNamedByTheirPort) {
  test::TemporaryHome home;
  EXPECT_TRUE(devBridgePorts().empty()) << "missing folder";

  // Builds an entry that passes every check when stored under its own port, so each file below
  // fails for one reason only.
  auto entry = [](long long port, const char* source = "vite-dev") {
    auto r = liveRecord();
    r["source"] = source;
    r["bridgePort"] = port;
    return r.dump();
  };
  home.write("dev-bridges/7001.json", entry(7002));           // names another port
  home.write("dev-bridges/7003.json", entry(7003));           // kept
  home.write("dev-bridges/7004.json", entry(7004, "other"));  // another source
  home.write("dev-bridges/0.json", entry(0));                 // port 0
  home.write("dev-bridges/65536.json", entry(65536));         // beyond the range
  home.write("dev-bridges/7005.txt", entry(7005));            // not a .json file
  home.write("dev-bridges/7006.json", "{broken");             // malformed
  auto stale = liveRecord();
  stale["heartbeatAt"] = nowMs() - 40000;
  stale["source"] = "vite-dev";
  stale["bridgePort"] = 7007;
  home.write("dev-bridges/7007.json", stale.dump());  // not alive
  home.write("dev-bridges/7008.json", entry(7008));   // kept

  auto ports = devBridgePorts();
  // Directory iteration has no specified order, so the ports are sorted before the comparison.
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<int>{7003, 7008}));
}

TEST(ChooseBridgePort, PinnedThenEnvironmentThenDaemon) {
  using P = std::optional<long long>;
  struct Case {
    const char* name;
    P pinned, daemon, environment;
    std::vector<int> dev;
    std::optional<int> expected;
  };
  // The environment's port beats a valid daemon port only if the dev list holds it: with daemon
  // 7200 and environment 7100, the list {7300, 7100} gives 7100 but {7300} gives 7200. Ports
  // outside 1 to 65535 count as not given, so a pinned 0 falls through to the next choice.
  const Case cases[] = {
      {"pinned wins", 7001, 7200, 7100, {7100}, 7001},
      {"environment not a dev port, daemon port set", {}, 7200, 7100, {7300}, 7200},
      {"environment not a dev port, no daemon port", {}, {}, 7100, {7300}, 7100},
      {"environment is a dev port", {}, 7200, 7100, {7300, 7100}, 7100},
      {"environment equals the daemon port", {}, 7200, 7200, {}, 7200},
      {"invalid pinned 0 is skipped", 0, 7200, {}, {}, 7200},
      {"invalid pinned 65536 is skipped", 65536, {}, 7100, {}, 7100},
      {"invalid daemon port lets the environment win", {}, 65536, 7100, {}, 7100},
      {"nothing valid", 0, 0, 70000, {}, std::nullopt},
      {"nothing given", {}, {}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chooseBridgePort(c.pinned, c.daemon, c.environment, c.dev), c.expected) << c.name;
}
