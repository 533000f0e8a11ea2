// The built tarvo-desktop in the "node" compositor mode under Xvfb, run from a prefix whose
// share/tarvo/node holds the test host script: a page posts records and fetches from the
// node scheme, the script answers both, a picture the page posts shows over it in the window,
// and the script's frame link ticks at the display rate with one call outstanding at most.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <signal.h>

#include "../../platform/web/tests/LoopbackServer.h"
#include "harness_client.h"
#include "shown_windows.h"
#include "spawned_program.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarvo::test::Program;
using tarvo::web::testing::LoopbackServer;

// A 2×2 red picture for surface 5 at (20, 20), 80×60, over a white page, clipped to
// (10, 10, 90, 60): it shows at (20, 20), 80×50. (A surface is drawn only inside its clip;
// an entry without one shows nothing.)
constexpr const char* page = R"(<!doctype html><body style="margin:0;background:#fff"><script>
window.__tarvoHostReceive = (d, s) => d.forEach((m) => console.log('toPage ' + s + ' ' + m));
const post = (record) => webkit.messageHandlers.tarvoNode.postMessage('s1|' + record);
const layout = 'l|1|' + JSON.stringify([{id: 5, visible: true, x: 20, y: 20, width: 80, height: 60,
  clip: {x: 10, y: 10, width: 90, height: 60}}]);
post(layout);
post('i|5|' + JSON.stringify({width: 2, height: 2, rgba: btoa(String.fromCharCode(...Array(4).fill([255, 0, 0, 255]).flat()))}));
post(layout);
post('hello');
setTimeout(() => post(layout), 500);
fetch('tarvo-node://host/echo', {method: 'POST', body: 'ping'})
  .then((r) => r.text().then((t) => console.log('respond ' + r.status + ' ' + t)), (e) => console.log('respond error ' + e));
</script></body>)";

// The page server on a main context of its own thread, serving one document as /index.html.
class PageServer {
 public:
  explicit PageServer(std::string document = page) {
    std::promise<void> started;
    thread_ = std::thread([this, &started, &document] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      server_ = std::make_unique<LoopbackServer>(
          std::map<std::string, LoopbackServer::Document>{{"/index.html", {"text/html", document}}});
      loop_ = g_main_loop_new(context, FALSE);
      started.set_value();
      g_main_loop_run(loop_);
      server_.reset();
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    started.get_future().wait();
  }
  ~PageServer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return server_->url(path); }

 private:
  std::thread thread_;
  std::unique_ptr<LoopbackServer> server_;
  GMainLoop* loop_ = nullptr;
};

// A prefix like an installed one: the built program copied (it finds its resources from its
// own path), the built libraries and resources linked, and the test host script as share/tarvo/node.
struct Prefix {
  fs::path root;
  explicit Prefix(const fs::path& hostScripts = TARVO_NODE_PROGRAM_FIXTURES) {
    std::string pattern = (fs::temp_directory_path() / "tarvo-node-program-XXXXXX").string();
    root = mkdtemp(pattern.data());
    fs::path built = fs::path(TARVO_DESKTOP_PROGRAM).parent_path().parent_path();
    fs::create_directories(root / "bin");
    fs::copy_file(TARVO_DESKTOP_PROGRAM, root / "bin/tarvo-desktop");
    fs::create_directories(root / "lib");
    fs::create_directory_symlink(built / "lib/tarvo", root / "lib/tarvo");
    fs::create_directories(root / "share/tarvo");
    for (const auto& entry : fs::directory_iterator(built / "share/tarvo"))
      if (entry.path().filename() != "node")
        fs::create_symlink(entry.path(), root / "share/tarvo" / entry.path().filename());
    fs::create_directory_symlink(hostScripts, root / "share/tarvo/node");
    fs::create_directories(root / "home");
  }
  ~Prefix() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// The topmost shown window of a real size.
std::optional<tarvo::test::ShownWindow> shownWindow(Display* display) {
  std::optional<tarvo::test::ShownWindow> found;
  for (const auto& window : tarvo::test::shownWindows(display))
    if (window.width > 100 && window.height > 100) found = window;
  return found;
}

// Pixels of the window that are exactly the picture's red.
int redPixels(Display* display, const tarvo::test::ShownWindow& window) {
  const auto read = tarvo::test::windowPixels(display, window);
  return int(std::count(read.pixels.begin(), read.pixels.end(), 0xFF0000u));
}

// Pixels of the window in the mid greys of a notice plate (the page under it is white).
int platePixels(Display* display, const tarvo::test::ShownWindow& window) {
  const auto read = tarvo::test::windowPixels(display, window);
  return int(std::count_if(read.pixels.begin(), read.pixels.end(), [](uint32_t pixel) {
    const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return std::abs(r - g) < 6 && std::abs(g - b) < 6 && r > 80 && r < 150;
  }));
}

int number(const std::string& output, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(output, match, std::regex(pattern)) ? std::stoi(match[1]) : -1;
}

TEST(NodeProgram, PageRecordsSchemeSurfacesAndFrameLink) {
  PageServer pages;
  Prefix prefix;
  std::string url = pages.url("/index.html");
  Program desktop((prefix.root / "bin/tarvo-desktop").string(), {"--compositor=node", "--url=" + url},
                  {"TARVO_HOME=" + (prefix.root / "home").string()});

  const std::string first = "[page] log toPage s1 hi s1\n", second = "[page] log toPage s1 second\n";
  const std::string echo = "[page] log respond 200 echo POST tarvo-node://host/echo ping\n";
  for (const auto& line : {first, second, echo}) {
    const auto& output = desktop.readUntil(line, 60s);
    EXPECT_NE(output.find(line), std::string::npos) << output;
  }
  const auto& delivered = desktop.readUntil("", 0ms);
  EXPECT_LT(delivered.find(first), delivered.find(second)) << "messages reach the page in order";
  const auto& layer = desktop.readUntil("released", 30s);
  EXPECT_NE(layer.find("[host.mjs] layer bigint function released null\n"), std::string::npos)
      << "a released surface handle is refused\n"
      << layer;

  const auto& output = desktop.readUntil("after block", 30s);
  int rate = number(output, R"(\[host.mjs\] rate (\d+))");
  EXPECT_GE(rate, 30) << output;
  EXPECT_LE(rate, 75) << output;
  const auto& burst = desktop.readUntil(" then ", 10s);
  int afterBlock = number(burst, R"(after block (\d+))");
  EXPECT_GE(afterBlock, 1) << "the tick during the busy time is delivered\n" << burst;
  EXPECT_LE(afterBlock, 1 + (50 * rate + 999) / 1000 + 1) << "ticks during the busy time coalesce into one call\n"
                                                          << burst;
}

// The page's picture record drives a surface over it, placed and clipped by its layout.
TEST(NodeProgram, APagePictureShowsOverThePage) {
  PageServer pages;
  Prefix prefix;
  Program desktop((prefix.root / "bin/tarvo-desktop").string(),
                  {"--compositor=node", "--url=" + pages.url("/index.html")},
                  {"TARVO_HOME=" + (prefix.root / "home").string()});
  desktop.readUntil("[host.mjs] rate", 60s);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  int red = 0;
  for (int attempt = 0; attempt < 100 && red < 80 * 50; ++attempt) {
    std::this_thread::sleep_for(100ms);
    if (auto window = shownWindow(display)) red = redPixels(display, *window);
  }
  XCloseDisplay(display);
  EXPECT_GE(red, 80 * 50) << "the picture's surface is shown over the page";
  EXPECT_LE(red, 82 * 52) << "and only where its layout and clip put it";
}

// A site of its own on 127.0.0.2: loopback, yet another origin than the runtime page's.
class ForeignSite {
 public:
  explicit ForeignSite(std::string body) : body_(std::move(body)) {
    std::promise<void> started;
    thread_ = std::thread([this, &started] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      server_ = soup_server_new(nullptr, nullptr);
      soup_server_add_handler(
          server_, nullptr,
          +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
            const auto& body = static_cast<ForeignSite*>(data)->body_;
            soup_server_message_set_status(message, 200, nullptr);
            soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
          },
          this, nullptr);
      GInetAddress* address = g_inet_address_new_from_string("127.0.0.2");
      GSocketAddress* socket = g_inet_socket_address_new(address, 0);
      soup_server_listen(server_, socket, SoupServerListenOptions(0), nullptr);
      g_object_unref(socket);
      g_object_unref(address);
      GSList* uris = soup_server_get_uris(server_);
      if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      loop_ = g_main_loop_new(context, FALSE);
      started.set_value();
      g_main_loop_run(loop_);
      soup_server_disconnect(server_);
      g_object_unref(server_);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    started.get_future().wait();
  }
  ~ForeignSite() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.2:" + std::to_string(port_) + "/"; }

 private:
  std::string body_;
  std::thread thread_;
  SoupServer* server_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int port_ = 0;
};

// A document the runtime page embeds from another origin cannot use the node scheme, a
// record without a session name does not stop the node host, and the program still quits
// promptly on SIGTERM afterwards.
TEST(NodeProgram, ForeignDocumentsAndNamelessRecordsCannotReachOrStopTheNodeHost) {
  ForeignSite foreign(R"(<!doctype html><script>
try { webkit.messageHandlers.tarvoNode.postMessage('|q'); } catch (e) {}
fetch('tarvo-node://host/steal', {method: 'POST', body: 'x'}).then((r) => r.text())
  .then((t) => parent.postMessage('read ' + t, '*'), () => parent.postMessage('refused', '*'));
</script>)");
  const std::string runtime = std::string(R"(<!doctype html><body><script>
window.__tarvoHostReceive = () => {};
const node = (record) => webkit.messageHandlers.tarvoNode.postMessage(record);
addEventListener('message', (e) => {
  console.log('foreign ' + e.data);
  node('|q');
  setTimeout(() => fetch('tarvo-node://host/after', {method: 'POST', body: 'quit'}).then((r) => r.text())
    .then((t) => console.log('after ' + t), (e) => console.log('after error ' + e)), 500);
});
</script><iframe src=")") + foreign.url() +
                              R"("></iframe></body>)";
  PageServer server(runtime);
  Prefix prefix;
  {
    Program desktop((prefix.root / "bin/tarvo-desktop").string(),
                    {"--compositor=node", "--url=" + server.url("/index.html")},
                    {"TARVO_HOME=" + (prefix.root / "home").string()});
    const auto& seen = desktop.readUntil("[page] log after", 60s);
    EXPECT_NE(seen.find("[page] log foreign refused\n"), std::string::npos) << seen;
    const auto& answered = desktop.readUntil("quit\n", 10s);
    EXPECT_NE(answered.find("[page] log after echo POST tarvo-node://host/after quit\n"), std::string::npos)
        << "a nameless \"q\" leaves the node host running\n"
        << answered;

    kill(desktop.pid, SIGTERM);
    auto status = tarvo::test::waitForExit(desktop.pid, 15s);
    EXPECT_TRUE(status.has_value()) << "SIGTERM ends the program\n" << desktop.readUntil("", 0ms);
    if (status) desktop.pid = -1;
  }
}

// The kinds of run a page can be shown in: a window with its device model, and capture and
// serve runs without one (a capture long after the test is over).
struct Run {
  const char* name;
  std::vector<std::string> flags;
  std::vector<std::string> arguments(const fs::path& prefix) const {
    auto all = flags;
    for (auto& argument : all)
      if (argument == "picture.png") argument = (prefix / argument).string();
    return all;
  }
};

std::vector<Run> runsWithAndWithoutAModel(const std::string& compositor, const std::string& url) {
  return {
      {"window", {compositor, "--url=" + url}},
      {"capture without a model", {compositor, "--capture", "picture.png", "--capture-after", "60", "--url=" + url}},
      {"serve without a model", {compositor, "--serve", "0", "--url=" + url}},
  };
}

// An iframe of another site reaches the node scheme in none of the ways a document loads
// things: a no-cors fetch, an image (with a referrer and without one), a script and a frame of
// its own are all stopped before the host script hears of them, while the runtime page's own
// requests (a POST naming its origin, a plain GET naming only its referrer) still are answered.
// The same in every kind of run: a window with its device model, and capture and serve runs
// without one.
TEST(NodeProgram, AForeignIframesRequestsOfEveryKindNeverReachTheHostScript) {
  ForeignSite foreign(R"(<!doctype html><body><script>
const settled = (element) => new Promise((done) => { element.onload = element.onerror = done; });
(async () => {
  await fetch('tarvo-node://host/steal-no-cors', {mode: 'no-cors'}).catch(() => {});
  const image = new Image(); image.src = 'tarvo-node://host/steal-image'; await settled(image);
  const bare = new Image(); bare.referrerPolicy = 'no-referrer'; bare.src = 'tarvo-node://host/steal-bare-image';
  await settled(bare);
  const script = document.createElement('script'); script.src = 'tarvo-node://host/steal-script';
  const ran = settled(script); document.body.appendChild(script); await ran;
  // A frame whose load is stopped reports nothing: its request has left once it is in the page.
  const frame = document.createElement('iframe'); frame.src = 'tarvo-node://host/steal-frame';
  const loaded = Promise.race([settled(frame), new Promise((done) => setTimeout(done, 1000))]);
  document.body.appendChild(frame); await loaded;
  parent.postMessage('done', '*');
})();
</script></body>)");
  const std::string runtime = std::string(R"(<!doctype html><body><script>
window.__tarvoHostReceive = () => {};
const read = (url, init) => fetch(url, init).then((r) => r.text(), (e) => 'error ' + e);
addEventListener('message', async () => {
  const got = await read('tarvo-node://host/own-get');
  const posted = await read('tarvo-node://host/own', {method: 'POST', body: 'mine'});
  console.log('own ' + got + ' | ' + posted);
});
</script><iframe src=")") + foreign.url() +
                              R"("></iframe></body>)";
  PageServer server(runtime);
  for (const auto& run : runsWithAndWithoutAModel("--compositor=node", server.url("/index.html"))) {
    Prefix prefix;
    Program desktop((prefix.root / "bin/tarvo-desktop").string(), run.arguments(prefix.root),
                    {"TARVO_HOME=" + (prefix.root / "home").string()});
    const auto& output = desktop.readUntil("[page] log own", 60s);
    EXPECT_NE(output.find("[page] log own echo GET tarvo-node://host/own-get  | echo POST tarvo-node://host/own mine"),
              std::string::npos)
        << run.name << "\n"
        << output;
    EXPECT_NE(output.find("[host.mjs] request POST tarvo-node://host/own"), std::string::npos) << run.name << "\n"
                                                                                               << output;
    for (const char* kind : {"no-cors", "image", "bare-image", "script", "frame"})
      EXPECT_EQ(output.find(std::string("tarvo-node://host/steal-") + kind), std::string::npos)
          << run.name << ": " << kind << "\n"
          << output;
  }
}

// The compositor scheme of the default mode answers the runtime page's own requests and none of
// a foreign iframe's: a no-cors fetch or POST from it fails as a refused load (an answer of any
// status would resolve it), so nothing it sends reaches the realms, in every kind of run.
TEST(CompositorScheme, AnswersTheRuntimePageButNotAForeignIframe) {
  ForeignSite foreign(R"(<!doctype html><script>
const tried = (init) => fetch('tarvo-compositor://host/steal/1', {mode: 'no-cors', ...init})
  .then(() => 'answered', () => 'refused');
(async () => {
  const got = await tried({});
  const posted = await tried({method: 'POST', body: 'x'});
  parent.postMessage(got + ' ' + posted, '*');
})();
</script>)");
  const std::string runtime = std::string(R"(<!doctype html><body><script>
const own = (init) => fetch('tarvo-compositor://host/own/1', init).then(() => 'answered', () => 'refused');
addEventListener('message', async (e) => {
  console.log('own ' + await own({}) + ' ' + await own({mode: 'no-cors'}) + ', foreign ' + e.data);
});
</script><iframe src=")") + foreign.url() +
                              R"("></iframe></body>)";
  PageServer server(runtime);
  for (const auto& run : runsWithAndWithoutAModel("--compositor=native", server.url("/index.html"))) {
    Prefix prefix;
    Program desktop((prefix.root / "bin/tarvo-desktop").string(), run.arguments(prefix.root),
                    {"TARVO_HOME=" + (prefix.root / "home").string()});
    const auto& output = desktop.readUntil("[page] log own", 60s);
    EXPECT_NE(output.find("[page] log own answered answered, foreign refused refused\n"), std::string::npos)
        << run.name << "\n"
        << output;
  }
}

// Quitting never waits on Node for good: a script stuck in a system call (here opening a pipe
// that nobody writes) cannot be stopped, and the program still ends on SIGTERM once the stop's
// grace periods are over.
TEST(NodeProgram, SigtermEndsTheProgramWhileTheNodeScriptIsStuckInASystemCall) {
  Prefix prefix;
  const fs::path pipe = prefix.root / "never-written";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string page = std::string(R"(<!doctype html><body><script>
window.__tarvoHostReceive = () => {};
console.log('wedging');
fetch('tarvo-node://host/wedge', {method: 'POST', body: ')") +
                           pipe.string() + R"('});
</script></body>)";
  PageServer server(page);
  {
    Program desktop((prefix.root / "bin/tarvo-desktop").string(),
                    {"--compositor=node", "--url=" + server.url("/index.html")},
                    {"TARVO_HOME=" + (prefix.root / "home").string()});
    const auto& seen = desktop.readUntil("[page] log wedging", 60s);
    ASSERT_NE(seen.find("[page] log wedging"), std::string::npos) << seen;
    // The script has reached the pipe once a writer can open it (before it, the pipe has no
    // reader). This end stays open, so the script stays stuck, in its read now.
    int writer = -1;
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         writer < 0 && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
      writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0) << "the request never reached the script";

    kill(desktop.pid, SIGTERM);
    const std::string gaveUp = "[node] the node host did not end; quitting without it";
    const auto& output = desktop.readUntil(gaveUp, 25s);
    close(writer);
    EXPECT_NE(output.find("[node] the script did not end within 5 s; stopping it"), std::string::npos) << output;
    EXPECT_NE(output.find(gaveUp), std::string::npos) << output;
    auto status = tarvo::test::waitForExit(desktop.pid, 10s);
    EXPECT_TRUE(status.has_value()) << "SIGTERM ends the program\n" << desktop.readUntil("", 0ms);
    if (status) desktop.pid = -1;
  }
}

// A host script loads both addons from the program's libraries: their Node-API functions
// resolve in the program that hosts Node.
TEST(NodeProgram, AHostScriptLoadsBothAddons) {
  PageServer pages;
  Prefix prefix(fs::path(TARVO_NODE_TEST_FIXTURES) / "addons");
  Program desktop((prefix.root / "bin/tarvo-desktop").string(),
                  {"--compositor=node", "--url=" + pages.url("/index.html")},
                  {"TARVO_HOME=" + (prefix.root / "home").string()});
  const auto& output = desktop.readUntil("[host.mjs] font-addon", 60s);
  EXPECT_NE(output.find(R"([host.mjs] vision-addon ["aztec","code_128","code_39")"), std::string::npos) << output;
  EXPECT_NE(output.find("[host.mjs] font-addon DejaVuSans-Bold\n"), std::string::npos) << output;
  kill(desktop.pid, SIGTERM);
  auto status = tarvo::test::waitForExit(desktop.pid, 15s);
  ASSERT_TRUE(status.has_value()) << desktop.readAvailable();
  desktop.pid = -1;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << desktop.readAvailable();
}

// The build ships a host script of its own: the "node" mode works from the build folder as it
// is, its scheme answering each request (here with a 404 that says why).
TEST(NodeProgram, TheShippedHostScriptAnswersTheScheme) {
  const std::string document = R"(<!doctype html><body><script>
window.__tarvoHostReceive = () => {};
webkit.messageHandlers.tarvoNode.postMessage('s1|hello');
fetch('tarvo-node://host/anything').then((r) => r.text().then((t) => console.log('answer ' + r.status + ' ' + t)),
  (e) => console.log('answer error ' + e));
</script></body>)";
  PageServer pages(document);
  Prefix prefix;  // for its home folder only
  Program desktop(TARVO_DESKTOP_PROGRAM, {"--compositor=node", "--url=" + pages.url("/index.html")},
                  {"TARVO_HOME=" + (prefix.root / "home").string()});
  const auto& output = desktop.readUntil("[page] log answer", 60s);
  EXPECT_NE(
      output.find(
          R"([page] log answer 404 {"error":"this node host serves no route for GET tarvo-node://host/anything"})"),
      std::string::npos)
      << output;
  kill(desktop.pid, SIGTERM);
  auto status = tarvo::test::waitForExit(desktop.pid, 15s);
  EXPECT_TRUE(status.has_value()) << "the shipped script ends at the quit\n" << desktop.readAvailable();
  if (status) desktop.pid = -1;
}

// Node that will not run (here its options are refused at start) has ended before anything asks
// it to stop: the quit still ends the program, from a signal and from the harness.
TEST(NodeProgram, QuitsOnceNodeHasEnded) {
  PageServer pages;
  const std::string refused = "[node] ";
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    Prefix prefix;
    Program desktop((prefix.root / "bin/tarvo-desktop").string(),
                    {"--compositor=node", "--url=" + pages.url("/index.html")},
                    {"TARVO_HOME=" + (prefix.root / "home").string(), "NODE_OPTIONS=--tarvo-no-such-option"});
    const auto& output = desktop.readUntil("--tarvo-no-such-option", 60s);
    ASSERT_NE(output.find(refused), std::string::npos) << output;
    std::this_thread::sleep_for(500ms);  // the node host thread has ended by now
    kill(desktop.pid, signal);
    auto status = tarvo::test::waitForExit(desktop.pid, 15s);
    EXPECT_TRUE(status.has_value()) << desktop.readAvailable();
    if (status) desktop.pid = -1;
  }

  Prefix prefix;
  Program desktop(
      (prefix.root / "bin/tarvo-desktop").string(),
      {"--compositor=node", "--serve", "0", "--url=" + pages.url("/index.html")},
      {"TARVO_HOME=" + (prefix.root / "home").string(), "NODE_OPTIONS=--tarvo-no-such-option", "XDG_RUNTIME_DIR"},
      true);
  const auto& output = desktop.readUntil("harness ready on ", 60s);
  std::smatch ready;
  desktop.readUntil("\n", 5s);
  const std::string said = desktop.readUntil("--tarvo-no-such-option", 30s);
  ASSERT_TRUE(std::regex_search(said, ready, std::regex("harness ready on (\\d+)\n"))) << output;
  tarvo::test::HarnessAddress harness{std::stoi(ready[1]), tarvo::test::harnessSecretIn(prefix.root / "home/run")};
  EXPECT_EQ(tarvo::test::call(harness, "/quit"), nlohmann::json({{"ok", true}}));
  auto status = tarvo::test::waitForExit(desktop.pid, 15s);
  EXPECT_TRUE(status.has_value()) << "the harness quit ends the program\n" << desktop.readAvailable();
  if (status) desktop.pid = -1;
}

// A host script that fails, each way a script can: its pending scheme requests are answered
// with an error, the window shows what happened and the script runs again, at once the first
// time, after a growing wait while it keeps failing soon after each start.
TEST(NodeProgram, AFailedHostScriptIsAnsweredAndStartedAgain) {
  const std::string document = R"(<!doctype html><body style="margin:0;background:#fff"><script>
const post = (record) => webkit.messageHandlers.tarvoNode.postMessage('s1|' + record);
window.__tarvoHostReceive = (d) => d.forEach((m) => {
  console.log('toPage ' + m);
  if (m.endsWith('stays')) return;
  fetch('tarvo-node://host/held').then((r) => console.log('held answered ' + r.status),
    () => console.log('held failed'));
  setTimeout(() => post('fail'), 300);
});
post('hello');
</script></body>)";
  PageServer pages(document);
  Prefix prefix(fs::path(TARVO_NODE_TEST_FIXTURES) / "failing");
  Program desktop((prefix.root / "bin/tarvo-desktop").string(),
                  {"--compositor=node", "--url=" + pages.url("/index.html")},
                  {"TARVO_HOME=" + (prefix.root / "home").string()});
  // The window says so: a notice plate over the white page.
  desktop.readUntil("[page] log toPage run 1 throws", 60s);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  auto window = shownWindow(display);
  ASSERT_TRUE(window.has_value());
  // The window's own edges hold a few such greys.
  const int before = platePixels(display, *window);
  EXPECT_LT(before, 1000) << "no notice before the failure";
  desktop.readUntil("thrown on purpose", 30s);
  int plate = 0;
  for (int attempt = 0; attempt < 50 && plate < before + 3000; ++attempt) {
    std::this_thread::sleep_for(100ms);
    if (auto shown = shownWindow(display)) plate = platePixels(display, *shown);
  }
  XCloseDisplay(display);
  EXPECT_GE(plate, before + 3000) << "the failure is shown over the page";
  const auto& output = desktop.readUntil("[page] log toPage run 4 stays", 90s);
  for (const char* line : {
           "[node] the host script failed: Error: thrown on purpose; starting it again in 0 ms\n",
           "[node] the host script failed: Error: rejected on purpose; starting it again in 250 ms\n",
           "[node] the host script called process.exit(3); starting it again in 500 ms\n",
           "[page] log toPage run 1 throws\n",
           "[page] log toPage run 2 rejects\n",
           "[page] log toPage run 3 exits\n",
           "[page] log toPage run 4 stays\n",
       })
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  size_t failed = 0;
  for (size_t at = output.find("[page] log held failed"); at != std::string::npos;
       at = output.find("[page] log held failed", at + 1))
    ++failed;
  EXPECT_EQ(failed, 3u) << "each failure answers the request it held\n" << output;
  EXPECT_EQ(output.find("held answered"), std::string::npos) << output;

  kill(desktop.pid, SIGTERM);
  auto status = tarvo::test::waitForExit(desktop.pid, 15s);
  EXPECT_TRUE(status.has_value()) << desktop.readAvailable();
  if (status) desktop.pid = -1;
}

// A host script that does not parse fails at every start: each start waits longer, the program
// stays up, and it quits while it waits.
TEST(NodeProgram, AHostScriptThatDoesNotParseIsRetriedWithAGrowingWait) {
  PageServer pages;
  Prefix prefix(fs::path(TARVO_NODE_TEST_FIXTURES) / "broken");
  Program desktop((prefix.root / "bin/tarvo-desktop").string(),
                  {"--compositor=node", "--url=" + pages.url("/index.html")},
                  {"TARVO_HOME=" + (prefix.root / "home").string()});
  const auto& output = desktop.readUntil("starting it again in 1000 ms", 60s);
  for (const char* wait : {"0", "250", "500", "1000"})
    EXPECT_NE(output.find(std::string("[node] the host script failed: SyntaxError: missing ) after argument list; "
                                      "starting it again in ") +
                          wait + " ms\n"),
              std::string::npos)
        << output;
  kill(desktop.pid, SIGTERM);
  auto status = tarvo::test::waitForExit(desktop.pid, 15s);
  EXPECT_TRUE(status.has_value()) << desktop.readAvailable();
  if (status) desktop.pid = -1;
}

// The node host runs in the program's own process: a script that grabs memory without end,
// outside its heap (Buffers) or on it, is ended at the bound and started again, and the program
// goes on.
TEST(NodeProgram, AHostScriptPastItsMemoryBoundIsEndedAndTheProgramGoesOn) {
  const std::string document = R"(<!doctype html><body><script>
const post = (record) => webkit.messageHandlers.tarvoNode.postMessage('s1|' + record);
window.__tarvoHostReceive = (d) => d.forEach((m) => {
  console.log('toPage ' + m);
  const grab = m.split(' ')[2];
  if (grab !== 'stays') setTimeout(() => post(grab), 200);
});
post('hello');
</script></body>)";
  PageServer pages(document);
  Prefix prefix(fs::path(TARVO_NODE_TEST_FIXTURES) / "memory");
  Program desktop((prefix.root / "bin/tarvo-desktop").string(),
                  {"--compositor=node", "--url=" + pages.url("/index.html")},
                  {"TARVO_HOME=" + (prefix.root / "home").string(), "TARVO_PAGE_MEMORY_MB=320"});
  const auto& output = desktop.readUntil("[page] log toPage run 3 stays", 120s);
  EXPECT_NE(output.find("[page] log toPage run 3 stays\n"), std::string::npos) << output;
  const std::regex ended(R"(\[node\] the host script used (\d+) MB of memory, more than its bound of 320 MB; )"
                         R"(starting it again in (\d+) ms\n)");
  std::vector<int> used;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), ended); it != std::sregex_iterator(); ++it)
    used.push_back(std::stoi((*it)[1]));
  ASSERT_EQ(used.size(), 2u) << "the Buffers, then the heap\n" << output;
  for (int mb : used) {
    EXPECT_GT(mb, 320);
    EXPECT_LT(mb, 320 + 200) << "ended soon after the bound";
  }
  kill(desktop.pid, SIGTERM);
  auto status = tarvo::test::waitForExit(desktop.pid, 15s);
  EXPECT_TRUE(status.has_value()) << desktop.readAvailable();
  if (status) desktop.pid = -1;
}

}  // namespace
