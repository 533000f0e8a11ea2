// CPU while animating: the program showing the demo home screen (served by the daemon stand-in)
// against the same window showing the static page below, the program's own process.
//
// Idle CPU: the program's device window showing a static page, against the bare window showing
// the same page, both measured over the same seconds after a settling time: CPU time of the
// process and everything it started, as a share of one core.
//
// Memory while animating: the demo home screen runs for "TARVO_RSS_MINUTES" minutes (10 unless set)
// after a minute to settle; the resident memory of the desktop process, the realm process and the
// web process is sampled every 30 s, and each one's growth from the first sample to the last is
// reported with its largest excursion, as a share of the first.
//
// Start-up to the first page loaded: the program's capture run of a small page served on
// loopback by the bench itself (start, window, page loaded, its picture written, exit) against a
// bare GTK window of the same size with one WebKit web view doing the same in the same run.
// Needs a display: run it under tools/with-xvfb.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_exit.h"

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
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return 0;
    }
    std::thread([listener] {
      const std::string body =
          "<!doctype html><title>start</title><body style='background:#236'><h1 style='color:white'>Hello</h1>";
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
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

// Every run here shows windows: without a display the benchmark is skipped, saying why.
bool hasDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("no display: run under tools/with-xvfb");
  return false;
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
  if (!hasDisplay(state)) return;
  for (auto _ : state) {
    if (!run(command)) {
      state.SkipWithError("the run did not end well");
      return;
    }
  }
}

std::string pageUrl() { return "http://127.0.0.1:" + std::to_string(pagePort()) + "/"; }

std::vector<std::string> programCaptureRun() {
  // A home of its own, so saved state and the one-instance rule of the user's home stay out.
  setenv("HOME", (workFolder() / "home").c_str(), 1);
  // "--capture-after 0": the capture run starts at launch, not after the default 20 s.
  return {TARVO_STARTUP_PROGRAM, "--url", pageUrl(), "--capture", (workFolder() / "program.png").string(),
          "--capture-after",     "0"};
}

void BM_StartupToFirstPage(benchmark::State& state) { timeRuns(state, programCaptureRun()); }
BENCHMARK(BM_StartupToFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// "WIDTHxHEIGHT" of a PNG file's picture, from its header; empty when it is not a PNG file.
std::string pictureSize(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[24] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header) ||
      std::string(reinterpret_cast<char*>(header + 12), 4) != "IHDR")
    return {};
  auto word = [&](int at) {
    return (uint32_t(header[at]) << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
  };
  return std::to_string(word(16)) + "x" + std::to_string(word(20));
}

// The size of the program's window in a capture run, from one run's picture (taken once).
std::string programWindowSize() {
  static const std::string size = [] {
    if (!run(programCaptureRun())) return std::string();
    return pictureSize(workFolder() / "program.png");
  }();
  return size;
}

// Reference: the bare window with one web view, at the size of the program's window, so that
// both lay out, draw and write a picture of the same size.
void BM_ReferenceBareWebView(benchmark::State& state) {
  if (!hasDisplay(state)) return;
  std::string size = programWindowSize();
  if (size.empty()) {
    state.SkipWithError("the program's capture run gave no picture to take the window's size from");
    return;
  }
  state.SetLabel("window " + size);
  timeRuns(state, {TARVO_STARTUP_REFERENCE, pageUrl(), (workFolder() / "bare.png").string(), size});
}
BENCHMARK(BM_ReferenceBareWebView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// CPU seconds so far of pid and every process below it.
double treeCpuSeconds(pid_t root) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, double> cpu;
  const double tick = double(sysconf(_SC_CLK_TCK));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::vector<std::string> values;
    while (fields >> field) values.push_back(field);
    if (values.size() < 13) continue;
    const pid_t pid = pid_t(std::stol(name));
    parents[pid] = pid_t(std::stol(values[1]));
    cpu[pid] = (std::stod(values[11]) + std::stod(values[12])) / tick;
  }
  double total = 0;
  for (const auto& [pid, seconds] : cpu) {
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        total += seconds;
        break;
      }
      auto up = parents.find(p);
      if (up == parents.end()) break;
      p = up->second;
    }
  }
  return total;
}

// CPU seconds so far of the process pid alone.
double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  std::vector<std::string> values;
  while (fields >> field) values.push_back(field);
  if (values.size() < 13) return 0;
  return (std::stod(values[11]) + std::stod(values[12])) / double(sysconf(_SC_CLK_TCK));
}

// The runtime page's server (the daemon stand-in) on a loopback port the system picks free,
// started once for the benches that show the demo home screen and stopped at exit.
std::string homeUrl() {
  struct Server {
    pid_t pid = 0;
    std::string port;
    ~Server() {
      if (pid <= 0) return;
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  };
  static Server server = [] {
    Server s;
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(probe);
      return s;
    }
    s.port = std::to_string(ntohs(address.sin_port));
    close(probe);
    std::vector<std::string> command = {TARVO_SERVE_PROGRAM, "serve", "--quiet", "--port", s.port};
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&s.pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) s.pid = 0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return s;
  }();
  return server.pid > 0 ? "http://127.0.0.1:" + server.port + "/#home" : "";
}

// Starts the command, lets it settle, then reports its tree's CPU over each iteration's seconds
// ("cores") and the program's own ("desktop_cores").
void idleCpu(benchmark::State& state, const std::vector<std::string>& command) {
  if (!hasDisplay(state)) return;
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    state.SkipWithError("cannot start");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(8));
  double cpu = 0, own = 0, wall = 0;
  for (auto _ : state) {
    const double before = treeCpuSeconds(pid), ownBefore = processCpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    cpu += treeCpuSeconds(pid) - before;
    own += processCpuSeconds(pid) - ownBefore;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  state.counters["cores"] = wall > 0 ? cpu / wall : 0;
  state.counters["desktop_cores"] = wall > 0 ? own / wall : 0;
}

void BM_IdleCpuStaticPage(benchmark::State& state) {
  setenv("HOME", (workFolder() / "home").c_str(), 1);
  idleCpu(state, {TARVO_STARTUP_PROGRAM, "--url", pageUrl()});
}
BENCHMARK(BM_IdleCpuStaticPage)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// The program's CPU while the demo home screen animates, against the same window showing the
// static page above (BM_IdleCpuStaticPage, its "desktop_cores").
void BM_CpuAnimatingHome(benchmark::State& state) {
  setenv("HOME", (workFolder() / "home").c_str(), 1);
  const std::string url = homeUrl();
  if (url.empty()) {
    state.SkipWithError("the runtime page's server did not start");
    return;
  }
  idleCpu(state, {TARVO_STARTUP_PROGRAM, "--url", url});
}
BENCHMARK(BM_CpuAnimatingHome)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// Reference: the bare window showing the same page.
void BM_ReferenceIdleCpuBareWebView(benchmark::State& state) {
  idleCpu(state, {TARVO_STARTUP_REFERENCE, pageUrl(), "-"});
}
BENCHMARK(BM_ReferenceIdleCpuBareWebView)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// Resident kilobytes of every process below root, by role: the program itself ("desktop"), its
// realm process ("realm"), WebKit's web process ("web"); others are left out.
std::map<std::string, double> treeRssKb(pid_t root) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::pair<std::string, double>> roles;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = pid_t(std::stol(name));
    std::ifstream status(entry.path() / "status");
    std::string line;
    double rss = 0;
    pid_t parent = 0;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) parent = pid_t(std::stol(line.substr(5)));
      if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6));
    }
    parents[pid] = parent;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::string role;
    if (pid == root) role = "desktop";
    else if (args.find("--realm-process") != std::string::npos) role = "realm";
    else if (args.rfind("/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/WebKitWebProcess", 0) == 0) role = "web";
    if (!role.empty()) roles[pid] = {role, rss};
  }
  std::map<std::string, double> sums;
  for (const auto& [pid, roleRss] : roles) {
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        sums[roleRss.first] = std::max(sums[roleRss.first], roleRss.second);
        break;
      }
      auto up = parents.find(p);
      if (up == parents.end()) break;
      p = up->second;
    }
  }
  return sums;
}

void BM_AnimatingHomeRss(benchmark::State& state) {
  if (!hasDisplay(state)) return;
  const char* minutesSetting = std::getenv("TARVO_RSS_MINUTES");
  const double minutes = minutesSetting ? std::atof(minutesSetting) : 10.0;
  setenv("HOME", (workFolder() / "home").c_str(), 1);
  const std::string url = homeUrl();
  pid_t program = 0;
  std::vector<std::string> command = {TARVO_STARTUP_PROGRAM, "--url", url};
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (url.empty() || posix_spawn(&program, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    state.SkipWithError("cannot start");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(60));
  std::map<std::string, std::vector<double>> samples;
  for (auto _ : state) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(minutes * 60);
    for (;;) {
      for (const auto& [role, kb] : treeRssKb(program)) samples[role].push_back(kb);
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::seconds(30));
    }
  }
  kill(program, SIGTERM);
  int status = 0;
  waitpid(program, &status, 0);
  for (const auto& [role, values] : samples) {
    const double first = values.front(), last = values.back();
    double high = first;
    for (double v : values) high = std::max(high, v);
    state.counters[role + "_first_MB"] = first / 1024;
    state.counters[role + "_last_MB"] = last / 1024;
    state.counters[role + "_growth_pct"] = 100 * (last - first) / first;
    state.counters[role + "_peak_pct"] = 100 * (high - first) / first;
  }
  if (samples.count("realm") == 0) state.SkipWithError("no realm process was seen");
}
BENCHMARK(BM_AnimatingHomeRss)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

TARVO_BENCHMARK_MAIN()
