// Start-up to the first page loaded: the program's capture run of a small page served on
// loopback by the bench itself (start,
// window, page loaded, its picture written, exit) against a bare GTK window with one WebKit
// web view doing the same in the same run. Needs a display: run it under tools/with-xvfb.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path workFolder() {
  static const fs::path folder = [] {
    fs::path dir = fs::temp_directory_path() / ("tarvo-startup-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "home");
    return dir;
  }();
  return folder;
}

// One small page for every request, on a loopback port of its own, for the life of the bench.
int pagePort() {
  static const int port = [] {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return 0;
    }
    std::thread([listener] {
      const std::string body =
          "<!doctype html><title>start</title><body style='background:#236'><h1 style='color:white'>Hello</h1>";
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      for (;;) {
        int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0) continue;
        char request[4096];
        (void)recv(caller, request, sizeof(request), 0);
        (void)send(caller, answer.data(), answer.size(), MSG_NOSIGNAL);
        shutdown(caller, SHUT_WR);
        close(caller);
      }
    }).detach();
    return int(ntohs(address.sin_port));
  }();
  return port;
}

// Runs the command to its end; true when it exits 0.
bool run(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void timeRuns(benchmark::State& state, const std::vector<std::string>& command) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under tools/with-xvfb");
    return;
  }
  for (auto _ : state) {
    if (!run(command)) {
      state.SkipWithError("the run did not end well");
      return;
    }
  }
}

std::string pageUrl() { return "http://127.0.0.1:" + std::to_string(pagePort()) + "/"; }

void BM_StartupToFirstPage(benchmark::State& state) {
  // A home of its own, so saved state and the one-instance rule of the user's home stay out.
  setenv("HOME", (workFolder() / "home").c_str(), 1);
  timeRuns(state, {TARVO_STARTUP_PROGRAM, "--url", pageUrl(), "--capture", (workFolder() / "program.png").string()});
}
BENCHMARK(BM_StartupToFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Reference: the bare window with one web view.
void BM_ReferenceBareWebView(benchmark::State& state) {
  timeRuns(state, {TARVO_STARTUP_REFERENCE, pageUrl(), (workFolder() / "bare.png").string()});
}
BENCHMARK(BM_ReferenceBareWebView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
