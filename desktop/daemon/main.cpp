// The daemon stand-in: `tarvo serve [--quiet] [--port N] [--exit-when-unused]` serves the
// runtime page folder (share/tarvo/runtime) on 127.0.0.1, answers the agent WebSocket on its bridge
// port, and keeps "daemon.json" in the home directory up to date. With --exit-when-unused it ends
// when its standard input reaches end of file, that is when the desktop process that started it has ended.

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent_socket.h"
#include "cli_install.h"
#include "app/GObjectPtr.h"
#include "daemon_state.h"
#include "runtime_server.h"
#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/dispatch/signal_watch.h"
#include "tarvo/dispatch/timer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvo::daemon::DaemonState;

constexpr auto heartbeatInterval = 5s;
constexpr auto bootstrapMoment = 200ms;
constexpr const char* usage =
    "usage: tarvo serve [--quiet] [--port N] [--exit-when-unused]\n"
    "       tarvo cli install --handoff-pid PID --port BRIDGE_PORT\n";

struct ServeOptions {
  bool quiet = false;
  int port = 7668;
  bool exitWhenUnused = false;
};

bool parseServe(const std::vector<std::string>& arguments, ServeOptions& options) {
  if (arguments.empty() || arguments[0] != "serve") return false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const auto& argument = arguments[i];
    if (argument == "--quiet") options.quiet = true;
    else if (argument == "--exit-when-unused") options.exitWhenUnused = true;
    else if (argument == "--port" && i + 1 < arguments.size()) {
      const auto& text = arguments[++i];
      if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) return false;
      options.port = std::stoi(text);
      if (options.port > 65535) return false;
    } else return false;
  }
  return true;
}

fs::path runtimeFolder(const char* argv0) {
  // share/tarvo/bin/tarvo serves share/tarvo/runtime.
  std::error_code error;
  auto self = fs::read_symlink("/proc/self/exe", error);
  if (error) self = fs::absolute(argv0);
  return fs::weakly_canonical(self.parent_path().parent_path() / "runtime", error);
}

// Reads and discards standard input; at end of file (or a read error) ends the main loop.
gboolean drainInput(gint fd, GIOCondition, gpointer loop) {
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return G_SOURCE_CONTINUE;
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() >= 2 && arguments[0] == "cli" && arguments[1] == "install") {
    tarvo::daemon::CliInstallOptions install;
    if (!tarvo::daemon::parseCliInstall({arguments.begin() + 2, arguments.end()}, install)) {
      std::fputs(usage, stderr);
      return 2;
    }
    std::error_code error;
    auto self = fs::read_symlink("/proc/self/exe", error);
    return tarvo::daemon::cliInstall(install, error ? fs::absolute(argv[0]) : self);
  }
  ServeOptions options;
  if (!parseServe(arguments, options)) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);

  auto home = tarvo::desktopHome();
  std::error_code error;
  if (auto failed = tarvo::makeFolders(home, 0700)) std::fprintf(stderr, "[tarvo] cannot create %s\n", failed->c_str());
  auto stateFile = home / "daemon.json";
  auto runtime = runtimeFolder(argv[0]);
  if (!fs::is_directory(runtime, error)) {
    std::fprintf(stderr, "[tarvo] the runtime folder %s is missing\n", runtime.c_str());
    return 1;
  }

  tarvo::daemon::RuntimeServer server(runtime);
  std::string listenError;
  if (!server.listen(options.port, listenError)) {
    std::fprintf(stderr, "[tarvo] cannot listen on 127.0.0.1:%d: %s\n", options.port, listenError.c_str());
    return 1;
  }

  // The agent WebSocket listens on a port of its own: the bridge port.
  // Of the pages a browser shows, only the runtime page may talk to the agent.
  const auto runtimePort = std::to_string(server.port());
  tarvo::daemon::AgentSocket agent(tarvo::daemon::AgentSocket::answerAsStandIn,
                                   {"http://127.0.0.1:" + runtimePort, "http://localhost:" + runtimePort});
  if (!agent.listen(0, listenError)) {
    std::fprintf(stderr, "[tarvo] cannot open the agent socket: %s\n", listenError.c_str());
    return 1;
  }
  DaemonState state{server.port(), runtime.string(), true, agent.port()};
  auto publish = [&] {
    if (!tarvo::daemon::writeDaemonState(stateFile, state))
      std::fprintf(stderr, "[tarvo] cannot write %s: %s\n", stateFile.c_str(), std::strerror(errno));
  };
  publish();
  if (!options.quiet) std::printf("[tarvo] serving %s on http://127.0.0.1:%d\n", runtime.c_str(), state.runtimePort);

  tarvo::app::GUniquePtr<GMainLoop> loop(g_main_loop_new(nullptr, FALSE));
  auto ready = tarvo::dispatch::Timer::once(bootstrapMoment, [&] {
    state.bootstrapping = false;
    publish();
  });
  auto heartbeat = tarvo::dispatch::Timer::repeating(heartbeatInterval, publish);
  std::vector<tarvo::dispatch::SignalWatch> stops;
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) stops.emplace_back(signum, [&] { g_main_loop_quit(loop.get()); });
  if (options.exitWhenUnused) {
    g_unix_set_fd_nonblocking(STDIN_FILENO, TRUE, nullptr);
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), drainInput, loop.get());
  }

  g_main_loop_run(loop.get());
  tarvo::daemon::removeDaemonStateIfOurs(stateFile);
  return 0;
}
