/*
 * Forwards GTK's activate signal to one stored handler while the main loop runs. Set the handler
 * before run, or the first activation does nothing.
 */
#include "app/Application.h"

namespace tarvo::app {

Application::Application(const std::string& applicationId)
    : application_(
          GObjectPtr<GtkApplication>::adopt(gtk_application_new(applicationId.c_str(), G_APPLICATION_NON_UNIQUE))) {
  g_signal_connect(application_.get(), "activate", G_CALLBACK(activated), this);
}

// The signal carries a raw this pointer, so it is disconnected in case the GtkApplication outlives
// this object.
Application::~Application() { g_signal_handlers_disconnect_by_data(application_.get(), this); }

void Application::onActivate(std::function<void()> handler) { activateHandler_ = std::move(handler); }

int Application::run(int argc, char** argv) { return g_application_run(G_APPLICATION(application_.get()), argc, argv); }

void Application::quit() { g_application_quit(G_APPLICATION(application_.get())); }

void Application::activated(GApplication*, gpointer self) {
  auto* application = static_cast<Application*>(self);
  if (application->activateHandler_) application->activateHandler_();
}

}  // namespace tarvo::app
