// The built program's device window on the runtime page: every button of the window frame's strip
// whose action the desktop leaves to the page does what it says when pressed with the pointer. The
// page gets them as the frame's buttons send them (tarvoDesktop.action with the button's
// identifier and no payload) and carries them out through the desktop bridge.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "../../../platform/capture/tests/png_test_support.h"
#include "harness_client.h"
#include "settles.h"
#include "shown_windows.h"
#include "spawned_program.h"
#include "tarvo/product/window_frame_layout.h"

using namespace std::chrono_literals;
using json = nlohmann::json;
using tarvo::test::call;
using tarvo::test::freeLoopbackPort;
using tarvo::test::HarnessAddress;
using tarvo::test::harnessSecretIn;
using tarvo::test::Program;
using tarvo::test::settlesWithin;
using tarvo::test::ShownWindow;
using tarvo::test::XErrorTrap;
using tarvo::test::shownWindows;
namespace fs = std::filesystem;

namespace {

class FrameButtonsProgram : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvo-frame-buttons-XXXXXX").string();
    root = mkdtemp(pattern.data());
    fs::create_directories(root / "user" / "config");
    display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::vector<std::string> env() const {
    return {"TARVO_HOME=" + (root / "tarvo").string(), "TARVO_RUNTIME_PORT=" + std::to_string(runtimePort),
            "HOME=" + (root / "user").string(), "XDG_CONFIG_HOME=" + (root / "user" / "config").string(),
            "XDG_RUNTIME_DIR"};
  }
  // The served window's page state as the runtime page keeps it.
  json pageState() const {
    return call(port, "/js",
                {{"code", "return window.tarvoDeviceActions ? window.tarvoDeviceActions.state() : null"}})["value"];
  }
  // The device window: the first one shown, found again by its X window as it changes size.
  std::optional<ShownWindow> deviceWindow() {
    auto windows = shownWindows(display);
    if (!deviceWindowId && windows.size() == 1) deviceWindowId = windows.front().id;
    for (const auto& window : windows)
      if (window.id == deviceWindowId) return window;
    return std::nullopt;
  }
  int deviceWidth() {
    auto w = deviceWindow();
    return w ? w->width : 0;
  }
  std::size_t shownWindowCount() const {
    std::size_t count = 0;
    const json reply = call(port, "/windows");
    for (const auto& window : reply["windows"]) count += window["visible"] == true;
    return count;
  }

  // The window's alpha at a point of it (the window is RGBA): 255 where the frame's backdrop
  // shows above the device, 0 where the window is see-through.
  int alphaAt(const ShownWindow& window, int x, int y) const {
    XErrorTrap trapped(display);
    XImage* image = XGetImage(display, window.id, x, y, 1, 1, AllPlanes, ZPixmap);
    int alpha = image ? int((XGetPixel(image, 0, 0) >> 24) & 0xFF) : -1;
    if (image) XDestroyImage(image);
    return alpha;
  }
  void movePointer(const ShownWindow& window, int x, int y) const {
    XTestFakeMotionEvent(display, DefaultScreen(display), window.x + x, window.y + y, CurrentTime);
    XSync(display, False);
  }

  // The device window once it has kept its place and size a while: a window that changes size
  // animates its frame, and the strip waits for the animation's end.
  std::optional<ShownWindow> stillWindow() {
    std::optional<ShownWindow> window;
    auto since = std::chrono::steady_clock::now();
    bool still = settlesWithin(20s, [&] {
      auto now = deviceWindow();
      const auto at = std::chrono::steady_clock::now();
      if (!now || !window || now->x != window->x || now->y != window->y || now->width != window->width ||
          now->height != window->height) {
        window = now;
        since = at;
        return false;
      }
      return at - since >= 500ms;
    });
    return still ? window : std::nullopt;
  }

  // Presses the strip's button as a person does: the pointer rests on it, near the window's top
  // edge, until the strip has faded in; then a click there. Afterwards the pointer goes to the
  // middle of the device and the strip fades out, so that the next press finds it laid out
  // for the window's size then.
  // Clicks the strip's button (an action's identifier, or "menu" for the menu button) once the
  // strip has faded in, with the pointer left on it.
  void click(const std::string& identifier) {
    std::optional<ShownWindow> window = stillWindow();
    ASSERT_TRUE(window) << "the window kept changing";
    const auto buttons = tarvo::frameActionButtons("duo");
    auto found = std::find_if(buttons.begin(), buttons.end(),
                              [&](const auto& button) { return button.identifier == identifier; });
    ASSERT_TRUE(found != buttons.end() || identifier == "menu") << identifier;
    // The menu button takes the first action place, before the action buttons.
    const auto layout = tarvo::layoutFrameStrip(window->width, {{14, 14}, {14, 14}}, buttons.size() + 1, 0);
    const auto& place = layout.actions[found == buttons.end() ? 0 : 1 + std::size_t(found - buttons.begin())];
    const int x = int(place.x + place.width / 2), y = int(place.y + place.height / 2);
    movePointer(*window, x, y);
    int shown = 0;
    settlesWithin(20s, [&] { return (shown = alphaAt(*window, window->width / 2, 3)) == 255; });
    ASSERT_EQ(shown, 255) << "the strip did not show";
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
  }

  void press(const std::string& identifier) {
    ASSERT_NO_FATAL_FAILURE(click(identifier));
    std::optional<ShownWindow> window = deviceWindow();
    ASSERT_TRUE(window);
    movePointer(*window, window->width / 2, window->height / 2);
    int hidden = 255;
    settlesWithin(20s, [&] {
      auto now = deviceWindow();
      return now && (hidden = alphaAt(*now, now->width / 2, 3)) == 0;
    });
    ASSERT_EQ(hidden, 0) << "the strip did not fade out";
  }

  // A screenshot the Screenshot button wrote (into the user's desktop folder) is the device
  // window's picture without the frame: transparent along the top, where the strip shows.
  bool screenshotWithoutTheStrip() {
    auto window = deviceWindow();
    std::error_code ignored;
    if (!window) return false;
    for (const auto& entry : fs::recursive_directory_iterator(root / "user", ignored)) {
      if (entry.path().extension() != ".png") continue;
      const auto picture = tarvo::capture::test::readPNG(entry.path());
      if (picture.width != window->width || picture.height != window->height) continue;
      auto alpha = [&](int x, int y) { return picture.rgba[(std::size_t(y) * picture.width + x) * 4 + 3]; };
      const auto buttons = tarvo::frameActionButtons("duo");
      const auto layout = tarvo::layoutFrameStrip(window->width, {{14, 14}, {14, 14}}, buttons.size() + 1, 0);
      const auto at =
          std::find_if(buttons.begin(), buttons.end(), [](const auto& b) { return b.identifier == "screenshot"; });
      const auto& button = layout.actions[1 + std::size_t(at - buttons.begin())];
      return alpha(picture.width / 2, 3) == 0 &&
             alpha(int(button.x + button.width / 2), int(button.y + button.height / 2)) == 0 && alpha(20, 18) == 0;
    }
    return false;
  }

  // The devtools panel is shown beside the device window, none of it over the window.
  bool devtoolsBesideTheWindow() {
    auto device = deviceWindow();
    if (!device) return false;
    for (const auto& window : shownWindows(display)) {
      if (window.id == device->id) continue;
      bool apart = window.x >= device->x + device->width || window.x + window.width <= device->x ||
                   window.y >= device->y + device->height || window.y + window.height <= device->y;
      return apart;
    }
    return false;
  }

  // The menus popped up over the screen: override-redirect windows taller than a tooltip.
  std::vector<ShownWindow> shownMenus() const {
    std::vector<ShownWindow> menus;
    XErrorTrap trapped(display);
    ::Window rootWindow = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &rootWindow, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
          attributes.override_redirect && attributes.width > 40 && attributes.height > 60)
        menus.push_back({children[i], attributes.x, attributes.y, attributes.width, attributes.height});
    }
    if (children) XFree(children);
    return menus;
  }

  fs::path root;
  Display* display = nullptr;
  ::Window deviceWindowId = 0;
  int runtimePort = freeLoopbackPort();
  HarnessAddress port;
};

TEST_F(FrameButtonsProgram, EveryButtonOfTheDuosStripDoesWhatItSays) {
  Program daemon(TARVO_DAEMON_PROGRAM, {"serve", "--quiet", "--port", std::to_string(runtimePort)}, env());
  ASSERT_TRUE(settlesWithin(60s, [&] { return fs::exists(root / "tarvo" / "daemon.json"); }));
  Program desktop(TARVO_DESKTOP_PROGRAM,
                  {"--serve", "0", "--product", "--device", "duo", "--url",
                   "http://127.0.0.1:" + std::to_string(runtimePort) + "/"},
                  env(), true);
  std::string output = desktop.readUntil("harness ready on ", 60s);
  std::smatch ready;
  ASSERT_TRUE(std::regex_search(output, ready, std::regex("harness ready on (\\d+)\n"))) << output;
  // Without XDG_RUNTIME_DIR the per-user runtime folder is <TARVO_HOME>/run.
  port = HarnessAddress{std::stoi(ready[1]), harnessSecretIn(root / "tarvo" / "run")};
  ASSERT_TRUE(settlesWithin(30s, [&] { return pageState().is_object(); })) << desktop.readUntil("", 0ms);
  ASSERT_TRUE(settlesWithin(30s, [&] { return deviceWindow().has_value(); }));
  // The window may first show at another size: the folded duo's window is upright.
  ASSERT_TRUE(settlesWithin(30s, [&] {
    auto w = deviceWindow();
    return w && w->width < w->height;
  }));
  auto closed = stillWindow();
  ASSERT_TRUE(closed) << "the window kept changing";
  const int closedWidth = closed->width;
  auto wide = [&] {
    auto w = deviceWindow();
    return w && w->width > w->height;
  };

  struct Step {
    const char* button;
    std::function<bool()> done;
  };
  const Step steps[] = {
      // The duo opens: the window widens for both halves.
      {"toggle-duo-posture", [&] { return pageState()["posture"] == "open" && deviceWidth() > closedWidth + 100; }},
      {"toggle-duo-posture", [&] { return pageState()["posture"] == "closed" && deviceWidth() < closedWidth + 50; }},
      // Book: open, the halves side by side; laptop: open, one above the other.
      {"fold-duo-book",
       [&] { return pageState()["posture"] == "open" && deviceWidth() > closedWidth + 100 && !wide(); }},
      {"fold-duo-laptop", [&] { return pageState()["orientation"] == "landscape" && wide(); }},
      {"rotate-left", [&] { return pageState()["orientation"] == "portrait" && !wide(); }},
      {"home", [&] { return pageState()["homes"] == 1; }},
      // Nothing is recorded here; the badge says the window is marked, on the device's body
      // beside the screen (the screen is the realm's native surfaces, which would hide it).
      {"toggle-recording",
       [&] {
         return pageState()["recording"] == true &&
                call(port, "/js",
                     {{"code",
                       "const badge = document.getElementById('recording'), b = badge.getBoundingClientRect();"
                       "const s = document.querySelector('main').getBoundingClientRect();"
                       "const apart = b.bottom <= s.top || b.top >= s.bottom || b.right <= s.left || b.left >= s.right;"
                       "return getComputedStyle(badge).display === 'block' && b.width > 0 && apart && b.top >= 0 && "
                       "b.bottom <= innerHeight && b.left >= 0 && b.right <= innerWidth"}})["value"] == true;
       }},
      {"toggle-recording", [&] { return pageState()["recording"] == false; }},
      {"toggle-inspect", [&] { return pageState()["inspecting"] == true; }},
      {"toggle-inspect", [&] { return pageState()["inspecting"] == false; }},
      // The developer tools open in a window of their own, and close again.
      {"toggle-devtools",
       [&] { return pageState()["devtools"] == true && shownWindowCount() == 2 && devtoolsBesideTheWindow(); }},
      {"toggle-devtools", [&] { return pageState()["devtools"] == false && shownWindowCount() == 1; }},
  };
  // The menu button pops up the window's menus, which stay open while the pointer goes into them
  // (it leaves the window for the menu's own surface) and close with Escape.
  ASSERT_TRUE(shownMenus().empty());
  ASSERT_NO_FATAL_FAILURE(click("menu"));
  std::vector<ShownWindow> menus;
  EXPECT_TRUE(settlesWithin(10s, [&] { return !(menus = shownMenus()).empty(); })) << "the menu button shows no menu";
  if (!menus.empty()) {
    XTestFakeMotionEvent(display, DefaultScreen(display), menus.front().x + menus.front().width / 2,
                         menus.front().y + menus.front().height / 2, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(shownMenus().empty()) << "the menu closed as the pointer went into it";
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    XTestFakeKeyEvent(display, escape, True, CurrentTime);
    XTestFakeKeyEvent(display, escape, False, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(settlesWithin(10s, [&] { return shownMenus().empty(); })) << "Escape left the menu open";
  }
  if (auto window = deviceWindow()) movePointer(*window, window->width / 2, window->height / 2);

  // The Screenshot button's picture is of the device as shown: the window's size, without the
  // strip the button is on (nor its hover), which stays shown under the pointer meanwhile.
  ASSERT_NO_FATAL_FAILURE(click("screenshot"));
  EXPECT_TRUE(settlesWithin(20s, [&] { return screenshotWithoutTheStrip(); })) << "no screenshot without the strip";
  if (auto window = deviceWindow()) movePointer(*window, window->width / 2, window->height / 2);

  // Every button of the duo's strip (the screenshot's above).
  std::set<std::string> pressed{"screenshot"};
  for (const auto& step : steps) pressed.insert(step.button);
  for (const auto& button : tarvo::frameActionButtons("duo"))
    EXPECT_EQ(pressed.count(button.identifier), 1u) << button.identifier;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.button);
    ASSERT_NO_FATAL_FAILURE(press(step.button));
    EXPECT_TRUE(settlesWithin(20s, step.done)) << pageState().dump() << "\n"
                                               << call(port, "/windows").dump() << desktop.readUntil("", 0ms);
  }
  EXPECT_EQ(call(port, "/quit"), json({{"ok", true}}));
  EXPECT_TRUE(tarvo::test::waitForExit(desktop.pid, 30s));
  desktop.pid = -1;
}

}  // namespace
