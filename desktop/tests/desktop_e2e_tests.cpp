// Starts the built tarvo-desktop with a temporary TARVO_HOME and no daemon running: it must
// launch the daemon stand-in and report the runtime page URL, and the daemon must end when
// the desktop process ends.

#include "../../platform/capture/tests/png_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "spawned_program.h"
#include "tarvo/desktop/desktop_home.h"
#include "test_home.h"

using namespace std::chrono_literals;
using tarvo::test::freeLoopbackPort;
using tarvo::test::Program;
using tarvo::test::waitForExit;

namespace {

std::string httpGet(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return {};
  }
  // The daemon serves only requests that name it by its loopback address and port.
  std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  (void)!write(fd, request.data(), request.size());
  std::string response;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<size_t>(n));
  close(fd);
  return response;
}

// Sockets of the local `port` in the given TCP state (/proc/net/tcp's hexadecimal code).
int socketsInState(int port, const char* state) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  int count = 0;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, st;
    fields >> slot >> local >> remote >> st;
    if (local.ends_with(wanted) && st == state) ++count;
  }
  return count;
}

// One keep-alive request on a connection of its own, which the client then closes.
bool keepAliveRequest(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answered = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)!write(fd, request.data(), request.size());
    std::string response;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // The connection stays open after the answer: read until the whole page is here.
    while (response.find("</html>") == std::string::npos && poll(&p, 1, 5000) == 1) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      response.append(buffer, static_cast<size_t>(n));
    }
    answered = response.starts_with("HTTP/1.1 200");
  }
  close(fd);
  return answered;
}

// Processes whose parent is this test (it adopts orphans as a subreaper).
std::vector<pid_t> childrenOfThisTest() {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) children.push_back(std::stoi(name));
  }
  std::sort(children.begin(), children.end());
  return children;
}

// A process the test did not start (the daemon, adopted as a subreaper), killed and
// reaped when the test ends however it ends.
struct Adopted {
  pid_t pid = -1;
  ~Adopted() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

static void runDesktopUntil(int ending);

TEST(DesktopProgram, StartsTheDaemonAndTheDaemonEndsWithTheDesktop) {
  // The daemon outlives its parent for a moment: adopt it so it can be reaped and checked.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // An orderly end, and a crash that leaves no chance to clean up.
  for (int ending : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(ending));
    runDesktopUntil(ending);
  }
}

static void runDesktopUntil(int ending) {
  tarvo::test::TemporaryHome home;
  int port = freeLoopbackPort();

  Program desktop(TARVO_DESKTOP_PROGRAM, {},
                  {"TARVO_HOME=" + home.path.string(), "TARVO_RUNTIME_PORT=" + std::to_string(port)});
  std::string expected = "[host] runtime page http://127.0.0.1:" + std::to_string(port) + "\n";
  auto output = desktop.readUntil(expected, 20s);
  ASSERT_NE(output.find(expected), std::string::npos) << output;

  std::ifstream stateFile(home.path / "daemon.json");
  std::stringstream text;
  text << stateFile.rdbuf();
  auto state = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(state.is_object()) << text.str();
  Adopted daemon;
  daemon.pid = state["pid"].get<pid_t>();
  EXPECT_NE(daemon.pid, desktop.pid);
  EXPECT_EQ(state["schema"], 1);
  EXPECT_EQ(state["runtimePort"], port);
  EXPECT_EQ(state["bootstrapping"], false);
  EXPECT_TRUE(state["activeRuntimeDir"].get<std::string>().ends_with("share/tarvo/runtime"));
  EXPECT_EQ(kill(daemon.pid, 0), 0);

  auto page = httpGet(port, "/");
  EXPECT_NE(page.find("200 OK"), std::string::npos) << page;
  EXPECT_NE(page.find("<title>Tarvo runtime</title>"), std::string::npos);
  EXPECT_NE(httpGet(port, "/../daemon.json").find("404"), std::string::npos);

  ASSERT_EQ(kill(desktop.pid, ending), 0);
  auto desktopStatus = waitForExit(desktop.pid, 10s);
  ASSERT_TRUE(desktopStatus);
  if (ending == SIGTERM) EXPECT_TRUE(WIFEXITED(*desktopStatus) && WEXITSTATUS(*desktopStatus) == 0);

  auto daemonStatus = waitForExit(daemon.pid, 10s);
  ASSERT_TRUE(daemonStatus) << "the daemon must end when the desktop process ends";
  EXPECT_TRUE(WIFEXITED(*daemonStatus) && WEXITSTATUS(*daemonStatus) == 0);
  EXPECT_FALSE(std::filesystem::exists(home.path / "daemon.json"));
}

// Another user's daemon holds the usual port: started with no arguments, the program serves the
// runtime page on a free port, says so, and its window shows the page from there.
TEST(DesktopProgram, ATakenRuntimePortMovesToAFreeOneAndTheWindowShowsThePage) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  tarvo::test::TemporaryHome home;
  int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(held, 4), 0);
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int taken = ntohs(address.sin_port);

  Program desktop(TARVO_DESKTOP_PROGRAM, {},
                  {"TARVO_HOME=" + home.path.string(), "TARVO_RUNTIME_PORT=" + std::to_string(taken)});
  const std::string moved = "[host] port " + std::to_string(taken) + " is taken: the runtime page is served on port ";
  auto output = desktop.readUntil("[host] loaded http://127.0.0.1:", 60s);
  auto at = output.find(moved);
  ASSERT_NE(at, std::string::npos) << output;
  const int port = std::atoi(output.c_str() + at + moved.size());
  EXPECT_NE(port, taken);
  EXPECT_NE(output.find("[host] runtime page http://127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("[host] loaded http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos) << output;
  EXPECT_EQ(output.find("exited before readiness"), std::string::npos) << output;

  std::ifstream stateFile(home.path / "daemon.json");
  std::stringstream text;
  text << stateFile.rdbuf();
  auto state = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(state.is_object()) << text.str();
  Adopted daemon;
  daemon.pid = state["pid"].get<pid_t>();
  EXPECT_EQ(state["runtimePort"], port);
  ASSERT_EQ(kill(desktop.pid, SIGTERM), 0);
  EXPECT_TRUE(waitForExit(desktop.pid, 10s));
  desktop.pid = -1;
  EXPECT_TRUE(waitForExit(daemon.pid, 10s));
  daemon.pid = -1;
  close(held);
  // The window's web processes, adopted when the program ended, end by themselves: reaped here,
  // so that no later test counts them as its own.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       !childrenOfThisTest().empty() && std::chrono::steady_clock::now() < until;) {
    for (pid_t child : childrenOfThisTest()) waitpid(child, nullptr, WNOHANG);
    std::this_thread::sleep_for(50ms);
  }
}

// Windows cannot open without a display: the program says so and ends, starting no daemon.
TEST(DesktopProgram, WithoutADisplayEndsWithStatusOneAndStartsNoDaemon) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::vector<std::vector<std::string>> launches = {{}, {"--url=http://127.0.0.1:9/"}, {"tarvo://dev"}};
  for (const auto& arguments : launches) {
    tarvo::test::TemporaryHome home;
    int port = freeLoopbackPort();
    auto before = childrenOfThisTest();  // earlier tests' web processes may still be ending
    Program desktop(TARVO_DESKTOP_PROGRAM, arguments,
                    {"TARVO_HOME=" + home.path.string(), "TARVO_RUNTIME_PORT=" + std::to_string(port), "DISPLAY",
                     "WAYLAND_DISPLAY"});
    auto output = desktop.readUntil("[host] no display: ", 20s);
    auto status = waitForExit(desktop.pid, 20s);
    ASSERT_TRUE(status) << "the program kept running without a display: " << output;
    pid_t started = desktop.pid;
    desktop.pid = -1;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << output;
    EXPECT_TRUE(output.starts_with("[host] no display: ")) << output;
    // Nothing was started: no state file, nobody on the runtime port, no child left.
    EXPECT_FALSE(std::filesystem::exists(home.path / "daemon.json"));
    EXPECT_TRUE(httpGet(port, "/").empty());
    auto after = childrenOfThisTest();
    std::vector<pid_t> left;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(left));
    EXPECT_TRUE(left.empty()) << "a process was left behind by " << started;
  }
}

// A home where the program cannot keep its files ends the program with the reason, rather than
// leaving it running without a window.
TEST(DesktopProgram, AHomeThatCannotBeWrittenEndsWithStatusOne) {
  tarvo::test::TemporaryHome scratch;
  std::ofstream(scratch.path / "plain-file") << "";
  std::filesystem::create_directories(scratch.path / "file-for-folder/electron");
  std::ofstream(scratch.path / "file-for-folder/electron/userData") << "";
  for (const auto& home : {scratch.path / "plain-file" / "home", scratch.path / "file-for-folder"}) {
    SCOPED_TRACE(home.string());
    Program desktop(TARVO_DESKTOP_PROGRAM, {"--url=http://127.0.0.1:9/"},
                    {"TARVO_HOME=" + home.string(), "TARVO_RUNTIME_PORT=" + std::to_string(freeLoopbackPort())});
    auto output = desktop.readUntil("[desktop] cannot create ", 20s);
    auto status = waitForExit(desktop.pid, 20s);
    ASSERT_TRUE(status) << "the program kept running: " << output;
    desktop.pid = -1;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << output;
    EXPECT_NE(output.find("[desktop] cannot create "), std::string::npos) << output;
  }
}

// `make run` on a machine without a display runs the simulator under a virtual X server of its
// own and writes a picture of its window every few seconds; stopping it stops the simulator, its
// daemon and the server.
TEST(DesktopProgram, RunDemoWithoutADisplayUsesAPrivateVirtualXServer) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  tarvo::test::TemporaryHome home;
  int port = freeLoopbackPort();
  // The picture goes to the user's runtime folder: without XDG_RUNTIME_DIR, the home's run folder.
  auto picture = home.path / "run" / "window.png";
  Program run(TARVO_SOURCE_DIR "/tools/run-demo", {TARVO_BUILD_DIR},
              {"TARVO_HOME=" + home.path.string(), "TARVO_RUNTIME_PORT=" + std::to_string(port), "DISPLAY",
               "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"});
  std::string loaded = "[host] loaded http://127.0.0.1:" + std::to_string(port) + "/";
  auto output = run.readUntil(loaded, 60s);
  ASSERT_NE(output.find(loaded), std::string::npos) << output;
  EXPECT_NE(output.find("[run] no display: the simulator runs under a private virtual X server"), std::string::npos)
      << output;
  EXPECT_NE(output.find("[run] a picture of the simulator window is written every 3 seconds to " + picture.string()),
            std::string::npos)
      << output;
  // The picture is the window: the device with the home screen on its screen, at the window's size.
  std::string written = "[host] window picture: " + picture.string();
  output += run.readUntil(written, 30s);
  ASSERT_NE(output.find(written), std::string::npos) << output;
  auto image = tarvo::capture::test::readPNG(picture);
  EXPECT_GE(image.width, 200);
  EXPECT_GE(image.height, 400);
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4)
    colours.insert(image.rgba[i] << 24 | image.rgba[i + 1] << 16 | image.rgba[i + 2] << 8 | image.rgba[i + 3]);
  EXPECT_GE(colours.size(), 3u) << "the window picture is blank";
  // A device, not a rectangle: nothing is drawn in the window's corners.
  ASSERT_FALSE(image.rgba.empty());
  EXPECT_EQ(image.rgba[3], 0) << "the top-left corner is drawn";
  EXPECT_EQ(image.rgba[image.rgba.size() - 1], 0) << "the bottom-right corner is drawn";

  ASSERT_EQ(kill(run.pid, SIGTERM), 0);
  auto status = waitForExit(run.pid, 20s);
  ASSERT_TRUE(status) << run.readUntil("", 0ms);
  run.pid = -1;
  // The simulator, its daemon and the X server all end; the test reaps what was re-parented to it.
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    pid_t ended = waitpid(-1, nullptr, WNOHANG);
    if (ended < 0) break;
    if (ended == 0) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a process of the run was left behind";
  EXPECT_FALSE(std::filesystem::exists(home.path / "daemon.json"));
}

// Clients that close their keep-alive connections leave nothing open in the daemon, even with
// few descriptors to spare; idle connections are capped.
TEST(DaemonProgram, ClosesKeepAliveConnectionsTheClientClosed) {
  tarvo::test::TemporaryHome home;
  int port = freeLoopbackPort();
  Program daemon(
      "/bin/sh",
      {"-c", "ulimit -n 64 && exec \"$0\" serve --quiet --port " + std::to_string(port), TARVO_DAEMON_PROGRAM},
      {"TARVO_HOME=" + home.path.string()});
  for (int i = 0; i < 250 && !std::filesystem::exists(home.path / "daemon.json"); ++i)
    std::this_thread::sleep_for(20ms);
  int answered = 0;
  for (int i = 0; i < 1000; ++i) answered += keepAliveRequest(port);
  EXPECT_EQ(answered, 1000);
  int closeWait = socketsInState(port, "08");
  for (int i = 0; i < 250 && closeWait > 0; ++i) {
    std::this_thread::sleep_for(20ms);
    closeWait = socketsInState(port, "08");
  }
  EXPECT_EQ(closeWait, 0) << "connections the client closed stay open in the daemon";

  // Idle connections the client keeps open: the daemon holds no more than its cap.
  std::vector<int> idle;
  for (int i = 0; i < 48; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  }
  // Connections are taken in the order they came, so once a later one is answered the daemon
  // has taken every idle one before it.
  EXPECT_TRUE(keepAliveRequest(port)) << "the daemon must still answer";
  auto descriptors = [&] {
    std::error_code error;
    return std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(daemon.pid) + "/fd", error),
                         std::filesystem::directory_iterator());
  };
  for (auto until = std::chrono::steady_clock::now() + 5s;
       descriptors() > 48 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  EXPECT_LE(descriptors(), 48) << "idle connections are not capped";
  for (int fd : idle) close(fd);
}

TEST(DesktopProgram, InvalidCommandLinesExitWithStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
    int status;
  };
  const Case cases[] = {
      // The refusal's own line, then what is wrong on a line of its own.
      {{"--profile", "my work"},
       "[host] invalid launch URL or profile\n[host] invalid profile: \"my work\" (letters, digits, '.', '_' and "
       "'-', starting with a letter or digit)\n",
       2},
      {{"--profile", ""},
       "[host] invalid launch URL or profile\n[host] empty profile name: name one (letters, digits, '.', '_' and '-', "
       "starting with a letter or digit), or leave --profile out for the profile \"default\"\n",
       2},
      {{"--url=ftp://a.test"},
       "[host] invalid launch URL or profile\n[host] invalid launch URL: \"ftp://a.test\" (an http or https URL "
       "with a host and no user name)\n",
       2},
      {{"--capture-after", "abc", "--capture", "/tmp/never.png"},
       "[host] --capture-after: \"abc\" is not a number of seconds (such as 5 or 0.5)\n",
       2},
      {{"--capture", "/nonexistent-tarvo-folder/a.png"},
       "[host] --capture: cannot write /nonexistent-tarvo-folder/a.png: the folder /nonexistent-tarvo-folder does "
       "not exist\n",
       2},
      // Options of a capture run without one would keep a window open that never runs them.
      {{"--eval", "return 1"},
       "[host] --eval needs --capture: it runs in a capture run, which writes the PNG and ends\n",
       2},
      {{"--video", "/tmp/never.mp4"},
       "[host] --video needs --capture: it runs in a capture run, which writes the PNG and ends\n",
       2},
      {{"--measure", "2"},
       "[host] --measure needs --capture: it runs in a capture run, which writes the PNG and ends\n",
       2},
      {{"--serve", "http"}, "[host] --serve: not a number: \"http\"\n", 2},
      {{"--serve", "70000"}, "[host] --serve: out of range: 70000 (a port is 0 to 65535; 0 takes a free one)\n", 2},
      // Links and devices the application would refuse: said here, before any process starts.
      {{"tarvo://dev?url=ftp://a.test"},
       "[host] invalid launch URL in tarvo link (http or https only): ftp://a.test\n",
       2},
      {{"tarvo://dev?profile=my%20work"}, "[host] invalid profile in tarvo link: \"my work\"\n", 2},
      {{"tarvo://bogus"},
       "[host] unknown tarvo link: tarvo://bogus (tarvo://dev, tarvo://varnette or tarvo://auth-callback)\n",
       2},
      {{"tarvo://"},
       "[host] unknown tarvo link: tarvo:// (tarvo://dev, tarvo://varnette or tarvo://auth-callback)\n",
       2},
      {{"tarvo://dev?url=%%%"}, "[host] tarvo link does not parse: tarvo://dev?url=%%%\n", 2},
      {{"tarvo://dev?device=nosuch"}, "[host] unknown device: nosuch\n", 2},
      {{"--device", "nosuch"}, "[host] unknown device: nosuch\n", 2},
      {{"--capture", "/tmp/never.png", "--video", "/tmp/never.avi"},
       "[host] video: cannot write /tmp/never.avi: a movie file name ends in .mov or .mp4\n",
       2},
  };
  tarvo::test::TemporaryHome home;
  for (const auto& c : cases) {
    Program program(TARVO_DESKTOP_PROGRAM, c.arguments, {"TARVO_HOME=" + home.path.string()});
    auto output = program.readUntil(c.message, 10s);
    auto status = waitForExit(program.pid, 10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(output, c.message);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << c.message;
  }
}

// "--help" prints the options and ends, whatever else the command line holds: no window, no daemon.
TEST(DesktopProgram, HelpPrintsTheOptionsAndExitsWithStatusZero) {
  tarvo::test::TemporaryHome home;
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    Program program(TARVO_DESKTOP_PROGRAM, {"--device", "duo", help}, {"TARVO_HOME=" + home.path.string()}, true);
    auto output = program.readUntil("  --help ", 10s);
    auto status = waitForExit(program.pid, 10s);
    ASSERT_TRUE(status) << "still running: " << output;
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(output.rfind("Usage: tarvo-desktop", 0), 0u) << output;
    EXPECT_NE(output.find("  --serve PORT "), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(home.path / "daemon.json"));
  }
}

// One process a user: a later launch of the same user hands its window to the running process
// and ends; the running process opens it.
TEST(DesktopProgram, LaterLaunchesGoToTheRunningProcess) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  tarvo::test::TemporaryHome home;
  int port = freeLoopbackPort();
  std::vector<std::string> environment{"TARVO_HOME=" + home.path.string(),
                                       "TARVO_RUNTIME_PORT=" + std::to_string(port)};
  std::string runtime = "http://127.0.0.1:" + std::to_string(port);
  Program first(TARVO_DESKTOP_PROGRAM, {}, environment);
  auto output = first.readUntil("[host] loaded " + runtime, 60s);
  ASSERT_NE(output.find("[host] loaded " + runtime), std::string::npos) << output;
  Adopted daemon;
  {
    std::ifstream stateFile(home.path / "daemon.json");
    auto state = nlohmann::json::parse(stateFile, nullptr, false);
    ASSERT_TRUE(state.is_object());
    daemon.pid = state["pid"].get<pid_t>();
  }

  const std::string longProfile = "tarvo://dev?profile=" + std::string(65536, 'a');
  const std::string longNew = "tarvo://dev?new=1&url=" + std::string(65536, 'x');
  struct Case {
    std::vector<std::string> arguments;
    std::string opened;   // what the running process then loads; empty: nothing new
    std::string refusal;  // what both processes say when the running one refuses the launch
  };
  const Case cases[] = {
      {{}, "", ""},  // a plain start brings the running process's window forward
      {{"--url", runtime + "/?second=1"}, "[host] loaded " + runtime + "/?second=1", ""},
      {{"tarvo://dev?url=" + runtime + "/%3Fthird%3D1"}, "[host] loaded " + runtime + "/?third=1", ""},
      {{"tarvo://dev?url=%%%"}, "", "[host] tarvo link does not parse: tarvo://dev?url=%%%\n"},
      {{"--device", "nosuch"}, "", "[host] unknown device: nosuch\n"},
      // Links long enough to overflow a per-character regular expression's stack.
      {{longProfile}, "", "[host] tarvo link of 65556 characters refused (at most 32768)\n"},
      {{longNew}, "", "[host] tarvo link of 65558 characters refused (at most 32768)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Program later(TARVO_DESKTOP_PROGRAM, c.arguments, environment);
    auto everything = [&later] { return later.readUntil("\x01 not said", 5s); };  // up to the end of output
    auto status = waitForExit(later.pid, 20s);
    ASSERT_TRUE(status) << "a second process runs: " << everything();
    later.pid = -1;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == (c.refusal.empty() ? 0 : 2)) << everything();
    EXPECT_EQ(everything(), c.refusal);
    if (!c.opened.empty()) {
      output = first.readUntil(c.opened, 30s);
      EXPECT_NE(output.find(c.opened), std::string::npos) << output;
    }
    if (!c.refusal.empty()) {
      output = first.readUntil(c.refusal, 10s);
      EXPECT_NE(output.find(c.refusal), std::string::npos) << "the running process logs it too: " << output;
    }
  }
  EXPECT_EQ(waitForExit(first.pid, 0ms), std::nullopt) << "the first process still runs";

  ASSERT_EQ(kill(first.pid, SIGTERM), 0);
  auto status = waitForExit(first.pid, 20s);
  ASSERT_TRUE(status);
  first.pid = -1;
  EXPECT_TRUE(waitForExit(daemon.pid, 20s));
  daemon.pid = -1;
}

TEST(DesktopProgram, NodeCompositorWithoutTheLibraryAborts) {
  tarvo::test::TemporaryHome home;
  // The build tree holds the library now: run a copy of the program from a prefix without it.
  auto bin = home.path / "prefix" / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(TARVO_DESKTOP_PROGRAM, bin / "tarvo-desktop");
  Program program((bin / "tarvo-desktop").string(), {"--compositor=node", "--url=http://a.test"},
                  {"TARVO_HOME=" + home.path.string()});
  auto output = program.readUntil("libtarvo-node-host.so", 10s);
  auto status = waitForExit(program.pid, 10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(output.starts_with("[node] ")) << output;
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT);
}

// The command the desktop runs to install the tarvo command, as it runs it: with the live
// daemon's pid and bridge port. It links itself on the user's path and exits 0.
TEST(DaemonProgram, CliInstallLinksTheCommandForTheDaemonItIsHanded) {
  tarvo::test::TemporaryHome home;
  const auto bin = home.path / "bin";
  Program daemon(TARVO_DAEMON_PROGRAM, {"serve", "--quiet", "--port", std::to_string(freeLoopbackPort())},
                 {"TARVO_HOME=" + home.path.string()});
  std::optional<nlohmann::json> state;
  for (int i = 0; i < 250 && !state; ++i) {
    std::this_thread::sleep_for(20ms);
    state = tarvo::readDaemonState();
  }
  ASSERT_TRUE(state.has_value());
  const std::string pid = std::to_string(state->value("pid", 0)), port = std::to_string(state->value("bridgePort", 0));
  Program install(TARVO_DAEMON_PROGRAM, {"cli", "install", "--handoff-pid", pid, "--port", port},
                  {"TARVO_HOME=" + home.path.string(), "XDG_BIN_HOME=" + bin.string()}, true);
  const auto& said = install.readUntil("installed", 10s);
  auto status = waitForExit(install.pid, 10s);
  ASSERT_TRUE(status);
  install.pid = -1;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << said;
  EXPECT_TRUE(std::filesystem::equivalent(bin / "tarvo", TARVO_DAEMON_PROGRAM)) << said;

  Program wrong(TARVO_DAEMON_PROGRAM, {"cli", "install", "--handoff-pid", pid},
                {"TARVO_HOME=" + home.path.string(), "XDG_BIN_HOME=" + bin.string()});
  const auto& usage = wrong.readUntil("usage:", 10s);
  status = waitForExit(wrong.pid, 10s);
  ASSERT_TRUE(status);
  wrong.pid = -1;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << usage;
  EXPECT_NE(usage.find("tarvo cli install --handoff-pid PID --port BRIDGE_PORT"), std::string::npos) << usage;
}

TEST(DaemonProgram, RefusesBadArgumentsAndABusyPort) {
  tarvo::test::TemporaryHome home;
  int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  socklen_t length = sizeof address;
  getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
  std::string busyPort = std::to_string(ntohs(address.sin_port));

  struct Case {
    std::vector<std::string> arguments;
    std::string message;
    int status;
  };
  const Case cases[] = {
      {{"serve", "--port", "70000"}, "usage: tarvo serve", 2},
      {{"serve", "--port"}, "usage: tarvo serve", 2},
      {{"run"}, "usage: tarvo serve", 2},
      {{"serve", "--quiet", "--port", busyPort}, "[tarvo] cannot listen on 127.0.0.1:" + busyPort, 1},
  };
  for (const auto& c : cases) {
    Program daemon(TARVO_DAEMON_PROGRAM, c.arguments, {"TARVO_HOME=" + home.path.string()});
    auto output = daemon.readUntil(c.message, 10s);
    auto status = waitForExit(daemon.pid, 10s);
    ASSERT_TRUE(status);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << output;
  }
  close(busy);
  EXPECT_FALSE(std::filesystem::exists(home.path / "daemon.json"));
}
