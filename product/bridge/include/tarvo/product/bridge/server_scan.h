#pragma once
// Server discovery for the "scan" method: ask the daemon supervisor for the runtime URL, fetch
// "/__server-scan" from it and pass the array on untouched.

#include "tarvo/product/bridge/bridge_types.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

class ServerScan {
 public:
  // Starts the runtime (or finds it running) and calls back with its URL or an error text.
  using RuntimeStart =
      std::function<void(std::function<void(std::optional<std::string> url, std::optional<std::string> error)>)>;

  explicit ServerScan(RuntimeStart start);
  ServerScan(const ServerScan&) = delete;
  ServerScan& operator=(const ServerScan&) = delete;
  ~ServerScan();

  // Through the process's DesktopRuntime.
  static std::shared_ptr<ServerScan> withSharedRuntime();

  // Replies the daemon's array, "server discovery failed" when its answer is not an array, or the
  // runtime's error text. Fetches still running when this object goes away are cancelled unanswered.
  void scan(DesktopBridgeReply reply);

  // The URL session the scans share; fetches in flight keep it.
  struct Session;

 private:
  RuntimeStart start_;
  std::shared_ptr<Session> session_;
};

struct BridgeServices;

// Fills the services that come from the process's daemon supervisor: server discovery, and the
// runtime origin that privileged methods are granted to.
void useSharedRuntime(BridgeServices& services);

}  // namespace tarvo
