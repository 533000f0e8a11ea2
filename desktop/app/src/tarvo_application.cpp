#include "tarvo/desktop/app/tarvo_application.h"

#include "app/GObjectPtr.h"

#include <memory>

namespace tarvo {
namespace {

// Windows that sit modally on top of one of the application's windows: the sheets.
std::vector<GtkWindow*> attachedSheets(GtkApplication* application) {
  std::vector<GtkWindow*> sheets;
  GListModel* toplevels = gtk_window_get_toplevels();
  guint count = g_list_model_get_n_items(toplevels);
  for (guint i = 0; i < count; ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    GtkWindow* parent = gtk_window_get_transient_for(window);
    if (parent && gtk_window_get_modal(window) && gtk_window_get_application(parent) == application)
      sheets.push_back(window);
    g_object_unref(window);
  }
  return sheets;
}

}  // namespace

TarvoApplication::TarvoApplication(const std::string& applicationId) : application_(applicationId) {
  GApplication* application = G_APPLICATION(application_.get());
  g_application_set_flags(application,
                          static_cast<GApplicationFlags>(G_APPLICATION_NON_UNIQUE | G_APPLICATION_HANDLES_OPEN));
  g_signal_connect(application, "open", G_CALLBACK(opened), this);
  g_signal_connect(application, "shutdown", G_CALLBACK(shutdown), this);
  application_.onActivate([this] {
    if (!held_) {
      // Closing the last window does not end the application.
      g_application_hold(G_APPLICATION(application_.get()));
      held_ = true;
    }
    if (launched_) return;
    launched_ = true;
    if (delegate_) delegate_->applicationDidFinishLaunching();
    for (const auto& observer : launchObservers_) observer();
  });
}

TarvoApplication::~TarvoApplication() { g_signal_handlers_disconnect_by_data(application_.get(), this); }

int TarvoApplication::run(const char* programName) {
  char* argv[] = {const_cast<char*>(programName), nullptr};
  return application_.run(1, argv);
}

void TarvoApplication::opened(GApplication*, GFile** files, int count, const char*, gpointer self) {
  auto* application = static_cast<TarvoApplication*>(self);
  if (!application->held_) {
    g_application_hold(G_APPLICATION(application->application_.get()));
    application->held_ = true;
  }
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) {
    app::GUniquePtr<char> uri(g_file_get_uri(files[i]));
    if (uri) urls.emplace_back(uri.get());
  }
  if (application->delegate_) application->delegate_->openURLs(urls);
}

void TarvoApplication::open(const std::vector<std::string>& urls) {
  std::vector<GFile*> files;
  for (const auto& url : urls) files.push_back(g_file_new_for_uri(url.c_str()));
  if (!files.empty())
    g_application_open(G_APPLICATION(application_.get()), files.data(), static_cast<int>(files.size()), "");
  for (auto* file : files) g_object_unref(file);
}

void TarvoApplication::terminate() {
  for (GtkWindow* sheet : attachedSheets(application_.get())) {
    if (GTK_IS_DIALOG(sheet)) gtk_dialog_response(GTK_DIALOG(sheet), GTK_RESPONSE_CANCEL);
    else gtk_window_destroy(sheet);
  }
  if (terminating_) return;
  // Marked before the delegate is asked: its reply may come at once (a node host that has
  // already ended stops at once), and a reply to no pending quit would be dropped.
  terminating_ = true;
  if (delegate_ && delegate_->applicationShouldTerminate() == DesktopApplication::TerminateReply::later) return;
  terminating_ = false;
  finish();
}

void TarvoApplication::replyToTerminate(bool terminate) {
  if (!terminating_) return;
  terminating_ = false;
  if (terminate) finish();
}

void TarvoApplication::finish() {
  if (!finished_) {
    finished_ = true;
    if (delegate_) delegate_->applicationWillTerminate();
  }
  application_.quit();
}

void TarvoApplication::shutdown(GApplication*, gpointer self) {
  // A main loop that ends some other way still closes the windows and the runtime in order.
  auto* application = static_cast<TarvoApplication*>(self);
  if (!application->finished_ && application->delegate_) {
    application->finished_ = true;
    application->delegate_->applicationWillTerminate();
  }
}

void TarvoApplication::activate() {
  if (GtkWindow* window = gtk_application_get_active_window(application_.get())) gtk_window_present(window);
}

}  // namespace tarvo
