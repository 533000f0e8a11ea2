// The built tarvo-desktop under Xvfb with a daemon stand-in whose runtime folder holds a test page:
// the runtime page reaches the desktop bridge through tarvoDesktopInvoke and gets its answers,
// while a same-origin iframe, which the web process names as such, is refused.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/XTest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <optional>
#include <regex>
#include <vector>

#include "memory_limited_group.h"
#include "query_escape.h"
#include "settles.h"
#include "shown_windows.h"
#include "spawned_program.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarvo::test::freeLoopbackPort;
using tarvo::test::Program;
using tarvo::test::escapedQueryValue;
using tarvo::test::settlesWithin;

// The runtime page: reads the seed, writes a setting through the bridge and reads the stored
// object back from the answer, asks for a method the bridge does not know, sends an agent request
// to the daemon, stores a session, asks for another window,
// and lets its iframe post a request of its own. Every outcome goes to the console, which the desktop forwards.
constexpr const char* runtimePage = R"(<!doctype html><body style="background:#111"><script>
const report = (text) => console.log('bridge ' + text);
const outcome = (promise) => promise.then((value) => 'ok ' + JSON.stringify(value), (error) => 'error ' + error.message);
(async () => {
  if (typeof tarvoDesktopInvoke !== 'function') { report('missing'); return; }
  report('seed ' + tarvoDesktopSeed.platform + ' ' + tarvoDesktopSeed.presentationMode);
  report('config ' + await outcome(tarvoDesktopInvoke('config-write', {settings: {probe: 'kept'}})));
  report('unknown ' + await outcome(tarvoDesktopInvoke('no-such-method')));
  report('agent ' + await outcome(tarvoDesktopInvoke('agent', {type: 'agent:list-projects'})));
  report('auth ' + await outcome(tarvoDesktopInvoke('auth-write', {token: ' t1\n'}).then((r) => r.token)));
  report('open-window ' + await outcome(tarvoDesktopInvoke('open-window',
    'tarvo://dev?new=1&url=' + encodeURIComponent(location.origin + '/frame.html'))));
  report('events ' + typeof globalThis.tarvoDesktop?.emit);
  const frame = document.createElement('iframe');
  frame.src = '/frame.html';
  frame.onload = async () => {
    const handler = frame.contentWindow.webkit?.messageHandlers?.tarvoDesktop;
    if (!handler) { report('frame no handler'); return; }
    report('frame ' + await outcome(handler.postMessage({method: 'config-write', value: {settings: {probe: 'frame'}}})));
    report('frame invoke ' + typeof frame.contentWindow.tarvoDesktopInvoke);
  };
  document.body.appendChild(frame);
})();
</script></body>)";

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A site of its own on a loopback address, served from a thread of the test: every request gets
// `page`; without a page every connection is taken and never answered, as a server that stalls.
class SiteOnThread {
 public:
  SiteOnThread(const char* address, std::optional<std::string> page) : address_(address), page_(std::move(page)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, address, &where.sin_addr);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where);
    listen(listener_, 16);
    socklen_t length = sizeof where;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SiteOnThread() {
    stop_ = true;
    thread_.join();
    for (int held : held_) close(held);
    close(listener_);
  }
  std::string url(const std::string& pathAndQuery) const {
    return "http://" + address_ + ":" + std::to_string(port_) + pathAndQuery;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++connections_;
      if (!page_) {
        held_.push_back(connection);
        continue;
      }
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{connection, POLLIN, 0};
        if (poll(&readable, 1, 5000) <= 0) break;
        ssize_t got = read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, size_t(got));
      }
      std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
          "Connection: close\r\nContent-Length: " +
          std::to_string(page_->size()) + "\r\n\r\n" + *page_;
      (void)!write(connection, answer.data(), answer.size());
      close(connection);
    }
  }

  std::string address_;
  std::optional<std::string> page_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> held_;
};

// A home directory and a copy of the daemon stand-in in a share/tarvo tree of its own, so that it
// serves this test's runtime folder.
class BridgeProgram : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvo-bridge-program-XXXXXX").string();
    root = mkdtemp(pattern.data());
    home = root / "home";
    fs::create_directories(home);
    daemon = root / "share/tarvo/bin/tarvo";
    fs::create_directories(daemon.parent_path());
    fs::copy_file(TARVO_DAEMON_PROGRAM, daemon);
    writeFile(root / "share/tarvo/runtime/index.html", runtimePage);
    writeFile(root / "share/tarvo/runtime/frame.html", "<!doctype html><body>frame</body>");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // The daemon stand-in serving this test's runtime folder, once it has said where it listens.
  std::unique_ptr<Program> startDaemon() const {
    auto stand = std::make_unique<Program>(
        daemon.string(), std::vector<std::string>{"serve", "--quiet", "--port", std::to_string(runtimePort)}, env());
    EXPECT_TRUE(settlesWithin(60s, [&] { return fs::exists(home / "daemon.json"); }))
        << "the daemon stand-in did not start";
    return stand;
  }
  std::vector<std::string> env() const {
    return {"TARVO_HOME=" + home.string(), "TARVO_RUNTIME_PORT=" + std::to_string(runtimePort)};
  }

  fs::path root;
  fs::path home;
  fs::path daemon;
  int runtimePort = freeLoopbackPort();
};

TEST_F(BridgeProgram, RuntimePageReachesTheBridgeAndItsIframeIsRefused) {
  const auto stand = startDaemon();
  ASSERT_TRUE(fs::exists(home / "daemon.json")) << "the daemon stand-in did not start";

  // No launch URL: the window waits for the daemon's runtime page and loads it as its runtime.
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
  struct Expected {
    const char* what;
    std::string line;
  };
  const Expected expected[] = {
      {"the seed reaches the runtime page", "[page] log bridge seed darwin window\n"},
      {"a request is answered with the stored settings", R"([page] log bridge config ok {"settings":{"probe":"kept"}})"
                                                         "\n"},
      {"an unknown method is refused", "[page] log bridge unknown error unsupported desktop method\n"},
      {"an agent request reaches the daemon's socket", "[page] log bridge agent ok []\n"},
      {"a session is stored trimmed", "[page] log bridge auth ok \"t1\"\n"},
      {"the application delegate takes the window request", "[page] log bridge open-window ok {\"opened\":true}\n"},
      {"and opens a second window in this process for it",
       "[host] loaded http://127.0.0.1:" + std::to_string(runtimePort) + "/frame.html\n"},
      {"js/desktop.js defines the event receiver", "[page] log bridge events function\n"},
      {"a same-origin iframe is not trusted", "[page] log bridge frame error untrusted desktop request\n"},
      {"the iframe gets no invoke function", "[page] log bridge frame invoke undefined\n"},
  };
  for (const auto& e : expected) {
    const auto& output = desktop.readUntil(e.line, 60s);
    EXPECT_NE(output.find(e.line), std::string::npos) << e.what << "\n" << output;
  }
  std::ifstream stored(home / "config.json");
  auto config = nlohmann::json::parse(stored, nullptr, false);
  ASSERT_TRUE(config.is_object()) << "config.json was not written";
  EXPECT_EQ(config["settings"]["probe"], "kept") << "the iframe's write must not land";
}

// A window of the runtime page, which hears every event and answers a sign-in change by writing a
// setting; the secrets of both must never reach a page of another site.
constexpr const char* trustedPage = R"(<!doctype html><body><script>
addEventListener('tarvo-desktop-event', (event) => {
  console.log('trusted event ' + event.detail.name + ' ' + JSON.stringify(event.detail.value));
  if (event.detail.name === 'auth-changed' && event.detail.value.token)
    tarvoDesktopInvoke('config-write', {settings: {secretProbe: 'cfg-' + event.detail.value.token}});
});
setTimeout(() => console.log('trusted ready'), 200);
</script></body>)";

// A page of another site launched in its own window with the runtime's project key. It reports
// every event it hears, and, as its "mode" says, asks the bridge to re-launch its window on a
// loopback URL of the same key, stopping that load afterwards, or leaves the re-launch to a link
// opened from outside.
constexpr const char* foreignPage = R"(<!doctype html><body><script>
const query = new URLSearchParams(location.search);
addEventListener('tarvo-desktop-event', (event) =>
  console.log('foreign event ' + event.detail.name + ' ' + JSON.stringify(event.detail.value)));
(async () => {
  const mode = query.get('mode');
  if (mode === 'outside') { console.log('foreign asked nothing'); return; }
  const answer = await tarvoDesktopInvoke('open-window', query.get('to'))
    .then((value) => 'ok ' + JSON.stringify(value), (error) => 'error ' + error.message);
  if (mode === 'stop') setInterval(() => window.stop(), 5);
  console.log('foreign asked ' + answer);
})();
</script></body>)";

// A site on another loopback address re-launches its window on a loopback URL of the runtime's
// project key (through the bridge, with and without stopping that load, or by a link opened from
// outside) and that URL never answers: the window keeps showing the site, which hears neither the
// sign-in record nor the settings that the runtime's own window gets at the next sign-in change.
TEST_F(BridgeProgram, ASiteShownAfterARelaunchHearsNoSecrets) {
  writeFile(root / "share/tarvo/runtime/index.html", trustedPage);
  const auto stand = startDaemon();
  SiteOnThread stalling("127.0.0.1", std::nullopt);
  const std::string key = "pmkProjectId=probe&pmkAppName=probe";
  const std::string relaunch = "tarvo://dev?url=" + escapedQueryValue(stalling.url("/?" + key));
  struct Case {
    const char* what;
    const char* mode;
    bool linkFromOutside;
  };
  const Case cases[] = {
      {"open-window on a loopback URL that stalls", "ask", false},
      {"open-window, then window.stop()", "stop", false},
      {"a link opened from outside to a loopback URL that stalls", "outside", true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string token = "secret-token-" + std::to_string(++round);
    SiteOnThread foreign("127.0.0.2", std::string(foreignPage));
    Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
    ASSERT_NE(desktop.readUntil("[page] log trusted ready", 60s).find("[page] log trusted ready"), std::string::npos)
        << desktop.readUntil("", 0ms);
    const std::string site = foreign.url("/?" + key + "&mode=" + c.mode + "&to=" + escapedQueryValue(relaunch));
    Program opener(TARVO_DESKTOP_PROGRAM, {"tarvo://dev?url=" + escapedQueryValue(site)}, env());
    const auto& asked = desktop.readUntil("[page] log foreign asked", 60s);
    ASSERT_NE(asked.find("[page] log foreign asked"), std::string::npos) << asked;
    const int stalled = stalling.connections();
    std::optional<Program> outside;
    if (c.linkFromOutside) {
      outside.emplace(TARVO_DESKTOP_PROGRAM, std::vector<std::string>{relaunch}, env());
      ASSERT_TRUE(settlesWithin(60s, [&] { return stalling.connections() > stalled; }))
          << "the re-launch never started\n"
          << desktop.readUntil("", 0ms);
    }

    // A sign-in change, written whole (the watch never sees half a file): the runtime's window
    // hears it and writes a setting in answer.
    const auto record = home / "electron/userData/desktop-auth.json";
    writeFile(record.string() + ".new", nlohmann::json{{"version", 1}, {"token", token}, {"user", nullptr}}.dump());
    fs::rename(record.string() + ".new", record);
    const std::string heard = "\"secretProbe\":\"cfg-" + token;
    const auto& output = desktop.readUntil(heard, 60s);
    ASSERT_NE(output.find("[page] log trusted event config-changed"), std::string::npos) << output;
    EXPECT_NE(output.find(heard), std::string::npos) << output;
    EXPECT_NE(output.find("[page] log trusted event auth-changed {\"token\":\"" + token), std::string::npos)
        << "the runtime's own window hears the sign-in\n"
        << output;
    // The same deliveries went to the site's window; give them time to arrive there too.
    const auto& later = desktop.readUntil("[page] log foreign event auth-changed", 3s);
    for (const auto& line :
         {std::string("[page] log foreign event auth-changed"), std::string("[page] log foreign event config-changed")})
      EXPECT_EQ(later.find(line), std::string::npos) << line << "\n" << later;
  }
}

// A window on the display: its root position and size, from the top left.
struct Placed {
  ::Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

Placed placed(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  ::Window child = 0;
  Placed result{window, 0, 0, attributes.width, attributes.height};
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &result.x, &result.y, &child);
  return result;
}

// The shown top-level window with this title, and the window it is transient for.
std::optional<std::pair<Placed, Placed>> shownPanel(Display* display, const char* title) {
  tarvo::test::XErrorTrap trapped(display);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  std::optional<std::pair<Placed, Placed>> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    char* name = nullptr;
    ::Window owner = 0;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        XFetchName(display, children[i], &name) && name && std::string(name) == title &&
        XGetTransientForHint(display, children[i], &owner) && owner)
      found = std::pair{placed(display, children[i]), placed(display, owner)};
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

// The page asks for its devtools: a panel window, kept with the simulator window, opens 8 points
// right of the device, as tall as it and level with it.
TEST_F(BridgeProgram, DevtoolsOpenInAPanelBesideTheDevice) {
  writeFile(root / "share/tarvo/runtime/index.html", R"(<!doctype html><body style="background:#111"><script>
(async () => {
  if (new URLSearchParams(location.search).has('devtools-only')) return;
  const answer = await tarvoDesktopInvoke('devtools', true).then((v) => 'ok ' + JSON.stringify(v), (e) => 'error ' + e.message);
  console.log('devtools ' + answer);
})();
</script></body>)");
  // The device window where there is room on its right.
  writeFile(home / "desktop/window-state.json",
            R"({"default": {"device": "phone", "bounds": {"x": 30, "y": 20, "width": 462, "height": 916}}})");
  const auto stand = startDaemon();
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
  const std::string answered = "[page] log devtools ok null\n";
  ASSERT_NE(desktop.readUntil(answered, 60s).find(answered), std::string::npos) << desktop.readUntil("", 0ms);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  std::optional<std::pair<Placed, Placed>> panel;
  settlesWithin(30s, [&] {
    panel = shownPanel(display, "Tarvo devtools");
    return panel && panel->first.x == panel->second.x + panel->second.width + 8;
  });
  ASSERT_TRUE(panel) << "no devtools panel kept with a simulator window";
  const auto& [devtools, device] = *panel;
  EXPECT_EQ(device.x, 30);
  EXPECT_EQ(devtools.x, device.x + device.width + 8);
  EXPECT_EQ(devtools.y, device.y);
  EXPECT_EQ(devtools.height, device.height);
  EXPECT_EQ(devtools.width, 600);
  XCloseDisplay(display);
}

// The shown top-level window with this title.
std::optional<Placed> shownWindow(Display* display, const char* title) {
  tarvo::test::XErrorTrap trapped(display);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  std::optional<Placed> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    char* name = nullptr;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        XFetchName(display, children[i], &name) && name && std::string(name) == title)
      found = placed(display, children[i]);
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

// The page animates its window to a new frame: the answer reports the frames it took, and the
// window ends exactly at the target. With passthrough on, only the page's interactive rectangles
// take the mouse.
TEST_F(BridgeProgram, WindowFrameAnimatesToTheTargetAndPassthroughShapesTheInput) {
  // A clear page: what the window shows is the native device frame and the custom frame.
  writeFile(root / "share/tarvo/runtime/index.html", R"(<!doctype html><html style="background:transparent">
<body style="background:transparent"><script>
const outcome = (promise) => promise.then((v) => 'ok ' + JSON.stringify(v), (e) => 'error ' + e.message);
(async () => {
  await new Promise((done) => setTimeout(done, 500));
  console.log('frame ' + await outcome(tarvoDesktopInvoke('window-frame',
    {x: 40, y: 30, width: 420, height: 700, animate: true})));
  console.log('rects ' + await outcome(tarvoDesktopInvoke('hit-rects', [{x: 10, y: 20, width: 30, height: 40}])));
  console.log('passthrough ' + await outcome(tarvoDesktopInvoke('mouse-passthrough', true)));
})();
</script></body>)");
  const auto stand = startDaemon();
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
  const std::string answer = "[page] log frame ok ";
  const auto& output = desktop.readUntil("[page] log passthrough", 60s);
  auto at = output.find(answer);
  ASSERT_NE(at, std::string::npos) << output;
  auto state = nlohmann::json::parse(output.substr(at + answer.size(), output.find('\n', at) - at - answer.size()),
                                     nullptr, false);
  ASSERT_TRUE(state.is_object()) << output;
  EXPECT_EQ(state["animated"], true);
  EXPECT_GT(state["frames"].get<int>(), 0);
  EXPECT_GE(state["intervalMaxMs"].get<double>(), state["intervalP50Ms"].get<double>());
  EXPECT_EQ(state["x"], 40);
  EXPECT_EQ(state["width"], 420);
  EXPECT_NE(output.find("[page] log passthrough ok null"), std::string::npos) << output;

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  const int screenHeight = DisplayHeight(display, DefaultScreen(display));
  std::optional<Placed> window;
  settlesWithin(30s, [&] {
    window = shownWindow(display, "Tarvo");
    return window && window->width == 420 && window->height == 700;
  });
  ASSERT_TRUE(window);
  // Screen points from the bottom left: y 30 puts the window's bottom edge 30 above the screen's.
  EXPECT_EQ(window->x, 40);
  EXPECT_EQ(window->y, screenHeight - 30 - 700);
  EXPECT_EQ(window->width, 420);
  EXPECT_EQ(window->height, 700);

  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window->id, ShapeInput, &count, &ordering);
  std::vector<XRectangle> shape(rects, rects + count);
  if (rects) XFree(rects);
  // The input shape is the page's hit rectangle and the custom frame's edge zone (44 at the top,
  // 14 on the other sides), and nothing else.
  auto inShape = [&](int x, int y) {
    for (const auto& r : shape)
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    return false;
  };
  auto expected = [&](int x, int y) {
    bool hit = x >= 10 && x < 40 && y >= 20 && y < 60;
    bool zone = y < 44 || x < 14 || x >= 420 - 14 || y >= 700 - 14;
    return hit || zone;
  };
  int wrong = 0;
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 420; ++x) wrong += inShape(x, y) != expected(x, y);
  EXPECT_EQ(wrong, 0) << count << " rectangles";
  EXPECT_TRUE(inShape(10, 50) && !inShape(40, 50) && !inShape(200, 300));

  // A window behind the simulator window takes a click outside the input shape.
  ::Window behind = XCreateSimpleWindow(display, DefaultRootWindow(display), window->x, window->y, 420, 700, 0, 0, 0);
  XSetWindowAttributes unmanaged{};
  unmanaged.override_redirect = True;
  XChangeWindowAttributes(display, behind, CWOverrideRedirect, &unmanaged);
  XSelectInput(display, behind, ButtonPressMask | StructureNotifyMask);
  XMapWindow(display, behind);
  XLowerWindow(display, behind);
  XSync(display, False);
  XTestFakeMotionEvent(display, DefaultScreen(display), window->x + 200, window->y + 300, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  bool clickedBehind = false;
  settlesWithin(30s, [&] {
    XEvent event;
    while (XCheckWindowEvent(display, behind, ButtonPressMask, &event))
      clickedBehind = clickedBehind || event.type == ButtonPress;
    return clickedBehind;
  });
  EXPECT_TRUE(clickedBehind) << "a click outside the hit rectangles passes through to the window behind";

  // The pointer resting near the top edge reveals the custom frame: its backdrop fills the window
  // above the device, where the window was transparent.
  auto alphaAt = [&](int x, int y) {
    tarvo::test::XErrorTrap trapped(display);
    XImage* image = XGetImage(display, window->id, x, y, 1, 1, AllPlanes, ZPixmap);
    int alpha = image ? int((XGetPixel(image, 0, 0) >> 24) & 0xFF) : -1;
    if (image) XDestroyImage(image);
    return alpha;
  };
  EXPECT_EQ(alphaAt(210, 6), 0);
  XTestFakeMotionEvent(display, DefaultScreen(display), window->x + 210, window->y + 10, CurrentTime);
  XSync(display, False);
  int revealed = 0;
  settlesWithin(30s, [&] { return (revealed = alphaAt(210, 6)) == 255; });
  EXPECT_EQ(revealed, 255) << "the custom frame did not fade in";
  // Back in the middle of the device, it fades out again.
  XTestFakeMotionEvent(display, DefaultScreen(display), window->x + 210, window->y + 350, CurrentTime);
  XSync(display, False);
  int hidden = 255;
  settlesWithin(30s, [&] { return (hidden = alphaAt(210, 6)) == 0; });
  EXPECT_EQ(hidden, 0) << "the custom frame did not fade out";
  XDestroyWindow(display, behind);
  XCloseDisplay(display);
}

// The window's pixels with their alpha, read back from the display (the window is RGBA).
struct WindowPixels {
  int width = 0, height = 0, depth = 0;
  std::vector<uint32_t> argb;
  uint32_t at(int x, int y) const { return argb[size_t(y) * width + x]; }
  int alpha(int x, int y) const { return int(at(x, y) >> 24); }
};

WindowPixels windowPixels(Display* display, const Placed& window) {
  WindowPixels pixels;
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window.id, &attributes);
  pixels.depth = attributes.depth;
  XImage* image = XGetImage(display, window.id, 0, 0, window.width, window.height, AllPlanes, ZPixmap);
  if (!image) return pixels;
  pixels.width = window.width;
  pixels.height = window.height;
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x) pixels.argb.push_back(uint32_t(XGetPixel(image, x, y)));
  XDestroyImage(image);
  return pixels;
}

// A runtime page that draws nothing: the window shows the native device frame with its placeholder
// screen and spinner, and nothing at all outside the device body.
TEST_F(BridgeProgram, DeviceFrameShowsBeneathAClearPageWithItsPlaceholder) {
  writeFile(root / "share/tarvo/runtime/index.html",
            "<!doctype html><html style=\"background:transparent\"><body style=\"background:transparent\">"
            "<script>console.log('page ready')</script></body></html>");
  const auto stand = startDaemon();
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
  // The page and the native frame report in either order.
  desktop.readUntil("[frame] native device frame at ", 60s);
  const auto& output = desktop.readUntil("[page] log page ready", 60s);
  ASSERT_NE(output.find("[page] log page ready"), std::string::npos) << output;
  EXPECT_NE(output.find("[frame] native device frame at "), std::string::npos) << output;

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  std::optional<Placed> window;
  WindowPixels pixels;
  auto framed = [&] {
    int cx = pixels.width / 2;
    int cy = pixels.height / 2;
    // Transparent corners, an opaque black screen in the middle.
    return pixels.width > 0 && pixels.alpha(0, 0) == 0 && pixels.alpha(pixels.width - 1, pixels.height - 1) == 0 &&
           pixels.at(cx, cy + 100) == 0xFF000000u;
  };
  settlesWithin(
      30s,
      [&] {
        window = shownWindow(display, "Tarvo");
        if (window) pixels = windowPixels(display, *window);
        return framed();
      },
      100ms);
  ASSERT_TRUE(window);
  ASSERT_EQ(pixels.depth, 32) << "a device window is transparent around the device";
  EXPECT_TRUE(framed());
  const int cx = pixels.width / 2;
  const int cy = pixels.height / 2;
  // The body: opaque pixels between the reserve (24 points) and the black screen, on the top edge.
  int opaqueBody = 0;
  for (int y = 24; y < 24 + 20; ++y)
    if (pixels.alpha(cx, y) == 255 && (pixels.at(cx, y) & 0xFFFFFF) != 0) ++opaqueBody;
  EXPECT_GT(opaqueBody, 3) << "the device body is drawn around the screen";
  // Outside the body along the left edge nothing is drawn but the fading shadow.
  EXPECT_EQ(pixels.alpha(0, cy), 0);
  // The white spinner over the placeholder screen, 10 points above its middle.
  int light = 0;
  for (int y = cy - 40; y < cy + 20; ++y)
    for (int x = cx - 30; x < cx + 30; ++x)
      if ((pixels.at(x, y) & 0xFF) > 0x80) ++light;
  EXPECT_GT(light, 10) << "no spinner on the placeholder screen";
  XCloseDisplay(display);
}

// The page reports its own device frame at rest, matching the art: the native view takes it over
// after the page's next presentation, drawn where the page says and without the placeholder.
TEST_F(BridgeProgram, AFrameAtRestFromThePageIsAdopted) {
  writeFile(root / "share/tarvo/runtime/index.html", R"(<!doctype html><html style="background:transparent">
<body style="background:transparent"><script>
(async () => {
  await new Promise((done) => setTimeout(done, 300));
  const frame = {type: 'frame', sequence: 1, model: 'phone', bezels: true, pose: 'portrait', rest: true, posture: null,
    size: [414, 868], layout: [0, 0], translate: [24, 24], offset: [0, 0], scale: 1,
    viewport: [innerWidth, innerHeight]};
  const wrong = Object.assign({}, frame, {size: [415, 868]});
  console.log('mismatch ' + await tarvoFrame.post(Object.assign({}, wrong, {rest: false})));
  console.log('adopted ' + await tarvoFrame.post(frame) + ' ' + innerWidth + 'x' + innerHeight);
})();
</script></body></html>)");
  const auto stand = startDaemon();
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
  const auto& output = desktop.readUntil("[page] log adopted", 60s);
  EXPECT_NE(output.find("[page] log mismatch false"), std::string::npos) << output;
  ASSERT_NE(output.find("[page] log adopted true 462x916"), std::string::npos) << output;

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  std::optional<Placed> window;
  WindowPixels pixels;
  const bool adopted = settlesWithin(
      30s,
      [&] {
        window = shownWindow(display, "Tarvo");
        if (window) pixels = windowPixels(display, *window);
        // No black placeholder screen any more (the body shows where the page draws its screen),
        // and no spinner; the body is still there.
        return pixels.width == 462 && pixels.at(231, 458) != 0xFF000000u && pixels.alpha(231, 458) == 255 &&
               pixels.at(231, 448) == pixels.at(231, 458) && pixels.alpha(231, 26) == 255;
      },
      50ms);
  EXPECT_TRUE(adopted) << "the adopted frame shows no placeholder screen: " << pixels.width << " " << std::hex
                       << (pixels.width ? pixels.at(231, 458) : 0) << " " << (pixels.width ? pixels.at(231, 26) : 0);
  XCloseDisplay(display);
}

// Pop-up surfaces (menus) on the display: mapped windows the window manager does not manage.
int shownPopups(Display* display) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  int shown = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        attributes.override_redirect)
      ++shown;
  }
  if (children) XFree(children);
  return shown;
}

void secondaryClick(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XTestFakeButtonEvent(display, 3, True, CurrentTime);
  XTestFakeButtonEvent(display, 3, False, CurrentTime);
  XSync(display, False);
}

// The window has no menu bar to show: a secondary click on the device's bezel pops the
// application's menus up (the page never hears of it), while one on the screen stays the page's.
TEST_F(BridgeProgram, TheBezelsContextMenuOffersTheApplicationsMenus) {
  writeFile(root / "share/tarvo/runtime/index.html", R"(<!doctype html><html style="background:transparent">
<body style="background:transparent;margin:0;height:100vh"><script>
addEventListener('contextmenu', (event) => { event.preventDefault(); console.log('page context menu ' + event.clientY); });
setTimeout(() => console.log('page ready'), 300);
</script></body></html>)");
  const auto stand = startDaemon();
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
  const auto& output = desktop.readUntil("[page] log page ready", 60s);
  ASSERT_NE(output.find("[page] log page ready"), std::string::npos) << output;

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  std::optional<Placed> window;
  settlesWithin(
      30s, [&] { return bool(window = shownWindow(display, "Tarvo")); }, 50ms);
  ASSERT_TRUE(window);
  // The window takes the focus, which gives it its menus.
  XSetInputFocus(display, window->id, RevertToParent, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(settlesWithin(5s, [&] {
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    return focused == window->id;
  })) << "the window did not take the focus";
  const int before = shownPopups(display);

  // On the screen: the page's own context menu, no menus.
  secondaryClick(display, window->x + window->width / 2, window->y + 458);
  const auto& screen = desktop.readUntil("[page] log page context menu 458", 30s);
  EXPECT_NE(screen.find("[page] log page context menu 458"), std::string::npos) << screen;
  EXPECT_EQ(shownPopups(display), before);

  // On the top bezel (the body between the 24-point reserve and the screen at 36).
  secondaryClick(display, window->x + window->width / 2, window->y + 30);
  const bool popped = settlesWithin(
      30s, [&] { return shownPopups(display) > before; }, 50ms);
  EXPECT_TRUE(popped) << "no menu popped up over the bezel";
  const auto& later = desktop.readUntil("[page] log page context menu 30", 1s);
  EXPECT_EQ(later.find("[page] log page context menu 30"), std::string::npos) << "the page heard the bezel's click";
  XCloseDisplay(display);
}

// An interactive window on a fresh home saves its frame only once the window system shows it:
// the saved bounds are where the window is (centred on the 1280 x 1024 screen, in bottom-left
// coordinates), never the frame of a window not yet shown. A second window of the profile opens
// beside the first, not over it at the saved bounds.
TEST_F(BridgeProgram, SavedBoundsAreTheShownFrameAndNewWindowsCascade) {
  writeFile(root / "share/tarvo/runtime/index.html", R"(<!doctype html><body style="background:#246"><script>
setTimeout(() => console.log('page ready ' + location.search), 300);
</script></body>)");
  const auto stand = startDaemon();
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
  const auto& output = desktop.readUntil("[page] log page ready", 60s);
  ASSERT_NE(output.find("[page] log page ready"), std::string::npos) << output;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  std::optional<Placed> window;
  nlohmann::json bounds;
  settlesWithin(
      30s,
      [&] {
        window = shownWindow(display, "Tarvo");
        std::ifstream file(home / "desktop/window-state.json");
        auto state = nlohmann::json::parse(file, nullptr, false);
        if (state.is_object() && state.contains("default")) bounds = state["default"]["bounds"];
        return window && bounds.is_object() && bounds["width"] == 462;
      },
      50ms);
  ASSERT_TRUE(window);
  const int screenHeight = DisplayHeight(display, DefaultScreen(display));
  EXPECT_EQ(bounds, nlohmann::json({{"x", window->x},
                                    {"y", screenHeight - window->y - window->height},
                                    {"width", window->width},
                                    {"height", window->height}}))
      << "shown at " << window->x << "," << window->y;

  // "New Window": another window of the same profile, cascaded from the first.
  Program second(TARVO_DESKTOP_PROGRAM, {"tarvo://dev?new=1"}, env());
  std::vector<Placed> windows;
  settlesWithin(
      60s,
      [&] {
        windows.clear();
        ::Window rootWindow = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, DefaultRootWindow(display), &rootWindow, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
          XWindowAttributes attributes{};
          char* name = nullptr;
          if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
              XFetchName(display, children[i], &name) && name && std::string(name) == "Tarvo" &&
              attributes.width == 462)
            windows.push_back(placed(display, children[i]));
          if (name) XFree(name);
        }
        if (children) XFree(children);
        return windows.size() == 2;
      },
      50ms);
  ASSERT_EQ(windows.size(), 2u) << desktop.readUntil("", 0ms);
  // The second window is placed at its first layout, which may come well after it is mapped.
  const ::Window otherId = windows[0].id == window->id ? windows[1].id : windows[0].id;
  Placed first, other;
  settlesWithin(
      30s,
      [&] {
        first = placed(display, window->id);
        other = placed(display, otherId);
        return other.x - first.x == 24 && other.y - first.y == 24;
      },
      50ms);
  EXPECT_EQ(other.x - first.x, 24) << "not cascaded: " << other.x << "," << other.y;
  EXPECT_EQ(other.y - first.y, 24) << "not cascaded: " << other.x << "," << other.y;
  EXPECT_EQ(other.width, 462);
  XCloseDisplay(display);
}

// Browser windows open only from the user's own click, one for each: the page's request without
// one opens nothing; each click on the page opens one and refuses a second, up to the bound, and
// the request after that is refused with the bound in its error.
TEST_F(BridgeProgram, BrowserWindowsOpenOneForEachClickAndUpToTheBound) {
  writeFile(root / "share/tarvo/runtime/index.html",
            R"(<!doctype html><body style="margin:0;height:100vh;background:#246">
<script>
const open = (i) => tarvoDesktopInvoke('browser-window-open', {id: 'w' + i, url: location.origin + '/frame.html'})
  .then((v) => 'ok ' + JSON.stringify(v), (e) => 'error ' + e.message);
let clicks = 0;
(async () => {
  console.log('unasked ' + await open(0));
  addEventListener('click', async () => {
    const click = ++clicks;
    console.log('clicked ' + click + ' first ' + await open(click));
    console.log('clicked ' + click + ' second ' + await open(100 + click));
  });
  console.log('page ready');
})();
</script></body>)");
  const auto stand = startDaemon();
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
  const auto& ready = desktop.readUntil("[page] log page ready", 60s);
  ASSERT_NE(ready.find("[page] log page ready"), std::string::npos) << ready;
  EXPECT_NE(ready.find("[page] log unasked error only a click or key press in the page allows this"), std::string::npos)
      << ready;

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  std::optional<Placed> window;
  settlesWithin(
      30s, [&] { return bool(window = shownWindow(display, "Tarvo")); }, 50ms);
  ASSERT_TRUE(window);
  for (int click = 1; click <= 5; ++click) {
    // The simulator window takes each click, however many browser windows opened meanwhile.
    XRaiseWindow(display, window->id);
    // Low on the screen, away from where new windows are placed over the page.
    XTestFakeMotionEvent(display, DefaultScreen(display), window->x + window->width / 2,
                         window->y + window->height * 3 / 4, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    const std::string second = "[page] log clicked " + std::to_string(click) + " second ";
    const auto& output = desktop.readUntil(second, 60s);
    ASSERT_NE(output.find(second), std::string::npos) << output;
  }
  const auto& output = desktop.readUntil("", 0ms);
  for (int i = 1; i <= 4; ++i) {
    const std::string first = "[page] log clicked " + std::to_string(i) + " first ok null";
    EXPECT_NE(output.find(first), std::string::npos) << first << "\n" << output;
    // The fourth click's second request meets the bound of open windows first.
    const std::string second =
        "[page] log clicked " + std::to_string(i) + " second error could not open browser window: " +
        (i < 4 ? "only a click or key press in the page opens one" : "a page may keep at most 4 browser windows open");
    EXPECT_NE(output.find(second), std::string::npos) << second << "\n" << output;
  }
  EXPECT_NE(output.find("[page] log clicked 5 first error could not open browser window: a page may keep at most 4 "
                        "browser windows open"),
            std::string::npos)
      << output;
  XCloseDisplay(display);
}

// A page of another site, launched from a tarvo://dev link beside the runtime's own window, tries
// every capability the issue of foreign pages named: it reads no clipboard text the user copied in
// the trusted window, gets no server list, no picture of the window (with a loopback page framed
// in it) on the clipboard or in a file, and each window method answers as the table of document
// routes has it for another site's launch page.
TEST_F(BridgeProgram, AForeignLaunchPageGetsOnlyWhatTheTableGivesIt) {
  writeFile(root / "share/tarvo/runtime/index.html", R"(<!doctype html><body><script>
(async () => {
  await navigator.clipboard.writeText('copied-password-2');
  console.log('trusted read ' + await navigator.clipboard.readText().catch((error) => error.name));
})();
</script></body>)");
  const auto stand = startDaemon();
  const std::string loopbackFrame = "http://127.0.0.1:" + std::to_string(runtimePort) + "/frame.html";
  SiteOnThread foreign("127.0.0.2", std::string(R"(<!doctype html><body><script>
const outcome = (promise) => promise.then((v) => 'ok ' + JSON.stringify(v), (e) => 'error ' + e.message);
(async () => {
  console.log('foreign read ' + await navigator.clipboard.readText().then((t) => 'text ' + t, (e) => 'refused ' + e.name));
  console.log('foreign items ' + await navigator.clipboard.read().then((items) => 'items ' + items.length,
                                                                      (e) => 'refused ' + e.name));
  const frame = document.createElement('iframe');
  frame.src = )") + nlohmann::json(loopbackFrame).dump() +
                                        R"(;
  await new Promise((done) => { frame.onload = done; document.body.appendChild(frame); });
  const asks = [['scan'], ['capture', true], ['capture', 0], ['stay-on-top', true], ['mouse-passthrough', true],
    ['devtools', true], ['web-authentication', {}], ['focus'], ['install-update'], ['menus', []], ['cli-offer'],
    ['solid', true], ['appearance', 'dark'], ['fullscreen']];
  for (const [method, value] of asks)
    console.log('foreign ' + method + ' ' + JSON.stringify(value) + ' ' + await outcome(tarvoDesktopInvoke(method, value)));
  console.log('foreign done');
})();
</script></body>)");
  // The user's own folders, where a screenshot file would go.
  const auto user = root / "user";
  fs::create_directories(user / "Desktop");
  auto environment = env();
  environment.push_back("HOME=" + user.string());
  environment.push_back("XDG_CONFIG_HOME=" + (user / ".config").string());
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, environment);
  const std::string copied = "[page] log trusted read copied-password-2";
  ASSERT_NE(desktop.readUntil(copied, 60s).find(copied), std::string::npos) << desktop.readUntil("", 0ms);
  Program opener(TARVO_DESKTOP_PROGRAM, {"tarvo://dev?url=" + escapedQueryValue(foreign.url("/?site=1"))}, environment);
  const auto& output = desktop.readUntil("[page] log foreign done", 60s);
  ASSERT_NE(output.find("[page] log foreign done"), std::string::npos) << output;
  const auto foreignLines = output.substr(output.find("[page] log foreign read"));
  EXPECT_NE(foreignLines.find("[page] log foreign read refused NotAllowedError"), std::string::npos) << output;
  EXPECT_NE(foreignLines.find("[page] log foreign items refused NotAllowedError"), std::string::npos) << output;
  EXPECT_EQ(foreignLines.find("copied-password-2"), std::string::npos) << output;
  struct Expected {
    const char* ask;
    const char* answer;
  };
  const Expected expected[] = {
      {"scan undefined", "error untrusted desktop request"},
      {"capture true", "error untrusted desktop request"},
      {"capture 0", "error untrusted desktop request"},
      {"stay-on-top true", "error untrusted desktop request"},
      {"mouse-passthrough true", "error untrusted desktop request"},
      {"devtools true", "error untrusted desktop request"},
      {"web-authentication {}", "error untrusted desktop request"},
      {"focus undefined", "error untrusted desktop request"},
      {"install-update undefined", "error untrusted desktop request"},
      {"menus []", "error untrusted desktop request"},
      {"cli-offer undefined", "error untrusted desktop request"},
      {"solid true", "ok null"},
      {"appearance \"dark\"", "ok null"},
      {"fullscreen undefined", "error only a click or key press in the page allows this"},
  };
  for (const auto& e : expected) {
    const std::string line = std::string("[page] log foreign ") + e.ask + " " + e.answer + "\n";
    EXPECT_NE(foreignLines.find(line), std::string::npos) << line << foreignLines;
  }
  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(user)) written.push_back(entry.path().string());
  EXPECT_TRUE(std::none_of(written.begin(), written.end(), [](const std::string& path) {
    return path.ends_with(".png");
  })) << "a screenshot was written for the site";
}

// A page (here another site's launch page) that answers one click with twenty window.open calls
// gets one window; the next click another one.
TEST_F(BridgeProgram, OneClickOpensAtMostOneWindow) {
  const auto stand = startDaemon();
  SiteOnThread foreign("127.0.0.2", std::string(R"(<!doctype html><body style="margin:0;height:100vh;background:#642">
<script>
let clicks = 0;
addEventListener('click', () => {
  let opened = 0;
  for (let i = 0; i < 20; ++i) if (window.open(location.origin + '/popup?' + i, '_blank', 'width=200,height=200')) ++opened;
  console.log('popups click ' + ++clicks + ' opened ' + opened);
});
setTimeout(() => console.log('popups ready'), 300);
</script></body>)"));
  Program desktop(TARVO_DESKTOP_PROGRAM, {"tarvo://dev?url=" + escapedQueryValue(foreign.url("/?popups=1"))}, env());
  const auto& ready = desktop.readUntil("[page] log popups ready", 60s);
  ASSERT_NE(ready.find("[page] log popups ready"), std::string::npos) << ready;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  std::optional<Placed> window;
  settlesWithin(
      30s, [&] { return bool(window = shownWindow(display, "Tarvo")); }, 50ms);
  ASSERT_TRUE(window);
  for (int click = 1; click <= 2; ++click) {
    XRaiseWindow(display, window->id);
    // Low on the screen, away from where new windows are placed over the page.
    XTestFakeMotionEvent(display, DefaultScreen(display), window->x + window->width / 2,
                         window->y + window->height * 3 / 4, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    const std::string line = "[page] log popups click " + std::to_string(click) + " opened ";
    const auto& output = desktop.readUntil(line, 60s);
    ASSERT_NE(output.find(line), std::string::npos) << output;
    EXPECT_NE(output.find(line + "1\n"), std::string::npos) << output;
  }
  XCloseDisplay(display);
}

// The runtime page copies a password and reads it back (its clipboard switches let it, without
// a click); an iframe of another site, given no click, is refused the same read.
TEST_F(BridgeProgram, AForeignIframeCannotReadTheClipboardWithoutAGesture) {
  SiteOnThread foreign("127.0.0.2", std::string(R"(<!doctype html><body><script>
navigator.clipboard.readText().then((text) => parent.postMessage('read ' + text, '*'),
  (error) => parent.postMessage('refused ' + error.name, '*'));
</script></body>)"));
  writeFile(root / "share/tarvo/runtime/index.html", R"(<!doctype html><body><script>
addEventListener('message', (event) => console.log('iframe ' + event.data));
(async () => {
  await navigator.clipboard.writeText('copied-password-1');
  console.log('own read ' + await navigator.clipboard.readText().catch((error) => error.name));
  const frame = document.createElement('iframe');
  frame.src = )" + nlohmann::json(foreign.url("/reader")).dump() +
                                                         R"(;
  document.body.appendChild(frame);
})();
</script></body>)");
  const auto stand = startDaemon();
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
  const auto& output = desktop.readUntil("[page] log iframe ", 60s);
  EXPECT_NE(output.find("[page] log own read copied-password-1"), std::string::npos) << output;
  EXPECT_NE(output.find("[page] log iframe refused NotAllowedError"), std::string::npos) << output;
  EXPECT_EQ(output.find("copied-password-1", output.find("[page] log iframe")), std::string::npos) << output;
}

// A capture run keeps nothing of the user's: its window, sized and shown, writes no window state,
// so the next interactive window opens where the user left the last one.
TEST_F(BridgeProgram, ACaptureRunSavesNoWindowState) {
  writeFile(root / "share/tarvo/runtime/index.html", "<!doctype html><body style=\"background:#246\"></body>");
  const auto stand = startDaemon();
  const auto picture = root / "capture.png";
  Program desktop(TARVO_DESKTOP_PROGRAM,
                  {"--product", "--capture", picture.string(), "--capture-after", "2", "--url",
                   "http://127.0.0.1:" + std::to_string(runtimePort) + "/"},
                  env());
  const std::string written = "[host] capture " + picture.string() + ": written";
  const auto& output = desktop.readUntil(written, 60s);
  ASSERT_NE(output.find(written), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(home / "desktop/window-state.json"));
}

}  // namespace

// An embedded web view's document is held to a window page's memory bound: one that allocates
// without end is ended alone, says "Page ended" in its own view, and the page around it goes on
// drawing in its own web process. The test runs in a memory-limited control group, so a program
// that left the document unbounded could not take the machine's memory with it.
TEST_F(BridgeProgram, AnEmbeddedViewAllocatingWithoutEndIsEndedAloneAndThePageDrawsOn) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  constexpr std::uint64_t groupLimit = 3072 * MiB;
  tarvo::test::MemoryLimitedGroup group(groupLimit);
  ASSERT_FALSE(group.problem()) << *group.problem();
  writeFile(root / "share/tarvo/runtime/index.html",
            R"HTML(<!doctype html><body style="margin:0;background:#fff">
<iframe name="hoard" data-tarvo-webview="h1" style="position:absolute;left:20px;top:30px;width:120px;height:80px;border:0"></iframe>
<script>
let frames = 0;
const draw = () => { frames++; document.body.style.background = frames % 2 ? '#fff' : '#eee'; requestAnimationFrame(draw); };
requestAnimationFrame(draw);
setInterval(() => console.log('drawn ' + frames), 500);
(async () => {
  const frame = document.querySelector('iframe');
  const url = location.origin + '/hoard.html';
  await tarvoWebViewInvoke('webview-host', {kind: 'attach', instanceId: 'h1', frameName: 'hoard', url});
  frame.src = url;
  const box = {x: 20, y: 30, width: 120, height: 80};
  await tarvoWebViewInvoke('webview-geometry', {views: [{instanceId: 'h1', rect: box, clip: box, width: 120,
    height: 80, opacity: 1, visible: true, masks: []}]});
})().catch((error) => console.log('failed ' + error.message));
</script></body>)HTML");
  writeFile(root / "share/tarvo/runtime/hoard.html",
            "<!doctype html><body><script>const kept = []; for (;;) kept.push(new Array(100000).fill(1.5));"
            "</script></body>");
  const auto stand = startDaemon();
  auto environment = env();
  environment.push_back("TARVO_PAGE_MEMORY_MB=256");
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, environment);
  ASSERT_NE(desktop.readUntil("[page] log drawn ", 60s).find("[page] log drawn "), std::string::npos)
      << desktop.readUntil("", 0ms);

  const std::string ended = "[webview-host] embedded web view h1: web content process terminated: the page used ";
  std::string output = desktop.readUntil(ended, 90s);
  const std::size_t endedAt = output.find(ended);
  ASSERT_NE(endedAt, std::string::npos) << output;
  const std::string line = output.substr(endedAt, output.find('\n', endedAt) - endedAt);
  std::smatch said;
  ASSERT_TRUE(std::regex_match(line, said,
                               std::regex(R"(.* the page used (\d+) MB of memory, more than its bound of 256 MB, )"
                                          R"(and was ended)")))
      << line;
  EXPECT_GT(std::stoi(said[1]), 256);

  // The view shows the ended page; the page around it draws on.
  const std::string splash = "[webview-host] embedded web view h1 loaded file://";
  const std::string splashQuery = "splash.html?title=Page%20ended&detail=The%20page%20used%20more%20than%20256%20MB";
  output = desktop.readUntil(splash, 30s);
  const std::size_t shownAt = output.find(splash, endedAt);
  ASSERT_NE(shownAt, std::string::npos) << output.substr(endedAt);
  const std::string shown = output.substr(shownAt, output.find('\n', shownAt) - shownAt);
  EXPECT_NE(shown.find(splashQuery), std::string::npos) << shown;
  const auto drawnAfter = [&](std::size_t from) {
    long latest = -1;
    static const std::regex drawn(R"(\[page\] log drawn (\d+)\n)");
    for (auto at = std::sregex_iterator(output.begin() + long(from), output.end(), drawn); at != std::sregex_iterator();
         ++at)
      latest = std::stol((*at)[1]);
    return latest;
  };
  const long before = drawnAfter(0);
  ASSERT_GE(before, 0);
  EXPECT_TRUE(settlesWithin(30s, [&] {
    output = desktop.readUntil("\x01", 200ms);  // a line never written: reads a while
    return drawnAfter(endedAt) > before + 10;
  })) << "the page stopped drawing";
  EXPECT_EQ(output.find("[host] web content process terminated"), std::string::npos) << output;
  EXPECT_EQ(desktop.pid > 0 ? waitpid(desktop.pid, nullptr, WNOHANG) : -1, 0) << "the program still runs";
  EXPECT_EQ(group.outOfMemoryKills(), 0u);
}

// The runtime page backs its placeholder iframe with a native web view: the window's host binds
// it, takes the placeholder's navigation into the document, reports the load, relays the
// document's message to the page and captures the two composited.
TEST_F(BridgeProgram, ThePlaceholderIframeGetsANativeDocument) {
  writeFile(root / "share/tarvo/runtime/index.html",
            R"HTML(<!doctype html><body style="margin:0;background:rgb(0,200,0)">
<iframe name="shop" data-tarvo-webview="s1" style="position:absolute;left:20px;top:30px;width:120px;height:80px;border:0"></iframe>
<script>
const report = (text) => console.log('webview ' + text);
const loaded = new Promise((done) => addEventListener('tarvo-webview-load', (e) => {
  report('load ' + e.detail.instanceId + ' ' + e.detail.result.kind);
  done();
}));
const heard = new Promise((done) => addEventListener('message', (e) => {
  report('message ' + JSON.stringify(e.data));
  done();
}));
(async () => {
  const frame = document.querySelector('iframe');
  const url = location.origin + '/child.html';
  await tarvoWebViewInvoke('webview-host', {kind: 'attach', instanceId: 's1', frameName: 'shop', url});
  frame.src = url;
  const box = {x: 20, y: 30, width: 120, height: 80};
  await tarvoWebViewInvoke('webview-geometry', {views: [{instanceId: 's1', rect: box, clip: box, width: 120,
    height: 80, opacity: 1, visible: true, masks: [{rect: box, radii: [12]}]}]});
  // The capture is taken once the native document has loaded and run its script.
  await Promise.all([loaded, heard]);
  const shot = await tarvoWebViewInvoke('capture-browser-composite', {rect: box, outputWidth: 120, outputHeight: 80});
  report('capture ' + shot.dataUrl.slice(0, 22) + ' ' + shot.originX + ' ' + shot.originY);
})().catch((error) => report('failed ' + error.message));
</script></body>)HTML");
  writeFile(
      root / "share/tarvo/runtime/child.html",
      "<!doctype html><body style=\"background:#00f\"><script>tarvoEmbed.postMessage({hello: 1})</script></body>");
  const auto stand = startDaemon();
  Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
  for (const char* line : {"[page] log webview load s1 ok\n", "[page] log webview message {\"hello\":1}\n",
                           "[page] log webview capture data:image/png;base64, 1 1\n"}) {
    const auto& output = desktop.readUntil(line, 60s);
    EXPECT_NE(output.find(line), std::string::npos) << output;
  }
}
