// The seed object, the bridge script text, the settings writer and the capped failure log.
#include "bridge_fakes.h"
#include "test_home.h"

#include "tarvo/product/bridge/bridge_script.h"
#include "tarvo/product/bridge/desktop_bridge.h"
#include "tarvo/product/crash_log.h"
#include "tarvo/dispatch/queue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace tarvo {
namespace {

// The bridge's answer to a request from its launch page; settings requests answer from the main
// loop once the settings thread has done the file work, so the loop turns until they do.
BridgeAnswer answerTo(DesktopBridge& bridge, const nlohmann::json& body) {
  // The reply callback holds its own reference to this slot. A reply that comes after the wait
  // below has given up then still writes to live memory, not to a dead stack variable.
  auto answer = std::make_shared<std::optional<BridgeAnswer>>();
  // The frame address shares its origin with the launch URL the callers set. A caller that leaves
  // `setLaunchURL` out or uses another origin must expect a refusal in place of the answer.
  bridge.handleMessage(BridgeFrame{1, true, "http://127.0.0.1:7668/"}, body,
                       [answer](BridgeAnswer a) { *answer = std::move(a); });
  // The outcome of the wait is not checked here: after ten seconds without a reply the slot is
  // still empty, and the next line turns that into the failure "no answer".
  dispatch::runMainUntil([&] { return answer->has_value(); }, std::chrono::seconds(10));
  return answer->value_or(BridgeAnswer::failure("no answer"));
}

// Returns the bytes unchanged. A file that is missing or cannot be opened gives an empty string,
// just as an empty file does.
std::string readText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(BridgeSeed, PortsComeFromLaunchURLDaemonAndEnvironment) {
  // `bridgeSeed` also reads `config.json` from the home folder, so a temporary one keeps the
  // settings of whoever runs the test out of the seed.
  test::TemporaryHome home;
  // The last four members are the expected seed values; `nullptr` there means JSON null, the
  // seed's way of saying that this source gave no port.
  struct Case {
    const char* label;
    std::optional<std::string> launch;
    std::optional<std::string> environment;
    std::optional<nlohmann::json> daemon;
    std::vector<int> devPorts;
    nlohmann::json pinned, daemonPort, environmentPort, chosen;
  };
  // In the first row `wsPort=0` is skipped, 9000 is taken and 9100 is ignored. In the second,
  // 70000, "0" and 65536 all lie outside 1 to 65535, so nothing is chosen. In the fourth, the
  // environment's 5174, which is also listed as a dev port, is chosen over the daemon's 7669. The
  // last row shows that listed dev ports alone do not choose a port.
  const Case cases[] = {
      {"first valid wsPort wins",
       "http://127.0.0.1:7668/?wsPort=0&wsPort=9000&wsPort=9100",
       std::nullopt,
       std::nullopt,
       {},
       9000,
       nullptr,
       nullptr,
       9000},
      {"out of range everywhere",
       "http://127.0.0.1:7668/?wsPort=70000",
       std::string("0"),
       nlohmann::json{{"bridgePort", 65536}},
       {},
       nullptr,
       nullptr,
       nullptr,
       nullptr},
      {"daemon port",
       "http://127.0.0.1:7668/",
       std::nullopt,
       nlohmann::json{{"bridgePort", 7669}},
       {},
       nullptr,
       7669,
       nullptr,
       7669},
      {"environment port of a dev server",
       "http://127.0.0.1:7668/",
       std::string("5174"),
       nlohmann::json{{"bridgePort", 7669}},
       {5174},
       nullptr,
       7669,
       5174,
       5174},
      {"no launch URL", std::nullopt, std::nullopt, std::nullopt, {4000, 4001}, nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    BridgeSeedInputs inputs;
    inputs.launchURL = c.launch;
    inputs.environmentBridgePort = c.environment;
    inputs.daemonState = c.daemon;
    inputs.devBridgePorts = c.devPorts;
    auto seed = bridgeSeed(inputs);
    EXPECT_EQ(seed["pinnedBridgePort"], c.pinned) << c.label;
    EXPECT_EQ(seed["daemonBridgePort"], c.daemonPort) << c.label;
    EXPECT_EQ(seed["envBridgePort"], c.environmentPort) << c.label;
    EXPECT_EQ(seed["bridgePort"], c.chosen) << c.label;
    EXPECT_EQ(seed["devBridgePorts"], nlohmann::json(c.devPorts)) << c.label;
  }
}

TEST(BridgeSeed, WindowStateAndSettings) {
  test::TemporaryHome home;
  home.write("config.json", R"({"settings":{"singleWindow":true}})");
  // `state` is what the window reports about itself; `chrome` and `windowSettings` are what the
  // seed must make of it.
  struct Case {
    const char* label;
    bool grid;
    nlohmann::json state;
    std::optional<nlohmann::json> homeApps;
    nlohmann::json chrome, windowSettings;
  };
  // With no device, `windowSettings` stays empty; with a device but no posture, the posture
  // becomes "closed". The nested posture object is reduced to its `posture` string. A saved scale
  // of 0.5 becomes the `scaleMode` of a window, but in a grid the same 0.5 gives way to "fit".
  const Case cases[] = {
      {"nothing saved",
       false,
       nlohmann::json::object(),
       std::nullopt,
       {{"showBezels", true}, {"scaleMode", "fit"}},
       nlohmann::json::object()},
      {"saved window",
       false,
       {{"device", "fold"},
        {"posture", {{"posture", "open"}, {"foldActive", true}}},
        {"scale", 0.5},
        {"bezels", false}},
       nlohmann::json::array({"notes"}),
       {{"showBezels", false}, {"scaleMode", 0.5}},
       {{"deviceModel", "fold"}, {"posture", "open"}}},
      {"grid fits",
       true,
       {{"device", "phone"}, {"scale", 0.5}},
       std::nullopt,
       {{"showBezels", true}, {"scaleMode", "fit"}},
       {{"deviceModel", "phone"}, {"posture", "closed"}}},
  };
  for (const auto& c : cases) {
    BridgeSeedInputs inputs;
    inputs.grid = c.grid;
    inputs.liveState = c.state;
    inputs.personalHomeApps = c.homeApps;
    inputs.measuredPPI = 109.5;
    auto seed = bridgeSeed(inputs);
    // The size has to be checked before the lookups below: `operator[]` on a non-const JSON object
    // inserts a null for a missing key and would raise the count.
    EXPECT_EQ(seed.size(), 13u) << c.label;
    EXPECT_EQ(seed["platform"], "darwin");
    EXPECT_EQ(seed["config"], nlohmann::json::parse(R"({"settings":{"singleWindow":true}})")) << c.label;
    EXPECT_EQ(seed["presentationMode"], c.grid ? "grid" : "window") << c.label;
    EXPECT_EQ(seed["chrome"], c.chrome) << c.label;
    EXPECT_EQ(seed["windowSettings"], c.windowSettings) << c.label;
    // Without saved home apps the seed carries an empty array, not null.
    EXPECT_EQ(seed["personalHomeApps"], c.homeApps.value_or(nlohmann::json::array())) << c.label;
    EXPECT_EQ(seed["measuredPPI"], 109.5) << c.label;
    EXPECT_EQ(seed["version"], "0.1") << c.label;
  }
  // A display without a physical size gives no finite value: the seed carries null.
  home.write("config.json", "{broken");
  // The file is read again on each call, so the broken text takes the place of the settings seen
  // above and reads as an empty object. The inputs are left at their defaults, with no measured
  // value.
  auto seed = bridgeSeed(BridgeSeedInputs{});
  EXPECT_EQ(seed["measuredPPI"], nullptr);
  EXPECT_EQ(seed["config"], nlohmann::json::object());
}

TEST(BridgeScript, TextGuardsTheOriginAndCarriesSeedAndDesktopScript) {
  // The quotes in the URL check that it is embedded as an escaped string literal; pasted in raw,
  // `"x"` would end the literal early and break the script.
  const auto text = bridgeScriptSource(std::string("http://127.0.0.1:7668/?device=\"x\""), nlohmann::json{{"a", 1}},
                                       "globalThis.tarvoDesktop = {};");
  // The whole text is compared because its order matters. The origin check returns before any
  // global is set, so a page of another origin gets neither seed nor functions, and the desktop
  // script comes last, when the seed and both invoke functions are in place.
  EXPECT_EQ(
      text,
      "(() => { const expected = \"http://127.0.0.1:7668/?device=\\\"x\\\"\"; if (!expected || location.origin !== "
      "new URL(expected).origin) return; globalThis.tarvoDesktopSeed = {\"a\":1}; globalThis.tarvoDesktopInvoke = "
      "(method, value) => webkit.messageHandlers.tarvoDesktop.postMessage({method, value}); "
      "globalThis.tarvoWebViewInvoke = (method, value) => webkit.messageHandlers.tarvoWebViewHost.postMessage("
      "{method, value});\nglobalThis.tarvoDesktop = {};\n})();");

  // Without a launch URL the script returns at once; without js/desktop.js it still defines the rest.
  const auto bare = bridgeScriptSource(std::nullopt, nlohmann::json::object(), "");
  // `!expected` is tested first, so a null never gets to `new URL`, which would throw on it.
  EXPECT_NE(bare.find("const expected = null;"), std::string::npos);
  EXPECT_NE(bare.find("globalThis.tarvoDesktopInvoke"), std::string::npos);
  EXPECT_NE(bare.find("globalThis.tarvoWebViewInvoke"), std::string::npos);
  EXPECT_TRUE(bare.ends_with("});\n\n})();"));
}

TEST(BridgeScript, PrepareNavigationInstallsAFreshScriptAndCancelsSessions) {
  test::TemporaryHome home;
  test::RecordingWindow window;
  test::RecordingPage page;
  test::RecordingServices services;
  window.state = {{"device", "phone"}};
  // The bridge works with the window and page by reference and address. Both are declared before
  // it, so they are destroyed after it.
  DesktopBridge bridge(window, services.make());
  bridge.setPage(&page);
  bridge.setLaunchURL("http://127.0.0.1:7668/?device=phone&wsPort=9001");
  int ready = 0;
  bridge.prepareNavigation([&ready] { ++ready; });
  // The script is prepared asynchronously. Without this wait the first script could already pick
  // up the settings written next, and the two calls might not give two separate scripts.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return ready == 1; }, std::chrono::seconds(10)));
  home.write("config.json", R"({"theme":"dark"})");
  bridge.prepareNavigation([&ready] { ++ready; });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return ready == 2; }, std::chrono::seconds(10)));

  ASSERT_EQ(page.bridgeScripts.size(), 2u);
  EXPECT_NE(page.bridgeScripts[0].find(R"("pinnedBridgePort":9001)"), std::string::npos);
  // The window state names only a device, so the posture is filled in as "closed".
  EXPECT_NE(page.bridgeScripts[0].find(R"("windowSettings":{"deviceModel":"phone","posture":"closed"})"),
            std::string::npos);
  EXPECT_NE(page.bridgeScripts[1].find(R"("config":{"theme":"dark"})"), std::string::npos);
  // js/desktop.js from the built resources defines the page's event entry point.
  EXPECT_NE(page.bridgeScripts[1].find("globalThis.tarvoDesktop = "), std::string::npos);
  // One cancel for each call, the first included, although no sign-in was started in this test.
  EXPECT_EQ(*services.log, (std::vector<std::string>{"cancel web authentication", "cancel web authentication"}));
}

TEST(WriteConfig, MergesSettingsOneLevelAndReplacesOtherKeys) {
  const char* stored =
      R"({"settings":{"stayOnTop":false,"singleWindow":true},"homeScreen":{"apps":["a"],"page":2},"keep":1})";
  struct Case {
    const char* label;
    const char* storedText;
    const char* argument;
    const char* expected;
  };
  // Only `settings` is merged, and only when both the stored and the new value are objects:
  // `singleWindow` survives a write of `stayOnTop`. `homeScreen` is replaced whole, so its `page`
  // disappears with the old value.
  const Case cases[] = {
      {"settings merge", stored, R"({"settings":{"stayOnTop":true}})",
       R"({"settings":{"stayOnTop":true,"singleWindow":true},"homeScreen":{"apps":["a"],"page":2},"keep":1})"},
      {"other keys replaced whole", stored, R"({"homeScreen":{"apps":[]}})",
       R"({"settings":{"stayOnTop":false,"singleWindow":true},"homeScreen":{"apps":[]},"keep":1})"},
      {"settings replaced by a non-object", stored, R"({"settings":"x"})",
       R"({"settings":"x","homeScreen":{"apps":["a"],"page":2},"keep":1})"},
      {"stored settings not an object", R"({"settings":[1]})", R"({"settings":{"a":1}})", R"({"settings":{"a":1}})"},
      {"malformed file reads as empty", "{oops", R"({"settings":{"a":1},"b":2})", R"({"settings":{"a":1},"b":2})"},
  };
  for (const auto& c : cases) {
    // A new home for each row, so that no file from an earlier row can affect the next.
    test::TemporaryHome home;
    home.write("config.json", c.storedText);
    auto result = writeConfig(nlohmann::json::parse(c.argument));
    // An assertion, since the next line dereferences the result; a failure here ends the test and
    // leaves the remaining rows unchecked.
    ASSERT_TRUE(result) << c.label;
    EXPECT_EQ(*result, nlohmann::json::parse(c.expected)) << c.label;
    // Both sides are parsed so that key order and spacing in the file do not matter.
    EXPECT_EQ(nlohmann::json::parse(readText(home.path / "config.json")), nlohmann::json::parse(c.expected)) << c.label;
  }
}

TEST(WriteConfig, BroadcastsTheStoredObjectOrFailsWithoutEvent) {
  test::TemporaryHome home;
  test::RecordingWindow window;
  test::RecordingPage page;
  DesktopBridge bridge(window, BridgeServices{});
  bridge.setPage(&page);
  bridge.setLaunchURL("http://127.0.0.1:7668/");

  // No `config.json` exists yet; the write starts from an empty object and creates the file.
  BridgeAnswer answer = answerTo(bridge, {{"method", "config-write"}, {"value", {{"settings", {{"scale", 2}}}}}});
  EXPECT_TRUE(answer.ok());
  EXPECT_EQ(answer.result, nlohmann::json::parse(R"({"settings":{"scale":2}})"));
  // The event is delivered as a script run in the page. The `?.` makes it do nothing where the
  // page has no `tarvoDesktop`.
  EXPECT_EQ(page.evaluated,
            std::vector<std::string>{R"(globalThis.tarvoDesktop?.emit("config-changed", {"settings":{"scale":2}}))"});

  // config.json cannot be replaced when it is a folder.
  std::filesystem::remove(home.path / "config.json");
  // The inner folder keeps `config.json` from being empty, so a plain remove could not clear it
  // away either.
  std::filesystem::create_directories(home.path / "config.json" / "x");
  answer = answerTo(bridge, {{"method", "config-write"}, {"value", {{"a", 1}}}});
  EXPECT_EQ(answer.error, std::optional<std::string>("could not write settings"));
  // Still the one event from the first write: a failed write must not announce settings that were
  // never stored.
  EXPECT_EQ(page.evaluated.size(), 1u);
}

// Settings the program could not read are kept aside, never overwritten by the next write.
TEST(WriteConfig, AnUnreadableFileIsKeptAsideBeforeTheWrite) {
  test::TemporaryHome home;
  // The text stops inside the `apps` array. Its `settings` part is complete, yet the file as a
  // whole does not parse.
  const std::string truncated = R"({"settings":{"scale":2,"singleWindow":true},"homeScreen":{"apps":[)";
  home.write("config.json", truncated);
  test::RecordingWindow window;
  test::RecordingPage page;
  DesktopBridge bridge(window, BridgeServices{});
  bridge.setPage(&page);
  bridge.setLaunchURL("http://127.0.0.1:7668/");
  const auto write = [&](const nlohmann::json& value) {
    return answerTo(bridge, {{"method", "config-write"}, {"value", value}});
  };
  const auto text = [&](const char* name) {
    std::ifstream file(home.path / name);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };

  auto answer = write({{"settings", {{"stayOnTop", true}}}});
  EXPECT_TRUE(answer.ok());
  // Nothing is salvaged from the broken file: `scale` and `singleWindow` are absent from the
  // result and live on only in the copy kept aside.
  EXPECT_EQ(answer.result, nlohmann::json::parse(R"({"settings":{"stayOnTop":true}})"));
  EXPECT_EQ(text("config.json.unreadable"), truncated) << "the unreadable file is kept whole";

  // A second broken file does not replace the first one kept.
  home.write("config.json", "[]");
  // `[]` is valid JSON but not an object, and that is enough for the file to count as unreadable.
  // The name is taken, so this copy gets the suffix `-2`.
  EXPECT_TRUE(write({{"a", 1}}).ok());
  EXPECT_EQ(text("config.json.unreadable"), truncated);
  EXPECT_EQ(text("config.json.unreadable-2"), "[]");
  EXPECT_EQ(nlohmann::json::parse(text("config.json")), nlohmann::json::parse(R"({"a":1})"));

  // A file cut short by a NUL byte is unreadable too: its bytes after the NUL are kept with it.
  using namespace std::string_literals;
  // The part before the NUL is a complete object by itself. A reader that stopped at the NUL would
  // accept it, and the next write would lose the rest without a trace.
  const std::string nul = R"({"settings":{"scale":2}})"s + '\0' + R"({"homeScreen":{}})"s;
  home.write("config.json", nul);
  EXPECT_TRUE(write({{"b", 2}}).ok());
  EXPECT_EQ(text("config.json.unreadable-3"), nul) << "kept whole, NUL and all";
  EXPECT_EQ(nlohmann::json::parse(text("config.json")), nlohmann::json::parse(R"({"b":2})"));
}

TEST(CrashLogCap, LongMessagesAreCutAndAFullLogRotates) {
  test::TemporaryHome home;
  const auto log = home.path / "desktop" / "crash.log";
  const auto rotated = home.path / "desktop" / "crash.log.1";

  appendCrashLog(std::string(crashLogLineLimit * 4, 'x'));
  auto text = readText(log);
  // `regex_match` must cover the whole text, so this also proves that the file holds exactly one
  // line.
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} x+\n)");
  EXPECT_TRUE(std::regex_match(text, line));
  // The limit applies to the message alone; the time stamp before it is not counted.
  EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), static_cast<long>(crashLogLineLimit));

  // A cut never splits a character.
  std::filesystem::remove(log);
  // The two-byte character starts on the last byte allowed. A cut at exactly the limit would leave
  // a lone `\xC3`, so the cut has to move back one byte and the line ends in "a".
  appendCrashLog(std::string(crashLogLineLimit - 1, 'a') + "\xC3\xA9" + "tail");
  text = readText(log);
  EXPECT_EQ(text.find("\xC3\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("a\n"));

  // Fill past the limit: the full log moves aside and a fresh one starts.
  for (size_t written = 0; written <= crashLogLimit; written += crashLogLineLimit)
    appendCrashLog(std::string(crashLogLineLimit, 'y'));
  // The loop's messages add up to more than `crashLogLimit` even without their time stamps, so the
  // log must have rotated by the time this line is written.
  appendCrashLog("latest failure");
  EXPECT_LE(std::filesystem::file_size(log), crashLogLimit);
  // `file_size` throws when the file does not exist, so this line also fails if no rotation took
  // place.
  EXPECT_LE(std::filesystem::file_size(rotated), crashLogLimit);
  EXPECT_TRUE(readText(log).ends_with(" latest failure\n"));
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  // The mask drops the file type bits. Only the owner may read or write the log, and this is the
  // file started after a rotation, so the mode must be set each time a new one is made.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tarvo
