#pragma once
// The supervisor of the local daemon: supplies the runtime page URL, waiting for the daemon
// to become ready, or starting the daemon shipped in the resources when no login agent runs it.
// Everything here runs on the main queue.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/dispatch/file_watch.h"
#include "tarvo/dispatch/process_watch.h"
#include "tarvo/dispatch/timer.h"

namespace tarvo {

// Port the started daemon serves the runtime page on.
inline constexpr int defaultRuntimePort = 7668;

struct DesktopRuntimeConfig {
  std::filesystem::path daemonExecutable;
  std::vector<std::string> daemonArguments;
  // When this file exists, a login agent runs the daemon and none is started here.
  std::filesystem::path loginAgentFile;
  std::chrono::milliseconds loginAgentGrace{15000};

  // <resources>/bin/tarvo with "serve --quiet --port 7668 --exit-when-unused", and the
  // user's systemd unit ~/.config/systemd/user/dev.calvex.daemon.service as the login agent.
  // TARVO_RUNTIME_PORT (1 to 65535) replaces the port, so tests and side-by-side
  // installations can run their own daemon.
  static DesktopRuntimeConfig standard();
};

// When the loopback port after "--port" in the daemon's arguments is taken (another user's or
// another checkout's daemon serves there), puts a free port in its place; what a user should hear
// of it (the port that is taken, the one used instead), or none when the port is free.
std::optional<std::string> moveRuntimePortWhenTaken(std::vector<std::string>& daemonArguments);

class DesktopRuntime : public std::enable_shared_from_this<DesktopRuntime> {
 public:
  // Exactly one of the two is set when a completion is called.
  using Completion = std::function<void(std::optional<std::string> url, std::optional<std::string> error)>;

  // Make it with std::make_shared: event handlers hold it weakly.
  explicit DesktopRuntime(DesktopRuntimeConfig config);
  ~DesktopRuntime();
  DesktopRuntime(const DesktopRuntime&) = delete;
  DesktopRuntime& operator=(const DesktopRuntime&) = delete;

  // The process's supervisor, made on first use; closed when the process exits.
  static std::shared_ptr<DesktopRuntime> sharedRuntime();

  // Asks for the runtime URL; the completion runs once on the main queue unless close() drops it.
  void start(Completion completion);
  // "http://127.0.0.1:<runtimePort>" when the daemon is alive and ready.
  std::optional<std::string> readyURL() const;
  // Re-reads the state file and settles the pending completions when the outcome is known.
  void readRuntime();
  // Calls every pending completion, first added first, with the pair.
  void settle(std::optional<std::string> url, std::optional<std::string> error);
  // Drops the pending completions without calling them and stops watching; the daemon keeps
  // running (it ends when its input reaches end of file as this process ends).
  void close();

  size_t pendingCompletions() const { return completions_.size(); }
  bool watching() const { return watch_ != nullptr; }
  // Pid of the daemon this process started, while it is the current child.
  std::optional<pid_t> childPid() const;

 private:
  struct Child {
    pid_t pid = 0;
    bool running = true;
    dispatch::ProcessWatch exitWatch;
  };

  void launchDaemon();
  void childExited(const std::shared_ptr<Child>& child, const dispatch::ProcessExit& exit);

  DesktopRuntimeConfig config_;
  std::shared_ptr<Child> child_;
  std::unique_ptr<dispatch::DirectoryWatch> watch_;
  unsigned long watchGeneration_ = 0;  // tells the watch of one start from a later one
  std::vector<Completion> completions_;
  dispatch::Timer loginAgentCheck_;
  // A daemon that could not start is started once more, on a free port, when its port is taken.
  dispatch::Timer portRetry_;
  bool portMoved_ = false;
  // Write ends of the daemons' input pipes: kept open for this object's life (the process's,
  // for the shared supervisor) so a daemon sees end of input only when this process ends.
  std::vector<int> inputPipes_;
};

}  // namespace tarvo
