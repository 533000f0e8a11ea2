/*
 * Drives DesktopApplication through its calls and callbacks and checks what fake windows and a
 * fake environment recorded. A test fills in options, calls start(), adds windows or sends URLs,
 * and then compares lists such as made, createdHosts and runtimeRequests. Runtime page requests
 * stay unanswered until a test runs their callback, which lets it close or change a window in
 * between. Table tests put in a new FakeEnvironment for each case, before start(), so that the
 * recorded counts begin at zero.
 */
#include "tarvo/desktop/app/desktop_application.h"

#include "fake_windows.h"
#include "tarvo/product/url_rules.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::FakeEnvironment;
using test::FakeHost;

// Members are built afresh for each test, but not for each row of a table; options changed in one
// row therefore carry over to the next unless it sets them again.
class DesktopApplicationTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeEnvironment> environment = std::make_shared<FakeEnvironment>();
  DesktopOptions options;
  std::shared_ptr<DesktopApplication> app;

  // Hands the current environment and options to a new application and lets go of the earlier one,
  // so both must be set up before the call.
  DesktopApplication& start() {
    app = DesktopApplication::create(options, environment);
    return *app;
  }

  // A window already open before the request.
  std::shared_ptr<FakeHost> existing(std::optional<std::string> launch, std::string profile = "default",
                                     int owner = 0) {
    auto host = std::make_shared<FakeHost>();
    // Filled in before addHost, which works out the window's key from the launch URL and has to
    // find it there.
    host->model.launch = launch;
    host->model.profileName = profile;
    host->owner = owner;
    app->addHost(host);
    return host;
  }

  // Counts the windows the environment made, in order of creation; those from existing() are not
  // in the list. at() throws for a window that was never made, where plain indexing would be
  // undefined.
  FakeHost& created(size_t index = 0) { return *environment->createdHosts.at(index); }
};

const std::string projectURL = "https://app.example/?pmkProjectId=p1&pmkAppName=Notes";
// The project URL percent-encoded as one url item: its & is written %26, since a bare & would end
// the item and make pmkAppName an item of the link itself.
const std::string projectDevURL =
    "tarvo://dev?url=https%3A%2F%2Fapp.example%2F%3FpmkProjectId%3Dp1%26pmkAppName%3DNotes";

TEST_F(DesktopApplicationTest, AddHostKeysWindowsByTheirProject) {
  start();
  auto fromLaunch = existing(projectURL);
  EXPECT_EQ(fromLaunch->key, "p1");
  auto plain = existing("https://other.example/");
  EXPECT_EQ(plain->key, std::nullopt);
  // The page's current URL wins over the launch URL.
  auto moved = std::make_shared<FakeHost>();
  moved->model.launch = projectURL;
  moved->current = "https://app.example/?pmkProjectId=p2&pmkAppName=Other";
  app->addHost(moved);
  EXPECT_EQ(moved->key, "p2");
  app->addHost(nullptr);
  EXPECT_EQ(app->hosts().size(), 3u);
}

TEST_F(DesktopApplicationTest, DevURLsReuseOrOpenWindowsByTheRules) {
  struct Existing {
    std::optional<std::string> launch;
    std::string profile;
    int owner;
    std::optional<std::string> pending;
  };
  struct Case {
    const char* label;
    std::vector<Existing> windows;
    std::string url;
    int reused;                      // index of the reused window; -1: a new window; -2: nothing happens
    std::vector<std::string> loads;  // what the reused window loads
  };
  // Three rules show in the rows. A URL with a project wants a window with the same project and
  // profile. No URL wants one without a project, with the same owner and profile. new=1 or
  // ephemeral=1 takes one with neither a launch URL nor a pending page; its profile does not
  // matter, as the work window taken by a link without a profile shows.
  const Case cases[] = {
      {"same project and profile reloads with the URL",
       {{projectURL, "default", 0, {}}},
       projectDevURL,
       0,
       {projectURL}},
      {"same project, other profile", {{projectURL, "work", 0, {}}}, projectDevURL, -1, {}},
      {"other project",
       {{"https://app.example/?pmkProjectId=p9&pmkAppName=X", "default", 0, {}}},
       projectDevURL,
       -1,
       {}},
      {"no url: same owner and profile without a project",
       {{std::nullopt, "default", 5, {}}},
       "tarvo://dev?ownerPid=5",
       0,
       {}},
      {"no url: other owner", {{std::nullopt, "default", 5, {}}}, "tarvo://dev?ownerPid=6", -1, {}},
      {"no url: a project window is not taken", {{projectURL, "default", 0, {}}}, "tarvo://dev", -1, {}},
      {"new: a window waiting for its first page",
       {{std::nullopt, "work", 3, {}}},
       "tarvo://dev?new=1&ownerPid=3",
       0,
       {}},
      {"new: the window has a launch URL",
       {{"https://a.example/", "default", 3, {}}},
       "tarvo://dev?new=1&ownerPid=3&url=https%3A%2F%2Fa.example%2F",
       -1,
       {}},
      {"new: the window has a pending page",
       {{std::nullopt, "default", 3, "http://127.0.0.1:7668/"}},
       "tarvo://dev?new=1&ownerPid=3",
       -1,
       {}},
      {"ephemeral: same rule as new",
       {{std::nullopt, "default", 0, {}}},
       "tarvo://dev?ephemeral=1&url=https%3A%2F%2Fb.example%2F",
       0,
       {"https://b.example/"}},
      {"first fitting window wins",
       {{projectURL, "default", 0, {}}, {std::nullopt, "default", 0, {}}, {std::nullopt, "default", 0, {}}},
       "tarvo://dev",
       1,
       {}},
      {"profile with a space", {{std::nullopt, "default", 0, {}}}, "tarvo://dev?profile=my%20work", -2, {}},
      {"url that is not a launch URL", {}, "tarvo://dev?url=file%3A%2F%2F%2Fetc%2Fpasswd", -2, {}},
      {"tarvo URL of another host", {}, "tarvo://settings", -2, {}},
  };
  for (const auto& c : cases) {
    environment = std::make_shared<FakeEnvironment>();
    start();
    std::vector<std::shared_ptr<FakeHost>> windows;
    for (const auto& w : c.windows) {
      windows.push_back(existing(w.launch, w.profile, w.owner));
      windows.back()->pending = w.pending;
    }
    app->openURLs({c.url});
    if (c.reused == -2) {
      EXPECT_TRUE(environment->made.empty()) << c.label;
      for (const auto& w : windows) EXPECT_EQ(w->shown, 0) << c.label;
      continue;
    }
    if (c.reused == -1) {
      ASSERT_EQ(environment->made.size(), 1u) << c.label;
      EXPECT_EQ(app->hosts().size(), windows.size() + 1) << c.label;
      EXPECT_EQ(created().shown, 1) << c.label;
      continue;
    }
    EXPECT_TRUE(environment->made.empty()) << c.label;
    auto& reused = *windows.at(c.reused);
    EXPECT_EQ(reused.shown, 1) << c.label;
    // A link without a url item only brings the window forward, so its expected list is empty;
    // with a url the page is loaded even if the window already has that project.
    EXPECT_EQ(reused.loads, c.loads) << c.label;
    EXPECT_EQ(app->hosts().size(), windows.size()) << c.label;
  }
}

TEST_F(DesktopApplicationTest, ReusedWindowTakesTheProjectAndOwner) {
  start();
  auto window = existing(std::nullopt, "default", 0);
  window->pending = "http://127.0.0.1:7668/";
  window->model.personal = true;
  app->openURLs({"tarvo://dev?new=1&url=https%3A%2F%2Fapp.example%2F%3FpmkProjectId%3Dp1%26pmkAppName%3DN"});
  // A pending runtime page keeps the window from being taken: a new one opens.
  ASSERT_EQ(environment->createdHosts.size(), 1u);

  window->pending.reset();
  app->openURLs({"tarvo://dev?new=1&ownerPid=0&url=https%3A%2F%2Fapp.example%2F%3FpmkProjectId%3Dp7%26pmkAppName%3DN"});
  EXPECT_EQ(environment->createdHosts.size(), 1u);
  EXPECT_EQ(window->key, "p7");
  EXPECT_FALSE(window->splashLoading);
  EXPECT_FALSE(window->model.personal);
  EXPECT_EQ(window->loads, (std::vector<std::string>{"https://app.example/?pmkProjectId=p7&pmkAppName=N"}));

  // Opening the same project twice finds the window by its key and reloads it.
  app->openURLs({"tarvo://dev?url=https%3A%2F%2Fapp.example%2F%3FpmkProjectId%3Dp7%26pmkAppName%3DN&ownerPid=4321"});
  EXPECT_EQ(environment->createdHosts.size(), 1u);
  EXPECT_EQ(window->loads.size(), 2u);
  // Found by the key p7 although its owner was 0: for a project link the owner does not have to
  // match, and the window takes over the link's 4321.
  EXPECT_EQ(window->owner, 4321);
}

TEST_F(DesktopApplicationTest, RuntimePageRequestWithoutURLDropsThePersonalHomeScreen) {
  start();
  auto personal = existing("http://127.0.0.1:7668/?device=phone", "default", 0);
  personal->model.launch = "http://127.0.0.1:7668/?device=phone";
  personal->key.reset();
  personal->model.personal = true;
  app->openURLs({"tarvo://dev"});
  // The window's own launch URL is loaded again, without the #home that a personal window's
  // runtime page gets in BareLaunchOpensTheFirstWindowWhenNoneExists.
  EXPECT_EQ(personal->loads, (std::vector<std::string>{"http://127.0.0.1:7668/?device=phone"}));
  EXPECT_FALSE(personal->model.personal);
  // Asked again, the window only comes forward.
  app->openURLs({"tarvo://dev"});
  EXPECT_EQ(personal->loads.size(), 1u);
  EXPECT_EQ(personal->shown, 2);
}

TEST_F(DesktopApplicationTest, NewWindowsCascadeFromTheLastWindowInsideTheScreen) {
  struct Case {
    const char* label;
    WindowFrame last;
    bool lastHasWindow;
    bool newInGrid;
    WindowFrame expected;  // the new window starts at {0, 0, 300, 400}
  };
  // y is the bottom edge. First row: x is 100 + 24 = 124, and y is 300 + 500 - 24 - 400 = 376. At
  // the right edge 1300 + 24 = 1324 is pulled back to 1140, so that the window ends at 1140 + 300
  // = 1440. At the bottom 0 + 300 - 24 - 400 = -124 becomes 0.
  const Case cases[] = {
      {"24 right and 24 below", {100, 300, 400, 500}, true, false, {124, 376, 300, 400}},
      {"clamped at the right edge", {1300, 300, 400, 500}, true, false, {1140, 376, 300, 400}},
      {"clamped at the bottom", {100, 0, 400, 300}, true, false, {124, 0, 300, 400}},
      {"last one without a window", {100, 300, 400, 500}, false, false, {0, 0, 300, 400}},
      {"new one in the grid", {100, 300, 400, 500}, true, true, {0, 0, 300, 400}},
  };
  for (const auto& c : cases) {
    environment = std::make_shared<FakeEnvironment>();
    start();
    auto last = existing("https://a.example/");
    last->windowFrame = c.last;
    last->window = c.lastHasWindow;
    environment->nextInGrid = c.newInGrid;
    app->openURLs({"tarvo://dev?url=https%3A%2F%2Fb.example%2F&device=tablet&ownerPid=8"});
    ASSERT_EQ(environment->createdHosts.size(), 1u) << c.label;
    EXPECT_EQ(created().windowFrame, c.expected) << c.label;
    EXPECT_EQ(created().override, "tablet") << c.label;
    EXPECT_EQ(created().owner, 8) << c.label;
    EXPECT_EQ(environment->made.at(0).url, "https://b.example/?device=tablet") << c.label;
    EXPECT_TRUE(environment->runtimeRequests.empty()) << "a launch URL needs no runtime page";
  }
}

TEST_F(DesktopApplicationTest, PlainLaunchURLUsesTheCommandLineProfileAndOwner) {
  options.profile = "work";
  options.ownerPid = 900;
  start();
  // Three URLs give two windows: the middle one decodes to the profile bad/name, which is refused,
  // and the last one is still opened.
  app->openURLs({"https://a.example/", "tarvo://dev?profile=bad%2Fname", "tarvo://dev?ephemeral=1"});
  ASSERT_EQ(environment->made.size(), 2u);
  EXPECT_EQ(environment->made[0].profile, "work");
  EXPECT_EQ(created(0).owner, 900);
  // A dev link does not fall back to the command line: without profile and ownerPid it gets
  // default and 0, not work and 900.
  EXPECT_EQ(environment->made[1].profile, "default");
  EXPECT_TRUE(environment->made[1].ephemeral);
  EXPECT_EQ(created(1).owner, 0);
  EXPECT_EQ(environment->runtimeRequests.size(), 1u) << "only the window without a URL loads the runtime page";
}

TEST_F(DesktopApplicationTest, RuntimeCompletionLoadsOrShowsTheSplashUnlessOutdated) {
  start();
  // The owners differ (0, 2, 3 and 4) so that each link opens a window of its own; with equal
  // owners and the same profile, a link without a url would reuse the window before it.
  app->openURLs(
      {"tarvo://dev?device=duo", "tarvo://dev?ownerPid=2", "tarvo://dev?ownerPid=3", "tarvo://dev?ownerPid=4"});
  ASSERT_EQ(environment->createdHosts.size(), 4u);
  auto& withDevice = created(0);
  auto& givenURL = created(1);
  auto& closing = created(2);
  auto& failing = created(3);
  // These two change while their runtime request is still open: one gets a launch URL, the other
  // closes. Their completions must then leave them alone.
  givenURL.model.launch = "https://meanwhile.example/";
  closing.closeWindow();

  // Taken out of the fake so that the request made further down is the first entry again, which
  // late[0] relies on.
  auto requests = std::move(environment->runtimeRequests);
  // The answer names the phone; the expected address drops that item, keeps x=1 and ends with the
  // window's duo.
  requests[0]("http://127.0.0.1:7668/?device=phone&x=1", std::nullopt);
  requests[1]("http://127.0.0.1:7668/", std::nullopt);
  requests[2]("http://127.0.0.1:7668/", std::nullopt);
  requests[3](std::nullopt, "daemon did not start");

  // The runtime's home screen, with the window's device.
  EXPECT_EQ(withDevice.loads, (std::vector<std::string>{"http://127.0.0.1:7668/?x=1&device=duo#home"}));
  EXPECT_TRUE(givenURL.loads.empty());
  EXPECT_TRUE(closing.loads.empty());
  EXPECT_TRUE(failing.loads.empty());
  ASSERT_EQ(failing.splashes.size(), 1u);
  EXPECT_EQ(failing.splashes[0], (std::pair<std::string, std::string>{"No Tarvo runtime", "daemon did not start"}));

  // A completion after the delegate is gone does nothing.
  app->openURLs({"tarvo://dev?ownerPid=5"});
  auto late = std::move(environment->runtimeRequests);
  // The environment still holds the fifth window after this, so created(4) can be checked once the
  // application is gone.
  app.reset();
  late[0]("http://127.0.0.1:7668/", std::nullopt);
  EXPECT_TRUE(created(4).loads.empty());
}

TEST_F(DesktopApplicationTest, DeviceModelOpensAnotherWindow) {
  struct Case {
    const char* label;
    std::optional<std::string> url;
    std::string profile;
    bool ephemeral;
    bool openerPersonal;
    bool expectPersonal;
    bool expectCascade;
    bool expectRuntime;
  };
  // The opener's personal state passes on to a runtime page, but an ephemeral window or one with a
  // launch URL starts without it. The cascade is left out just for the other profile; the runtime
  // is asked whenever there is no launch URL.
  const Case cases[] = {
      {"runtime page, same profile", std::nullopt, "default", false, true, true, true, true},
      {"runtime page, ephemeral", std::nullopt, "default", true, true, false, true, true},
      {"launch URL", "https://a.example/", "default", false, true, false, true, false},
      {"other profile", std::nullopt, "work", false, false, false, false, true},
  };
  for (const auto& c : cases) {
    environment = std::make_shared<FakeEnvironment>();
    start();
    auto opener = existing(std::nullopt, "default", 4242);
    opener->model.personal = c.openerPersonal;
    ASSERT_TRUE(opener->model.openWindow);
    opener->model.openWindow(c.url, c.profile, c.ephemeral);
    ASSERT_EQ(environment->createdHosts.size(), 1u) << c.label;
    auto& opened = created();
    EXPECT_EQ(environment->made[0].ephemeral, c.ephemeral) << c.label;
    EXPECT_EQ(opened.model.personal, c.expectPersonal) << c.label;
    EXPECT_EQ(opened.windowFrame == (WindowFrame{124, 376, 300, 400}), c.expectCascade) << c.label;
    EXPECT_EQ(opened.owner, 4242) << c.label;
    EXPECT_EQ(environment->runtimeRequests.size(), c.expectRuntime ? 1u : 0u) << c.label;
    EXPECT_EQ(app->hosts().back().get(), &opened) << c.label;
    // The new window can open windows of its own.
    EXPECT_TRUE(opened.model.openWindow) << c.label;
  }
  // After the opener closed, its request does nothing.
  environment = std::make_shared<FakeEnvironment>();
  start();
  auto opener = std::make_shared<FakeHost>();
  app->addHost(opener);
  // The copied callback outlives the window: the application drops the host on closing and the
  // test then gives up its own pointer, so the call must cope with both being gone.
  auto request = opener->model.openWindow;
  opener->closeWindow();
  opener.reset();
  request(std::nullopt, "default", false);
  EXPECT_TRUE(environment->made.empty());
}

TEST_F(DesktopApplicationTest, LastWindowClosed) {
  enum class Tray { none, hidden, shown };  // not installed; installed without a tray host; shown
  struct Case {
    const char* label;
    int ownerPid;
    Tray tray;
    bool companion;
    int windows;
    int expectTerminations;
    int expectMenus;
  };
  // With the last window gone and no companion open, the application quits if a process owns it or
  // no visible tray is left. Owner ids 0 and 1 both mean no owner. The closed window's menus are
  // installed just in the rows where the tray keeps the application running.
  const Case cases[] = {
      {"no owner, a tray to come back from: stays running with the window's menus", 0, Tray::shown, false, 1, 0, 1},
      {"owner 1 counts as none", 1, Tray::shown, false, 1, 0, 1},
      {"no owner and no tray: nothing could bring a window back, quits", 0, Tray::none, false, 1, 1, 0},
      {"no owner, tray without a tray host: quits", 0, Tray::hidden, false, 1, 1, 0},
      {"owner process: quits", 4242, Tray::shown, false, 1, 1, 0},
      {"companion window still open", 4242, Tray::none, true, 1, 0, 0},
      {"another window still open", 0, Tray::none, false, 2, 0, 0},
  };
  for (const auto& c : cases) {
    environment = std::make_shared<FakeEnvironment>();
    // The owner that counts here is the application's; the windows from existing() keep owner 0 in
    // every row.
    options.ownerPid = c.ownerPid;
    start();
    if (c.tray != Tray::none) {
      app->installTray();
      environment->trayMade->visible = c.tray == Tray::shown;
    }
    if (c.companion) app->openVarnette();
    std::vector<std::shared_ptr<FakeHost>> windows;
    for (int i = 0; i < c.windows; ++i) windows.push_back(existing(std::nullopt));
    windows[0]->closeWindow();
    EXPECT_EQ(app->hosts().size(), static_cast<size_t>(c.windows - 1)) << c.label;
    EXPECT_EQ(environment->terminations, c.expectTerminations) << c.label;
    EXPECT_EQ(windows[0]->model.menusInstalled, c.expectMenus) << c.label;
  }
}

TEST_F(DesktopApplicationTest, RefusedURLsSayWhatIsWrongAndOpenNothing) {
  struct Case {
    std::string url;
    std::string problem;  // empty: taken
  };
  const Case cases[] = {
      {"tarvo://dev?url=ftp%3A%2F%2Fa.example%2F",
       "invalid launch URL in tarvo link (http or https only): ftp://a.example/"},
      {"tarvo://dev?url=ftp://a.example/", "invalid launch URL in tarvo link (http or https only): ftp://a.example/"},
      {"tarvo://dev?profile=my%20work", "invalid profile in tarvo link: \"my work\""},
      {"tarvo://bogus", "unknown tarvo link: tarvo://bogus (tarvo://dev, tarvo://varnette or tarvo://auth-callback)"},
      {"tarvo://", "unknown tarvo link: tarvo:// (tarvo://dev, tarvo://varnette or tarvo://auth-callback)"},
      {"tarvo://dev?url=%%%", "tarvo link does not parse: tarvo://dev?url=%%%"},
      {"tarvo://dev?device=nosuch", "unknown device: nosuch"},
      {"file:///etc/passwd", "invalid launch URL (http or https only): file:///etc/passwd"},
      {"tarvo://dev?device=duo&profile=work", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    environment = std::make_shared<FakeEnvironment>();
    start();
    auto refused = app->openURLs({c.url, "tarvo://varnette"});
    if (c.problem.empty()) {
      EXPECT_TRUE(refused.empty());
      EXPECT_EQ(environment->made.size(), 1u);
    } else {
      EXPECT_EQ(refused, std::vector<std::string>{c.problem});
      EXPECT_TRUE(environment->made.empty());
    }
    EXPECT_EQ(environment->companions.size(), 1u) << "the URLs after a refused one are still handled";
  }
}

TEST_F(DesktopApplicationTest, AuthCallbackReachesTheLastWindow) {
  const std::string callback = "tarvo://auth-callback?code=abc";
  struct Case {
    const char* label;
    bool varnetteFlag;
    int windows;
    bool expectCompanion;
    size_t expectWindows;
  };
  const Case cases[] = {
      {"no window: the reopen behaviour opens one first", false, 0, false, 1},
      {"companion mode: the companion opens, no window gets it", true, 0, true, 0},
      {"open windows: the last one gets it", false, 2, false, 2},
  };
  for (const auto& c : cases) {
    environment = std::make_shared<FakeEnvironment>();
    options.varnette = c.varnetteFlag;
    start();
    for (int i = 0; i < c.windows; ++i) existing(std::nullopt);
    app->openURLs({callback});
    EXPECT_EQ(app->varnette() != nullptr, c.expectCompanion) << c.label;
    ASSERT_EQ(app->hosts().size(), c.expectWindows) << c.label;
    for (size_t i = 0; i < app->hosts().size(); ++i) {
      auto& model = static_cast<FakeHost&>(*app->hosts()[i]).model;
      bool last = i + 1 == app->hosts().size();
      EXPECT_EQ(model.authURLs, last ? std::vector<std::string>{callback} : std::vector<std::string>{}) << c.label;
    }
  }
}

TEST_F(DesktopApplicationTest, CompanionWindowOpensOnceAndForgetsItselfWhenClosed) {
  start();
  app->openURLs({"tarvo://varnette"});
  app->openVarnette();
  ASSERT_EQ(environment->companions.size(), 1u);
  // The first call opened the window without focusing it; the second found it and focused it,
  // which gives one.
  EXPECT_EQ(environment->companions[0]->focused, 1);
  auto first = environment->companions[0];
  app->openVarnette();  // focus again
  first->closed();
  EXPECT_EQ(app->varnette(), nullptr);
  app->openVarnette();
  EXPECT_EQ(environment->companions.size(), 2u);
  first->closed();  // a stale window's callback leaves the new one alone
  EXPECT_EQ(app->varnette(), environment->companions[1]);
}

TEST_F(DesktopApplicationTest, ReopenBehaviour) {
  options.url = "https://cli.example/";
  options.profile = "work";
  options.ephemeralProfile = true;
  start();
  EXPECT_TRUE(app->applicationShouldHandleReopen(false));
  ASSERT_EQ(environment->made.size(), 1u);
  EXPECT_EQ(environment->made[0].url, "https://cli.example/");
  EXPECT_EQ(environment->made[0].profile, "work");
  EXPECT_TRUE(environment->made[0].ephemeral);
  EXPECT_TRUE(environment->runtimeRequests.empty());
  EXPECT_TRUE(app->applicationShouldHandleReopen(true));
  // The one show dates from opening the window; a reopen with true neither raises it nor makes
  // another.
  EXPECT_EQ(created().shown, 1);
  EXPECT_EQ(environment->made.size(), 1u);
  EXPECT_FALSE(DesktopApplication::applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(DesktopApplicationTest, BareLaunchOpensTheFirstWindowWhenNoneExists) {
  options.device = "tablet";
  options.ownerPid = 77;
  start();
  app->applicationDidFinishLaunching();
  ASSERT_EQ(environment->createdHosts.size(), 1u);
  EXPECT_EQ(environment->made[0].url, std::nullopt);
  EXPECT_TRUE(created().model.personal);
  EXPECT_EQ(created().override, "tablet");
  EXPECT_EQ(created().owner, 77);
  ASSERT_EQ(environment->runtimeRequests.size(), 1u);
  environment->settleRuntime("http://127.0.0.1:7668/", std::nullopt);
  EXPECT_EQ(created().loads, (std::vector<std::string>{"http://127.0.0.1:7668/?device=tablet#home"}));

  // A URL-open event that came first leaves nothing to do; so does a launch that is not bare.
  environment = std::make_shared<FakeEnvironment>();
  start();
  app->openURLs({"tarvo://dev"});
  app->applicationDidFinishLaunching();
  EXPECT_EQ(environment->createdHosts.size(), 1u);
  environment = std::make_shared<FakeEnvironment>();
  options.url = "https://a.example/";
  start();
  app->applicationDidFinishLaunching();
  // A URL in the options is not opened by this call, so no window is made at all.
  EXPECT_TRUE(environment->made.empty());
}

TEST_F(DesktopApplicationTest, TerminationStopsTheNodeHostThenClosesInOrder) {
  options.compositor = "native";
  start();
  // With the native compositor there is no node host to wait for, so the answer is given at once.
  EXPECT_EQ(app->applicationShouldTerminate(), DesktopApplication::TerminateReply::now);
  EXPECT_TRUE(environment->nodeStops.empty());

  options.compositor = "node";
  start();
  // later leaves the quit open until a reply, and running the stop callback below sends that reply
  // as true. TarvoApplication::terminate returns on later and finishes in replyToTerminate.
  EXPECT_EQ(app->applicationShouldTerminate(), DesktopApplication::TerminateReply::later);
  ASSERT_EQ(environment->nodeStops.size(), 1u);
  EXPECT_TRUE(environment->terminateReplies.empty()) << "waits for the node host";
  environment->nodeStops[0]();
  EXPECT_EQ(environment->terminateReplies, std::vector<bool>{true});

  // Windows, models and the environment write to one journal, so that it shows the order across
  // all of them. Each model has a journal pointer of its own, set in the loop.
  existing(std::nullopt, "a")->journal = &environment->journal;
  existing(std::nullopt, "b")->journal = &environment->journal;
  for (const auto& host : app->hosts()) static_cast<FakeHost&>(*host).model.journal = &environment->journal;
  app->applicationWillTerminate();
  // One window is finished, compositor before model, before the next begins; the runtime goes
  // last, when both windows are done.
  EXPECT_EQ(environment->journal,
            (std::vector<std::string>{"compositor a", "model a", "compositor b", "model b", "runtime"}));
}

TEST_F(DesktopApplicationTest, TrayCallbacks) {
  options.profile = "work";
  start();
  app->installTray();
  auto tray = environment->trayMade;
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->started, 1);
  auto& callbacks = tray->callbacks;
  EXPECT_EQ(callbacks.lastDevice(), "duo");
  EXPECT_EQ(callbacks.defaultDevice(), "phone");
  EXPECT_TRUE(callbacks.deviceChoices());
  EXPECT_EQ(callbacks.currentDevice(), std::nullopt);

  // No window: switching goes through open, which makes one with the device and the runtime page.
  callbacks.switchDevice("tablet");
  ASSERT_EQ(environment->createdHosts.size(), 1u);
  EXPECT_EQ(created().override, "tablet");
  EXPECT_EQ(environment->runtimeRequests.size(), 1u);
  EXPECT_EQ(environment->activations, 1);

  // The preferred window is the one owning the menu, else the last one.
  auto second = existing(std::nullopt);
  // No window owns the menu yet, so the last one answers; as soon as the first one owns it, its
  // tablet wins over the later window.
  second->model.state = {{"device", "phone"}};
  EXPECT_EQ(callbacks.currentDevice(), "phone");
  created().model.menuOwner = true;
  created().model.state = {{"device", "tablet"}};
  EXPECT_EQ(callbacks.currentDevice(), "tablet");
  callbacks.open("tablet");
  EXPECT_EQ(created().shown, 1);
  EXPECT_TRUE(created().model.actions.empty()) << "already that device";
  callbacks.open("duo");
  callbacks.switchDevice("classic");
  using Action = std::pair<std::string, nlohmann::json>;
  EXPECT_EQ(created().model.actions, (std::vector<Action>{{"switch-device", "duo"}, {"switch-device", "classic"}}));
  EXPECT_TRUE(second->model.actions.empty());

  // A bundle launch opens the runtime page with only the bundle in its query.
  environment->runtimeRequests.clear();
  callbacks.launchBundle("https://cdn.example/b.js?pmkProjectId=p5&pmkAppName=Shop");
  ASSERT_EQ(environment->runtimeRequests.size(), 1u);
  environment->settleRuntime("http://127.0.0.1:7668/?old=1", std::nullopt);
  ASSERT_EQ(environment->createdHosts.size(), 2u);
  auto& bundleWindow = created(1);
  ASSERT_TRUE(bundleWindow.model.launch);
  // old=1 from the runtime's answer is gone and the bundle's own items sit inside its encoded
  // address, hence one item; the key p5 still comes from the bundle's address.
  EXPECT_EQ(queryItems(*bundleWindow.model.launch).size(), 1u);
  EXPECT_EQ(bundleWindow.key, "p5");
  EXPECT_EQ(bundleWindow.model.profileName, "default");
  // A failed runtime start is ignored.
  callbacks.launchBundle("https://cdn.example/c.js");
  // A bundle window is made only after the runtime has answered, so with no address the count
  // stays at two.
  environment->settleRuntime(std::nullopt, "no daemon");
  EXPECT_EQ(environment->createdHosts.size(), 2u);
}

TEST_F(DesktopApplicationTest, WindowThatCannotBeMadeLeavesTheListAlone) {
  environment->hostsFail = true;
  start();
  app->openURLs({"tarvo://dev", "https://a.example/"});
  app->applicationShouldHandleReopen(false);
  app->applicationDidFinishLaunching();
  // made counts attempts, failed ones too: two links, one reopen and one bare launch. The last two
  // try because no earlier attempt left a window in the list.
  EXPECT_EQ(environment->made.size(), 4u);
  EXPECT_TRUE(app->hosts().empty());
}

}  // namespace
}  // namespace tarvo
