// The companion window on a display: the page and its seed, a capture to PNG, and the error page
// when nobody listens at the origin.

#include "tarvo/desktop/companion/varnette_window.h"

#include "../../../platform/web/tests/LoopbackServer.h"
#include "../../../platform/web/tests/MainLoop.h"

#include <gtest/gtest.h>

// After the test framework: the X headers define macros that clash with it.
#include "../../host/tests/x11_pointer.h"
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using web::testing::LoopbackServer;
using web::testing::runUntil;

// A loopback port nobody listens on: bound, read and let go.
int closedPort() {
  // The port is left at zero, so the kernel picks a free one at bind time and getsockname() reads
  // back which. The socket is never set to listen, and once it is closed a connection to that port
  // is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Fixture for tests that drive a real window through the GTK main loop. Waiting goes through
// runUntil(), which takes a condition and a time limit, because loads, scripts and timers finish
// while the loop runs.
class VarnetteWindowTest : public ::testing::Test {
 protected:
  int terminations = 0;

  // Without a display the test stops here with a hint instead of failing later in window creation.
  void SetUp() override { ASSERT_TRUE(gtk_init_check()) << "run under tools/with-xvfb"; }

  std::shared_ptr<VarnetteWindow> open(const std::string& url, std::optional<std::string> env = std::nullopt) {
    VarnetteWindow::Setup setup;
    setup.terminate = [this] { ++terminations; };
    setup.resources = TARVO_BUILD_DIR "/share/tarvo";
    // The test's address goes in as the load URL, which outranks the mode, so setting the mode to
    // "dev" changes the error page's wording but not the address loaded.
    setup.environment = {std::move(env), url, std::nullopt};
    setup.version = "1.2.3";
    return VarnetteWindow::open(std::move(setup));
  }

  // Matches by prefix because the error page's address carries a long query; "file:" is enough to
  // recognise it. The view must also have stopped loading, so its scripts have had their chance to
  // run.
  static bool waitForLoad(VarnetteWindow& window, const std::string& prefix) {
    return runUntil(
        [&] {
          const char* uri = webkit_web_view_get_uri(window.webView());
          return uri && std::string(uri).starts_with(prefix) && !webkit_web_view_is_loading(window.webView());
        },
        30s);
  }

  static std::string readText(VarnetteWindow& window, const std::string& script) {
    // Marks a result that has not arrived. A script must therefore not return this very word, or
    // the wait below would run to its limit.
    std::string text = "unread";
    webkit_web_view_evaluate_javascript(
        window.webView(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer out) {
          // A script that throws gives no value, and the caller then sees an empty string.
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          char* raw = value ? jsc_value_to_string(value) : nullptr;
          *static_cast<std::string*>(out) = raw ? raw : "";
          g_free(raw);
          if (value) g_object_unref(value);
        },
        &text);
    EXPECT_TRUE(runUntil([&] { return text != "unread"; }, 10s));
    return text;
  }
};

// Follows one window through its life, so the steps depend on their order: seed and title, then
// the menu, and the close last because it releases the web view.
TEST_F(VarnetteWindowTest, LoadsTheIDEWithItsSeedAndTakesItsTitle) {
  LoopbackServer server(
      {{"/open", {"text/html", "<title>IDE home</title><body style='background:#2060c0'>IDE</body>"}}});
  auto window = open(server.url("/open"));
  // The title from the environment is there before the page has had time to set its own.
  EXPECT_STREQ(gtk_window_get_title(window->window()), "varnette");
  ASSERT_TRUE(waitForLoad(*window, server.url("/open")));
  EXPECT_EQ(readText(*window, "JSON.stringify(globalThis.tarvoVarnetteSeed)"), "{\"version\":\"1.2.3\"}");
  ASSERT_TRUE(runUntil([&] { return std::string(gtk_window_get_title(window->window())) == "IDE home"; }, 10s));
  // An empty page title keeps the window's.
  readText(*window, "document.title = ''; 'ok'");
  // Shows that titleChanged() passes over an empty title.
  EXPECT_STREQ(gtk_window_get_title(window->window()), "IDE home");
  EXPECT_FALSE(window->buttonsShown()) << "the buttons wait for the pointer";

  // Its own application menu: the View items act on the page, Quit ends the application.
  ASSERT_TRUE(window->menu());
  std::vector<std::string> menus;
  for (const auto& item : window->menu()->root().items) menus.push_back(item.title);
  EXPECT_EQ(menus, (std::vector<std::string>{"Varnette", "Edit", "View", "Window"}));
  // The mark lives in the current document's global object, so its disappearance proves that
  // Reload really loaded a new one.
  readText(*window, "window.marked = true; 'ok'");
  ASSERT_TRUE(window->menu()->activate({"View", "Reload"}));
  ASSERT_TRUE(runUntil([&] { return readText(*window, "String(window.marked)") == "undefined"; }, 10s))
      << "a reload starts a fresh document";
  // Quit calls the setup's terminate callback and leaves the window open, which is why the close
  // can still be tested below.
  EXPECT_TRUE(window->menu()->activate({"Varnette", "Quit Varnette"}));
  EXPECT_EQ(terminations, 1);

  bool closed = false;
  window->setClosed([&] { closed = true; });
  gtk_window_close(window->window());
  // Checked without running the main loop: the close request and the closed callback happen inside
  // gtk_window_close().
  EXPECT_TRUE(closed);
  // The shared pointer still holds the object here, but its web view was released by the close.
  EXPECT_EQ(window->webView(), nullptr);
}

TEST_F(VarnetteWindowTest, WindowButtonsShowOnlyWhileThePointerIsInTheirCorner) {
  LoopbackServer server({{"/open", {"text/html", "<body>IDE</body>"}}});
  auto window = open(server.url("/open"));
  ASSERT_TRUE(waitForLoad(*window, server.url("/open")));
  GtkWidget* view = GTK_WIDGET(window->webView());
  // The pointer is moved relative to the view, so the view has to be on screen first.
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(view); }, 10s));
  EXPECT_FALSE(window->buttonsShown());
  struct Step {
    double x, y;
    bool shown;
  };
  // Goes in and out twice. The last two points test the edge: x 80 lies inside the 84 wide corner
  // and x 90 outside it, though both are within its height.
  const Step steps[] = {{40, 16, true}, {300, 300, false}, {80, 28, true}, {90, 16, false}};
  for (const auto& step : steps) {
    ASSERT_TRUE(test::movePointerTo(view, step.x, step.y));
    EXPECT_TRUE(runUntil([&] { return window->buttonsShown() == step.shown; }, 5s)) << step.x << "," << step.y;
  }
}

TEST_F(VarnetteWindowTest, CapturesTheCommittedDocumentToPNG) {
  LoopbackServer server({{"/open", {"text/html", "<body style='background:#2060c0;margin:0'>IDE</body>"}}});
  auto window = open(server.url("/open"));
  char folder[] = "/tmp/varnette-capture-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  std::filesystem::path path = std::filesystem::path(folder) / "ide.png";
  std::optional<bool> written;
  // Called right after open() without waiting for the load, so the delay may end before or after
  // the commit; the capture has to succeed either way.
  window->capture(path, 0.5, [&](bool ok) { written = ok; });
  ASSERT_TRUE(runUntil([&] { return written.has_value(); }, 30s));
  EXPECT_TRUE(*written);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
  // The window's minimum size is 640 by 480, so the picture may be larger on a bigger screen but
  // not smaller.
  EXPECT_GE(image.width, 640u);
  EXPECT_GE(image.height, 480u);
  // The size is computed with the format found in the file, and the format is then set to RGBA,
  // four bytes a pixel, which the index below relies on.
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  // The page's colour, from the middle of the picture.
  size_t middle = (size_t(image.height / 2) * image.width + image.width / 2) * 4;
  // Red, green and blue follow one another from the index, matching #2060c0. In a 1240 by 760
  // picture the middle pixel is 380 * 1240 + 620 = 471820, so its bytes start at 1887280. The
  // margin of 8 allows for small colour differences in drawing.
  EXPECT_NEAR(pixels[middle], 0x20, 8);
  EXPECT_NEAR(pixels[middle + 1], 0x60, 8);
  EXPECT_NEAR(pixels[middle + 2], 0xc0, 8);
  std::filesystem::remove_all(folder);
}

// Covers the whole path from a refused connection to the text on the error page, in both modes.
// The hint and title differ by mode while the detail stays the same.
TEST_F(VarnetteWindowTest, AnUnreachableOriginShowsTheErrorPage) {
  std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/open";
  struct Case {
    std::optional<std::string> env;
    const char* title;
    const char* hint;
  };
  const Case cases[] = {
      {std::nullopt, "Varnette unreachable", "Check your connection, then quit and reopen this window."},
      {"dev", "Dev server not found", "Start it with bun dev, then quit and reopen this window."},
  };
  for (const auto& c : cases) {
    auto window = open(url, c.env);
    ASSERT_TRUE(waitForLoad(*window, "file:")) << c.title;
    // Read from the page's elements, not its address, so the page's own script must have placed
    // the query items.
    EXPECT_EQ(readText(*window, "document.getElementById('title').textContent"), c.title);
    EXPECT_EQ(readText(*window, "document.getElementById('detail').textContent"), "Connection refused \u2014 " + url);
    EXPECT_EQ(readText(*window, "document.getElementById('hint').textContent"), c.hint);
    EXPECT_EQ(readText(*window, "new URLSearchParams(location.search).get('variant')"), "window");
  }
}

// With a capture pending, a failed load reports false and ends there. The refusal may come before
// or after the short delay, and both ways lead to the same result.
TEST_F(VarnetteWindowTest, ACaptureOfAnUnreachableOriginFails) {
  auto window = open("http://127.0.0.1:" + std::to_string(closedPort()) + "/open");
  std::optional<bool> written;
  window->capture("/tmp/never-written-varnette.png", 0.2, [&](bool ok) { written = ok; });
  ASSERT_TRUE(runUntil([&] { return written.has_value(); }, 30s));
  EXPECT_FALSE(*written);
  EXPECT_FALSE(std::filesystem::exists("/tmp/never-written-varnette.png"));
  // The failure ended the capture: the window shows no error page either.
  const char* uri = webkit_web_view_get_uri(window->webView());
  EXPECT_FALSE(uri && std::string(uri).starts_with("file:"));
}

}  // namespace
}  // namespace tarvo
