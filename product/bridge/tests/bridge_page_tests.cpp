// The bridge on a real page web view: the web-process extension tags each post with its frame,
// the bridge script exists only on the launch origin, answers and events reach the page.
#include "LoopbackServer.h"
#include "MainLoop.h"
#include "bridge_fakes.h"
#include "tarvo/page/popup_budget.h"
#include "test_home.h"

#include "tarvo/product/bridge/bridge_web_page.h"
#include "tarvo/product/bridge/desktop_bridge.h"
#include "tarvo/product/bridge/window_bridge_target.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <memory>
#include <string>

namespace tarvo {
namespace {

using web::testing::LoopbackServer;
using web::testing::runUntil;

// The web processes must see the extension folder before the first of them starts.
class WebProcessSetUp : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check()) << "no display: run this test under tools/with-xvfb";
    loadWebProcessExtensions(webkit_web_context_get_default());
  }
};
const auto* const kWebProcessSetUp = ::testing::AddGlobalTestEnvironment(new WebProcessSetUp);

// Page scripts keep their outcomes as {ok, value} or {error} so the test can read them.
constexpr const char* kRuntimePage = R"(<!doctype html><html><body><script>
  window.events = [];
  addEventListener('tarvo-desktop-event', (event) => window.events.push(event.detail));
  window.outcome = (promise) => promise.then((value) => ({ok: true, value}), (error) => ({error: error.message}));
  window.frameOutcomes = [];
  addEventListener('message', (event) => window.frameOutcomes.push(event.data));
</script></body></html>)";

// A frame of another origin tries the bridge itself and tells its parent how it went.
constexpr const char* kFramePage = R"(<!doctype html><html><body><script>
  const report = (outcome) => parent.postMessage(Object.assign({
    invoke: typeof globalThis.tarvoDesktopInvoke, seed: typeof globalThis.tarvoDesktopSeed}, outcome), '*');
  webkit.messageHandlers.tarvoDesktop.postMessage({method: 'focus'})
    .then((value) => report({ok: true, value}), (error) => report({error: error.message}));
</script></body></html>)";

struct Evaluation {
  nlohmann::json value;
  std::optional<std::string> error;
};

class BridgePage : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<LoopbackServer>(std::map<std::string, LoopbackServer::Document>{
        {"/runtime", {"text/html", kRuntimePage}},
        {"/frame", {"text/html", kFramePage}},
        {"/plain", {"text/html", "<!doctype html><title>plain</title><p>plain page</p>"}},
    });
    content = WEBKIT_USER_CONTENT_MANAGER(webkit_user_content_manager_new());
    view = WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", webkit_network_session_get_default(),
                                       "user-content-manager", content, nullptr)));
    window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 400, 300);
    gtk_window_set_child(window, GTK_WIDGET(view));
    gtk_window_present(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) ++static_cast<BridgePage*>(self)->loads;
                     }),
                     this);

    bridge = std::make_unique<DesktopBridge>(desktopWindow, services.make());
    page = std::make_unique<BridgeWebPage>(*bridge, content);
    page->attachWebView(view);
  }

  void TearDown() override {
    page.reset();
    bridge.reset();
    g_signal_handlers_disconnect_by_data(view, this);
    gtk_window_destroy(window);
    g_object_unref(view);
    g_object_unref(content);
  }

  // The launch URL of the bridge, then a load of `url` (the launch URL unless given).
  void open(const std::string& launch, const std::optional<std::string>& url = std::nullopt) {
    bridge->setLaunchURL(launch);
    bool ready = false;
    bridge->prepareNavigation([&ready] { ready = true; });
    ASSERT_TRUE(runUntil([&] { return ready; }, std::chrono::seconds(30))) << "the seed was never installed";
    int before = loads;
    webkit_web_view_load_uri(view, url.value_or(launch).c_str());
    ASSERT_TRUE(runUntil([&] { return loads > before; }, std::chrono::seconds(30)));
  }

  void openHTML(const std::string& launch, const std::string& html) {
    bridge->setLaunchURL(launch);
    bool ready = false;
    bridge->prepareNavigation([&ready] { ready = true; });
    ASSERT_TRUE(runUntil([&] { return ready; }, std::chrono::seconds(30))) << "the seed was never installed";
    int before = loads;
    webkit_web_view_load_html(view, html.c_str(), launch.c_str());
    ASSERT_TRUE(runUntil([&] { return loads > before; }, std::chrono::seconds(30)));
  }

  // Runs `body` as an async function in the main frame and waits for its value.
  Evaluation evaluate(const std::string& body) {
    std::optional<Evaluation> result;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          auto* out = static_cast<std::optional<Evaluation>*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
          if (!value) {
            *out = Evaluation{nullptr, std::string(error ? error->message : "no value")};
            g_clear_error(&error);
            return;
          }
          char* json = jsc_value_to_json(value, 0);
          *out = Evaluation{json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json(nullptr), std::nullopt};
          g_free(json);
          g_object_unref(value);
        },
        &result);
    EXPECT_TRUE(runUntil([&] { return result.has_value(); }, std::chrono::seconds(30))) << body;
    return result.value_or(Evaluation{nullptr, std::string("timed out")});
  }

  // The {ok, value} or {error} of a promise-returning expression in the page.
  nlohmann::json outcome(const std::string& expression) {
    auto result = evaluate("return await window.outcome(" + expression + ");");
    EXPECT_FALSE(result.error) << expression << ": " << result.error.value_or("");
    return result.value;
  }

  static nlohmann::json failure(const char* text) { return {{"error", text}}; }
  static nlohmann::json success(nlohmann::json value) { return {{"ok", true}, {"value", std::move(value)}}; }

  test::TemporaryHome home;
  std::unique_ptr<LoopbackServer> server;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
  int loads = 0;
  test::RecordingWindow desktopWindow;
  test::RecordingServices services;
  std::unique_ptr<DesktopBridge> bridge;
  std::unique_ptr<BridgeWebPage> page;
};

TEST_F(BridgePage, RuntimePageReadsValuesAndGetsTheErrorTexts) {
  bridge->setMethodHandler("auth-read", [](const std::optional<nlohmann::json>&, DesktopBridgeReply reply) {
    reply(BridgeAnswer::value({{"token", "t-1"}, {"user", {{"name", "Ada"}}}}));
  });
  desktopWindow.ppi = screenPointsPerInch(GTK_WIDGET(window));
  ASSERT_TRUE(desktopWindow.ppi);
  EXPECT_GT(*desktopWindow.ppi, 20.0);
  open(server->url("/runtime?device=phone"));

  auto seed = evaluate("return globalThis.tarvoDesktopSeed;");
  EXPECT_DOUBLE_EQ(seed.value["measuredPPI"].get<double>(), *desktopWindow.ppi);
  EXPECT_EQ(seed.value["platform"], "darwin");
  EXPECT_EQ(seed.value["presentationMode"], "window");
  EXPECT_EQ(evaluate("return typeof globalThis.tarvoDesktop?.emit;").value, "function");

  EXPECT_EQ(outcome("tarvoDesktopInvoke('auth-read')"), success({{"token", "t-1"}, {"user", {{"name", "Ada"}}}}));
  EXPECT_EQ(outcome("tarvoDesktopInvoke('focus', null)"), success(nullptr));
  EXPECT_EQ(desktopWindow.calls, std::vector<std::string>{"focus"});
  EXPECT_EQ(outcome("tarvoDesktopInvoke('stay-on-top', 'yes')"), failure("unsupported desktop method"));
  EXPECT_EQ(outcome("tarvoDesktopInvoke(42)"), failure("invalid desktop method"));
  EXPECT_EQ(outcome("webkit.messageHandlers.tarvoDesktop.postMessage('focus')"), failure("untrusted desktop request"));
  EXPECT_EQ(outcome("tarvoDesktopInvoke('open-window', 7)"), failure("invalid launch URL"));
}

TEST_F(BridgePage, NavigationReplacesOnlyTheBridgeScript) {
  // Another part's script, installed first, counts how often a bridge script sets the seed.
  WebKitUserScript* counter = webkit_user_script_new(
      "let seeds = 0, seed; Object.defineProperty(globalThis, 'tarvoDesktopSeed', {configurable: true,"
      " get() { return seed; }, set(value) { seeds++; seed = value; }}); globalThis.seedCount = () => seeds;",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, counter);
  webkit_user_script_unref(counter);

  home.write("config.json", R"({"round":1})");
  bridge->setLaunchURL(server->url("/runtime"));
  bridge->prepareNavigation();
  home.write("config.json", R"({"round":2})");
  open(server->url("/runtime"));
  EXPECT_EQ(evaluate("return [seedCount(), tarvoDesktopSeed.config.round];").value, nlohmann::json({1, 2}));
}

TEST_F(BridgePage, FramesAndOtherOriginsAreRefused) {
  // A cross-origin frame: no bridge globals there, and its own posts are refused.
  const std::string launch = server->url("/runtime");
  std::string frameURL = server->url("/frame");
  frameURL.replace(frameURL.find("127.0.0.1"), 9, "localhost");
  open(launch);
  evaluate("const frame = document.createElement('iframe'); frame.src = " + nlohmann::json(frameURL).dump() +
           "; document.body.appendChild(frame); return null;");
  ASSERT_TRUE(
      runUntil([&] { return evaluate("return window.frameOutcomes.length;").value == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(evaluate("return window.frameOutcomes[0];").value,
            nlohmann::json({{"invoke", "undefined"}, {"seed", "undefined"}, {"error", "untrusted desktop request"}}));

  // A frame of the launch origin itself is not the main frame either.
  evaluate("const frame = document.createElement('iframe'); frame.src = " +
           nlohmann::json(server->url("/frame")).dump() + "; document.body.appendChild(frame); return null;");
  ASSERT_TRUE(
      runUntil([&] { return evaluate("return window.frameOutcomes.length;").value == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(evaluate("return window.frameOutcomes[1];").value,
            nlohmann::json({{"invoke", "undefined"}, {"seed", "undefined"}, {"error", "untrusted desktop request"}}));
  EXPECT_TRUE(desktopWindow.calls.empty());

  // The window navigated to another origin: no globals, and requests are refused.
  std::string otherOrigin = launch;
  otherOrigin.replace(otherOrigin.find("127.0.0.1"), 9, "localhost");
  open(launch, otherOrigin);
  EXPECT_EQ(evaluate("return [typeof globalThis.tarvoDesktopInvoke, typeof globalThis.tarvoDesktopSeed,"
                     " typeof globalThis.tarvoDesktop];")
                .value,
            nlohmann::json({"undefined", "undefined", "undefined"}));
  EXPECT_EQ(outcome("webkit.messageHandlers.tarvoDesktop.postMessage({method: 'focus'})"),
            failure("untrusted desktop request"));
  EXPECT_TRUE(desktopWindow.calls.empty());
}

TEST_F(BridgePage, EventsReachTheRuntimePage) {
  open(server->url("/runtime"));
  bridge->emit("visibility", false);
  DesktopBridge::broadcast("config-changed", nlohmann::json{{"settings", {{"scale", 2}}}});
  bridge->emit("auth-handoff", std::nullopt);
  ASSERT_TRUE(runUntil([&] { return evaluate("return window.events.length;").value == 3; }, std::chrono::seconds(30)));
  EXPECT_EQ(evaluate("return window.events;").value, nlohmann::json::parse(R"([
        {"name": "visibility", "value": false},
        {"name": "config-changed", "value": {"settings": {"scale": 2}}},
        {"name": "auth-handoff", "value": null}])"));
}

TEST_F(BridgePage, BrowserWindowsOpenCloseAndReportTheUsersClose) {
  std::vector<GtkWindow*> opened;
  services.openBrowserWindowOverride = [&opened, this](const std::string& url, std::function<void()> closed,
                                                       double width, double height) {
    auto handle = openPageBrowserWindow(url, std::move(closed), width, height);
    // The new toplevel is the one that is neither the test's window nor an earlier browser window.
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      auto* candidate = GTK_WINDOW(g_list_model_get_item(toplevels, i));
      g_object_unref(candidate);
      if (candidate != window && std::find(opened.begin(), opened.end(), candidate) == opened.end()) {
        opened.push_back(candidate);
        break;
      }
    }
    return handle;
  };
  bridge = std::make_unique<DesktopBridge>(desktopWindow, services.make());
  page = std::make_unique<BridgeWebPage>(*bridge, content);
  page->attachWebView(view);
  open(server->url("/runtime"));

  const auto openDocs =
      "tarvoDesktopInvoke('browser-window-open', {id: 'docs', url: " + nlohmann::json(server->url("/plain")).dump() +
      ", width: 320, height: 240})";
  // Each request answers a click of the user's (the page's own script runs as one, and the
  // view's allowance is given its click here).
  const auto clicked = [&] { page::popupBudgetOf(view).userActed(); };
  clicked();
  EXPECT_EQ(outcome(openDocs), success(nullptr));
  ASSERT_EQ(opened.size(), 1u);
  clicked();
  EXPECT_EQ(outcome(openDocs), failure("could not open browser window"));

  // The user closes it: the page hears of it and the id is free again.
  gtk_window_destroy(opened[0]);
  ASSERT_TRUE(runUntil([&] { return evaluate("return window.events.length;").value == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(evaluate("return window.events[0];").value,
            nlohmann::json({{"name", "browser-window-closed"}, {"value", "docs"}}));
  clicked();
  EXPECT_EQ(outcome(openDocs), success(nullptr));
  ASSERT_EQ(opened.size(), 2u);

  // The page closes it: the window goes without an event.
  GtkWindow* second = opened[1];
  g_object_add_weak_pointer(G_OBJECT(second), reinterpret_cast<gpointer*>(&second));
  EXPECT_EQ(outcome("tarvoDesktopInvoke('browser-window-close', 'docs')"), success(nullptr));
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(evaluate("return window.events.length;").value, 1);
}

TEST_F(BridgePage, GtkWindowTargetRoutesToTheWindowAndItsHooks) {
  std::vector<std::string> hooks;
  GtkWindow* simulator = GTK_WINDOW(gtk_window_new());
  g_object_add_weak_pointer(G_OBJECT(simulator), reinterpret_cast<gpointer*>(&simulator));
  WindowBridgeTarget target(simulator,
                            WindowBridgeTarget::Hooks{
                                .liveState =
                                    [] {
                                      return nlohmann::json{{"device", "tablet"}, {"bezels", false}};
                                    },
                                .activate = [&hooks] { hooks.push_back("activate"); },
                                .setStayOnTop = [&hooks](bool on) { hooks.push_back(on ? "on top" : "not on top"); },
                            });
  bridge = std::make_unique<DesktopBridge>(target, services.make());
  page = std::make_unique<BridgeWebPage>(*bridge, content);
  page->attachWebView(view);
  open(server->url("/runtime"));

  auto seed = evaluate("return tarvoDesktopSeed;").value;
  EXPECT_EQ(seed["windowSettings"], nlohmann::json({{"deviceModel", "tablet"}, {"posture", "closed"}}));
  EXPECT_EQ(seed["chrome"], nlohmann::json({{"showBezels", false}, {"scaleMode", "fit"}}));
  EXPECT_EQ(seed["measuredPPI"], *screenPointsPerInch(GTK_WIDGET(simulator)));
  EXPECT_EQ(outcome("tarvoDesktopInvoke('focus')"), success(nullptr));
  EXPECT_EQ(outcome("tarvoDesktopInvoke('stay-on-top', 1)"), success(nullptr));
  // Unset hooks: nothing happens, and capture has nothing to answer with.
  EXPECT_EQ(outcome("tarvoDesktopInvoke('devtools', true)"), success(nullptr));
  EXPECT_EQ(outcome("tarvoDesktopInvoke('capture', true)"), success(nullptr));
  EXPECT_EQ(hooks, (std::vector<std::string>{"activate", "on top"}));

  // Once the window is gone its methods still answer, touching nothing.
  gtk_window_destroy(simulator);
  ASSERT_EQ(simulator, nullptr);
  EXPECT_EQ(outcome("tarvoDesktopInvoke('minimize')"), success(nullptr));
  EXPECT_EQ(outcome("tarvoDesktopInvoke('fullscreen')"), success(nullptr));
  page.reset();
  bridge.reset();
}

// The engine collects `webkit.messageHandlers` once nothing references it and hands out a fresh
// one; the handlers the web-process extension put on the old one must be on whatever the page
// finds afterwards, or the bridge script's lookups fail and compositor and node posts are lost.
// Pages cannot ask for a collection, so the page makes garbage until an object as old as that
// wrapper is reclaimed: a weakly held object that survived a collection (and so is old) is
// cleared only by a full one.
TEST_F(BridgePage, HandlersOutliveACollectionOfTheirNamespace) {
  open(server->url("/runtime"));
  // Objects that outlive a round and die old, so the engine runs full collections too.
  const std::string churn =
      "globalThis.ring ??= []; ring.push(Array.from({length: 200000}, (_, i) => ({i})));"
      " if (ring.length > 3) ring.shift();";
  auto churnUntil = [&](const std::string& cleared) {
    for (int round = 0; round < 400; ++round) {
      if (evaluate(churn + " return " + cleared + ".deref() === undefined;").value == true) return true;
    }
    return false;
  };
  evaluate("globalThis.young = new WeakRef({}); globalThis.kept = {}; return null;");
  ASSERT_TRUE(churnUntil("young")) << "no collection";
  evaluate("globalThis.old = new WeakRef(kept); kept = null; return null;");
  ASSERT_TRUE(churnUntil("old")) << "no full collection";

  EXPECT_EQ(evaluate("return ['tarvoDesktop', 'tarvoCompositor', 'tarvoNode']"
                     ".map((name) => typeof webkit.messageHandlers[name]?.postMessage);")
                .value,
            nlohmann::json({"function", "function", "function"}));
  EXPECT_EQ(outcome("tarvoDesktopInvoke('focus')"), success(nullptr));
  EXPECT_EQ(desktopWindow.calls, std::vector<std::string>{"focus"});
}

TEST_F(BridgePage, NonLoopbackLaunchOriginCannotReadTheSignIn) {
  bridge->setMethodHandler("auth-read", [](const std::optional<nlohmann::json>&, DesktopBridgeReply reply) {
    reply(BridgeAnswer::value({{"token", "secret"}}));
  });
  openHTML("https://tarvo.example/runtime", kRuntimePage);
  ASSERT_EQ(evaluate("return typeof tarvoDesktopInvoke;").value, "function");
  EXPECT_EQ(outcome("tarvoDesktopInvoke('auth-read')"), failure("untrusted desktop request"));
  EXPECT_EQ(outcome("tarvoDesktopInvoke('config-write', {settings: {}})"), failure("untrusted desktop request"));
  // The page is still the window's own for ordinary window methods.
  EXPECT_EQ(outcome("tarvoDesktopInvoke('minimize')"), success(nullptr));
  EXPECT_EQ(desktopWindow.calls, std::vector<std::string>{"minimize"});
}

}  // namespace
}  // namespace tarvo
