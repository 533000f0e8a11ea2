// The desktop process's run: the application object with its delegate, which keeps every
// simulator window; the first window, a launch "tarvo" URL and the URLs of later launches all
// reach the delegate.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/ProgramName.h"
#include "tarvo/desktop/app/desktop_application.h"
#include "tarvo/desktop/app/desktop_updates.h"
#include "tarvo/desktop/app/instance_channel.h"
#include "tarvo/desktop/app/launch_request.h"
#include "tarvo/desktop/app/tarvo_application.h"
#include "tarvo/desktop/capture/capture_exit.h"
#include "tarvo/desktop/capture/capture_run.h"
#include "tarvo/desktop/capture/window_pictures.h"
#include "tarvo/desktop/companion/varnette_window.h"
#include "tarvo/desktop/desktop_entry.h"
#include "tarvo/desktop/desktop_runtime.h"
#include "tarvo/desktop/harness/harness.h"
#include "tarvo/desktop/host/first_window.h"
#include "tarvo/desktop/node_host_library.h"
#include "tarvo/desktop/resources.h"
#include "tarvo/desktop/tray/desktop_tray.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/signal_watch.h"
#include "tarvo/desktop/desktop_home.h"
#include "tarvo/product/home_apps.h"
#include "tarvo/product/signin/sign_in_record.h"
#include "tarvo/product/state_files.h"
#include "tarvo/product/window_size_script.h"

namespace tarvo {
namespace {

// The delegate's services in this process: its windows are simulator windows (Host).
class HostEnvironment final : public ApplicationEnvironment {
 public:
  HostEnvironment(TarvoApplication& application, const DesktopOptions& options)
      : ApplicationEnvironment(application), options_(options) {}

  std::weak_ptr<DesktopApplication> delegate;
  // Serve runs: the harness of the first window that opens.
  std::function<void(const std::shared_ptr<Host>&)> startHarness;

  std::shared_ptr<WindowController> makeHost(const std::optional<std::string>& url, const std::string& profile,
                                             bool ephemeral) override {
    auto host = makeDesktopHost(url, profile, ephemeral, options_, services(), startHarness);
    // The delegate keeps simulator windows; a window without a device model is not one.
    if (!host || !host->deviceModel()) return nullptr;
    return host;
  }
  std::shared_ptr<CompanionWindow> makeCompanion() override {
    return VarnetteWindow::open(
        {resourcePath(), VarnetteEnvironment::fromProcess(), applicationShortVersion(), [this] { terminate(); }});
  }
  // "Quit Tarvo" ends the application in order, like the menu's quit.
  std::shared_ptr<DesktopTray> makeTray() override {
    return tray::DesktopTrayItem::create([this] { terminate(); });
  }
  bool usesPersonalHome() override { return tarvo::usesPersonalHome(options_.arguments); }

  void startRuntime(RuntimeCompletion completion) override {
    DesktopEnvironment::startRuntime(
        [completion = std::move(completion)](std::optional<std::string> url, std::optional<std::string> error) {
          reportRuntime(url, error);
          completion(std::move(url), std::move(error));
        });
  }

  ProductDeviceModelServices services() {
    ProductDeviceModelServices services;
    // The bridge's "open-window": on the next turn, not inside the page's request.
    services.openLaunchURL = [weak = delegate](const std::string& url) {
      dispatch::mainQueue().async([weak, url] {
        if (auto self = weak.lock()) self->openURLs({url});
      });
    };
    return services;
  }

 private:
  const DesktopOptions& options_;
};

// A launch while another process of this user runs: that process opens its window (or takes
// its "tarvo" URL). Answers the exit status of this launch, or none when no process took it.
std::optional<int> handedToRunningInstance(const DesktopOptions& options) {
  auto urls = handOverURLs(options);
  if (urls.empty()) return std::nullopt;
  auto handOver = handOverToRunningInstance(instanceSocketPath(), urls);
  if (handOver.unanswered) {
    // It holds the URLs and may still open them: a window of this launch's own would be a second.
    std::fputs("[host] the running process took the URLs but did not answer; not opening them here\n", stderr);
    return 1;
  }
  if (!handOver.taken) return std::nullopt;
  for (const auto& problem : handOver.refused) std::fprintf(stderr, "[host] %s\n", problem.c_str());
  return handOver.refused.empty() ? 0 : 2;
}

// What the application would refuse of this launch's tarvo URL or device.
std::optional<std::string> refusedLaunch(const DesktopOptions& options) {
  if (options.varnette) return std::nullopt;
  auto validDevice = [](const std::string& device) { return windowSizeContext().validDevice(device); };
  if (options.unparsedTarvoURL) return launchURLProblem(*options.unparsedTarvoURL, validDevice);
  if (options.launchTarvoURL) {
    if (auto problem = launchURLProblem(*options.launchTarvoURL, validDevice)) return problem;
  }
  if (options.device && !options.device->empty() && !validDevice(*options.device))
    return "unknown device: " + *options.device;
  return std::nullopt;
}

}  // namespace

int runDesktopProcess(const DesktopOptions& options) {
  // The windows' WM_CLASS, and the name the desktop entry and window managers know.
  app::setProgramNames("tarvo-desktop", "Tarvo");

  if (auto status = handedToRunningInstance(options)) return *status;
  // A launch tarvo URL or a device that the application would refuse ends a launch that runs on
  // its own here, where its user sees why, before anything starts.
  if (auto problem = refusedLaunch(options)) {
    std::fprintf(stderr, "[host] %s\n", problem->c_str());
    return 2;
  }
  // The first window is made at once unless the launch is bare (it opens when launching
  // finishes) or a "tarvo://dev" URL opens it; the node host binds before it.
  bool devURL = options.launchTarvoURL && tarvoURLHost(*options.launchTarvoURL) == "dev";
  bool firstWindowNow = !options.varnette && !options.bare() && !devURL;
  if (firstWindowNow && options.compositor == "node") loadNodeHostLibrary();
  // Every mode left shows windows: without a display, say so and end before anything starts
  // (no daemon is left behind for windows that can never open).
  if (!openDisplay()) return 1;
  // Simulator windows keep their settings and the sign-in record in the home folder: a home
  // where the record's folder cannot be made would leave a process without any window.
  if (!options.varnette && !((options.capture || options.serve) && !options.product)) {
    if (auto failed = makeFolders(signInRecordPath().parent_path(), 0700)) {
      std::fprintf(stderr, "[desktop] cannot create %s\n", failed->c_str());
      return 1;
    }
  }

  // Writes of an earlier run that ended mid-way (killed, or the machine stopped) left their
  // temporary files; the sign-in record's may hold its token.
  for (const auto& stale : removeStaleStateTemporaries({signInRecordFileName}))
    std::fprintf(stderr, "[desktop] removed %s, left by a write that did not finish\n", stale.c_str());

  TarvoApplication application;
  // SIGTERM and SIGINT end the application in order; the sources live as long as the process.
  std::vector<dispatch::SignalWatch> terminationSources;
  for (int signum : {SIGTERM, SIGINT}) {
    std::signal(signum, SIG_IGN);
    terminationSources.emplace_back(signum, [&application] { application.terminate(); });
  }
  auto environment = std::make_shared<HostEnvironment>(application, options);
  // The harness lives for the rest of the run once a window started it.
  std::unique_ptr<harness::Harness> automation;
  if (options.serve) {
    environment->startHarness = [&automation, &application, &options](const std::shared_ptr<Host>& host) {
      if (automation) return;
      automation = harness::startHarness(host, *options.serve, harness::harnessSnapshotFolders(options.snapshotFolder),
                                         [&application] { application.terminate(); });
    };
  }
  auto delegate = DesktopApplication::create(options, environment);
  environment->delegate = delegate;
  application.setDelegate(delegate);
  // Updates start once launching is over, from the install tree's information file.
  application.observeFinishLaunching(
      [&options] { DesktopUpdates::shared().start(readJSONDictionary(resourcePath("info.json")), options.arguments); });

  // Companion mode: the companion window instead of a simulator window, without a tray; its
  // capture ends the process.
  if (options.varnette) {
    delegate->openVarnette();
    auto companion = std::dynamic_pointer_cast<VarnetteWindow>(delegate->varnette());
    if (options.capture) {
      if (!companion) {
        std::fputs("[host] capture failed: the companion window did not open\n", stderr);
        return 1;
      }
      companion->capture(*options.capture, options.captureAfter, [](bool written) { exitCaptureRun(written ? 0 : 1); });
    }
    application.run("tarvo-desktop");
    delegate.reset();
    return 0;
  }

  // Later launches of this home hand their "tarvo" URLs to this process.
  auto openLater = [weak = std::weak_ptr(delegate)](std::vector<std::string> urls) -> std::vector<std::string> {
    auto self = weak.lock();
    return self ? self->openURLs(urls) : std::vector<std::string>{"the running process is ending"};
  };
  // Runs with a process of their own (capture, eval and serve runs) take no later launches.
  std::optional<InstanceListener> listener = options.serve || options.eval || options.capture
                                                 ? std::nullopt
                                                 : InstanceListener::listen(instanceSocketPath(), openLater);

  // A first window without a device model (capture and serve runs) is kept here rather than
  // by the delegate.
  std::shared_ptr<Host> first;
  if (firstWindowNow) {
    auto services = environment->services();
    services.personalHome = environment->usesPersonalHome();
    first = makeDesktopHost(options.url, options.profile, options.ephemeralProfile, options, std::move(services),
                            environment->startHarness);
    if (first && first->deviceModel()) {
      first->product().setPersonalHome(environment->usesPersonalHome());
      delegate->addHost(first);
    } else if (first) {
      first->setClosedHandler([&application, owner = options.owner()] {
        if (owner) dispatch::mainQueue().async([&application] { application.terminate(); });
      });
    }
  }
  if (!options.capture && !options.serve) delegate->installTray();
  if (first) {
    first->setDeviceOverride(options.device);
    first->setOwner(options.ownerPid);
  }
  if (options.launchTarvoURL) delegate->openURLs({*options.launchTarvoURL});
  if (first && !options.url) {
    if (first->deviceModel()) {
      delegate->startRuntimeForHost(first);
    } else {
      environment->startRuntime(
          [weak = std::weak_ptr(first)](std::optional<std::string> url, std::optional<std::string> error) {
            auto window = weak.lock();
            if (!window) return;
            if (url) window->loadRuntimeURL(*url);
            else window->showSplash(std::string("No Tarvo runtime"), error.value_or(""));
          });
    }
  }

  // The capture run of the first window ends the process itself.
  std::shared_ptr<void> captureRun;
  if (options.capture) captureRun = scheduleCaptureRun(first, options);

  // A simulator on a virtual X server (`make run` without a display) shows itself through a
  // picture file: TARVO_WINDOW_PICTURE names it.
  std::shared_ptr<void> pictures;
  // The first window: this launch's own, or the first the application delegate opened.
  if (const char* picture = std::getenv("TARVO_WINDOW_PICTURE"); picture && *picture) {
    auto window = [weakFirst = std::weak_ptr(first),
                   weakDelegate = std::weak_ptr(delegate)]() -> std::shared_ptr<Host> {
      if (auto host = weakFirst.lock()) return host;
      auto delegate = weakDelegate.lock();
      if (!delegate) return nullptr;
      for (const auto& controller : delegate->hosts())
        if (auto host = std::dynamic_pointer_cast<Host>(controller)) return host;
      return nullptr;
    };
    pictures = writeWindowPictures(window, picture, std::chrono::seconds(3));
  }

  application.run("tarvo-desktop");
  pictures.reset();
  captureRun.reset();
  listener.reset();
  automation.reset();
  environment->startHarness = nullptr;
  delegate.reset();
  first.reset();
  return 0;
}

}  // namespace tarvo
