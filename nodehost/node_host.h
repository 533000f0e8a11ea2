// The node host's process-wide state and the library object the desktop program calls:
// Node.js started once on its own thread, the record channel to its script, the page
// bridge, the windows of the web views in the "node" compositor mode, pending stops and
// profile clears. The class operations run on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nodehost/handle_registry.h"
#include "nodehost/record_channel.h"
#include "realm/desktop/restart_backoff.h"
#include "tarvo/desktop/node_host_library.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/timer.h"

namespace node {
class Environment;
}

namespace tarvo::nodehost {

class NodeBridge;
class NodeWindow;
class NodeFrameLink;
struct SurfaceLayerHandle;

class NodeHost final : public TarvoNodeHostLibrary {
 public:
  NodeHost();
  ~NodeHost() override;

  // TarvoNodeHostLibrary (main thread)
  void configure(NodeHostConfiguration& configuration, const std::string& nodeDir, const std::string& scriptDir,
                 const std::string& profile) override;
  std::unique_ptr<TarvoSurfaceHost> windowFor(WebKitWebView* webView, GtkWidget* overlay) override;
  void stop(std::function<void()> callback) override;
  void clearProfile(WebKitWebView* webView, const std::string& kind,
                    std::function<void(std::vector<WebKitWebView*>, std::optional<std::string>)> done) override;

  RecordChannel& records() { return records_; }
  NodeBridge* bridge() { return bridge_.get(); }
  // Main thread.
  bool stopPending() const { return stopCompletions_.has_value(); }
  std::shared_ptr<NodeWindow> windowOf(WebKitWebView* web) const;
  std::vector<std::shared_ptr<NodeWindow>> windows() const;
  void forgetWindow(WebKitWebView* web);
  // Main thread: the script answered a profile clear.
  void profileCleared(int64_t id, std::optional<std::string> error);

  // Node thread: the environment that runs the script, for a stop that has to be forced.
  void environmentStarted(node::Environment* environment);
  void environmentEnding();
  // Main thread, once the "node host" thread has ended.
  void nodeExited();
  // Node thread, after an environment ended (`why`: "failed: <error>", "called process.exit(N)"
  // or "ended") having run for `lifetime`: whether to run the script again. Unless a quit ended
  // it, the main thread answers the page's pending requests with the failure, shows it in every
  // window and, after a wait that grows while the script keeps failing at once, reloads the
  // pages and answers yes. Blocks until then.
  bool runAgainAfter(const std::string& why, std::chrono::steady_clock::duration lifetime);

  HandleRegistry<SurfaceLayerHandle>& surfaceLayers() { return surfaceLayers_; }
  HandleRegistry<NodeFrameLink>& frameLinks() { return frameLinks_; }
  // Main thread: the queue surface captures read back on, made by the first capture.
  dispatch::SerialQueue& surfaceReads();

 private:
  void startNode(const std::string& nodeDir, const std::string& profile);
  void forceStopLater();
  void scriptEnded(const std::string& why, std::chrono::steady_clock::duration lifetime,
                   std::shared_ptr<std::promise<bool>> again);
  void restartScript();

  std::unique_ptr<NodeBridge> bridge_;
  std::map<WebKitWebView*, std::shared_ptr<NodeWindow>> windows_;
  std::string nodeProfile_;
  std::optional<std::vector<std::function<void()>>> stopCompletions_;
  std::map<int64_t, std::function<void(std::optional<std::string>)>> clearCompletions_;
  int64_t nextClearId_ = 0;
  RecordChannel records_;
  bool started_ = false;
  bool exited_ = false;
  std::mutex environmentLock_;
  node::Environment* environment_ = nullptr;  // under environmentLock_
  HandleRegistry<SurfaceLayerHandle> surfaceLayers_;
  HandleRegistry<NodeFrameLink> frameLinks_;
  dispatch::Timer stopTimer_;
  dispatch::Timer giveUpTimer_;  // completes a stop that Node never ends
  std::unique_ptr<dispatch::SerialQueue> surfaceReads_;
  realm::RestartBackoff backoff_;
  std::shared_ptr<std::promise<bool>> restartDecision_;  // while the Node thread waits to run again
  dispatch::Timer restartTimer_;
};

// The library's one object (what the C entry answers).
NodeHost& nodeHost();

// Runs `task` on the main thread and waits for it (Node thread only: the main thread
// never waits for Node).
void performOnMainAndWait(std::function<void()> task);

}  // namespace tarvo::nodehost
