// The built tarvo-desktop under Xvfb with the daemon stand-in's runtime page: the page
// starts its compositor realm in the realm process; the still picture the realm hands the
// page and the WebGPU canvas context it clears every frame both appear over the page as
// native surfaces, and both go again once the page's stop button is clicked. With "#home"
// the realm draws an animated home screen with the rendering module instead, in a plain window
// or in a device window driven through the program's loopback harness.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <tesseract/baseapi.h>

#include "harness_client.h"
#include "shown_windows.h"
#include "spawned_program.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using tarvo::test::freeLoopbackPort;
using tarvo::test::Program;

class TemporaryHome {
 public:
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-compositor-home-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// A home (with its configuration, when given) where the daemon stand-in serves the runtime page
// on a free loopback port; env is what the programs started against it are given.
class ServedHome {
 public:
  explicit ServedHome(const std::string& config = "")
      : port_(freeLoopbackPort()),
        env_{"TARVO_HOME=" + home_.path.string(), "TARVO_RUNTIME_PORT=" + std::to_string(port_)} {
    if (!config.empty()) {
      std::filesystem::create_directories(home_.path);
      std::ofstream(home_.path / "config.json") << config;
    }
    daemon_ = std::make_unique<Program>(
        TARVO_DAEMON_PROGRAM, std::vector<std::string>{"serve", "--quiet", "--port", std::to_string(port_)}, env_);
    for (int i = 0; i < 250 && !std::filesystem::exists(home_.path / "daemon.json"); ++i)
      std::this_thread::sleep_for(20ms);
  }
  auto where() const { return std::tie(home_, port_, env_); }

 private:
  TemporaryHome home_;
  int port_;
  std::vector<std::string> env_;
  std::unique_ptr<Program> daemon_;
};

// The one top-level window's pixels as a PNG of them reads back, with where the window is.
struct Snapshot : tarvo::test::WindowPixels {
  int rootX = 0, rootY = 0;  // the window's top left on the screen
};

std::optional<Snapshot> snapshotThroughPng(Display* display) {
  const auto windows = tarvo::test::shownWindows(display);
  if (windows.empty()) return std::nullopt;
  Snapshot snapshot;
  static_cast<tarvo::test::WindowPixels&>(snapshot) = tarvo::test::windowPixelsThroughPng(display, windows.back());
  if (snapshot.pixels.empty()) return std::nullopt;
  ::Window child = 0;
  XTranslateCoordinates(display, windows.back().id, DefaultRootWindow(display), 0, 0, &snapshot.rootX, &snapshot.rootY,
                        &child);
  return snapshot;
}

constexpr uint32_t kBadge = 0xE63C82;       // the realm's still picture (230, 60, 130)
constexpr uint32_t kCleared = 0x00FF00;     // the realm's WebGPU clear colour
constexpr uint32_t kStopButton = 0x2870DC;  // the runtime page's stop button

bool near(uint32_t pixel, uint32_t colour) {
  for (int shift : {16, 8, 0})
    if (std::abs(int(pixel >> shift & 0xFF) - int(colour >> shift & 0xFF)) > 6) return false;
  return true;
}

// Pixels of a colour, allowing for scaling at the edges.
int pixelsOf(const Snapshot& snapshot, uint32_t colour) {
  int count = 0;
  for (uint32_t pixel : snapshot.pixels)
    if (near(pixel, colour)) ++count;
  return count;
}

// The centre of the pixels of a colour, in window coordinates.
std::optional<std::pair<int, int>> centreOf(const Snapshot& snapshot, uint32_t colour) {
  int left = snapshot.width, top = snapshot.height, right = -1, bottom = -1;
  for (int y = 0; y < snapshot.height; ++y) {
    for (int x = 0; x < snapshot.width; ++x) {
      if (!near(snapshot.at(x, y), colour)) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  return std::pair{(left + right) / 2, (top + bottom) / 2};
}

// A real press and release of the first button at a window point, through the server.
void clickAt(Display* display, const Snapshot& snapshot, std::pair<int, int> point) {
  XTestFakeMotionEvent(display, DefaultScreen(display), snapshot.rootX + point.first, snapshot.rootY + point.second,
                       CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

bool waitForSnapshot(Display* display, const std::function<bool(const Snapshot&)>& wanted,
                     std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (auto snapshot = snapshotThroughPng(display); snapshot && wanted(*snapshot)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(CompositorProgram, RealmPictureAndWebGpuCanvasShowOverThePageUntilThePageStopsTheRealm) {
  ServedHome served;
  const auto& [home, port, env] = served.where();

  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/#compositor";
  Program desktop(TARVO_DESKTOP_PROGRAM, {"--url", page}, env);
  // The realm boots in the realm process and evaluates the compositor script it was given;
  // the picture goes through the page ("i"), the canvas context's layer the realm made itself.
  for (const char* line : {"[page] log compositor surface shown", "[page] log compositor canvas shown"}) {
    const std::string& output = desktop.readUntil(line, 60s);
    ASSERT_NE(output.find(line), std::string::npos) << output;
  }
  EXPECT_NE(desktop.readUntil("", 0ms).find("[compositor] entry evaluated data:text/javascript,"), std::string::npos);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  // Each surface covers 96 x 96 page points: thousands of pixels of its colour, where the
  // page itself has none of either.
  std::optional<Snapshot> shown;
  EXPECT_TRUE(waitForSnapshot(
      display,
      [&](const Snapshot& s) {
        shown = s;
        return pixelsOf(s, kBadge) > 4000 && pixelsOf(s, kCleared) > 4000;
      },
      10s))
      << "badge pixels " << (shown ? pixelsOf(*shown, kBadge) : -1) << ", green pixels "
      << (shown ? pixelsOf(*shown, kCleared) : -1) << "\n"
      << desktop.readUntil("", 0ms);
  ASSERT_TRUE(shown);
  auto button = centreOf(*shown, kStopButton);
  ASSERT_TRUE(button) << "the runtime page shows no stop button";

  clickAt(display, *shown, *button);
  const std::string& output = desktop.readUntil("[page] log compositor surfaces dropped", 30s);
  ASSERT_NE(output.find("[page] log compositor stop asked"), std::string::npos) << output;
  ASSERT_NE(output.find("[page] log compositor surfaces dropped"), std::string::npos) << output;
  EXPECT_TRUE(waitForSnapshot(
      display, [](const Snapshot& s) { return pixelsOf(s, kBadge) == 0 && pixelsOf(s, kCleared) == 0; }, 5s))
      << "a dropped surface stayed on screen\n"
      << desktop.readUntil("", 0ms);
  XCloseDisplay(display);
}

// The home screen of "#home": the realm draws it with the rendering module's native frame into
// a surface over the whole page. The window shows the icons at the places the module's flexbox
// layout gave them, in their colours, with their names under them (read back by text
// recognition); the screen holds still but for the clock app's animated icon, and a click on the
// settings card changes the card alone.
constexpr uint32_t kWallpaper = 0x1F2654;  // (0.12, 0.15, 0.33)
// The scene's palette and how it colours tile i (resources/runtime/home-scene.js).
constexpr uint32_t kPalette[8] = {0xFA5C54, 0xFC9E29, 0xFCD63D, 0x4CCC6E, 0x33ADED, 0x5973F5, 0xAD66ED, 0xF0599E};
uint32_t tileColour(int i) { return kPalette[(i * 3 + i / 4) % 8]; }
// The apps' names in grid order.
const char* const kAppNames[] = {"Messages", "Calendar", "Photos",   "Camera", "Weather",  "Clock", "Maps",
                                 "Notes",    "Music",    "Podcasts", "Files",  "Settings", "Mail",  "Books",
                                 "Wallet",   "Health",   "Stocks",   "News",   "Fitness",  "Home"};

// The clock app's icon plays its animation.
constexpr int kAnimatedIcon = 5;

// The screen the surface covers, in window pixels (one per page point here).
struct ScreenPlace {
  int left = 0, top = 0, right = -1, bottom = -1;
  int width() const { return right - left + 1; }
  // Tile i's centre: four columns of 64-point tiles 26 points apart, centred, below the settings
  // card (132 points into the scroll view at y 56), rows 94 points apart.
  std::pair<int, int> tileCentre(int i) const {
    const double side = (width() - (4 * 64 + 3 * 26)) / 2.0;
    return {left + int(std::lround(side + (i % 4) * 90 + 32)), top + 56 + 132 + (i / 4) * 94 + 32};
  }
  // The settings card: as wide as the grid, 92 points tall, 16 points into the scroll view.
  struct Box {
    int left, top, right, bottom;
  };
  Box card() const {
    const int side = int(std::lround((width() - (4 * 64 + 3 * 26)) / 2.0));
    return {left + side, top + 56 + 16, left + side + 4 * 64 + 3 * 26, top + 56 + 16 + 92};
  }
  // The status bar's time.
  Box clock() const { return {left + 30, top + 14, left + 120, top + 38}; }
  // Tile i with a pixel of scaling around it.
  Box tile(int i) const {
    const auto [x, y] = tileCentre(i);
    return {x - 33, y - 33, x + 33, y + 33};
  }
};

// The bounding box of the wallpaper's pixels.
std::optional<ScreenPlace> screenOf(const Snapshot& snapshot) {
  ScreenPlace place{snapshot.width, snapshot.height, -1, -1};
  for (int y = 0; y < snapshot.height; ++y) {
    for (int x = 0; x < snapshot.width; ++x) {
      if (!near(snapshot.at(x, y), kWallpaper)) continue;
      place.left = std::min(place.left, x), place.right = std::max(place.right, x);
      place.top = std::min(place.top, y), place.bottom = std::max(place.bottom, y);
    }
  }
  if (place.width() < 340) return std::nullopt;
  return place;
}

// The app names text recognition reads in a capture (light text on the screen's colours: the
// capture is read as inverted grey, three times larger), of the names looked for (the first five
// rows' unless given).
std::vector<std::string> appNamesRead(const tarvo::test::WindowPixels& pixels,
                                      const std::vector<std::string>& wanted = {std::begin(kAppNames),
                                                                                std::end(kAppNames)}) {
  constexpr int kScale = 3;
  const int width = pixels.width * kScale, height = pixels.height * kScale;
  std::vector<unsigned char> grey(std::size_t(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixels.at(x / kScale, y / kScale);
      const int luma = (299 * int(p >> 16 & 0xFF) + 587 * int(p >> 8 & 0xFF) + 114 * int(p & 0xFF)) / 1000;
      grey[std::size_t(y) * width + x] = static_cast<unsigned char>(255 - luma);
    }
  }
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return {};
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetImage(grey.data(), width, height, 1, width);
  std::unique_ptr<char[]> text(api.GetUTF8Text());
  api.End();
  std::vector<std::string> found;
  for (const std::string& name : wanted)
    if (text && std::strstr(text.get(), name.c_str())) found.push_back(name);
  return found;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The pixels that differ between two captures of the same size inside `allowed`, leaving out the
// boxes that may change by themselves (the time, the animated icon); the first pixel that differs
// outside `allowed` fails the test. Pixels whose channels differ by no more than `levels` count as
// the same.
int changedInside(const tarvo::test::WindowPixels& first, const tarvo::test::WindowPixels& second,
                  const ScreenPlace::Box& allowed, const std::vector<ScreenPlace::Box>& ignored, int levels = 0) {
  auto same = [levels](std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
      if (d > levels || d < -levels) return false;
    }
    return true;
  };
  auto outside = [](const ScreenPlace::Box& b, int x, int y) {
    return x < b.left - 1 || x > b.right + 1 || y < b.top - 1 || y > b.bottom + 1;
  };
  if (first.width != second.width || first.height != second.height) {
    ADD_FAILURE() << "captures of different sizes";
    return 0;
  }
  int inside = 0;
  for (int y = 0; y < first.height; ++y) {
    for (int x = 0; x < first.width; ++x) {
      if (same(first.at(x, y), second.at(x, y))) continue;
      if (std::any_of(ignored.begin(), ignored.end(), [&](const auto& b) { return !outside(b, x, y); })) continue;
      if (outside(allowed, x, y)) {
        ADD_FAILURE() << "pixel " << x << "," << y << " changed outside " << allowed.left << "," << allowed.top << " "
                      << allowed.right << "," << allowed.bottom << std::hex << ": " << first.at(x, y) << " to "
                      << second.at(x, y);
        return inside;
      }
      ++inside;
    }
  }
  return inside;
}

// What a click on the card changed inside it since `before`, from captures taken until one shows
// the change (the switch stays flipped) or five seconds pass: a loaded machine takes a while to
// draw the frame after the click.
template <typename Capture>
int cardChangeAfterClick(Capture capture, const tarvo::test::WindowPixels& before, const ScreenPlace::Box& card,
                         const std::vector<ScreenPlace::Box>& ignored) {
  int changed = 0;
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       changed <= 100 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(150ms);
    const auto after = capture();
    if (!after) {
      ADD_FAILURE() << "no capture after the click";
      return changed;
    }
    changed = changedInside(before, *after, card, ignored);
  }
  return changed;
}

// Captures until the screen, the boxes that move by themselves aside, has looked the same for
// `quiet`, and that last capture; none when it does not settle within `limit`. A scroll indicator
// holds for a second before it fades, so a still span longer than its hold means it has gone; a
// fling or a ripple still running shows as change.
template <typename Capture>
auto settledCapture(Capture capture, const std::vector<ScreenPlace::Box>& moving,
                    std::chrono::milliseconds quiet = 1200ms, std::chrono::milliseconds limit = 20s)
    -> decltype(capture()) {
  auto last = capture();
  auto stillSince = std::chrono::steady_clock::now();
  for (const auto until = stillSince + limit; last && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
    auto next = capture();
    if (!next) return next;
    const ScreenPlace::Box everything{0, 0, next->width, next->height};
    const bool sameSize = next->width == last->width && next->height == last->height;
    if (!sameSize || changedInside(*last, *next, everything, moving) > 0) stillSince = std::chrono::steady_clock::now();
    else if (std::chrono::steady_clock::now() - stillSince >= quiet) return next;
    last = std::move(next);
  }
  return {};
}

// A capture the program wrote (PNG): its pixels, and their alpha.
struct Capture : tarvo::test::WindowPixels {
  std::vector<std::uint8_t> alpha;
  int alphaAt(int x, int y) const { return alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

std::optional<Capture> readCapture(const std::filesystem::path& path) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return std::nullopt;
  }
  Capture capture;
  capture.width = cairo_image_surface_get_width(image), capture.height = cairo_image_surface_get_height(image);
  for (int y = 0; y < capture.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                                        y * cairo_image_surface_get_stride(image));
    for (int x = 0; x < capture.width; ++x) {
      capture.pixels.push_back(row[x] & 0xFFFFFF);
      capture.alpha.push_back(static_cast<std::uint8_t>(row[x] >> 24));
    }
  }
  cairo_surface_destroy(image);
  return capture;
}

// The demo in a device window served over the loopback harness (--product --serve 0), driven
// through the harness as a test script drives it: its snapshots, clicks and drags. The device's
// screen is 390 x 844 points at 36,36 of the window, one pixel a point; page points and capture
// pixels agree.
class HarnessedDemo {
 public:
  // query: the page's search part ("?trace", "?nohosts"); config: the home's config.json (none
  // when empty); options: more of the program's options.
  explicit HarnessedDemo(const std::string& query = "", const std::string& config = "",
                         const std::vector<std::string>& options = {})
      : served_(config) {
    const auto& [home, port, env] = served_.where();
    folder_ = home.path;
    std::vector<std::string> environment = env;
    // Named without a value, a variable is left out: the program runs as on a developer's desktop.
    for (const char* name : {"XDG_RUNTIME_DIR", "CI", "CODEX_THREAD_ID", "CLAUDE_CODE_SESSION_ID"})
      environment.push_back(name);
    std::vector<std::string> arguments{"--product",
                                       "--serve",
                                       "0",
                                       "--snapshot-folder",
                                       folder_.string(),
                                       "--url",
                                       "http://127.0.0.1:" + std::to_string(port) + "/" + query + "#home"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    program_ = std::make_unique<Program>(TARVO_DESKTOP_PROGRAM, arguments, environment, true);
    const std::string& ready = program_->readUntil("harness ready on ", 60s);
    std::smatch found;
    if (std::regex_search(ready, found, std::regex("harness ready on (\\d+)\n")))
      harness_ = {std::stoi(found[1]), tarvo::test::harnessSecretIn(home.path / "run")};
    shown_ = program_->readUntil("[page] log home screen shown", 60s).find("[page] log home screen shown") !=
             std::string::npos;
  }
  bool shown() const { return harness_.port > 0 && shown_; }
  const tarvo::test::HarnessAddress& harness() const { return harness_; }
  Program& program() { return *program_; }
  // The place of the screen in every capture.
  static ScreenPlace screen() { return ScreenPlace{36, 36, 425, 879}; }

  std::optional<Capture> snapshot() {
    const auto path = folder_ / ("snapshot-" + std::to_string(++snapshots_) + ".png");
    const json reply = tarvo::test::call(harness_, "/snapshot", {{"path", path.string()}});
    if (reply.value("ok", false) != true) return std::nullopt;
    return readCapture(path);
  }
  bool click(std::pair<int, int> point) {
    return tarvo::test::call(harness_, "/click", {{"x", point.first}, {"y", point.second}}).value("ok", false);
  }
  // A script's value in the page (its promise's, when it answers one); null when it failed.
  json js(const std::string& code) {
    const json reply = tarvo::test::call(harness_, "/js", {{"code", code}});
    return reply.value("ok", false) ? reply.value("value", json()) : json();
  }
  // Sets a device state key through the desktop bridge, as the page's own menus and buttons do.
  bool invoke(const std::string& method, const json& value) {
    return js("return tarvoDesktopInvoke(" + json(method).dump() + ", " + value.dump() + ").then(() => true)") == true;
  }
  // The home screen's layout the page holds once the realm laid it out for a screen of that size
  // in points; null when none comes within the time.
  json layoutFor(int width, int height, std::chrono::milliseconds timeout = 30s) {
    for (const auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(100ms)) {
      json layout = js("return window.tarvoRuntime.homeLayout || null");
      if (layout.is_object() && layout["screen"] == json::array({0, 0, width, height})) return layout;
    }
    return json();
  }

 private:
  ServedHome served_;
  std::filesystem::path folder_;
  std::unique_ptr<Program> program_;
  tarvo::test::HarnessAddress harness_;
  bool shown_ = false;
  int snapshots_ = 0;
};

TEST(CompositorProgram, HomeScreenDrawnByTheRenderingModuleChangesOnlyTheCardItsClickTouches) {
  ServedHome served;
  const auto& [home, port, env] = served.where();

  Program desktop(TARVO_DESKTOP_PROGRAM, {"--url", "http://127.0.0.1:" + std::to_string(port) + "/#home"}, env);
  const std::string& output = desktop.readUntil("[page] log home screen shown", 60s);
  ASSERT_NE(output.find("[page] log home screen shown"), std::string::npos) << output;

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  std::optional<Snapshot> shown;
  std::optional<ScreenPlace> screen;
  EXPECT_TRUE(waitForSnapshot(
      display,
      [&](const Snapshot& s) {
        shown = s;
        screen = screenOf(s);
        return screen.has_value();
      },
      10s))
      << desktop.readUntil("", 0ms);
  ASSERT_TRUE(screen);
  // The screen settles once the scroll indicator's flash is over: then, with nothing touching
  // it, it holds still (the time and the clock icon's hand aside).
  const auto card = screen->card(), clock = screen->clock(), animated = screen->tile(kAnimatedIcon);
  shown = settledCapture([&] { return snapshotThroughPng(display); }, {clock, animated});
  ASSERT_TRUE(shown) << "the home screen did not hold still";

  // Every icon of the first five rows at its laid-out place (the animated clock aside), and
  // their names.
  for (int i = 0; i < 20; ++i) {
    if (i == kAnimatedIcon) continue;
    const auto [px, py] = screen->tileCentre(i);
    EXPECT_TRUE(near(shown->at(px, py), tileColour(i))) << "tile " << i << " at " << px << "," << py << " is "
                                                        << std::hex << shown->at(px, py) << ", not " << tileColour(i);
  }
  const auto names = appNamesRead(*shown);
  EXPECT_GE(names.size(), 6u) << "read: " << joined(names);

  // Captures before and after a click on the card (away from its switch) differ inside the card
  // only, and do differ there (the ripple, the switch). The status bar's time may turn over, and
  // the clock icon's hand sweeps.
  const auto& before = shown;
  clickAt(display, *before, {card.left + 60, (card.top + card.bottom) / 2});
  EXPECT_GT(cardChangeAfterClick([&] { return snapshotThroughPng(display); }, *before, card, {clock, animated}), 100)
      << "the click left the card as it was";
  XCloseDisplay(display);
}

// A finger dragging the grid up for two seconds (the harness's drag) scrolls it within its view
// above the page dots and the dock: every capture meanwhile shows the dock's icons where they
// were, and nothing above the scroll view changes (the status bar's time aside); the grid itself
// moves. The frames' trace ("?trace") shows every frame meanwhile repainting its damage only,
// inside the scroll view (and the time's box from its top at 14 points down, when the minute
// turns), and in every frame that found the grid scrolled further, the grid's rows, hosts of the
// module, drawn again by translation. Frames that found it where it was (the finger's moves come
// every 20 ms, the frames as often as the machine draws them: a busy one delivers the moves late
// and in bursts, so several frames in a row see none) repaint only what else changed. How long
// the frames take is the benches' to measure (home_frame_bench), not this test's.
TEST(CompositorProgram, DraggingTheHomeScreensGridScrollsItUnderTheDockAlone) {
  HarnessedDemo demo("?trace");
  ASSERT_TRUE(demo.shown()) << demo.program().readUntil("", 0ms);
  const ScreenPlace screen = HarnessedDemo::screen();
  const auto before = settledCapture([&] { return demo.snapshot(); }, {screen.clock(), screen.tile(kAnimatedIcon)});
  ASSERT_TRUE(before) << "the home screen did not hold still";
  ASSERT_TRUE(near(before->at(screen.tileCentre(0).first, screen.tileCentre(0).second), tileColour(0)));

  // The dock's four icons: 64 points, 18 apart, centred, 12 points into the dock that ends 16
  // points above the bottom.
  const int dockIconY = screen.top + 844 - 16 - 104 + 12 + 32;
  auto dockIcon = [&](int i) { return std::pair{screen.left + 16 + 24 + 32 + i * 82, dockIconY}; };
  const uint32_t dockColours[4] = {kPalette[4], kPalette[6], kPalette[0], kPalette[2]};
  const auto clock = screen.clock();
  auto check = [&](const Capture& shot) {
    for (int i = 0; i < 4; ++i) {
      const auto [x, y] = dockIcon(i);
      EXPECT_TRUE(near(shot.at(x, y), dockColours[i])) << "dock icon " << i << " is " << std::hex << shot.at(x, y);
    }
    for (int y = screen.top; y < screen.top + 56; ++y) {
      for (int x = screen.left; x <= screen.right; ++x) {
        if (x < clock.left - 1 || x > clock.right + 1 || y < clock.top - 1 || y > clock.bottom + 1) {
          ASSERT_EQ(shot.at(x, y), before->at(x, y)) << "the status bar changed at " << x << "," << y;
        }
      }
    }
  };

  // Press in the grid, move up 3 points every 20 ms for two seconds, capturing as it goes (at
  // least twice, however long a capture takes on a busy machine).
  const size_t traced = demo.program().readAvailable().size();
  const int x = screen.left + screen.width() / 2 + 45, startY = screen.top + 600;
  json points = json::array();
  for (int step = 0; step <= 100; ++step) points.push_back({step * 20, x, startY - 3 * step});
  json dragged;
  std::atomic<bool> lifted = false;
  std::thread finger([&] {
    dragged = tarvo::test::call(demo.harness(), "/drag", {{"points", points}});
    lifted = true;
  });
  for (int captures = 0; !lifted || captures < 2; ++captures) {
    std::this_thread::sleep_for(300ms);
    const auto shot = demo.snapshot();
    ASSERT_TRUE(shot);
    check(*shot);
  }
  finger.join();
  EXPECT_EQ(dragged, json({{"ok", true}}));
  // The page hands the finger's moves on to the realm as they come: a busy machine delivers them
  // late, and the harness answers once it sent them. Once the realm was told of the release, the
  // next frame draws the grid where the finger left it, scrolled up.
  demo.program().readUntil("] release", 60s);
  for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    const std::string& output = demo.program().readAvailable();
    const size_t released = output.find("] release", traced);
    if (released != std::string::npos && output.find("] frame ", released) != std::string::npos) break;
  }
  const auto after = demo.snapshot();
  ASSERT_TRUE(after);
  check(*after);
  const auto [tx, ty] = screen.tileCentre(0);
  EXPECT_FALSE(near(after->at(tx, ty), tileColour(0))) << "the grid did not move under the finger";

  // The frames' trace lines ("frame N hosts moved M prewarmed P scroll Y ms T damage l t r b": Y
  // the grid's scroll offset in points, T the frame's milliseconds, the damage in surface pixels,
  // one per point here, "whole" or "none").
  // Rows out of sight at the start were made ready before they showed.
  // The frames drawn while the finger moved, and the first after it lifted, are in the pipe.
  const std::string all = demo.program().readAvailable();
  struct Line {
    int read = 0, number = 0, moved = 0, prewarmed = 0;
    double scroll = 0, ms = 0, l = 0, t = 0, r = 0, b = 0;
  };
  auto parse = [](const std::string& line) {
    Line p;
    p.read =
        std::sscanf(line.c_str(), "] frame %d hosts moved %d prewarmed %d scroll %lf ms %lf damage %lf %lf %lf %lf",
                    &p.number, &p.moved, &p.prewarmed, &p.scroll, &p.ms, &p.l, &p.t, &p.r, &p.b);
    return p;
  };
  // The frames before the finger went down: rows made ready out of sight, and where the grid was.
  int prewarmed = 0;
  double scrolledTo = 0;
  for (size_t at = all.find("] frame "); at != std::string::npos && at < traced; at = all.find("] frame ", at + 1)) {
    const Line p = parse(all.substr(at, all.find('\n', at) - at));
    prewarmed += p.prewarmed;
    if (p.read >= 5) scrolledTo = p.scroll;
  }
  EXPECT_GT(prewarmed, 0) << "no row was made ready out of sight";
  // The frames drawn while the finger moved.
  const std::string during = all.substr(traced);
  int scrolledFrames = 0;
  for (size_t at = during.find("] frame "); at != std::string::npos; at = during.find("] frame ", at + 1)) {
    const std::string line = during.substr(at, during.find('\n', at) - at);
    const Line p = parse(line);
    const double l = p.l, t = p.t, r = p.r, b = p.b;
    ASSERT_GE(p.read, 5) << line;
    const bool scrolled = p.scroll != scrolledTo;
    scrolledTo = p.scroll;
    if (line.ends_with(" none")) {  // presented, nothing repainted
      EXPECT_FALSE(scrolled) << "the grid moved and nothing was repainted: " << line;
      continue;
    }
    ASSERT_EQ(p.read, 9) << "a frame repainted the whole surface: " << line;
    EXPECT_TRUE(t >= 56 || t == 14) << "damage above the scroll view: " << line;
    EXPECT_TRUE(l >= 0 && r <= 390 && b <= 844 && l < r && t < b) << line;
    if (!scrolled) continue;
    ++scrolledFrames;
    EXPECT_GT(p.moved, 0) << "the rows were not drawn again by translation as the grid moved: " << line;
  }
  // However busy the machine, the grid was drawn further up while the finger moved it 300 points.
  EXPECT_GE(scrolledFrames, 1) << during;
}

// A click through the harness on the settings card of the demo in its device window: the
// harness's snapshot shows the device frame around the screen, the icons and (read back by text
// recognition) their names; captures before and after the click differ inside the card only, and
// do differ there (the ripple, the switch). The status bar's time may turn over,
// and the clock icon's hand sweeps.
TEST(CompositorProgram, AHarnessClickOnTheCardInTheDeviceWindowChangesTheCardAlone) {
  HarnessedDemo demo;
  ASSERT_TRUE(demo.shown()) << demo.program().readUntil("", 0ms);
  const ScreenPlace screen = HarnessedDemo::screen();
  const auto card = screen.card(), clock = screen.clock(), animated = screen.tile(kAnimatedIcon);
  // Settled, the screen holds still with nothing touching it (the time and the clock icon aside).
  const auto before = settledCapture([&] { return demo.snapshot(); }, {clock, animated});
  ASSERT_TRUE(before) << "the home screen did not hold still";
  ASSERT_EQ(before->width, 462);
  ASSERT_EQ(before->height, 916);
  // The device frame's body around the screen, the app inside it.
  EXPECT_EQ(before->alphaAt(0, 0), 0);
  EXPECT_TRUE(near(before->at(before->width / 2, 30), 0x1C1C1F)) << std::hex << before->at(before->width / 2, 30);
  for (int i : {0, 3, 12}) {
    const auto [x, y] = screen.tileCentre(i);
    EXPECT_TRUE(near(before->at(x, y), tileColour(i))) << "tile " << i << std::hex << " " << before->at(x, y);
  }
  const auto names = appNamesRead(*before);
  EXPECT_GE(names.size(), 6u) << "read: " << joined(names);
  ASSERT_TRUE(demo.click({card.left + 60, (card.top + card.bottom) / 2}));
  EXPECT_GT(cardChangeAfterClick([&] { return demo.snapshot(); }, *before, card, {clock, animated}), 100)
      << "the click left the card as it was";
}

// The grid's rows are compositor hosts of the module; drawn as plain boxes instead ("?nohosts")
// the screen looks the same, pixel for pixel within a level (an edge the two walks clip at other
// damage rectangles can round a level apart; the time and the animated icon aside), at rest and
// once the grid was dragged up by 240 points (the rows that came into sight were made ready out of
// sight), but for the strip above the scroll view's foot: the icons just past its edge cast their
// shadows up into it, and a host paints its row's icons whole where the plain walk culls each
// icon by its box.
TEST(CompositorProgram, TheGridsRowsAsHostsLookTheSameAsPlainRows) {
  const ScreenPlace screen = HarnessedDemo::screen();
  // The animated icon 240 points higher, once dragged.
  ScreenPlace::Box raised = screen.tile(kAnimatedIcon);
  raised.top -= 240, raised.bottom -= 240;
  std::optional<Capture> rest[2], dragged[2];
  for (int plain = 0; plain < 2; ++plain) {
    HarnessedDemo demo(plain ? "?nohosts" : "");
    ASSERT_TRUE(demo.shown()) << demo.program().readUntil("", 0ms);
    rest[plain] = settledCapture([&] { return demo.snapshot(); }, {screen.clock(), screen.tile(kAnimatedIcon)});
    ASSERT_TRUE(rest[plain]) << "the home screen did not hold still";
    json points = json::array();
    const int x = screen.left + 240, y = screen.top + 600;
    for (int step = 0; step <= 40; ++step) points.push_back({step * 20, x, y - 6 * step});
    ASSERT_EQ(tarvo::test::call(demo.harness(), "/drag", {{"points", points}}), json({{"ok", true}}));
    // Once the grid stops and the scroll indicator has faded, the screen holds still again, the
    // animated icon 240 points higher.
    dragged[plain] = settledCapture([&] { return demo.snapshot(); }, {screen.clock(), raised});
    ASSERT_TRUE(dragged[plain]) << "the dragged home screen did not hold still";
  }
  const ScreenPlace::Box nothing{0, 0, -3, -3};
  // The strip above the scroll view's foot (it ends 653 points down): the first row out of sight
  // casts its icons' shadows up into it.
  const ScreenPlace::Box foot{screen.left, screen.top + 653 - 26, screen.right, screen.top + 653};
  // The glass dock: its edge bends the backdrop from around it, so where that differs the
  // refracted colour can differ by a level.
  const ScreenPlace::Box dock{screen.left + 16, screen.top + 724, screen.right - 16, screen.top + 828};
  EXPECT_EQ(changedInside(*rest[0], *rest[1], nothing, {screen.clock(), screen.tile(kAnimatedIcon), foot, dock}, 1), 0);
  EXPECT_EQ(changedInside(*dragged[0], *dragged[1], nothing, {screen.clock(), raised, foot, dock}, 1), 0);
  // Both show the grid, and the drag moved it.
  for (int i : {0, 6, 15})
    EXPECT_TRUE(near(rest[0]->at(screen.tileCentre(i).first, screen.tileCentre(i).second), tileColour(i)));
  EXPECT_GT(changedInside(*rest[0], *dragged[0], {screen.left, screen.top, screen.right, screen.bottom}, {}), 10000);
}

// The dock is glass over the wallpaper: the wallpaper's glow rises from behind it, its round edge
// 12 points in from the dock's left end. Near that end the plain wallpaper lies behind the glass,
// yet the glass shows the glow's colour there: its edge bends the backdrop from further inside
// towards the rim. A plain translucent fill would show the wallpaper darkened, as just outside the
// dock. Along the dock's middle, 5 to 9 points in from its left end, the shown colour lies well
// towards the glow's from the wallpaper beside the dock.
TEST(CompositorProgram, TheHomeScreensGlassDockRefractsTheWallpaperBehindIt) {
  ServedHome served;
  const auto& [home, port, env] = served.where();
  Program desktop(TARVO_DESKTOP_PROGRAM, {"--url", "http://127.0.0.1:" + std::to_string(port) + "/#home"}, env);
  const std::string& output = desktop.readUntil("[page] log home screen shown", 60s);
  ASSERT_NE(output.find("[page] log home screen shown"), std::string::npos) << output;

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  std::optional<ScreenPlace> screen;
  EXPECT_TRUE(waitForSnapshot(
      display, [&](const Snapshot& s) { return (screen = screenOf(s)).has_value(); }, 10s));
  ASSERT_TRUE(screen);
  const auto shot =
      settledCapture([&] { return snapshotThroughPng(display); }, {screen->clock(), screen->tile(kAnimatedIcon)});
  ASSERT_TRUE(shot) << "the home screen did not hold still";
  XCloseDisplay(display);

  // The dock: 16 points from each side, 104 points tall, 16 points above the bottom.
  const int dockLeft = screen->left + 16, middle = screen->top + 844 - 16 - 52;
  auto channels = [](uint32_t c) {
    return std::array<double, 3>{double(c >> 16 & 0xFF), double(c >> 8 & 0xFF), double(c & 0xFF)};
  };
  // How far a pixel lies from the reference towards the tile's colour, as a share of the way.
  auto towards = [&](uint32_t pixel, uint32_t reference, uint32_t tile) {
    const auto p = channels(pixel), r = channels(reference), t = channels(tile);
    double along = 0, length = 0;
    for (int k = 0; k < 3; ++k) {
      along += (p[k] - r[k]) * (t[k] - r[k]);
      length += (t[k] - r[k]) * (t[k] - r[k]);
    }
    return along / length;
  };
  constexpr uint32_t kGlow = 0x4D3885;  // (0.30, 0.22, 0.52)
  const uint32_t beside = shot->at(dockLeft - 4, middle);
  for (int in = 5; in <= 9; ++in) {
    const uint32_t pixel = shot->at(dockLeft + in, middle);
    EXPECT_GT(towards(pixel, beside, kGlow), 0.25)
        << "the dock's left end, " << in << " points in, shows " << std::hex << pixel << " beside the wallpaper's "
        << beside << ", glow " << kGlow;
  }
}

// Grid cells show the whole home screen at their own scale. The grid's cells shrink as cells are
// added, after their pages loaded: a screen built for a cell's points at load (a narrower layout)
// or kept from an earlier size would show tiles too large for the cell, clipped. Each cell's first
// tile is measured against the cell: the screen is at least 360 points wide, so a 64-point tile
// takes at most about a sixth of the cell's width.
constexpr uint32_t kGridBackground = 0x141416;  // the grid window's own background (20, 20, 22)

// What is wrong with a capture of the grid window of `cells` cells, each of which should show the
// whole home screen at its own scale; empty when nothing is. The cells are the runs of columns and
// of rows that hold anything but the grid's background.
std::string gridCellProblem(const Snapshot& shot, int cells) {
  auto runs = [&](bool columns) {
    std::vector<std::pair<int, int>> found;
    const int length = columns ? shot.width : shot.height, across = columns ? shot.height : shot.width;
    int start = -1;
    for (int i = 0; i <= length; ++i) {
      bool used = false;
      for (int j = 0; i < length && j < across && !used; ++j)
        used = !near(columns ? shot.at(i, j) : shot.at(j, i), kGridBackground);
      if (used && start < 0) start = i;
      if (!used && start >= 0) {
        if (i - start > 40) found.emplace_back(start, i - 1);
        start = -1;
      }
    }
    return found;
  };
  const auto columns = runs(true), rows = runs(false);
  if (columns.size() * rows.size() != size_t(cells))
    return std::to_string(columns.size()) + " columns, " + std::to_string(rows.size()) + " rows";
  for (const auto& [left, right] : columns) {
    for (const auto& [top, bottom] : rows) {
      const std::string cell = "cell at " + std::to_string(left) + "," + std::to_string(top) + ": ";
      // The first tile: the first red pixel of the cell, then its width two rows further down
      // (above the icon's glyph).
      std::optional<std::pair<int, int>> first;
      for (int y = top; y <= bottom && !first; ++y)
        for (int x = left; x <= right && !first; ++x)
          if (near(shot.at(x, y), kPalette[0])) first = {x, y};
      if (!first) return cell + "the cell shows no tiles";
      const int y = std::min(bottom, first->second + 2);
      int x0 = first->first, x1 = first->first;
      while (x0 > left && near(shot.at(x0 - 1, y), kPalette[0])) --x0;
      while (x1 < right && near(shot.at(x1 + 1, y), kPalette[0])) ++x1;
      const double share = double(x1 - x0 + 1) / double(right - left + 1);
      if (share <= 0.08 || share >= 0.2)
        return cell + "a tile takes " + std::to_string(share) + " of the cell's width: the screen is not shown whole";
    }
  }
  return "";
}

TEST(CompositorProgram, GridCellsShowTheWholeHomeScreenAtTheirOwnScale) {
  ServedHome served(R"({"settings":{"singleWindow":true}})");
  const auto& [home, port, env] = served.where();

  const std::string launch = "tarvo://dev?url=http://127.0.0.1:" + std::to_string(port) + "/index.html%23home";
  Program desktop(TARVO_DESKTOP_PROGRAM, {launch}, env);
  ASSERT_NE(desktop.readUntil("[page] log home screen shown", 60s).find("[page] log home screen shown"),
            std::string::npos);
  constexpr int kCells = 6;
  for (int cell = 1; cell < kCells; ++cell) {
    // A later launch of this home hands its window to the running program, which adds a cell.
    Program handOver(TARVO_DESKTOP_PROGRAM, {launch + "&new=1"}, env);
    ASSERT_TRUE(tarvo::test::waitForExit(handOver.pid, 20s));
    handOver.pid = -1;
  }
  // Every cell's page says so once its realm drew the home screen.
  int shown = 0;
  std::string text;
  for (int second = 0; second < 90 && shown < kCells; ++second) {
    text = desktop.readUntil("\n[never printed]", 1s);
    shown = 0;
    for (size_t at = text.find("[page] log home screen shown"); at != std::string::npos;
         at = text.find("[page] log home screen shown", at + 1))
      ++shown;
  }
  ASSERT_EQ(shown, kCells) << text;
  // Resizing settles, the screens are built again and drawn: captures until every cell shows a
  // whole screen.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  std::string problem = "no capture";
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       !problem.empty() && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(200ms)) {
    if (auto shot = snapshotThroughPng(display)) problem = gridCellProblem(*shot, kCells);
  }
  XCloseDisplay(display);
  EXPECT_EQ(problem, "");
}

// The demo in a device window, captured (--product): the page leaves everything but the device's
// screen transparent and puts the home screen exactly over the screen, clipped to its rounded
// corners, so the capture shows the device frame drawn beneath the page around the app: clear
// corners, the body's colour on every side of the screen and in the screen's rounded corners, the
// app's wallpaper, icons and their names only inside the screen (24 points of reserve, 12 of bezel: the screen
// is 390 x 844 at 36,36 of the 462 x 916 window).
TEST(CompositorProgram, TheDemoInADeviceWindowShowsTheDeviceAroundItsScreen) {
  ServedHome served;
  const auto& [home, port, env] = served.where();

  const auto picture = home.path / "demo.png";
  Program desktop(TARVO_DESKTOP_PROGRAM,
                  {"--product", "--capture", picture.string(), "--capture-after", "10", "--url",
                   "http://127.0.0.1:" + std::to_string(port) + "/#home"},
                  env);
  const std::string written = "[host] capture " + picture.string() + ": written";
  const std::string& output = desktop.readUntil(written, 90s);
  ASSERT_NE(output.find(written), std::string::npos) << output;
  const auto adopted = output.find("[page] log device screen adopted at 36,36 390x844");
  const auto shown = output.find("[page] log home screen shown");
  ASSERT_NE(adopted, std::string::npos) << "the native frame did not take the page's frame over\n" << output;
  ASSERT_NE(shown, std::string::npos) << output;
  ASSERT_LT(shown, output.find(written)) << output;

  cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  ASSERT_EQ(width, 462);
  ASSERT_EQ(height, 916);
  auto at = [&](int x, int y) {
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                             y * cairo_image_surface_get_stride(image))[x];
  };
  auto alpha = [&](int x, int y) { return int(at(x, y) >> 24); };
  // The body colour of the shipped art, (0.11, 0.11, 0.12).
  constexpr uint32_t kBody = 0x1C1C1F;
  enum Look { clear, body, dark };
  const struct {
    const char* what;
    int x, y;
    Look look;
  } points[] = {
      {"top-left corner", 0, 0, clear},
      {"bottom-right corner", width - 1, height - 1, clear},
      {"reserve left of the body", 10, height / 2, clear},
      {"reserve above the body", width / 2, 10, clear},
      {"top bezel", width / 2, 30, body},
      {"bottom bezel", width / 2, height - 30, body},
      {"left bezel", 30, height / 2, body},
      {"right bezel", width - 30, height / 2, body},
      // Between the screen's rounded corner (radius 50 about 86,86) and the body's.
      {"screen's top-left corner", 45, 45, dark},
      {"screen's top-right corner", width - 46, 45, dark},
      {"screen's bottom-left corner", 45, height - 46, dark},
      {"screen's bottom-right corner", width - 46, height - 46, dark},
  };
  for (const auto& p : points) {
    const uint32_t pixel = at(p.x, p.y);
    if (p.look == clear) {
      EXPECT_EQ(alpha(p.x, p.y), 0) << p.what << std::hex << " " << pixel;
      continue;
    }
    EXPECT_EQ(alpha(p.x, p.y), 255) << p.what;
    if (p.look == body) EXPECT_TRUE(near(pixel & 0xFFFFFF, kBody)) << p.what << std::hex << " " << pixel;
    else
      EXPECT_TRUE((pixel & 0xFF) < 0x30 && (pixel >> 8 & 0xFF) < 0x30 && (pixel >> 16 & 0xFF) < 0x30)
          << p.what << " shows the app past the screen's rounded corner: " << std::hex << pixel;
  }
  // The app: its wallpaper fills the screen and stays inside it; its tiles sit where its layout put them.
  Snapshot pixels;
  pixels.width = width, pixels.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.pixels.push_back(at(x, y) & 0xFFFFFF);
  auto screen = screenOf(pixels);
  ASSERT_TRUE(screen) << "no app on the screen";
  EXPECT_GE(screen->left, 36);
  EXPECT_GE(screen->top, 36);
  EXPECT_LE(screen->right, 425);
  EXPECT_LE(screen->bottom, 879);
  EXPECT_GT(pixelsOf(pixels, kWallpaper), 50000);
  const ScreenPlace place{36, 36, 425, 879};
  for (int i : {0, 3, 12}) {
    const auto [x, y] = place.tileCentre(i);
    EXPECT_TRUE(near(at(x, y) & 0xFFFFFF, tileColour(i))) << "tile " << i << std::hex << " " << at(x, y);
  }
  // The apps' names under their icons, read from the capture.
  const auto names = appNamesRead(pixels);
  EXPECT_GE(names.size(), 6u) << "read: " << joined(names);
  cairo_surface_destroy(image);
}

// The home screen as the device changes under it: turned, opened, switched. The page learns of
// each change from the bridge call that makes it, lays the screen out again for the device's new
// size and reports the frame the native device frame then draws.

// The page's log line once the native frame took over a frame whose screen is at x, y and
// w x h page points.
std::string adoptedLine(int x, int y, int w, int h) {
  return "[page] log device screen adopted at " + std::to_string(x) + "," + std::to_string(y) + " " +
         std::to_string(w) + "x" + std::to_string(h);
}

// Whether the program printed `line` past the first `from` characters of its output, waiting for
// it until the time is up (an earlier copy of the line does not count).
bool printedAfter(Program& program, const std::string& line, size_t from, std::chrono::milliseconds timeout = 30s) {
  for (const auto until = std::chrono::steady_clock::now() + timeout;;) {
    if (program.readUntil("\n[never printed]", 100ms).find(line, from) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  explicit Box(const json& r)
      : x(r[0].get<double>()), y(r[1].get<double>()), w(r[2].get<double>()), h(r[3].get<double>()) {}
  // Boxes that only touch do not overlap.
  bool overlaps(const Box& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
  bool inside(const Box& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
  std::string text() const {
    return std::to_string(int(x)) + "," + std::to_string(int(y)) + " " + std::to_string(int(w)) + "x" +
           std::to_string(int(h));
  }
};

// The names the grid shows whole at rest (icon and name inside the scroll view) and those it
// does not show at all.
std::pair<std::vector<std::string>, std::vector<std::string>> shownAndHidden(const json& layout) {
  const Box scroll(layout["scroll"]);
  std::vector<std::string> shown, hidden;
  for (const auto& app : layout["apps"]) {
    const Box icon(app["icon"]), label(app["label"]);
    (icon.inside(scroll) && label.inside(scroll) ? shown : hidden).push_back(app["name"].get<std::string>());
  }
  for (const auto& app : layout["dockApps"]) shown.push_back(app["name"].get<std::string>());
  return {shown, hidden};
}

// Names read from snapshots taken until enough of those shown are read (a loaded machine takes a
// while to draw the new screen), with any hidden name that was read.
std::pair<std::vector<std::string>, std::vector<std::string>> namesReadAfterChange(HarnessedDemo& demo,
                                                                                   const json& layout, size_t enough) {
  const auto [shown, hidden] = shownAndHidden(layout);
  std::vector<std::string> read, wrong;
  for (const auto until = std::chrono::steady_clock::now() + 15s;
       read.size() < enough && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(300ms)) {
    const auto shot = demo.snapshot();
    if (!shot) continue;
    read = appNamesRead(*shot, shown);
    wrong = appNamesRead(*shot, hidden);
  }
  return {read, wrong};
}

// A turn to landscape and back (the bridge's "orientation", as the menu sends it) keeps every
// app's name, the right one under each icon; the landscape window shows the device turned: the
// body's bezel runs down the window's left side, where an upright device drawn in the wide window
// leaves the reserve clear.
TEST(HomeScreenDevices, ATurnKeepsTheAppsNamesAndDrawsTheDeviceTurned) {
  HarnessedDemo demo;
  ASSERT_TRUE(demo.shown()) << demo.program().readUntil("", 0ms);
  const struct {
    const char* orientation;
    int width, height;
  } turns[] = {{"landscape", 844, 390}, {"portrait", 390, 844}};
  for (const auto& turn : turns) {
    SCOPED_TRACE(turn.orientation);
    // What the program printed so far (read to its end) does not count.
    const size_t before = demo.program().readAvailable().size();
    ASSERT_TRUE(demo.invoke("orientation", turn.orientation));
    ASSERT_TRUE(printedAfter(demo.program(), adoptedLine(36, 36, turn.width, turn.height), before))
        << demo.program().readUntil("", 0ms);
    const json layout = demo.layoutFor(turn.width, turn.height);
    ASSERT_TRUE(layout.is_object());
    // Upright, the grid shows five rows of names; turned, one row beside the dock's.
    const size_t enough = turn.width > turn.height ? 4 : 6;
    const auto [read, wrong] = namesReadAfterChange(demo, layout, enough);
    EXPECT_GE(read.size(), enough) << "read: " << joined(read);
    EXPECT_TRUE(wrong.empty()) << "names of apps not on the screen were read: " << joined(wrong);
    const auto shot = demo.snapshot();
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, turn.width + 72);
    ASSERT_EQ(shot->height, turn.height + 72);
    for (const auto& [x, y] : {std::pair{30, shot->height / 2}, std::pair{shot->width / 2, 30}}) {
      EXPECT_EQ(shot->alphaAt(x, y), 255) << x << "," << y;
      EXPECT_TRUE(near(shot->at(x, y), 0x1C1C1F)) << x << "," << y << " " << std::hex << shot->at(x, y);
    }
  }
}

// The duo opened, by its launch address or by the bridge's "posture": the window and the native
// frame show the device in its book pose, one screen of 760 x 748 points with the body's bezel on
// both sides, and the home screen is laid out for that screen.
TEST(HomeScreenDevices, AnOpenedDuoIsDrawnInItsBookPose) {
  const struct {
    const char* how;
    const char* query;
    bool invoke;
  } openings[] = {{"launched open", "?device=duo&posture=open", false},
                  {"opened through the bridge", "?device=duo", true}};
  for (const auto& opening : openings) {
    SCOPED_TRACE(opening.how);
    HarnessedDemo demo(opening.query);
    ASSERT_TRUE(demo.shown()) << demo.program().readUntil("", 0ms);
    if (opening.invoke) {
      ASSERT_TRUE(demo.invoke("posture", {{"posture", "open"}, {"foldActive", false}}));
    }
    // 24 points of reserve, the book's bezel 14 points at the sides and 24 at the top.
    const std::string adopted = adoptedLine(38, 48, 760, 748);
    ASSERT_NE(demo.program().readUntil(adopted, 30s).find(adopted), std::string::npos)
        << demo.program().readUntil("", 0ms);
    ASSERT_TRUE(demo.layoutFor(760, 748).is_object());
    const auto shot = demo.snapshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 836);
    EXPECT_EQ(shot->height, 844);
    for (const int x : {31, 836 - 31}) {
      EXPECT_EQ(shot->alphaAt(x, 422), 255) << x;
      EXPECT_TRUE(near(shot->at(x, 422), 0x1C1C1F)) << x << " " << std::hex << shot->at(x, 422);
    }
    // The screen's right half shows the home screen, not the reserve around a folded device.
    EXPECT_EQ(shot->alphaAt(700, 422), 255);
  }
}

// Switching the device live ("device" "classic") draws the classic device in the window sized
// for it: its screen 375 x 667 points under a tall top bezel, not the phone scaled into the window.
TEST(HomeScreenDevices, SwitchingTheDeviceDrawsTheNewDevice) {
  HarnessedDemo demo;
  ASSERT_TRUE(demo.shown()) << demo.program().readUntil("", 0ms);
  ASSERT_TRUE(demo.invoke("device", "classic"));
  const std::string adopted = adoptedLine(44, 110, 375, 667);
  ASSERT_NE(demo.program().readUntil(adopted, 30s).find(adopted), std::string::npos)
      << demo.program().readUntil("", 0ms);
  ASSERT_TRUE(demo.layoutFor(375, 667).is_object());
  const auto shot = demo.snapshot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 463);
  EXPECT_EQ(shot->height, 887);
  // The top bezel above the screen, then the home screen's wallpaper at the screen's top.
  EXPECT_EQ(shot->alphaAt(231, 70), 255);
  EXPECT_FALSE(near(shot->at(231, 70), kWallpaper)) << std::hex << shot->at(231, 70);
  EXPECT_TRUE(near(shot->at(231, 112), kWallpaper)) << std::hex << shot->at(231, 112);
}

// On every device, upright and turned, and the duo folded and opened, the home screen's own
// layout (the page's rectangles, in screen points) keeps everything on the screen and apart: the
// scroll view ends clear of the page dots and the dock, so no row lies under them; every app it
// shows at rest is shown whole, icon and name, and names do not run into each other or into
// icons; every dock icon has its name inside the dock.
TEST(HomeScreenDevices, NothingOverlapsOrIsCutOnAnyDeviceOrientationOrPosture) {
  HarnessedDemo demo;
  ASSERT_TRUE(demo.shown()) << demo.program().readUntil("", 0ms);
  const struct {
    const char* device;
    const char* orientation;
    const char* posture;  // null: not foldable
    int width, height;
  } cases[] = {
      {"phone", "portrait", nullptr, 390, 844},   {"phone", "landscape", nullptr, 844, 390},
      {"tablet", "portrait", nullptr, 820, 1180}, {"tablet", "landscape", nullptr, 1180, 820},
      {"classic", "portrait", nullptr, 375, 667}, {"classic", "landscape", nullptr, 667, 375},
      {"duo", "portrait", "closed", 360, 748},    {"duo", "landscape", "closed", 748, 360},
      {"duo", "portrait", "open", 760, 748},      {"duo", "landscape", "open", 748, 760},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.orientation + (c.posture ? std::string(" ") + c.posture : ""));
    ASSERT_TRUE(demo.invoke("device", c.device));
    ASSERT_TRUE(demo.invoke("orientation", c.orientation));
    if (c.posture) {
      ASSERT_TRUE(demo.invoke("posture", {{"posture", c.posture}, {"foldActive", false}}));
    }
    const json layout = demo.layoutFor(c.width, c.height);
    ASSERT_TRUE(layout.is_object()) << demo.js("return window.tarvoRuntime.homeLayout || null").dump();
    const Box screen(layout["screen"]), scroll(layout["scroll"]), dock(layout["dock"]), card(layout["card"]);
    for (const auto& [what, box] : {std::pair{"scroll view", scroll}, std::pair{"dock", dock}})
      EXPECT_TRUE(box.inside(screen)) << what << " " << box.text();
    EXPECT_TRUE(card.inside(scroll)) << "card " << card.text();
    EXPECT_FALSE(scroll.overlaps(dock)) << "scroll view " << scroll.text() << ", dock " << dock.text();
    for (const auto& dot : layout["dots"]) {
      EXPECT_TRUE(Box(dot).inside(screen)) << Box(dot).text();
      EXPECT_FALSE(Box(dot).overlaps(scroll)) << "dot " << Box(dot).text() << ", scroll view " << scroll.text();
      EXPECT_FALSE(Box(dot).overlaps(dock)) << "dot " << Box(dot).text() << ", dock " << dock.text();
    }
    // The apps shown at rest: whole, clear of each other's names.
    std::vector<Box> icons, labels;
    for (const auto& app : layout["apps"]) {
      const Box icon(app["icon"]), label(app["label"]);
      const bool touchesView = icon.overlaps(scroll) || label.overlaps(scroll);
      if (!touchesView) continue;
      EXPECT_TRUE(icon.inside(scroll) && label.inside(scroll))
          << app["name"] << " is cut by the scroll view's edge: icon " << icon.text() << ", name " << label.text()
          << ", view " << scroll.text();
      icons.push_back(icon), labels.push_back(label);
    }
    EXPECT_GE(icons.size(), 4u) << "fewer than a row of apps shows";
    for (size_t i = 0; i < labels.size(); ++i) {
      for (size_t j = 0; j < labels.size(); ++j) {
        EXPECT_FALSE(labels[i].overlaps(icons[j])) << "name " << labels[i].text() << " on icon " << icons[j].text();
        if (i != j) {
          EXPECT_FALSE(labels[i].overlaps(labels[j])) << labels[i].text() << " on " << labels[j].text();
        }
      }
    }
    // The dock's icons, each with its name, all inside the dock (their boxes are the dock's own).
    ASSERT_EQ(layout["dockApps"].size(), 4u);
    const Box inDock(json::array({0, 0, dock.w, dock.h}));
    for (const auto& app : layout["dockApps"]) {
      EXPECT_FALSE(app["name"].get<std::string>().empty());
      const Box icon(app["icon"]), label(app["label"]);
      const Box iconIn(json::array({icon.x - dock.x, icon.y - dock.y, icon.w, icon.h}));
      const Box labelIn(json::array({label.x - dock.x, label.y - dock.y, label.w, label.h}));
      EXPECT_TRUE(iconIn.inside(inDock) && labelIn.inside(inDock))
          << app["name"] << ": icon " << icon.text() << ", name " << label.text() << ", dock " << dock.text();
      EXPECT_FALSE(label.overlaps(icon)) << app["name"];
    }
  }
}

// A web app of the user's own, served from loopback by a plain file server that lets other
// origins read its files: its page reports what it finds (the pre-filled storage and its size in
// points) by asking for "/seen?…", which the server's log shows.
class ServedApp {
 public:
  static constexpr uint32_t kIcon = 0xF0A000;  // the app's icon, all one colour
  static constexpr uint32_t kPage = 0x20A0C0;  // the app page's background

  ServedApp() : port_(freeLoopbackPort()) {
    std::ofstream(folder_.path / "index.html") << R"html(<!doctype html>
<meta name="viewport" content="width=device-width, initial-scale=1">
<body style="margin:0;background:rgb(32,160,192)">
<script>
  const report = () => fetch('/seen?token=' + encodeURIComponent(localStorage.getItem('token')) +
                             '&size=' + innerWidth + 'x' + innerHeight).catch(() => {});
  addEventListener('resize', report);
  report();
</script>)html";
    cairo_surface_t* icon = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 64);
    cairo_t* cr = cairo_create(icon);
    cairo_set_source_rgb(cr, 0xF0 / 255.0, 0xA0 / 255.0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(icon, (folder_.path / "icon.png").c_str());
    cairo_surface_destroy(icon);
    server_ = std::make_unique<Program>(
        "/usr/bin/python3",
        std::vector<std::string>{"-c",
                                 "import functools, http.server, sys\n"
                                 "class Files(http.server.SimpleHTTPRequestHandler):\n"
                                 "    def end_headers(self):\n"
                                 "        self.send_header('Access-Control-Allow-Origin', '*')\n"
                                 "        super().end_headers()\n"
                                 "server = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])),\n"
                                 "    functools.partial(Files, directory=sys.argv[2]))\n"
                                 "print('serving', file=sys.stderr, flush=True)\n"
                                 "server.serve_forever()\n",
                                 std::to_string(port_), folder_.path.string()},
        std::vector<std::string>{});
    serving_ = server_->readUntil("serving", 30s).find("serving") != std::string::npos;
  }
  bool serving() const { return serving_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The server's log once it holds `line`, or all of it at the deadline.
  const std::string& logUntil(const std::string& line, std::chrono::milliseconds timeout = 30s) {
    return server_->readUntil(line, timeout);
  }

 private:
  TemporaryHome folder_;
  int port_;
  std::unique_ptr<Program> server_;
  bool serving_ = false;
};

// An app listed in config.json ("homeScreen" → "apps") shows on the home screen with its own
// icon; a click on the icon through the harness opens its development server's page exactly over
// the device's screen, laid out at the screen's 390 × 844 points, with the storage the launch
// pre-fills already in its localStorage; Home closes it and the home screen shows again.
TEST(HomeScreenOwnApps, AnAppOfTheConfigOpensOverTheScreenWithItsStorageAndHomeClosesIt) {
  ServedApp app;
  ASSERT_TRUE(app.serving());
  const json config = {
      {"homeScreen",
       {{"apps",
         {{{"id", "dev-app"},
           {"name", "Dev App"},
           {"icon", "icon.png"},
           {"source", {{"devUrl", app.url()}}},
           {"storage", {{{"key", "token"}, {"store", "localStorage"}, {"value", "s3cret"}}}}},
          {{"id", "no-icon"},
           {"name", "Plain App"},
           {"icon", "missing.png"},
           {"source", {{"bundleUrl", app.url() + "bundle/"}}}},
          {{"id", "iconless"}, {"name", "Bare App"}, {"source", {{"bundleUrl", app.url() + "bare/"}}}}}}}}};
  HarnessedDemo demo("", config.dump(), {"--personal-home"});
  ASSERT_TRUE(demo.shown()) << demo.program().readUntil("", 0ms);
  const json layout = demo.layoutFor(390, 844);
  ASSERT_TRUE(layout.is_object());
  const auto& apps = layout["apps"];
  const auto own = std::find_if(apps.begin(), apps.end(), [](const json& a) { return a["name"] == "Dev App"; });
  ASSERT_TRUE(own != apps.end())
      << "the app of config.json is not on the home screen: " << apps.dump()
      << demo.js("return [tarvoDesktopSeed.personalHomeApps, Object.keys(tarvoDesktopSeed)]").dump();
  EXPECT_EQ((*own)["own"], true);
  const Box icon((*own)["icon"]);
  const ScreenPlace screen = HarnessedDemo::screen();
  const std::pair<int, int> centre{screen.left + int(icon.x + icon.w / 2), screen.top + int(icon.y + icon.h / 2)};
  // Its own icon, decoded as the built-in ones are, drawn where the layout says.
  const auto home = demo.snapshot();
  ASSERT_TRUE(home);
  EXPECT_TRUE(near(home->at(centre.first, centre.second), ServedApp::kIcon))
      << std::hex << home->at(centre.first, centre.second);
  // An app whose icon cannot be had is there too, as a plain tile of its colour.
  const auto plain = std::find_if(apps.begin(), apps.end(), [](const json& a) { return a["name"] == "Plain App"; });
  ASSERT_TRUE(plain != apps.end()) << apps.dump();
  const Box plainIcon((*plain)["icon"]);
  const uint32_t tile =
      home->at(screen.left + int(plainIcon.x + plainIcon.w / 2), screen.top + int(plainIcon.y + plainIcon.h / 2));
  EXPECT_FALSE(near(tile, ServedApp::kIcon) || near(tile, kWallpaper)) << std::hex << tile;
  // So is an app that names no icon at all.
  const auto bare = std::find_if(apps.begin(), apps.end(), [](const json& a) { return a["name"] == "Bare App"; });
  ASSERT_TRUE(bare != apps.end()) << "an app without an icon was left out: " << apps.dump();
  EXPECT_EQ((*bare)["own"], true);
  const Box bareIcon((*bare)["icon"]);
  const uint32_t bareTile =
      home->at(screen.left + int(bareIcon.x + bareIcon.w / 2), screen.top + int(bareIcon.y + bareIcon.h / 2));
  EXPECT_FALSE(near(bareTile, ServedApp::kIcon) || near(bareTile, kWallpaper)) << std::hex << bareTile;

  ASSERT_TRUE(demo.click(centre));
  const std::string seen = "GET /seen?token=s3cret&size=390x844 ";
  EXPECT_NE(app.logUntil(seen).find(seen), std::string::npos)
      << app.logUntil("", 0ms) << demo.program().readUntil("", 0ms);
  const json opened = demo.js("return tarvoHomeAppView.opened()");
  ASSERT_TRUE(opened.is_object()) << demo.program().readUntil("", 0ms);
  EXPECT_EQ(opened["url"], app.url());
  EXPECT_EQ(opened["rect"], (json{{"x", screen.left}, {"y", screen.top}, {"width", 390}, {"height", 844}}));
  EXPECT_EQ(demo.js("return document.querySelectorAll('iframe[data-tarvo-webview]').length"), 1);
  // Turned, the device's screen is 844 × 390 points, and so is the app's page; turned back, the
  // page lies over the upright screen again.
  ASSERT_TRUE(demo.invoke("orientation", "landscape"));
  const std::string turned = "GET /seen?token=s3cret&size=844x390 ";
  EXPECT_NE(app.logUntil(turned).find(turned), std::string::npos) << app.logUntil("", 0ms);
  ASSERT_TRUE(demo.invoke("orientation", "portrait"));
  json upright;
  for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    upright = demo.js("return tarvoHomeAppView.opened()");
    if (upright.is_object() && upright["rect"] == opened["rect"]) break;
  }
  EXPECT_EQ(upright["rect"], opened["rect"]);
  // The app's page shows on the whole screen and nowhere beside it.
  std::optional<Capture> shot;
  for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(150ms)) {
    shot = demo.snapshot();
    if (shot && near(shot->at(screen.left + 195, screen.top + 422), ServedApp::kPage)) break;
  }
  ASSERT_TRUE(shot);
  for (const auto& [x, y] :
       {std::pair{screen.left + 195, screen.top + 422}, std::pair{screen.left + 100, screen.top + 3},
        std::pair{screen.left + 388, screen.top + 422}, std::pair{screen.left + 195, screen.top + 842}})
    EXPECT_TRUE(near(shot->at(x, y), ServedApp::kPage)) << x << "," << y << std::hex << " " << shot->at(x, y);
  for (const auto& [x, y] :
       {std::pair{screen.left - 3, screen.top + 422}, std::pair{screen.left + 195, screen.top - 3},
        std::pair{screen.left + 393, screen.top + 422}, std::pair{screen.left + 195, screen.top + 847}})
    EXPECT_FALSE(near(shot->at(x, y), ServedApp::kPage)) << x << "," << y;

  ASSERT_EQ(demo.js("tarvoDesktop.action('home', null); return true"), true);
  bool closed = false;
  for (const auto until = std::chrono::steady_clock::now() + 10s; !closed && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms))
    closed =
        demo.js("return !tarvoHomeAppView.opened() && !document.querySelector('iframe[data-tarvo-webview]')") == true;
  EXPECT_TRUE(closed) << demo.program().readUntil("", 0ms);
  // The home screen with the app's icon shows again.
  bool iconAgain = false;
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       !iconAgain && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(150ms)) {
    const auto shot = demo.snapshot();
    iconAgain = shot && near(shot->at(centre.first, centre.second), ServedApp::kIcon);
  }
  EXPECT_TRUE(iconAgain);
}

}  // namespace
