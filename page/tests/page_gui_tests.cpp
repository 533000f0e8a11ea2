// Downloads, script panels and pop-up windows of a page in a real web view.
#include "tarvo/page/page_dialogs.h"
#include "tarvo/page/page_download.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>
#include <string>

namespace tarvo::page {
namespace {

bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Turns the main loop by hand until the condition holds. The iteration does not block, so the
  // deadline is still noticed when no event arrives, and the short sleep keeps the wait from
  // spinning. The condition is tested before the clock, so one that already holds succeeds without
  // a turn.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

constexpr const char* attachmentBody = "saved by the page test\n";

// Serves the test pages; "/notes.txt" is a text file sent as an attachment.
class PageServer {
 public:
  PageServer() : server_(soup_server_new(nullptr, nullptr)) {
    // A null path makes this the handler for every request; serve() tells the pages apart itself.
    soup_server_add_handler(server_, nullptr, serve, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free one, so test runs side by side do not collide. The number
    // is read back from the server's own address below. On failure the test is marked failed and
    // port_ stays 0.
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~PageServer() { g_object_unref(server_); }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
    const std::string page = path;
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    if (page == "/notes.txt") {
      // The page could show plain text, so it is this header that turns the response into a
      // download. The capital letter and the space before the semicolon check that the disposition
      // is recognised in that spelling too.
      soup_message_headers_append(headers, "Content-Disposition", "Attachment ; filename=\"notes.txt\"");
      soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, attachmentBody,
                                       std::strlen(attachmentBody));
    } else if (page == "/plain.txt") {
      // The same text without the header: it is shown as a page unless the link asks for a
      // download.
      soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, attachmentBody,
                                       std::strlen(attachmentBody));
    } else if (page == "/data.bin") {
      soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY, attachmentBody,
                                       std::strlen(attachmentBody));
    } else {
      // Every other path, "/" included, gets a small HTML page. The two titles differ so that a
      // test can tell which page a window took its title from.
      const std::string html =
          page == "/popup.html" ? "<title>Popup page</title><p>popup</p>" : "<title>Main page</title><p>main</p>";
      soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, html.data(), html.size());
    }
    soup_server_message_set_status(message, 200, nullptr);
  }

  SoupServer* server_;
  int port_ = 0;
};

// The first visible top-level window of the type.
GtkWindow* findWindow(GType type) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    g_object_unref(window);  // the list keeps it
    // The check accepts derived types as well. The pointer returned is borrowed and good as long
    // as the window stays among the top-level windows.
    if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_visible(GTK_WIDGET(window))) return window;
  }
  return nullptr;
}

// The message panel shown over `parent`, if any.
GtkWindow* findPanelOver(GtkWindow* parent) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    g_object_unref(window);  // the list keeps it
    // Matching the parent keeps a message dialog that belongs to some other window from being
    // taken for the page's panel.
    if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
        gtk_window_get_transient_for(window) == parent)
      return window;
  }
  return nullptr;
}

// Whether a file list under `widget` shows a file called `name`: the chooser's list of the folder
// it shows is a tree view whose model has the file of each row in a column of files.
bool listShows(GtkWidget* widget, const std::string& name) {
  if (GTK_IS_TREE_VIEW(widget)) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
    // A tree view without a model counts as having no columns and no rows, so the search goes on
    // with its children.
    const int columns = model ? gtk_tree_model_get_n_columns(model) : 0;
    GtkTreeIter row;
    for (bool more = model && gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
      for (int column = 0; column < columns; ++column) {
        // The column is found by its type, not by a fixed number, so the search does not depend on
        // how the chooser orders its columns.
        if (gtk_tree_model_get_column_type(model, column) != G_TYPE_FILE) continue;
        GValue value = G_VALUE_INIT;
        gtk_tree_model_get_value(model, &row, column, &value);
        bool found = false;
        // A row may have no file, in which case the value holds null and the row does not match.
        if (auto* file = G_FILE(g_value_get_object(&value))) {
          char* base = g_file_get_basename(file);
          found = base && name == base;
          g_free(base);
        }
        // The value holds a reference to the file, so it is cleared before the early return.
        g_value_unset(&value);
        if (found) return true;
      }
    }
  }
  // Depth first through the widget tree; the first list that shows the name ends the search.
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    if (listShows(child, name)) return true;
  return false;
}

// The save panel opens in the user's download folder, which the configuration folder names.
// This program gets a configuration folder of its own before GLib first looks for one, so that
// each test can name its own folder there.
class ConfigurationHome {
 public:
  ConfigurationHome() {
    char pattern[] = "/tmp/tarvo-page-gui-config-XXXXXX";
    // When no folder can be made, path_ stays empty and SetUp() stops the test there.
    if (mkdtemp(pattern)) {
      path_ = pattern;
      setenv("XDG_CONFIG_HOME", pattern, 1);
    }
  }
  ~ConfigurationHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
// Built during static initialization, before main() and so before GTK or GLib can have read the
// variable; GLib remembers the folder after its first look.
const ConfigurationHome configurationHome;

// WebKit asks for a view when the page calls window.open(); returning the new one lets the page
// load into it.
WebKitWebView* createPopup(WebKitWebView* view, WebKitNavigationAction*, gpointer) { return openPopupWebView(view); }

class PageChromeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check()) << "no display: run this test under tools/with-xvfb";
    char pattern[] = "/tmp/tarvo-page-gui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The save panel opens in the test folder: a folder change while it reads its first one
    // would cancel that read.
    ASSERT_FALSE(configurationHome.path().empty());
    // Confirms that GLib really took the test's own folder. Otherwise the file written next would
    // have no effect, and the panel would open in the user's real download folder.
    ASSERT_EQ(std::filesystem::path(g_get_user_config_dir()), configurationHome.path());
    std::ofstream(configurationHome.path() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << dir_.string() << "\"\n";
    // GLib caches the special folders, so without a reload a later test would still get the
    // download folder of the test before it.
    g_reload_user_special_dirs_cache();
    // Keeps cookies and cache in memory, so nothing carries over from one test to the next.
    session_ = webkit_network_session_new_ephemeral();
    WebKitSettings* settings = webkit_settings_new();
    TarvoPagePreferences(settings);
    // The tests call window.open() from a script, without a click; WebKit would block that by
    // default.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_, "settings", settings, nullptr));
    g_object_unref(settings);
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 480, 360);
    gtk_window_set_child(window_, GTK_WIDGET(view_));
    // The delegate, the dialog handlers and the create handler are connected before the first
    // load, so that the page never runs without them.
    delegate_.attachNavigation(view_);
    runPageDialogs(view_);
    g_signal_connect(view_, "create", G_CALLBACK(createPopup), nullptr);
    gtk_window_present(window_);
    bool loaded = false;
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(view_, server_.url("/").c_str());
    ASSERT_TRUE(runUntil([&] { return loaded; }));
    // The handler holds the address of a local variable, so it must be gone before this function
    // returns. It is found by that address.
    g_signal_handlers_disconnect_matched(view_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loaded);
  }

  void TearDown() override {
    for (GtkWindow* popup : openPopupWindowList()) gtk_window_destroy(popup);
    // A file chooser whose folder read was cut short leaves a notice of its own behind.
    while (GtkWindow* notice = findWindow(GTK_TYPE_MESSAGE_DIALOG)) gtk_window_destroy(notice);
    // Detached while the view still exists; destroying the window takes the view with it.
    delegate_.detachNavigation();
    // Null when a test has already closed the window, or when SetUp() stopped before making it.
    if (window_) gtk_window_destroy(window_);
    if (session_) g_object_unref(session_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Starts the script; `finished` receives its JSON result once it is done.
  void startScript(const std::string& body, std::optional<std::string>& result) {
    // The body runs as an async function, so it may use await and its return value becomes the
    // result. The callback writes through the address of result, which therefore has to stay alive
    // until the script has ended.
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer out) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
          auto* text = static_cast<std::optional<std::string>*>(out);
          // A thrown script error is stored as text starting with "error: ", so a waiting test
          // sees a value and fails on its comparison instead of running into the timeout.
          if (error) {
            *text = std::string("error: ") + error->message;
            g_error_free(error);
            return;
          }
          // The result is JSON, so a string keeps its quotes: the text Bo is stored as "Bo" with
          // them. A value without a JSON form gives null here.
          char* json = jsc_value_to_json(value, 0);
          *text = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        },
        &result);
  }

  // Names the file `name` in the save panel, which opened in the test folder where `shown` is,
  // and answers the panel.
  void choose(GtkWindow* panel, const char* name, const std::string& shown, int response) {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(panel), name);
    showsAndAnswers(panel, shown, response);
  }

  // Once the panel lists `shown` of the test folder, answers it. A panel that changed folders
  // while it read its first one tells of the cancelled read in a message, which goes first.
  void showsAndAnswers(GtkWindow* panel, const std::string& shown, int response) {
    EXPECT_TRUE(runUntil([&] { return listShows(GTK_WIDGET(panel), shown); }))
        << "the panel never listed " << shown << " of the test folder";
    while (GtkWindow* notice = findWindow(GTK_TYPE_MESSAGE_DIALOG)) gtk_window_destroy(notice);
    gtk_dialog_response(GTK_DIALOG(panel), response);
  }

  // Members are destroyed in reverse order, so the server outlives the delegate.
  PageServer server_;
  std::filesystem::path dir_;
  WebKitNetworkSession* session_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  TarvoPageNavigationDelegate delegate_;
};

TEST_F(PageChromeTest, DownloadsAreSavedAtTheChosenDestination) {
  struct Case {
    const char* label;
    const char* trigger;
    const char* suggested;
  };
  // Three ways into a download: a header, the link attribute, and a content type the engine cannot
  // display. The attribute case uses the file served without the header, so the attribute alone
  // has to cause it.
  const Case cases[] = {
      {"attachment of a type the page could show", "location.href = '/notes.txt';", "notes.txt"},
      {"link with the download attribute",
       "const a = document.createElement('a'); a.href = '/plain.txt'; a.download = 'plain.txt';"
       "document.body.append(a); a.click();",
       "plain.txt"},
      {"type the page cannot show", "location.href = '/data.bin';", "data.bin"},
  };
  for (const auto& c : cases) {
    const auto destination = dir_ / "chosen.txt";
    // An existing file makes the chooser ask about replacing it, and its different content shows
    // afterwards whether it was really replaced.
    std::ofstream(destination) << "older file";
    std::optional<std::string> started;
    startScript(std::string(c.trigger) + " return true;", started);

    GtkWindow* panel = nullptr;
    ASSERT_TRUE(runUntil([&] { return (panel = findWindow(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }))
        << c.label << ": no save panel appeared";
    char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(panel));
    EXPECT_STREQ(name, c.suggested) << c.label;
    g_free(name);
    choose(panel, "chosen.txt", "chosen.txt", GTK_RESPONSE_ACCEPT);

    // The panel asks before it replaces the older file.
    bool confirmed = false;
    // Two things happen in one wait: the question is answered once, guarded by confirmed, and the
    // wait goes on until no download is active. Whether the download succeeded is left to the
    // content check.
    ASSERT_TRUE(runUntil([&] {
      if (GtkWindow* question = findWindow(GTK_TYPE_MESSAGE_DIALOG); question && !confirmed) {
        confirmed = true;
        gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
      }
      return TarvoPageDownload::activeCount() == 0;
    })) << c.label
        << ": the download never ended";
    std::ifstream saved(destination);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), attachmentBody) << c.label;
    // A temporary file left in the folder would mean that the download was not moved into place or
    // cleaned up.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tarvo-download-")) << c.label << entry.path();
  }
}

TEST(PagePreferencesTest, SwitchesAreAppliedToTheSettings) {
  ASSERT_TRUE(gtk_init_check());
  WebKitSettings* settings = webkit_settings_new();
  TarvoPagePreferences(settings);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  std::map<std::string, bool> seen;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // Gathers each feature's state under its identifier, so the expectations below can look it up
    // by name.
    seen[webkit_feature_get_identifier(feature)] = webkit_settings_get_feature_enabled(settings, feature);
  }
  webkit_feature_list_unref(features);
  g_object_unref(settings);
  const std::map<std::string, bool> expected = {{"ScreenCapture", true},
                                                {"JavaScriptCanAccessClipboard", true},
                                                {"DOMPasteAllowed", true},
                                                {"PreferPageRenderingUpdatesNear60FPS", false}};
  for (const auto& [key, enabled] : expected) {
    // Checked first because operator[] would add a missing key as false, and the entry expected to
    // be false would then pass although the feature does not exist.
    ASSERT_TRUE(seen.contains(key)) << key;
    EXPECT_EQ(seen[key], enabled) << key;
  }
}

TEST_F(PageChromeTest, CancellingTheSavePanelLeavesNoFile) {
  std::optional<std::string> started;
  startScript("location.href = '/notes.txt'; return true;", started);
  GtkWindow* panel = nullptr;
  ASSERT_TRUE(runUntil([&] { return (panel = findWindow(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
  // A file for the panel to list once it shows the folder; it goes before the folder is checked.
  const auto listed = dir_ / "listed.txt";
  std::ofstream(listed) << "listed";
  choose(panel, "chosen.txt", "listed.txt", GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(runUntil([] { return TarvoPageDownload::activeCount() == 0; }));
  std::filesystem::remove(listed);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(PageChromeTest, ClosingTheWindowWhileThePanelIsUpCancelsTheDownload) {
  std::optional<std::string> started;
  startScript("location.href = '/notes.txt'; return true;", started);
  ASSERT_TRUE(runUntil([&] { return findWindow(GTK_TYPE_FILE_CHOOSER_DIALOG) != nullptr; }));
  // Same order as in TearDown(): the delegate lets go before the window and its view are
  // destroyed.
  delegate_.detachNavigation();
  // Leaves window_ null, so that TearDown() does not destroy the window a second time.
  gtk_window_destroy(std::exchange(window_, nullptr));
  ASSERT_TRUE(runUntil([] { return TarvoPageDownload::activeCount() == 0; }));
  EXPECT_EQ(findWindow(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr) << "the panel goes with its window";
  // Neither the chosen file nor a partial one may remain, since no destination was ever accepted.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(PageChromeTest, ScriptPanelsAnswerWhatTheUserChose) {
  struct Case {
    const char* label;
    const char* script;
    const char* message;
    int response;                          // 1000 is the first button, 1001 the second
    std::optional<std::string> typedText;  // typed into the prompt's field first
    std::string expectedField;             // the prompt field's text as shown
    std::string result;                    // what the page sees, as JSON
  };
  // The prompt cases separate three answers: a typed text replaces the default, an untouched field
  // returns "Ann", and Cancel gives null. A prompt without a default returns an empty string when
  // accepted, which is not the same as null.
  const Case cases[] = {
      {"alert", "alert('Hello'); return 'after alert';", "Hello", GTK_RESPONSE_OK, {}, "", "\"after alert\""},
      {"confirm OK", "return confirm('Sure?');", "Sure?", 1000, {}, "", "true"},
      {"confirm Cancel", "return confirm('Sure?');", "Sure?", 1001, {}, "", "false"},
      {"prompt typed", "return prompt('Name?', 'Ann');", "Name?", 1000, "Bo", "Ann", "\"Bo\""},
      {"prompt default kept", "return prompt('Name?', 'Ann');", "Name?", 1000, {}, "Ann", "\"Ann\""},
      {"prompt Cancel", "return prompt('Name?', 'Ann');", "Name?", 1001, {}, "Ann", "null"},
      {"prompt without default", "return prompt('Name?');", "Name?", 1000, {}, "", "\"\""},
  };
  for (const auto& c : cases) {
    std::optional<std::string> result;
    startScript(c.script, result);
    GtkWindow* panel = nullptr;
    // The script is blocked inside alert(), confirm() or prompt() at this point; its result
    // arrives after the panel is answered.
    ASSERT_TRUE(runUntil([&] { return (panel = findPanelOver(window_)) != nullptr; })) << c.label;
    char* text = nullptr;
    g_object_get(panel, "text", &text, nullptr);
    EXPECT_STREQ(text, c.message) << c.label;
    g_free(text);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(panel));
    GtkWidget* field = nullptr;
    // The entry is looked for among the direct children of the message area; an alert or confirm
    // panel must not have one.
    for (GtkWidget* child = gtk_widget_get_first_child(area); child; child = gtk_widget_get_next_sibling(child)) {
      if (GTK_IS_ENTRY(child)) field = child;
    }
    const bool isPrompt = std::string(c.script).find("prompt") != std::string::npos;
    ASSERT_EQ(field != nullptr, isPrompt) << c.label;
    if (field) {
      // Read before anything is typed, so it shows the default the panel was given.
      EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(field)), c.expectedField) << c.label;
      int width = 0, height = 0;
      // The size request is what the panel asked for, independent of the space the layout finally
      // gives the field.
      gtk_widget_get_size_request(field, &width, &height);
      EXPECT_EQ(width, 300) << c.label;
      EXPECT_EQ(height, 24) << c.label;
      if (c.typedText) gtk_editable_set_text(GTK_EDITABLE(field), c.typedText->c_str());
    }
    gtk_dialog_response(GTK_DIALOG(panel), c.response);
    ASSERT_TRUE(runUntil([&] { return result.has_value(); })) << c.label;
    EXPECT_EQ(*result, c.result) << c.label;
    // The next case looks for a panel over the same window, so the old one has to be gone or it
    // would be found again.
    ASSERT_TRUE(runUntil([&] { return findPanelOver(window_) == nullptr; })) << c.label;
  }
}

TEST_F(PageChromeTest, UploadPanelFiltersOnTheAcceptedTypesAndHandsTheFileToThePage) {
  const auto picture = dir_ / "picture.png";
  std::ofstream(picture) << "not really a picture";
  std::optional<std::string> chosen;
  // The script ends when the change event fires, so its result proves that the page itself
  // received the file. The input's click opens the panel.
  startScript(R"(
        const input = document.createElement('input');
        input.type = 'file';
        input.accept = 'image/*';
        document.body.append(input);
        const changed = new Promise(resolve => input.addEventListener('change', () => resolve(input.files[0].name)));
        input.click();
        return await changed;)",
              chosen);
  GtkWindow* panel = nullptr;
  ASSERT_TRUE(runUntil([&] { return (panel = findWindow(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }))
      << "no upload panel appeared";
  GListModel* filters = gtk_file_chooser_get_filters(GTK_FILE_CHOOSER(panel));
  std::vector<std::string> titles;
  for (guint i = 0; i < g_list_model_get_n_items(filters); ++i) {
    auto* filter = GTK_FILE_FILTER(g_list_model_get_item(filters, i));
    titles.emplace_back(gtk_file_filter_get_name(filter));
    g_object_unref(filter);
  }
  g_object_unref(filters);
  EXPECT_EQ(titles, (std::vector<std::string>{"Image Files", "All Files"}));
  // Adding filters does not choose one, so the preselection of the accepted types is checked
  // separately.
  GtkFileFilter* current = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(panel));
  ASSERT_NE(current, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(current), "Image Files");

  GFile* file = g_file_new_for_path(picture.c_str());
  EXPECT_TRUE(gtk_file_chooser_set_file(GTK_FILE_CHOOSER(panel), file, nullptr));
  g_object_unref(file);
  // Answering waits until the folder has been read and the picture is listed; accepting earlier
  // could find nothing selected.
  showsAndAnswers(panel, "picture.png", GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(runUntil([&] { return chosen.has_value(); }));
  // The inner quotes come from the JSON form of the result.
  EXPECT_EQ(*chosen, "\"picture.png\"");
}

TEST_F(PageChromeTest, WindowOpenGivesAPopupOfTheRequestedSize) {
  struct Case {
    const char* label;
    const char* features;
    int width;
    int height;
  };
  // In the second case the page names no size. The engine then reports the opener's own size,
  // which popupReadyToShow() discards, and 800 by 600 remains.
  const Case cases[] = {
      {"requested size", "width=320,height=240", 320, 240},
      {"default size", "", 800, 600},
  };
  for (const auto& c : cases) {
    std::optional<std::string> result;
    startScript(std::string("window.open('/popup.html', '_blank', '") + c.features + "'); return true;", result);
    // The window is made once the view is ready to show, after the script has returned, so the
    // list has to be waited for. Exactly one entry is expected because each case closes its
    // pop-up.
    ASSERT_TRUE(runUntil([] { return openPopupWindowList().size() == 1; })) << c.label;
    GtkWindow* popup = openPopupWindowList().front();
    int width = 0, height = 0;
    gtk_window_get_default_size(popup, &width, &height);
    EXPECT_EQ(width, c.width) << c.label;
    EXPECT_EQ(height, c.height) << c.label;
    // The title arrives with the page load and passes through the binding, later than the window
    // itself.
    EXPECT_TRUE(runUntil([&] { return g_strcmp0(gtk_window_get_title(popup), "Popup page") == 0; }))
        << c.label << ": the window takes the page title";
    gtk_window_destroy(popup);
    // Checked without turning the main loop: the destroy handler takes the window off the list
    // during the call.
    EXPECT_TRUE(openPopupWindowList().empty()) << c.label << ": a closed pop-up leaves the list";
  }
}

TEST_F(PageChromeTest, BrowserWindowFallsBackToTheDefaultSizeAndReportsItsClose) {
  bool closed = false;
  // Neither 0 nor -4 is a usable size, so both dimensions take their defaults.
  GtkWindow* window = openBrowserWindow(
      server_.url("/popup.html"), [&] { closed = true; }, 0, -4);
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  EXPECT_TRUE(openPopupWindowList().empty()) << "the caller keeps browser windows";
  gtk_window_destroy(window);
  // The callback has run by the time gtk_window_destroy() returns, so no wait is needed.
  EXPECT_TRUE(closed);
}

TEST_F(PageChromeTest, WindowsCloseOnlyWhenTheirDelegateAgrees) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());  // held by the toplevel list only
  bool destroyed = false;
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                   &destroyed);
  closeWindowIfAllowed(window);
  EXPECT_FALSE(destroyed) << "a window without a delegate stays open";
  bool asked = false;
  // The refusal sets asked as well, which tells a delegate that said no from one that was never
  // called.
  setWindowShouldClose(window, [&](GtkWindow*) {
    asked = true;
    return false;
  });
  closeWindowIfAllowed(window);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(destroyed) << "the delegate said no";
  // Replaces the refusing callback on the same window, so this also shows that the latest one
  // counts.
  setWindowShouldClose(window, [](GtkWindow*) { return true; });
  closeWindowIfAllowed(window);
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace tarvo::page
