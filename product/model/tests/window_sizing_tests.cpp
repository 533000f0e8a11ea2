// Window sizing through the window-size script: sizes applied around the window's centre, limits,
// the state written back, saved bounds restored once, the per-profile window state, and the
// device turn.

#include "fake_sizing_window.h"
#include "product_fixture.h"

#include "tarvo/product/state_files.h"

#include <sys/stat.h>

namespace tarvo::test {
namespace {

using page::PageRect;

constexpr const char* kLaunch = "http://127.0.0.1:7668/?device=phone";

class WindowSizing : public ProductTest {
 protected:
  FakeSizingWindow window;
  nlohmann::json metrics{{"device", "phone"}, {"orientation", "portrait"}, {"posture", "none"}, {"width", 400},
                         {"height", 500},     {"freeAspect", false},       {"extraWidth", 48},  {"extraHeight", 48}};
  nlohmann::json lastScreen;
  bool postureAnswer = true;
  std::vector<nlohmann::json> events;

  DesktopProduct* sized(const std::optional<std::string>& url = kLaunch, const std::string& profile = "default",
                        bool ephemeral = false) {
    auto* product = make(newConfiguration(), url, profile, ephemeral);
    product->sizingWindow = &window;
    product->sizing.size = [this](const nlohmann::json&,
                                  const nlohmann::json& screen) -> std::optional<nlohmann::json> {
      lastScreen = screen;
      if (metrics.is_null()) return std::nullopt;
      return metrics;
    };
    product->sizing.postureResize = [this](const nlohmann::json&) { return postureAnswer; };
    product->links.emit = [this](const std::string& name, const nlohmann::json& value) {
      events.push_back({{"event", name}, {"value", value}});
    };
    return product;
  }
};

TEST_F(WindowSizing, AppliesTheScriptsSizeAroundTheWindowsCentre) {
  auto* product = sized();
  product->updateWindowSize();
  // 800x600 at (100,100): centre (500,400); 400x500 around it.
  EXPECT_EQ(window.calls, std::vector<std::string>({"move 300.0,150.0 400.0x500.0"}));
  EXPECT_EQ(lastScreen, nlohmann::json({{"scale", 2.0},
                                        {"width", 1440.0},
                                        {"height", 875.0},
                                        {"ppi", 110.0},
                                        {"grid", false},
                                        {"container", true}}));
  EXPECT_EQ(window.limits[0], 0);
  EXPECT_EQ(window.limits[2], unlimitedWindowSize);
  EXPECT_EQ(product->state()["device"], "phone");
  EXPECT_EQ(product->state()["posture"], nlohmann::json({{"posture", "none"}, {"foldActive", false}}));
  EXPECT_EQ(product->state()["bezels"], true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["value"], nlohmann::json({{"showBezels", true}, {"scaleMode", "fit"}, {"stayOnTop", false}}));

  // Kept per profile, private to the user.
  auto saved = readHome(windowStateFileName);
  EXPECT_EQ(saved["default"]["bounds"],
            nlohmann::json({{"x", 300.0}, {"y", 150.0}, {"width", 400.0}, {"height", 500.0}}));
  EXPECT_EQ(saved["default"]["device"], "phone");
  struct stat info {};
  ASSERT_EQ(stat((home.path / windowStateFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(WindowSizing, CasesThatLeaveTheWindowAlone) {
  struct Case {
    const char* what;
    std::optional<std::string> url;
    nlohmann::json metrics;
    bool posture;
    bool moved;
    bool saved;
  };
  const nlohmann::json good = metrics;
  nlohmann::json tiny = metrics;
  tiny["width"] = 0.5;
  const Case cases[] = {
      {"no launch URL", std::nullopt, good, true, false, false},
      {"a file URL (the splash page)", "file:///tmp/splash.html", good, true, false, false},
      {"no metrics", kLaunch, nullptr, true, false, false},
      {"a width below one point", kLaunch, tiny, true, false, false},
      {"the posture resize says no", kLaunch, good, false, false, false},
      {"a normal sizing", kLaunch, good, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(home.path / windowStateFileName);
    window = FakeSizingWindow{};
    metrics = c.metrics;
    postureAnswer = c.posture;
    auto* product = sized(c.url);
    product->updateWindowSize();
    EXPECT_EQ(!window.calls.empty(), c.moved);
    EXPECT_EQ(std::filesystem::exists(home.path / windowStateFileName), c.saved);
  }
}

TEST_F(WindowSizing, FreeAspectDevicesGetLimitsAndKeepUserSizes) {
  metrics["freeAspect"] = true;
  metrics["minWidth"] = 300;
  metrics["minHeight"] = 320;
  metrics["maxWidth"] = 1000;
  metrics["maxHeight"] = 1100;
  auto* product = sized();
  product->updateWindowSize();
  EXPECT_EQ(std::vector<double>(window.limits, window.limits + 4), std::vector<double>({300, 320, 1000, 1100}));

  window.windowFrame = {300, 150, 648, 748};  // the user made it larger
  product->keepWindowSize();
  EXPECT_EQ(product->state()["dynamicWidth"], 600.0);
  EXPECT_EQ(product->state()["dynamicHeight"], 700.0);
  EXPECT_EQ(readHome(windowStateFileName)["default"]["dynamicWidth"], 600.0);

  // An aspect-locked device keeps no dynamic size, but the bounds are still saved.
  metrics["freeAspect"] = false;
  auto* locked = sized(kLaunch, "locked");
  locked->updateWindowSize();
  window.windowFrame = {10, 20, 500, 500};
  locked->keepWindowSize();
  EXPECT_FALSE(locked->state().contains("dynamicWidth"));
  EXPECT_EQ(readHome(windowStateFileName)["locked"]["bounds"]["width"], 500.0);
}

TEST_F(WindowSizing, SavedBoundsAreRestoredOnceWhenTheyStillFitAScreen) {
  struct Case {
    const char* what;
    nlohmann::json bounds;
    std::optional<std::string> restored;
  };
  const Case cases[] = {
      // The saved place with the device's size (400 x 500), the top-left corner where it was.
      {"inside the screen", {{"x", 40}, {"y", 50}, {"width", 420}, {"height", 520}}, "restore 40.0,70.0 400.0x500.0"},
      {"half outside: pulled in",
       {{"x", 1300}, {"y", 50}, {"width", 420}, {"height", 520}},
       "restore 1020.0,70.0 400.0x500.0"},
      {"another orientation's frame keeps its corner, not its size",
       {{"x", 40}, {"y", 300}, {"width", 916}, {"height", 462}},
       "restore 40.0,262.0 400.0x500.0"},
      {"199 wide", {{"x", 40}, {"y", 50}, {"width", 199}, {"height", 520}}, std::nullopt},
      {"on a screen that is gone", {{"x", 3000}, {"y", 50}, {"width", 420}, {"height", 520}}, std::nullopt},
      {"larger than any screen", {{"x", 0}, {"y", 0}, {"width", 2000}, {"height", 520}}, std::nullopt},
      {"not numbers", {{"x", "0"}, {"y", 0}, {"width", 400}, {"height", 520}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeJSONDictionary(home.path / windowStateFileName, {{"default", {{"device", "phone"}, {"bounds", c.bounds}}}});
    window = FakeSizingWindow{};
    auto* product = sized("http://127.0.0.1:7668/");
    product->updateWindowSize();
    ASSERT_GE(window.calls.size(), 1u);
    EXPECT_EQ(window.calls.size() > 1 ? std::optional(window.calls[1]) : std::nullopt, c.restored);
    // Only the first sizing of a window restores.
    window.calls.clear();
    product->updateWindowSize();
    for (const auto& call : window.calls) EXPECT_FALSE(call.starts_with("restore")) << call;
  }
}

// A frame on its way (a window not shown yet, a move the window system has not made) is not
// saved: the save waits for the settled frame, and is dropped when the window closes first.
TEST_F(WindowSizing, OnlySettledFramesAreSaved) {
  window.isSettled = false;
  auto* product = sized();
  product->updateWindowSize();
  EXPECT_FALSE(std::filesystem::exists(home.path / windowStateFileName));
  product->setStayOnTop(true);  // a second save waits with the first
  EXPECT_EQ(window.settleWaiters.size(), 1u);
  window.settle({300, 150, 400, 500});
  EXPECT_EQ(readHome(windowStateFileName)["default"]["bounds"],
            nlohmann::json({{"x", 300.0}, {"y", 150.0}, {"width", 400.0}, {"height", 500.0}}));

  std::filesystem::remove(home.path / windowStateFileName);
  window.isSettled = false;
  product->keepWindowSize();
  product->close();
  window.settle({0, 0, 400, 500});
  EXPECT_FALSE(std::filesystem::exists(home.path / windowStateFileName));
}

// Windows of capture, eval and serve runs keep nothing: no save from sizing, user resizes, stay on
// top or closing, so the next interactive window opens where the user left the last one.
TEST_F(WindowSizing, WindowsThatKeepNoStateNeverSave) {
  writeJSONDictionary(
      home.path / windowStateFileName,
      {{"default", {{"device", "phone"}, {"bounds", {{"x", 40}, {"y", 50}, {"width", 400}, {"height", 500}}}}}});
  const auto before = readHome(windowStateFileName);
  auto* product = sized();
  product->keepsWindowState = false;
  window.windowFrame = {0, 0, 462, 916};
  product->updateWindowSize();
  product->keepWindowSize();
  product->setStayOnTop(true);
  product->close();
  EXPECT_EQ(readHome(windowStateFileName), before);
}

// A window opened beside others is placed from its sized frame instead of going back to the
// profile's saved bounds (those of a window that may still be open): before its first sizing the
// placement waits for it; after it, the window moves at once. Either way the place is saved.
TEST_F(WindowSizing, AWindowPlacedBesideOthersIsNotRestoredOverThem) {
  writeJSONDictionary(
      home.path / windowStateFileName,
      {{"default", {{"device", "phone"}, {"bounds", {{"x", 40}, {"y", 50}, {"width", 916}, {"height", 462}}}}}});
  auto cascade = [](const PageRect& sized) { return PageRect{sized.x + 24, sized.y - 24, sized.width, sized.height}; };

  auto* waiting = sized();
  waiting->placeInsteadOfRestoring(cascade);
  EXPECT_TRUE(window.calls.empty());
  waiting->updateWindowSize();
  EXPECT_EQ(window.calls,
            std::vector<std::string>({"move 300.0,150.0 400.0x500.0", "restore 324.0,126.0 400.0x500.0"}));
  EXPECT_EQ(readHome(windowStateFileName)["default"]["bounds"],
            nlohmann::json({{"x", 324.0}, {"y", 126.0}, {"width", 400.0}, {"height", 500.0}}));

  window = FakeSizingWindow{};
  auto* sizedFirst = sized();
  sizedFirst->updateWindowSize();
  window.calls.clear();
  sizedFirst->placeInsteadOfRestoring(cascade);
  // Restored over the first window (the profile's saved place, 324,126), then moved beside it.
  EXPECT_EQ(window.calls, std::vector<std::string>({"restore 348.0,102.0 400.0x500.0"}));
  EXPECT_EQ(readHome(windowStateFileName)["default"]["bounds"]["x"], 348.0);
  // Later sizings keep the window where it was put.
  window.calls.clear();
  sizedFirst->updateWindowSize();
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(WindowSizing, TheDeviceTurnEnlargesThenSizesAgainAtItsEnd) {
  auto* product = sized();
  FakeMotion motion;
  motion.install(*product);
  window.windowFrame = {100, 100, 391, 600};
  product->beginDeviceTurn(400, 300);
  // Odd differences round up: 391 → 401 (5 on each side); never smaller while turning.
  EXPECT_EQ(window.calls, std::vector<std::string>({"move 95.0,100.0 401.0x600.0"}));
  EXPECT_TRUE(product->turning);
  EXPECT_EQ(motion.calls, std::vector<std::string>({"suspend frame"}));
  // The shadow follows the turning device every display frame.
  motion.tick(100.016);
  motion.tick(100.033);
  EXPECT_EQ(motion.calls, std::vector<std::string>({"suspend frame", "shadow", "shadow"}));
  // Sizing leaves the window alone while it turns.
  product->updateWindowSize();
  EXPECT_EQ(window.calls.size(), 1u);
  product->beginDeviceTurn(300, 300);  // a smaller need: no shrink, and still one link
  EXPECT_EQ(window.calls.size(), 1u);
  EXPECT_EQ(motion.runningLinks(), 1u);
  motion.calls.clear();
  product->endDeviceTurn();
  EXPECT_FALSE(product->turning);
  ASSERT_EQ(window.calls.size(), 2u);
  EXPECT_EQ(window.calls[1], "move 95.5,150.0 400.0x500.0");
  EXPECT_EQ(motion.runningLinks(), 0u);
  EXPECT_EQ(motion.calls, std::vector<std::string>({"shadow", "resume frame"}));
  // A second end is no turn: nothing happens.
  product->endDeviceTurn();
  EXPECT_EQ(window.calls.size(), 2u);
}

TEST_F(WindowSizing, DevtoolsGridAndEphemeralWindowsAreNotSaved) {
  auto* parent = sized();
  auto* devtools = sized(kLaunch, "devtools");
  devtools->parentProduct = parent;
  devtools->updateWindowSize();
  devtools->beginDeviceTurn(2000, 2000);
  EXPECT_TRUE(window.calls.empty());

  auto* ephemeral = sized(kLaunch, "default", true);
  ephemeral->updateWindowSize();
  EXPECT_FALSE(window.calls.empty());
  EXPECT_FALSE(std::filesystem::exists(home.path / windowStateFileName));

  window.calls.clear();
  auto* cell = sized(kLaunch, "grid");
  cell->grid = true;
  int relayouts = 0;
  cell->relayout = [&] { ++relayouts; };
  events.clear();
  cell->updateWindowSize();
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(relayouts, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["value"]["scaleMode"], "fit");
  EXPECT_FALSE(readHome(windowStateFileName).contains("grid"));
}

}  // namespace
}  // namespace tarvo::test
