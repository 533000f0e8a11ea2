#pragma once
// The application object: a GtkApplication that hands launches, URL opens and termination to
// the application delegate. It keeps running after its last window closes; only terminate()
// (or a delegate reply to a put-off termination) ends it.

#include "app/Application.h"
#include "tarvo/desktop/app/desktop_application.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvo {

class TarvoApplication {
 public:
  explicit TarvoApplication(const std::string& applicationId = "dev.tarvo.desktop");
  TarvoApplication(const TarvoApplication&) = delete;
  TarvoApplication& operator=(const TarvoApplication&) = delete;
  ~TarvoApplication();

  void setDelegate(std::shared_ptr<DesktopApplication> delegate) { delegate_ = std::move(delegate); }
  // Observers of the end of launching, told after the delegate, in the order they were added.
  void observeFinishLaunching(std::function<void()> observer) { launchObservers_.push_back(std::move(observer)); }
  const std::shared_ptr<DesktopApplication>& delegate() const { return delegate_; }

  // Ends every sheet (a modal window attached to one of the application's windows) as
  // cancelled, then asks the delegate whether to terminate now or later.
  void terminate();
  // The delegate's answer to a termination it put off.
  void replyToTerminate(bool terminate);
  // Brings the application's most recent window forward.
  void activate();
  // Hands URLs to the delegate through the application's "open" signal.
  void open(const std::vector<std::string>& urls);

  // Runs the main loop; the first activation is the delegate's end of launching.
  // Command-line options are parsed elsewhere: the application sees only the program name.
  int run(const char* programName);

  GtkApplication* get() const noexcept { return application_.get(); }

 private:
  static void opened(GApplication*, GFile** files, int count, const char*, gpointer self);
  static void shutdown(GApplication*, gpointer self);
  void finish();

  app::Application application_;
  std::shared_ptr<DesktopApplication> delegate_;
  std::vector<std::function<void()>> launchObservers_;
  bool launched_ = false;
  bool held_ = false;
  bool terminating_ = false;
  bool finished_ = false;
};

// The part of the delegate's services that the application object provides. Window, companion
// and tray creation and the personal home setting come from the window controller's side.
class ApplicationEnvironment : public DesktopEnvironment {
 public:
  explicit ApplicationEnvironment(TarvoApplication& application) : application_(application) {}

  void activate() override { application_.activate(); }
  void terminate() override { application_.terminate(); }
  void replyToTerminate(bool terminate) override { application_.replyToTerminate(terminate); }

 private:
  TarvoApplication& application_;
};

}  // namespace tarvo
