/*
 * Numbers each page request, sends it as JSON over one WebSocket to the loopback daemon, and
 * answers the caller when a message with that number comes back, its timer fires or the socket
 * ends. The socket is opened by the first request that needs it; without a usable port the daemon
 * is started and the request tried once more. The pending table is the shared state: whoever
 * removes an entry answers it, so two outcomes cannot both reply. Callbacks reach the link through
 * a shared cell that the destructor nulls, so late ones find nothing to call.
 */
#include "tarvo/product/agent/agent_link.h"

#include "net/WebSocketClient.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/dispatch/timer.h"
#include "tarvo/product/bridge/desktop_bridge.h"
#include "tarvo/product/state_files.h"

#include <algorithm>
#include <array>
#include "json/BoundedJSON.h"

namespace tarvo {
namespace {

// Types are matched exactly, and one that is not listed is refused before any socket is opened.
// The array length is written out, so it has to change together with the list.
constexpr std::array<std::string_view, 14> kRequestTypes{
    "agent:list-projects",        "agent:upsert-project",
    "agent:delete-project",       "agent:auto-attach-for-url",
    "agent:list-sessions",        "agent:start-session",
    "agent:send-prompt",          "agent:get-inspect-listener-status",
    "agent:send-inspect-message", "agent:end-session",
    "agent:get-transcript",       "agent:get-paths",
    "agent:subscribe-events",     "agent:unsubscribe-events",
};

// The cancel function shares ownership of the timer, so the pending entry that stores it also
// keeps the timer object alive.
std::function<void()> mainLoopTimeout(std::chrono::milliseconds delay, std::function<void()> fire) {
  auto timer = std::make_shared<dispatch::Timer>(dispatch::Timer::once(delay, std::move(fire)));
  return [timer] { timer->cancel(); };
}

}  // namespace

nlohmann::json agentFailure(const std::string& code, nlohmann::json error) {
  return {{"error", std::move(error)}, {"code", code}};
}

// The string test must come first, because get_ref throws when the value has another type.
bool agentRequestType(const nlohmann::json& request) {
  const auto& type = jsonMember(request, "type");
  return type.is_string() && std::find(kRequestTypes.begin(), kRequestTypes.end(),
                                       type.get_ref<const std::string&>()) != kRequestTypes.end();
}

// One WebSocket to the daemon. Texts sent before the connection opens wait for it; its events
// reach the link only while it still names this socket.
class AgentLink::Socket : public std::enable_shared_from_this<Socket> {
 public:
  Socket(std::weak_ptr<AgentLink*> link, int port)
      : link_(std::move(link)), url_("ws://127.0.0.1:" + std::to_string(port)) {}

  // Opens the connection.
  void start() {
    // The client holds these callbacks and this socket holds the client, so a strong pointer here
    // would form a cycle and neither would be freed. shared_from_this() also needs an owning
    // shared pointer, which is why this work is not in the constructor.
    std::weak_ptr<Socket> weak = shared_from_this();
    net::WebSocketEvents events;
    events.message = [weak](const std::string& text) {
      auto self = weak.lock();
      auto link = self ? self->link_.lock() : nullptr;
      if (link && *link) (*link)->received(self, text);
    };
    events.connectFailed = [weak](const std::optional<std::string>& reason) {
      if (auto self = weak.lock()) self->report(reason.value_or("could not connect to the daemon"));
    };
    events.closed = [weak](const std::optional<std::string>& error) {
      if (auto self = weak.lock()) self->report(error.value_or("the daemon closed the connection"));
    };
    client_ = net::WebSocketClient::connect(url_, std::move(events));
  }

  // AgentLink::failed() only drops its pointer, so for a socket that ended that way the client is
  // closed here.
  ~Socket() {
    if (client_) client_->close();
  }

  // Queues or sends; false when the socket can no longer send.
  bool sendText(const std::string& text, std::string& error) {
    if (!client_ || !client_->sendText(text)) {
      error = "the daemon connection is closed";
      return false;
    }
    return true;
  }

  void close() {
    if (client_) client_->close();
  }

 private:
  // The callbacks that call this hold a strong pointer to the socket, which keeps it alive when
  // failed() drops the link's own reference midway.
  void report(const std::string& error) {
    auto link = link_.lock();
    if (link && *link) (*link)->failed(shared_from_this(), error);
  }

  std::weak_ptr<AgentLink*> link_;
  std::string url_;
  std::shared_ptr<net::WebSocketClient> client_;
};

AgentLink::AgentLink(AgentLinkHooks hooks) : hooks_(std::move(hooks)), self_(std::make_shared<AgentLink*>(this)) {
  if (!hooks_.scheduleTimeout) hooks_.scheduleTimeout = mainLoopTimeout;
}

AgentLink::~AgentLink() {
  // Pending callers are answered while the link is still whole. Only then is the cell nulled,
  // which also covers a callback that holds the cell itself.
  close();
  *self_ = nullptr;
}

// The handler keeps only a weak pointer, so a bridge that outlives the link still answers its page
// instead of calling into a destroyed object.
void AgentLink::installOn(DesktopBridge& bridge) {
  std::weak_ptr<AgentLink*> weak = self_;
  bridge.setMethodHandler("agent", [weak](const std::optional<nlohmann::json>& value, DesktopBridgeReply reply) {
    auto self = weak.lock();
    if (!self || !*self) {
      reply(BridgeAnswer::value(agentFailure("DISCONNECT", "window closed")));
      return;
    }
    (*self)->request(value.value_or(nlohmann::json::object()), std::move(reply));
  });
}

void AgentLink::request(const nlohmann::json& request, DesktopBridgeReply reply) {
  send(request, std::move(reply), false);
}

// An unsupported type is a bridge failure; trouble with the daemon is a successful answer whose
// value is an error object with a code. `afterDaemonStart` marks the second attempt, which may not
// start the daemon again.
void AgentLink::send(const nlohmann::json& request, DesktopBridgeReply reply, bool afterDaemonStart) {
  if (!agentRequestType(request)) {
    reply(BridgeAnswer::failure(agent_error::unsupportedCommand));
    return;
  }
  if (closed_) {
    reply(BridgeAnswer::value(agentFailure("DISCONNECT", "window closed")));
    return;
  }
  if (!socket_) {
    auto port = hooks_.bridgePort ? hooks_.bridgePort() : std::nullopt;
    if (!port || *port < 1 || *port > 65535) {
      // One start per request: a daemon that still names no port after starting is an answer.
      if (afterDaemonStart || !hooks_.startDaemon) {
        reply(BridgeAnswer::value(agentFailure("NO_DAEMON", "the Tarvo daemon has no bridge port")));
        return;
      }
      std::weak_ptr<AgentLink*> weak = self_;
      // The completion may run after this call has returned, so the request is copied and the
      // reply moved in; `mutable` lets the reply be moved on to the second attempt.
      hooks_.startDaemon([weak, request, reply = std::move(reply)](std::optional<std::string> error) mutable {
        if (error) {
          reply(BridgeAnswer::value(agentFailure("NO_DAEMON", *error)));
          return;
        }
        auto self = weak.lock();
        if (!self || !*self) {
          reply(BridgeAnswer::value(agentFailure("DISCONNECT", "window closed")));
          return;
        }
        (*self)->send(request, std::move(reply), true);
      });
      return;
    }
    socket_ = std::make_shared<Socket>(self_, static_cast<int>(*port));
    socket_->start();
  }

  const auto id = ++nextAgentId_;
  // The id is set on a copy and replaces any "id" the page sent. Numbers start at 1 and are not
  // reused when a new socket is opened, so an old answer cannot match a newer request.
  auto message = request;
  message["id"] = id;
  std::weak_ptr<AgentLink*> weak = self_;
  auto cancelTimer = hooks_.scheduleTimeout(agentRequestTimeout, [weak, id] {
    auto self = weak.lock();
    if (!self || !*self) return;
    if (auto entry = (*self)->take(id))
      entry->reply(BridgeAnswer::value(agentFailure("TIMEOUT", "daemon command timed out")));
  });
  // Stored before sending, because sendFailed() finds the reply through this table.
  pending_.emplace(id, Pending{std::move(reply), std::move(cancelTimer)});
  std::string error;
  if (!socket_->sendText(jsonText(message), error)) sendFailed(id, error);
}

// The single way to settle one request: it removes the entry and stops its timer before the caller
// replies. A second taker of the same id gets nothing, which is how a late answer or timer is
// dropped.
std::optional<AgentLink::Pending> AgentLink::take(std::int64_t id) {
  auto entry = pending_.find(id);
  if (entry == pending_.end()) return std::nullopt;
  auto pending = std::move(entry->second);
  pending_.erase(entry);
  if (pending.cancelTimer) pending.cancelTimer();
  return pending;
}

void AgentLink::sendFailed(std::int64_t id, const std::string& error) {
  if (auto entry = take(id)) entry->reply(BridgeAnswer::value(agentFailure("DISCONNECT", error)));
}

void AgentLink::received(const std::shared_ptr<Socket>& socket, const std::string& text) {
  // A socket that was replaced or closed may still deliver; its messages no longer count.
  if (socket != socket_) return;
  auto message = tarvo::parseJSON(text);
  if (!message.is_object()) return;
  const auto& type = jsonMember(message, "type");
  if (type == "agent:event") {
    if (hooks_.emit)
      hooks_.emit("agent-event",
                  {{"sessionId", jsonMember(message, "sessionId")}, {"event", jsonMember(message, "event")}});
    return;
  }
  if (type == "agent:session-status") {
    if (hooks_.emit) hooks_.emit("agent-status", jsonMember(message, "session"));
    return;
  }
  const auto& id = jsonMember(message, "id");
  if (!id.is_number()) return;
  auto entry = take(id.get<std::int64_t>());
  if (!entry) return;
  // The presence of the key decides, not its value, so {"error": null} is reported as an error
  // too.
  if (message.contains("error")) {
    const auto& code = jsonMember(message, "code");
    entry->reply(BridgeAnswer::value(
        {{"error", message["error"]}, {"code", message.contains("code") ? code : nlohmann::json("DAEMON_ERROR")}}));
    return;
  }
  entry->reply(BridgeAnswer::value(jsonMember(message, "result")));
}

void AgentLink::failed(const std::shared_ptr<Socket>& socket, const std::string& error) {
  if (socket != socket_) return;
  socket_.reset();
  // The table is emptied and the socket dropped before any reply runs. A reply may send a new
  // request, which then opens a new socket and enters a new table instead of changing the one
  // being walked.
  auto pending = std::exchange(pending_, {});
  for (auto& [id, entry] : pending) {
    if (entry.cancelTimer) entry.cancelTimer();
    entry.reply(BridgeAnswer::value(agentFailure("DISCONNECT", error)));
  }
}

void AgentLink::close() {
  if (closed_) return;
  // Set before the replies run, so a caller that asks again from its reply is told "window closed"
  // and opens no new socket.
  closed_ = true;
  // socket_ is cleared first, so if closing raises the socket's own event, failed() sees a
  // different socket and ignores it.
  if (auto socket = std::exchange(socket_, nullptr)) socket->close();
  auto pending = std::exchange(pending_, {});
  for (auto& [id, entry] : pending) {
    if (entry.cancelTimer) entry.cancelTimer();
    entry.reply(BridgeAnswer::value(agentFailure("DISCONNECT", "window closed")));
  }
}

}  // namespace tarvo
