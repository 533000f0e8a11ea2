// Every named action of a window: what it asks of the window, the page and the system.

#include "product_fixture.h"

#include "tarvo/product/state_files.h"

namespace tarvo::test {
namespace {

// Runs a window model's named actions against hooks that record instead of act, and compares the
// recorded lines with the expected ones. recorded() builds a product and gives it hooks that
// append lines to the shared log, so a wrong order, an extra step or a missing step shows in a
// single comparison. Hooks that take a callback run it, if at all, before they return, so a chain
// such as confirm, clear, reload finishes inside performAction. Products share the log, so a test
// clears it before checking another action.
class ProductActions : public ProductTest {
 protected:
  std::vector<std::string> log;
  // Read when the confirm hook runs, so a test can change it after recorded() has returned.
  bool confirms = true;
  // What the window reports as its floating state. The setWindowFloating hook only logs and leaves
  // this as it is, so a test sets it by hand.
  bool floating = false;

  DesktopProduct* recorded(const std::string& profile = "work", bool ephemeral = false) {
    auto* product = make(newConfiguration(), "http://127.0.0.1:7668/?device=phone&x=1", profile, ephemeral);
    // Copied into the hooks, which outlive this call and write to the fixture's log. TearDown
    // drops the products before the log is destroyed, so a line written while closing still has a
    // place to go.
    auto note = [this](std::string line) { log.push_back(std::move(line)); };
    // Differs from the launch address, so an expected line shows which of the two an action used.
    // The repeated device parameter matters to new-simulator: both copies go, y=2 stays and the
    // new one is appended, giving page?y=2&device=tablet.
    product->webURL = [] { return std::optional<std::string>("http://127.0.0.1:7668/page?device=a&device=b&y=2"); };
    product->closeHost = [note] { note("close host"); };
    product->openWindow = [note](const std::optional<std::string>& url, const std::string& profile, bool ephemeral) {
      note("open " + url.value_or("none") + " " + profile + (ephemeral ? " ephemeral" : ""));
    };
    product->links.emit = [note](const std::string& name, const nlohmann::json& value) {
      note("emit " + name + " " + value.dump());
    };
    product->links.prepareNavigation = [note](std::function<void()> ready) {
      note("prepare navigation");
      ready();
    };
    product->links.setWindowFloating = [note](bool on) { note(on ? "floating" : "normal"); };
    auto& a = product->actions;
    a.terminate = [note] { note("terminate"); };
    a.copyText = [note](const std::string& text) { note("copy '" + text + "'"); };
    a.minimize = [note] { note("minimize"); };
    a.reloadPage = [note] { note("reload"); };
    a.evaluate = [note](const std::string& script) { note("page " + script); };
    a.captureScreen = [note](bool clipboard, std::function<void(std::optional<std::string>)> done) {
      note(clipboard ? "capture to clipboard" : "capture to file");
      done(std::nullopt);
    };
    // Reports no error straight away. The steps that wait for the clearing, such as the reload or
    // the window that profile-delete opens, are therefore logged before performAction returns.
    a.clearData = [note](const std::string& data, const std::string& kind,
                         std::function<void(std::optional<std::string>)> done) {
      note("clear " + data + " " + kind);
      done(std::nullopt);
    };
    a.openFolder = [note, this](const std::string& folder) {
      note("open folder " + std::filesystem::relative(folder, home.path).string());
    };
    // Returns true without writing to disk. The logged JSON is what the action passed, which shows
    // that a toggle sends its own key alone.
    a.writeSettings = [note](const nlohmann::json& settings) {
      note("settings " + settings.dump());
      return true;
    };
    a.windowFloating = [this] { return floating; };
    a.confirm = [note, this](const std::string& action, std::function<void()> confirmed) {
      note("confirm " + action);
      if (confirms) confirmed();
    };
    product->sizing.size = [](const nlohmann::json&, const nlohmann::json&) { return std::nullopt; };
    product->sizing.settingDefaults = [] { return std::optional(nlohmann::json{{"device", "phone"}}); };
    return product;
  }
};

TEST_F(ProductActions, EveryActionDoesItsPart) {
  struct Case {
    std::string action;
    nlohmann::json payload;
    std::vector<std::string> did;
  };
  const std::string page = "http://127.0.0.1:7668/page?device=a&device=b&y=2";
  // Each row lists the complete log. A profile name with a space opens no window and goes to the
  // page, as does switch-device. An empty list, as for scale-point, means that no logging hook was
  // called; StateActions looks at the state that such an action leaves.
  const Case cases[] = {
      {"close-window", nullptr, {"close host"}},
      {"erase-all", nullptr, {"confirm erase-all", R"(settings {"device":"phone"})", "clear all all", "reload"}},
      {"profile-open", "other", {"open " + page + " other"}},
      {"profile-open", "no good", {"page globalThis.tarvoDesktop?.action(\"profile-open\", \"no good\")"}},
      {"profile-clear", nullptr, {"confirm profile-clear", "clear all all", "reload"}},
      {"profile-delete",
       nullptr,
       {"confirm profile-delete", "clear all all", "open " + page + " default", "close host"}},
      {"quit", nullptr, {"terminate"}},
      {"copy-simulator-id", nullptr, {"copy 'sim-7'"}},
      {"toggle-presentation", nullptr, {"emit visibility false"}},
      {"toggle-single-window", nullptr, {R"(settings {"singleWindow":true})"}},
      {"simulator-copy-id", 0, {"copy 'sim-7'"}},
      {"install-tarvo-command", nullptr, {"emit cli-install-offer null"}},
      {"minimize", nullptr, {"minimize"}},
      {"reload", nullptr, {"prepare navigation", "reload"}},
      {"about", nullptr, {"emit preferences null"}},
      {"preferences", nullptr, {"emit preferences null"}},
      {"new-window", nullptr, {"open " + page + " work"}},
      {"new-simulator", "tablet", {"open http://127.0.0.1:7668/page?y=2&device=tablet work"}},
      {"save-screen", nullptr, {"capture to file"}},
      {"screenshot", nullptr, {"capture to file"}},
      {"copy-screen", nullptr, {"capture to clipboard"}},
      {"toggle-bezels", nullptr, {R"(settings {"showFrame":true})"}},
      {"toggle-stay-on-top", nullptr, {"floating", R"(settings {"stayOnTop":true})"}},
      {"open-userdata", nullptr, {"open folder desktop"}},
      {"clear-cache", nullptr, {"clear caches caches", "reload"}},
      {"clear-localstorage", nullptr, {"clear local-storage none", "reload"}},
      {"clear-indexeddb", nullptr, {"clear indexeddb indexeddb", "reload"}},
      {"clear-serviceworkers", nullptr, {"clear service-workers none", "reload"}},
      {"scale-point", nullptr, {}},
      {"switch-device", "tablet", {R"(page globalThis.tarvoDesktop?.action("switch-device", "tablet"))"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    log.clear();
    // A new product for each row, because toggles depend on what came before: a second
    // toggle-bezels on one product would turn them off again. The earlier ones stay alive until
    // TearDown.
    auto* product = recorded();
    product->state()["simulator-id"] = "sim-7";
    product->performAction(c.action, c.payload);
    EXPECT_EQ(log, c.did);
  }
}

TEST_F(ProductActions, StateActions) {
  auto* product = recorded();
  product->performAction("scale-physical", nullptr);
  EXPECT_EQ(product->state()["scale"], "physical");
  product->performAction("toggle-bezels", nullptr);
  product->performAction("toggle-bezels", nullptr);
  EXPECT_EQ(product->state()["bezels"], false);
  floating = true;
  log.clear();
  product->performAction("toggle-stay-on-top", nullptr);
  EXPECT_EQ(log.front(), "normal");
}

// Captures take the page's own rectangle when it names a usable one, kept inside the web view.
TEST_F(ProductActions, CaptureRectIsThePagesRectangleInsideTheBounds) {
  const page::PageRect bounds{0, 0, 390, 844};
  struct Case {
    const char* name;
    nlohmann::json rect;
    page::PageRect expected;
  };
  // The page's rectangle is judged before it is clipped: a width of 0 falls back to the bounds,
  // while a rectangle wholly to the right is kept and ends with width 0. Across the edge, x runs
  // from 300 to 500 and is cut at 390, leaving 90; y runs from -10 to 40 and is cut at 0, leaving
  // 40.
  const std::vector<Case> cases = {
      {"unset", nullptr, bounds},
      {"inside", {{"x", 10}, {"y", 20}, {"width", 100}, {"height", 200}}, {10, 20, 100, 200}},
      {"across the edge", {{"x", 300}, {"y", -10}, {"width", 200}, {"height", 50}}, {300, 0, 90, 40}},
      {"outside", {{"x", 500}, {"y", 0}, {"width", 10}, {"height", 10}}, {500, 0, 0, 10}},
      {"zero width", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 10}}, bounds},
      {"negative height", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", -1}}, bounds},
      {"text number", {{"x", "1"}, {"y", 0}, {"width", 10}, {"height", 10}}, bounds},
      {"missing member", {{"x", 1}, {"y", 0}, {"width", 10}}, bounds},
      {"not an object", nlohmann::json::array({0, 0, 10, 10}), bounds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* product = recorded();
    product->state()["capture-rect"] = c.rect;
    page::PageRect rect = product->captureRect(bounds);
    EXPECT_EQ(rect.x, c.expected.x);
    EXPECT_EQ(rect.y, c.expected.y);
    EXPECT_EQ(rect.width, c.expected.width);
    EXPECT_EQ(rect.height, c.expected.height);
  }
}

TEST_F(ProductActions, ProfilesAndClosingFollowTheWindow) {
  // profile-1 to profile-3 are taken, so the next free name is profile-4.
  home.write("desktop/profiles.json", R"({"default":"u0","profile-1":"u1","profile-2":"u2","profile-3":"u3"})");
  auto* product = recorded();
  product->performAction("profile-new", nullptr);
  EXPECT_EQ(log, std::vector<std::string>({"open http://127.0.0.1:7668/page?device=a&device=b&y=2 profile-4"}));

  // The default profile and ephemeral windows cannot be deleted: the page gets the action.
  for (auto [profile, ephemeral] : {std::pair{"default", false}, std::pair{"work", true}}) {
    log.clear();
    recorded(profile, ephemeral)->performAction("profile-delete", nullptr);
    // Stops before log[0] is read from an empty log. A single line also shows that no confirmation
    // was asked and nothing was cleared.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("page ")) << log[0];
  }

  // A refused confirmation does nothing.
  confirms = false;
  log.clear();
  recorded()->performAction("erase-all", nullptr);
  EXPECT_EQ(log, std::vector<std::string>({"confirm erase-all"}));

  // Close Window with devtools open closes them instead; in the devtools panel it hides them.
  log.clear();
  auto* parent = recorded();
  parent->devtoolsOpen = true;
  parent->performAction("close-window", nullptr);
  EXPECT_EQ(log, std::vector<std::string>({"emit command \"close-devtools\""}));
  log.clear();
  auto* devtools = recorded();
  // Both products write to the same log, so the expected lines show the order, hiding first and
  // then devtools-closed, but not which product emitted.
  devtools->parentProduct = parent;
  parent->showDevtools = [this](bool show) { log.push_back(show ? "show devtools" : "hide devtools"); };
  devtools->performAction("close-window", nullptr);
  EXPECT_EQ(log, std::vector<std::string>({"hide devtools", "emit devtools-closed null"}));
}

// The window's menu bar: the profiles on disk, sorted, with this window's checked; the page's
// templates once it sent some; the default menus of a closed window.
TEST_F(ProductActions, MenuBarShowsTheWindow) {
  home.write("desktop/profiles.json", R"({"work":"u1","default":"u0","b":"u2"})");
  auto* product = recorded();
  product->state()["simulator-id"] = "sim-7";
  // Kept in a local because findMenuItem hands back pointers that are used after the call.
  MenuNode bar = product->menuBar();
  const MenuNode* profiles = findMenuItem(bar, {"Profile", "Open New Sim With Profile"});
  ASSERT_TRUE(profiles);
  EXPECT_EQ(dumpMenu(*profiles),
            "b -> profile-open \"b\"\n"
            "default -> profile-open \"default\"\n"
            "work -> profile-open \"work\" [x]\n");
  const MenuNode* copy = findMenuItem(bar, {"Tarvo", "Copy Simulator ID"});
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->enabled);

  // An Edit menu with no items is enough to tell the page's templates from the default menus,
  // which have none by that name.
  product->menuDefinitions = nlohmann::json::parse(R"([{"label":"App","items":[]},{"label":"Edit","items":[]}])");
  EXPECT_TRUE(findMenuItem(product->menuBar(), {"Edit"}));
  product->close();
  EXPECT_FALSE(findMenuItem(product->menuBar(), {"Edit"})) << "a closed window shows the default menus";
  EXPECT_TRUE(findMenuItem(product->menuBar(), {"File", "Close Window"}));
}

}  // namespace
}  // namespace tarvo::test
