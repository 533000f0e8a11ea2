#pragma once
// The offer of the command-line tool ("cli-offer": is there no tarvo command on the user's path?)
// and its install ("cli-install": the tool that ships in the resources installs itself).

#include "tarvo/product/bridge/bridge_types.h"
#include "tarvo/product/cli/command_runner.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

class DesktopBridge;

inline constexpr std::chrono::seconds toolProbeTimeout{3};
inline constexpr std::chrono::seconds toolInstallTimeout{35};

// Asks the user's login shell whether a command named tarvo exists. One probe at a time for the
// whole process; its answer is kept until a successful install turns it to false.
class ToolProbe {
 public:
  struct Config {
    // The shell to ask; unset: $SHELL, or /bin/zsh.
    std::function<std::optional<std::string>()> shell;
    std::chrono::milliseconds timeout = toolProbeTimeout;
  };

  explicit ToolProbe(Config config);
  ~ToolProbe();
  ToolProbe(const ToolProbe&) = delete;
  ToolProbe& operator=(const ToolProbe&) = delete;

  // The process's probe.
  static ToolProbe& shared();

  // Answers true when the tool should be offered; replies that arrive while a probe runs share it.
  void offer(std::function<void(bool offer)> reply);
  // The tool is installed: the offer is no longer shown.
  void installed();

  int probesStarted() const { return probesStarted_; }

  // "-i" for zsh and bash (their start-up files set the path), "-l" for other shells.
  static std::string shellFlag(const std::string& shell);

 private:
  void finish(bool offer);

  Config config_;
  std::optional<bool> result_;
  std::vector<std::function<void(bool)>> pending_;
  struct Shell;
  std::shared_ptr<Shell> shell_;  // the running probe
  int probesStarted_ = 0;
  std::shared_ptr<ToolProbe*> self_;
};

struct CommandLineToolConfig {
  // bin/tarvo in the resources when unset.
  std::optional<std::string> toolPath;
  // The live daemon's state; readDaemonState when unset.
  std::function<std::optional<nlohmann::json>()> daemonState;
  std::chrono::milliseconds installTimeout = toolInstallTimeout;
  // The shared probe when unset.
  ToolProbe* probe = nullptr;
};

namespace cli_error {
inline constexpr const char* daemonNotReady = "the Tarvo daemon is not ready yet";
inline constexpr const char* installFailed = "could not install the tarvo command: ";
}  // namespace cli_error

// The two bridge methods of one window, with the window's running commands.
class CommandLineTool {
 public:
  explicit CommandLineTool(CommandLineToolConfig config = {});

  void installOn(DesktopBridge& bridge);
  void offer(DesktopBridgeReply reply);
  void install(DesktopBridgeReply reply);

  CommandRunner& commands() { return commands_; }

 private:
  CommandLineToolConfig config_;
  CommandRunner commands_;
  std::shared_ptr<CommandLineTool*> self_;
};

}  // namespace tarvo
