// The compositor host on a real web view with a real realm process: page messages and
// tells both ways, the scheme's routes and headers, closing with requests in flight,
// notifications replaced by tag, the fixed geolocation, and the main-frame rule.
// This binary starts itself again as the realm child (see main below).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "realm/compositor/surface_route.h"
#include "realm/compositor/webkit_compositor.h"
#include "tarvo/services/geolocation_provider.h"
#include "realm/notifications/tarvo_notification_center.h"
#include "realm/protocols/realm_process_host.h"
#include "realm_process_main.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

using namespace std::chrono_literals;

// Latitude, longitude and accuracy in the order the geolocation test reads them back, so its
// expected text "[60.1699,24.9384,35]" has to change with these values.
const services::FixedLocation configuredLocation{60.1699, 24.9384, 35};

// A surface 4 x 2 pixels at version 5 with one lit pixel at (2, 1).
class StillSurface final : public SurfaceFrameSource {
 public:
  // The picture is ready from the start, so the callback runs inside this call and a capture never
  // waits for a frame.
  void whenWritten(std::function<void()> then) override { then(); }
  Shown shown() override {
    // The version stays at 5 however often it is asked for, so a request with after=3 finds
    // something newer and one with after=5 does not.
    return {Texture{4, 2,
                    [](size_t w, size_t h, ReadbackDone done) {
                      std::vector<uint8_t> pixels(4 * w * h, 0);
                      if (w == 4 && h == 2) {
                        // The page is expected to get 32, 64, 128, 128 for these bytes: first and
                        // third swapped, and each colour divided by the alpha, as in 64 * 255 /
                        // 128 = 127.5, rounded to 128.
                        uint8_t lit[4] = {64, 32, 16, 128};
                        // Four bytes a pixel and four pixels a row put (2, 1) at byte 4 * (1 * 4 +
                        // 2) = 24.
                        std::copy(lit, lit + 4, pixels.begin() + 4 * (1 * 4 + 2));
                      }
                      done(std::move(pixels), w, h);
                    }},
            5};
  }
  std::mutex& frameLock() override { return lock_; }
  ServedFrames& servedFrames() override { return served_; }

 private:
  std::mutex lock_;
  ServedFrames served_;
};

// The realm child's host: "x" messages come back to the page as tells; route "surface"
// is the real route on a still surface, route "hold" never answers.
class EchoRealmHost final : public RealmProcessHost {
 public:
  explicit EchoRealmHost(std::shared_ptr<TarvoRealmPage> page) : page_(std::move(page)) {}
  // The JSON travels as the named argument j and is not pasted into the script, so quotes and bars
  // in it cannot alter the code. Kinds other than "x" are dropped.
  void message(const std::string& kind, double, const std::string& session, const std::string& json) override {
    if (kind == "x")
      page_->tell(session, "globalThis.__received = (globalThis.__received || []).concat([j])", {{{"j", json}}});
  }
  void route(const std::string& route, int64_t ident, const RouteQuery& query, std::vector<uint8_t>,
             RouteReply reply) override {
    if (route == "hold") {
      // Keeping the reply uncalled leaves the page's fetch pending. The tell that follows lets the
      // test wait until the realm really holds the request.
      held_.push_back(std::move(reply));
      page_->tell("S", "globalThis.__holds = (globalThis.__holds || 0) + 1", std::nullopt);
      return;
    }
    if (route != "surface") return reply(404, {}, {});
    auto parsed = parseSurfaceQuery(query);
    // Records what was parsed from the query, for the page to read in a header:
    // "surface/7?after=3&base=5,6" becomes "surface/7 after 3 base 5 6". The serials come out
    // ascending because they are in a set.
    std::string seen = route + "/" + std::to_string(ident) + " after " + std::to_string(parsed.after) + " base";
    for (auto serial : parsed.base.value_or(std::set<int64_t>{})) seen += " " + std::to_string(serial);
    captureSurfaceFrame(surface_, parsed.after, parsed.base, parsed.kx, parsed.ky,
                        [reply, seen](int64_t status, RouteHeaders headers, std::vector<uint8_t> body) {
                          headers["X-Test-Route"] = seen;
                          reply(status, std::move(headers), std::move(body));
                        });
  }
  void layout(const std::string&) override {}
  void settle(double, double) override {}
  // Completes at once with nothing, so the caller is not left waiting for pictures.
  void captureSurfaces(CaptureCompletion completion) override { completion({}); }
  void close() override {}
  void relink() override {}

 private:
  std::shared_ptr<TarvoRealmPage> page_;
  std::shared_ptr<StillSurface> surface_ = std::make_shared<StillSurface>();
  std::vector<RouteReply> held_;
};

// The page embeds a frame that posts compositor messages when its parent asks.
const char* pageHtml = R"(<!doctype html><html><body>
<iframe srcdoc="<script>onmessage = (e) => { webkit.messageHandlers.tarvoCompositor.postMessage(e.data);
  parent.postMessage('sent', '*'); }</script>"></iframe>
</body></html>)";

// Each test gets its own content manager, web view, window, notification centre and host, while
// the web context is shared by the suite. Tests drive the page through run() and waitFor(), which
// also turn the main loop that the replies depend on.
class CompositorPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    context = webkit_web_context_get_default();
    services::installGeolocationProvider(context, configuredLocation);
  }

  void SetUp() override {
    userContent = webkit_user_content_manager_new();
    // Has to come before the page loads, because SetUp ends by checking that the transport is
    // present in that page.
    installCompositorTransport(context, userContent, std::filesystem::path(TARVO_SOURCE_DIR) / "resources" / "js",
                               std::filesystem::path(TARVO_LIB_DIR) / "web-process-extensions");
    // Sinking the floating reference makes the fixture an owner of the view, so it outlasts the
    // window that also holds it until TearDown releases it.
    web = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", userContent, nullptr)));
    // WebKit denies a request that nobody handles, which would fail the notification and
    // geolocation tests. TRUE says the request was dealt with here.
    g_signal_connect(web, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request) {
                       webkit_permission_request_allow(request);
                       return TRUE;
                     }),
                     nullptr);
    window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 400, 300);
    gtk_window_set_child(window, GTK_WIDGET(web));
    gtk_window_present(window);
    host = makeWebKitCompositorHost(web, {}, std::filesystem::path(TARVO_SOURCE_DIR) / "resources" / "js", centre);

    // The HTML comes from the string, and the address only supplies the origin. A loopback origin
    // counts as secure, which geolocation and notifications require.
    webkit_web_view_load_html(web, pageHtml, "http://127.0.0.1:9/");
    ASSERT_TRUE(dispatch::runMainUntil([&] { return !webkit_web_view_is_loading(web); }, 20s));
    ASSERT_EQ(run("return typeof __tarvoCompositor + ' ' + window.__tarvoCompositorTransport"), "\"object scheme\"");
  }

  void TearDown() override {
    // The closing test has already closed the host by now, so close() must accept a second call.
    host->close();
    gtk_window_destroy(window);
    g_object_unref(web);
    g_object_unref(userContent);
  }

  // Runs `body` as an async function in the page; its result as JSON text, or the error.
  std::string run(const std::string& body) {
    // Stays empty until the callback fills it in, which tells a pending call from one that
    // returned "undefined" or an error.
    std::optional<std::string> result;
    webkit_web_view_call_async_javascript_function(
        web, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
          auto* out = static_cast<std::optional<std::string>*>(data);
          if (error) {
            *out = std::string("error: ") + error->message;
            g_error_free(error);
            return;
          }
          // Gives null for a value with no JSON form, such as undefined. Strings keep their JSON
          // quotes, so expected values in the tests are written with them.
          char* json = jsc_value_to_json(value, 0);
          *out = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        },
        &result);
    dispatch::runMainUntil([&] { return result.has_value(); }, 20s);
    return result.value_or("timeout");
  }

  // Polls `expression` in the page until it gives `expected`.
  bool waitFor(const std::string& expression, const std::string& expected) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (run("return " + expression) == expected) return true;
      // The condition is never true, so this turns the main loop for 50 ms. A plain sleep would
      // hold up the very messages being waited for.
      dispatch::runMainUntil([] { return false; }, 50ms);
    }
    // Evaluates the expression once more, so the reported value may be newer than the one that
    // last failed to match.
    ADD_FAILURE() << expression << " is " << run("return " + expression) << ", not " << expected;
    return false;
  }

  // The default context belongs to WebKit, so TearDown does not release it.
  static inline WebKitWebContext* context = nullptr;
  WebKitUserContentManager* userContent = nullptr;
  WebKitWebView* web = nullptr;
  GtkWindow* window = nullptr;
  // Must stay above centre, whose initialiser uses it, as members are initialised in the order
  // they are declared.
  std::shared_ptr<RecordingNotificationBackend> backend = std::make_shared<RecordingNotificationBackend>();
  std::shared_ptr<TarvoNotificationCenter> centre = TarvoNotificationCenter::create(backend);
  std::shared_ptr<CompositorHost> host;
};

TEST_F(CompositorPageTest, MessagesReachTheRealmIntactAndTellsComeBack) {
  // Waiting for the frame's 'sent' fixes the order: had its message been accepted, it would stand
  // first in the list. The main frame's payload contains bars of its own, to show that it is not
  // cut at them.
  run(R"(__tarvoCompositor.post('s', 0, 'S', '{}');
         await new Promise((sent) => {
           addEventListener('message', sent, {once: true});
           frames[0].postMessage('x|2|S|"from the embedded frame"', '*');
         });
         __tarvoCompositor.post('x', 1, 'S', '{"a":"b|c","d":"|"}');)");
  // The embedded frame posted first and was refused: only the main frame's message is there.
  EXPECT_TRUE(
      waitFor("JSON.stringify(globalThis.__received)", R"("[\"{\\\"a\\\":\\\"b|c\\\",\\\"d\\\":\\\"|\\\"}\"]")"));
}

TEST_F(CompositorPageTest, SchemeRequestsReachTheirRoutes) {
  auto answer = run(R"(
    const r = await fetch('tarvo-compositor://host/surface/7?after=3&base=5,6');
    const bytes = new Uint8Array(await r.arrayBuffer());
    const h = (n) => r.headers.get(n);
    const bad = await fetch('tarvo-compositor://other/surface/7');
    return [r.status, h('x-test-route'), h('x-tarvo-version'), h('x-tarvo-serial'), h('x-tarvo-base'),
            h('x-tarvo-rect'), h('x-tarvo-size'), h('x-tarvo-frame'), Array.from(bytes), bad.status];)");
  // Only the lit pixel is sent: rect 2,1,1,1 of a 4 x 2 surface, hence four bytes. The base is -1
  // because neither 5 nor 6 was ever served. The last number is the answer to the wrong host name.
  EXPECT_EQ(answer, R"([200,"surface/7 after 3 base 5 6","5","1","-1","2,1,1,1","4,2","4,2",[32,64,128,128],400])");
  // The surface is at version 5 already, so there is nothing newer to send and the answer has no
  // body.
  EXPECT_EQ(run("return (await fetch('tarvo-compositor://host/surface/7?after=5')).status"), "204");
}

TEST_F(CompositorPageTest, ClosingFailsTheRequestsInFlight) {
  // The promise is stored and not awaited, since run() would otherwise wait for fetches that do
  // not settle until the host closes.
  run(R"(__tarvoCompositor.post('s', 0, 'S', '{}');
         globalThis.__held = Promise.allSettled([fetch('tarvo-compositor://host/hold/1'),
                                                 fetch('tarvo-compositor://host/hold/2')]);)");
  // Both requests must have reached the realm before the close, or the test would not cover
  // requests in flight.
  ASSERT_TRUE(waitFor("globalThis.__holds", "2"));
  host->close();
  EXPECT_EQ(run("return (await globalThis.__held).map(r => r.status)"), R"(["rejected","rejected"])");
  // A request made after the close is still answered, with 404, and does not hang.
  EXPECT_EQ(run("return (await fetch('tarvo-compositor://host/surface/7')).status"), "404");
}

TEST_F(CompositorPageTest, ANotificationReplacedByTagIsClosed) {
  // The second notification is created from the first one's onshow, so it replaces one already on
  // show. The events are sorted before comparing because their order is not part of the check.
  run(R"(globalThis.__events = [];
         const first = new Notification('first', {tag: 'news'});
         first.onclose = () => __events.push('first closed');
         first.onshow = () => {
           const second = new Notification('second', {tag: 'news'});
           second.onshow = () => __events.push('second shown');
         };)");
  EXPECT_TRUE(waitFor("JSON.stringify(__events.sort())", R"("[\"first closed\",\"second shown\"]")"));
  // The first was shown, then withdrawn from the notification service.
  ASSERT_EQ(backend->shown().size(), 2u);
  EXPECT_EQ(backend->removed(), std::vector<std::string>{backend->shown()[0].identifier});
}

TEST_F(CompositorPageTest, GeolocationAnswersTheConfiguredPosition) {
  // A refusal or failure rejects the promise, and run() then returns its "error: " text, which
  // shows up in the comparison.
  auto position = run(R"(return await new Promise((resolve, reject) => navigator.geolocation.getCurrentPosition(
      (p) => resolve([p.coords.latitude, p.coords.longitude, p.coords.accuracy]), (e) => reject(e.message)));)");
  EXPECT_EQ(position, "[60.1699,24.9384,35]");
}

}  // namespace
}  // namespace tarvo::realm

int main(int argc, char** argv) {
  // Checked before GTK and the test framework start, so the child process neither initialises them
  // nor runs the tests again.
  if (argc > 1 && std::string(argv[1]) == "--realm-process") {
    // The factory has to be in place before realmProcessMain() takes over. It passes on the page
    // and ignores the stage and the string.
    tarvo::realm::setRealmHostFactory(
        [](std::shared_ptr<tarvo::realm::TarvoRealmPage> page, std::shared_ptr<tarvo::realm::TarvoRealmStage>,
           const std::string&) { return std::make_unique<tarvo::realm::EchoRealmHost>(std::move(page)); });
    return tarvo::realmProcessMain();
  }
  gtk_init();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
