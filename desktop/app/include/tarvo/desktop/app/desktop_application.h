#pragma once
// The application delegate: keeps the simulator windows, opens them from the command line, the
// tray, a device model's request and "tarvo" URLs, reuses a fitting window instead of opening a
// second one, starts the runtime page for each, and runs the termination sequence.
// Main thread only; callbacks that outlive a call hold the delegate and windows weakly.

#include "tarvo/desktop/app/launch_request.h"
#include "tarvo/desktop/app/window_controller.h"
#include "tarvo/desktop/desktop_options.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// The companion window, as the delegate sees it.
class CompanionWindow {
 public:
  virtual ~CompanionWindow() = default;
  virtual void focus() = 0;
  // Called when the window has closed.
  virtual void setClosed(std::function<void()> closed) = 0;
};

// What the tray asks of the delegate.
struct DesktopTrayCallbacks {
  std::function<std::optional<nlohmann::json>()> deviceChoices;
  std::function<std::string()> defaultDevice;
  std::function<std::optional<std::string>()> lastDevice;
  std::function<std::optional<std::string>()> currentDevice;
  std::function<void(const std::string& device)> open;
  std::function<void(const std::string& device)> switchDevice;
  std::function<void(const std::string& bundleURL)> launchBundle;
};

class DesktopTray {
 public:
  virtual ~DesktopTray() = default;
  virtual void setCallbacks(DesktopTrayCallbacks callbacks) = 0;
  virtual void start() = 0;
  // Whether a tray host shows the tray now, so that it can bring a window back.
  virtual bool shown() const = 0;
};

// The services the delegate relies on. The defaults use the process's runtime supervisor,
// node host and window-size script; window, companion and tray creation and the application
// object are supplied by whoever runs the delegate.
class DesktopEnvironment {
 public:
  using RuntimeCompletion = std::function<void(std::optional<std::string> url, std::optional<std::string> error)>;

  virtual ~DesktopEnvironment() = default;

  // A new window controller, or none when it could not be made.
  virtual std::shared_ptr<WindowController> makeHost(const std::optional<std::string>& url, const std::string& profile,
                                                     bool ephemeral) = 0;
  // None when this build has no companion window or tray.
  virtual std::shared_ptr<CompanionWindow> makeCompanion() = 0;
  virtual std::shared_ptr<DesktopTray> makeTray() = 0;
  // Whether a window opened from the command line shows the personal home screen.
  virtual bool usesPersonalHome() = 0;
  // Brings the application forward, ignoring other applications.
  virtual void activate() = 0;
  // Asks the application to terminate (the delegate's termination hooks then run).
  virtual void terminate() = 0;
  // Answers a termination that was put off.
  virtual void replyToTerminate(bool terminate) = 0;

  virtual void startRuntime(RuntimeCompletion completion);
  virtual void closeRuntime();
  virtual void stopNodeHost(std::function<void()> stopped);
  virtual std::optional<nlohmann::json> deviceChoices();
  virtual std::string defaultDevice();
  virtual std::optional<std::string> savedDevice(const std::string& profile);
  // Whether the device catalogue has a device of this identifier.
  virtual bool validDevice(const std::string& device);
};

class DesktopApplication : public std::enable_shared_from_this<DesktopApplication> {
 public:
  enum class TerminateReply { now, later };

  // Made through create() so that callbacks can hold it weakly.
  static std::shared_ptr<DesktopApplication> create(DesktopOptions options,
                                                    std::shared_ptr<DesktopEnvironment> environment);

  const std::vector<std::shared_ptr<WindowController>>& hosts() const { return hosts_; }
  const std::shared_ptr<CompanionWindow>& varnette() const { return varnette_; }
  const std::shared_ptr<DesktopTray>& tray() const { return tray_; }

  void addHost(const std::shared_ptr<WindowController>& host);
  void startRuntimeForHost(const std::shared_ptr<WindowController>& host);
  void openVarnette();
  void hostClosed(const std::shared_ptr<WindowController>& host);
  std::shared_ptr<WindowController> preferredHost() const;
  static std::optional<std::string> deviceOf(WindowController& host);
  void installTray();
  // Handles the URLs one after the other; answers what was wrong with those it refused (each
  // also written to standard error).
  std::vector<std::string> openURLs(const std::vector<std::string>& urls);

  void applicationDidFinishLaunching();
  TerminateReply applicationShouldTerminate();
  void applicationWillTerminate();
  static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
  bool applicationShouldHandleReopen(bool hasVisibleWindows);

  const DesktopOptions& options() const { return options_; }

 private:
  DesktopApplication(DesktopOptions options, std::shared_ptr<DesktopEnvironment> environment);

  std::shared_ptr<WindowController> newHostFromCommandLine();
  void openWindowFrom(const std::weak_ptr<WindowController>& opener, const std::optional<std::string>& url,
                      const std::string& profile, bool ephemeral);
  std::optional<std::string> openURL(const std::string& url);
  std::shared_ptr<WindowController> reusableHost(const LaunchRequest& request,
                                                 const std::optional<std::string>& key) const;
  bool contains(const std::shared_ptr<WindowController>& host) const;
  DesktopTrayCallbacks trayCallbacks();

  DesktopOptions options_;
  std::shared_ptr<DesktopEnvironment> environment_;
  std::vector<std::shared_ptr<WindowController>> hosts_;
  std::shared_ptr<CompanionWindow> varnette_;
  std::shared_ptr<DesktopTray> tray_;
};

}  // namespace tarvo
