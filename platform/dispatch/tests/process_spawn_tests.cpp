/*
 * Starts short shell scripts through spawnProcess and checks what the child sees: its descriptors,
 * its process group and its exit code. runScript ties the steps together: it hands the child the
 * write end of a pipe, lets a ProcessWatch deliver the exit while the main queue runs, then reads
 * the output to its end. The null device test needs no pipe, so it spawns and watches by itself.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>

#include "tarvo/dispatch/process_spawn.h"
#include "tarvo/dispatch/process_watch.h"
#include "tarvo/dispatch/queue.h"

using namespace std::chrono_literals;
using namespace tarvo::dispatch;

namespace {

// Runs a shell script to its end and answers its exit and what it wrote to the pipe.
struct ScriptRun {
  std::optional<ProcessExit> exit;
  std::string output;
};

ScriptRun runScript(const std::string& script, bool ownProcessGroup = false) {
  int pipe[2];
  EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  // The read loop below ends at end of file, which comes only when no write end is open, so our
  // copy must be closed once the child has its own.
  Spawned child = spawnProcess({{"/bin/sh", "-c", script}, pipe[1], ownProcessGroup});
  ::close(pipe[1]);
  ScriptRun run;
  EXPECT_TRUE(child.started()) << child.error;
  if (child.started()) {
    ProcessWatch watch(child.pid, [&](const ProcessExit& e) { run.exit = e; });
    EXPECT_TRUE(runMainUntil([&] { return run.exit.has_value(); }, 10s));
  }
  // Reading starts after the exit, so a script has to write less than the pipe holds: a child
  // blocked on a full pipe would run into the 10 s limit.
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<size_t>(n));
  ::close(pipe[0]);
  return run;
}

}  // namespace

TEST(ProcessSpawn, StartsTheProgramWithOutputAndErrorOnTheDescriptorAndNoInput) {
  // Standard input is the null device: reading it ends at once.
  ScriptRun run = runScript("echo out; echo err >&2; if read line; then echo read; else echo eof; fi; exit 3");
  ASSERT_TRUE(run.exit);
  EXPECT_TRUE(run.exit->reaped);
  ASSERT_TRUE(run.exit->exited());
  EXPECT_EQ(run.exit->exitCode(), 3);
  EXPECT_EQ(run.output, "out\nerr\neof\n");
}

TEST(ProcessSpawn, OwnProcessGroupIsLedByTheChild) {
  // The fifth field of /proc/PID/stat is the process group.
  ScriptRun own = runScript("set -- $(cat /proc/$$/stat); echo $5; echo $$", true);
  ASSERT_TRUE(own.exit && own.exit->exited());
  auto lines = own.output;
  // The output is the group, then the child's number: for "4711\n4711\n" the split is at 4, and
  // "4711" plus a line end equals the rest.
  auto split = lines.find('\n');
  ASSERT_NE(split, std::string::npos) << lines;
  EXPECT_EQ(lines.substr(0, split) + "\n", lines.substr(split + 1)) << "the group is the child's own";

  ScriptRun shared = runScript("set -- $(cat /proc/$$/stat); echo $5");
  ASSERT_TRUE(shared.exit && shared.exit->exited());
  EXPECT_EQ(shared.output, std::to_string(getpgrp()) + "\n") << "without it the child stays in ours";
}

TEST(ProcessSpawn, AProgramThatCannotStartSaysWhy) {
  // The second request has no arguments at all, so there is not even a program name to try.
  for (const SpawnRequest& request : {SpawnRequest{{"/nonexistent/tarvo-program"}}, SpawnRequest{}}) {
    Spawned child = spawnProcess(request);
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.pid, 0);
    EXPECT_FALSE(child.error.empty());
  }
}

TEST(ProcessSpawn, WithoutADescriptorOutputGoesToTheNullDevice) {
  // The exit code names the descriptor that is wrong: 11 means that standard output is not the
  // null device.
  Spawned child = spawnProcess(
      {{"/bin/sh", "-c",
        "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit $((fd + 10)); done"}});
  ASSERT_TRUE(child.started()) << child.error;
  std::optional<ProcessExit> exit;
  ProcessWatch watch(child.pid, [&](const ProcessExit& e) { exit = e; });
  ASSERT_TRUE(runMainUntil([&] { return exit.has_value(); }, 10s));
  ASSERT_TRUE(exit->exited());
  EXPECT_EQ(exit->exitCode(), 0);
}
