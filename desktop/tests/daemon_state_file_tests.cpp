/*
 * Exercises the daemon's state file from both ends: the daemon functions write and remove it in a
 * temporary home, and the desktop functions read it back. The path given to the writer is the one
 * the reader finds through the home, so both must agree on daemon.json. Removal depends on the pid
 * stored in the file, not on who calls.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "daemon_state.h"
#include "tarvo/desktop/desktop_home.h"
#include "test_home.h"

using namespace tarvo;

namespace {

nlohmann::json readJSON(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  return nlohmann::json::parse(text.str(), nullptr, false);
}

}  // namespace

TEST(DaemonStateFile, WritesAPrivateSchemaOneRecordThatReadsAsAlive) {
  test::TemporaryHome home;
  auto file = home.path / "daemon.json";
  // An existing file supplies the inode number that the rewritten file must not share.
  home.write("daemon.json", "old");
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);

  ASSERT_TRUE(daemon::writeDaemonState(file, {7668, "/srv/runtime", false, 7668}));
  auto record = readJSON(file);
  EXPECT_EQ(record["schema"], 1);
  EXPECT_EQ(record["pid"], getpid());
  EXPECT_EQ(record["runtimePort"], 7668);
  EXPECT_EQ(record["activeRuntimeDir"], "/srv/runtime");
  EXPECT_EQ(record["bootstrapping"], false);
  EXPECT_EQ(record["bridgePort"], 7668);
  EXPECT_TRUE(daemonAlive(record));
  EXPECT_TRUE(readDaemonState());

  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, never written in place";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path), {}), 1) << "no temporary file left";
}

TEST(DaemonStateFile, RemovesTheFileOnlyWhileItNamesThisProcess) {
  test::TemporaryHome home;
  auto file = home.path / "daemon.json";
  // The neighbouring pid is enough to differ from this process; no such process has to run.
  home.write("daemon.json", nlohmann::json{{"schema", 1}, {"pid", getpid() + 1}}.dump());
  daemon::removeDaemonStateIfOurs(file);
  EXPECT_TRUE(std::filesystem::exists(file)) << "another daemon's file stays";
  ASSERT_TRUE(daemon::writeDaemonState(file, {}));
  daemon::removeDaemonStateIfOurs(file);
  EXPECT_FALSE(std::filesystem::exists(file));
}
