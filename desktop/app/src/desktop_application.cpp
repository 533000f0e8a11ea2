/*
 * Decides which simulator window serves each launch, URL, tray choice or reopen, and when the
 * process ends. Each of these paths either picks a window from the shared `hosts_` list or has the
 * environment make one, which must be added to the list before the runtime is started for it. The
 * runtime answers through a callback that looks the window up again, so a window closed meanwhile
 * is ignored. When the last window closes, the process goes on or terminates depending on the
 * companion window, the tray and the owner process.
 */
#include "tarvo/desktop/app/desktop_application.h"

#include "tarvo/desktop/app/launch_request.h"
#include "tarvo/desktop/app/window_placement.h"
#include "tarvo/desktop/desktop_runtime.h"
#include "tarvo/desktop/launch_url.h"
#include "tarvo/desktop/node_host_library.h"
#include "tarvo/product/state_files.h"
#include "tarvo/product/window_size_script.h"
#include "tarvo/product/url_rules.h"

#include "app/GObjectPtr.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace tarvo {
namespace {

std::optional<std::string> projectKeyOf(const std::optional<std::string>& url) {
  auto identity = projectIdentity(url);
  return identity ? std::optional(identity->key) : std::nullopt;
}

std::string escapedQueryValue(const std::string& text) {
  app::GUniquePtr<char> escaped(g_uri_escape_string(text.c_str(), "/:@?", FALSE));
  return escaped.get();
}

// The URL with its query replaced by the single item bundle=<bundle URL>; none when it does not parse.
std::optional<std::string> withBundleQuery(const std::string& url, const std::string& bundleURL) {
  // The encoded flag keeps each component as written, so rebuilding the URL does not decode
  // escapes in the path or add a second layer of them.
  app::GUniquePtr<GUri> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  std::string query = "bundle=" + escapedQueryValue(bundleURL);
  app::GUniquePtr<GUri> rebuilt(g_uri_build(
      G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()), g_uri_get_host(uri.get()),
      g_uri_get_port(uri.get()), g_uri_get_path(uri.get()), query.c_str(), g_uri_get_fragment(uri.get())));
  app::GUniquePtr<char> text(g_uri_to_string(rebuilt.get()));
  return std::string(text.get());
}

}  // namespace

// Services of this process that need no window system.

void DesktopEnvironment::startRuntime(RuntimeCompletion completion) {
  DesktopRuntime::sharedRuntime()->start(std::move(completion));
}

void DesktopEnvironment::closeRuntime() { DesktopRuntime::sharedRuntime()->close(); }

void DesktopEnvironment::stopNodeHost(std::function<void()> stopped) { loadNodeHostLibrary().stop(std::move(stopped)); }

// The namespace is spelled out here and in the next two methods because the bare name would find
// the member itself and recurse.
std::optional<nlohmann::json> DesktopEnvironment::deviceChoices() { return tarvo::deviceChoices(); }

std::string DesktopEnvironment::defaultDevice() { return tarvo::defaultDevice(); }

std::optional<std::string> DesktopEnvironment::savedDevice(const std::string& profile) {
  return tarvo::savedDevice(profile);
}

bool DesktopEnvironment::validDevice(const std::string& device) { return windowSizeContext().validDevice(device); }

// The delegate.

std::shared_ptr<DesktopApplication> DesktopApplication::create(DesktopOptions options,
                                                               std::shared_ptr<DesktopEnvironment> environment) {
  // The object must be owned by a shared_ptr from the start: the callbacks below are built on
  // weak_from_this(), which yields an empty pointer otherwise.
  return std::shared_ptr<DesktopApplication>(new DesktopApplication(std::move(options), std::move(environment)));
}

DesktopApplication::DesktopApplication(DesktopOptions options, std::shared_ptr<DesktopEnvironment> environment)
    : options_(std::move(options)), environment_(std::move(environment)) {}

bool DesktopApplication::contains(const std::shared_ptr<WindowController>& host) const {
  return std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
}

// Registers a window and wires its callbacks. The project key comes from the page's current URL,
// or from the launch URL while there is none, and is what later lets openURL() find this window
// again.
void DesktopApplication::addHost(const std::shared_ptr<WindowController>& host) {
  if (!host) return;
  auto url = host->currentURL();
  host->setProjectKey(projectKeyOf(url ? url : host->product().launchURL()));
  hosts_.push_back(host);

  // The callbacks are handed to the window, so they hold weak references: a strong one to the
  // window would let it keep itself alive, and one to the delegate would tie their lifetimes
  // together.
  std::weak_ptr<DesktopApplication> weakSelf = weak_from_this();
  std::weak_ptr<WindowController> weakHost = host;
  host->product().setOpenWindow(
      [weakSelf, weakHost](const std::optional<std::string>& url, const std::string& profile, bool ephemeral) {
        if (auto self = weakSelf.lock()) self->openWindowFrom(weakHost, url, profile, ephemeral);
      });
  host->setClosedHandler([weakSelf, weakHost] {
    auto self = weakSelf.lock();
    auto closed = weakHost.lock();
    if (self && closed) self->hostClosed(closed);
  });
}

// Opens a window on behalf of another one and passes the opener's owner process on to it. Nothing
// happens if the opener is gone or no window could be made.
void DesktopApplication::openWindowFrom(const std::weak_ptr<WindowController>& weakOpener,
                                        const std::optional<std::string>& url, const std::string& profile,
                                        bool ephemeral) {
  auto opener = weakOpener.lock();
  if (!opener) return;
  auto host = environment_->makeHost(url, profile, ephemeral);
  if (!host) return;
  // Only a persistent window without a URL takes over the opener's personal home setting; one with
  // a page of its own or an ephemeral profile starts without it.
  host->product().setPersonalHome(!url && !ephemeral ? opener->product().personalHome() : false);
  if (opener->hasWindow() && !host->gridMode() && profile == opener->product().profile()) cascadeWindow(*host, *opener);
  addHost(host);
  host->setOwner(opener->ownerPid());
  if (!url) startRuntimeForHost(host);
}

// Asks for the runtime and shows its home page, or a splash with the error, when the answer comes.
// The window must already be in `hosts_`, or the answer is dropped. Set its device override first
// as well, since the override is read when the answer arrives and goes into the URL.
void DesktopApplication::startRuntimeForHost(const std::shared_ptr<WindowController>& host) {
  std::weak_ptr<DesktopApplication> weakSelf = weak_from_this();
  std::weak_ptr<WindowController> weakHost = host;
  environment_->startRuntime([weakSelf, weakHost](std::optional<std::string> url, std::optional<std::string> error) {
    auto self = weakSelf.lock();
    auto host = weakHost.lock();
    // Dropped once the window closed, or when it was given a launch URL meanwhile.
    if (!self || !host || !self->contains(host) || host->product().launchURL()) return;
    // A window without a page of its own starts on the runtime's home screen.
    if (url) host->loadRuntimeURL(urlWithDevice(runtimeHomeURL(*url), host->deviceOverride().value_or("")));
    else host->showSplash("No Tarvo runtime", error.value_or(""));
  });
}

// Keeps at most one companion window: a second request focuses the one that is open.
void DesktopApplication::openVarnette() {
  if (varnette_) {
    varnette_->focus();
    return;
  }
  auto companion = environment_->makeCompanion();
  if (!companion) return;
  varnette_ = companion;
  std::weak_ptr<DesktopApplication> weakSelf = weak_from_this();
  std::weak_ptr<CompanionWindow> weakCompanion = companion;
  companion->setClosed([weakSelf, weakCompanion] {
    auto self = weakSelf.lock();
    // Compares with the window that sent the notice, so a late notice from an earlier companion
    // cannot clear a newer one.
    if (self && self->varnette_ && self->varnette_ == weakCompanion.lock()) self->varnette_.reset();
  });
}

// The caller holds its own reference to `host`, which keeps the window usable here after it has
// left the list. With an owner process id of 2 or more the process terminates even if a tray is
// shown.
void DesktopApplication::hostClosed(const std::shared_ptr<WindowController>& host) {
  std::erase(hosts_, host);
  if (!hosts_.empty() || varnette_) return;
  // Running on without a window is only worth it while a tray can bring one back.
  if (options_.ownerPid < 2 && tray_ && tray_->shown())
    host->product().installMenu();  // keep its menus while the application runs on
  else environment_->terminate();
}

// The window whose menus are shown wins; failing that, the one added last. Null when there are no
// windows.
std::shared_ptr<WindowController> DesktopApplication::preferredHost() const {
  for (const auto& host : hosts_) {
    if (host->product().ownsMenu()) return host;
  }
  return hosts_.empty() ? nullptr : hosts_.back();
}

// The state is free-form JSON, so each step is checked: a state that is no object, or a "device"
// that is missing or no string, gives none instead of an exception.
std::optional<std::string> DesktopApplication::deviceOf(WindowController& host) {
  auto state = host.product().deviceState();
  if (!state.is_object()) return std::nullopt;
  auto device = state.find("device");
  if (device == state.end() || !device->is_string()) return std::nullopt;
  return device->get<std::string>();
}

// Only makes the window. The caller still has to add it and, when the command line has no URL,
// start the runtime for it.
std::shared_ptr<WindowController> DesktopApplication::newHostFromCommandLine() {
  return environment_->makeHost(options_.url, options_.profile, options_.ephemeralProfile);
}

// The tray belongs to the delegate, so each callback locks a weak reference to it and answers with
// an empty value, or does nothing, once the delegate is gone.
DesktopTrayCallbacks DesktopApplication::trayCallbacks() {
  std::weak_ptr<DesktopApplication> weakSelf = weak_from_this();
  DesktopTrayCallbacks callbacks;
  callbacks.deviceChoices = [weakSelf]() -> std::optional<nlohmann::json> {
    auto self = weakSelf.lock();
    return self ? self->environment_->deviceChoices() : std::nullopt;
  };
  callbacks.defaultDevice = [weakSelf]() -> std::string {
    auto self = weakSelf.lock();
    return self ? self->environment_->defaultDevice() : std::string();
  };
  callbacks.lastDevice = [weakSelf]() -> std::optional<std::string> {
    auto self = weakSelf.lock();
    return self ? self->environment_->savedDevice(self->options_.profile) : std::nullopt;
  };
  callbacks.currentDevice = [weakSelf]() -> std::optional<std::string> {
    auto self = weakSelf.lock();
    auto host = self ? self->preferredHost() : nullptr;
    return host ? deviceOf(*host) : std::nullopt;
  };
  callbacks.open = [weakSelf](const std::string& device) {
    auto self = weakSelf.lock();
    if (!self) return;
    if (auto host = self->preferredHost()) {
      host->showWindow();
      // An unknown current device compares as different from any name, so the switch is then
      // requested too.
      if (deviceOf(*host) != device) host->product().performAction("switch-device", device);
    } else if (auto created = self->newHostFromCommandLine()) {
      self->addHost(created);
      created->setDeviceOverride(device);
      if (!self->options_.url) self->startRuntimeForHost(created);
    }
    self->environment_->activate();
  };
  // Unlike `open`, this leaves an existing window where it is; without a window it falls back to
  // `open`, which makes one.
  callbacks.switchDevice = [weakSelf](const std::string& device) {
    auto self = weakSelf.lock();
    if (!self) return;
    if (auto host = self->preferredHost()) host->product().performAction("switch-device", device);
    else if (self->tray_) self->trayCallbacks().open(device);
  };
  callbacks.launchBundle = [weakSelf](const std::string& bundleURL) {
    auto self = weakSelf.lock();
    if (!self) return;
    self->environment_->startRuntime([weakSelf, bundleURL](std::optional<std::string> url, std::optional<std::string>) {
      auto self = weakSelf.lock();
      if (!self || !url) return;
      auto launch = withBundleQuery(*url, bundleURL);
      if (!launch) return;
      // The launch URL already holds an escaped bundle URL and is now nested in another query, so
      // it is escaped once more: an "&" in the bundle URL, first "%26", travels as "%2526".
      self->openURLs({"tarvo://dev?url=" + escapedQueryValue(*launch)});
      self->environment_->activate();
    });
  };
  return callbacks;
}

void DesktopApplication::installTray() {
  tray_ = environment_->makeTray();
  if (!tray_) return;
  // Callbacks go in before the tray starts, so it never runs without them.
  tray_->setCallbacks(trayCallbacks());
  tray_->start();
}

// Opens the URLs in order and collects the problems of those refused; a refused URL does not stop
// the ones after it.
std::vector<std::string> DesktopApplication::openURLs(const std::vector<std::string>& urls) {
  std::vector<std::string> refused;
  for (const auto& url : urls) {
    if (auto problem = openURL(url)) refused.push_back(std::move(*problem));
  }
  return refused;
}

// Finds the first window, in the order they were added, that may take the request. A request for a
// new or ephemeral window never takes one that has a launch URL or a pending one. Otherwise a
// project is matched by key and profile whatever the owner process, while a request without a key
// also needs the same owner.
std::shared_ptr<WindowController> DesktopApplication::reusableHost(const LaunchRequest& request,
                                                                   const std::optional<std::string>& key) const {
  for (const auto& host : hosts_) {
    bool fits = false;
    if (request.ephemeral || request.newWindow)
      fits = !host->product().launchURL() && !host->pendingRuntimeURL() && host->ownerPid() == request.owner;
    else if (key) fits = host->projectKey() == key && host->product().profile() == request.profile;
    else
      fits = !host->projectKey() && host->ownerPid() == request.owner && host->product().profile() == request.profile;
    if (fits) return host;
  }
  return nullptr;
}

std::optional<std::string> DesktopApplication::openURL(const std::string& url) {
  auto problem = launchURLProblem(url, [this](const std::string& device) { return environment_->validDevice(device); });
  if (problem) {
    std::fprintf(stderr, "[host] %s\n", problem->c_str());
    return problem;
  }
  auto host = tarvoURLHost(url);
  if (host == "varnette") {
    openVarnette();
    return std::nullopt;
  }
  if (host == "auth-callback") {
    // A sign-in callback needs a window to receive it, so one is made if possible. The list is
    // checked again because reopening may show the companion window instead, or fail to make a
    // window.
    if (hosts_.empty()) applicationShouldHandleReopen(false);
    if (!hosts_.empty()) hosts_.back()->product().handleAuthURL(url);
    return std::nullopt;
  }

  auto request = launchRequest(url, options_.profile, options_.ownerPid);
  // Past this check the profile can be dereferenced, and so can the target whenever `noURL` is
  // false.
  if (!request.acceptable()) return "invalid launch URL or profile: " + url;
  auto key = projectKeyOf(request.target);

  std::shared_ptr<WindowController> window = reusableHost(request, key);
  if (window) {
    // Read before it is cleared: a runtime page request reloads only a window that was showing the
    // personal home.
    bool showedPersonalHome = window->product().personalHome();
    window->product().setPersonalHome(false);
    if (request.noURL) {
      // Reload the runtime page without the personal home screen.
      if (showedPersonalHome)
        if (auto current = window->product().launchURL()) window->loadRuntimeURL(*current);
    } else {
      window->setProjectKey(key);
      window->setPendingRuntimeURL(std::nullopt);
      window->setSplashLoading(false);
      window->loadRuntimeURL(*request.target);
    }
  } else {
    window = environment_->makeHost(request.target, *request.profile, request.ephemeral);
    if (!window) return std::nullopt;  // the window could not be made; its maker has said why
    // Taken before the new window joins the list, or it would be cascaded against itself. With a
    // reference whose left edge is at 100 and top edge at 800, the new one goes to 124 and 776
    // before it is clamped to the screen.
    auto last = hosts_.empty() ? nullptr : hosts_.back();
    if (last && last->hasWindow() && !window->gridMode()) cascadeWindow(*window, *last);
    addHost(window);
    window->setDeviceOverride(request.device);
    if (request.noURL) startRuntimeForHost(window);
  }
  window->showWindow();
  window->setOwner(request.owner);
  return std::nullopt;
}

// Makes the first window only for a bare launch. A window that an early URL has already opened is
// enough, so nothing is added then.
void DesktopApplication::applicationDidFinishLaunching() {
  if (!options_.bare() || options_.varnette || !hosts_.empty()) return;
  auto host = environment_->makeHost(std::nullopt, options_.profile, options_.ephemeralProfile);
  if (!host) return;
  host->product().setPersonalHome(environment_->usesPersonalHome());
  addHost(host);
  host->setDeviceOverride(options_.device);
  host->setOwner(options_.ownerPid);
  startRuntimeForHost(host);
}

// Also called by openURL() to get a window for a sign-in callback. The companion comes first if it
// was asked for at launch or is all that is open, then the newest window, then a new one from the
// command line.
bool DesktopApplication::applicationShouldHandleReopen(bool) {
  if (options_.varnette || (varnette_ && hosts_.empty())) {
    openVarnette();
  } else if (!hosts_.empty()) {
    hosts_.back()->showWindow();
  } else if (auto host = newHostFromCommandLine()) {
    addHost(host);
    if (!options_.url) startRuntimeForHost(host);
  }
  return true;
}

// With the "node" compositor, termination is put off until the node host has stopped, and the stop
// callback then gives the go-ahead. Other compositors have nothing to wait for.
DesktopApplication::TerminateReply DesktopApplication::applicationShouldTerminate() {
  if (options_.compositor != "node") return TerminateReply::now;
  std::weak_ptr<DesktopEnvironment> weakEnvironment = environment_;
  environment_->stopNodeHost([weakEnvironment] {
    if (auto environment = weakEnvironment.lock()) environment->replyToTerminate(true);
  });
  return TerminateReply::later;
}

void DesktopApplication::applicationWillTerminate() {
  // Works on a copy, because a window that reports its closing during the loop is erased from
  // `hosts_`, which would invalidate the iteration. The runtime is closed after the windows.
  auto closing = hosts_;
  for (const auto& host : closing) {
    host->closeCompositor();
    host->product().close();
  }
  environment_->closeRuntime();
}

}  // namespace tarvo
