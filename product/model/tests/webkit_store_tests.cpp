// Website data stores of window models in live web views: the profile's folder, the ephemeral
// flag, no plain bridge handler in the page, and an ephemeral store's folder removed once its web
// views are gone.
#include "tarvo/product/desktop_product.h"
#include "tarvo/product/webkit_page_configuration.h"
#include "tarvo/desktop/desktop_home.h"
#include "test_home.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

namespace tarvo {
namespace {

// Drives real web views over a small local server to check which data store a window model's page
// gets and when the store's folder goes. showPage loads the served page in a window made from a
// configuration and stores what the page reports; the tests then close the product, destroy the
// window and look at the disk. The server and the web views need the GLib main context to run, so
// runUntil turns it without blocking, with a millisecond's sleep between turns, until the
// condition holds or the time is up. The condition is tested first, so one that already holds
// returns true without a turn.
bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// The page keeps a value in local storage and reports whether it sees a desktop bridge handler.
// The window model registers none: a plain handler would take requests from any frame.
constexpr const char* page = R"(<!doctype html><title>store</title><script>
  localStorage.setItem('kept', 'yes');
  window.bridgeAnswer = typeof window.webkit?.messageHandlers?.tarvoDesktop;
</script>)";

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check()) << "no display: run this test under tools/with-xvfb";
    server_ = soup_server_new(nullptr, nullptr);
    // A null path makes this the handler for every request.
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
          // The body is served without a copy, which the static page text allows.
          soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, page, std::strlen(page));
          soup_server_message_set_status(message, 200, nullptr);
        },
        nullptr, nullptr);
    // Port 0 lets the system choose a free one, so the address has to be read back from the
    // server.
    ASSERT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
    GSList* uris = soup_server_get_uris(server_);
    url_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data))) + "/";
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  void TearDown() override { g_object_unref(server_); }

  // Shows the page in a window with the configuration and waits for its report.
  GtkWindow* showPage(const WebKitPageConfiguration& configuration, std::optional<std::string>& answer) {
    WebKitSettings* settings = webkit_settings_new();
    WebKitWebView* view = configuration.createWebView(settings);
    g_object_unref(settings);
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    // The window owns the view from here, so destroying the window is how a test lets the web view
    // go.
    gtk_window_set_child(window, GTK_WIDGET(view));
    gtk_window_present(window);
    webkit_web_view_load_uri(view, url_.c_str());
    bool asked = false;
    // The condition also does the work: once loading has ended and the view has an address, it
    // asks the page a single time, then waits for the callback to fill the answer. After a timeout
    // the answer is still empty, which the callers assert on.
    runUntil([&] {
      if (!asked && !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view)) {
        asked = true;
        webkit_web_view_call_async_javascript_function(
            view, "return await window.bridgeAnswer;", -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer out) {
              GError* error = nullptr;
              JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
              auto* text = static_cast<std::optional<std::string>*>(out);
              // An error is stored as the answer too, so the wait ends at once and the text shows
              // up in the caller's comparison.
              if (error) {
                *text = std::string("error: ") + error->message;
                g_error_free(error);
                return;
              }
              // The JSON form keeps the quotes of a string, so the word undefined from typeof
              // arrives quoted. A value with no JSON form is stored without quotes and does not
              // match.
              char* json = jsc_value_to_json(value, 0);
              *text = json ? json : "undefined";
              g_free(json);
              g_object_unref(value);
            },
            &answer);
      }
      return answer.has_value();
    });
    return window;
  }

  // A missing or malformed file gives a discarded value instead of an exception, and contains() on
  // it is false.
  static nlohmann::json read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
  }

  test::TemporaryHome home_;
  SoupServer* server_ = nullptr;
  std::string url_;
};

TEST_F(StoreTest, EphemeralStoreIsFlaggedAndItsFolderGoesAfterItsWebViews) {
  const auto root = desktopHomePath(websiteDataFolder);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Held by pointer so that the test can drop it while the window still exists.
  auto configuration = std::make_unique<WebKitPageConfiguration>(content, root);
  g_object_unref(content);
  auto product = DesktopProduct::create({*configuration, url_, "default", true});
  ASSERT_NE(product, nullptr);
  // Taken now because the configuration is gone by the time the folder is checked.
  const std::string id = configuration->dataStoreIdentifier().value();
  EXPECT_TRUE(web::WebsiteDataStore::isMarkedEphemeral(configuration->networkSession()));

  std::optional<std::string> answer;
  GtkWindow* window = showPage(*configuration, answer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "\"undefined\"") << "the page must see no plain bridge handler";
  EXPECT_TRUE(std::filesystem::exists(root / id));

  product->close();
  configuration.reset();
  EXPECT_TRUE(std::filesystem::exists(root / id)) << "the web view still uses the store";
  gtk_window_destroy(window);
  EXPECT_TRUE(runUntil([&] { return !std::filesystem::exists(root / id); }))
      << "the store's folder stays after its web views are gone";
  // The entry is waited for separately from the folder, so the test does not depend on which goes
  // first.
  EXPECT_TRUE(runUntil([&] { return !read(desktopHomePath("desktop/ephemeral-stores.json")).contains(id); }));
}

TEST_F(StoreTest, ProfileStoreKeepsItsFolderUnderTheProfilesIdentifier) {
  const auto root = desktopHomePath(websiteDataFolder);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitPageConfiguration configuration(content, root);
  g_object_unref(content);
  auto product = DesktopProduct::create({configuration, url_, "work", false});
  ASSERT_NE(product, nullptr);
  const std::string id = configuration.dataStoreIdentifier().value();
  EXPECT_EQ(read(desktopHomePath("desktop/profiles.json")).value("work", ""), id);
  EXPECT_FALSE(web::WebsiteDataStore::isMarkedEphemeral(configuration.networkSession()));
  EXPECT_EQ(web::WebsiteDataStore::identifierOf(configuration.networkSession()), id);

  // A second window of the profile works in the same session over the same folder.
  WebKitUserContentManager* secondContent = webkit_user_content_manager_new();
  WebKitPageConfiguration second(secondContent, root);
  g_object_unref(secondContent);
  auto secondProduct = DesktopProduct::create({second, url_, "work", false});
  ASSERT_NE(secondProduct, nullptr);
  // Compares the session pointers: two configurations of one profile share a single network
  // session.
  EXPECT_EQ(second.networkSession(), configuration.networkSession());
  // The second product closes while the first is still in use; the page is then loaded through the
  // first.
  secondProduct->close();

  std::optional<std::string> answer;
  GtkWindow* window = showPage(configuration, answer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "\"undefined\"") << "the page must see no plain bridge handler";
  product->close();
  gtk_window_destroy(window);

  // An ephemeral store released after the profile's goes the same way a removal of the
  // profile's would: once its folder and entry are gone, such a removal would have been seen.
  WebKitUserContentManager* markerContent = webkit_user_content_manager_new();
  auto marker = std::make_unique<WebKitPageConfiguration>(markerContent, root);
  g_object_unref(markerContent);
  auto markerProduct = DesktopProduct::create({*marker, url_, "default", true});
  ASSERT_NE(markerProduct, nullptr);
  const std::string markerId = marker->dataStoreIdentifier().value();
  std::optional<std::string> markerAnswer;
  GtkWindow* markerWindow = showPage(*marker, markerAnswer);
  ASSERT_TRUE(markerAnswer);
  markerProduct->close();
  marker.reset();
  gtk_window_destroy(markerWindow);
  ASSERT_TRUE(runUntil([&] {
    return !std::filesystem::exists(root / markerId) &&
           !read(desktopHomePath("desktop/ephemeral-stores.json")).contains(markerId);
  })) << "the ephemeral store released after the profile's stayed";
  EXPECT_TRUE(std::filesystem::exists(root / id)) << "a profile's store is kept";
}

}  // namespace
}  // namespace tarvo
