// Reloading a window's page against a real realm process with the program's own realm host:
// the reloaded document's realm replaces the old one, whose thread and memory leave the realm
// process, so ten reloads leave it where one reload left it.
// This binary starts itself again as the realm child (see main below).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "realm/compositor/webkit_compositor.h"
#include "realm/desktop/tarvo_realm_process.h"
#include "realm_process_main.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

using namespace std::chrono_literals;

// The page starts one realm per document, under a session of its own; the realm holds 16 MiB,
// works every few milliseconds and says when it runs, which the page shows in its title.
const char* kRealmEntry =
    "globalThis.held = new Uint8Array(16 << 20).fill(7);"
    "const work = () => { let sum = 0; for (let i = 0; i < 20000; ++i) sum += held[i]; globalThis.sum = sum;"
    " setTimeout(work, 5); }; work();"
    "__native.post('w', 0, '\"running\"');";

std::string pageHtml() {
  return std::string(R"(<!doctype html><html><head><title>loading</title></head><body><script>
    const session = 'page-' + Math.random().toString(36).slice(2);
    addEventListener('tarvo-compositor', (event) => {
      if (event.detail.call === 'deliver') document.title = 'running ' + session;
    });
    __tarvoCompositor.post('s', 1, session, JSON.stringify({
      url: 'data:text/javascript,' + encodeURIComponent()") +
         "`" + kRealmEntry + "`" + R"(), name: 'reloaded', origin: location.origin}));
  </script></body></html>)";
}

// The tasks of process `pid`, and how many of them carry `name`.
std::pair<size_t, size_t> threadsOf(pid_t pid, const std::string& name) {
  size_t all = 0, named = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    ++all;
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++named;
  }
  return {all, named};
}

double residentMiB(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Looks at `done` every few milliseconds while the main context turns.
bool polledUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    dispatch::runMainUntil([] { return false; }, 10ms);
  }
  return true;
}

// Above what one reload left: less than one more realm's 16 MiB and the engine's own slack.
constexpr double kMemoryToleranceMiB = 24;

class PageReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = std::filesystem::temp_directory_path() / ("tarvo-reload-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "index.html") << pageHtml();

    WebKitWebContext* context = webkit_web_context_get_default();
    userContent = webkit_user_content_manager_new();
    const auto scripts = std::filesystem::path(TARVO_SOURCE_DIR) / "resources" / "js";
    installCompositorTransport(context, userContent, scripts,
                               std::filesystem::path(TARVO_LIB_DIR) / "web-process-extensions");
    web = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", userContent, nullptr)));
    window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 400, 300);
    gtk_window_set_child(window, GTK_WIDGET(web));
    gtk_window_present(window);
    host = makeWebKitCompositorHost(web, {}, scripts, nullptr);
  }

  void TearDown() override {
    host->close();
    gtk_window_destroy(window);
    g_object_unref(web);
    g_object_unref(userContent);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  std::string title() const {
    const char* text = webkit_web_view_get_title(web);
    return text ? text : "";
  }

  // Loads or reloads the page and waits until the new document's realm runs.
  bool loadAndWaitForItsRealm(bool reload) {
    const std::string before = title();
    if (reload) webkit_web_view_reload(web);
    else webkit_web_view_load_uri(web, ("file://" + (directory / "index.html").string()).c_str());
    return polledUntil([&] { return title().starts_with("running ") && title() != before; }, 30s);
  }

  pid_t realmProcess() const {
    auto process = std::dynamic_pointer_cast<TarvoRealmProcess>(host->realms());
    return process ? process->pid() : 0;
  }

  std::filesystem::path directory;
  WebKitUserContentManager* userContent = nullptr;
  WebKitWebView* web = nullptr;
  GtkWindow* window = nullptr;
  std::shared_ptr<CompositorHost> host;
};

TEST_F(PageReloadTest, TenReloadsLeaveTheRealmProcessWhereOneLeftIt) {
  ASSERT_TRUE(loadAndWaitForItsRealm(false)) << title();
  ASSERT_TRUE(loadAndWaitForItsRealm(true)) << title();
  const pid_t pid = realmProcess();
  ASSERT_GT(pid, 0);
  // The first document's realm is gone and the second's runs.
  ASSERT_TRUE(polledUntil([&] { return threadsOf(pid, "reloaded").second == 1; }, 10s))
      << threadsOf(pid, "reloaded").second << " realm threads after one reload";
  const size_t threadsAfterOne = threadsOf(pid, "reloaded").first;
  const double memoryAfterOne = residentMiB(pid);

  for (int reload = 0; reload < 9; ++reload) ASSERT_TRUE(loadAndWaitForItsRealm(true)) << "reload " << reload + 2;
  EXPECT_EQ(realmProcess(), pid) << "the realm process was replaced";
  EXPECT_TRUE(polledUntil(
      [&] {
        auto [all, named] = threadsOf(pid, "reloaded");
        return named == 1 && all <= threadsAfterOne && residentMiB(pid) < memoryAfterOne + kMemoryToleranceMiB;
      },
      15s))
      << threadsOf(pid, "reloaded").second << " realm threads and " << threadsOf(pid, "reloaded").first
      << " threads in all after ten reloads, " << threadsAfterOne << " after one; resident " << residentMiB(pid)
      << " MiB after ten, " << memoryAfterOne << " MiB after one";
}

}  // namespace
}  // namespace tarvo::realm

int main(int argc, char** argv) {
  // The realm child runs the program's own realm host.
  if (argc > 1 && std::string(argv[1]) == "--realm-process") return tarvo::realmProcessMain();
  gtk_init();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
