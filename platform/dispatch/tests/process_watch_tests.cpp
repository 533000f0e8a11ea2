/*
 * Forks children that exit or are killed and checks what ProcessWatch reports through its
 * callback, which arrives while runMainUntil runs the main queue. The tests also settle who
 * collects the exit status: the watch by default, the caller when the last constructor argument is
 * false.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "tarvo/dispatch/process_watch.h"
#include "tarvo/dispatch/queue.h"

using namespace std::chrono_literals;
using namespace tarvo::dispatch;

namespace {

pid_t childThatExits(int code, std::chrono::milliseconds after) {
  pid_t pid = fork();
  if (pid == 0) {
    usleep(static_cast<useconds_t>(after.count() * 1000));
    _exit(code);
  }
  return pid;
}

}  // namespace

TEST(ProcessWatch, ReportsAChildsExitStatusAndReapsIt) {
  struct Case {
    int code;
    std::chrono::milliseconds after;
  };
  // 0 and 255 are the ends of the range an exit status can hold; the delays let a child end before
  // or after the watch is set up.
  for (Case c : {Case{0, 0ms}, Case{3, 20ms}, Case{255, 5ms}}) {
    pid_t pid = childThatExits(c.code, c.after);
    ASSERT_GT(pid, 0);
    std::optional<ProcessExit> exit;
    ProcessWatch watch(pid, [&](const ProcessExit& e) { exit = e; });
    ASSERT_TRUE(watch.valid());
    ASSERT_TRUE(runMainUntil([&] { return exit.has_value(); }, 5s));
    EXPECT_EQ(exit->pid, pid);
    EXPECT_TRUE(exit->reaped);
    EXPECT_TRUE(exit->exited());
    EXPECT_EQ(exit->exitCode(), c.code);
    // With its status collected the process is no child of ours any more, so waitpid fails instead
    // of answering 0 for one still running.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "the watch reaps the child";
  }
}

TEST(ProcessWatch, ReportsTheSignalThatEndedAChild) {
  pid_t pid = fork();
  if (pid == 0) {
    // The child sleeps until a signal comes, so SIGKILL is what ends it, not an exit of its own.
    pause();
    _exit(0);
  }
  std::optional<ProcessExit> exit;
  ProcessWatch watch(pid, [&](const ProcessExit& e) { exit = e; });
  kill(pid, SIGKILL);
  ASSERT_TRUE(runMainUntil([&] { return exit.has_value(); }, 5s));
  EXPECT_TRUE(exit->signaled());
  EXPECT_EQ(exit->signal(), SIGKILL);
  EXPECT_FALSE(exit->exited());
}

TEST(ProcessWatch, WithoutReapingLeavesTheStatusToTheCaller) {
  pid_t pid = childThatExits(4, 0ms);
  std::optional<ProcessExit> exit;
  ProcessWatch watch(
      pid, [&](const ProcessExit& e) { exit = e; }, false);
  ASSERT_TRUE(runMainUntil([&] { return exit.has_value(); }, 5s));
  EXPECT_FALSE(exit->reaped);
  int status = 0;
  // This succeeds only if the watch left the ended child uncollected.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 4);
}

TEST(ProcessWatch, AProcessAlreadyReapedCannotBeWatched) {
  pid_t pid = childThatExits(0, 0ms);
  // Collecting the status first frees the process number, which is why the watch then finds no
  // such process.
  waitpid(pid, nullptr, 0);
  ProcessWatch watch(pid, [](const ProcessExit&) {});
  EXPECT_FALSE(watch.valid());
  EXPECT_EQ(watch.error(), ESRCH);
}
