#pragma once
// The panel window of the devtools panel. It can take keyboard focus, and closing it (the
// title-bar button or performClose) asks its delegate first; without a delegate it stays open.
// A closed panel is hidden, not destroyed, so it can be shown again.

#include "app/Window.h"

#include <functional>
#include <string>

namespace tarvo {

class DesktopPanel {
 public:
  explicit DesktopPanel(const app::Window::Options& options);
  DesktopPanel(const DesktopPanel&) = delete;
  DesktopPanel& operator=(const DesktopPanel&) = delete;
  ~DesktopPanel();

  // The delegate's windowShouldClose: answers whether the panel may close.
  void setShouldClose(std::function<bool()> shouldClose) { shouldClose_ = std::move(shouldClose); }
  // Closes the panel when the delegate allows it.
  void performClose();
  void close();

  GtkWindow* get() const noexcept { return window_.get(); }
  app::Window& window() noexcept { return window_; }

 private:
  static gboolean closeRequested(GtkWindow*, gpointer self);

  app::Window window_;
  std::function<bool()> shouldClose_;
};

}  // namespace tarvo
