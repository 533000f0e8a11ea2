// The application wrapper runs its main loop, activates, shows a window and quits on request.
#include "app/Application.h"
#include "app/FrameTicks.h"
#include "app/Window.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarvo::app {
namespace {

TEST(Application, ActivatesPresentsAWindowAndQuits) {
  Application application("dev.tarvo.ApplicationTest");
  std::unique_ptr<Window> window;
  bool presented = false;
  // The timer callback is a plain C function with one pointer, so this struct gives it both the
  // application and the flag.
  struct Guard {
    Application* application;
    bool timedOut = false;
  } guard{&application};
  application.onActivate([&] {
    window = std::make_unique<Window>(Window::Options{"application test", 320, 240}, &application);
    window->present();
    // Quitting from here is the normal way out of run(), with the presented state read while the
    // window still exists.
    afterFrameTicks(window->widget(), 2, [&] {
      presented = window->isPresented();
      application.quit();
    });
  });
  // Without this limit, a window that never draws would leave run() blocked instead of failing the
  // test.
  guint timer = g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        auto* state = static_cast<Guard*>(data);
        state->timedOut = true;
        state->application->quit();
        return G_SOURCE_REMOVE;
      },
      &guard);
  int status = application.run(0, nullptr);
  // A timer that fired has already removed itself, and GLib warns when asked to remove an unknown
  // source.
  if (!guard.timedOut) g_source_remove(timer);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(guard.timedOut) << "the window never drew two frames";
  EXPECT_TRUE(presented);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(gtk_window_get_application(window->get()), application.get());
}

}  // namespace
}  // namespace tarvo::app
