// The stand-in's `tarvo cli install`: its arguments, the daemon it is handed, and the link it
// puts on the command path.
#include "cli_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "daemon_state.h"
#include "test_home.h"

namespace tarvo::daemon {
namespace {

namespace fs = std::filesystem;

// Each of the two options must be given exactly once, in either order, with nothing else beside
// them. The pid must be above 1 and the port within 1 to 65535: pid 2 with port 1 parses, while
// pid 1, port 0 and port 65536 do not. A number with a letter after it is refused whole, and
// 99999999999 is refused because it does not fit a 32-bit pid.
TEST(CliInstall, TakesExactlyAHandoffPidAndAPort) {
  struct Case {
    std::vector<std::string> arguments;
    bool parses;
  };
  const Case cases[] = {
      {{"--handoff-pid", "4242", "--port", "7668"}, true},
      {{"--port", "1", "--handoff-pid", "2"}, true},
      {{"--handoff-pid", "4242"}, false},
      {{"--port", "7668"}, false},
      {{}, false},
      {{"--handoff-pid", "1", "--port", "7668"}, false},
      {{"--handoff-pid", "4242", "--port", "0"}, false},
      {{"--handoff-pid", "4242", "--port", "65536"}, false},
      {{"--handoff-pid", "-3", "--port", "7668"}, false},
      {{"--handoff-pid", "42x", "--port", "7668"}, false},
      {{"--handoff-pid", "4242", "--port", "7668", "--port", "7669"}, false},
      {{"--handoff-pid", "4242", "--port", "7668", "--force"}, false},
      {{"--handoff-pid", "99999999999", "--port", "7668"}, false},
  };
  for (const auto& c : cases) {
    CliInstallOptions options;
    std::string joined;
    for (const auto& argument : c.arguments) joined += argument + " ";
    EXPECT_EQ(parseCliInstall(c.arguments, options), c.parses) << joined;
  }
  // The table checks only the yes or no, so one good line is read back to show that each number
  // reached its own field.
  CliInstallOptions options;
  ASSERT_TRUE(parseCliInstall({"--handoff-pid", "4242", "--port", "7668"}, options));
  EXPECT_EQ(options.handoffPid, 4242);
  EXPECT_EQ(options.port, 7668);
}

class CliInstallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The command folder is only named here, inside the temporary home. The first install has to
    // create it, which is why the mode of that folder can be checked afterwards.
    bin = home.path / "user" / ".local" / "bin";
    setenv("XDG_BIN_HOME", bin.c_str(), 1);
    self = home.path / "share/tarvo/bin/tarvo";
    fs::create_directories(self.parent_path());
    home.write("share/tarvo/bin/tarvo", "#!/bin/sh\n");
    // The last number is the one the handed port has to equal. The state also holds 7668, so
    // comparing with the wrong port would fail every install here.
    ASSERT_TRUE(writeDaemonState(home.path / "daemon.json", {7668, "/srv/runtime", false, 40123}));
  }
  void TearDown() override { unsetenv("XDG_BIN_HOME"); }

  test::TemporaryHome home;
  fs::path bin, self;
  CliInstallOptions handed{getpid(), 40123};
};

TEST_F(CliInstallRun, LinksTheCommandOnceAndAgainWithoutChange) {
  ASSERT_EQ(cliInstall(handed, self), 0);
  const fs::path link = bin / "tarvo";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), self);
  struct stat folder {};
  ASSERT_EQ(stat(bin.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(cliInstall(handed, self), 0) << "installed already";
  EXPECT_EQ(fs::read_symlink(link), self);
  int entries = 0;
  // Counted after the second install, so anything that either run left beside the link would show.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(bin)) ++entries;
  EXPECT_EQ(entries, 1) << "no temporary link is left behind";

  // A link to another tarvo (an older tree) is replaced.
  fs::remove(link);
  // This target need not exist. It ends in the same share/tarvo/bin/tarvo as the program's own
  // path, unlike /usr/bin/true in the next test, which is left in place.
  fs::create_symlink("/opt/old/share/tarvo/bin/tarvo", link);
  EXPECT_EQ(cliInstall(handed, self), 0);
  EXPECT_EQ(fs::read_symlink(link), self);
}

TEST_F(CliInstallRun, LeavesOtherFilesAloneAndRefusesADaemonItWasNotHanded) {
  fs::create_directories(bin);
  home.write("user/.local/bin/tarvo", "mine");
  EXPECT_EQ(cliInstall(handed, self), 1);
  EXPECT_FALSE(fs::is_symlink(bin / "tarvo")) << "a user's own file is never replaced";
  fs::remove(bin / "tarvo");
  fs::create_symlink("/usr/bin/true", bin / "tarvo");
  EXPECT_EQ(cliInstall(handed, self), 1);
  EXPECT_EQ(fs::read_symlink(bin / "tarvo"), "/usr/bin/true");
  fs::remove(bin / "tarvo");

  // The command path is empty by now, so these refusals come from the daemon check and not from a
  // file in the way. The last line of the test then shows that none of them made a link.
  EXPECT_EQ(cliInstall({getpid(), 40124}, self), 1) << "another bridge port";
  EXPECT_EQ(cliInstall({getppid(), 40123}, self), 1) << "another pid";
  fs::remove(home.path / "daemon.json");
  EXPECT_EQ(cliInstall(handed, self), 1) << "no daemon";
  EXPECT_FALSE(fs::exists(bin / "tarvo"));
}

}  // namespace
}  // namespace tarvo::daemon
