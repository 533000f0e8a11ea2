// Window model: launch-URL adoption, the navigation rule, device state, stores and teardown.
#include "product_fixture.h"

#include "tarvo/dispatch/file_watch.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/uuid/uuid.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::test {
namespace {

// The outer key is the profile name: make() without a profile reads this entry, as the "a" and "b"
// entries of a later test show. Bounds and posture are written out again in savedPosture and
// savedBounds, so edit them together.
constexpr const char* savedEntry = R"({"default": {"device": "pixel", "orientation": "landscape",
    "posture": {"posture": "open", "foldActive": false}, "bounds": {"x": 1, "y": 2, "width": 3, "height": 4},
    "dynamicWidth": 400, "stayOnTop": true}})";

TEST_F(ProductTest, LaunchURLQueryOverridesTheSavedState) {
  struct Case {
    const char* label;
    const char* query;
    nlohmann::json expected;  // the keys checked, null for removed
  };
  const nlohmann::json savedPosture = {{"posture", "open"}, {"foldActive", false}};
  const nlohmann::json savedBounds = {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}};
  // The saved device is pixel, so device=fold is a change and removes orientation, posture and
  // bounds, while an orientation in the same query survives that clearing. With
  // device=fold&device=pixel the bounds stay, so fold never takes effect as a step in between.
  // Width 420 differs from the saved 400 and drops the bounds; 400 equals it and keeps them; zero,
  // negative and non-number values change nothing.
  const Case cases[] = {
      {"no query keeps everything",
       "",
       {{"device", "pixel"}, {"orientation", "landscape"}, {"posture", savedPosture}, {"bounds", savedBounds}}},
      {"same device keeps posture, orientation and bounds",
       "device=pixel",
       {{"device", "pixel"}, {"orientation", "landscape"}, {"posture", savedPosture}, {"bounds", savedBounds}}},
      {"another device drops all three",
       "device=fold",
       {{"device", "fold"}, {"orientation", nullptr}, {"posture", nullptr}, {"bounds", nullptr}}},
      {"new device then its own orientation",
       "device=fold&orientation=portrait",
       {{"device", "fold"}, {"orientation", "portrait"}, {"bounds", nullptr}}},
      {"empty device value is ignored", "device=", {{"device", "pixel"}, {"bounds", savedBounds}}},
      {"later item of a name wins", "device=fold&device=pixel", {{"device", "pixel"}, {"bounds", savedBounds}}},
      {"orientation portrait", "orientation=portrait", {{"orientation", "portrait"}, {"bounds", savedBounds}}},
      {"unknown orientation ignored", "orientation=sideways", {{"orientation", "landscape"}}},
      {"posture closed", "posture=closed", {{"posture", {{"posture", "closed"}, {"foldActive", false}}}}},
      {"unknown posture ignored", "posture=half", {{"posture", savedPosture}}},
      {"new dynamic width drops bounds", "dynamicWidth=420", {{"dynamicWidth", 420.0}, {"bounds", nullptr}}},
      {"equal dynamic width keeps bounds", "dynamicWidth=400", {{"dynamicWidth", 400}, {"bounds", savedBounds}}},
      {"zero dynamic width ignored", "dynamicWidth=0", {{"dynamicWidth", 400}, {"bounds", savedBounds}}},
      {"negative dynamic width ignored", "dynamicWidth=-5", {{"dynamicWidth", 400}, {"bounds", savedBounds}}},
      {"non-number dynamic width ignored", "dynamicWidth=wide", {{"dynamicWidth", 400}, {"bounds", savedBounds}}},
      {"dynamic height sets its key", "dynamicHeight=700", {{"dynamicHeight", 700.0}, {"bounds", nullptr}}},
  };
  // Written once, before the first window is created. Every case expects these saved values as its
  // starting point, so neither a window's life nor TearDown may change this file.
  home.write("desktop/window-state.json", savedEntry);
  for (const auto& c : cases) {
    auto& configuration = newConfiguration();
    const std::string url = std::string("http://127.0.0.1:7668/?") + c.query;
    DesktopProduct* product = make(configuration, url);
    ASSERT_NE(product, nullptr) << c.label;
    for (const auto& [key, value] : c.expected.items()) {
      const auto& state = product->state();
      // A null in expected means the key must be absent, not present with a null value. In the
      // other branch value() yields null for a missing key, so the check fails with the case's
      // label instead of throwing.
      if (value.is_null()) EXPECT_FALSE(state.contains(key)) << c.label << ": " << key;
      else EXPECT_EQ(state.value(key, nlohmann::json()), value) << c.label << ": " << key;
    }
    // The URL is kept as given, including items the state ignored, such as dynamicWidth=wide.
    EXPECT_EQ(product->launchURL(), url) << c.label;
    // Ends this case before the next window is created. The test framework calls TearDown once
    // more after the body, so it has to stand being run twice.
    TearDown();
  }
}

// A second URL goes through the same override rules as the first, on a window that already exists.
// Creation with device=pixel matches the saved device and leaves landscape in place; the runtime
// URL's device=fold then removes it, while posture=closed from that same URL is applied.
TEST_F(ProductTest, RuntimeURLsAdoptedLaterOverrideAgain) {
  home.write("desktop/window-state.json", savedEntry);
  auto& configuration = newConfiguration();
  DesktopProduct* product = make(configuration, "http://127.0.0.1:7668/?device=pixel");
  product->adoptLaunchURL("http://127.0.0.1:7668/runtime?device=fold&posture=closed");
  EXPECT_EQ(product->state()["device"], "fold");
  EXPECT_EQ(product->state()["posture"]["posture"], "closed");
  EXPECT_FALSE(product->state().contains("orientation"));
  // Adopting no URL clears the launch URL but leaves the state from earlier URLs alone. With no
  // launch URL, navigation is refused, as the next test shows.
  product->adoptLaunchURL(std::nullopt);
  EXPECT_EQ(product->launchURL(), std::nullopt);
  EXPECT_EQ(product->state()["device"], "fold") << "no URL changes no state";
}

TEST_F(ProductTest, NavigationIsAllowedOnlyWithinTheLaunchOrigin) {
  struct Case {
    const char* label;
    std::optional<std::string> launch;
    std::optional<std::string> target;
    bool allowed;
  };
  const Case cases[] = {
      {"same origin, other path", "http://127.0.0.1:7668/a", "http://127.0.0.1:7668/b?x=1", true},
      {"host case and default port", "https://Example.com/", "https://example.com:443/app", true},
      {"other port", "http://127.0.0.1:7668/", "http://127.0.0.1:7669/", false},
      {"other scheme", "http://example.com/", "https://example.com/", false},
      {"file URL", "http://example.com/", "file:///tmp/a.html", false},
      {"no target", "http://example.com/", std::nullopt, false},
      {"no launch URL", std::nullopt, "http://example.com/", false},
  };
  for (const auto& c : cases) {
    auto& configuration = newConfiguration();
    DesktopProduct* product = make(configuration, c.launch);
    EXPECT_EQ(product->allowsNavigation(c.target), c.allowed) << c.label;
    TearDown();
  }
}

// The four keys are present even when nothing is set, with null as their value. landscapeSide is a
// fifth key that appears only when a valid side was found.
TEST_F(ProductTest, DeviceStateHasItsFourKeysAndTheLandscapeSide) {
  auto& fresh = newConfiguration();
  // Runs before window-state.json is written below, so all four values are still null.
  EXPECT_EQ(make(fresh, std::nullopt)->deviceState(),
            (nlohmann::json{{"device", nullptr}, {"orientation", nullptr}, {"posture", nullptr}, {"bezels", nullptr}}));
  TearDown();

  struct Case {
    const char* label;
    std::optional<std::string> webURL;
    std::optional<std::string> landscapeSide;
  };
  // The launch URL below carries landscapeSide=left, but it is consulted only when there is no
  // page URL at all: a page URL without the item gives no side. Only the first item of the name is
  // looked at, so up followed by left gives nothing, unlike the launch query's device, where the
  // last one wins.
  const Case cases[] = {
      {"launch URL when the page has none", std::nullopt, "left"},
      {"page URL first", "http://h/?landscapeSide=right", "right"},
      {"first occurrence counts", "http://h/?landscapeSide=up&landscapeSide=left", std::nullopt},
      {"other values ignored", "http://h/?landscapeSide=top", std::nullopt},
      {"page without the item", "http://h/", std::nullopt},
  };
  // The scale key is there to show that saved keys outside the four do not leak into the device
  // state.
  home.write("desktop/window-state.json", R"({"default": {"device": "pixel", "bezels": false, "scale": "fit"}})");
  for (const auto& c : cases) {
    auto& configuration = newConfiguration();
    DesktopProduct* product = make(configuration, "http://h/?landscapeSide=left&orientation=landscape");
    // The page URL is asked for through this callback, so it is set after creation and before
    // deviceState() is called.
    product->webURL = [url = c.webURL] { return url; };
    nlohmann::json expected = {
        {"device", "pixel"}, {"orientation", "landscape"}, {"posture", nullptr}, {"bezels", false}};
    if (c.landscapeSide) expected["landscapeSide"] = *c.landscapeSide;
    EXPECT_EQ(product->deviceState(), expected) << c.label;
    TearDown();
  }
}

TEST_F(ProductTest, PersistentProfilesKeepOneStoreEach) {
  // One usable entry and two unusable ones: a string that is not a UUID, and a value that is not a
  // string. Both unusable ones must be replaced under their own key.
  home.write("desktop/profiles.json",
             R"({"kept": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "broken": "not-a-uuid", "number": 7})");
  struct Case {
    const char* profile;
    bool reused;
  };
  // The cases share one file and run in order, so entries pile up: three from the start, two of
  // them rewritten in place, and one added for fresh. That makes the four counted at the end.
  const Case cases[] = {{"kept", true}, {"broken", false}, {"number", false}, {"fresh", false}};
  for (const auto& c : cases) {
    auto& configuration = newConfiguration();
    ASSERT_NE(make(configuration, std::nullopt, c.profile), nullptr) << c.profile;
    // An assertion rather than an expectation, because the identifier is dereferenced further
    // down.
    ASSERT_TRUE(configuration.identifier) << c.profile;
    EXPECT_FALSE(configuration.ephemeralFlag) << c.profile;
    const nlohmann::json profiles = readHome("desktop/profiles.json");
    // The id on disk must be the one the window got, or the next launch would open a different
    // store. If the number 7 were still under its key, value() with a string default would throw.
    EXPECT_EQ(profiles.value(c.profile, ""), *configuration.identifier) << c.profile;
    EXPECT_TRUE(uuid::isUuid(*configuration.identifier)) << c.profile;
    if (c.reused) EXPECT_EQ(*configuration.identifier, "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // A second window of the profile uses the same store.
    auto& second = newConfiguration();
    // The first window of the profile is still open here, so both windows hold the same store at
    // once.
    make(second, std::nullopt, c.profile);
    EXPECT_EQ(second.identifier, configuration.identifier) << c.profile;
    TearDown();
  }
  EXPECT_EQ(readHome("desktop/profiles.json").size(), 4u) << "other profiles' entries are kept";
}

// A store that cannot be written down could not be found again by its profile or by the sweep, so
// creation returns null instead of a window.
TEST_F(ProductTest, CreationFailsWhenTheStoreCannotBeRecorded) {
  // A folder where the file should be makes every write of it fail.
  std::filesystem::create_directories(home.path / "desktop/profiles.json");
  std::filesystem::create_directories(home.path / "desktop/ephemeral-stores.json");
  auto& persistent = newConfiguration();
  EXPECT_EQ(make(persistent, std::nullopt), nullptr);
  auto& ephemeral = newConfiguration();
  EXPECT_EQ(make(ephemeral, std::nullopt, "default", true), nullptr);
  // The failed call leaves no store on the configuration and no entry among the live products. The
  // live set matters because the stay-on-top default and the sign-in watch depend on which windows
  // are open.
  EXPECT_FALSE(ephemeral.hasDataStore());
  EXPECT_TRUE(DesktopProduct::liveProducts().empty());
  // A child window handed its parent's store needs no record.
  auto& child = newConfiguration();
  // The identifier is filled in before creation. Although the record path is still a folder,
  // creation now succeeds, so it does not depend on writing an entry for a store that was handed
  // in.
  child.identifier = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  EXPECT_NE(make(child, std::nullopt, "default", true), nullptr);
}

// Follows one ephemeral store through its life: recorded at creation, handed over on close,
// removed on release, and only then taken out of the record.
TEST_F(ProductTest, EphemeralStoresAreRecordedWithTheirOwnerAndRemovedAfterClose) {
  auto& configuration = newConfiguration();
  DesktopProduct* product = make(configuration, std::nullopt, "default", true);
  ASSERT_NE(product, nullptr);
  ASSERT_TRUE(configuration.identifier);
  EXPECT_TRUE(configuration.ephemeralFlag);
  const std::string id = *configuration.identifier;
  // The entry maps the store id to the process that owns it. The sweep reads that process id to
  // decide whether the store may go.
  EXPECT_EQ(readHome("desktop/ephemeral-stores.json"), (nlohmann::json{{id, ::getpid()}}));
  EXPECT_FALSE(readHome("desktop/profiles.json").is_object()) << "no profile entry for an ephemeral window";

  product->close();
  EXPECT_TRUE(stores.removed.empty()) << "the store waits until web content let go of it";
  // Stands for web content letting go of the store. Removal hangs on this release, so close()
  // alone must leave the list of removed stores empty.
  configuration.releaseStore();
  EXPECT_EQ(stores.removed, std::vector<std::string>{id});
  // Taking out the last entry leaves an empty object in the file, not a missing file or null.
  EXPECT_EQ(readHome("desktop/ephemeral-stores.json"), nlohmann::json::object());
}

TEST_F(ProductTest, FailedRemovalKeepsTheEntryAndAChildNeverRemovesTheSharedStore) {
  auto& parentConfiguration = newConfiguration();
  DesktopProduct* parent = make(parentConfiguration, std::nullopt, "default", true);
  const std::string id = *parentConfiguration.identifier;

  auto& childConfiguration = newConfiguration();
  // The child gets the parent's store id before it is created and the link to its parent before it
  // is closed. Both must be in place by the time close() decides about the store.
  childConfiguration.identifier = id;
  DesktopProduct* child = make(childConfiguration, std::nullopt, "default", true);
  child->parentProduct = parent;
  child->close();
  childConfiguration.releaseStore();
  // The parent is still open on this store, so a removal here would take the data from under it.
  EXPECT_TRUE(stores.removed.empty());

  // Makes the remover fail for this id. The list of removed stores records the attempt even so,
  // which is why the id is expected there while its entry stays in the file.
  stores.failing.push_back(id);
  parent->close();
  parentConfiguration.releaseStore();
  EXPECT_EQ(stores.removed, std::vector<std::string>{id});
  // The entry still names this process as owner, so a sweep takes it only once this process is
  // gone.
  EXPECT_TRUE(readHome("desktop/ephemeral-stores.json").contains(id)) << "a later sweep retries";
}

// A process id that no longer exists: a child that has exited and been reaped.
pid_t goneProcess() {
  const pid_t child = ::fork();
  // _exit ends the child without running exit handlers or flushing output buffers copied from the
  // test process. The wait that follows matters as well: an exited child that is not reaped still
  // holds its process id and would look alive.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(ProductTest, SweepDeletesOnlyStoresOfProcessesThatAreGone) {
  const std::string gone = "11111111-2222-3333-4444-555555555555";
  const std::string live = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
  // Each entry but the first has one reason to stay: a live owner, a key that is not a UUID, or an
  // owner that is not a number. The bad key is paired with a process that is gone, so only the key
  // can be what keeps it.
  nlohmann::json entries = {
      {gone, goneProcess()},
      {live, ::getpid()},
      {"not-a-uuid", goneProcess()},
      {"99999999-2222-3333-4444-555555555555", "123"},
  };
  home.write("desktop/ephemeral-stores.json", entries.dump());
  sweepEphemeralStores(stores.remover());
  EXPECT_EQ(stores.removed, std::vector<std::string>{gone});
  // What is left must equal the input minus the one swept entry, so the sweep may not tidy up the
  // entries it does not understand.
  entries.erase(gone);
  EXPECT_EQ(readHome("desktop/ephemeral-stores.json"), entries);
}

TEST_F(ProductTest, CreationPreparesThePageAndTheProcessWideState) {
  // The two profiles disagree on stayOnTop, so the checks below can tell whose value the
  // process-wide default came from.
  home.write("desktop/window-state.json", R"({"a": {"stayOnTop": true}, "b": {"stayOnTop": false}})");
  auto& first = newConfiguration();
  DesktopProduct* a = make(first, std::nullopt, "a");
  EXPECT_FALSE(first.drawsBackground);
  EXPECT_TRUE(DesktopProduct::stayOnTopDefault());
  struct stat info {};
  ASSERT_EQ(::stat((home.path / "electron/userData").c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions. 0700 leaves the sign-in folder
  // open to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // This test writes no sign-in record, yet a value is present as soon as the first window lives.
  // After the last close it is gone again.
  EXPECT_TRUE(DesktopProduct::lastSignIn());

  auto& second = newConfiguration();
  DesktopProduct* b = make(second, std::nullopt, "b");
  EXPECT_TRUE(DesktopProduct::stayOnTopDefault()) << "a second live window leaves the default alone";
  EXPECT_EQ(DesktopProduct::liveProducts(), (std::set<DesktopProduct*>{a, b}));

  a->close();
  b->close();
  EXPECT_FALSE(DesktopProduct::lastSignIn()) << "the watch ends with the last window";
  // Profile b is opened a second time on purpose. While a was open its saved false did not count;
  // with no window left before it, the same profile now sets the default.
  auto& third = newConfiguration();
  make(third, std::nullopt, "b");
  EXPECT_FALSE(DesktopProduct::stayOnTopDefault()) << "after all closed, the next window takes its own";
}

TEST_F(ProductTest, TheSignInWatchBroadcastsEveryChangeOfTheRecordWhileAWindowLives) {
  std::vector<std::pair<std::string, nlohmann::json>> events;
  auto& configuration = newConfiguration();
  // Created directly rather than through make() so the test can pass its own broadcast callback.
  // The callback refers to events, which is declared first and therefore destroyed after the
  // product.
  auto product = DesktopProduct::create(
      {configuration, std::nullopt, "default", false, stores.remover(),
       [&events](const std::string& name, const nlohmann::json& value) { events.emplace_back(name, value); }});
  ASSERT_TRUE(product);

  // Written as other programs do: a new file renamed over the record.
  auto writeRecord = [&](const nlohmann::json& record) {
    // The temporary file lies in the watched folder itself, so its name reaches the watch too, and
    // the rename stays within one file system. Renaming swaps the record in one step, so a reader
    // never sees half of it.
    home.write("electron/userData/desktop-auth.json.new", record.dump());
    std::filesystem::rename(home.path / "electron/userData/desktop-auth.json.new",
                            home.path / "electron/userData/desktop-auth.json");
  };
  const nlohmann::json record = {{"version", 1}, {"token", "t1"}, {"user", nullptr}};
  writeRecord(record);
  // Broadcasts arrive through the main queue, which has to be run here. The condition normally
  // ends the wait early; the ten seconds only bound a failure.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return !events.empty(); }, std::chrono::seconds(10)));
  ASSERT_EQ(events.size(), 1u) << "the temporary file alone changes nothing";
  EXPECT_EQ(events[0], std::make_pair(std::string("auth-changed"), record));
  EXPECT_EQ(DesktopProduct::lastSignIn(), record);

  // A deleted record is a change as well. It is broadcast as null token and user, with no version
  // key, so listeners need no separate signal for signing out.
  std::filesystem::remove(home.path / "electron/userData/desktop-auth.json");
  ASSERT_TRUE(dispatch::runMainUntil([&] { return events.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(events[1].second, (nlohmann::json{{"token", nullptr}, {"user", nullptr}}));

  product->close();
  // A watch of our own on the record's folder hears the write when a window's watch would.
  bool witnessed = false;
  dispatch::DirectoryWatch witness(home.path / "electron/userData", [&](const dispatch::FileEvent& event) {
    // Only the final name counts, not the .new file, and once set the flag stays set whatever
    // events follow.
    witnessed = witnessed || event.name == "desktop-auth.json";
  });
  ASSERT_TRUE(witness.valid());
  writeRecord(record);
  ASSERT_TRUE(dispatch::runMainUntil([&] { return witnessed; }, std::chrono::seconds(10)));
  // The witness has seen the write by now, so a count still at two means nobody was listening, not
  // that the wait was too short.
  EXPECT_EQ(events.size(), 2u) << "no watch after the last window closed";
}

TEST_F(ProductTest, CloseRunsItsStepsInOrder) {
  auto& configuration = newConfiguration();
  DesktopProduct* product = make(configuration, std::nullopt, "default", true);
  std::vector<std::string> steps;
  // Builds a hook that appends its name to steps. The name is captured by copy, because the outer
  // parameter is gone by the time the hook runs.
  auto step = [&](const char* name) { return [&steps, name] { steps.push_back(name); }; };
  // These hooks do not run as one block: browser windows close and the state is saved after the
  // first and before the second. The expected list below is the order to keep.
  product->teardown = {step("web authentication"), step("devtools"),         step("frame animation"),
                       step("passthrough"),        step("sign-in sessions"), step("agent socket")};
  product->links.saveWindowState = step("save state");
  // Given as b then a, but expected to close as a then b, so the order follows the key and not the
  // order of insertion.
  product->browserWindows = {{"b", step("browser window b")}, {"a", step("browser window a")}};

  // A command-line task in a process group of its own.
  const pid_t task = ::fork();
  // Parent and child both call setpgid, so the group exists whichever of them runs first. The
  // child then sleeps until a signal ends it.
  if (task == 0) {
    ::setpgid(0, 0);
    ::pause();
    ::_exit(0);
  }
  ::setpgid(task, task);
  product->commands.insert(task);

  std::vector<nlohmann::json> replies;
  // Two requests are left open with timers an hour away, so their replies can only come from
  // close().
  for (std::int64_t id : {1, 2}) {
    bool fired = false;
    PendingAgentRequest request;
    request.timer = dispatch::Timer::once(std::chrono::hours(1), [&fired] { fired = true; });
    request.reply = [&replies, &steps](const nlohmann::json& result, const std::optional<std::string>& error) {
      // The disconnect travels as a result with a code, not through the error argument.
      EXPECT_FALSE(error);
      replies.push_back(result);
      steps.push_back("agent reply");
    };
    product->pendingAgent.emplace(id, std::move(request));
  }

  product->close();
  int status = 0;
  // The test reaps the task itself. This returns the task's id only if close() killed it without
  // waiting for it; the status then shows that the signal was SIGKILL.
  ASSERT_EQ(::waitpid(task, &status, 0), task);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  const std::vector<std::string> expected = {
      "web authentication", "browser window a", "browser window b", "save state",  "devtools",   "frame animation",
      "passthrough",        "sign-in sessions", "agent socket",     "agent reply", "agent reply"};
  EXPECT_EQ(steps, expected);
  const nlohmann::json disconnect = {{"code", "DISCONNECT"}, {"error", "window closed"}};
  EXPECT_EQ(replies, (std::vector<nlohmann::json>{disconnect, disconnect}));
  // The product is still read after close(), so closing empties it and takes it off the live set
  // but does not destroy it.
  EXPECT_TRUE(product->pendingAgent.empty());
  EXPECT_TRUE(product->browserWindows.empty());
  EXPECT_FALSE(DesktopProduct::liveProducts().contains(product));
  ASSERT_EQ(configuration.released.size(), 1u) << "the ephemeral store is handed over for removal";

  product->close();  // a second close does nothing
  EXPECT_EQ(steps.size(), expected.size());
}

TEST_F(ProductTest, ChildProductsDoNotSaveTheWindowState) {
  auto& parentConfiguration = newConfiguration();
  auto& childConfiguration = newConfiguration();
  DesktopProduct* parent = make(parentConfiguration, std::nullopt);
  DesktopProduct* child = make(childConfiguration, std::nullopt);
  // Both windows are created alike, so this link is the only thing that makes one a child. The
  // test of the closing steps shows a window without a parent does save.
  child->parentProduct = parent;
  bool saved = false;
  child->links.saveWindowState = [&] { saved = true; };
  child->close();
  EXPECT_FALSE(saved);
}

TEST_F(ProductTest, SwitchesTellThePageTheWindowAndTheMenu) {
  auto& configuration = newConfiguration();
  DesktopProduct* product = make(configuration, std::nullopt);
  std::vector<std::string> calls;
  bool key = true;
  product->links.emit = [&](const std::string& event, const nlohmann::json& value) {
    calls.push_back(event + "=" + value.dump());
  };
  product->links.installMenu = [&] { calls.push_back("menu"); };
  product->links.performAction = [&](const std::string& action, const nlohmann::json& payload) {
    calls.push_back(action + " " + payload.dump());
  };
  // Logs the value found in the state at the moment of the call, so "save true" also proves that
  // the state was updated before it was saved.
  product->links.saveWindowState = [&] { calls.push_back("save " + product->state()["stayOnTop"].dump()); };
  product->links.setWindowFloating = [&](bool floating) { calls.push_back(floating ? "floating" : "normal"); };
  product->links.windowIsKey = [&] { return key; };
  product->links.showWindow = [&] { calls.push_back("show"); };
  product->presentationChanged = [&] { calls.push_back("changed"); };

  struct Case {
    const char* label;
    std::function<void()> act;
    std::vector<std::string> calls;
    bool paused;
  };
  // The cases run in order on one product and build on each other. The first show finds it paused
  // and resumes it; the second finds it running and only raises the window. The grid case leaves
  // it paused, which is why the last two still expect paused.
  const Case cases[] = {
      {"pause toggles on",
       [&] { product->performSimulatorVerb("pause"); },
       {"visibility=false", "changed", "menu"},
       true},
      {"show resumes and raises",
       [&] { product->performSimulatorVerb("show"); },
       {"visibility=true", "changed", "menu", "show"},
       false},
      {"show while running only raises", [&] { product->performSimulatorVerb("show"); }, {"show"}, false},
      {"other verbs copy the id", [&] { product->performSimulatorVerb("copy"); }, {"copy-simulator-id null"}, false},
      {"inactive grid cell keeps the menu",
       [&] {
         // From here on the window is a grid cell that is not the active one, so the pause still
         // reaches the page and the listeners but no longer reinstalls the menu.
         product->grid = true;
         product->setPresentationPaused(true);
       },
       {"visibility=false", "changed"},
       true},
      {"stay on top floats and saves", [&] { product->setStayOnTop(true); }, {"floating", "save true"}, true},
      {"and back", [&] { product->setStayOnTop(false); }, {"normal", "save false"}, true},
  };
  for (const auto& c : cases) {
    calls.clear();
    c.act();
    EXPECT_EQ(calls, c.calls) << c.label;
    EXPECT_EQ(product->presentationPaused(), c.paused) << c.label;
  }
  // The last case switched it off, and the process-wide default is off as well.
  EXPECT_FALSE(DesktopProduct::stayOnTopDefault());
  // Within a grid, owning the menu takes both being the active cell and having the key window;
  // losing key status alone gives it up.
  product->activeCell = true;
  EXPECT_TRUE(product->ownsMenu());
  key = false;
  EXPECT_FALSE(product->ownsMenu());
}

}  // namespace
}  // namespace tarvo::test
