// The tool probe and install with stand-in shells and tools written by the test.

#include "tarvo/dispatch/queue.h"
#include "tarvo/product/cli/command_line_tool.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

namespace tarvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A folder of executable scripts that goes with the test.
class Scripts {
 public:
  Scripts() {
    // mkdtemp writes the chosen name over the X's in place, so it needs a string it can change.
    std::string pattern = (fs::temp_directory_path() / "tarvo-cli-XXXXXX").string();
    folder = mkdtemp(pattern.data());
  }
  ~Scripts() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::string write(const std::string& name, const std::string& body) const {
    auto path = folder / name;
    // The stream is a temporary that closes at the end of this statement. A script still open for
    // writing could not be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  fs::path folder;
};

// Processes of the group that are still alive (zombies waiting for their parent do not count).
int liveMembers(pid_t group) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are not processes, and processes that ended meanwhile, yield no line and are
    // skipped.
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold spaces or ")", so fields are
    // counted from the last one. In "12 (a) b) S 1 77" the rest reads state S, parent 1, group 77.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, pgrp = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group &&
        state != 'Z')
      ++count;
  }
  return count;
}

TEST(ToolProbe, ChoosesTheShellFlag) {
  EXPECT_EQ(ToolProbe::shellFlag("/bin/zsh"), "-i");
  EXPECT_EQ(ToolProbe::shellFlag("/usr/bin/bash"), "-i");
  EXPECT_EQ(ToolProbe::shellFlag("/usr/local/bin/fish"), "-l");
  EXPECT_EQ(ToolProbe::shellFlag("/bin/sh"), "-l");
}

// The first call starts the shell and the other two join its queue. The marker file then shows
// from outside that the shell ran once and with which flag.
TEST(ToolProbe, ThreeCallsShareOneProbeAnd42MeansOffer) {
  Scripts scripts;
  auto marker = scripts.folder / "runs";
  // Records each run and that standard input is not a terminal.
  auto shell = scripts.write("shell", "echo \"$1 $2\" >> " + marker.string() + "\n[ -t 0 ] && exit 1\nexit 42");
  ToolProbe probe({[shell] { return std::optional<std::string>(shell); }, 10s});
  std::vector<bool> answers;
  for (int i = 0; i < 3; ++i) probe.offer([&](bool offer) { answers.push_back(offer); });
  // The replies arrive from the exit watch, which needs the main loop.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return answers.size() == 3; }, 20s));
  EXPECT_EQ(answers, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(probe.probesStarted(), 1);
  std::ifstream runs(marker);
  std::string line;
  ASSERT_TRUE(std::getline(runs, line));
  // The script's path ends in "/shell", neither zsh nor bash, hence "-l".
  EXPECT_EQ(line, "-l -c");
  EXPECT_FALSE(std::getline(runs, line));

  // Kept for the process; an install turns it off.
  bool again = false;
  // The stored answer is given inside the call, so it can be checked without running the loop.
  probe.offer([&](bool offer) { again = offer; });
  EXPECT_TRUE(again);
  probe.installed();
  probe.offer([&](bool offer) { again = offer; });
  EXPECT_FALSE(again);
  EXPECT_EQ(probe.probesStarted(), 1);
}

// Covers a command that is found, a failing shell, one ended by a signal, one that hangs past the
// 500 ms limit and one that cannot be started.
TEST(ToolProbe, AnythingButExit42AnswersFalse) {
  Scripts scripts;
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {{"found", "exit 0"}, {"broken", "exit 1"}, {"killed", "kill -9 $$"}, {"hangs", "exec sleep 30"}};
  for (const auto& c : cases) {
    auto shell = scripts.write(c.name, c.body);
    // A new probe for each case, because a probe keeps its first answer.
    ToolProbe probe({[shell] { return std::optional<std::string>(shell); }, 500ms});
    std::optional<bool> answer;
    probe.offer([&](bool offer) { answer = offer; });
    ASSERT_TRUE(dispatch::runMainUntil([&] { return answer.has_value(); }, 20s)) << c.name;
    EXPECT_FALSE(*answer) << c.name;
  }
  ToolProbe missing({[] { return std::optional<std::string>("/nonexistent/shell"); }, 1s});
  std::optional<bool> answer;
  missing.offer([&](bool offer) { answer = offer; });
  // No loop is needed here: a failed start answers before offer() returns.
  EXPECT_EQ(answer, false);
}

// The install against a fake daemon state and tool.
class InstallTest : public ::testing::Test {
 protected:
  CommandLineTool make(const std::string& tool, std::chrono::milliseconds limit = 10s) {
    CommandLineToolConfig config;
    config.toolPath = tool;
    // Reads the fixture's member at each install, so a test can change the daemon after the tool
    // was made.
    config.daemonState = [this] { return daemon; };
    config.installTimeout = limit;
    config.probe = &probe;
    // Returned as a temporary and so built directly in the caller's variable. That matters because
    // the tool stores its own address and cannot be copied or moved.
    return CommandLineTool(std::move(config));
  }

  BridgeAnswer install(CommandLineTool& tool) {
    std::optional<BridgeAnswer> answer;
    tool.install([&](BridgeAnswer a) { answer = std::move(a); });
    // An install refused early has answered already, and the condition then holds at once.
    EXPECT_TRUE(dispatch::runMainUntil([&] { return answer.has_value(); }, 30s));
    return answer.value_or(BridgeAnswer::failure("no answer"));
  }

  Scripts scripts;
  std::optional<nlohmann::json> daemon = nlohmann::json{{"pid", 4242}, {"bridgePort", 7001}};
  // This shell would also lead to false, so a test that wants to prove no probe ran must look at
  // probesStarted().
  ToolProbe probe{{[] { return std::optional<std::string>("/bin/false"); }, 5s}};
};

// The tool writes its arguments to a file, which shows that both numbers of the daemon state reach
// it as text in the expected order.
TEST_F(InstallTest, PassesTheDaemonAndTurnsTheOfferOff) {
  auto args = scripts.folder / "args";
  auto tool = make(scripts.write("tool", "echo \"$@\" > " + args.string()));
  auto answer = install(tool);
  ASSERT_TRUE(answer.ok()) << *answer.error;
  EXPECT_EQ(answer.result, nlohmann::json({{"persistentDaemon", true}}));
  std::string line;
  std::getline(std::ifstream(args), line);
  EXPECT_EQ(line, "cli install --handoff-pid 4242 --port 7001");
  std::optional<bool> offer;
  probe.offer([&](bool o) { offer = o; });
  EXPECT_EQ(offer, false);
  // The install alone settled the answer, without a shell being asked.
  EXPECT_EQ(probe.probesStarted(), 0);
}

TEST_F(InstallTest, FailuresCarryTheToolsOutput) {
  auto failing = make(scripts.write("tool", "echo 'no permission' >&2\nexit 1"));
  // Standard error is captured with standard output, and the final newline is kept in the message.
  EXPECT_EQ(install(failing).error, std::string(cli_error::installFailed) + "no permission\n");

  // The octal escapes print the bytes 0xFF 0xFE, which are not UTF-8, so a fixed text replaces the
  // output.
  auto garbled = make(scripts.write("garbled", "printf '\\377\\376'\nexit 1"));
  EXPECT_EQ(install(garbled).error, std::string(cli_error::installFailed) + "command failed");

  auto missing = make((scripts.folder / "missing").string());
  auto answer = install(missing);
  ASSERT_TRUE(answer.error);
  // Only the prefix is compared, because the rest is the system's launch error.
  EXPECT_EQ(answer.error->rfind(cli_error::installFailed, 0), 0u);

  daemon.reset();
  // The same tool is now refused before it runs, and without the install prefix.
  EXPECT_EQ(install(failing).error, cli_error::daemonNotReady);
}

TEST_F(InstallTest, TimeLimitKillsTheWholeProcessGroup) {
  auto pids = scripts.folder / "pids";
  // A helper in the background and the tool itself both outlive the limit.
  auto tool = make(scripts.write("slow", "sleep 60 &\necho $! > " + pids.string() + "\nexec sleep 60"), 500ms);
  std::optional<BridgeAnswer> answer;
  tool.install([&](BridgeAnswer a) { answer = std::move(a); });
  // The command is listed as soon as install() returns. The tool leads its own process group, so
  // its pid is also the group's id.
  ASSERT_EQ(tool.commands().running().size(), 1u);
  const pid_t group = tool.commands().running()[0];
  ASSERT_TRUE(dispatch::runMainUntil([&] { return answer.has_value(); }, 30s));
  EXPECT_EQ(answer->error, std::string(cli_error::installFailed) + "command timed out");
  // The entry is gone by the time the answer arrives, because the runner removes it before calling
  // the completion.
  EXPECT_TRUE(tool.commands().running().empty());
  // The orphaned helper is reaped by whoever inherits it; it must be dead already.
  EXPECT_TRUE(dispatch::runMainUntil([&] { return liveMembers(group) == 0; }, 5s));
}

}  // namespace
}  // namespace tarvo
