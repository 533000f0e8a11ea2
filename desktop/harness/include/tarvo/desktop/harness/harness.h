#pragma once
// The loopback automation harness: a test driver or coding agent drives one simulator window
// of this process over HTTP on 127.0.0.1 (scripts in the page, pointer input, menus, windows,
// snapshots, surface commits, present records, quitting). It serves the first window that opens
// while "--serve" is set and lives until the process ends. Main thread only.

#include "tarvo/desktop/harness/control_server.h"
#include "tarvo/desktop/harness/harness_routes.h"
#include "tarvo/desktop/harness/host_harness_target.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {
class Host;
}

namespace tarvo::harness {

class Harness {
 public:
  Harness(std::unique_ptr<HostHarnessTarget> target, SnapshotFolders snapshots);
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  HarnessRoutes& routes() { return routes_; }
  void setServer(std::unique_ptr<ControlServer> server) { server_ = std::move(server); }

 private:
  std::unique_ptr<HostHarnessTarget> target_;
  HarnessRoutes routes_;
  std::unique_ptr<ControlServer> server_;
};

// Where snapshots may go: the per-user captures folder (the runtime folder, where the default
// snapshot file lives) and `namedFolder` from the command line.
SnapshotFolders harnessSnapshotFolders(const std::optional<std::string>& namedFolder);

// Starts the harness for `host`'s window: the console-capture script in its web view, then the
// control server on 127.0.0.1 at `portText`, which prints "harness ready on <port>" to standard
// output. When it cannot listen it says "[host] control listener failed" on standard error and
// ends the process with status 1. `quit` asks the application to terminate.
std::unique_ptr<Harness> startHarness(const std::shared_ptr<Host>& host, const std::string& portText,
                                      SnapshotFolders snapshots, std::function<void()> quit);

}  // namespace tarvo::harness
