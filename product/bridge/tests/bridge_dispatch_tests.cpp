// The trust rule, the method table's order and type gates, and the general methods' answers.
#include "bridge_fakes.h"
#include "tarvo/product/home_apps.h"
#include "test_home.h"

#include "tarvo/product/bridge/bridge_methods.h"
#include "tarvo/product/bridge/desktop_bridge.h"
#include "tarvo/product/bridge/document_routes.h"
#include "tarvo/dispatch/queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tarvo {
namespace {

// Loopback launch URL that most tests use: its origin is a privileged one, so the routes kept for
// the window's own page are served to it. The path and query play no part in that, as the first
// case of the trust rule test shows.
constexpr const char* kLaunch = "http://127.0.0.1:7668/?device=phone";

// What one request produced. The replies are counted apart from the answer because a second reply
// would overwrite the first and otherwise go unnoticed.
struct Outcome {
  std::optional<BridgeAnswer> answer;
  int replies = 0;
};

// Wires a real bridge to recording fakes and a temporary home. The bridge is declared last, so it
// is destroyed first, while the window, page and services it was built on still exist.
class BridgeDispatch : public ::testing::Test {
 protected:
  test::TemporaryHome home;
  test::RecordingWindow window;
  test::RecordingPage page;
  test::RecordingServices services;
  std::unique_ptr<DesktopBridge> bridge;

  void SetUp() override { build(kLaunch); }

  // Destroys the old bridge before making the new one, so the two never share the page. The
  // services are made here, so a test that changes `services.runtime` or `services.personalHome`
  // does so first and then calls this. The window, page and service fakes keep what they have
  // recorded.
  void build(const std::string& launch) {
    bridge.reset();
    bridge = std::make_unique<DesktopBridge>(window, services.make());
    bridge->setPage(&page);
    bridge->setLaunchURL(launch);
  }

  // Methods that read files answer from the main loop once their read is done: the loop turns
  // until the answer came, then through a task posted after it, so that a second answer
  // already on its way to the main thread would be seen too.
  Outcome send(const std::optional<nlohmann::json>& body, BridgeFrame frame) {
    // Shared with the callback, because the wait below gives up after ten seconds and a reply that
    // comes later must still have somewhere to write.
    auto outcome = std::make_shared<Outcome>();
    bridge->handleMessage(frame, body, [outcome](BridgeAnswer answer) {
      outcome->answer = std::move(answer);
      ++outcome->replies;
    });
    // A timeout is not reported here: the outcome then holds no reply, and expectAnswer() fails on
    // the count.
    dispatch::runMainUntil([&] { return outcome->replies > 0; }, std::chrono::seconds(10));
    bool through = false;
    dispatch::mainQueue().async([&through] { through = true; });
    dispatch::runMainUntil([&] { return through; }, std::chrono::seconds(10));
    return *outcome;
  }

  // A request the page makes in answer to a click of the user's, each call to a click of its own.
  Outcome call(const std::string& bodyText, const std::string& from = kLaunch) {
    // The input is noted in two places, the page's popup count and the last flag of the frame.
    // Tests about missing input set the two apart by calling send() with a frame of their own.
    page.popups.userActed();
    return send(nlohmann::json::parse(bodyText), BridgeFrame{1, true, from, true});
  }
};

// Expects exactly one reply: the error text when `error` is set, else `result`.
void expectAnswer(const Outcome& outcome, const char* error, const nlohmann::json& result, const std::string& label) {
  // A failed ASSERT leaves only this helper: the dereferences below are skipped when no answer
  // came, while the calling test goes on with its next case. When an error is expected, the result
  // is not compared.
  ASSERT_EQ(outcome.replies, 1) << label;
  if (error) {
    EXPECT_EQ(outcome.answer->error, std::optional<std::string>(error)) << label;
  } else {
    EXPECT_EQ(outcome.answer->error, std::nullopt) << label;
    EXPECT_EQ(outcome.answer->result, result) << label;
  }
}

// A body that is not an object is refused just like a wrong frame or origin, as untrusted. An
// object from the right document whose `method` is absent, a number or null gets past the trust
// rule and fails as an invalid method instead.
TEST_F(BridgeDispatch, TrustRuleRefusesFramesOriginsAndBodiesInOrder) {
  struct Case {
    const char* label;
    bool mainFrame;
    const char* url;
    // No value here means that no body could be read at all, which is sent on as an absent
    // optional. The other cases hold JSON text.
    std::optional<std::string> body;
    const char* error;
  };
  const Case cases[] = {
      {"main frame, launch origin", true, "http://127.0.0.1:7668/other?x=1", R"({"method":"focus"})", nullptr},
      {"host case ignored", true, "HTTP://127.0.0.1:7668/", R"({"method":"focus"})", nullptr},
      {"same-origin iframe", false, "http://127.0.0.1:7668/", R"({"method":"focus"})", bridge_error::untrusted},
      {"other host", true, "http://localhost:7668/", R"({"method":"focus"})", bridge_error::untrusted},
      {"other port", true, "http://127.0.0.1:7669/", R"({"method":"focus"})", bridge_error::untrusted},
      {"other scheme", true, "https://127.0.0.1:7668/", R"({"method":"focus"})", bridge_error::untrusted},
      {"no URL", true, "", R"({"method":"focus"})", bridge_error::untrusted},
      {"about:blank", true, "about:blank", R"({"method":"focus"})", bridge_error::untrusted},
      {"body is a string", true, kLaunch, R"("focus")", bridge_error::untrusted},
      {"body is an array", true, kLaunch, R"(["focus"])", bridge_error::untrusted},
      {"body unreadable", true, kLaunch, std::nullopt, bridge_error::untrusted},
      {"iframe with a bad body", false, kLaunch, R"(3)", bridge_error::untrusted},
      {"no method", true, kLaunch, R"({"value":1})", bridge_error::invalidMethod},
      {"method not a string", true, kLaunch, R"({"method":3})", bridge_error::invalidMethod},
      {"method null", true, kLaunch, R"({"method":null})", bridge_error::invalidMethod},
  };
  for (const auto& c : cases) {
    window.calls.clear();
    std::optional<nlohmann::json> body;
    if (c.body) body = nlohmann::json::parse(*c.body);
    // The route table serves focus to the window's own page without user input, so the frame's
    // input flag can stay at its default.
    auto outcome = send(body, BridgeFrame{7, c.mainFrame, c.url});
    expectAnswer(outcome, c.error, nullptr, c.label);
    // Checks both directions: a refused request must leave the window untouched, and an accepted
    // one must have reached it.
    EXPECT_EQ(window.calls.empty(), c.error != nullptr) << c.label;
  }
}

TEST_F(BridgeDispatch, NoLaunchURLTrustsNothing) {
  // Without a launch URL there is no origin to match, so even a main frame at the loopback
  // address, right after a click, is refused.
  bridge->setLaunchURL(std::nullopt);
  expectAnswer(call(R"({"method":"focus"})"), bridge_error::untrusted, nullptr, "no launch URL");
}

// Sends each body from the privileged page with fresh input, so neither trust nor a missing click
// decides the outcome. What is left is the method's name, its type gate and its own checks on the
// value.
TEST_F(BridgeDispatch, MethodTableAnswersWithTypeGates) {
  struct Case {
    const char* body;
    const char* error;
    nlohmann::json result;
    // What the window fake must have recorded for this one body. It is also empty for requests
    // that succeed elsewhere, such as open-window and install-update, which the services' log
    // shows at the end.
    std::vector<std::string> calls;
  };
  // Some rules to read from the cases: names match by exact case, so "Focus" is unsupported. A
  // number gate takes booleans too, so stay-on-top accepts true and 0 but not "yes". Appearance
  // takes any string, and "Dark" gives light because only the exact "dark" is dark. Capture goes
  // by truth: true goes to the clipboard, while an empty string or no value goes to a file.
  const Case cases[] = {
      {R"({"method":"focus"})", nullptr, nullptr, {"focus"}},
      {R"({"method":"minimize","value":null})", nullptr, nullptr, {"minimize"}},
      {R"({"method":"minimize","value":"anything"})", nullptr, nullptr, {"minimize"}},
      {R"({"method":"close"})", nullptr, nullptr, {"close-window"}},
      {R"({"method":"fullscreen"})", nullptr, nullptr, {"fullscreen"}},
      {R"({"method":"stay-on-top","value":true})", nullptr, nullptr, {"stay-on-top:1"}},
      {R"({"method":"stay-on-top","value":0})", nullptr, nullptr, {"stay-on-top:0"}},
      {R"({"method":"stay-on-top","value":"yes"})", bridge_error::unsupported, nullptr, {}},
      {R"({"method":"stay-on-top"})", bridge_error::unsupported, nullptr, {}},
      {R"({"method":"appearance","value":"dark"})", nullptr, nullptr, {"appearance:dark"}},
      {R"({"method":"appearance","value":"Dark"})", nullptr, nullptr, {"appearance:light"}},
      {R"({"method":"appearance","value":1})", bridge_error::unsupported, nullptr, {}},
      {R"({"method":"devtools","value":false})", nullptr, nullptr, {"devtools:0"}},
      {R"({"method":"devtools","value":[]})", bridge_error::unsupported, nullptr, {}},
      {R"({"method":"capture","value":true})", nullptr, {{"captured", "clipboard"}}, {"capture:1"}},
      {R"({"method":"capture"})", nullptr, {{"captured", "file"}}, {"capture:0"}},
      {R"({"method":"capture","value":""})", nullptr, {{"captured", "file"}}, {"capture:0"}},
      {R"({"method":"menus","value":{}})", bridge_error::unsupported, nullptr, {}},
      {R"({"method":"browser-window-close","value":5})", bridge_error::unsupported, nullptr, {}},
      {R"({"method":"browser-window-close","value":"nobody"})", nullptr, nullptr, {}},
      {R"({"method":"resize","value":5})", bridge_error::unsupported, nullptr, {}},
      {R"({"method":"device-turn","value":"left"})", bridge_error::unsupported, nullptr, {}},
      {R"({"method":"open-window","value":5})", bridge_error::invalidLaunchURL, nullptr, {}},
      {R"({"method":"open-window","value":"TARVO://dev?url=x"})", bridge_error::invalidLaunchURL, nullptr, {}},
      {R"({"method":"open-window","value":"tarvo://DEV"})", bridge_error::invalidLaunchURL, nullptr, {}},
      {R"({"method":"open-window","value":"https://dev/"})", bridge_error::invalidLaunchURL, nullptr, {}},
      {R"({"method":"open-window","value":"tarvo://dev?device=tablet"})", nullptr, {{"opened", true}}, {}},
      {R"({"method":"no-such-method"})", bridge_error::unsupported, nullptr, {}},
      {R"({"method":"Focus"})", bridge_error::unsupported, nullptr, {}},
      {R"({"method":"install-update","value":{"x":1}})", nullptr, nullptr, {}},
      // This window has no web sign-in host and no discovery.
      {R"({"method":"web-authentication","value":{}})", bridge_error::unsupported, nullptr, {}},
      {R"({"method":"scan"})", bridge_error::discoveryFailed, nullptr, {}},
  };
  for (const auto& c : cases) {
    window.calls.clear();
    expectAnswer(call(c.body), c.error, c.result, c.body);
    EXPECT_EQ(window.calls, c.calls) << c.body;
  }
  // The log is not cleared between cases, so it holds what all of them together sent to the
  // services. Only the one well-formed launch link and the update are there; the refused links
  // left no entry.
  EXPECT_EQ(*services.log, (std::vector<std::string>{"open-window tarvo://dev?device=tablet", "install-update"}));
}

// The bridge here has default services, and the window has no capture hook. Capture and
// install-update still answer without an error, but with a null result, so capture does not claim
// that a picture went to a file or the clipboard. The other methods each name their failure.
TEST_F(BridgeDispatch, MissingHooksAndServicesNeverClaimSuccess) {
  window.hasCaptureHook = false;
  DesktopBridge bare(window, BridgeServices{});
  bare.setLaunchURL(kLaunch);
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {R"({"method":"capture","value":true})", nullptr},
      {R"({"method":"install-update"})", nullptr},
      {R"({"method":"open-window","value":"tarvo://dev?url=x"})", bridge_error::unsupported},
      {R"({"method":"open-external","value":"https://example.com/"})", bridge_error::externalURLNotOpened},
      {R"({"method":"browser-window-open","value":{"id":"a","url":"https://example.com/"}})",
       bridge_error::browserWindowNotOpened},
      {R"({"method":"web-authentication"})", bridge_error::unsupported},
      {R"({"method":"scan"})", bridge_error::discoveryFailed},
  };
  for (const auto& c : cases) {
    Outcome outcome;
    // The main loop is not turned here, so each answer has to come before handleMessage returns; a
    // later one would count as no reply.
    bare.handleMessage(BridgeFrame{1, true, kLaunch, true}, nlohmann::json::parse(c.body), [&outcome](BridgeAnswer a) {
      outcome.answer = std::move(a);
      ++outcome.replies;
    });
    expectAnswer(outcome, c.error, nullptr, c.body);
  }
}

// In a grid the listed frame and opacity methods succeed before their type gates are applied:
// resize with 5 answers without an error, though the same body is unsupported in an ordinary
// window. The exemption does not reach device-turn, which stays unsupported without a handler.
TEST_F(BridgeDispatch, GridWindowsIgnoreFrameAndOpacityMethodsWhateverTheValue) {
  struct Case {
    const char* body;
    bool grid;
    const char* error;
  };
  const Case cases[] = {
      {R"({"method":"solid","value":"x"})", true, nullptr},
      {R"({"method":"solid","value":true})", true, nullptr},
      {R"({"method":"drag"})", true, nullptr},
      {R"({"method":"resize","value":5})", true, nullptr},
      {R"({"method":"mouse-passthrough","value":"on"})", true, nullptr},
      {R"({"method":"stay-on-top","value":true})", true, nullptr},
      {R"({"method":"device-turn"})", true, bridge_error::unsupported},
      // Outside the grid these reach their own entries, which this window has no handler for.
      {R"({"method":"solid","value":"x"})", false, bridge_error::unsupported},
      {R"({"method":"solid","value":true})", false, bridge_error::unsupported},
      {R"({"method":"drag"})", false, bridge_error::unsupported},
  };
  for (const auto& c : cases) {
    // The bridge looks at the window's flag on each request, so switching it between cases needs
    // no new bridge.
    window.grid = c.grid;
    window.calls.clear();
    expectAnswer(call(c.body), c.error, nullptr, c.body);
  }
}

TEST_F(BridgeDispatch, HandlersServeLaterMethodsAfterTheirTypeGates) {
  std::vector<std::string> seen;
  // Makes a handler that notes its name and value and then answers with its name, so the reply
  // tells which handler ran. A missing value is noted as "none". The auth-read request below sends
  // null and is also noted as "none", so a JSON null reaches a handler as no value.
  auto record = [&seen](const char* name) {
    return [&seen, name](const std::optional<nlohmann::json>& value, DesktopBridgeReply reply) {
      seen.push_back(std::string(name) + " " + (value ? value->dump() : "none"));
      reply(BridgeAnswer::value(name));
    };
  };
  EXPECT_TRUE(bridge->setMethodHandler("menus", record("menus")));
  EXPECT_TRUE(bridge->setMethodHandler("solid", record("solid")));
  EXPECT_TRUE(bridge->setMethodHandler("auth-read", record("auth-read")));
  EXPECT_TRUE(bridge->setMethodHandler("device-turn", record("device-turn")));
  // The bridge answers focus itself, and the second name is not in the method table. Neither can
  // take a handler, and the returned false is how the caller learns of it.
  EXPECT_FALSE(bridge->setMethodHandler("focus", record("focus")));
  EXPECT_FALSE(bridge->setMethodHandler("not-a-method", record("not-a-method")));

  expectAnswer(call(R"({"method":"menus","value":[1]})"), nullptr, "menus", "menus array");
  expectAnswer(call(R"({"method":"menus","value":"x"})"), bridge_error::unsupported, nullptr, "menus string");
  expectAnswer(call(R"({"method":"solid","value":false})"), nullptr, "solid", "solid bool");
  expectAnswer(call(R"({"method":"solid","value":"x"})"), bridge_error::unsupported, nullptr, "solid string");
  expectAnswer(call(R"({"method":"device-turn"})"), nullptr, "device-turn", "turn without value");
  expectAnswer(call(R"({"method":"device-turn","value":{"width":1}})"), nullptr, "device-turn", "turn object");
  expectAnswer(call(R"({"method":"auth-read","value":null})"), nullptr, "auth-read", "auth-read");
  // The string values sent to menus and solid are missing from this list: their type gates refused
  // them before a handler was called.
  EXPECT_EQ(seen, (std::vector<std::string>{"menus [1]", "solid false", "device-turn none",
                                            R"(device-turn {"width":1})", "auth-read none"}));
  // The focus handler above was refused: the bridge's own behaviour stays.
  expectAnswer(call(R"({"method":"focus"})"), nullptr, nullptr, "focus");
  EXPECT_EQ(window.calls, std::vector<std::string>{"focus"});
}

TEST_F(BridgeDispatch, PrivilegedMethodsNeedALoopbackOrRuntimeOrigin) {
  struct Case {
    const char* launch;
    std::optional<std::string> runtime;
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"https://tarvo.example/app", std::nullopt, R"({"method":"auth-read"})", bridge_error::untrusted},
      {"https://tarvo.example/app", std::nullopt, R"({"method":"auth-write","value":{}})", bridge_error::untrusted},
      {"https://tarvo.example/app", std::nullopt, R"({"method":"agent","value":{}})", bridge_error::untrusted},
      {"https://tarvo.example/app", std::nullopt, R"({"method":"cli-install"})", bridge_error::untrusted},
      {"https://tarvo.example/app", std::nullopt, R"({"method":"config-write","value":{}})", bridge_error::untrusted},
      {"https://tarvo.example/app", std::nullopt, R"({"method":"open-external","value":"https://a.b/"})",
       bridge_error::untrusted},
      {"https://tarvo.example/app", std::nullopt, R"({"method":"home-app-storage"})", bridge_error::untrusted},
      // New windows: a site the user merely opened cannot spawn more of them.
      {"http://127.0.0.2:3000/", std::nullopt,
       R"({"method":"open-window","value":"tarvo://dev?url=http://127.0.0.1:7668/"})", bridge_error::untrusted},
      {"http://127.0.0.2:3000/", std::nullopt,
       R"({"method":"browser-window-open","value":{"id":"a","url":"https://example.com/"}})", bridge_error::untrusted},
      // Type gates come first: a wrongly typed value never reaches the entry.
      {"https://tarvo.example/app", std::nullopt, R"({"method":"agent","value":"x"})", bridge_error::unsupported},
      // The site's own window stays its own to move; the focus and the tool's probe are not.
      {"https://tarvo.example/app", std::nullopt, R"({"method":"minimize"})", nullptr},
      {"https://tarvo.example/app", std::nullopt, R"({"method":"focus"})", bridge_error::untrusted},
      {"https://tarvo.example/app", std::nullopt, R"({"method":"cli-offer"})", bridge_error::untrusted},
      // The daemon's runtime origin, wherever it is served from.
      {"http://devbox:7668/", std::string("http://DEVBOX:7668"), R"({"method":"open-external","value":"https://a.b/"})",
       nullptr},
      {"http://devbox:7668/", std::string("http://devbox:7669"), R"({"method":"open-external","value":"https://a.b/"})",
       bridge_error::untrusted},
      {"http://localhost:3000/", std::nullopt, R"({"method":"open-external","value":"https://a.b/"})", nullptr},
      {"http://[::1]:3000/", std::nullopt, R"({"method":"open-external","value":"https://a.b/"})", nullptr},
      {"http://127.0.0.2:3000/", std::nullopt, R"({"method":"open-external","value":"https://a.b/"})",
       bridge_error::untrusted},
      {"http://127.0.0.1.example:3000/", std::nullopt, R"({"method":"open-external","value":"https://a.b/"})",
       bridge_error::untrusted},
      // Without its sign-in handler a loopback page gets the table's own answer.
      {"http://127.0.0.1:7668/", std::nullopt, R"({"method":"auth-read"})", bridge_error::unsupported},
  };
  for (const auto& c : cases) {
    services.runtime = c.runtime;
    build(c.launch);
    // Each request comes from the launch URL itself, so the document matches its window and only
    // the privilege of that origin, the type gate and the method's own entry can decide.
    expectAnswer(call(c.body, c.launch), c.error, nullptr, std::string(c.launch) + " " + c.body);
  }
}

// Requests that read the settings or the files they name never hold the main thread: the work is
// done on the settings thread and the answer comes from a later turn of the main loop. Writes from
// two windows run one after the other, so each reads what the other wrote and both are kept.
TEST_F(BridgeDispatch, SettingsFilesAreReadOffTheMainThreadOneRequestAfterAnother) {
  // The file starts with one home app and no settings. The end of the test can then tell that the
  // two writes to `settings` kept each other's keys and left `homeScreen` alone.
  home.write("config.json", R"({"homeScreen":{"apps":[
        {"id":"a","name":"A","icon":"a.png","source":{"devUrl":"http://localhost:5173"},
         "storage":[{"key":"token","store":"localStorage","value":"t1"}]}]}})");
  services.personalHome = true;
  build(kLaunch);
  test::RecordingWindow otherWindow;
  test::RecordingPage otherPage;
  // Stands for a second window of the same program: a separate bridge that works on the same
  // settings file.
  DesktopBridge other(otherWindow, services.make());
  other.setPage(&otherPage);
  other.setLaunchURL(kLaunch);

  std::vector<std::string> answered;
  // Unlike send(), this does not turn the main loop, so all three requests are queued before an
  // answer can be delivered. The parameter hides the fixture's `bridge`, which lets one helper
  // serve both windows. The labels keep the order in which the answers come.
  const auto ask = [&answered](DesktopBridge& bridge, const std::string& label, const char* body) {
    bridge.handleMessage(
        BridgeFrame{1, true, kLaunch}, nlohmann::json::parse(body),
        [&answered, label](BridgeAnswer answer) { answered.push_back(label + (answer.ok() ? " ok" : " failed")); });
  };
  ask(*bridge, "first write", R"({"method":"config-write","value":{"settings":{"stayOnTop":true}}})");
  ask(other, "second write", R"({"method":"config-write","value":{"settings":{"scale":2}}})");
  ask(*bridge, "storage", R"({"method":"home-app-storage","value":"http://localhost:5173/index.html"})");
  EXPECT_TRUE(answered.empty()) << "answered before the main loop turned";

  ASSERT_TRUE(dispatch::runMainUntil([&] { return answered.size() == 3; }, std::chrono::seconds(10)));
  // The requests came from two bridges, yet they answer in the order they were sent, so both
  // bridges must share one queue.
  EXPECT_EQ(answered, (std::vector<std::string>{"first write ok", "second write ok", "storage ok"}));
  std::ifstream file(home.path / "config.json");
  const auto stored = nlohmann::json::parse(file);
  // The first write gave stayOnTop and the second gave scale. Had the second read the file before
  // the first was stored, stayOnTop would be missing here.
  EXPECT_EQ(stored["settings"], nlohmann::json::parse(R"({"stayOnTop":true,"scale":2})"));
  EXPECT_EQ(stored["homeScreen"]["apps"].size(), 1u);
}

// The seed's settings are read on the settings thread too, after the writes queued before them: the
// script goes in on a later turn of the main loop, then the load may go on.
TEST_F(BridgeDispatch, TheSeedIsReadOffTheMainThreadAfterTheWritesBeforeIt) {
  // Scale is 1 in the file and 3 in the write queued below, so the value in the seed tells whether
  // it was read before or after that write.
  home.write("config.json", R"({"settings":{"scale":1}})");
  // The seed's list of home apps goes by this flag on the window, whereas the home-app-storage
  // tests set the one in the services.
  window.personalHome = true;
  build(kLaunch);
  std::vector<std::string> steps;
  bridge->handleMessage(BridgeFrame{1, true, kLaunch},
                        nlohmann::json::parse(R"({"method":"config-write","value":{"settings":{"scale":3},
            "homeScreen":{"apps":[{"id":"n","name":"Notes","icon":"n.png","source":{"devUrl":"http://localhost:5173"},
                "storage":[]}]}}})"),
                        [&steps](BridgeAnswer answer) { steps.push_back(answer.ok() ? "written" : "write failed"); });
  // Called with no turn of the loop after the write, so the read for the seed has to queue behind
  // it. The callback notes how many scripts the page holds at that moment: "ready with 1" proves
  // that the script was installed before the load was let go.
  bridge->prepareNavigation(
      [&steps, this] { steps.push_back("ready with " + std::to_string(page.bridgeScripts.size())); });
  EXPECT_TRUE(page.bridgeScripts.empty()) << "the seed was read on the main thread";
  EXPECT_TRUE(steps.empty());

  ASSERT_TRUE(dispatch::runMainUntil([&] { return steps.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(steps, (std::vector<std::string>{"written", "ready with 1"}));
  // The seed is JSON set inside the script, so it is cut out between this assignment and the
  // definition of tarvoDesktopInvoke that follows it. If either text changes in the script, it has
  // to change here and in `seedOf` further down.
  const std::string marker = "globalThis.tarvoDesktopSeed = ";
  const auto& script = page.bridgeScripts.at(0);
  const auto start = script.find(marker) + marker.size();
  const auto seed =
      nlohmann::json::parse(script.substr(start, script.find("; globalThis.tarvoDesktopInvoke", start) - start));
  EXPECT_EQ(seed["config"]["settings"]["scale"], 3) << "the seed misses the write queued before it";
  // The app was written with a `storage` list, but the seed's entry comes without it.
  EXPECT_EQ(seed["personalHomeApps"], nlohmann::json::parse(R"([{"id":"n","name":"Notes","icon":"n.png",
        "source":{"devUrl":"http://localhost:5173"}}])"))
      << "the home apps were not read with the config beside them";

  // A bridge gone before the answer installs nothing and lets no load go on.
  bool lateReady = false;
  bridge->prepareNavigation([&lateReady] { lateReady = true; });
  // Taken while the request is still waiting, as the loop has not turned since. Of the two
  // navigations that follow from here, only the new bridge's may add to this count.
  const size_t installed = page.bridgeScripts.size();
  bridge.reset();
  // A new bridge's navigation reads after the gone one's on the same settings thread and
  // answers after it on the main thread: once it is ready, the gone one's answer has come.
  build(kLaunch);
  bool nextReady = false;
  bridge->prepareNavigation([&nextReady] { nextReady = true; });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return nextReady; }, std::chrono::seconds(10)));
  EXPECT_FALSE(lateReady);
  EXPECT_EQ(page.bridgeScripts.size(), installed + 1) << "only the new bridge installed its script";
}

TEST_F(BridgeDispatch, HomeAppStorageAnswersOnlyWhereTheWindowOffersHomeApps) {
  // App a is found by the origin of its `devUrl`, so a request for /index.html there gets its
  // entries. App b names a credential file that this test does not write, and asking for its
  // storage fails as a whole rather than leaving that entry out.
  home.write("config.json", R"({"homeScreen":{"apps":[
        {"id":"a","name":"A","icon":"a.png","source":{"devUrl":"http://localhost:5173"},
         "storage":[{"key":"token","store":"localStorage","value":"t1"}]},
        {"id":"b","name":"B","icon":"b.png","source":{"bundleUrl":"https://apps.example/b.js"},
         "storage":[{"key":"k","store":"secureStore","credential":{"file":"x.json"}}]}]}})");
  const nlohmann::json tokenEntry = nlohmann::json::parse(R"([{"key":"token","value":"t1","store":"localStorage"}])");
  struct Case {
    // Whether the services offer home apps. With it off, the same URL that has an entry in the
    // file answers an empty list and no error, just like a URL that belongs to none of the apps.
    bool personalHome;
    const char* body;
    const char* error;
    nlohmann::json result;
  };
  const Case cases[] = {
      // Off: an empty list, never the configured entries.
      {false, R"({"method":"home-app-storage","value":"http://localhost:5173/index.html"})", nullptr,
       nlohmann::json::array()},
      {true, R"({"method":"home-app-storage","value":"http://localhost:5173/index.html"})", nullptr, tokenEntry},
      {true, R"({"method":"home-app-storage","value":"http://localhost:9999/"})", nullptr, nlohmann::json::array()},
      {true, R"({"method":"home-app-storage","value":"https://apps.example/b.js"})", invalidHomeAppCredential, nullptr},
  };
  for (const auto& c : cases) {
    services.personalHome = c.personalHome;
    // A new bridge for each case, made after the flag is set, so the services it gets carry that
    // case's setting.
    build(kLaunch);
    expectAnswer(call(c.body), c.error, c.result, c.body);
  }
}

// The URL is checked first and only then handed to the system. The http, https and mailto schemes
// pass in whatever case they are written. Other schemes, text that is no URL, numbers and null
// fail with one error, before the system is asked.
TEST_F(BridgeDispatch, ExternalURLsAreCheckedThenOpened) {
  struct Case {
    nlohmann::json value;
    // Whether the system accepts the URL it is given. It matters only for a URL that has passed
    // the check.
    bool systemOpens;
    const char* error;
  };
  const Case cases[] = {
      {"https://example.com/a", true, nullptr},
      {"MAILTO:someone@example.com", true, nullptr},
      {"HtTp://example.com/", true, nullptr},
      {"ftp://example.com/", true, bridge_error::unsupportedExternalURL},
      {"file:///etc/passwd", true, bridge_error::unsupportedExternalURL},
      {"not a url", true, bridge_error::unsupportedExternalURL},
      {3, true, bridge_error::unsupportedExternalURL},
      {nullptr, true, bridge_error::unsupportedExternalURL},
      {"https://example.com/", false, bridge_error::externalURLNotOpened},
  };
  for (const auto& c : cases) {
    services.externalOpens = c.systemOpens;
    services.log->clear();
    nlohmann::json body{{"method", "open-external"}, {"value", c.value}};
    expectAnswer(call(body.dump()), c.error, nullptr, body.dump());
    const bool reachedSystem = !services.log->empty();
    // The system must have been asked exactly when the URL passed the check: on success, and when
    // the system then declined. The null test has to come first, since comparing a null pointer
    // with a std::string is undefined.
    EXPECT_EQ(reachedSystem, c.error == nullptr || c.error == std::string(bridge_error::externalURLNotOpened))
        << body.dump();
  }
}

TEST_F(BridgeDispatch, BrowserWindowsAreKeptByIdUntilClosed) {
  auto open = [&](const char* id, const char* url) {
    return call(nlohmann::json{{"method", "browser-window-open"}, {"value", {{"id", id}, {"url", url}, {"width", 640}}}}
                    .dump());
  };
  expectAnswer(open("docs", "https://example.com/docs"), nullptr, nullptr, "first open");
  EXPECT_TRUE(bridge->hasBrowserWindow("docs"));
  // The request gave a width of 640 and no height, and the missing height reaches the service as
  // 0.
  EXPECT_EQ(services.log->back(), "browser https://example.com/docs 640x0");
  expectAnswer(open("docs", "https://example.com/other"), bridge_error::browserWindowNotOpened, nullptr, "id in use");

  // The user closes it: the id is free again and the page hears of it.
  (*services.userCloses)[0]();
  EXPECT_FALSE(bridge->hasBrowserWindow("docs"));
  // One script for the close by the user. The same count is checked twice more below, which shows
  // that neither a close asked for by the page nor one caused by a navigation sends this event.
  ASSERT_EQ(page.evaluated.size(), 1u);
  EXPECT_EQ(page.evaluated[0], R"(globalThis.tarvoDesktop?.emit("browser-window-closed", "docs"))");
  expectAnswer(open("docs", "https://example.com/again"), nullptr, nullptr, "reopened");

  // Closed by the page: no event.
  expectAnswer(call(R"({"method":"browser-window-close","value":"docs"})"), nullptr, nullptr, "close");
  EXPECT_EQ(services.log->back(), "closed https://example.com/again");
  EXPECT_FALSE(bridge->hasBrowserWindow("docs"));
  EXPECT_EQ(page.evaluated.size(), 1u);

  // Each value breaks one rule: an id that is not a string, a scheme in capitals, a scheme other
  // than http or https, no URL, and a value that is not an object. Capitals are refused here
  // although open-external takes them.
  for (const char* bad : {R"({"id":1,"url":"https://example.com/"})", R"({"id":"a","url":"HTTPS://example.com/"})",
                          R"({"id":"a","url":"ftp://example.com/"})", R"({"id":"a"})", R"("https://example.com/")"}) {
    auto body = nlohmann::json{{"method", "browser-window-open"}, {"value", nlohmann::json::parse(bad)}};
    expectAnswer(call(body.dump()), bridge_error::browserWindowNotOpened, nullptr, bad);
  }

  // A new navigation closes what is left, silently.
  expectAnswer(open("a", "http://example.com/a"), nullptr, nullptr, "a");
  expectAnswer(open("b", "http://example.com/b"), nullptr, nullptr, "b");
  // The windows are checked straight after the call, with no turn of the loop: closing them does
  // not wait for the settings thread as the seed does.
  bridge->prepareNavigation();
  EXPECT_FALSE(bridge->hasBrowserWindow("a"));
  EXPECT_FALSE(bridge->hasBrowserWindow("b"));
  EXPECT_EQ(page.evaluated.size(), 1u);
}

// The window model's list is the bridge's: what the page opens there, the model's teardown closes.
TEST_F(BridgeDispatch, BrowserWindowsGoInTheWindowsList) {
  // A local of this test, while the bridge is a fixture member that would live on past it. The
  // reset on the last line ends the bridge before the list it points to is destroyed.
  BrowserWindowList list;
  auto withList = services.make();
  withList.browserWindows = &list;
  bridge = std::make_unique<DesktopBridge>(window, std::move(withList));
  bridge->setPage(&page);
  bridge->setLaunchURL(kLaunch);
  expectAnswer(call(R"({"method":"browser-window-open","value":{"id":"docs","url":"https://example.com/docs"}})"),
               nullptr, nullptr, "open");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list.contains("docs"));

  // An entry is the function that closes its window. It is moved out first because clearing the
  // list would destroy it, and by the time it runs the id is no longer listed.
  auto closeWindow = std::move(list.at("docs"));
  list.clear();
  closeWindow();
  EXPECT_EQ(services.log->back(), "closed https://example.com/docs");
  EXPECT_FALSE(bridge->hasBrowserWindow("docs"));
  expectAnswer(call(R"({"method":"browser-window-open","value":{"id":"docs","url":"https://example.com/again"}})"),
               nullptr, nullptr, "the id is free again");
  EXPECT_TRUE(list.contains("docs"));
  bridge.reset();  // the model outlives its bridge
}

// The call after the reset is the check itself: the test passes when the callback, still held from
// outside, returns without reaching into the destroyed bridge. That is why no value is compared.
TEST_F(BridgeDispatch, BrowserWindowClosedAfterTheBridgeIsGoneIsIgnored) {
  expectAnswer(call(R"({"method":"browser-window-open","value":{"id":"x","url":"https://example.com/"}})"), nullptr,
               nullptr, "open");
  auto userClose = (*services.userCloses)[0];
  bridge.reset();
  userClose();  // must not touch the destroyed bridge
  SUCCEED();
}

// An emit goes to the bridge's own page, a broadcast to the page of every open bridge. Both launch
// URLs here are privileged, so only being open or closed can make a difference between the pages.
TEST_F(BridgeDispatch, EventsReachLivePagesOnly) {
  test::RecordingWindow otherWindow;
  test::RecordingPage otherPage;
  DesktopBridge other(otherWindow, BridgeServices{});
  other.setPage(&otherPage);
  other.setLaunchURL(kLaunch);

  bridge->emit("visibility", true);
  bridge->emit("preferences", std::nullopt);
  DesktopBridge::broadcast("update-available", nlohmann::json(nullptr));
  // From here on the other bridge gets no broadcasts, although the object still exists. Its page
  // therefore holds the first of the two and not the second.
  other.close();
  DesktopBridge::broadcast("update-downloaded", std::nullopt);

  // An event without a payload and one with a JSON null both arrive as null, so page code cannot
  // tell them apart.
  EXPECT_EQ(page.evaluated, (std::vector<std::string>{
                                R"(globalThis.tarvoDesktop?.emit("visibility", true))",
                                R"(globalThis.tarvoDesktop?.emit("preferences", null))",
                                R"(globalThis.tarvoDesktop?.emit("update-available", null))",
                                R"(globalThis.tarvoDesktop?.emit("update-downloaded", null))",
                            }));
  EXPECT_EQ(otherPage.evaluated,
            std::vector<std::string>{R"(globalThis.tarvoDesktop?.emit("update-available", null))"});
}

// A launch URL can name any site; settings and the sign-in record stay with the pages that may
// read them through the bridge. 127.0.0.2 is loopback but not this machine's trusted origin.
TEST_F(BridgeDispatch, SettingsAndSignInReachOnlyPrivilegedPages) {
  home.write("config.json", R"({"homeScreen":{"apps":[{"id":"notes","name":"Notes","icon":"n.png",
        "source":{"devUrl":"http://localhost:5173"},"storage":[{"key":"k","store":"localStorage","value":"v"}]}]},
        "appStorage":{"secret":"kept"}})");
  window.personalHome = true;
  test::RecordingWindow foreignWindow;
  // Home apps are on for both windows, so the origin of the launch URL is left as the one reason
  // for their seeds to differ.
  foreignWindow.personalHome = true;
  test::RecordingPage foreignPage;
  DesktopBridge foreign(foreignWindow, services.make());
  foreign.setPage(&foreignPage);
  foreign.setLaunchURL("http://127.0.0.2:8000/");

  const auto seedOf = [](const std::string& script) {
    const std::string marker = "globalThis.tarvoDesktopSeed = ";
    auto start = script.find(marker) + marker.size();
    auto end = script.find("; globalThis.tarvoDesktopInvoke", start);
    return nlohmann::json::parse(script.substr(start, end - start));
  };
  // Both bridges count into this one number, and the seeds are read only once it reaches 2. Before
  // that, a page might not have its script yet.
  int ready = 0;
  bridge->prepareNavigation([&ready] { ++ready; });
  foreign.prepareNavigation([&ready] { ++ready; });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return ready == 2; }, std::chrono::seconds(10)));
  ASSERT_EQ(page.bridgeScripts.size(), 1u);
  ASSERT_EQ(foreignPage.bridgeScripts.size(), 1u);
  const auto trusted = seedOf(page.bridgeScripts[0]);
  const auto untrusted = seedOf(foreignPage.bridgeScripts[0]);
  EXPECT_EQ(trusted["config"]["appStorage"]["secret"], "kept");
  EXPECT_EQ(trusted["personalHomeApps"], nlohmann::json::parse(R"([{"id":"notes","name":"Notes","icon":"n.png",
        "source":{"devUrl":"http://localhost:5173"}}])"));
  EXPECT_EQ(untrusted["config"], nlohmann::json::object());
  EXPECT_EQ(untrusted["personalHomeApps"], nlohmann::json::array());
  // What is withheld is sent empty instead of left out, so scripts find the same fields on either
  // kind of page. Adding a field to the seed changes this count.
  EXPECT_EQ(untrusted.size(), 13u) << "the seed keeps its shape";
  // Looks through the whole script, not just the two fields compared above, for the key that
  // stands in the settings file.
  EXPECT_EQ(foreignPage.bridgeScripts[0].find("secret"), std::string::npos);

  // The first two events carry the sign-in record and the settings, so only the privileged page
  // hears them. The third is for everyone, which gives three scripts on one page and one on the
  // other.
  DesktopBridge::broadcast("auth-changed", nlohmann::json{{"token", "t0k3n"}, {"user", nullptr}});
  DesktopBridge::broadcast("config-changed", nlohmann::json{{"appStorage", "x"}});
  DesktopBridge::broadcast("update-available", nlohmann::json(nullptr));
  EXPECT_EQ(page.evaluated.size(), 3u);
  EXPECT_EQ(foreignPage.evaluated,
            std::vector<std::string>{R"(globalThis.tarvoDesktop?.emit("update-available", null))"})
      << "other events still reach every page";
}

// A window about to show a new launch URL keeps trusting the document it shows until a document of
// the new URL's origin commits: a load that is stopped, or never answers, makes nothing trusted.
// Every event names the origin it is for, which the web process checks against the document it
// finds shown.
TEST_F(BridgeDispatch, ANewLaunchURLIsTrustedOnlyOnceItsDocumentCommits) {
  const std::string foreign = "http://127.0.0.2:8000/shop?pmkProjectId=p";
  build(foreign);
  // Broadcasts one sign-in and one settings event and returns how many reached the page: 0 when
  // the shown document is not privileged, 2 when it is. The records are cleared first, so each
  // call counts only its own events, and `page.origins` afterwards belongs to the latest call.
  const auto privateEvents = [&] {
    page.evaluated.clear();
    page.origins.clear();
    DesktopBridge::broadcast("auth-changed", nlohmann::json{{"token", "t0k3n"}});
    DesktopBridge::broadcast("config-changed", nlohmann::json::object());
    return page.evaluated.size();
  };
  EXPECT_EQ(privateEvents(), 0u) << "a foreign launch hears no private event";

  // Only announces the next URL. The script prepared below is already built for it, but
  // launchURL() and the trust rule go on with the old one until documentCommitted() is told of a
  // matching document.
  bridge->expectLaunchURL(std::string(kLaunch));
  int ready = 0;
  bridge->prepareNavigation([&ready] { ++ready; });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return ready == 1; }, std::chrono::seconds(10)));
  ASSERT_EQ(page.bridgeScripts.size(), 1u);
  // dump() spells the URL as a JSON string with its quotes, so a longer URL that merely contains
  // this one would not match.
  EXPECT_NE(page.bridgeScripts[0].find(nlohmann::json(kLaunch).dump()), std::string::npos)
      << "the next document's script is built for the URL it loads";
  EXPECT_EQ(bridge->launchURL(), std::optional<std::string>(foreign));
  EXPECT_EQ(privateEvents(), 0u) << "while the new URL loads";
  // Two refusals with one error but different reasons: the shown site matches its window but is
  // not privileged, while the loopback address would be privileged but is not yet the window's
  // document.
  expectAnswer(call(R"({"method":"auth-read"})", foreign), bridge_error::untrusted, nullptr, "foreign document");
  expectAnswer(call(R"({"method":"focus"})", kLaunch), bridge_error::untrusted, nullptr, "loopback before its commit");

  // Another document committing (the old site reloaded) adopts nothing.
  bridge->documentCommitted("http://127.0.0.2:8000/shop");
  EXPECT_EQ(privateEvents(), 0u);

  // The committed URL carries an extra `&x=1`. Sharing the origin is enough to adopt the expected
  // launch URL, and launchURL() then gives the URL that was announced, not the one that was
  // committed.
  bridge->documentCommitted("http://127.0.0.1:7668/?device=phone&x=1");
  EXPECT_EQ(bridge->launchURL(), std::optional<std::string>(kLaunch));
  EXPECT_EQ(privateEvents(), 2u);
  // One origin is recorded for each of the two events, as scheme, host and port without a path or
  // a closing slash.
  EXPECT_EQ(page.origins, (std::vector<std::string>{"http://127.0.0.1:7668", "http://127.0.0.1:7668"}));
  expectAnswer(call(R"({"method":"focus"})", kLaunch), nullptr, nullptr, "loopback after its commit");
  expectAnswer(call(R"({"method":"focus"})", foreign), bridge_error::untrusted, nullptr, "the old site after it");
}

TEST(DocumentOrigin, SpelledAsTheDocumentSpellsIt) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:7668/?device=phone", "http://127.0.0.1:7668"},
      {"HTTP://Example.COM:80/a", "http://example.com"},
      {"https://example.com:443/", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"http://[::1]:3000/", "http://[::1]:3000"},
      {"file:///tmp/a.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(documentOriginOf(c.url), c.origin) << c.url;
}

// Browser windows open only in answer to the user's own click or key, one for each, and a page
// holds a bounded number of them and opens a bounded number in one load; simulator windows asked
// for by one loaded page are bounded too. The errors say so.
TEST_F(BridgeDispatch, NewWindowsNeedAGestureAndAreBounded) {
  // Goes through send() instead of call(), so the frame's input flag and the page's record of
  // input can be set separately.
  const auto open = [&](int i, bool gesture) {
    nlohmann::json body{
        {"method", "browser-window-open"},
        {"value", {{"id", "w" + std::to_string(i)}, {"url", "https://example.com/" + std::to_string(i)}}}};
    return send(body, BridgeFrame{1, true, kLaunch, gesture});
  };
  // The page has a fresh input on record, yet the request fails because its frame does not carry
  // the flag: the record alone is not enough.
  page.popups.userActed();
  expectAnswer(open(0, false), bridge_error::needsInput, nullptr, "no gesture");
  EXPECT_TRUE(services.log->empty()) << "nothing opened";
  // Each turn gives one input, opens one window with it, and asks for a second that must fail
  // because the input is spent. The second request uses ids from 100 up, so it cannot fail for an
  // id in use. It is left out of the last turn, where the page already holds its full number and
  // two limits would apply at once.
  for (int i = 0; i < maxBrowserWindowsPerPage; ++i) {
    page.popups.userActed();
    expectAnswer(open(i, true), nullptr, nullptr, "window " + std::to_string(i));
    const std::string once = "could not open browser window: only a click or key press in the page opens one";
    if (i + 1 < maxBrowserWindowsPerPage)
      expectAnswer(open(100 + i, true), once.c_str(), nullptr, "a second window for the same click");
  }
  page.popups.userActed();
  const std::string bound = "could not open browser window: a page may keep at most " +
                            std::to_string(maxBrowserWindowsPerPage) + " browser windows open";
  expectAnswer(open(maxBrowserWindowsPerPage, true), bound.c_str(), nullptr, "over the bound");
  // One closed by the user makes room again, but the load has opened its share.
  (*services.userCloses)[0]();
  // The close freed a place among the open windows, but the count for this load does not go down.
  // This step needs the windows opened in the loop to use up maxPopupsPerLoad as well, so changing
  // one of the two limits alone can break it.
  const std::string perLoad = "could not open browser window: a page may open at most " +
                              std::to_string(page::maxPopupsPerLoad) + " windows each time it loads";
  expectAnswer(open(maxBrowserWindowsPerPage, true), perLoad.c_str(), nullptr, "after a close");
  // Starts the count for a load again. Together with the place freed by the close and a fresh
  // input, this meets all three conditions for one more window.
  page.popups.newLoad();
  page.popups.userActed();
  expectAnswer(open(maxBrowserWindowsPerPage, true), nullptr, nullptr, "the next load");

  const std::string windowBody = R"({"method":"open-window","value":"tarvo://dev?new=1"})";
  // Simulator windows have a count of their own: these requests all succeed although the browser
  // windows are at their bound again.
  for (int i = 0; i < maxWindowsOpenedPerPage; ++i)
    expectAnswer(call(windowBody), nullptr, nlohmann::json{{"opened", true}}, "simulator window");
  const std::string windowBound = "could not open window: a page may open at most " +
                                  std::to_string(maxWindowsOpenedPerPage) + " simulator windows";
  expectAnswer(call(windowBody), windowBound.c_str(), nullptr, "over the bound");
  // This count starts again with the bridge's navigation, whereas the one for browser windows was
  // started again above by newLoad() on the page.
  bridge->prepareNavigation();
  expectAnswer(call(windowBody), nullptr, nlohmann::json{{"opened", true}}, "the next load starts again");
}

// A site launched from a tarvo://dev link asks for every method of the table, with and without the
// user's input: each one answers as the table of document routes says, and what is refused does
// nothing at all. The window's own page asks the same and is served.
TEST_F(BridgeDispatch, AnotherSitesLaunchPageGetsWhatTheTableSays) {
  // A value each method's type gate takes.
  const auto valueFor = [](std::string_view name) -> nlohmann::json {
    // Picks a value that passes the method's type gate, so that trust and input are left to decide
    // the answer. Types the switch does not list fall through to the names below, where three
    // methods get the ids and URLs their own checks need and the others get null.
    for (const auto& method : bridgeMethods()) {
      if (method.name != name) continue;
      switch (method.type) {
        case BridgeValueType::object: return nlohmann::json::object();
        case BridgeValueType::array: return nlohmann::json::array();
        case BridgeValueType::string: return "dark";
        // A boolean passes the number gate, as the type gate test below shows.
        case BridgeValueType::number: return true;
        default: break;
      }
    }
    if (name == "browser-window-open") return {{"id", "w"}, {"url", "https://example.com/"}};
    if (name == "open-window") return "tarvo://dev?new=1";
    if (name == "open-external") return "https://example.com/";
    return nullptr;
  };
  // The cases below keep pointers into this string, so it has to outlive the loops.
  const std::string foreign = "http://127.0.0.2:3000/?pmkProjectId=p";
  struct Kind {
    const char* launch;
    DocumentKind kind;
  };
  for (const Kind& launch : {Kind{foreign.c_str(), DocumentKind::launchSite}, Kind{kLaunch, DocumentKind::trusted}}) {
    for (const auto& route : documentRoutes()) {
      // The scheme, clipboard and popup routes are not bridge methods, so they cannot be asked for
      // through handleMessage.
      if (route.kind != RouteKind::method) continue;
      for (bool gesture : {false, true}) {
        // A new bridge for each request, so that windows opened or counted for one method cannot
        // change the answer to the next.
        build(launch.launch);
        window.calls.clear();
        services.log->clear();
        // Input is on record in the page for both values of `gesture`, which leaves the frame's
        // flag as the only difference between the two requests.
        page.popups.userActed();
        const std::string label = std::string(route.name) + (gesture ? " after input" : "") + " from " + launch.launch;
        nlohmann::json body{{"method", route.name}, {"value", valueFor(route.name)}};
        auto outcome = send(body, BridgeFrame{1, true, launch.launch, gesture});
        ASSERT_EQ(outcome.replies, 1) << label;
        const auto answer = route.answers[size_t(launch.kind)];
        const auto& error = outcome.answer->error;
        if (answer == RouteAnswer::refused) {
          EXPECT_EQ(error, std::optional<std::string>(bridge_error::untrusted)) << label;
          // The text after `<<` is evaluated only when the check fails. The list then has an
          // entry, so front() is valid. The same holds for the log on the next line.
          EXPECT_TRUE(window.calls.empty()) << label << ": " << window.calls.front();
          EXPECT_TRUE(services.log->empty()) << label << ": " << services.log->front();
        } else if (answer == RouteAnswer::afterInput && !gesture) {
          EXPECT_EQ(error, std::optional<std::string>(bridge_error::needsInput)) << label;
          EXPECT_TRUE(window.calls.empty()) << label;
        } else {
          // Being served means only that the route let the request through. Many of these methods
          // have no handler in this test and still answer unsupported, so the two route errors are
          // ruled out instead of success being expected.
          EXPECT_NE(error, std::optional<std::string>(bridge_error::untrusted)) << label;
          EXPECT_NE(error, std::optional<std::string>(bridge_error::needsInput)) << label;
        }
      }
    }
  }
  // The methods nobody had checked, as the table has them for the site.
  for (const char* name : {"stay-on-top", "mouse-passthrough", "devtools", "web-authentication", "capture", "scan",
                           "focus", "install-update", "menus"})
    EXPECT_EQ(routeAnswer(RouteKind::method, name, DocumentKind::launchSite), RouteAnswer::refused) << name;
  // The loops above take their expectations from the table, so they would agree with a mistaken
  // edit of it. The methods named in these lists have their rows checked against fixed answers.
  for (const char* name : {"solid", "minimize", "close", "drag", "resize", "window-frame", "device", "hit-rects"})
    EXPECT_EQ(routeAnswer(RouteKind::method, name, DocumentKind::launchSite), RouteAnswer::served) << name;
  EXPECT_EQ(routeAnswer(RouteKind::method, "fullscreen", DocumentKind::launchSite), RouteAnswer::afterInput);
}

// A missing value passes `any` and `objectOrNone` but not `object`, and an array does not count as
// an object. The number gate takes booleans and fractions but not the text "1".
TEST(BridgeMethodTable, TypeGatesAndTruth) {
  using T = BridgeValueType;
  struct Case {
    std::optional<nlohmann::json> value;
    T type;
    bool has;
  };
  const Case cases[] = {
      {std::nullopt, T::any, true},
      {std::nullopt, T::object, false},
      {std::nullopt, T::objectOrNone, true},
      {nlohmann::json::object(), T::objectOrNone, true},
      {nlohmann::json::array(), T::objectOrNone, false},
      {true, T::number, true},
      {2.5, T::number, true},
      {"1", T::number, false},
      {nlohmann::json::array(), T::array, true},
      {nlohmann::json::object(), T::array, false},
      {"s", T::string, true},
      {1, T::string, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(valueHasType(c.value, c.type), c.has) << (c.value ? c.value->dump() : "none") << " " << int(c.type);

  // Missing, null, 0 and the empty string are false. Everything else tried here is true, even the
  // text "no" and an empty object. It is the same reading that sends a capture with an empty
  // string to a file.
  EXPECT_FALSE(bridgeTruth(std::nullopt));
  EXPECT_FALSE(bridgeTruth(nlohmann::json(nullptr)));
  EXPECT_FALSE(bridgeTruth(0));
  EXPECT_FALSE(bridgeTruth(""));
  EXPECT_TRUE(bridgeTruth(0.5));
  EXPECT_TRUE(bridgeTruth("no"));
  EXPECT_TRUE(bridgeTruth(nlohmann::json::object()));
}

// Compares the whole list at once, so a missing, extra, repeated or moved method fails. A new
// method needs its name here at the same place, and also a row in the table of document routes:
// routeAnswer() refuses a name it does not find.
TEST(BridgeMethodTable, OrderOfTheTable) {
  std::vector<std::string> names;
  for (const auto& method : bridgeMethods()) names.emplace_back(method.name);
  const std::vector<std::string> expected{"install-update",
                                          "agent",
                                          "scan",
                                          "cli-offer",
                                          "cli-install",
                                          "menus",
                                          "config-write",
                                          "home-app-storage",
                                          "auth-read",
                                          "auth-take-handoff",
                                          "auth-write",
                                          "auth-clear",
                                          "auth-refresh",
                                          "auth-login",
                                          "web-authentication",
                                          "browser-window-open",
                                          "browser-window-close",
                                          "open-external",
                                          "open-window",
                                          "focus",
                                          "minimize",
                                          "close",
                                          "fullscreen",
                                          "stay-on-top",
                                          "solid",
                                          "appearance",
                                          "devtools",
                                          "capture",
                                          "drag",
                                          "resize",
                                          "gesture-end",
                                          "grid-layout",
                                          "window-frame",
                                          "device-turn",
                                          "mouse-passthrough",
                                          "simulator-id",
                                          "scope-id",
                                          "device",
                                          "posture",
                                          "orientation",
                                          "scale",
                                          "bezels",
                                          "capture-rect",
                                          "device-rect",
                                          "hit-rects"};
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace tarvo
