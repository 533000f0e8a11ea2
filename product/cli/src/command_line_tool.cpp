/*
 * Answers whether the tarvo command should be offered and installs it on request. An offer goes
 * from the bridge handler through CommandLineTool to the ToolProbe, which starts one shell, queues
 * the replies and answers them together once the shell's exit is seen. An install reads the
 * daemon's state, runs the shipped tool through the window's CommandRunner and, on success, tells
 * the probe to stop offering. Callbacks hold weak references to a cell with the owner's address,
 * so one that fires after its owner is gone does nothing or answers with a fallback.
 */
#include "tarvo/product/cli/command_line_tool.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/desktop/resources.h"
#include "tarvo/dispatch/process_spawn.h"
#include "tarvo/dispatch/process_watch.h"
#include "tarvo/dispatch/timer.h"
#include "tarvo/product/bridge/desktop_bridge.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace tarvo {

// State of one running probe. The exit watch and the timer live in it, so releasing the Shell
// releases both.
struct ToolProbe::Shell {
  pid_t pid = 0;
  bool timedOut = false;
  dispatch::ProcessWatch exitWatch;
  dispatch::Timer limit;
};

namespace {

// Only status 42 means "no such command". Another status, such as 1 from a broken start-up file,
// must not look like a missing tool.
constexpr const char* kProbeScript = "if command -v tarvo >/dev/null 2>&1; then exit 0; else exit 42; fi";

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size check comes first because the subtraction is unsigned: "zsh" against "/zsh" would
  // give 3 - 4 and wrap around.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<std::string> environmentShell() {
  const char* shell = std::getenv("SHELL");
  return shell ? std::optional<std::string>(shell) : std::nullopt;
}

}  // namespace

ToolProbe::ToolProbe(Config config) : config_(std::move(config)), self_(std::make_shared<ToolProbe*>(this)) {
  if (!config_.shell) config_.shell = environmentShell;
}

ToolProbe::~ToolProbe() {
  *self_ = nullptr;
  // The negative pid addresses the whole process group. Replies still queued are dropped without
  // being called.
  if (shell_) ::kill(-shell_->pid, SIGKILL);
}

ToolProbe& ToolProbe::shared() {
  static ToolProbe probe{Config{}};
  return probe;
}

std::string ToolProbe::shellFlag(const std::string& shell) {
  // The slash in the suffix makes the whole file name count: "/bin/zsh" gets "-i", while
  // "/opt/myzsh" gets "-l".
  return endsWith(shell, "/zsh") || endsWith(shell, "/bash") ? "-i" : "-l";
}

void ToolProbe::offer(std::function<void(bool)> reply) {
  // A known answer is given at once, before offer() returns.
  if (result_) {
    reply(*result_);
    return;
  }
  // Queued before the check for a running shell, so a caller that arrives during a probe is
  // answered by that probe.
  pending_.push_back(std::move(reply));
  if (shell_) return;

  const auto shell = config_.shell().value_or("/bin/zsh");
  const auto flag = shellFlag(shell);
  ++probesStarted_;
  // Standard input is the null device: an interactive shell that can read the terminal may be
  // stopped by it (SIGTTIN) and the probe would then answer false for the rest of the process.
  // Its own process group lets the time limit kill the shell with whatever it started.
  auto spawned = dispatch::spawnProcess({{shell, flag, "-c", kProbeScript}, -1, true});
  if (!spawned.started()) {
    // A shell that cannot be started settles the answer as well: false is kept and later offers do
    // not try again.
    finish(false);
    return;
  }
  const pid_t pid = spawned.pid;
  shell_ = std::make_shared<Shell>();
  shell_->pid = pid;
  std::weak_ptr<ToolProbe*> weak = self_;
  std::weak_ptr<Shell> weakShell = shell_;
  shell_->exitWatch = dispatch::ProcessWatch(pid, [weak, weakShell](const dispatch::ProcessExit& exit) {
    auto self = weak.lock();
    auto shell = weakShell.lock();
    // Ignores an exit that belongs to a Shell which is no longer the current one.
    if (!self || !*self || !shell || (*self)->shell_ != shell) return;
    // A shell ended by a signal has no exit code, and one that ran into the limit counts as false
    // whatever its status.
    bool offer = !shell->timedOut && exit.reaped && exit.exited() && exit.exitCode() == 42;
    (*self)->finish(offer);
  });
  // The limit only marks and kills. The replies are still sent by the exit watch, so they go out
  // from one place.
  shell_->limit = dispatch::Timer::once(config_.timeout, [weak, weakShell] {
    auto self = weak.lock();
    auto shell = weakShell.lock();
    if (!self || !*self || !shell || (*self)->shell_ != shell) return;
    shell->timedOut = true;
    ::kill(-shell->pid, SIGKILL);
  });
}

void ToolProbe::finish(bool offer) {
  result_ = offer;
  // The queue and shell_ are emptied before any reply runs, so a reply that calls offer() again
  // gets the stored result and does not change the list being walked.
  auto replies = std::exchange(pending_, {});
  // Kept until this call returns: its watch is the caller.
  auto shell = std::exchange(shell_, nullptr);
  for (auto& reply : replies) reply(offer);
}

void ToolProbe::installed() { result_ = false; }

CommandLineTool::CommandLineTool(CommandLineToolConfig config)
    : config_(std::move(config)), self_(std::make_shared<CommandLineTool*>(this)) {
  if (!config_.probe) config_.probe = &ToolProbe::shared();
  if (!config_.daemonState) config_.daemonState = readDaemonState;
}

void CommandLineTool::installOn(DesktopBridge& bridge) {
  // The bridge may keep these handlers longer than the tool lives; they then answer with a
  // fallback instead of leaving the page waiting.
  std::weak_ptr<CommandLineTool*> weak = self_;
  bridge.setMethodHandler("cli-offer", [weak](const std::optional<nlohmann::json>&, DesktopBridgeReply reply) {
    if (auto self = weak.lock(); self && *self) (*self)->offer(std::move(reply));
    else reply(BridgeAnswer::value(false));
  });
  bridge.setMethodHandler("cli-install", [weak](const std::optional<nlohmann::json>&, DesktopBridgeReply reply) {
    if (auto self = weak.lock(); self && *self) (*self)->install(std::move(reply));
    else reply(BridgeAnswer::failure("window unavailable"));
  });
}

void CommandLineTool::offer(DesktopBridgeReply reply) {
  config_.probe->offer([reply = std::move(reply)](bool offer) { reply(BridgeAnswer::value(offer)); });
}

void CommandLineTool::install(DesktopBridgeReply reply) {
  // Read anew for each install, so a daemon that became ready later is found.
  auto daemon = config_.daemonState();
  if (!daemon) {
    reply(BridgeAnswer::failure(cli_error::daemonNotReady));
    return;
  }
  // The tool needs both numbers; a daemon that names neither cannot hand over.
  const auto& pid = jsonMember(*daemon, "pid");
  const auto& port = jsonMember(*daemon, "bridgePort");
  // Only JSON integers pass: the string "7001" or the number 7001.0 is refused like a daemon that
  // is not ready.
  if (!pid.is_number_integer() || !port.is_number_integer()) {
    reply(BridgeAnswer::failure(cli_error::daemonNotReady));
    return;
  }
  const auto tool = config_.toolPath.value_or(resourcePath("bin/tarvo").string());
  // The completion captures the probe's address and not this object, so the probe has to outlive
  // the running command.
  ToolProbe* probe = config_.probe;
  commands_.run(tool,
                {"cli", "install", "--handoff-pid", std::to_string(pid.get<long long>()), "--port",
                 std::to_string(port.get<long long>())},
                config_.installTimeout, [probe, reply = std::move(reply)](bool success, std::string text) {
                  if (!success) {
                    reply(BridgeAnswer::failure(cli_error::installFailed + text));
                    return;
                  }
                  // Comes before the reply, so a page that asks for the offer as soon as it has
                  // its answer already gets false.
                  probe->installed();
                  reply(BridgeAnswer::value(nlohmann::json{{"persistentDaemon", true}}));
                });
}

}  // namespace tarvo
