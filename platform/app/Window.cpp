#include "app/Window.h"

#include "app/Application.h"

namespace tarvo::app {

Window::Window(const Options& options, Application* application)
    // GTK owns top-level windows; our reference keeps the object valid until we destroy it.
    : window_(GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new()))) {
  gtk_window_set_title(window_.get(), options.title.c_str());
  gtk_window_set_default_size(window_.get(), options.width, options.height);
  if (application) gtk_window_set_application(window_.get(), application->get());
}

Window::~Window() { gtk_window_destroy(window_.get()); }

void Window::setChild(GtkWidget* child) { gtk_window_set_child(window_.get(), child); }

void Window::present() { gtk_window_present(window_.get()); }

bool Window::isPresented() const { return gtk_widget_get_mapped(widget()); }

}  // namespace tarvo::app
