#pragma once

#include "app/GObjectPtr.h"

#include <gtk/gtk.h>

#include <string>

namespace tarvo::app {

class Application;

// A top-level window. The window is destroyed with this object.
class Window {
 public:
  struct Options {
    std::string title;
    int width = 800;
    int height = 600;
  };

  // With an application, the window keeps the application running while it is open.
  explicit Window(const Options& options, Application* application = nullptr);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  void setChild(GtkWidget* child);
  void present();
  // True once the window is mapped on the display.
  bool isPresented() const;

  GtkWindow* get() const noexcept { return window_.get(); }
  GtkWidget* widget() const noexcept { return GTK_WIDGET(window_.get()); }

 private:
  GObjectPtr<GtkWindow> window_;
};

}  // namespace tarvo::app
