// Under a display: the application object hands URL opens to the delegate, stays up without
// windows, ends sheets as cancelled and waits for a put-off termination.
#include "tarvo/desktop/app/tarvo_application.h"

#include "fake_windows.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tarvo {
namespace {

class ApplicationTestEnvironment : public ApplicationEnvironment {
 public:
  using ApplicationEnvironment::ApplicationEnvironment;

  std::vector<std::shared_ptr<test::FakeHost>> hosts;
  std::vector<std::pair<std::optional<std::string>, std::string>> made;
  std::vector<std::function<void()>> nodeStops;
  bool nodeEnded = false;  // a node host that has ended already stops at once
  int runtimeClosed = 0;

  std::shared_ptr<WindowController> makeHost(const std::optional<std::string>& url, const std::string& profile,
                                             bool) override {
    made.emplace_back(url, profile);
    hosts.push_back(std::make_shared<test::FakeHost>());
    hosts.back()->model.launch = url;
    hosts.back()->model.profileName = profile;
    return hosts.back();
  }
  std::shared_ptr<CompanionWindow> makeCompanion() override { return nullptr; }
  std::shared_ptr<DesktopTray> makeTray() override { return nullptr; }
  bool usesPersonalHome() override { return false; }
  void startRuntime(RuntimeCompletion) override {}
  void closeRuntime() override { ++runtimeClosed; }
  void stopNodeHost(std::function<void()> stopped) override {
    if (nodeEnded) return stopped();
    nodeStops.push_back(std::move(stopped));
  }
};

// Runs the steps one after the other from the main loop, each a little after the last.
class Steps {
 public:
  explicit Steps(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {}
  void start() { g_timeout_add(50, next, this); }

 private:
  static gboolean next(gpointer self) {
    auto* steps = static_cast<Steps*>(self);
    if (steps->index_ >= steps->steps_.size()) return G_SOURCE_REMOVE;
    steps->steps_[steps->index_++]();
    return steps->index_ < steps->steps_.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  std::vector<std::function<void()>> steps_;
  size_t index_ = 0;
};

TEST(TarvoApplication, OpensURLsOutlivesItsWindowsEndsSheetsAndWaitsForTheNodeHost) {
  TarvoApplication application("dev.tarvo.desktop.test");
  auto environment = std::make_shared<ApplicationTestEnvironment>(application);
  DesktopOptions options;
  options.compositor = "node";
  options.url = "https://cli.example/";  // not bare: launching opens no window by itself
  application.setDelegate(DesktopApplication::create(options, environment));

  GtkWindow* window = nullptr;
  std::vector<int> sheetResponses;
  bool ranAfterLastWindowClosed = false;
  Steps steps({
      [&] {
        application.open({"tarvo://dev?url=https%3A%2F%2Fa.example%2F%3Fx%3D1&profile=work"});
        // A window comes and goes: the application keeps running.
        GtkWidget* passing = gtk_application_window_new(application.get());
        gtk_window_present(GTK_WINDOW(passing));
        gtk_window_destroy(GTK_WINDOW(passing));
      },
      [&] {
        ranAfterLastWindowClosed = true;
        window = GTK_WINDOW(gtk_application_window_new(application.get()));
        gtk_window_present(window);
        GtkWidget* sheet = gtk_dialog_new();
        gtk_window_set_transient_for(GTK_WINDOW(sheet), window);
        gtk_window_set_modal(GTK_WINDOW(sheet), TRUE);
        g_signal_connect(sheet, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer responses) {
                           static_cast<std::vector<int>*>(responses)->push_back(response);
                           gtk_window_destroy(GTK_WINDOW(dialog));
                         }),
                         &sheetResponses);
        gtk_window_present(GTK_WINDOW(sheet));
      },
      [&] { application.terminate(); },
      [&] {
        // Still running: the node host has not stopped yet.
        EXPECT_EQ(environment->runtimeClosed, 0);
        ASSERT_EQ(environment->nodeStops.size(), 1u);
        environment->nodeStops[0]();
      },
  });
  steps.start();
  EXPECT_EQ(application.run("tarvo-desktop"), 0);

  EXPECT_TRUE(ranAfterLastWindowClosed);
  ASSERT_EQ(environment->made.size(), 1u);
  EXPECT_EQ(environment->made[0].first, "https://a.example/?x=1");
  EXPECT_EQ(environment->made[0].second, "work");
  EXPECT_EQ(sheetResponses, std::vector<int>{GTK_RESPONSE_CANCEL});
  EXPECT_EQ(environment->runtimeClosed, 1) << "closed once, not again at shutdown";
  EXPECT_EQ(environment->hosts[0]->compositorClosed, 1);
  EXPECT_EQ(environment->hosts[0]->model.closed, 1);
}

TEST(TarvoApplication, BareLaunchOpensTheFirstWindowAndTerminatesAtOnce) {
  TarvoApplication application("dev.tarvo.desktop.test");
  auto environment = std::make_shared<ApplicationTestEnvironment>(application);
  application.setDelegate(DesktopApplication::create(DesktopOptions{}, environment));
  Steps steps({[&] { application.terminate(); }});
  steps.start();
  EXPECT_EQ(application.run("tarvo-desktop"), 0);
  ASSERT_EQ(environment->made.size(), 1u);
  EXPECT_EQ(environment->made[0].first, std::nullopt);
  EXPECT_TRUE(environment->nodeStops.empty());
  EXPECT_EQ(environment->runtimeClosed, 1);
}

// A node host that has ended answers the stop before the quit is put off: the quit still ends
// the program, whichever way it is asked for.
TEST(TarvoApplication, QuitsWhenTheNodeHostHasEndedAlready) {
  TarvoApplication application("dev.tarvo.desktop.test");
  auto environment = std::make_shared<ApplicationTestEnvironment>(application);
  environment->nodeEnded = true;
  DesktopOptions options;
  options.compositor = "node";
  application.setDelegate(DesktopApplication::create(options, environment));
  Steps steps({[&] { application.terminate(); }});
  steps.start();
  // Should the quit be lost, the main loop would run on: this ends it and marks the failure.
  struct Watchdog {
    TarvoApplication* application;
    bool fired = false;
  } watchdog{&application};
  guint timeout = g_timeout_add_seconds(
      10,
      +[](gpointer data) -> gboolean {
        auto* watchdog = static_cast<Watchdog*>(data);
        watchdog->fired = true;
        g_application_quit(G_APPLICATION(watchdog->application->get()));
        return G_SOURCE_REMOVE;
      },
      &watchdog);
  EXPECT_EQ(application.run("tarvo-desktop"), 0);
  if (!watchdog.fired) g_source_remove(timeout);
  EXPECT_FALSE(watchdog.fired) << "the quit was dropped";
  EXPECT_EQ(environment->runtimeClosed, 1);
}

}  // namespace
}  // namespace tarvo
