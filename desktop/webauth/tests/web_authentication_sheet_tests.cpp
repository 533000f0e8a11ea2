// Web sign-in sheets over a window: a page that ends on its callback, and a sheet closed by hand.

#include "LoopbackServer.h"
#include "MainLoop.h"

#include "tarvo/desktop/webauth/web_authentication_sheet.h"
#include "web/AuthenticationSheet.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo {
namespace {

using nlohmann::json;
using web::testing::LoopbackServer;
using web::testing::runUntil;

// Redirects on load, as a sign-in page does once the user is done.
constexpr const char* kRedirectingPage = R"(<!doctype html><html><body>signing in<script>
  setTimeout(() => { location.href = 'myapp://cb?code=1'; }, 50);
</script></body></html>)";
constexpr const char* kWaitingPage = "<!doctype html><html><body>waiting for the user</body></html>";

// The GTK windows of the application other than `except`.
std::vector<GtkWindow*> sheetWindows(GtkWindow* except) {
  // The pointers returned are borrowed: they hold no reference, so they are good only while GTK
  // keeps the windows alive.
  std::vector<GtkWindow*> windows;
  GListModel* list = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    // g_list_model_get_item hands over a reference, which the unref at the end of the loop body
    // must give back, or the window object would outlive its destroy call.
    auto* window = GTK_WINDOW(g_list_model_get_item(list, i));
    // A hidden window doesn't count, so the later checks for an empty list pass as soon as the
    // sheet is out of sight.
    if (window != except && gtk_widget_get_visible(GTK_WIDGET(window))) windows.push_back(window);
    g_object_unref(window);
  }
  return windows;
}

// Gives each test a visible parent window, a loopback server with one page per path, and a host
// that opens its sheets over that parent.
class WebAuthenticationSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check()) << "no display: run this test under tools/with-xvfb";
    parent = GTK_WINDOW(gtk_window_new());
    gtk_window_present(parent);
    server = std::make_unique<LoopbackServer>(std::map<std::string, LoopbackServer::Document>{
        {"/login", {"text/html", kRedirectingPage}}, {"/wait", {"text/html", kWaitingPage}}});
    // Both lambdas read the parent field when they are called, so the host must not outlive the
    // fixture or the window.
    host = std::make_unique<WebAuthenticationHost>(sheetWebAuthentication([this] { return parent; }),
                                                   [this] { return gtk_widget_get_visible(GTK_WIDGET(parent)); });
  }
  void TearDown() override {
    // The host goes first because its lambdas reach the parent window. TearDown also runs after a
    // failed assertion in SetUp, so the parent may still be null here.
    host.reset();
    server.reset();
    if (parent) gtk_window_destroy(parent);
  }

  std::vector<BridgeAnswer>& start(const std::string& path, const std::string& app) {
    // The callback keeps a reference into the log, and an answer may arrive after start has
    // returned; a std::list never moves its elements, so a second call to start leaves earlier
    // references valid.
    auto& answers = log.emplace_back();
    host->handleRequest({{"kind", "start"},
                         {"appId", app},
                         {"sessionOwner", "page"},
                         {"url", server->url(path)},
                         {"callback", {{"scheme", "myapp"}}},
                         {"ephemeral", true}},
                        [&answers](BridgeAnswer answer) { answers.push_back(std::move(answer)); });
    return answers;
  }

  GtkWindow* parent = nullptr;
  std::unique_ptr<LoopbackServer> server;
  std::unique_ptr<WebAuthenticationHost> host;
  std::list<std::vector<BridgeAnswer>> log;
};

TEST_F(WebAuthenticationSheetTest, PageEndingOnTheCallbackAnswersSuccess) {
  auto& answers = start("/login", "app");
  ASSERT_TRUE(answers.empty());
  auto sheets = sheetWindows(parent);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(gtk_window_get_transient_for(sheets[0]), parent);
  EXPECT_TRUE(gtk_window_get_modal(sheets[0]));

  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, std::chrono::seconds(60)));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].result, json({{"type", "success"}, {"url", "myapp://cb?code=1"}}));
  EXPECT_FALSE(host->hasSession("app"));
  EXPECT_TRUE(sheetWindows(parent).empty());
}

TEST_F(WebAuthenticationSheetTest, ClosingTheSheetAnswersCancel) {
  auto& answers = start("/wait", "app");
  auto sheets = sheetWindows(parent);
  ASSERT_EQ(sheets.size(), 1u);
  // Once the sheet has asked for its page, close the window as the user would.
  ASSERT_TRUE(runUntil([&] { return server->served("/wait") > 0; }, std::chrono::seconds(30)));
  gtk_window_close(sheets[0]);
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, std::chrono::seconds(10)));
  ASSERT_EQ(answers.size(), 1u);
  // The whole JSON is compared, so a cancel carries a type and no url.
  EXPECT_EQ(answers[0].result, json({{"type", "cancel"}}));
  EXPECT_TRUE(sheetWindows(parent).empty());
}

TEST(AuthenticationSheetCallback, MatchesTheSchemeOrTheHttpsHostAndPath) {
  web::AuthenticationSheetRequest scheme;
  scheme.callbackScheme = "myapp";
  EXPECT_TRUE(web::AuthenticationSheet::isCallback(scheme, "MyApp://cb?code=1"));
  // Here myapp is the host and the scheme is https, so it doesn't match.
  EXPECT_FALSE(web::AuthenticationSheet::isCallback(scheme, "https://myapp/cb"));

  web::AuthenticationSheetRequest https;
  https.callbackHost = "id.example";
  https.callbackPath = "/done";
  // The host compares without regard to case, and the query is left out of the path comparison.
  EXPECT_TRUE(web::AuthenticationSheet::isCallback(https, "https://ID.example/done?x=1"));
  EXPECT_FALSE(web::AuthenticationSheet::isCallback(https, "http://id.example/done"));
  // The path must match whole: /done doesn't cover what lies below it.
  EXPECT_FALSE(web::AuthenticationSheet::isCallback(https, "https://id.example/done/more"));
  EXPECT_FALSE(web::AuthenticationSheet::isCallback(https, "https://evil.example/done"));
}

}  // namespace
}  // namespace tarvo
