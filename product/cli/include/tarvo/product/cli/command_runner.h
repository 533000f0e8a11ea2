#pragma once
// Runs external programs for one window, each in a process group of its own, with a time limit
// that kills the whole group. Nothing waits for a process synchronously. Main thread only.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvo {

class CommandRunner {
 public:
  // (exited with status 0, the program's standard output and error, or a failure text).
  using Completion = std::function<void(bool success, std::string text)>;

  CommandRunner();
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Runs the program; the completion runs once on the main thread: "command timed out" when
  // the limit killed it, "command failed" when its output is not UTF-8, the launch error when
  // it could not start.
  void run(const std::string& path, const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
           Completion completion);

  // Sends SIGKILL to the process group of every running command; their completions still run.
  void killAll();

  // Process ids of the commands still running.
  std::vector<pid_t> running() const;

  struct Command;

 private:
  std::map<pid_t, std::shared_ptr<Command>> commands_;
  std::shared_ptr<CommandRunner*> self_;
};

}  // namespace tarvo
