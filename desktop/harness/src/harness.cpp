/*
 * Connects a local control server to a running host: a HostHarnessTarget acts on the host,
 * HarnessRoutes turns requests into calls on that target, and a ControlServer listens with those
 * routes and a secret. startHarness installs the console script before it listens, and ends the
 * process when the secret or the listener fails. The ready line is flushed so that a program
 * reading stdout through a pipe sees it at once.
 */
#include "tarvo/desktop/harness/harness.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/harness/console_capture.h"
#include "tarvo/desktop/harness/harness_secret.h"
#include "tarvo/desktop/host/host.h"

#include <unistd.h>

#include <cstdio>

namespace tarvo::harness {

// routes_ works on *target_, so target_ must be initialised first and destroyed last: the
// destructor of the routes may still release a held button through it.
Harness::Harness(std::unique_ptr<HostHarnessTarget> target, SnapshotFolders snapshots)
    : target_(std::move(target)), routes_(*target_, std::move(snapshots)) {}

SnapshotFolders harnessSnapshotFolders(const std::optional<std::string>& namedFolder) {
  SnapshotFolders folders;
  folders.allowed.push_back(runtimeFolder());
  if (namedFolder && !namedFolder->empty()) folders.allowed.push_back(std::filesystem::absolute(*namedFolder));
  folders.defaultPath = runtimeFolder() / "tarvo-desktop-snapshot.png";
  return folders;
}

std::unique_ptr<Harness> startHarness(const std::shared_ptr<Host>& host, const std::string& portText,
                                      SnapshotFolders snapshots, std::function<void()> quit) {
  // The page's errors and warnings, from the first script of every page and frame on.
  if (host->web()) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(host->web()->get());
    WebKitUserScript* script = webkit_user_script_new(consoleCaptureScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The default snapshot goes to the runtime folder: it must exist, private.
  if (auto error = ensureRuntimeFolder())
    std::fprintf(stderr, "[host] runtime folder %s: %s\n", runtimeFolder().c_str(), error->c_str());

  auto harness =
      std::make_unique<Harness>(std::make_unique<HostHarnessTarget>(host, std::move(quit)), std::move(snapshots));
  std::string error;
  auto secret = harnessSecret(error);
  if (!secret) std::fprintf(stderr, "[host] harness secret %s: %s\n", harnessSecretPath().c_str(), error.c_str());
  // Without a secret nothing listens, and error still holds the secret's reason for the message
  // below.
  auto server = secret ? ControlServer::listen(portText, harness->routes(), *secret, error) : nullptr;
  if (!server) {
    std::fprintf(stderr, "[host] control listener failed: %s\n", error.c_str());
    // _exit does not flush stdio buffers, so both streams are flushed by hand.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
  }
  std::printf("harness ready on %u\n", unsigned(server->port()));
  std::fflush(stdout);
  harness->setServer(std::move(server));
  return harness;
}

}  // namespace tarvo::harness
