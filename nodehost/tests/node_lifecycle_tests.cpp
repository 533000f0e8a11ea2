// One process, one Node: the library is loaded, configured, cleared and stopped as the
// desktop program does it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/desktop/node_host_library.h"
#include "tarvo/dispatch/queue.h"

using namespace tarvo;
using namespace std::chrono_literals;

namespace {

// Threads named "node host": Node's own workers inherit the name from the thread that
// made them, so the host thread's end shows as one fewer.
int nodeThreads() {
  int found = 0;
  DIR* tasks = opendir("/proc/self/task");
  // If the folder cannot be opened the loop ends at once and the count is 0. A thread that ends
  // during the walk leaves its name unreadable, hence empty, and is not counted.
  while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    found += name == "node host";
  }
  if (tasks) closedir(tasks);
  return found;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(NodeLifecycle, RecordsBeforeListenClearsAndOneQuitForTwoStops) {
  ASSERT_TRUE(gtk_init_check());
  auto temp = std::filesystem::temp_directory_path() / ("tarvo-node-lifecycle-" + std::to_string(getpid()));
  std::filesystem::create_directories(temp);
  auto log = temp / "script.log";
  // Set before the host is loaded and configured, so that the path is in the process environment
  // when Node starts.
  setenv("TARVO_NODE_TEST_LOG", log.c_str(), 1);

  TarvoNodeHostLibrary& host = loadNodeHostLibraryAt(TARVO_NODE_HOST_LIBRARY);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  NodeHostConfiguration configuration{content};
  host.configure(configuration, TARVO_NODE_FIXTURES, TARVO_NODE_FIXTURES, (temp / "profile").string());
  EXPECT_GE(nodeThreads(), 1);
  // The profile folder exists as soon as configure returns, open to its owner alone (0700).
  EXPECT_EQ(std::filesystem::status(temp / "profile").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // New widgets start with a floating reference. Sinking it makes the test an owner of the view
  // and the overlay, which is why both are released by hand at the end.
  auto* web =
      WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr)));
  GtkWidget* overlay = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
  auto window = host.windowFor(web, overlay);
  ASSERT_TRUE(window);

  // Sent before the script listens (it waits a quarter second first).
  std::vector<std::optional<std::string>> answers(3);
  std::vector<std::vector<WebKitWebView*>> views(3);
  int answered = 0;
  // The three clears go out without waiting for an answer. The index is captured by value, so each
  // callback fills its own slot, while the rest is captured by reference and must outlive the
  // callbacks.
  for (int i = 0; i < 3; ++i)
    host.clearProfile(web, "all", [&, i](std::vector<WebKitWebView*> cleared, std::optional<std::string> error) {
      answers[i] = error;
      views[i] = cleared;
      ++answered;
    });
  // The answers arrive through the main loop, so the test has to keep it running here; simply
  // blocking would hold them back.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return answered == 3; }, 20s));
  // The answer travels in the error argument and lists the records received so far. It grows from
  // z|1 to z|1,z|2,z|3, which shows that the records arrived in order and none was lost or
  // doubled.
  EXPECT_EQ(answers[0], "z|1");
  EXPECT_EQ(answers[1], "z|1,z|2");
  EXPECT_EQ(answers[2], "z|1,z|2,z|3");
  EXPECT_EQ(views[2], std::vector<WebKitWebView*>{web});

  std::vector<std::string> completions;
  bool threadGoneAtCompletion = true;
  // Counted before the first stop, as the completions look for a drop. Waiting for zero would not
  // do, because Node's workers carry the same name.
  const int threadsBefore = nodeThreads();
  host.stop([&] {
    completions.push_back("first");
    threadGoneAtCompletion = threadGoneAtCompletion && nodeThreads() < threadsBefore;
  });
  // Called while the first stop is still under way: it joins that stop, and the completions run in
  // the order of the calls.
  host.stop([&] {
    completions.push_back("second");
    threadGoneAtCompletion = threadGoneAtCompletion && nodeThreads() < threadsBefore;
  });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return completions.size() == 2; }, 20s));
  EXPECT_EQ(completions, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(threadGoneAtCompletion);
  EXPECT_EQ(readFile(log), "quits=1\n") << "two stops send one quit record";

  bool late = false;
  host.stop([&] { late = true; });
  // The main loop does not run between the call and this check, so the completion must have run
  // inside stop itself.
  EXPECT_TRUE(late) << "a stop after Node ended completes at once";

  // The window goes first, before the view and overlay it was made from are released.
  window.reset();
  g_object_unref(overlay);
  g_object_unref(web);
  g_object_unref(content);
  std::filesystem::remove_all(temp);
}
