#pragma once

#include "app/GObjectPtr.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace tarvo::app {

// The program's GtkApplication. Instances do not negotiate with each other over D-Bus, so a
// machine without a session bus runs it the same way.
class Application {
 public:
  explicit Application(const std::string& applicationId);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  // Runs when the application starts (and again on each later activation).
  void onActivate(std::function<void()> handler);
  // Runs the main loop until quit() or the last window closes; returns the exit status.
  int run(int argc, char** argv);
  void quit();

  GtkApplication* get() const noexcept { return application_.get(); }

 private:
  static void activated(GApplication*, gpointer self);
  GObjectPtr<GtkApplication> application_;
  std::function<void()> activateHandler_;
};

}  // namespace tarvo::app
