#pragma once
// The window's link to the local daemon's agent socket: the bridge method "agent" forwards one
// request over a WebSocket to the daemon's bridge port, matches the answer by id and replies; the
// daemon's pushed events become page events. Main thread only.

#include "tarvo/product/bridge/bridge_types.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

class DesktopBridge;

// Runs `fire` after `delay` on the main thread unless the returned function cancels it first.
using ScheduleTimeout =
    std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()> fire)>;

struct AgentLinkHooks {
  // The daemon's bridge port from its live state; none when there is no live daemon or no port.
  std::function<std::optional<long long>()> bridgePort;
  // Starts the daemon; the completion gets an error text or none.
  std::function<void(std::function<void(std::optional<std::string> error)>)> startDaemon;
  // Sends an event to this window's page.
  std::function<void(const std::string& name, const nlohmann::json& value)> emit;
  // The clock of the request time-outs; main-loop timers when unset.
  ScheduleTimeout scheduleTimeout;
};

inline constexpr std::chrono::seconds agentRequestTimeout{15};

namespace agent_error {
inline constexpr const char* unsupportedCommand = "unsupported agent command";
}  // namespace agent_error

// {"error": text, "code": code}, the failure objects the page tells apart by "code".
nlohmann::json agentFailure(const std::string& code, nlohmann::json error);

// The request is one of the daemon's agent commands.
bool agentRequestType(const nlohmann::json& request);

class AgentLink {
 public:
  explicit AgentLink(AgentLinkHooks hooks);
  ~AgentLink();
  AgentLink(const AgentLink&) = delete;
  AgentLink& operator=(const AgentLink&) = delete;

  // Installs the "agent" method on the bridge.
  void installOn(DesktopBridge& bridge);

  // Sends one request; the reply gets the daemon's result or a failure object.
  void request(const nlohmann::json& request, DesktopBridgeReply reply);

  // Closes the socket (code 1000) and answers every pending request "window closed".
  void close();

  size_t pendingRequests() const { return pending_.size(); }
  bool hasSocket() const { return static_cast<bool>(socket_); }

  class Socket;

 private:
  struct Pending {
    DesktopBridgeReply reply;
    std::function<void()> cancelTimer;
  };
  void send(const nlohmann::json& request, DesktopBridgeReply reply, bool afterDaemonStart);
  void received(const std::shared_ptr<Socket>& socket, const std::string& text);
  void failed(const std::shared_ptr<Socket>& socket, const std::string& error);
  void sendFailed(std::int64_t id, const std::string& error);
  std::optional<Pending> take(std::int64_t id);

  AgentLinkHooks hooks_;
  std::shared_ptr<Socket> socket_;
  std::map<std::int64_t, Pending> pending_;
  std::int64_t nextAgentId_ = 0;
  std::shared_ptr<AgentLink*> self_;
  bool closed_ = false;
};

}  // namespace tarvo
