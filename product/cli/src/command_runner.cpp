/*
 * Starts programs and collects their output and exit status without blocking the main thread.
 * run() makes a pipe, spawns the program and files a Command under its pid; from then on the
 * readable watch gathers text, the timer may kill the group, and the exit watch alone finishes the
 * command and calls the completion. Failures before that point are reported directly from run().
 * Destroying the runner kills what still runs and drops those completions uncalled.
 */
#include "tarvo/product/cli/command_runner.h"

#include "tarvo/dispatch/process_spawn.h"
#include "tarvo/dispatch/process_watch.h"
#include "tarvo/dispatch/readable_watch.h"
#include "tarvo/dispatch/timer.h"
#include "tarvo/unicode/utf.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvo {

// Owned by the runner's map. The watches call back into it through a raw or weak pointer, so they
// do not keep it alive.
struct CommandRunner::Command {
  pid_t pid = 0;
  int output = -1;  // read end of the pipe shared by standard output and error
  dispatch::ReadableWatch outputWatch;
  std::string text;
  bool timedOut = false;
  Completion completion;
  dispatch::ProcessWatch exitWatch;
  dispatch::Timer limit;

  ~Command() { closeOutput(); }

  // Reads what the pipe holds now; false at its end.
  bool drain() {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(output, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN means the pipe is empty but still open for writing, so the watch goes on. End of
      // file or another error gives false.
      return n < 0 && errno == EAGAIN;
    }
  }

  void closeOutput() {
    // The watch goes before the descriptor, whose number may be reused once closed. Setting -1
    // afterwards makes a second call harmless, as when the destructor follows a normal exit.
    outputWatch.cancel();
    if (output >= 0) ::close(output);
    output = -1;
  }
};

namespace {

// Whole UTF-8 text without a NUL: what a command's answer must be.
bool validText(const std::string& text) { return unicode::validUtf8(text) && text.find('\0') == std::string::npos; }

}  // namespace

CommandRunner::CommandRunner() : self_(std::make_shared<CommandRunner*>(this)) {}

CommandRunner::~CommandRunner() {
  *self_ = nullptr;
  killAll();
}

void CommandRunner::run(const std::string& path, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds timeout, Completion completion) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  int pipe[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile; an inherited write end
  // would hold the pipe open.
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    completion(false, std::strerror(errno));
    return;
  }
  // Standard input is the null device: a tool that asks a question must not take the terminal.
  // Its own process group lets the time limit kill the tool with whatever it started.
  auto spawned = dispatch::spawnProcess({std::move(argv), pipe[1], true});
  ::close(pipe[1]);
  if (!spawned.started()) {
    ::close(pipe[0]);
    completion(false, spawned.error.empty() ? "command failed" : spawned.error);
    return;
  }
  const pid_t pid = spawned.pid;

  auto command = std::make_shared<Command>();
  command->pid = pid;
  command->output = pipe[0];
  command->completion = std::move(completion);
  ::fcntl(pipe[0], F_SETFL, ::fcntl(pipe[0], F_GETFL) | O_NONBLOCK);
  // The raw pointer is enough because the watch is a member of the Command it points to.
  command->outputWatch = dispatch::ReadableWatch(pipe[0], [raw = command.get()] { return raw->drain(); });
  commands_.emplace(pid, command);

  std::weak_ptr<CommandRunner*> weak = self_;
  std::weak_ptr<Command> weakCommand = command;
  command->exitWatch = dispatch::ProcessWatch(pid, [weak, weakCommand](const dispatch::ProcessExit& exit) {
    // This reference keeps the Command, and with it the running watch, alive after the erase below
    // removes the map's reference.
    auto command = weakCommand.lock();
    if (!command) return;
    command->limit.cancel();
    // Output written just before the exit may not have been reported by the readable watch yet.
    // The pipe is then closed without waiting for its end, since a background child may still hold
    // it open.
    command->drain();
    command->closeOutput();
    // Removed before the completion runs, so running() no longer lists the command there.
    if (auto self = weak.lock(); self && *self) (*self)->commands_.erase(command->pid);
    auto completion = std::move(command->completion);
    if (command->timedOut) {
      completion(false, "command timed out");
      return;
    }
    bool success = exit.reaped && exit.exited() && exit.exitCode() == 0;
    // Applies to successful commands too: status 0 with invalid text is still a failure.
    if (!validText(command->text)) completion(false, "command failed");
    else completion(success, command->text);
  });
  command->limit = dispatch::Timer::once(timeout, [weak, pid] {
    auto self = weak.lock();
    if (!self || !*self) return;
    // Looked up by pid, so a command that has already finished is left alone.
    auto found = (*self)->commands_.find(pid);
    if (found == (*self)->commands_.end()) return;
    found->second->timedOut = true;
    ::kill(-pid, SIGKILL);
  });
}

void CommandRunner::killAll() {
  // Entries stay in the map; each is removed by its own exit watch.
  for (const auto& [pid, command] : commands_) ::kill(-pid, SIGKILL);
}

std::vector<pid_t> CommandRunner::running() const {
  std::vector<pid_t> pids;
  for (const auto& [pid, command] : commands_) pids.push_back(pid);
  return pids;
}

}  // namespace tarvo
