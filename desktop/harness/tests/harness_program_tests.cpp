// The built program served over its loopback harness (--serve), driven the way a test script or
// coding agent drives it: plain HTTP requests to 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "../../../platform/capture/tests/png_test_support.h"
#include "harness_client.h"
#include "spawned_program.h"
#include "test_home.h"

using namespace std::chrono_literals;
using json = nlohmann::json;
using tarvo::test::call;
using tarvo::test::head;
using tarvo::test::HttpReply;
using tarvo::test::Request;
using tarvo::test::freeLoopbackPort;
using tarvo::test::Program;
using tarvo::test::waitForExit;
namespace fs = std::filesystem;

namespace {

// A page with a button that counts presses and notes the buttons held at the press.
class HarnessProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.path / "site");
    std::ofstream(home.path / "site" / "index.html")
        << "<!doctype html><title>Harness page</title><body style='margin:0'>"
           "<button id='b' style='position:absolute;left:300px;top:200px;width:200px;height:100px'>Press</button>"
           "<script>window.clicks = 0; const b = document.getElementById('b');"
           "b.addEventListener('mousedown', (e) => { window.heldButtons = e.buttons; });"
           "b.addEventListener('click', () => { window.clicks++; document.title = 'clicked'; });"
           "window.dragPoints = []; addEventListener('mousedown', () => { window.dragPoints = []; });"
           "addEventListener('mousemove', (e) => { if (e.buttons === 1) window.dragPoints.push([e.clientX, e.clientY]); });"
           "</script>";
    sitePort = freeLoopbackPort();
    site =
        std::make_unique<Program>("/usr/bin/python3",
                                  std::vector<std::string>{"-m", "http.server", std::to_string(sitePort), "--bind",
                                                           "127.0.0.1", "--directory", (home.path / "site").string()},
                                  std::vector<std::string>{}, true);
    site->readUntil("Serving HTTP", 10s);
  }

  // Starts the program serving on `port`; with port "0" it answers the port it printed, with
  // the secret it keeps in its runtime folder.
  tarvo::test::HarnessAddress start(const std::string& port, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"--serve", port, "--url", "http://127.0.0.1:" + std::to_string(sitePort) + "/"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // Without XDG_RUNTIME_DIR the per-user runtime folder is <home>/run/.
    program = std::make_unique<Program>(TARVO_DESKTOP_PROGRAM, arguments,
                                        std::vector<std::string>{"TARVO_HOME=" + home.path.string(), "XDG_RUNTIME_DIR"},
                                        true);
    // The line goes out in one write: it is whole once its start is there.
    std::string output = program->readUntil("harness ready on ", 60s);
    std::smatch ready;
    if (!std::regex_search(output, ready, std::regex("harness ready on (\\d+)\n"))) return {};
    return {std::stoi(ready[1]), tarvo::test::harnessSecretIn(home.path / "run")};
  }

  // The program's exit code; -1, with what it printed, when it ran on or ended by a signal.
  int exitStatus() {
    auto status = waitForExit(program->pid, 30s);
    if (status && WIFEXITED(*status)) {
      program->pid = -1;
      return WEXITSTATUS(*status);
    }
    if (status) program->pid = -1;
    ADD_FAILURE() << (status ? "ended by signal " + std::to_string(WTERMSIG(*status)) : std::string("still running"))
                  << "; it printed:\n"
                  << program->readUntil("\x01", 0ms);
    return -1;
  }

  tarvo::test::TemporaryHome home;
  int sitePort = 0;
  std::unique_ptr<Program> site;
  std::unique_ptr<Program> program;
};

TEST_F(HarnessProgram, ScriptsPointerWindowsMenusAndQuit) {
  auto port = start("0");
  ASSERT_GT(port.port, 0) << "the ready line names the port the listener took";

  // Scripts run once the page is ready, in the page.
  EXPECT_EQ(call(port, "/js", {{"code", "return document.title"}}), json({{"ok", true}, {"value", "Harness page"}}));
  EXPECT_EQ(call(port, "/js", {{"code", "return new Date()"}}),
            json({{"ok", false}, {"error", "result is not valid json"}}));
  json thrown = call(port, "/js", {{"code", "throw new Error('boom')"}});
  EXPECT_EQ(thrown["ok"], false);
  EXPECT_NE(thrown.value("error", "").find("boom"), std::string::npos) << thrown.dump();
  EXPECT_EQ(call(port, "/js"), json({{"ok", true}, {"value", nullptr}}));
  // The console capture keeps the page's warnings for the client.
  json log = call(port, "/js",
                  {{"code", "console.warn('careful', {n: 1}); return window.__hlog.map(e => e[1] + ' ' + e[2])"}});
  EXPECT_EQ(log, json({{"ok", true}, {"value", {"warn careful {\"n\":1}"}}}));

  // A click reaches the page through the window system, with the button held during the press.
  EXPECT_EQ(call(port, "/click", {{"x", 400}, {"y", 250}}), json({{"ok", true}}));
  json clicks;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    clicks = call(port, "/js", {{"code", "return [window.clicks, window.heldButtons ?? null, document.title]"}});
    if (clicks["value"][0] == 1) break;
    std::this_thread::sleep_for(50ms);  // the events travel through the X server and the web process
  }
  EXPECT_EQ(clicks, json({{"ok", true}, {"value", {1, 1, "clicked"}}}));

  // A drag moves with the button held from point to point, then lets go at the last one. Steps
  // that come due together are still sent one by one, in order, with the button held. The engine
  // may add a move where the button went down or up, and coalesces moves while the page is busy
  // (as it does for a real pointer), so the page sees the steps in order, ending at the last one,
  // perhaps without some between.
  for (const json& steps : {
           json{{0, 600, 500}, {40, 650, 520}, {80, 700, 540}},
           json{{0, 600, 500}, {0, 610, 505}, {0, 620, 510}, {0, 630, 515}, {0, 640, 520}},
       }) {
    EXPECT_EQ(call(port, "/drag", {{"points", steps}}), json({{"ok", true}}));  // its press empties the list
    json last = {steps.back()[1], steps.back()[2]};
    json seen;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      seen = call(port, "/js", {{"code", "return window.dragPoints"}})["value"];
      if (!seen.empty() && seen.back() == last) break;
      std::this_thread::sleep_for(50ms);
    }
    // Each point seen is a step at or after the one seen before it.
    std::size_t next = 0;
    for (const json& point : seen) {
      while (next < steps.size() && json{steps[next][1], steps[next][2]} != point) ++next;
      EXPECT_LT(next, steps.size()) << "not a step, or out of order: " << seen.dump() << " for " << steps.dump();
    }
    ASSERT_FALSE(seen.empty()) << steps.dump();
    EXPECT_EQ(seen.back(), last) << seen.dump();
  }
  EXPECT_EQ(call(port, "/drag", {{"points", json::array()}}), json({{"ok", false}, {"error", "no points"}}));

  json windows = call(port, "/windows", json::object());
  ASSERT_EQ(windows["ok"], true) << windows.dump();
  ASSERT_GE(windows["windows"].size(), 1u) << windows.dump();
  json window = windows["windows"][0];
  EXPECT_EQ(window["title"], "Tarvo");
  EXPECT_EQ(window["visible"], true);
  EXPECT_GT(window["number"].get<long long>(), 0);
  EXPECT_EQ(window["parent"], 0);
  EXPECT_TRUE(std::regex_match(window["frame"].get<std::string>(), std::regex(R"(\{\{-?\d+, -?\d+\}, \{\d+, \d+\}\})")))
      << window["frame"];
  // GET and POST alike; a query string makes the route unknown.
  Request get(port.port, head(port, "/windows", 0, "", "GET"), "");
  auto got = get.finish();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->object()["ok"], true);
  EXPECT_EQ(call(port, "/windows?all=1"), json({{"ok", false}, {"error", "unknown /windows?all=1"}}));
  EXPECT_EQ(call(port, "/nothing"), json({{"ok", false}, {"error", "unknown /nothing"}}));

  EXPECT_EQ(call(port, "/menu", {{"titles", {"File", "No Such Item"}}}),
            json({{"ok", false}, {"error", "no such item"}}));
  EXPECT_EQ(call(port, "/menu", {{"titles", json::array()}}), json({{"ok", false}, {"error", "no such item"}}));

  json pid = call(port, "/pid");
  ASSERT_EQ(pid["ok"], true) << pid.dump();
  long long webProcess = pid["pid"].get<long long>();
  EXPECT_GT(webProcess, 1);
  EXPECT_NE(webProcess, program->pid) << "the page runs in its own web process";
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(webProcess)));
  // The host's number of the page's web process, not its number inside the engine's sandbox.
  std::ifstream commandLine("/proc/" + std::to_string(webProcess) + "/cmdline");
  std::string command((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
  EXPECT_NE(command.find("WebKitWebProcess"), std::string::npos) << webProcess << ": " << command;

  EXPECT_EQ(call(port, "/quit"), json({{"ok", true}}));
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(HarnessProgram, AHiddenDevtoolsPanelIsNotKey) {
  auto port = start("0", {"--product"});
  ASSERT_GT(port.port, 0);
  auto devtools = [&](int open) {
    return call(port, "/js",
                {{"code",
                  "return await webkit.messageHandlers.tarvoDesktop.postMessage("
                  "{method: 'devtools', value: " +
                      std::to_string(open) + "})"}});
  };
  // The panel as /windows lists it, once it is (or is no longer) shown.
  auto panelWhen = [&](bool visible) {
    json panel;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      json windows = call(port, "/windows");
      for (const auto& window : windows["windows"])
        if (window["title"] == "Tarvo devtools") panel = window;
      if (panel.is_object() && panel["visible"] == visible) break;
      std::this_thread::sleep_for(100ms);
    }
    return panel;
  };
  json opened = devtools(1);
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  json shown = panelWhen(true);
  ASSERT_EQ(shown["visible"], true) << shown.dump();
  ASSERT_EQ(devtools(0)["ok"], true);
  json hidden = panelWhen(false);
  ASSERT_EQ(hidden["visible"], false) << hidden.dump();
  EXPECT_EQ(hidden["key"], false) << "a hidden panel cannot be the key window";
  EXPECT_EQ(call(port, "/quit"), json({{"ok", true}}));
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(HarnessProgram, RefusesForeignCallersUnusableBodiesAndOutsidePaths) {
  fs::path named = home.path / "named";
  fs::create_directories(named);
  auto port = start("0", {"--snapshot-folder", named.string()});
  ASSERT_GT(port.port, 0);
  EXPECT_EQ(call(port, "/js", {{"code", "return document.title"}})["ok"], true);

  // What a web page in the user's browser could send: refused before any route runs.
  std::string body = json({{"code", "document.title = 'driven'"}}).dump();
  for (const std::string& extra : {std::string("Origin: http://evil.test\r\n"), std::string("Origin: null\r\n")}) {
    Request request(port.port, head(port, "/js", body.size(), extra), body);
    auto reply = request.finish();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403) << extra;
    EXPECT_EQ(reply->object(), json({{"ok", false}, {"error", "forbidden"}}));
  }
  // An image or link of another page: a GET without Origin, which the browser marks as cross-site.
  Request image(port.port, head(port, "/quit", 0, "Sec-Fetch-Site: cross-site\r\n", "GET"), "");
  auto imageReply = image.finish();
  ASSERT_TRUE(imageReply);
  EXPECT_EQ(imageReply->status, 403);
  // DNS rebinding: the name resolves to the loopback address, the Host header still names it.
  std::string rebound = "POST /js HTTP/1.1\r\nHost: evil.test:" + std::to_string(port.port) +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  Request rebinding(port.port, rebound, body);
  auto refused = rebinding.finish();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  // Another user of this machine: a plain request without the owner's secret.
  Request stranger(port.port, head(port.port, "/js", body.size()), body);
  auto strangerReply = stranger.finish();
  ASSERT_TRUE(strangerReply);
  EXPECT_EQ(strangerReply->status, 401);
  EXPECT_EQ(call(port, "/js", {{"code", "return document.title"}})["value"], "Harness page") << "no refused script ran";

  // A body in several packets is handled once, after its last byte.
  {
    std::string code = json({{"code", "return 'whole'"}}).dump();
    Request split(port.port, head(port, "/js", code.size()), code.substr(0, 5));
    // A whole request sent after the first piece is answered by the same loop, which saw the
    // first piece arrive before it: the rest then comes in a later read.
    EXPECT_EQ(call(port, "/js", {{"code", "return 'between'"}})["value"], "between");
    split.send(code.substr(5));
    auto reply = split.finish();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->object(), json({{"ok", true}, {"value", "whole"}}));
  }
  Request malformed(port.port, head(port, "/js", 7), "{\"code\"");
  auto bad = malformed.finish();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->object(), json({{"ok", false}, {"error", "request body is not valid json"}}));
  std::string big(2 * 1024 * 1024, ' ');
  Request large(port.port, head(port, "/js", big.size()), big);
  auto tooLarge = large.finish();
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->object(), json({{"ok", false}, {"error", "request body too large"}}));

  // Snapshots: the runtime folder and the named one, nowhere else.
  fs::path outside = home.path / "outside.png";
  EXPECT_EQ(call(port, "/snapshot", {{"path", outside.string()}}),
            json({{"ok", false}, {"error", "path not allowed"}}));
  fs::path escape = named / ".." / "escape.png";
  EXPECT_EQ(call(port, "/snapshot", {{"path", escape.string()}}), json({{"ok", false}, {"error", "path not allowed"}}));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(home.path / "escape.png"));
  fs::path inNamed = named / "window.png";
  EXPECT_EQ(call(port, "/snapshot", {{"path", inNamed.string()}}), json({{"ok", true}, {"path", inNamed.string()}}));
  EXPECT_GT(fs::file_size(inNamed), 0u);
  fs::path defaultPath = home.path / "run" / "tarvo-desktop-snapshot.png";
  EXPECT_EQ(call(port, "/snapshot"), json({{"ok", true}, {"path", defaultPath.string()}}));
  EXPECT_TRUE(fs::exists(defaultPath));

  // A burst of clients: every one is answered and the program stays up.
  constexpr int clients = 200;
  std::vector<std::unique_ptr<Request>> burst;
  for (int i = 0; i < clients; ++i) {
    std::string code = json({{"code", "return " + std::to_string(i) + " * 2"}}).dump();
    bool script = i % 2 == 0;
    std::string text = script ? code : "";
    burst.push_back(std::make_unique<Request>(port.port, head(port, script ? "/js" : "/windows", text.size()), text));
  }
  int answered = 0;
  for (int i = 0; i < clients; ++i) {
    auto reply = burst[std::size_t(i)]->finish(60s);
    if (!reply || reply->object()["ok"] != true) continue;
    if (i % 2 == 0 && reply->object()["value"] != i * 2) continue;
    ++answered;
  }
  EXPECT_EQ(answered, clients);
  EXPECT_EQ(call(port, "/js", {{"code", "return document.title"}})["value"], "Harness page");
  EXPECT_TRUE(waitForExit(program->pid, 0ms) == std::nullopt) << "the program is still running";

  // A client that leaves before its answer is not answered, and the program stays up.
  {
    std::string click = json({{"x", 400}, {"y", 400}, {"holdMs", 300}}).dump();
    Request leaving(port.port, head(port, "/click", click.size()), click);
  }
  // A click held as long and asked for after it lets go later, so its answer comes after the
  // program tried to answer the client that left.
  EXPECT_EQ(call(port, "/click", {{"x", 400}, {"y", 400}, {"holdMs", 300}}), json({{"ok", true}}));
  EXPECT_EQ(call(port, "/js", {{"code", "return 1"}}), json({{"ok", true}, {"value", 1}}));

  EXPECT_EQ(call(port, "/quit"), json({{"ok", true}}));
  EXPECT_EQ(exitStatus(), 0);
}

// Settings and sign-in files nested far deeper than any the program writes read as unreadable:
// the program starts, says so on standard error and keeps their bytes, and the page still gets
// its bridge. Temporary files that writes of an earlier run left behind are removed at start
// (the sign-in record's held its token); one that a running write may still own is not.
TEST_F(HarnessProgram, DeeplyNestedStateFilesAreRefusedAndKeptAndStaleTemporariesGo) {
  const fs::path config = home.path / "config.json";
  const fs::path auth = home.path / "electron" / "userData" / "desktop-auth.json";
  for (std::size_t depth : {50000u, 5000u}) {
    SCOPED_TRACE(depth);
    const std::string deep = "{\"settings\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    const std::string deepAuth = "{\"token\":\"t\",\"user\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    home.write("config.json", deep);
    home.write("electron/userData/desktop-auth.json", deepAuth);
    const fs::path staleConfig = home.path / "config.json.Ab12Cd";
    const fs::path staleAuth = home.path / "electron" / "userData" / "desktop-auth.json.Zz99Yy";
    const fs::path running = home.path / "config.json.Fresh1";
    home.write("config.json.Ab12Cd", "{}");
    home.write("electron/userData/desktop-auth.json.Zz99Yy", R"({"token":"secret"})");
    home.write("config.json.Fresh1", "{}");
    for (const auto& old : {staleConfig, staleAuth})
      fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(1));

    auto port = start("0", {"--product"});
    ASSERT_GT(port.port, 0);
    const std::string tooDeep = ": nested deeper than 256 levels; read as empty";
    const std::string configMessage = "[desktop] " + config.string() + tooDeep;
    const std::string authMessage = "[desktop] " + auth.string() + tooDeep;
    EXPECT_EQ(call(port, "/js", {{"code", "return typeof globalThis.tarvoDesktopInvoke"}}),
              json({{"ok", true}, {"value", "function"}}))
        << "the page has its bridge";
    std::string output = program->readUntil(configMessage, 30s);
    output = program->readUntil(authMessage, 30s);
    EXPECT_NE(output.find(configMessage), std::string::npos) << output.substr(0, 4000);
    EXPECT_NE(output.find(authMessage), std::string::npos) << output.substr(0, 4000);
    EXPECT_NE(output.find("[desktop] removed " + staleAuth.string()), std::string::npos);

    std::ifstream configFile(config), authFile(auth);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(configFile), {}), deep) << "the bytes are kept";
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(authFile), {}), deepAuth);
    EXPECT_FALSE(fs::exists(staleConfig));
    EXPECT_FALSE(fs::exists(staleAuth));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_EQ(call(port, "/quit"), json({{"ok", true}}));
    EXPECT_EQ(exitStatus(), 0);
    fs::remove(running);
  }
}

// A snapshot taken right after a script shows what the script did, each time.
TEST_F(HarnessProgram, ASnapshotAfterAScriptShowsWhatItChanged) {
  auto port = start("0");
  ASSERT_GT(port.port, 0);
  fs::path picture = home.path / "run" / "tarvo-desktop-snapshot.png";
  const std::array<std::array<int, 3>, 3> colours{{{200, 0, 100}, {0, 160, 60}, {30, 60, 220}}};
  for (const auto& rgb : colours) {
    std::string colour =
        "rgb(" + std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) + ")";
    SCOPED_TRACE(colour);
    ASSERT_EQ(call(port, "/js", {{"code", "document.body.style.background = '" + colour + "'; return 1"}})["ok"], true);
    ASSERT_EQ(call(port, "/snapshot"), json({{"ok", true}, {"path", picture.string()}}));
    auto image = tarvo::capture::test::readPNG(picture);
    ASSERT_GT(image.width, 0);
    std::size_t matching = 0;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4)
      matching += std::abs(image.rgba[i] - rgb[0]) <= 6 && std::abs(image.rgba[i + 1] - rgb[1]) <= 6 &&
                  std::abs(image.rgba[i + 2] - rgb[2]) <= 6;
    EXPECT_GT(double(matching) / double(image.rgba.size() / 4), 0.5);
  }
  EXPECT_EQ(call(port, "/quit"), json({{"ok", true}}));
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(HarnessProgram, ABusyPortEndsTheProgramWithStatusOne) {
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  socklen_t length = sizeof address;
  getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
  std::string port = std::to_string(ntohs(address.sin_port));

  program = std::make_unique<Program>(
      TARVO_DESKTOP_PROGRAM,
      std::vector<std::string>{"--serve", port, "--url", "http://127.0.0.1:" + std::to_string(sitePort) + "/"},
      std::vector<std::string>{"TARVO_HOME=" + home.path.string(), "XDG_RUNTIME_DIR"}, true);
  // It says why: the port is taken.
  std::string failed = "[host] control listener failed: port " + port + " is already in use on 127.0.0.1\n";
  std::string output = program->readUntil(failed, 60s);
  EXPECT_NE(output.find(failed), std::string::npos) << output;
  EXPECT_EQ(output.find("harness ready on"), std::string::npos) << output;
  EXPECT_EQ(exitStatus(), 1);
  close(busy);
}

// The page's web process killed under it: a script running in it answers with an error at once,
// the page comes back in a new web process, and scripts run in it again.
TEST_F(HarnessProgram, AKilledWebProcessIsReplacedAndItsPageScriptsAgain) {
  auto port = start("0");
  ASSERT_GT(port.port, 0);
  ASSERT_EQ(call(port, "/js", {{"code", "window.before = true; return document.title"}}),
            json({{"ok", true}, {"value", "Harness page"}}));
  long long webProcess = call(port, "/pid").value("pid", 0LL);
  ASSERT_GT(webProcess, 1);

  // A script that never ends, still running when its process goes.
  std::string forever = json({{"code", "window.waiting = true; await new Promise(() => {})"}}).dump();
  Request running(port.port, head(port, "/js", forever.size()), forever);
  json waiting;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    waiting = call(port, "/js", {{"code", "return window.waiting === true"}});
    if (waiting == json({{"ok", true}, {"value", true}})) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(waiting, json({{"ok", true}, {"value", true}}));

  ASSERT_EQ(kill(pid_t(webProcess), SIGKILL), 0);
  auto answer = running.finish(20s);
  ASSERT_TRUE(answer) << "the running script never answered";
  EXPECT_EQ(answer->object(), json({{"ok", false}, {"error", "web content process terminated"}}));
  std::string said = program->readUntil("[host] reloading the page in a new web content process\n", 20s);
  EXPECT_NE(said.find("[host] web content process terminated: it crashed or was killed\n"), std::string::npos) << said;

  // The page again, fresh, in another process.
  EXPECT_EQ(call(port, "/js", {{"code", "return [document.title, window.before ?? null]"}}),
            json({{"ok", true}, {"value", {"Harness page", nullptr}}}));
  long long replacement = call(port, "/pid").value("pid", 0LL);
  EXPECT_GT(replacement, 1);
  EXPECT_NE(replacement, webProcess);

  EXPECT_EQ(call(port, "/quit"), json({{"ok", true}}));
  EXPECT_EQ(exitStatus(), 0);
}

// A page whose web process ends again and again as soon as it is reloaded is not reloaded in a
// loop: the third end in a row leaves it ended, and its window says why.
TEST_F(HarnessProgram, APageWhoseWebProcessKeepsEndingIsLeftEnded) {
  auto port = start("0");
  ASSERT_GT(port.port, 0);
  long long previous = 0;
  for (int end = 1; end <= 3; ++end) {
    SCOPED_TRACE("end " + std::to_string(end));
    // The page, loaded again after each end, in yet another process. A script sent before
    // the engine noticed the end answers with it.
    json title;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      title = call(port, "/js", {{"code", "return document.title"}});
      if (title != json({{"ok", false}, {"error", "web content process terminated"}})) break;
    }
    ASSERT_EQ(title, json({{"ok", true}, {"value", "Harness page"}}));
    long long webProcess = call(port, "/pid").value("pid", 0LL);
    ASSERT_GT(webProcess, 1);
    ASSERT_NE(webProcess, previous);
    previous = webProcess;
    ASSERT_EQ(kill(pid_t(webProcess), SIGKILL), 0);
  }
  std::string said = program->readUntil("ended 3 times in a row; not reloading it\n", 20s);
  EXPECT_NE(said.find("[host] the page's web content process ended 3 times in a row; not reloading it\n"),
            std::string::npos)
      << said;
  json shown = call(port, "/js",
                    {{"code",
                      "return [document.getElementById('title').textContent, "
                      "document.getElementById('detail').textContent]"}});
  EXPECT_EQ(shown, json({{"ok", true},
                         {"value",
                          {"Page ended",
                           "Its web content process ended 3 times in a row, "
                           "each soon after it started: it crashed or was killed."}}}));

  EXPECT_EQ(call(port, "/quit"), json({{"ok", true}}));
  EXPECT_EQ(exitStatus(), 0);
}

}  // namespace
