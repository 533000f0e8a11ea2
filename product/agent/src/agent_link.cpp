#include "tarvo/product/agent/agent_link.h"

#include "app/GObjectPtr.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/dispatch/timer.h"
#include "tarvo/product/bridge/desktop_bridge.h"
#include "tarvo/product/state_files.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include "json/BoundedJSON.h"

namespace tarvo {
namespace {

constexpr std::array<std::string_view, 14> kRequestTypes {
    "agent:list-projects", "agent:upsert-project", "agent:delete-project", "agent:auto-attach-for-url",
    "agent:list-sessions", "agent:start-session", "agent:send-prompt", "agent:get-inspect-listener-status",
    "agent:send-inspect-message", "agent:end-session", "agent:get-transcript", "agent:get-paths",
    "agent:subscribe-events", "agent:unsubscribe-events",
};

std::function<void()> mainLoopTimeout(std::chrono::milliseconds delay, std::function<void()> fire)
{
    auto timer = std::make_shared<dispatch::Timer>(dispatch::Timer::once(delay, std::move(fire)));
    return [timer] { timer->cancel(); };
}

} // namespace

nlohmann::json agentFailure(const std::string& code, nlohmann::json error)
{
    return {{"error", std::move(error)}, {"code", code}};
}

bool agentRequestType(const nlohmann::json& request)
{
    const auto& type = jsonMember(request, "type");
    return type.is_string()
        && std::find(kRequestTypes.begin(), kRequestTypes.end(), type.get_ref<const std::string&>()) != kRequestTypes.end();
}

// One WebSocket to the daemon. Texts sent before the connection opens wait for it; signals reach
// the link only while it still names this socket.
class AgentLink::Socket : public std::enable_shared_from_this<Socket> {
public:
    Socket(std::weak_ptr<AgentLink*> link, int port)
        : link_(std::move(link))
        , url_("ws://127.0.0.1:" + std::to_string(port))
    {
    }

    // Opens the connection; the connect holds the socket until it finishes.
    void start()
    {
        app::GObjectPtr<SoupMessage> message = app::GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url_.c_str()));
        pendingConnect_ = true;
        soup_session_websocket_connect_async(session_.get(), message.get(), nullptr, nullptr, G_PRIORITY_DEFAULT,
            cancellable_.get(), connected, new std::shared_ptr<Socket>(shared_from_this()));
    }

    ~Socket() { disconnectSignals(); }

    // Queues or sends; false when the socket can no longer send.
    bool sendText(const std::string& text, std::string& error)
    {
        if (pendingConnect_) {
            queued_.push_back(text);
            return true;
        }
        if (!connection_ || soup_websocket_connection_get_state(connection_.get()) != SOUP_WEBSOCKET_STATE_OPEN) {
            error = "the daemon connection is closed";
            return false;
        }
        soup_websocket_connection_send_text(connection_.get(), text.c_str());
        return true;
    }

    std::vector<std::string> takeQueued() { return std::exchange(queued_, {}); }

    void close()
    {
        g_cancellable_cancel(cancellable_.get());
        disconnectSignals();
        if (connection_ && soup_websocket_connection_get_state(connection_.get()) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(connection_.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }

private:
    static void connected(GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<std::shared_ptr<Socket>> keep(static_cast<std::shared_ptr<Socket>*>(data));
        auto self = *keep;
        GError* rawError = nullptr;
        auto* connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &rawError);
        app::GUniquePtr<GError> error(rawError);
        self->pendingConnect_ = false;
        if (!connection) {
            if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return;
            self->report(error ? error->message : "could not connect to the daemon");
            return;
        }
        self->connection_ = app::GObjectPtr<SoupWebsocketConnection>::adopt(connection);
        // A daemon may stay quiet for a long time between answers.
        soup_websocket_connection_set_keepalive_interval(connection, 0);
        self->handlers_[0] = g_signal_connect(connection, "message", G_CALLBACK(messageArrived), self.get());
        self->handlers_[1] = g_signal_connect(connection, "error", G_CALLBACK(errorArrived), self.get());
        self->handlers_[2] = g_signal_connect(connection, "closed", G_CALLBACK(closedArrived), self.get());
        for (const auto& text : self->takeQueued())
            soup_websocket_connection_send_text(connection, text.c_str());
    }

    static void messageArrived(SoupWebsocketConnection*, gint, GBytes* message, gpointer data)
    {
        auto self = static_cast<Socket*>(data)->shared_from_this();
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
        auto link = self->link_.lock();
        if (link && *link)
            (*link)->received(self, std::string(bytes ? bytes : "", size));
    }

    static void errorArrived(SoupWebsocketConnection*, GError* error, gpointer data)
    {
        auto* self = static_cast<Socket*>(data);
        if (!self->lastError_)
            self->lastError_ = error ? error->message : "the daemon connection failed";
    }

    static void closedArrived(SoupWebsocketConnection*, gpointer data)
    {
        auto self = static_cast<Socket*>(data)->shared_from_this();
        self->disconnectSignals();
        self->report(self->lastError_.value_or("the daemon closed the connection"));
    }

    void report(const std::string& error)
    {
        auto link = link_.lock();
        if (link && *link)
            (*link)->failed(shared_from_this(), error);
    }

    void disconnectSignals()
    {
        if (!connection_)
            return;
        for (auto& handler : handlers_) {
            if (handler)
                g_signal_handler_disconnect(connection_.get(), handler);
            handler = 0;
        }
    }

    std::weak_ptr<AgentLink*> link_;
    app::GObjectPtr<SoupSession> session_ = app::GObjectPtr<SoupSession>::adopt(soup_session_new());
    app::GObjectPtr<GCancellable> cancellable_ = app::GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    app::GObjectPtr<SoupWebsocketConnection> connection_;
    std::string url_;
    bool pendingConnect_ = false;
    std::vector<std::string> queued_;
    std::optional<std::string> lastError_;
    std::array<gulong, 3> handlers_ {};
};

AgentLink::AgentLink(AgentLinkHooks hooks)
    : hooks_(std::move(hooks))
    , self_(std::make_shared<AgentLink*>(this))
{
    if (!hooks_.scheduleTimeout)
        hooks_.scheduleTimeout = mainLoopTimeout;
}

AgentLink::~AgentLink()
{
    close();
    *self_ = nullptr;
}

void AgentLink::installOn(DesktopBridge& bridge)
{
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

void AgentLink::request(const nlohmann::json& request, DesktopBridgeReply reply)
{
    send(request, std::move(reply), false);
}

void AgentLink::send(const nlohmann::json& request, DesktopBridgeReply reply, bool afterDaemonStart)
{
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
    auto message = request;
    message["id"] = id;
    std::weak_ptr<AgentLink*> weak = self_;
    auto cancelTimer = hooks_.scheduleTimeout(agentRequestTimeout, [weak, id] {
        auto self = weak.lock();
        if (!self || !*self)
            return;
        if (auto entry = (*self)->take(id))
            entry->reply(BridgeAnswer::value(agentFailure("TIMEOUT", "daemon command timed out")));
    });
    pending_.emplace(id, Pending {std::move(reply), std::move(cancelTimer)});
    std::string error;
    if (!socket_->sendText(jsonText(message), error))
        sendFailed(id, error);
}

std::optional<AgentLink::Pending> AgentLink::take(std::int64_t id)
{
    auto entry = pending_.find(id);
    if (entry == pending_.end())
        return std::nullopt;
    auto pending = std::move(entry->second);
    pending_.erase(entry);
    if (pending.cancelTimer)
        pending.cancelTimer();
    return pending;
}

void AgentLink::sendFailed(std::int64_t id, const std::string& error)
{
    if (auto entry = take(id))
        entry->reply(BridgeAnswer::value(agentFailure("DISCONNECT", error)));
}

void AgentLink::received(const std::shared_ptr<Socket>& socket, const std::string& text)
{
    if (socket != socket_)
        return;
    auto message = tarvo::parseJSON(text);
    if (!message.is_object())
        return;
    const auto& type = jsonMember(message, "type");
    if (type == "agent:event") {
        if (hooks_.emit)
            hooks_.emit("agent-event", {{"sessionId", jsonMember(message, "sessionId")}, {"event", jsonMember(message, "event")}});
        return;
    }
    if (type == "agent:session-status") {
        if (hooks_.emit)
            hooks_.emit("agent-status", jsonMember(message, "session"));
        return;
    }
    const auto& id = jsonMember(message, "id");
    if (!id.is_number())
        return;
    auto entry = take(id.get<std::int64_t>());
    if (!entry)
        return;
    if (message.contains("error")) {
        const auto& code = jsonMember(message, "code");
        entry->reply(BridgeAnswer::value(
            {{"error", message["error"]}, {"code", message.contains("code") ? code : nlohmann::json("DAEMON_ERROR")}}));
        return;
    }
    entry->reply(BridgeAnswer::value(jsonMember(message, "result")));
}

void AgentLink::failed(const std::shared_ptr<Socket>& socket, const std::string& error)
{
    if (socket != socket_)
        return;
    socket_.reset();
    auto pending = std::exchange(pending_, {});
    for (auto& [id, entry] : pending) {
        if (entry.cancelTimer)
            entry.cancelTimer();
        entry.reply(BridgeAnswer::value(agentFailure("DISCONNECT", error)));
    }
}

void AgentLink::close()
{
    if (closed_)
        return;
    closed_ = true;
    if (auto socket = std::exchange(socket_, nullptr))
        socket->close();
    auto pending = std::exchange(pending_, {});
    for (auto& [id, entry] : pending) {
        if (entry.cancelTimer)
            entry.cancelTimer();
        entry.reply(BridgeAnswer::value(agentFailure("DISCONNECT", "window closed")));
    }
}

} // namespace tarvo
