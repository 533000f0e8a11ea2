// The harness's request checks, snapshot folders and route table, against a recording target.

#include "tarvo/desktop/harness/harness_request.h"
#include "tarvo/desktop/harness/harness_routes.h"
#include "tarvo/desktop/harness/snapshot_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace tarvo::harness {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records what the routes do; timers wait until the test advances the clock.
class RecordingTarget final : public HarnessTarget {
 public:
  std::vector<std::string> events;
  // Starts at the clock's epoch, so the "@" stamps in the events read as milliseconds since the
  // test began. It moves only through advanceTo.
  Clock::time_point clock{};
  // Kept in the order they were added, not by time; advanceTo searches for the earliest one. Tests
  // also read the due time directly to check how a hold was bounded.
  std::vector<std::pair<Clock::time_point, std::function<void()>>> timers;
  // The value comes first and the optional error second; a test replaces the pair to make the next
  // script fail.
  ScriptResult script{json("page"), std::nullopt};
  std::string lastCode;
  bool written = true;
  std::vector<fs::path> snapshots;
  MenuChoice menu = MenuChoice::chosen;
  std::vector<std::vector<std::string>> menuPaths;
  // Three outcomes for the /key route: true when the window became key, false when it did not, and
  // nullopt when no window has the title.
  std::optional<bool> key = true;
  bool quit = false;

  void runScript(const std::string& code, std::function<void(ScriptResult)> done) override {
    lastCode = code;
    // Answers before returning, so a /js reply is already in the vector that request() returns.
    done(script);
  }
  void pointerMove(double x, double y) override { record("move", x, y); }
  void pointerDown(double x, double y) override { record("down", x, y); }
  void pointerDrag(double x, double y) override { record("drag", x, y); }
  void pointerUp(double x, double y) override { record("up", x, y); }
  // With inputInFlight, the pointer input given so far has not reached the server yet.
  bool inputInFlight = false;
  // Callbacks held back while inputInFlight is set. Nothing here runs them; the test calls one
  // itself to stand for the server having received the input.
  std::vector<std::function<void()>> afterInput;
  void afterPointerInput(std::function<void()> then) override {
    // With nothing in flight the callback runs at once, so a click's answer arrives in the same
    // advanceTo step that fires its release.
    if (inputInFlight) afterInput.push_back(std::move(then));
    else then();
  }
  Clock::time_point now() const override { return clock; }
  void runAt(Clock::time_point when, std::function<void()> then) override {
    timers.emplace_back(when, std::move(then));
  }
  void snapshot(const fs::path& path, std::function<void(bool)> done) override {
    snapshots.push_back(path);
    done(written);
  }
  json surfaceCommits() override { return {{"commits", json::array()}}; }
  void collectPresents(bool on, std::function<void(json, json)> done) override {
    events.push_back(on ? "presents on" : "presents off");
    // One present row and no ticks, fixed whether recording goes on or off, so the reply to
    // /presents can be compared exactly.
    done(json::array({json::array({1, 2, 3})}), json::array());
  }
  MenuChoice chooseMenuItem(const std::vector<std::string>& titles) override {
    menuPaths.push_back(titles);
    return menu;
  }
  json windows() override { return json::array({{{"title", "Tarvo"}}}); }
  void makeKey(const std::string& title, std::function<void(std::optional<bool>)> done) override {
    events.push_back("key " + title);
    done(key);
  }
  void webProcessIdentifier(std::function<void(long long)> done) override { done(4321); }
  void quitSoon() override { quit = true; }

  // Moves the clock to `to`, firing due timers in time order (timers they add included).
  void advanceTo(Clock::time_point to) {
    // The search starts again after each task because a task may add timers, which can be due
    // before those already waiting or invalidate the iterator. A timer due exactly at `to` still
    // fires; among equal times the one added first wins.
    for (;;) {
      auto next = std::min_element(timers.begin(), timers.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
      if (next == timers.end() || next->first > to) break;
      // An overdue timer must not turn the clock back. A timer for 30 ms run with the clock at 50
      // sees 50, while one for 60 moves the clock to 60, so events carry the firing time and not
      // `to`.
      clock = std::max(clock, next->first);
      // The task is moved out and its entry erased before it runs, since a task that calls runAt
      // may reallocate the vector that held it.
      auto task = std::move(next->second);
      timers.erase(next);
      task();
    }
    // Covers the stretch after the last due timer, and the case where none was due.
    clock = to;
  }

 private:
  // Writes an event such as "drag 10,0 @30": kind, coordinates cut to whole numbers, and the clock
  // in milliseconds. Comparing these strings checks order, position and timing together.
  void record(const char* kind, double x, double y) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count();
    events.push_back(std::string(kind) + " " + std::to_string(int(x)) + "," + std::to_string(int(y)) + " @" +
                     std::to_string(ms));
  }
};

// Fixture giving each test its own target, routes and snapshot folder. Member order matters:
// routes is built from folder and target, so it is declared after them, and it is destroyed before
// the target, to which its destructor may still send a button release.
class Routes : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes running side by side from sharing, and
  // deleting, one folder.
  Routes()
      : folder(fs::temp_directory_path() / ("harness-routes-" + std::to_string(getpid()))),
        routes(target, SnapshotFolders{{folder}, folder / "default.png"}) {
    fs::create_directories(folder);
  }
  ~Routes() override { fs::remove_all(folder); }

  // The replies a request got (a route replies once, or not yet).
  std::vector<json> request(const std::string& route, const json& body = json::object()) {
    // Shared between the reply callback and the fixture, because a click or drag answers after
    // this function has returned and the callback still needs somewhere to write.
    auto replies = std::make_shared<std::vector<json>>();
    routes.handle(route, body, [replies](json reply) { replies->push_back(std::move(reply)); });
    // Lets a test look again later: the returned vector is a copy of the replies so far, while
    // pending also shows those that arrive when the clock advances.
    pending = replies;
    return *replies;
  }

  fs::path folder;
  RecordingTarget target;
  HarnessRoutes routes;
  std::shared_ptr<std::vector<json>> pending;
};

TEST_F(Routes, ScriptsAnswerTheirValueOrTheirError) {
  EXPECT_EQ(request("/js"), std::vector<json>({{{"ok", true}, {"value", "page"}}}));
  EXPECT_EQ(target.lastCode, "return null") << "no code runs the default body";
  request("/js", {{"code", "return document.title"}});
  EXPECT_EQ(target.lastCode, "return document.title");
  // With an error set, the reply carries ok false and the error text, and no value field.
  target.script = {nullptr, std::string("result is not valid json")};
  EXPECT_EQ(request("/js", {{"code", "return new Date()"}}),
            std::vector<json>({{{"ok", false}, {"error", "result is not valid json"}}}));
}

TEST_F(Routes, UnknownRoutesNameTheWholeTarget) {
  EXPECT_EQ(request("/nothing"), std::vector<json>({{{"ok", false}, {"error", "unknown /nothing"}}}));
  // The query string is not split off, so "/windows?all=1" matches no route although "/windows"
  // does, and the error repeats it in full.
  EXPECT_EQ(request("/windows?all=1"), std::vector<json>({{{"ok", false}, {"error", "unknown /windows?all=1"}}}));
  EXPECT_EQ(request("/windows"), std::vector<json>({{{"ok", true}, {"windows", {{{"title", "Tarvo"}}}}}}));
}

TEST_F(Routes, ClickHoldsTheButtonThenAnswersAfterTheRelease) {
  EXPECT_TRUE(request("/click", {{"x", 10}, {"y", 20}}).empty()) << "no answer while the button is held";
  EXPECT_EQ(target.events, std::vector<std::string>({"move 10,20 @0", "down 10,20 @0"}));
  // One millisecond short of the hold: the release is not due, so the caller must still be
  // waiting. The next step reaches 80 exactly.
  target.advanceTo(target.clock + 79ms);
  EXPECT_TRUE(pending->empty()) << "the default hold is 80 ms";
  target.advanceTo(target.clock + 1ms);
  EXPECT_EQ(target.events.back(), "up 10,20 @80");
  EXPECT_EQ(*pending, std::vector<json>({{{"ok", true}}}));

  target.events.clear();
  request("/click", {{"x", 1}, {"y", 2}, {"holdMs", 0}});
  ASSERT_EQ(target.timers.size(), 1u) << "a hold of 0 releases on a later turn, not inside the request";
  EXPECT_EQ(target.timers[0].first, target.clock);
  // Advancing to the present moment moves no time but fires what is due now, so the release
  // carries the same stamp, 80, as the press.
  target.advanceTo(target.clock);
  EXPECT_EQ(target.events.back(), "up 1,2 @80");
}

// A click or drag is answered only once its release has reached the server: the input waits in
// order behind earlier moves, and a caller that went on at once (or ended the program) could find
// the button still held.
TEST_F(Routes, ClicksAndDragsAnswerOnceTheReleaseReachedTheServer) {
  struct Case {
    const char* route;
    // Each drag point is [milliseconds from the start, x, y].
    json body;
    std::chrono::milliseconds untilRelease;
    const char* release;
  };
  // The cases share one clock. The click starts at 0 and releases at 80; the drag then starts at
  // 80 and its last point, at 20 ms, gives a release at 100.
  const Case cases[] = {
      {"/click", {{"x", 10}, {"y", 20}}, 80ms, "up 10,20 @80"},
      {"/drag", {{"points", json::array({json::array({0, 1, 1}), json::array({20, 1, 5})})}}, 20ms, "up 1,5 @100"},
  };
  target.inputInFlight = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // Drops the callback of the case before, so that the size check below counts this case's
    // alone.
    target.afterInput.clear();
    request(c.route, c.body);
    target.advanceTo(target.clock + c.untilRelease);
    // The release has been sent to the target by now; only the answer waits for afterPointerInput.
    EXPECT_EQ(target.events.back(), c.release);
    EXPECT_TRUE(pending->empty()) << "answered before the release reached the server";
    ASSERT_EQ(target.afterInput.size(), 1u);
    // Plays the server receiving the release, after which the one reply must appear.
    target.afterInput[0]();
    EXPECT_EQ(*pending, std::vector<json>({{{"ok", true}}}));
  }
}

TEST_F(Routes, DragStepsAreTimedFromTheStart) {
  // A missing list and an empty one get the same refusal, and the exact event list checked below
  // shows that neither pressed the button.
  EXPECT_EQ(request("/drag"), std::vector<json>({{{"ok", false}, {"error", "no points"}}}));
  EXPECT_EQ(request("/drag", {{"points", json::array()}}),
            std::vector<json>({{{"ok", false}, {"error", "no points"}}}));

  // With no later point to wait for, press, release and answer all happen inside the request,
  // without the clock moving.
  EXPECT_EQ(request("/drag", {{"points", {{0, 5, 6}}}}), std::vector<json>({{{"ok", true}}}))
      << "one point presses and releases at once";
  EXPECT_EQ(target.events, std::vector<std::string>({"move 5,6 @0", "down 5,6 @0", "up 5,6 @0"}));

  target.events.clear();
  // The first point becomes a move and a press, each later one a drag, and the release follows at
  // the last point's position and time.
  request("/drag", {{"points", {{0, 0, 0}, {30, 10, 0}, {60, 20, 0}}}});
  // The first step comes 50 ms late: the second still fires at 60 ms from the start.
  target.advanceTo(target.clock + 50ms);
  target.advanceTo(target.clock + 10ms);
  EXPECT_EQ(target.events,
            std::vector<std::string>({"move 0,0 @0", "down 0,0 @0", "drag 10,0 @30", "drag 20,0 @60", "up 20,0 @60"}));
  EXPECT_EQ(*pending, std::vector<json>({{{"ok", true}}}));
}

TEST_F(Routes, HoldsAndStepTimesAreBoundedAndTheButtonIsAlwaysReleased) {
  // A hold or a step time far beyond any gesture would overflow the clock and never end.
  request("/click", {{"x", 3}, {"y", 4}, {"holdMs", 1e300}});
  ASSERT_EQ(target.timers.size(), 1u);
  // 1e300 ms is cut to 60 seconds before it is added to the clock.
  EXPECT_EQ(target.timers[0].first, target.clock + 60s);
  target.advanceTo(target.clock + 60s);
  EXPECT_EQ(target.events.back(), "up 3,4 @60000");
  EXPECT_EQ(*pending, std::vector<json>({{{"ok", true}}}));

  target.events.clear();
  auto start = target.clock;
  // Starts at 60000 because the click above used up a minute. The 1e300 step is cut to 60 s and
  // lands at 120000; the -5 step is already past by then, yet it runs after the step before it and
  // not ahead of it, so points keep their listed order.
  request("/drag", {{"points", {{0, 0, 0}, {1e300, 10, 0}, {-5, 20, 0}}}});
  target.advanceTo(start + 60s);
  EXPECT_EQ(target.events, std::vector<std::string>({"move 0,0 @60000", "down 0,0 @60000", "drag 10,0 @120000",
                                                     "drag 20,0 @120000", "up 20,0 @120000"}));
  EXPECT_EQ(*pending, std::vector<json>({{{"ok", true}}}));

  // Routes that end while a button is down (the harness stops) release it; their timers then
  // do nothing.
  RecordingTarget other;
  {
    // A second set of routes that dies at the end of this block while its target lives on, with
    // the timers it handed over still waiting there.
    HarnessRoutes routes(other, SnapshotFolders{{folder}, folder / "default.png"});
    // Both gestures are cut off before their time, so their callbacks fail the test if they are
    // ever called.
    routes.handle("/click", {{"x", 7}, {"y", 8}, {"holdMs", 500}}, [](json) { ADD_FAILURE() << "answered"; });
    routes.handle("/drag", {{"points", {{0, 1, 1}, {100, 2, 2}}}}, [](json) { ADD_FAILURE() << "answered"; });
  }
  EXPECT_EQ(other.events.back(), "up 1,1 @0");
  // One second passes both the 500 ms hold and the 100 ms drag step. Their timers run after the
  // routes are gone and must add no pointer event.
  other.advanceTo(other.clock + 1s);
  EXPECT_EQ(other.events.back(), "up 1,1 @0");
}

TEST_F(Routes, MenuPathsNeedTitles) {
  struct Case {
    json body;
    MenuChoice choice;
    json reply;
    // Whether chooseMenuItem is called at all. An empty, missing or partly non-text title list is
    // refused beforehand, with the same "no such item" error the menu itself would cause.
    bool reachesMenu;
  };
  const json chosen = {{"ok", true}};
  // The refused lists are paired with a menu that would answer chosen, so their error can only
  // come from the check on the titles.
  for (const Case& c : std::vector<Case>{
           {{{"titles", {"File", "Close"}}}, MenuChoice::chosen, chosen, true},
           {{{"titles", {"File", "Nothing"}}},
            MenuChoice::noSuchItem,
            {{"ok", false}, {"error", "no such item"}},
            true},
           {{{"titles", {"File", "Off"}}}, MenuChoice::disabled, {{"ok", false}, {"error", "disabled"}}, true},
           {{{"titles", json::array()}}, MenuChoice::chosen, {{"ok", false}, {"error", "no such item"}}, false},
           {json::object(), MenuChoice::chosen, {{"ok", false}, {"error", "no such item"}}, false},
           {{{"titles", {"File", 3}}}, MenuChoice::chosen, {{"ok", false}, {"error", "no such item"}}, false},
       }) {
    target.menu = c.choice;
    target.menuPaths.clear();
    EXPECT_EQ(request("/menu", c.body), std::vector<json>({c.reply})) << c.body.dump();
    EXPECT_EQ(target.menuPaths.size(), c.reachesMenu ? 1u : 0u) << c.body.dump();
  }
}

TEST_F(Routes, SnapshotsOnlyInsideTheAllowedFolders) {
  EXPECT_EQ(request("/snapshot"), std::vector<json>({{{"ok", true}, {"path", (folder / "default.png").string()}}}));
  EXPECT_EQ(request("/snapshot", {{"path", "/etc/passwd"}}),
            std::vector<json>({{{"ok", false}, {"error", "path not allowed"}}}));
  // Only the default path from the first request is recorded; the refused one never got as far as
  // the target.
  EXPECT_EQ(target.snapshots, std::vector<fs::path>({folder / "default.png"})) << "a refused path is never written";
  // From here the path is allowed but the write fails, which gives a different error from a
  // refused path.
  target.written = false;
  EXPECT_EQ(request("/snapshot", {{"path", (folder / "a.png").string()}}),
            std::vector<json>({{{"ok", false}, {"error", "snapshot failed"}}}));
}

TEST_F(Routes, WindowsKeysProcessesPresentsAndQuit) {
  EXPECT_EQ(request("/key", {{"title", "Tarvo"}}), std::vector<json>({{{"ok", true}, {"key", true}}}));
  target.key = false;
  // A window that exists but did not become key answers with key false and no error text, unlike
  // the missing window below.
  EXPECT_EQ(request("/key", {{"title", "Tarvo"}}), std::vector<json>({{{"ok", false}, {"key", false}}}));
  target.key = std::nullopt;
  EXPECT_EQ(request("/key", {{"title", "Other"}}), std::vector<json>({{{"ok", false}, {"error", "no such window"}}}));
  EXPECT_EQ(request("/pid"), std::vector<json>({{{"ok", true}, {"pid", 4321}}}));
  request("/presents", {{"on", true}});
  request("/presents", {{"on", "yes"}});
  EXPECT_EQ(request("/presents"),
            std::vector<json>({{{"ok", true}, {"presents", {{1, 2, 3}}}, {"ticks", json::array()}}}));
  // The /key requests above also left events, so only the last three are compared. The text "yes"
  // and a missing field both count as off.
  EXPECT_EQ(std::vector<std::string>(target.events.end() - 3, target.events.end()),
            std::vector<std::string>({"presents on", "presents off", "presents off"}))
      << "only a boolean true turns recording on";
  EXPECT_EQ(request("/surface-commits"), std::vector<json>({{{"ok", true}, {"value", {{"commits", json::array()}}}}}));
  EXPECT_FALSE(target.quit);
  EXPECT_EQ(request("/quit"), std::vector<json>({{{"ok", true}}}));
  EXPECT_TRUE(target.quit);
}

TEST(HarnessRequest, OnlyLoopbackRequestsWithoutAnOriginRun) {
  struct Case {
    // Holds origin, host and fetchSite. An absent header differs from an empty one: no origin is
    // allowed, while an origin of "" is refused.
    RequestSender sender;
    bool allowed;
  };
  const std::optional<std::string> none;
  // The host must be a loopback name, in either letter case, with exactly the port passed in,
  // 8123. The hosts with a NUL are built with an explicit length, 14 + 1 + 14 = 29 for the first;
  // without it the string would end at the NUL and become the allowed "localhost:8123".
  for (const Case& c : std::vector<Case>{
           {{none, "127.0.0.1:8123", none}, true},
           {{none, "127.0.0.1:8123", "none"}, true},  // typed into the address bar
           {{"http://evil.test", "127.0.0.1:8123", none}, false},
           {{"null", "127.0.0.1:8123", none}, false},
           {{"", "127.0.0.1:8123", none}, false},
           {{none, "127.0.0.1:8123", "cross-site"}, false},  // an image or link of another page
           {{none, "127.0.0.1:8123", "same-site"}, false},
           {{none, "evil.test:8123", none}, false},  // a rebound name
           {{none, "localhost:8123", none}, true},   // the other loopback name
           {{none, "LocalHost:8123", none}, true},
           {{none, "localhost:8124", none}, false},
           {{none, "localhost", none}, false},
           {{none, "localhost.evil.test:8123", none}, false},
           {{none, "xlocalhost:8123", none}, false},
           {{none, "127.0.0.1:8124", none}, false},
           {{none, "127.0.0.1", none}, false},
           {{none, std::string("localhost:8123\0evil.test:8123", 29), none}, false},  // cut short by its NUL
           {{none, std::string("localhost:8123\0", 15), none}, false},
           {{none, none, none}, false},
       })
    EXPECT_EQ(requestAllowed(c.sender, 8123), c.allowed)
        << c.sender.origin.value_or("(none)") << " " << c.sender.host.value_or("(none)") << " "
        << c.sender.fetchSite.value_or("(none)");
}

TEST(HarnessRequest, BodiesAreBoundedAndParsedWithoutTrust) {
  struct Case {
    std::string bytes;
    // Set when the body was cut at the size limit. It decides the result on its own: "{}" would
    // parse, yet it is reported as too large.
    bool truncated;
    json object;
    std::optional<std::string> error;
  };
  // Valid JSON that is not an object, like an empty body, gives an empty object and no error, so
  // routes can look up fields without checking the type first. Broken JSON also gives an empty
  // object, but with an error.
  for (const Case& c : std::vector<Case>{
           {"", false, json::object(), std::nullopt},
           {R"({"x": 1})", false, {{"x", 1}}, std::nullopt},
           {"[1, 2]", false, json::object(), std::nullopt},
           {"\"text\"", false, json::object(), std::nullopt},
           {"{\"x\": ", false, json::object(), "request body is not valid json"},
           {"\xff\xfe", false, json::object(), "request body is not valid json"},
           {"{}", true, json::object(), "request body too large"},
           // Nested deeper than any client means: refused before anything walks it.
           {"{\"x\":" + std::string(50000, '[') + std::string(50000, ']') + "}", false, json::object(),
            "request body is not valid json"},
       }) {
    auto body = parseRequestBody(c.bytes, c.truncated);
    // Only the first 40 bytes are printed on failure, since the nested case is over 100,000 long.
    EXPECT_EQ(body.object, c.object) << c.bytes.substr(0, 40);
    EXPECT_EQ(body.error, c.error) << c.bytes.substr(0, 40);
  }
  EXPECT_EQ(replyText({{"ok", true}}), R"({"ok":true})");
  // The JSON library throws by default when dumping invalid UTF-8; replyText must return the text
  // "null" instead of letting that escape.
  EXPECT_EQ(replyText({{"value", "\xff"}}), "null") << "text that is not UTF-8 cannot be serialised";
}

TEST(SnapshotPaths, StayInsideTheAllowedFolders) {
  fs::path root = fs::temp_directory_path() / ("harness-snapshots-" + std::to_string(getpid()));
  // Clears what a stopped run with the same process id may have left, as creating a symlink fails
  // when its name already exists.
  fs::remove_all(root);
  fs::create_directories(root / "allowed" / "nested");
  fs::create_directories(root / "outside");
  // A link inside the allowed folder that leads out of it. Comparing path text alone would accept
  // "allowed/escape/f.png", so links have to be resolved first.
  fs::create_directory_symlink(root / "outside", root / "allowed" / "escape");
  // The opposite case: a path that looks outside but resolves inside. It is accepted and comes
  // back in its resolved form, under "allowed".
  fs::create_directory_symlink(root / "allowed", root / "link-to-allowed");
  SnapshotFolders folders{{root / "allowed"}, root / "allowed" / "default.png"};
  struct Case {
    json requested;
    // The path to write after links and ".." are resolved, or nullopt for a refusal.
    std::optional<fs::path> written;
  };
  // No image file exists here, so the check must work for files yet to be created. "allowedx"
  // shows that a folder must match as a whole name and not as a text prefix. Null selects the
  // default path, while an empty string, a number, a relative path or a folder is refused.
  for (const Case& c : std::vector<Case>{
           {nullptr, root / "allowed" / "default.png"},
           {(root / "allowed" / "a.png").string(), root / "allowed" / "a.png"},
           {(root / "allowed" / "nested" / "b.png").string(), root / "allowed" / "nested" / "b.png"},
           {(root / "allowed" / "nested" / ".." / "c.png").string(), root / "allowed" / "c.png"},
           {(root / "link-to-allowed" / "d.png").string(), root / "allowed" / "d.png"},
           {(root / "allowed" / ".." / "outside" / "e.png").string(), std::nullopt},
           {(root / "allowed" / "escape" / "f.png").string(), std::nullopt},
           {(root / "allowedx" / "g.png").string(), std::nullopt},
           {(root / "outside" / "h.png").string(), std::nullopt},
           {"relative.png", std::nullopt},
           {(root / "allowed").string() + "/", std::nullopt},
           {(root / "allowed" / "..").string(), std::nullopt},
           {"", std::nullopt},
           {42, std::nullopt},
       }) {
    EXPECT_EQ(allowedSnapshotPath(c.requested, folders), c.written) << c.requested.dump();
  }
  // Symlinks are removed as links and not followed, so the order in which the tree is deleted does
  // not matter.
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarvo::harness
