#include "tarvo/desktop/desktop_runtime.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/desktop/resources.h"

extern char** environ;

namespace tarvo {
namespace fs = std::filesystem;

namespace {

const char* const noActiveRuntime = "no active runtime installed; run `tarvo runtime install`, then reopen this window";

// Closes the descriptors of a failed launch.
struct FdGuard {
  int& fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// mkdir -p where every directory made is 0700; existing directories are left as they are.
std::error_code createPrivateDirectories(const fs::path& path) {
  std::error_code error;
  if (path.empty() || fs::is_directory(path, error)) return {};
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto parentError = createPrivateDirectories(path.parent_path())) return parentError;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::system_category()};
  if (!fs::is_directory(path, error)) return error ? error : std::make_error_code(std::errc::not_a_directory);
  return {};
}

// Whether the loopback port can be listened on now: binding it is the only sure test.
bool loopbackPortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // nothing to learn: the daemon finds out itself
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// A loopback port the system has free at this moment; none when it gives none.
std::optional<int> anyFreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::optional<int> port;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

std::string exitedBeforeReadiness(int status) {
  return "bundled daemon exited before readiness (" + std::to_string(status) + ")";
}

// The port after "--port" in the daemon's arguments is one that cannot be listened on now.
bool portTaken(const std::vector<std::string>& daemonArguments) {
  auto flag = std::find(daemonArguments.begin(), daemonArguments.end(), "--port");
  if (flag == daemonArguments.end() || flag + 1 == daemonArguments.end()) return false;
  long long port = leadingInteger(*(flag + 1));
  return port >= 1 && port <= 65535 && !loopbackPortFree(static_cast<int>(port));
}

}  // namespace

std::optional<std::string> moveRuntimePortWhenTaken(std::vector<std::string>& daemonArguments) {
  auto flag = std::find(daemonArguments.begin(), daemonArguments.end(), "--port");
  if (flag == daemonArguments.end() || flag + 1 == daemonArguments.end()) return std::nullopt;
  const std::string wanted = *(flag + 1);
  long long port = leadingInteger(wanted);
  if (port < 1 || port > 65535 || loopbackPortFree(static_cast<int>(port))) return std::nullopt;
  // Another user's daemon, or another checkout's, serves there: this user's goes elsewhere.
  auto other = anyFreeLoopbackPort();
  if (!other) return "port " + wanted + " is taken, and the system has no free port for the runtime page";
  *(flag + 1) = std::to_string(*other);
  return "port " + wanted + " is taken: the runtime page is served on port " + std::to_string(*other) + " instead";
}

DesktopRuntimeConfig DesktopRuntimeConfig::standard() {
  DesktopRuntimeConfig config;
  config.daemonExecutable = resourcePath("bin/tarvo");
  int port = defaultRuntimePort;
  if (const char* chosen = std::getenv("TARVO_RUNTIME_PORT")) {
    long long value = leadingInteger(chosen);
    if (value >= 1 && value <= 65535) port = static_cast<int>(value);
  }
  config.daemonArguments = {"serve", "--quiet", "--port", std::to_string(port), "--exit-when-unused"};
  // The login agent on Linux: the user's systemd unit that runs the daemon at login.
  config.loginAgentFile = userHomeDirectory() / ".config/systemd/user/dev.calvex.daemon.service";
  return config;
}

DesktopRuntime::DesktopRuntime(DesktopRuntimeConfig config) : config_(std::move(config)) {}

DesktopRuntime::~DesktopRuntime() {
  close();
  for (int fd : inputPipes_) ::close(fd);
}

std::shared_ptr<DesktopRuntime> DesktopRuntime::sharedRuntime() {
  static std::shared_ptr<DesktopRuntime> shared;
  static std::once_flag once;
  std::call_once(once, [] {
    shared = std::make_shared<DesktopRuntime>(DesktopRuntimeConfig::standard());
    std::atexit([] { shared->close(); });
  });
  return shared;
}

std::optional<pid_t> DesktopRuntime::childPid() const {
  if (!child_) return std::nullopt;
  return child_->pid;
}

std::optional<std::string> DesktopRuntime::readyURL() const {
  auto state = readDaemonState();
  const nlohmann::json empty;
  const auto& record = state ? *state : empty;
  long long port = jsonInteger(jsonMember(record, "runtimePort"));
  const auto& runtimeDir = jsonMember(record, "activeRuntimeDir");
  if (!runtimeDir.is_string() || runtimeDir.get_ref<const std::string&>().empty()) return std::nullopt;
  if (port >= 1 && port <= 65535 && !jsonBool(jsonMember(record, "bootstrapping")))
    return "http://127.0.0.1:" + std::to_string(port);
  return std::nullopt;
}

void DesktopRuntime::readRuntime() {
  auto state = readDaemonState();
  if (state && !jsonBool(jsonMember(*state, "bootstrapping"))) {
    const auto& runtimeDir = jsonMember(*state, "activeRuntimeDir");
    if (!runtimeDir.is_string() || runtimeDir.get_ref<const std::string&>().empty()) {
      settle(std::nullopt, noActiveRuntime);
      return;
    }
  }
  if (auto url = readyURL()) settle(url, std::nullopt);
  // Otherwise keep waiting: a missing, stale or bootstrapping state is never an error.
}

void DesktopRuntime::settle(std::optional<std::string> url, std::optional<std::string> error) {
  auto pending = std::move(completions_);
  completions_.clear();
  watch_.reset();
  for (auto& completion : pending) completion(url, error);
}

void DesktopRuntime::start(Completion completion) {
  size_t alreadyPending = completions_.size();
  completions_.push_back(std::move(completion));
  if (alreadyPending != 0) return;  // a start is in progress: wait with the others

  readRuntime();
  if (completions_.empty()) return;

  auto home = desktopHomePath("");
  std::error_code error = createPrivateDirectories(home);
  if (error) {
    settle(std::nullopt, error.message());
    return;
  }

  // Watch the entries of the home directory and "daemon.json" itself, so a daemon that
  // rewrites the file in place is seen as well as one that replaces it.
  std::weak_ptr<DesktopRuntime> weak = weak_from_this();
  auto watch = std::make_unique<dispatch::DirectoryWatch>(home, std::vector<std::string>{"daemon.json"},
                                                          [weak](const dispatch::FileEvent&) {
                                                            if (auto self = weak.lock()) self->readRuntime();
                                                          });
  if (!watch->valid()) {
    settle(std::nullopt, "could not watch the runtime directory");
    return;
  }
  watch_ = std::move(watch);
  ++watchGeneration_;

  if (!config_.loginAgentFile.empty() && fs::exists(config_.loginAgentFile, error)) {
    auto startedWatch = watchGeneration_;
    loginAgentCheck_ = dispatch::Timer::once(config_.loginAgentGrace, [weak, startedWatch] {
      auto self = weak.lock();
      if (self && self->watch_ && self->watchGeneration_ == startedWatch)
        self->settle(std::nullopt, "the installed Tarvo daemon did not become ready");
    });
    readRuntime();
    return;
  }

  if (child_ && child_->running) {
    readRuntime();  // wait for the daemon this process started earlier
    return;
  }
  launchDaemon();
}

void DesktopRuntime::launchDaemon() {
  int input[2] = {-1, -1};
  if (pipe2(input, O_CLOEXEC) != 0) {
    child_.reset();
    settle(std::nullopt, std::strerror(errno));
    return;
  }
  FdGuard readEnd{input[0]};
  FdGuard writeEnd{input[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::string program = config_.daemonExecutable.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> arguments = config_.daemonArguments;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    child_.reset();
    settle(std::nullopt, std::strerror(failed));
    return;
  }

  inputPipes_.push_back(std::exchange(input[1], -1));
  auto child = std::make_shared<Child>();
  child->pid = pid;
  std::weak_ptr<DesktopRuntime> weak = weak_from_this();
  std::weak_ptr<Child> weakChild = child;
  child->exitWatch = dispatch::ProcessWatch(pid, [weak, weakChild](const dispatch::ProcessExit& exit) {
    auto self = weak.lock();
    auto child = weakChild.lock();
    if (child) child->running = false;
    if (self && child) self->childExited(child, exit);
  });
  child_ = std::move(child);
  readRuntime();
}

void DesktopRuntime::childExited(const std::shared_ptr<Child>& child, const dispatch::ProcessExit& exit) {
  if (child_ != child) return;
  int status = exit.signaled() ? exit.signal() : exit.exitCode();
  // A daemon that could not listen on its port, which another user's or checkout's daemon holds:
  // once, another daemon on a free port. This home's own daemon may be the one starting there, so
  // its state file has a moment to appear first (the watch settles the start then).
  if (!exit.signaled() && status != 0 && !portMoved_ && watch_ && portTaken(config_.daemonArguments)) {
    std::weak_ptr<DesktopRuntime> weak = weak_from_this();
    portRetry_ = dispatch::Timer::once(std::chrono::seconds(1), [weak, status] {
      auto self = weak.lock();
      if (!self || !self->watch_ || self->completions_.empty()) return;
      self->portMoved_ = true;
      auto moved = moveRuntimePortWhenTaken(self->config_.daemonArguments);
      if (moved) std::fprintf(stderr, "[host] %s\n", moved->c_str());
      if (moved && moved->ends_with(" instead")) return self->launchDaemon();
      self->settle(std::nullopt, moved.value_or(exitedBeforeReadiness(status)));
    });
    return;
  }
  settle(std::nullopt, exitedBeforeReadiness(status));
}

void DesktopRuntime::close() {
  completions_.clear();
  watch_.reset();
  loginAgentCheck_.cancel();
  portRetry_.cancel();
  child_.reset();
}

}  // namespace tarvo
