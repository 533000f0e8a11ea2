#include "nodehost/node_host.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <utility>

#include <node.h>
#include <nlohmann/json.hpp>

#include "nodehost/frame_link.h"
#include "nodehost/node_profiles.h"
#include "nodehost/node_runtime.h"
#include "nodehost/node_window.h"
#include "nodehost/page_bridge.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/gpu/vulkan_driver.h"

namespace tarvo::nodehost {
namespace {

// How long a stop may take before Node is made to end, so the application can quit.
constexpr auto kStopGrace = std::chrono::milliseconds(5000);

std::string programPath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("tarvo-desktop") : path.string();
}

}  // namespace

NodeHost::NodeHost() = default;
NodeHost::~NodeHost() = default;

NodeHost& nodeHost() {
  static NodeHost host;
  return host;
}

void performOnMainAndWait(std::function<void()> task) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  dispatch::mainQueue().async([task = std::move(task), done] {
    task();
    done->set_value();
  });
  finished.wait();
}

void NodeHost::configure(NodeHostConfiguration& configuration, const std::string& nodeDir, const std::string& scriptDir,
                         const std::string& profile) {
  if (!started_) startNode(nodeDir, profile);
  if (configuration.contentManager) bridge_->install(configuration.contentManager, scriptDir);
}

void NodeHost::startNode(const std::string& nodeDir, const std::string& profile) {
  started_ = true;
  // Shaders compiled from Node scripts need the same Vulkan driver as the rest of the program,
  // also when the library is loaded by a program that did not choose one.
  tarvo::gpu::useProjectVulkanDriver();
  nodeProfile_ = profile;
  bridge_ = std::make_unique<NodeBridge>(*this);
  if (!createPrivateDirectories(profile)) {
    // Another user's folder (or a link) would hand them the script's storage: Node stays off.
    std::fprintf(stderr, "[node] the profile folder %s is not this user's own private folder; node does not start\n",
                 profile.c_str());
    exited_ = true;
    return;
  }
  sweepStaleEphemeralProfiles();
  startNodeThread(nodeArguments(programPath(), nodeDir, profile), [this] { nodeExited(); });
}

std::unique_ptr<TarvoSurfaceHost> NodeHost::windowFor(WebKitWebView* webView, GtkWidget* overlay) {
  auto window = NodeWindow::create(*this, webView, overlay, nodeProfile_);
  windows_[webView] = window;
  if (bridge_) bridge_->listenTo(webView);
  return std::make_unique<NodeWindowHandle>(window);
}

std::shared_ptr<NodeWindow> NodeHost::windowOf(WebKitWebView* web) const {
  auto found = windows_.find(web);
  return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<NodeWindow>> NodeHost::windows() const {
  std::vector<std::shared_ptr<NodeWindow>> all;
  for (const auto& [web, window] : windows_) all.push_back(window);
  return all;
}

void NodeHost::forgetWindow(WebKitWebView* web) { windows_.erase(web); }

dispatch::SerialQueue& NodeHost::surfaceReads() {
  if (!surfaceReads_) surfaceReads_ = std::make_unique<dispatch::SerialQueue>("node surface reads");
  return *surfaceReads_;
}

void NodeHost::stop(std::function<void()> callback) {
  if (!started_ || exited_) return callback();
  if (stopCompletions_) {
    stopCompletions_->push_back(std::move(callback));
    return;
  }
  stopCompletions_.emplace();
  stopCompletions_->push_back(std::move(callback));
  if (restartDecision_) {
    // Between two runs of the script: the thread ends instead of running it again.
    restartTimer_.cancel();
    std::exchange(restartDecision_, nullptr)->set_value(false);
    return;
  }
  auto quit = std::make_unique<NodeRecord>();
  quit->text = "q";
  records_.send(std::move(quit));
  forceStopLater();
}

void NodeHost::forceStopLater() {
  stopTimer_ = dispatch::Timer::once(kStopGrace, [this] {
    if (exited_) return;
    {
      std::lock_guard lock(environmentLock_);
      if (environment_) {
        std::fprintf(stderr, "[node] the script did not end within %lld s; stopping it\n",
                     static_cast<long long>(kStopGrace.count() / 1000));
        node::Stop(environment_);
      }
    }
    // Quitting never waits on Node for good: whatever keeps it from ending, the stop completes.
    giveUpTimer_ = dispatch::Timer::once(kStopGrace, [this] {
      if (exited_ || !stopCompletions_) return;
      std::fputs("[node] the node host did not end; quitting without it\n", stderr);
      auto completions = std::move(stopCompletions_);
      stopCompletions_.reset();
      for (auto& completion : *completions) completion();
    });
  });
}

void NodeHost::environmentStarted(node::Environment* environment) {
  std::lock_guard lock(environmentLock_);
  environment_ = environment;
}

void NodeHost::environmentEnding() {
  records_.environmentEnded();
  // Frame links call into the environment: they end with it.
  for (auto& link : frameLinks_.takeAll()) link->close();
  std::lock_guard lock(environmentLock_);
  environment_ = nullptr;
}

void NodeHost::nodeExited() {
  exited_ = true;
  restartTimer_.cancel();
  stopTimer_.cancel();
  giveUpTimer_.cancel();
  auto completions = std::move(stopCompletions_);
  stopCompletions_.reset();
  if (completions)
    for (auto& completion : *completions) completion();
}

bool NodeHost::runAgainAfter(const std::string& why, std::chrono::steady_clock::duration lifetime) {
  auto again = std::make_shared<std::promise<bool>>();
  auto answer = again->get_future();
  dispatch::mainQueue().async([this, why, lifetime, again] { scriptEnded(why, lifetime, again); });
  return answer.get();
}

void NodeHost::scriptEnded(const std::string& why, std::chrono::steady_clock::duration lifetime,
                           std::shared_ptr<std::promise<bool>> again) {
  // A quit ends the script as it should; so does a script that gave up on a stop.
  if (stopCompletions_) return again->set_value(false);
  const auto delay = backoff_.next(lifetime);
  const auto seconds = (delay.count() + 999) / 1000;
  std::fprintf(stderr, "[node] the host script %s; starting it again in %lld ms\n", why.c_str(),
               static_cast<long long>(delay.count()));
  // What the script was asked and never answered gets the failure; the records waiting for it
  // belong to pages that start over with the new script.
  records_.dropPending();
  if (bridge_) bridge_->scriptEnded("the node host's script " + why);
  // Profile clears it never answered would wait for good.
  for (auto& [id, completion] : std::exchange(clearCompletions_, {})) completion("the node host's script " + why);
  const std::string notice = "The node host's script " + why +
                             (delay.count() == 0 ? ", so it was started again."
                                                 : ", so it starts again in " + std::to_string(seconds) +
                                                       (seconds == 1 ? " second." : " seconds."));
  for (const auto& window : windows()) window->showNotice(notice);
  restartDecision_ = std::move(again);
  if (delay.count() == 0) return restartScript();
  restartTimer_ = dispatch::Timer::once(delay, [this] { restartScript(); });
}

void NodeHost::restartScript() {
  auto again = std::exchange(restartDecision_, nullptr);
  if (!again) return;
  // The pages open their sessions again with the new script, which hears them once it listens.
  for (const auto& window : windows()) window->reloadPage();
  again->set_value(true);
}

void NodeHost::clearProfile(WebKitWebView* webView, const std::string& kind,
                            std::function<void(std::vector<WebKitWebView*>, std::optional<std::string>)> done) {
  auto target = windowOf(webView);
  if (!target || !bridge_) return done({}, std::string("the web view has no node window"));
  std::vector<WebKitWebView*> views;
  for (const auto& [web, window] : windows_) {
    if (window->profile() != target->profile()) continue;
    views.push_back(web);
    for (const auto& session : bridge_->takeSessionsOf(web)) window->clearedSessions().insert(session);
  }
  int64_t id = ++nextClearId_;
  clearCompletions_[id] = [views, done = std::move(done)](std::optional<std::string> error) { done(views, error); };
  auto record = std::make_unique<NodeRecord>();
  record->text =
      "z|" + std::to_string(id) + "|" + nlohmann::json{{"profile", target->profile()}, {"kind", kind}}.dump();
  records_.send(std::move(record));
}

void NodeHost::profileCleared(int64_t id, std::optional<std::string> error) {
  auto found = clearCompletions_.find(id);
  if (found == clearCompletions_.end()) return;
  auto completion = std::move(found->second);
  clearCompletions_.erase(found);
  completion(std::move(error));
}

}  // namespace tarvo::nodehost

// The desktop program looks this entry up by name after loading the library.
extern "C" __attribute__((visibility("default"))) tarvo::TarvoNodeHostLibrary* TarvoNodeHostLibrary() {
  return &tarvo::nodehost::nodeHost();
}
