// Embedded web views on a real page web view under Xvfb: the page attaches a native document
// over its placeholder iframe, places and masks it, captures it composited, drives it with
// pointer events, hears its load results and exchanges messages with it, then detaches it.

#include "tarvo/product/bridge/bridge_web_page.h"
#include "tarvo/product/webviews/web_view_binding.h"
#include "tarvo/product/webviews/web_view_host.h"
#include "app/GObjectPtr.h"
#include "web/JscJson.h"
#include "../../../platform/web/tests/LoopbackServer.h"
#include "../../../platform/web/tests/MainLoop.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::webviews {
namespace {

using web::testing::LoopbackServer;
using web::testing::runUntil;
using nlohmann::json;

// A click or message lands in one of these window arrays, so the C++ side can poll for it with a
// script instead of needing a callback. host() turns a rejected promise into {error: text} and a
// fulfilled one into {result: value}, which makes both outcomes plain JSON that a test can
// compare. The box of frame-a, 200 by 160 at (50, 40), is repeated by hand in placeA() and in the
// masks, so a change here has to be made there too.
constexpr const char* pageHTML = R"HTML(<!doctype html>
<html><body style="margin:0;background:rgb(200,0,0)">
<iframe name="frame-a" data-tarvo-webview="a"
  style="position:absolute;left:50px;top:40px;width:200px;height:160px;border:0"></iframe>
<iframe name="frame-b" data-tarvo-webview="b"
  style="position:absolute;left:300px;top:40px;width:100px;height:100px;border:0"></iframe>
<iframe name="plain" src="/sub" style="position:absolute;left:500px;top:40px;width:50px;height:50px;border:0"></iframe>
<script>
  window.loads = [];
  window.messages = [];
  window.placeholderLoads = {};
  window.schemes = [];
  addEventListener('tarvo-webview-load', (e) => loads.push(e.detail));
  addEventListener('tarvo-webview-scheme', (e) => schemes.push(e.detail));
  document.querySelectorAll('iframe[data-tarvo-webview]').forEach((frame) => frame.addEventListener('load',
    () => { placeholderLoads[frame.name] = (placeholderLoads[frame.name] || 0) + 1; }));
  addEventListener('message', (e) => {
    const frame = [...document.querySelectorAll('iframe')].find((f) => f.contentWindow === e.source);
    messages.push({from: frame ? frame.name : null, data: e.data});
  });
  window.host = async (method, value) => {
    try { return {result: await webkit.messageHandlers.tarvoWebViewHost.postMessage({method, value})}; }
    catch (error) { return {error: error.message}; }
  };
</script></body></html>)HTML";

// The body is plain blue against the red page, so one pixel tells which of the two is on top. It
// is 2000 pixels high, far more than any size the tests place it at, which leaves room to scroll.
// Clicks keep isTrusted because that is what separates scripted clicks from native input.
constexpr const char* childHTML = R"HTML(<!doctype html>
<html><body style="margin:0;background:rgb(0,0,255);height:2000px">
<script>
  window.clicks = [];
  window.received = [];
  addEventListener('click', (e) => clicks.push({x: e.clientX, y: e.clientY, trusted: e.isTrusted}));
  addEventListener('message', (e) => received.push(e.data));
</script></body></html>)HTML";

// A same-origin frame that is not the main frame: the host must not trust it.
constexpr const char* subHTML = R"HTML(<!doctype html><script>
  window.ask = async (method, value) => {
    try { return {result: await webkit.messageHandlers.tarvoWebViewHost.postMessage({method, value})}; }
    catch (error) { return {error: error.message}; }
  };
</script>)HTML";

// Runs `body` as the body of an async function in the view's main frame and waits for it by
// running the main loop. The body therefore needs its own `return` to give a value and may use
// `await`. A script error or a timeout is recorded as a test failure with the body as its message,
// and the result is then a null json.
json call(WebKitWebView* view, const std::string& body) {
  // Shared with the callback, which may come after a timeout.
  struct Call {
    // Set last in the callback, after value or error, so that the waiting loop never sees a
    // half-filled result.
    bool done = false;
    json value;
    std::string error;
  };
  auto call = std::make_shared<Call>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // The callback owns the heap copy of the shared pointer made at the bottom of the call.
        // Wrapping it here frees it on return, while the Call itself lives on as long as the
        // waiting side still holds it.
        std::unique_ptr<std::shared_ptr<Call>> held(static_cast<std::shared_ptr<Call>*>(data));
        auto& call = **held;
        GError* error = nullptr;
        // Either a value or an error comes back, and each is owned here: the value is converted
        // and released, the error's text copied and freed.
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          call.value = web::toJson(value);
          g_object_unref(value);
        }
        if (error) {
          call.error = error->message;
          g_error_free(error);
        }
        call.done = true;
      },
      new std::shared_ptr<Call>(call));
  // Both checks are EXPECT, not ASSERT, because the function has to return a json in any case.
  EXPECT_TRUE(runUntil([&] { return call->done; }, std::chrono::seconds(30))) << body;
  EXPECT_EQ(call->error, "") << body;
  return call->value;
}

// Goes through the page's own host() script, so a request takes the same path as one made by the
// page. dump() gives text that is also a JavaScript literal: a detach of "a" becomes return await
// host("webview-host", {"instanceId":"a","kind":"detach"}); with the quoting and escaping done by
// the JSON library.
json host(WebKitWebView* page, const std::string& method, const json& value) {
  return call(page, "return await host(" + json(method).dump() + ", " + value.dump() + ");");
}

// A loopback port nothing listens on: one the system just gave out and that is closed again.
int closedPort() {
  auto socket = app::GObjectPtr<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
  auto loopback = app::GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto any = app::GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  // Port 0 asks the system to pick a free port.
  g_socket_bind(socket.get(), any.get(), FALSE, nullptr);
  // The port picked is known only after the bind and can be read only while the socket is open, so
  // this stands between bind and close. Without an address the function returns 0.
  auto bound = app::GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket.get(), nullptr));
  g_socket_close(socket.get(), nullptr);
  return bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get())) : 0;
}

// Serves "/headers": a page that keeps the request's X-Tarvo-Test header in window.seen.
class HeaderEchoServer {
 public:
  HeaderEchoServer() : server_(app::GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr))) {
    soup_server_add_handler(
        server_.get(), "/headers",
        +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
          // A missing header is turned into an empty string below, so window.seen is a string in
          // both cases and a test can tell "not sent" from "page not loaded".
          const char* seen =
              soup_message_headers_get_one(soup_server_message_get_request_headers(message), "X-Tarvo-Test");
          std::string body = "<!doctype html><script>window.seen = " + json(seen ? seen : "").dump() + ";</script>";
          // `body` is a local, so the response has to take a copy of its bytes: they are sent
          // after this handler has returned.
          soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
          soup_server_message_set_status(message, 200, nullptr);
        },
        nullptr, nullptr);
    soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    // Listening on port 0 leaves the choice to the system, so the port is read back from the
    // server's address list, after the listen call. The list and its entries belong to the caller
    // and are freed together.
    GSList* uris = soup_server_get_uris(server_.get());
    port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/headers"; }

 private:
  app::GObjectPtr<SoupServer> server_;
  int port_ = 0;
};

// Holds the colour channels as 0 to 255 without alpha, and compares them exactly.
struct Pixel {
  int r, g, b;
  bool operator==(const Pixel&) const = default;
};

// Lets a failed EXPECT_EQ print the two colours in readable form instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "rgb(" << p.r << "," << p.g << "," << p.b << ")";
}

// Decodes the data URL of a capture into an image surface that it owns. Call ok() before the size
// or pixel getters: on input that is not a PNG data URL there is no surface for them to read.
class Png {
 public:
  explicit Png(const std::string& dataURL) {
    const std::string prefix = "data:image/png;base64,";
    // Leaves surface_ null, which ok() reports as a failure.
    if (dataURL.rfind(prefix, 0) != 0) return;
    gsize size = 0;
    guchar* decoded = g_base64_decode(dataURL.c_str() + prefix.size(), &size);
    bytes_.assign(reinterpret_cast<char*>(decoded), size);
    g_free(decoded);
    // Cairo asks for the image in pieces through this callback. bytes_ holds the decoded file and
    // read_ says how far it has been handed out.
    surface_ = cairo_image_surface_create_from_png_stream(
        +[](void* closure, unsigned char* data, unsigned int length) {
          auto* self = static_cast<Png*>(closure);
          // A truncated file ends here with a read error instead of a copy past the end of bytes_.
          // The error ends up in the surface's status, where ok() finds it.
          if (self->read_ + length > self->bytes_.size()) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(data, self->bytes_.data() + self->read_, length);
          self->read_ += length;
          return CAIRO_STATUS_SUCCESS;
        },
        this);
  }
  ~Png() {
    if (surface_) cairo_surface_destroy(surface_);
  }
  // Cairo returns a surface in an error state, not a null pointer, when decoding fails, so the
  // pointer alone proves nothing.
  bool ok() const { return surface_ && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  // Coordinates are image pixels from the top left and are not range-checked. Rows are found by
  // the stride, which may be larger than 4 * width. A pixel is one 32-bit word in the machine's
  // byte order with alpha on top, so 0xff0000ff gives r 0, g 0, b 255.
  Pixel at(int x, int y) const {
    const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t argb;
    std::memcpy(&argb, row + 4 * x, 4);
    return {int((argb >> 16) & 0xff), int((argb >> 8) & 0xff), int(argb & 0xff)};
  }

 private:
  std::string bytes_;
  std::size_t read_ = 0;
  cairo_surface_t* surface_ = nullptr;
};

// These two have to match the background colours written in pageHTML and childHTML.
constexpr Pixel pageColour{200, 0, 0};
constexpr Pixel childColour{0, 0, 255};

// Each test gets a fresh window, page and server, with the page loaded and the host attached but
// no document bound yet. Tests send requests through the page's script and check the outcome from
// three sides: the reply, the page's or document's window variables, and the host's bindings.
class EmbeddedWebViews : public testing::Test {
 protected:
  // Runs once, before the first web view of the suite exists. The default web context is shared by
  // the views of all tests.
  static void SetUpTestSuite() {
    gtk_init();
    loadWebProcessExtensions(webkit_web_context_get_default(),
                             std::filesystem::path(TARVO_LIB_DIR) / "web-process-extensions");
  }

  void SetUp() override {
    WebKitUserContentManager* userContent = webkit_user_content_manager_new();
    // The script handler goes onto the content manager before the page is made from it, so it is
    // there when the first document loads.
    installWebViewHost(userContent, std::filesystem::path(TARVO_FRAME_SCRIPT));
    page = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", userContent, nullptr));
    // The page holds its own reference to the content manager.
    g_object_unref(userContent);
    // A new widget's reference is floating. Sinking it gives the fixture a reference of its own,
    // so `page` stays valid after the window is destroyed and TearDown() has to release it.
    g_object_ref_sink(page);
    // The page's own navigations: the host takes those of its placeholder frames.
    g_signal_connect(page, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean {
                       // FALSE leaves the decision to WebKit's default, here for new windows and
                       // responses and below for navigations the host does not claim, such as the
                       // page's own load.
                       if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                       auto* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       if (!webViewHostClaimsNavigation(view, action)) return FALSE;
                       // A claimed navigation belongs to the host's native document, so the frame
                       // must not load the address as well. TRUE tells WebKit that the decision
                       // has been taken.
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }),
                     nullptr);
    window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 640, 360);
    // The page is put into the overlay before the host is attached to it, so the page already has
    // its parent at that moment.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(page));
    gtk_window_set_child(window, overlay);
    attachWebViewHost(page);
    gtk_window_present(window);
    bool loaded = false;
    // The handler writes through a pointer to the local `loaded`, which is why it is disconnected
    // further down, before this function returns. A later load of the page would otherwise write
    // to a dead stack slot.
    g_signal_connect(page, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(page, server.url("/page").c_str());
    ASSERT_TRUE(runUntil([&] { return loaded; }));
    // The address of `loaded` serves as the key, so just the handler above is removed and the
    // decide-policy one stays.
    g_signal_handlers_disconnect_matched(page, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loaded);
  }

  // Destroying the window takes the page out of its widget tree; the fixture's own reference,
  // taken in SetUp(), goes last.
  void TearDown() override {
    gtk_window_destroy(window);
    g_object_unref(page);
  }

  // Valid once SetUp() has attached the host, since the pointer is not checked.
  TarvoWebViewHost& webHost() { return *webViewHostOf(page); }

  // Attaches instance `id` on its placeholder and lets the placeholder navigate to `path`.
  void attachAndLoad(const std::string& id, const std::string& frameName, const std::string& path) {
    // The same address goes into the attach and into the frame's src, as the host is told
    // beforehand which source the placeholder will show.
    const std::string url = server.url(path);
    json reply =
        host(page, "webview-host", {{"kind", "attach"}, {"instanceId", id}, {"frameName", frameName}, {"url", url}});
    ASSERT_EQ(reply, (json{{"result", nullptr}}));
    // The reply alone does not prove a binding: an attach that found no matching placeholder gets
    // the same null result.
    ASSERT_TRUE(webHost().bound(id));
    // Both counters are read before src is set, so that only events of this navigation count. With
    // one earlier load on the page, for example, the wait ends at the second.
    const auto before = call(page, "return loads.length;").get<int>();
    const std::string finished = "return placeholderLoads[" + json(frameName).dump() + "] || 0;";
    const auto finishedBefore = call(page, finished).get<int>();
    call(page, "document.querySelector('iframe[name=" + frameName + "]').src = " + json(url).dump() + "; return 0;");
    // The load result comes with the response; the placeholder's load event once the document finished.
    ASSERT_TRUE(runUntil([&] { return call(page, "return loads.length;").get<int>() > before; }));
    ASSERT_TRUE(runUntil([&] { return call(page, finished).get<int>() > finishedBefore; }));
  }

  // Places instance "a" exactly over its placeholder and clips it to the same box. The layout size
  // equals the box, so the zoom is 200 / 200 = 1 and a page point (x, y) is the document point (x
  // - 50, y - 40), which the pointer tests rely on.
  json placeA(const json& masks) {
    json box{{"x", 50}, {"y", 40}, {"width", 200}, {"height", 160}};
    return host(page, "webview-geometry",
                {{"views",
                  {{{"instanceId", "a"},
                    {"rect", box},
                    {"clip", box},
                    {"width", 200},
                    {"height", 160},
                    {"opacity", 1},
                    {"masks", masks},
                    {"visible", true}}}}});
  }

  // For bound instances only: binding() returns null for others. The pointer is borrowed and ends
  // with the binding.
  WebKitWebView* document(const std::string& id) { return webHost().binding(id)->document.get(); }

  // The document's web process lays it out at its placed size some time after the geometry:
  // input and snapshots before that would meet the old 1 × 1 view.
  void waitForLayout(const std::string& id, int width, int height) {
    // innerWidth counts CSS pixels, so the check fits documents at zoom 1. At zoom 2 a view 200
    // wide would report 100.
    const std::string check =
        "return innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height) + ";";
    ASSERT_TRUE(runUntil([&] { return call(document(id), check).get<bool>(); }, std::chrono::seconds(20)));
  }

  // Paths missing from this table are answered with 404, which the load result test makes use of.
  LoopbackServer server{{
      {"/page", {"text/html", pageHTML}},
      {"/child", {"text/html", childHTML}},
      {"/sub", {"text/html", subHTML}},
  }};
  GtkWindow* window = nullptr;
  WebKitWebView* page = nullptr;
};

TEST_F(EmbeddedWebViews, AttachesAndCapturesTheDocumentInsideItsRoundedMask) {
  attachAndLoad("a", "frame-a", "/child");
  // Reads the last entry, the one attachAndLoad() has just waited for.
  EXPECT_EQ(
      call(page, "return loads[loads.length - 1];"),
      (json{
          {"frameName", "frame-a"}, {"instanceId", "a"}, {"url", server.url("/child")}, {"result", {{"kind", "ok"}}}}));
  // The mask covers the whole box and has a single radius, which holds for all corners: the test
  // looks at two opposite ones.
  json mask{{"rect", {{"x", 50}, {"y", 40}, {"width", 200}, {"height", 160}}}, {"radii", {40}}};
  ASSERT_EQ(placeA(json::array({mask})), (json{{"result", nullptr}}));
  waitForLayout("a", 200, 160);

  json reply = host(
      page, "capture-browser-composite",
      {{"rect", {{"x", 50}, {"y", 40}, {"width", 200}, {"height", 160}}}, {"outputWidth", 200}, {"outputHeight", 160}});
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  const json& result = reply["result"];
  // The captured image is one pixel larger than the request on each side, so the asked rectangle
  // starts at (1, 1) and the size is 200 + 2 by 160 + 2.
  EXPECT_EQ(result["originX"], 1);
  EXPECT_EQ(result["originY"], 1);
  Png png(result["dataUrl"].get<std::string>());
  ASSERT_TRUE(png.ok());
  ASSERT_EQ(png.width(), 202);
  ASSERT_EQ(png.height(), 162);
  const int ox = 1, oy = 1;
  EXPECT_EQ(png.at(ox + 100, oy + 80), childColour);  // the middle
  EXPECT_EQ(png.at(ox + 100, oy + 2), childColour);   // top edge, between the corners
  // The corner's circle has its centre at (40, 40) and radius 40. From there (3, 3) is about 52
  // away, so it lies outside the curve; for (196, 156) the centre is (160, 120) and the distance
  // about 51. The point (100, 2) lies on the straight part of the edge.
  EXPECT_EQ(png.at(ox + 3, oy + 3), pageColour);      // cut away by the top-left corner
  EXPECT_EQ(png.at(ox + 196, oy + 156), pageColour);  // and by the bottom-right one
  EXPECT_EQ(png.at(0, 0), pageColour);                // the grown border is the page's
}

TEST_F(EmbeddedWebViews, ATapOfThePointerClicksTheDocumentAtItsPoint) {
  attachAndLoad("a", "frame-a", "/child");
  ASSERT_EQ(placeA(json::array()), (json{{"result", nullptr}}));
  // The page point (150, 120) less the view's origin (50, 40) gives the click at (100, 80)
  // expected below.
  EXPECT_EQ(host(page, "browser-pointer", {{"phase", "down"}, {"x", 150}, {"y", 120}, {"pointerId", 1}}),
            (json{{"result", nullptr}}));
  // A pointer id can be down only once. The refusal leaves the first press intact, as the release
  // that follows still makes a click.
  EXPECT_EQ(host(page, "browser-pointer", {{"phase", "down"}, {"x", 150}, {"y", 120}, {"pointerId", 1}}),
            (json{{"error", "browser pointer already down"}}));
  EXPECT_EQ(host(page, "browser-pointer", {{"phase", "up"}, {"x", 150}, {"y", 120}, {"pointerId", 1}}),
            (json{{"result", nullptr}}));
  // The click happens in the document's web process, some time after the reply to the release.
  ASSERT_TRUE(runUntil([&] { return call(document("a"), "return clicks.length;").get<int>() > 0; }));
  // Without an "input" field the click is made by script, so isTrusted is false. Comparing the
  // whole array also shows that the refused second press added no click.
  EXPECT_EQ(call(document("a"), "return clicks;"), (json{{{"x", 100}, {"y", 80}, {"trusted", false}}}));
  // A cancel is accepted even when no pointer is down, here for an id that was never pressed.
  EXPECT_EQ(host(page, "browser-pointer", {{"phase", "cancel"}, {"x", 0}, {"y", 0}, {"pointerId", 0}}),
            (json{{"result", nullptr}}));
  // The page's "tap" clicks the view under the point.
  EXPECT_EQ(host(page, "webview-host", {{"kind", "tap"}, {"instanceId", "a"}, {"x", 60}, {"y", 45}}),
            (json{{"result", nullptr}}));
  ASSERT_TRUE(runUntil([&] { return call(document("a"), "return clicks.length;").get<int>() > 1; }));
  // (60, 45) less (50, 40) is (10, 5). The index is 1 because the press and release above left the
  // first entry.
  EXPECT_EQ(call(document("a"), "return clicks[1];"), (json{{"x", 10}, {"y", 5}, {"trusted", false}}));
}

TEST_F(EmbeddedWebViews, NativeInputClicksWithRealPointerEvents) {
  attachAndLoad("a", "frame-a", "/child");
  ASSERT_EQ(placeA(json::array()), (json{{"result", nullptr}}));
  // The container has to be on screen for the pointer to find it.
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(document("a"))); }));
  // The event is aimed at a point inside the document, so its process must have taken over the new
  // size first.
  waitForLayout("a", 200, 160);
  // "input": "native" is the one difference from the scripted clicks of the test before; it makes
  // the events real ones, which shows below in trusted being true.
  host(page, "browser-pointer", {{"phase", "down"}, {"x", 120}, {"y", 90}, {"pointerId", 4}, {"input", "native"}});
  host(page, "browser-pointer", {{"phase", "up"}, {"x", 120}, {"y", 90}, {"pointerId", 4}, {"input", "native"}});
  ASSERT_TRUE(
      runUntil([&] { return call(document("a"), "return clicks.length;").get<int>() > 0; }, std::chrono::seconds(20)));
  // (120, 90) less (50, 40) is (70, 50).
  EXPECT_EQ(call(document("a"), "return clicks;"), (json{{{"x", 70}, {"y", 50}, {"trusted", true}}}));
}

TEST_F(EmbeddedWebViews, HeadersGoWithTheFirstLoadOfTheSourceOnly) {
  HeaderEchoServer echo;
  // The attach is written out here because attachAndLoad() sends no headers and uses the fixture's
  // server.
  ASSERT_EQ(host(page, "webview-host",
                 {{"kind", "attach"},
                  {"instanceId", "a"},
                  {"frameName", "frame-a"},
                  {"url", echo.url()},
                  {"headers", {{"X-Tarvo-Test", "first"}}}}),
            (json{{"result", nullptr}}));
  const std::string navigate =
      "document.querySelector('iframe[name=frame-a]').src = " + json(echo.url()).dump() + "; return 0;";
  call(page, navigate);
  // The count is compared with exact numbers: 1 after the first navigation and 2 after the second,
  // so window.seen is read from the right load each time.
  ASSERT_TRUE(runUntil([&] { return call(page, "return placeholderLoads['frame-a'] || 0;").get<int>() == 1; }));
  EXPECT_EQ(call(document("a"), "return window.seen;"), "first");
  call(page, navigate);  // the placeholder goes to the same URL again
  ASSERT_TRUE(runUntil([&] { return call(page, "return placeholderLoads['frame-a'] || 0;").get<int>() == 2; }));
  // The header was used up by the first load. The empty string is what the server writes when the
  // request came without it.
  EXPECT_EQ(call(document("a"), "return window.seen;"), "");
}

TEST_F(EmbeddedWebViews, OnlyTheLatestAttachOfAnIdAndAMatchingPlaceholderAreBound) {
  // Two attaches in a row: the first one's handshake answers without binding anything.
  json first{{"kind", "attach"}, {"instanceId", "a"}, {"frameName", "frame-a"}, {"url", server.url("/child")}};
  // Both requests are posted before either is answered, so the second attach overtakes the first
  // while that one is still under way.
  json both = call(page, "return await Promise.all([host('webview-host', " + first.dump() + "), host('webview-host', " +
                             first.dump() + ")]);");
  EXPECT_EQ(both, (json{{{"result", nullptr}}, {{"result", nullptr}}}));
  ASSERT_TRUE(webHost().bound("a"));
  // A frame name no placeholder carries: the view is dropped.
  EXPECT_EQ(host(page, "webview-host",
                 {{"kind", "attach"}, {"instanceId", "b"}, {"frameName", "elsewhere"}, {"url", server.url("/child")}}),
            (json{{"result", nullptr}}));
  // The reply is the same as for a successful attach, so the missing binding is the only sign.
  EXPECT_EQ(webHost().binding("b"), nullptr);
  // The same for a placeholder whose instance attribute is another one's.
  EXPECT_EQ(host(page, "webview-host",
                 {{"kind", "attach"}, {"instanceId", "c"}, {"frameName", "frame-b"}, {"url", server.url("/child")}}),
            (json{{"result", nullptr}}));
  // frame-b exists but carries the instance "b", so it does not match a request for "c".
  EXPECT_EQ(webHost().binding("c"), nullptr);
}

TEST_F(EmbeddedWebViews, PointersOutsideTheMaskReachThePageAndTwoFingersZoom) {
  attachAndLoad("a", "frame-a", "/child");
  json mask{{"rect", {{"x", 50}, {"y", 40}, {"width", 200}, {"height", 160}}}, {"radii", {40}}};
  ASSERT_EQ(placeA(json::array({mask})), (json{{"result", nullptr}}));
  waitForLayout("a", 200, 160);
  // The page needs a click recorder of its own, since pageHTML has none. It is added at run time
  // and lasts for this page only.
  call(page,
       "window.pageClicks = []; addEventListener('click', (e) => pageClicks.push([e.clientX, e.clientY])); "
       "return 0;");
  // In the clip, but cut away by the rounded corner: the page's.
  host(page, "browser-pointer", {{"phase", "down"}, {"x", 53}, {"y", 43}, {"pointerId", 1}});
  // (53, 43) is (3, 3) inside the view, about 52 from the corner's centre at (40, 40) and so
  // beyond the radius of 40.
  host(page, "browser-pointer", {{"phase", "up"}, {"x", 53}, {"y", 43}, {"pointerId", 1}});
  ASSERT_TRUE(runUntil([&] { return call(page, "return pageClicks.length;").get<int>() > 0; }));
  EXPECT_EQ(call(page, "return pageClicks;"), (json{{53, 43}}));
  // The click went to the page instead of the document, not to both.
  EXPECT_EQ(call(document("a"), "return clicks.length;"), 0);

  // Two fingers moving apart magnify the document.
  host(page, "browser-pointer", {{"phase", "down"}, {"x", 120}, {"y", 120}, {"pointerId", 1}});
  // The second finger starts the pinch with a span of 160 - 120 = 40.
  host(page, "browser-pointer", {{"phase", "down"}, {"x", 160}, {"y", 120}, {"pointerId", 2}});
  // The span grows to 200 - 120 = 80, so the zoom is 80 / 40 = 2 times the earlier 1.
  host(page, "browser-pointer", {{"phase", "move"}, {"x", 200}, {"y", 120}, {"pointerId", 2}});
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(document("a")), 2.0);  // the span doubled
  host(page, "browser-pointer", {{"phase", "up"}, {"x", 200}, {"y", 120}, {"pointerId", 2}});
  host(page, "browser-pointer", {{"phase", "up"}, {"x", 120}, {"y", 120}, {"pointerId", 1}});
  // Neither release counts as a click, although the first finger never moved.
  EXPECT_EQ(call(document("a"), "return clicks.length;"), 0);
}

TEST_F(EmbeddedWebViews, LoadResultsReachThePage) {
  // The server has no such path. An HTTP error still arrives as a load result and still fires the
  // placeholder's load event, so attachAndLoad() gets through.
  attachAndLoad("b", "frame-b", "/missing");
  EXPECT_EQ(call(page, "return loads[loads.length - 1].result;"), (json{{"kind", "httpError"}, {"statusCode", 404}}));
  const std::string refusedURL = "http://127.0.0.1:" + std::to_string(closedPort()) + "/nothing";
  ASSERT_EQ(host(page, "webview-host",
                 {{"kind", "attach"}, {"instanceId", "a"}, {"frameName", "frame-a"}, {"url", refusedURL}}),
            (json{{"result", nullptr}}));
  // Only the load result is awaited here, not the placeholder's load event.
  call(page, "document.querySelector('iframe[name=frame-a]').src = " + json(refusedURL).dump() + "; return 0;");
  // The 404 above is entry 0, so the refused connection is the second entry, read below as
  // loads[1].
  ASSERT_TRUE(runUntil([&] { return call(page, "return loads.length;").get<int>() > 1; }));
  EXPECT_EQ(
      call(page, "return loads[1];"),
      (json{{"frameName", "frame-a"}, {"instanceId", "a"}, {"url", refusedURL}, {"result", {{"kind", "refused"}}}}));
}

TEST_F(EmbeddedWebViews, AppSchemeNavigationsOfTheDocumentGoToThePage) {
  attachAndLoad("a", "frame-a", "/child");
  // A scheme that is not a web one is passed to the page as an event and is not followed by the
  // document.
  call(document("a"), "location.href = 'myapp://open/7'; return 0;");
  ASSERT_TRUE(runUntil([&] { return call(page, "return schemes.length;").get<int>() > 0; }));
  // The instance id tells the page which of its embedded documents asked.
  EXPECT_EQ(call(page, "return schemes;"), (json{{{"instanceId", "a"}, {"url", "myapp://open/7"}}}));
  EXPECT_EQ(call(document("a"), "return location.pathname;"), "/child");  // it stayed
}

TEST_F(EmbeddedWebViews, GeometryShowsHidesAndZoomsTheDocument) {
  attachAndLoad("a", "frame-a", "/child");
  GtkWidget* container = webHost().binding("a")->container.get();
  EXPECT_FALSE(gtk_widget_get_visible(container));  // hidden until placed
  json box{{"x", 50}, {"y", 40}, {"width", 200}, {"height", 160}};
  // The layout size is half the rect in both directions, 100 by 80 in 200 by 160, so the document
  // is shown at zoom 200 / 100 = 2.
  json entry{{"instanceId", "a"}, {"rect", box},    {"clip", box},    {"width", 100},
             {"height", 80},      {"opacity", 0.5}, {"visible", true}};
  ASSERT_EQ(host(page, "webview-geometry", {{"views", {entry}}}), (json{{"result", nullptr}}));
  EXPECT_TRUE(gtk_widget_get_visible(container));
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(document("a")), 2.0);
  // Half of 255 is 127.5, which can't be stored exactly: 128 / 255 is about 0.502, within the
  // tolerance of one step.
  EXPECT_NEAR(gtk_widget_get_opacity(container), 0.5, 1.0 / 255);  // kept in 8 bits
  // Each case changes one field of a valid entry, named by a JSON pointer, so the hiding can be
  // put down to that field alone.
  struct Case {
    const char* what;
    json::json_pointer key;
    json value;
  };
  const std::vector<Case> hiding{
      {"not visible", json::json_pointer("/visible"), false},
      {"clip of zero height", json::json_pointer("/clip/height"), 0},
      {"rect of zero width", json::json_pointer("/rect/width"), 0},
      {"opacity not a number", json::json_pointer("/opacity"), "1"},
  };
  for (const auto& c : hiding) {
    json hidden = entry;
    // Works on a copy; `entry` stays valid for showing the view again.
    hidden[c.key] = c.value;
    // The other view of the request is still applied.
    json views = json::array({hidden, {{"instanceId", "nobody"}}});
    // The list also names an instance that does not exist. The request as a whole still succeeds,
    // so bad entries do not turn into errors for the page.
    ASSERT_EQ(host(page, "webview-geometry", {{"views", views}}), (json{{"result", nullptr}}));
    EXPECT_FALSE(gtk_widget_get_visible(container)) << c.what;
    // Showing the view again proves that hiding is not final, and gives the next case a visible
    // start.
    ASSERT_EQ(host(page, "webview-geometry", {{"views", {entry}}}), (json{{"result", nullptr}}));
    EXPECT_TRUE(gtk_widget_get_visible(container)) << c.what;
  }
}

TEST_F(EmbeddedWebViews, EvaluateRunsScriptsInTheDocumentInOrder) {
  attachAndLoad("a", "frame-a", "/child");
  // The second script needs the array made by the first, so it could not add its entry if the two
  // ran in the wrong order.
  EXPECT_EQ(host(page, "webview-host", {{"kind", "evaluate"}, {"instanceId", "a"}, {"js", "window.order = ['one'];"}}),
            (json{{"result", nullptr}}));
  EXPECT_EQ(
      host(page, "webview-host", {{"kind", "evaluate"}, {"instanceId", "a"}, {"js", "window.order.push('two');"}}),
      (json{{"result", nullptr}}));
  // This reads the document itself; the replies carry null and not the scripts' values.
  EXPECT_EQ(call(document("a"), "return window.order;"), (json{"one", "two"}));
}

// A document of another origin (another port) embedded by the page: the page's scripts never run
// in it (neither those given with the attach nor later evaluations), a capture leaves its pixels
// out, and it keeps its own website data apart from the page's store.
TEST_F(EmbeddedWebViews, ADocumentOfAnotherOriginIsNeitherScriptedNorCapturedNorSharesTheStore) {
  // Same host but another port, which is enough to make it another origin.
  LoopbackServer other{{{"/child", {"text/html", childHTML}}, {"/seed", {"text/html", "<!doctype html>seed"}}}};
  // What the page's store holds for that origin, as a trusted window of the program left it.
  WebKitWebView* trusted = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", webkit_web_view_get_network_session(page), nullptr));
  // This view is never put into a window, so its floating reference is taken here and released
  // once the seed is written.
  g_object_ref_sink(trusted);
  bool seeded = false;
  g_signal_connect(trusted, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &seeded);
  // localStorage belongs to the origin of the loaded document, so a page of the other server has
  // to be open before the item can be set.
  webkit_web_view_load_uri(trusted, other.url("/seed").c_str());
  ASSERT_TRUE(runUntil([&] { return seeded; }));
  call(trusted, "localStorage.setItem('secret', 'kept'); return 0;");
  // Removes the handler that points at the local `seeded` before the view is given up.
  g_signal_handlers_disconnect_matched(trusted, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &seeded);
  g_object_unref(trusted);

  const std::string url = other.url("/child");
  // The afterContent script would report 'kept' if it ran with the page's store and 'ran' if it
  // ran with an empty one. The test expects neither, as it must not run at all.
  ASSERT_EQ(host(page, "webview-host",
                 {{"kind", "attach"},
                  {"instanceId", "a"},
                  {"frameName", "frame-a"},
                  {"url", url},
                  {"beforeContent", "window.before = 'ran';"},
                  {"afterContent", "window.after = localStorage.getItem('secret') || 'ran';"}}),
            (json{{"result", nullptr}}));
  ASSERT_TRUE(webHost().bound("a"));
  const auto before = call(page, "return loads.length;").get<int>();
  call(page, "document.querySelector('iframe[name=frame-a]').src = " + json(url).dump() + "; return 0;");
  // The load result reaches the page even for another origin; what is held back is scripts, pixels
  // and stored data.
  ASSERT_TRUE(runUntil([&] { return call(page, "return loads.length;").get<int>() > before; }));
  ASSERT_TRUE(runUntil([&] { return call(document("a"), "return document.readyState;") == "complete"; }));

  // call() reaches the document directly through its native view, past the host's rules, so it can
  // show what the page's scripts did not do there.
  EXPECT_EQ(call(document("a"), "return [typeof window.before, typeof window.after];"),
            (json{"undefined", "undefined"}))
      << "the attach's scripts ran in the other origin's document";
  // Unlike the scripts of the attach, which are dropped without a word, an evaluation is answered
  // with an error.
  EXPECT_EQ(host(page, "webview-host", {{"kind", "evaluate"}, {"instanceId", "a"}, {"js", "window.evaluated = 1;"}}),
            (json{{"error", "embedded document of another origin"}}));
  EXPECT_EQ(call(document("a"), "return typeof window.evaluated;"), "undefined");
  // getItem() gives null for an absent key, so the value seeded through the page's session is not
  // visible here.
  EXPECT_EQ(call(document("a"), "return localStorage.getItem('secret');"), nullptr)
      << "the embedded document shares the page's store";

  ASSERT_EQ(placeA(json::array()), (json{{"result", nullptr}}));
  waitForLayout("a", 200, 160);
  json reply = host(
      page, "capture-browser-composite",
      {{"rect", {{"x", 50}, {"y", 40}, {"width", 200}, {"height", 160}}}, {"outputWidth", 200}, {"outputHeight", 160}});
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  Png png(reply["result"]["dataUrl"].get<std::string>());
  ASSERT_TRUE(png.ok());
  // The centre of the view, shifted by the one-pixel border. A document of the page's own origin
  // shows blue at this very point; here the page's red remains.
  EXPECT_EQ(png.at(1 + 100, 1 + 80), pageColour) << "the other origin's pixels reached the page";
}

// The runtime's loopback page trusts the sites its own URL names as it trusts itself: a document
// of such a site runs the page's scripts.
TEST_F(EmbeddedWebViews, ASiteTheLoopbackPagesURLNamesCountsAsItsOwn) {
  // On its own port, this server would count as another origin, as in the test before.
  LoopbackServer app{{{"/child", {"text/html", childHTML}}}};
  bool loaded = false;
  g_signal_connect(page, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  // The page is loaded a second time, now with the other server's address inside its query. The
  // path there is /index.bundle while the document is /child, so it is the site that counts and
  // not the full address.
  webkit_web_view_load_uri(page, (server.url("/page") + "?bundle=" + app.url("/index.bundle")).c_str());
  ASSERT_TRUE(runUntil([&] { return loaded; }));
  // `loaded` is a local of this test, while the page lives on until TearDown().
  g_signal_handlers_disconnect_matched(page, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loaded);

  const std::string url = app.url("/child");
  ASSERT_EQ(host(page, "webview-host",
                 {{"kind", "attach"},
                  {"instanceId", "a"},
                  {"frameName", "frame-a"},
                  {"url", url},
                  {"afterContent", "window.after = 'ran';"}}),
            (json{{"result", nullptr}}));
  ASSERT_TRUE(webHost().bound("a"));
  call(page, "document.querySelector('iframe[name=frame-a]').src = " + json(url).dump() + "; return 0;");
  // The script runs at some point after the load, so its result is polled. The fallback to ''
  // gives a string to compare while the variable is still undefined.
  ASSERT_TRUE(runUntil([&] { return call(document("a"), "return window.after || '';") == "ran"; }));
  // The counterpart of the refusal in the test before: the same request is accepted for a site
  // that the page's address names.
  EXPECT_EQ(host(page, "webview-host", {{"kind", "evaluate"}, {"instanceId", "a"}, {"js", "window.evaluated = 1;"}}),
            (json{{"result", nullptr}}));
  EXPECT_EQ(call(document("a"), "return window.evaluated;"), 1);
}

// The sites of the apps the window offers its loopback runtime page (the user's own home-screen
// apps) count as the page's own while they are offered: such a document gets the page's
// document-start script, which is how an opened app finds its storage pre-filled; once the list
// no longer names the site, a new attach of the same document gets none.
TEST_F(EmbeddedWebViews, ASiteOfAnAppTheWindowOffersCountsAsTheLoopbackPagesOwn) {
  LoopbackServer app{{{"/child", {"text/html", childHTML}}}};
  // The callback below reads this list by reference, so emptying it later changes what the host is
  // told without setting a new callback.
  std::vector<std::string> offered{app.url("/")};
  webHost().setTrustedAppURLs([&offered] { return offered; });
  const std::string url = app.url("/child");
  // The second round attaches the same instance, frame and address again, so the only thing that
  // differs is whether the site is offered.
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "offered" : "no longer offered");
    ASSERT_EQ(host(page, "webview-host",
                   {{"kind", "attach"},
                    {"instanceId", "a"},
                    {"frameName", "frame-a"},
                    {"url", url},
                    {"beforeContent",
                     "localStorage.setItem('token', 'pre-filled'); window.found = localStorage.getItem('token');"}}),
              (json{{"result", nullptr}}));
    ASSERT_TRUE(webHost().bound("a"));
    const auto before = call(page, "return loads.length;").get<int>();
    // Setting src to the address it already has starts a new navigation, which the second round
    // depends on.
    call(page, "document.querySelector('iframe[name=frame-a]').src = " + json(url).dump() + "; return 0;");
    ASSERT_TRUE(runUntil([&] { return call(page, "return loads.length;").get<int>() > before; }));
    // The document's own view loads the site after the placeholder: until then it shows its blank
    // first document, complete too.
    const std::string loadedCheck =
        "return location.href === " + json(url).dump() + " && document.readyState === 'complete';";
    ASSERT_TRUE(runUntil([&] { return call(document("a"), loadedCheck) == true; }));
    // The test looks at window.found and not at the storage: the variable can only come from the
    // attach's script running in this very document, while a stored item could be left over from
    // the first round.
    EXPECT_EQ(call(document("a"), "return window.found || null;"), trusted ? json("pre-filled") : json(nullptr));
    // Takes the site off the list for the next round; in the last round it has no further effect.
    offered.clear();
  }
  // The callback refers to the local `offered`, and the host lives until TearDown(), so it has to
  // be taken back before the list goes away.
  webHost().setTrustedAppURLs(nullptr);
}

TEST_F(EmbeddedWebViews, DraggingTheFirstPointerScrollsTheDocument) {
  attachAndLoad("a", "frame-a", "/child");
  ASSERT_EQ(placeA(json::array()), (json{{"result", nullptr}}));
  waitForLayout("a", 200, 160);
  // Starts away from the top, so that a scroll upwards has room: the document is 2000 high in a
  // view of 160.
  call(document("a"), "scrollTo(0, 500); return 0;");
  host(page, "browser-pointer", {{"phase", "down"}, {"x", 150}, {"y", 100}, {"pointerId", 1}});
  // Twelve moves of 5 each, from 100 to 160, as a finger would make them, 60 in all.
  for (int y = 105; y <= 160; y += 5)
    host(page, "browser-pointer", {{"phase", "move"}, {"x", 150}, {"y", y}, {"pointerId", 1}});
  host(page, "browser-pointer", {{"phase", "up"}, {"x", 150}, {"y", 160}, {"pointerId", 1}});
  // The content follows the finger down by 60 points; no click.
  ASSERT_TRUE(runUntil([&] { return call(document("a"), "return scrollY;").get<double>() != 500; }));
  // 500 - 60 = 440, so no part of the drag is lost at its start, and the steps arrive as one
  // scroll of the full distance.
  EXPECT_EQ(call(document("a"), "return scrollY;"), 440);
  EXPECT_EQ(call(document("a"), "return clicks.length;"), 0);
}

TEST_F(EmbeddedWebViews, MessagesTravelBothWaysThroughThePlaceholder) {
  attachAndLoad("a", "frame-a", "/child");
  // tarvoEmbed is there in the document without childHTML defining it.
  call(document("a"), "tarvoEmbed.postMessage({hello: 1}); return 0;");
  ASSERT_TRUE(runUntil([&] { return call(page, "return messages.length;").get<int>() > 0; }));
  // The page's recorder finds the sender by comparing e.source with its frames, so "frame-a" shows
  // that the message looks as if the placeholder itself had sent it.
  EXPECT_EQ(call(page, "return messages;"), (json{{{"from", "frame-a"}, {"data", {{"hello", 1}}}}}));

  // The other direction uses the ordinary postMessage of the placeholder's window; the page needs
  // no special call to reach the native document.
  call(page, "document.querySelector('iframe[name=frame-a]').contentWindow.postMessage({ping: [2]}, '*'); return 0;");
  ASSERT_TRUE(runUntil([&] { return call(document("a"), "return received.length;").get<int>() > 0; }));
  EXPECT_EQ(call(document("a"), "return received;"), (json{{{"ping", {2}}}}));
}

TEST_F(EmbeddedWebViews, DetachingRemovesTheDocumentAndLaterRequestsFindNothing) {
  attachAndLoad("a", "frame-a", "/child");
  ASSERT_EQ(placeA(json::array()), (json{{"result", nullptr}}));
  GtkWidget* container = webHost().binding("a")->container.get();
  // The detach may drop the last other reference, so one is held here to be able to look at the
  // widget's parent afterwards.
  g_object_ref(container);
  EXPECT_NE(gtk_widget_get_parent(container), nullptr);
  EXPECT_EQ(host(page, "webview-host", {{"kind", "detach"}, {"instanceId", "a"}}), (json{{"result", nullptr}}));
  EXPECT_EQ(webHost().binding("a"), nullptr);
  // The binding being gone is not enough: the widget must also have left the window, or it would
  // still cover the page.
  EXPECT_EQ(gtk_widget_get_parent(container), nullptr);
  g_object_unref(container);
  // Later requests for it are answered without a result and change nothing.
  EXPECT_EQ(host(page, "webview-host", {{"kind", "evaluate"}, {"instanceId", "a"}, {"js", "1"}}),
            (json{{"result", nullptr}}));
  EXPECT_EQ(placeA(json::array()), (json{{"result", nullptr}}));
  // Geometry for a detached instance is ignored and does not bring the binding back.
  EXPECT_EQ(webHost().binding("a"), nullptr);
  // A page message to the old placeholder goes nowhere.
  call(page, "document.querySelector('iframe[name=frame-a]').contentWindow.postMessage('late', '*'); return 0;");
  // The call above returning without an error shows that the old placeholder can still be posted
  // to; the message creates no new binding.
  EXPECT_EQ(webHost().binding("a"), nullptr);
}

TEST_F(EmbeddedWebViews, RefusesUntrustedSendersAndUnknownMethods) {
  // The method name is refused although the sender is the page itself and the value is a valid
  // object.
  EXPECT_EQ(host(page, "webview-resize", json::object()), (json{{"error", "invalid webview host method"}}));
  // Posts to the handler directly because host() would add a `value` field, and its absence is the
  // point here. The promise's outcome is turned into a string so that call() sees no script error.
  EXPECT_EQ(call(page,
                 "return await webkit.messageHandlers.tarvoWebViewHost.postMessage({method: 'webview-geometry'})"
                 ".then(() => 'resolved', (e) => e.message);"),
            "invalid webview host request");
  WebKitWebView* view = page;
  // The plain frame loads on its own, apart from the page, so its ask() function may not be there
  // at once.
  ASSERT_TRUE(runUntil([&] {
    return call(view, "const f = document.querySelector('iframe[name=plain]').contentWindow; return !!f.ask;")
        .get<bool>();
  }));
  // ask() is called from the page but runs in the frame's window, which makes the frame the
  // sender. The same request from the page would be a valid one with no views, so the refusal
  // comes from the sender alone.
  EXPECT_EQ(call(page,
                 "return await document.querySelector('iframe[name=plain]').contentWindow.ask("
                 "'webview-geometry', {views: []});"),
            (json{{"error", "untrusted webview host request"}}));
  // An attach from the same frame gets an empty answer and binds nothing.
  EXPECT_EQ(
      call(page,
           "return await document.querySelector('iframe[name=plain]').contentWindow.ask("
           "'webview-host', {kind: 'attach', instanceId: 'a', frameName: 'frame-a', url: 'http://127.0.0.1:1/'});"),
      (json{{"result", nullptr}}));
  // The frame's attach names a placeholder and instance that do match, so only the sender kept it
  // from being bound.
  EXPECT_EQ(webHost().binding("a"), nullptr);
}

}  // namespace
}  // namespace tarvo::webviews
