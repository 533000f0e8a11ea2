// The built tarvo-desktop under Xvfb: its window forwards the page's console to standard error,
// closes and ends the program when the owner process ends, and waits for the daemon's runtime
// page with its device drawn instead of a splash page.

#include "../../../platform/web/tests/LoopbackServer.h"

#include "app/GObjectPtr.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shown_windows.h"
#include "spawned_program.h"
#include "tarvo/product/window_size_script.h"

namespace {

using namespace std::chrono_literals;
using tarvo::web::testing::LoopbackServer;
using tarvo::test::freeLoopbackPort;
using tarvo::test::Program;
using tarvo::test::waitForExit;
using tarvo::test::ShownWindow;
using tarvo::test::shownWindows;
using tarvo::test::windowPixelsThroughPng;

// An HTTP server on a loopback address that answers every request with `answer`, from the
// default main context.
class AnsweringServer {
 public:
  using Answer = std::function<void(SoupServerMessage*, const char* path)>;
  AnsweringServer(const char* host, Answer answer) : host_(host), answer_(std::move(answer)) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server_, nullptr,
        +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
          static_cast<AnsweringServer*>(self)->answer_(message, path);
        },
        this, nullptr);
    GInetAddress* address = g_inet_address_new_from_string(host);
    GSocketAddress* socketAddress = g_inet_socket_address_new(address, 0);
    EXPECT_TRUE(soup_server_listen(server_, socketAddress, static_cast<SoupServerListenOptions>(0), nullptr));
    g_object_unref(socketAddress);
    g_object_unref(address);
    GSList* uris = soup_server_get_uris(server_);
    port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~AnsweringServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  AnsweringServer(const AnsweringServer&) = delete;
  AnsweringServer& operator=(const AnsweringServer&) = delete;
  std::string url(const std::string& path) const { return "http://" + host_ + ":" + std::to_string(port_) + path; }

 private:
  std::string host_;
  Answer answer_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
};

// A page on another loopback address, 127.0.0.2, that says so when it runs.
class ForeignServer {
 public:
  ForeignServer()
      : server_("127.0.0.2", [this](SoupServerMessage* message, const char* path) {
          static const char page[] = "<!doctype html><body><script>console.log('escaped')</script></body>";
          {
            std::lock_guard lock(mutex_);
            received_.push_back(std::string(soup_server_message_get_method(message)) + " " + path);
          }
          soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, page, sizeof page - 1);
          soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        }) {}
  std::string url(const std::string& path) const { return server_.url(path); }
  // "METHOD path" of every request that reached this server.
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> received_;
  AnsweringServer server_;
};

// How many steps the test lets a page take: the page asks for the number (any origin may), and
// the test raises it once it has seen what the last step did.
class StepGate {
 public:
  StepGate()
      : server_("127.0.0.1", [this](SoupServerMessage* message, const char*) {
          auto body = std::to_string(allowed_.load());
          SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
          soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
          soup_message_headers_replace(headers, "Cache-Control", "no-store");
          soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, body.data(), body.size());
          soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        }) {}
  std::string url() const { return server_.url("/steps"); }
  void allow(int steps) { allowed_ = steps; }

 private:
  std::atomic<int> allowed_{1};
  AnsweringServer server_;
};

// Serves the test pages from a thread of its own, so the test can block on the program's output.
class PageServer {
 public:
  PageServer() {
    std::promise<void> started;
    thread_ = std::thread([this, &started] {
      GMainContext* context = g_main_context_default();
      g_main_context_acquire(context);
      foreign_ = std::make_unique<ForeignServer>();
      std::string leave = "<!doctype html><body><script>onload = () => { location.href = '" +
                          foreign_->url("/nav.html") + "' }</script></body>";
      gate_ = std::make_unique<StepGate>();
      // Every way a page leaves for another origin, one after the other: each is refused
      // and the page stays to try the next. A step waits for the test to have seen the
      // last one refused: a navigation started before the last one's policy was decided
      // would supersede it, and on a busy machine that decision has taken seconds.
      std::string away = foreign_->url("");
      std::string refusals = "<!doctype html><head></head><body><form id=f method=post action='" + away +
                             "/post'><input name=secret value=s3cret></form><script>"
                             "const away = '" +
                             away +
                             "';"
                             "const steps = ["
                             "  () => { location.href = away + '/href'; },"
                             "  () => { location.replace(away + '/replace'); },"
                             "  () => { const meta = document.createElement('meta'); meta.httpEquiv = 'refresh';"
                             "          meta.content = '0;url=' + away + '/meta'; document.head.appendChild(meta); },"
                             "  () => { location.href = '/redirect'; },"
                             "  () => { document.getElementById('f').submit(); },"
                             "];"
                             // A navigation that starts cancels the page's loads in flight, the gate's too.
                             "const allowedNow = () => fetch('" +
                             gate_->url() +
                             "', {cache: 'no-store'})"
                             "  .then(answer => answer.text()).then(Number, () => 0);"
                             "const allowed = async (count) => {"
                             "  while (await allowedNow() < count) await new Promise(done => setTimeout(done, 50));"
                             "};"
                             "onload = async () => {"
                             "  for (let i = 0; i < steps.length; ++i) { await allowed(i + 1); steps[i](); }"
                             "  await allowed(steps.length + 1);"
                             "  console.log('refusals done');"
                             "};</script></body>";
      server_ = std::make_unique<LoopbackServer>(std::map<std::string, LoopbackServer::Document>{
          {"/start",
           {"text/html",
            "<!doctype html><body><script>onload = () => { location.href = '/leave' }"
            "</script></body>"}},
          {"/leave", {"text/html", leave}},
          {"/refusals", {"text/html", refusals}},
          {"/redirect", {LoopbackServer::kRedirect, foreign_->url("/redirected")}},
          {"/console",
           {"text/html",
            "<!doctype html><body><script>console.log(\"hi\");"
            "__tarvoLayout({surfaces: [], revision: 0, marker: 'tarvo-surface-commit-x', at: 0,"
            " viewport: [1, 1]})</script></body>"}},
          {"/plain", {"text/html", "<!doctype html><body>plain</body>"}},
      });
      loop_ = g_main_loop_new(context, FALSE);
      started.set_value();
      g_main_loop_run(loop_);
      server_.reset();
      gate_.reset();
      foreign_.reset();
      g_main_loop_unref(loop_);
      g_main_context_release(context);
    });
    started.get_future().wait();
  }
  ~PageServer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return server_->url(path); }
  std::string foreignURL(const std::string& path) const { return foreign_->url(path); }
  std::vector<std::string> foreignRequests() const { return foreign_->received(); }
  // Lets the refusals page take its steps up to `count`.
  void allowSteps(int count) { gate_->allow(count); }

 private:
  std::thread thread_;
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<ForeignServer> foreign_;
  std::unique_ptr<StepGate> gate_;
  GMainLoop* loop_ = nullptr;
};

class TemporaryHome {
 public:
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-window-home-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

class DesktopWindowProgram : public testing::Test {
 protected:
  TemporaryHome home;
  int runtimePort = freeLoopbackPort();
  std::vector<std::string> env() const {
    return {"TARVO_HOME=" + home.path.string(), "TARVO_RUNTIME_PORT=" + std::to_string(runtimePort)};
  }
};

TEST_F(DesktopWindowProgram, OpensOneWindowShowingTheDaemonsRuntimePage) {
  Program daemon(TARVO_DAEMON_PROGRAM, {"serve", "--quiet", "--port", std::to_string(runtimePort)}, env());
  std::string page = "http://127.0.0.1:" + std::to_string(runtimePort) + "/";
  for (int i = 0; i < 250 && !std::filesystem::exists(home.path / "daemon.json"); ++i)
    std::this_thread::sleep_for(20ms);
  Program desktop(TARVO_DESKTOP_PROGRAM, {"--url", page}, env());
  const auto& output = desktop.readUntil("[host] loaded " + page);
  ASSERT_NE(output.find("[host] loaded " + page), std::string::npos) << output;

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  // The runtime page's background is #111; its corner shows it once the page is on screen.
  bool shown = false;
  for (int attempt = 0; attempt < 100 && !shown; ++attempt) {
    std::this_thread::sleep_for(100ms);
    auto windows = shownWindows(display);
    if (windows.size() != 1) continue;
    const auto snapshot = windowPixelsThroughPng(display, windows[0]);
    if (snapshot.pixels.empty()) continue;
    const int width = snapshot.width, height = snapshot.height;
    shown = snapshot.at(width / 2, height - 40) == 0x111111 && snapshot.at(width - 40, height / 2) == 0x111111;
  }
  EXPECT_TRUE(shown) << "the window never showed the runtime page";
  EXPECT_EQ(shownWindows(display).size(), 1u);
  XCloseDisplay(display);
}

TEST_F(DesktopWindowProgram, PageConsoleAndRefusedLayoutsReachStandardError) {
  PageServer pages;
  Program desktop(TARVO_DESKTOP_PROGRAM, {"--url", pages.url("/console")}, env());
  const auto& output = desktop.readUntil("[page] log hi\n");
  EXPECT_NE(output.find("[page] log hi\n"), std::string::npos) << output;
  desktop.readUntil("[host] surface layout revision out of range: 0\n");
  EXPECT_NE(output.find("[host] surface layout revision out of range: 0\n"), std::string::npos) << output;
}

TEST_F(DesktopWindowProgram, ScriptedNavigationsStayInTheLaunchOrigin) {
  PageServer pages;
  // In an agent session a refused navigation prints where it would have gone, on standard output.
  auto environment = env();
  environment.push_back("TM_SESSION=window-tests");
  Program desktop(TARVO_DESKTOP_PROGRAM, {"--url", pages.url("/start")}, environment, true);
  // A script's navigation within the launch origin is followed.
  const auto& output = desktop.readUntil("[host] loaded " + pages.url("/leave"));
  ASSERT_NE(output.find("[host] loaded " + pages.url("/leave")), std::string::npos) << output;
  // One to another origin is refused: the page stays and the URL goes to the browser.
  std::string refused = "refusing to launch the user's browser.\n  " + pages.foreignURL("/nav.html") + "\n";
  desktop.readUntil(refused);
  EXPECT_NE(output.find(refused), std::string::npos) << output;
  EXPECT_EQ(output.find("[host] loaded " + pages.foreignURL("/")), std::string::npos) << output;
  EXPECT_EQ(output.find("[page] log escaped"), std::string::npos) << output;
}

TEST_F(DesktopWindowProgram, RefusedNavigationsNeverReachTheOtherServer) {
  PageServer pages;
  auto environment = env();
  environment.push_back("TM_SESSION=window-tests");
  Program desktop(TARVO_DESKTOP_PROGRAM, {"--url", pages.url("/refusals")}, environment, true);
  // Each one is refused (its URL offered to the browser) before its request leaves: the other
  // server, a form's POST included, receives nothing. The page takes its next step once this
  // one's refusal is seen.
  int step = 1;
  for (const char* path : {"/href", "/replace", "/meta", "/redirected", "/post"}) {
    std::string refused = "refusing to launch the user's browser.\n  " + pages.foreignURL(path) + "\n";
    const auto& output = desktop.readUntil(refused, 60s);
    ASSERT_NE(output.find(refused), std::string::npos) << path << "\n" << output;
    pages.allowSteps(++step);
  }
  const auto& output = desktop.readUntil("[page] log refusals done\n", 60s);
  ASSERT_NE(output.find("[page] log refusals done\n"), std::string::npos) << output;
  EXPECT_EQ(pages.foreignRequests(), std::vector<std::string>());
  EXPECT_EQ(output.find("[page] log escaped"), std::string::npos) << output;
  // The launch page loaded once; the refusals loaded nothing.
  const std::string loaded = "[host] loaded " + pages.url("/refusals");
  const size_t first = output.find(loaded);
  ASSERT_NE(first, std::string::npos) << output;
  EXPECT_EQ(output.find(loaded, first + 1), std::string::npos) << output;
  EXPECT_EQ(output.find("[host] loaded http://127.0.0.2"), std::string::npos) << output;
}

TEST_F(DesktopWindowProgram, OwnerProcessEndingClosesTheWindowAndEndsTheProgram) {
  PageServer pages;
  for (bool endsFirst : {false, true}) {
    SCOPED_TRACE(endsFirst ? "owner gone before the window opens" : "owner ends while the window is open");
    Program owner("/bin/sleep", {"60"}, {});
    if (endsFirst) {
      kill(owner.pid, SIGKILL);
      waitpid(owner.pid, nullptr, 0);
    }
    Program desktop(TARVO_DESKTOP_PROGRAM, {"--url", pages.url("/plain"), "--owner-pid", std::to_string(owner.pid)},
                    env());
    if (!endsFirst) {
      const auto& output = desktop.readUntil("[host] loaded " + pages.url("/plain"));
      ASSERT_NE(output.find("[host] loaded"), std::string::npos) << output;
      EXPECT_EQ(waitpid(desktop.pid, nullptr, WNOHANG), 0) << "the program must wait for its owner";
      kill(owner.pid, SIGKILL);
      waitpid(owner.pid, nullptr, 0);
    }
    auto status = waitForExit(desktop.pid, 20s);
    ASSERT_TRUE(status) << "the program did not end: " << desktop.readUntil("", 0ms);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    desktop.pid = -1;
  }
}

TEST_F(DesktopWindowProgram, DeviceWindowWaitsForTheRuntimePageWithoutASplash) {
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
  std::string runtime = "[host] loaded http://127.0.0.1:" + std::to_string(runtimePort) + "/";
  const auto& output = desktop.readUntil(runtime, 40s);
  ASSERT_NE(output.find(runtime), std::string::npos) << output;
  // The window has a device model, so its device frame draws the device meanwhile.
  EXPECT_EQ(output.find("[host] loaded file://"), std::string::npos) << output;

  // The daemon the program started ends once the program has ended.
  std::ifstream stateFile(home.path / "daemon.json");
  std::stringstream state;
  state << stateFile.rdbuf();
  auto daemon = nlohmann::json::parse(state.str(), nullptr, false);
  kill(desktop.pid, SIGTERM);
  ASSERT_TRUE(waitForExit(desktop.pid, 20s));
  desktop.pid = -1;
  if (daemon.is_object() && daemon["pid"].is_number_integer()) {
    pid_t daemonPid = daemon["pid"].get<pid_t>();
    for (int i = 0; i < 250 && kill(daemonPid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    if (kill(daemonPid, 0) == 0) kill(daemonPid, SIGKILL);
  }
}

std::string escaped(const std::string& text) {
  tarvo::app::GUniquePtr<char> value(g_uri_escape_string(text.c_str(), nullptr, FALSE));
  return value.get();
}

std::string devURL(const std::string& url, const std::string& more = "") {
  return "tarvo://dev?" + more + "url=" + escaped(url);
}

// The WM_CLASS of a window: instance and class names.
std::pair<std::string, std::string> windowClass(Display* display, ::Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return {};
  std::pair<std::string, std::string> names{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  XFree(hint.res_name);
  XFree(hint.res_class);
  return names;
}

size_t shownWindowCountAfterSettling(Display* display, size_t expected) {
  size_t count = 0;
  for (int attempt = 0; attempt < 50 && (count = shownWindows(display).size()) != expected; ++attempt)
    std::this_thread::sleep_for(100ms);
  return count;
}

// A tarvo://dev URL on the command line opens its window; later launches with such URLs hand them
// to the running process, which reuses or opens windows by its rules, and end at once.
TEST_F(DesktopWindowProgram, TarvoURLsOpenWindowsInTheRunningProcess) {
  PageServer pages;
  Program desktop(TARVO_DESKTOP_PROGRAM, {devURL(pages.url("/plain"))}, env());
  std::string loaded = "[host] loaded " + pages.url("/plain") + "\n";
  ASSERT_NE(desktop.readUntil(loaded, 40s).find(loaded), std::string::npos) << desktop.readUntil("", 0ms);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  ASSERT_EQ(shownWindowCountAfterSettling(display, 1), 1u);
  EXPECT_EQ(windowClass(display, shownWindows(display)[0].id),
            std::make_pair(std::string("tarvo-desktop"), std::string("tarvo-desktop")))
      << "the window manager and the desktop entry know the windows by WM_CLASS";

  struct Launch {
    const char* what;
    std::string url;
    std::string loaded;  // the running process's line for it
    size_t times;        // how often that line has come by then
    size_t windows;
  };
  const Launch launches[] = {
      {"a URL of no project reuses the window of no project", devURL(pages.url("/console")),
       "[host] loaded " + pages.url("/console") + "\n", 1, 1},
      {"\"new\" opens another window: the open one has loaded a page", devURL(pages.url("/plain"), "new=1&"), loaded, 2,
       2},
  };
  for (const auto& launch : launches) {
    SCOPED_TRACE(launch.what);
    Program later(TARVO_DESKTOP_PROGRAM, {launch.url}, env());
    auto status = waitForExit(later.pid, 20s);
    ASSERT_TRUE(status) << "the later launch must end once the running process has its URL";
    later.pid = -1;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(later.readUntil("", 0ms), "") << "the later launch opens nothing itself";
    auto seen = [&] {
      const auto& output = desktop.readUntil("", 0ms);
      size_t count = 0;
      for (size_t at = output.find(launch.loaded); at != std::string::npos; at = output.find(launch.loaded, at + 1))
        ++count;
      return count;
    };
    for (int i = 0; i < 400 && seen() < launch.times; ++i)
      desktop.readUntil("\x01", 100ms);  // a line never written: reads for 100 ms
    EXPECT_EQ(seen(), launch.times) << desktop.readUntil("", 0ms);
    EXPECT_EQ(shownWindowCountAfterSettling(display, launch.windows), launch.windows);
  }
  XCloseDisplay(display);
}

// "--device" reaches the runtime page of a bare launch (its home screen) as its "device" query item.
TEST_F(DesktopWindowProgram, DeviceOptionReachesTheRuntimePage) {
  Program desktop(TARVO_DESKTOP_PROGRAM, {"--device", "phone"}, env());
  std::string runtime = "[host] loaded http://127.0.0.1:" + std::to_string(runtimePort) + "/?device=phone#home\n";
  const auto& output = desktop.readUntil(runtime, 40s);
  EXPECT_NE(output.find(runtime), std::string::npos) << output;
}

// The one window shown, once it has the given size; none when it never gets it.
std::optional<ShownWindow> windowOfSize(Display* display, int width, int height) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto windows = shownWindows(display);
    if (windows.size() == 1 && windows[0].width == width && windows[0].height == height) return windows[0];
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// A bare launch shows the default device at the size the window-size script gives for this
// screen; closed and opened again, the window comes back where it was saved.
TEST_F(DesktopWindowProgram, BareLaunchIsSizedByTheWindowSizeScriptAndReopensWhereItWas) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  const int screenWidth = DisplayWidth(display, DefaultScreen(display));
  const int screenHeight = DisplayHeight(display, DefaultScreen(display));
  auto script = tarvo::WindowSizeScript::fromFile(TARVO_SOURCE_DIR "/resources/js/window-size.js");
  auto metrics = script.size(
      {{"device", script.defaultDevice()}},
      {{"scale", 1}, {"width", screenWidth}, {"height", screenHeight}, {"grid", false}, {"container", true}});
  ASSERT_TRUE(metrics);
  const int width = (*metrics)["width"].get<int>();
  const int height = (*metrics)["height"].get<int>();
  std::string runtime = "[host] loaded http://127.0.0.1:" + std::to_string(runtimePort) + "/";
  {
    Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
    ASSERT_NE(desktop.readUntil(runtime, 40s).find(runtime), std::string::npos) << desktop.readUntil("", 0ms);
    auto window = windowOfSize(display, width, height);
    ASSERT_TRUE(window) << "expected " << width << "x" << height;
    // Centred where the window opened.
    EXPECT_NEAR(window->x + width / 2, screenWidth / 2, 1);
    // Resized from outside, as a window manager does for the user: once the size settles it
    // is kept in the window state while the window is still open.
    XResizeWindow(display, window->id, width + 40, height + 30);
    XFlush(display);
    nlohmann::json saved;
    for (int attempt = 0; attempt < 100; ++attempt) {
      saved = nlohmann::json::parse(std::ifstream(home.path / "desktop/window-state.json"), nullptr, false);
      if (saved.is_object() && saved["default"]["bounds"]["width"] == width + 40) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["default"]["bounds"]["width"], width + 40) << "a user resize is kept once it settles";
    EXPECT_EQ(saved["default"]["bounds"]["height"], height + 30);
    // And back to the device's own size, which is kept as well.
    XResizeWindow(display, window->id, width, height);
    XFlush(display);
    ASSERT_TRUE(windowOfSize(display, width, height));
    for (int attempt = 0; attempt < 100; ++attempt) {
      saved = nlohmann::json::parse(std::ifstream(home.path / "desktop/window-state.json"), nullptr, false);
      if (saved.is_object() && saved["default"]["bounds"]["width"] == width) break;
      std::this_thread::sleep_for(50ms);
    }
    kill(desktop.pid, SIGTERM);
    ASSERT_TRUE(waitForExit(desktop.pid, 20s));
    desktop.pid = -1;
  }
  auto state = nlohmann::json::parse(std::ifstream(home.path / "desktop/window-state.json"), nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["default"]["bounds"]["width"], width);

  // Moved by the user (here: in the saved state) while it was closed: it reopens there.
  state["default"]["bounds"]["x"] = 30;
  state["default"]["bounds"]["y"] = 20;
  std::ofstream(home.path / "desktop/window-state.json") << state.dump();
  {
    Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
    ASSERT_NE(desktop.readUntil(runtime, 40s).find(runtime), std::string::npos) << desktop.readUntil("", 0ms);
    std::optional<ShownWindow> window;
    for (int attempt = 0; attempt < 100; ++attempt) {
      window = windowOfSize(display, width, height);
      if (window && window->x == 30 && window->y == screenHeight - 20 - height) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(window);
    EXPECT_EQ(window->x, 30);
    EXPECT_EQ(window->y, screenHeight - 20 - height) << "bounds are kept from the bottom left of the screen";
  }
  XCloseDisplay(display);
}

}  // namespace
