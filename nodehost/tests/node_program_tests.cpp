// The built tarvo-desktop in the "node" compositor mode under Xvfb, run from a prefix whose
// share/tarvo/node holds the test host script: a page posts records and fetches from the
// node scheme, the script answers both, a picture the page posts shows over it in the window,
// and the script's frame link ticks at the display rate with one call outstanding at most.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "../../platform/web/tests/LoopbackServer.h"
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

// The page server on a main context of its own thread.
class PageServer {
public:
    PageServer()
    {
        std::promise<void> started;
        thread_ = std::thread([this, &started] {
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            server_ = std::make_unique<LoopbackServer>(
                std::map<std::string, LoopbackServer::Document> {{"/index.html", {"text/html", page}}});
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
    ~PageServer()
    {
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
    Prefix()
    {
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
        fs::create_directory_symlink(TARVO_NODE_PROGRAM_FIXTURES, root / "share/tarvo/node");
        fs::create_directories(root / "home");
    }
    ~Prefix()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

::Window shownWindow(Display* display)
{
    ::Window root, parent, *children = nullptr, found = 0;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
            && !attributes.override_redirect && attributes.width > 100 && attributes.height > 100)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

// Pixels of the window that are exactly the picture's red.
int redPixels(Display* display, ::Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return 0;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    int red = 0;
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            red += (XGetPixel(image, x, y) & 0xFFFFFF) == 0xFF0000;
    XDestroyImage(image);
    return red;
}

int number(const std::string& output, const std::string& pattern)
{
    std::smatch match;
    return std::regex_search(output, match, std::regex(pattern)) ? std::stoi(match[1]) : -1;
}

TEST(NodeProgram, PageRecordsSchemeSurfacesAndFrameLink)
{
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
        << "a released surface handle is refused\n" << layer;

    const auto& output = desktop.readUntil("after block", 30s);
    int rate = number(output, R"(\[host.mjs\] rate (\d+))");
    EXPECT_GE(rate, 30) << output;
    EXPECT_LE(rate, 75) << output;
    const auto& burst = desktop.readUntil(" then ", 10s);
    int afterBlock = number(burst, R"(after block (\d+))");
    EXPECT_GE(afterBlock, 1) << "the tick during the busy time is delivered\n" << burst;
    EXPECT_LE(afterBlock, 1 + (50 * rate + 999) / 1000 + 1)
        << "ticks during the busy time coalesce into one call\n" << burst;
}

// The page's picture record drives a surface over it, placed and clipped by its layout.
TEST(NodeProgram, APagePictureShowsOverThePage)
{
    PageServer pages;
    Prefix prefix;
    Program desktop((prefix.root / "bin/tarvo-desktop").string(),
        {"--compositor=node", "--url=" + pages.url("/index.html")}, {"TARVO_HOME=" + (prefix.root / "home").string()});
    desktop.readUntil("[host.mjs] rate", 60s);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    int red = 0;
    for (int attempt = 0; attempt < 100 && red < 80 * 50; ++attempt) {
        std::this_thread::sleep_for(100ms);
        if (::Window window = shownWindow(display))
            red = redPixels(display, window);
    }
    XCloseDisplay(display);
    EXPECT_GE(red, 80 * 50) << "the picture's surface is shown over the page";
    EXPECT_LE(red, 82 * 52) << "and only where its layout and clip put it";
}

} // namespace
