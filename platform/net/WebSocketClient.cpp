/*
 * Runs one WebSocket connection over libsoup's asynchronous calls and turns its signals into the
 * caller's event functions. connect builds the client and hands it to start, whose completion
 * callback adopts the connection, hooks up the signals and sends whatever sendText queued
 * meanwhile. The flag pendingConnect decides whether sendText queues a text or sends it at once.
 * Signal handlers receive a plain client pointer, so close, the destructor and the closed handler
 * all go through disconnectSignals.
 */
#include "net/WebSocketClient.h"

#include "app/GObjectPtr.h"

#include <libsoup/soup.h>

#include <array>
#include <utility>
#include <vector>

namespace tarvo::net {

struct WebSocketClient::State {
  WebSocketEvents events;
  app::GObjectPtr<SoupSession> session = app::GObjectPtr<SoupSession>::adopt(soup_session_new());
  app::GObjectPtr<GCancellable> cancellable = app::GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  app::GObjectPtr<SoupWebsocketConnection> connection;
  std::array<gulong, 3> handlers{};
  std::vector<std::string> queued;
  std::optional<std::string> lastError;
  bool pendingConnect = false;

  // Zeroing each id lets this run again, say from close and then the destructor, without
  // disconnecting a handler twice, which GLib would log as a critical.
  void disconnectSignals() {
    if (!connection) return;
    for (auto& handler : handlers) {
      if (handler) g_signal_handler_disconnect(connection.get(), handler);
      handler = 0;
    }
  }
};

namespace {

WebSocketClient* clientOf(gpointer data) { return static_cast<WebSocketClient*>(data); }

}  // namespace

WebSocketClient::WebSocketClient(WebSocketEvents events) : state_(std::make_unique<State>()) {
  state_->events = std::move(events);
}

// libsoup may still hold the connection after this client drops its own reference, so handlers
// carrying the client's address have to go first.
WebSocketClient::~WebSocketClient() { state_->disconnectSignals(); }

std::shared_ptr<WebSocketClient> WebSocketClient::connect(const std::string& url, WebSocketEvents events) {
  std::shared_ptr<WebSocketClient> client(new WebSocketClient(std::move(events)));
  // start calls shared_from_this, which throws unless a shared_ptr already owns the client; that
  // is why this is not done in the constructor.
  client->start(url);
  return client;
}

void WebSocketClient::start(const std::string& url) {
  app::GObjectPtr<SoupMessage> message = app::GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
  // connectFailed runs here before connect has returned, so the caller has no client pointer yet.
  if (!message) {
    if (state_->events.connectFailed) state_->events.connectFailed(std::string("not a WebSocket address: ") + url);
    return;
  }
  state_->pendingConnect = true;
  auto connected = +[](GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the heap-allocated shared_ptr that start passed as data, so each return below
    // frees it and lets go of the client.
    std::unique_ptr<std::shared_ptr<WebSocketClient>> keep(static_cast<std::shared_ptr<WebSocketClient>*>(data));
    auto self = *keep;
    State& state = *self->state_;
    GError* rawError = nullptr;
    auto* connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &rawError);
    app::GUniquePtr<GError> error(rawError);
    // Cleared before any event is told: a sendText made from connectFailed then returns false
    // instead of queueing.
    state.pendingConnect = false;
    if (!connection) {
      if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
      if (state.events.connectFailed)
        state.events.connectFailed(error ? std::optional<std::string>(error->message) : std::nullopt);
      return;
    }
    state.connection = app::GObjectPtr<SoupWebsocketConnection>::adopt(connection);
    // A peer may stay quiet for a long time between messages.
    soup_websocket_connection_set_keepalive_interval(connection, 0);
    auto messageArrived = +[](SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
      // Holds the client through the call, since the event function may drop the last outside
      // reference.
      auto self = clientOf(data)->shared_from_this();
      gsize size = 0;
      const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
      if (self->state_->events.message) self->state_->events.message(std::string(bytes ? bytes : "", size));
    };
    auto errorArrived = +[](SoupWebsocketConnection*, GError* error, gpointer data) {
      State& state = *clientOf(data)->state_;
      // The first error is kept and told later by the closed handler.
      if (!state.lastError && error) state.lastError = error->message;
    };
    auto closedArrived = +[](SoupWebsocketConnection*, gpointer data) {
      auto self = clientOf(data)->shared_from_this();
      self->state_->disconnectSignals();
      if (self->state_->events.closed) self->state_->events.closed(self->state_->lastError);
    };
    state.handlers[0] = g_signal_connect(connection, "message", G_CALLBACK(messageArrived), self.get());
    state.handlers[1] = g_signal_connect(connection, "error", G_CALLBACK(errorArrived), self.get());
    state.handlers[2] = g_signal_connect(connection, "closed", G_CALLBACK(closedArrived), self.get());
    // Sent in the order queued, after the handlers are connected, so no reply can arrive unheard.
    for (const auto& text : std::exchange(state.queued, {}))
      soup_websocket_connection_send_text(connection, text.c_str());
  };
  soup_session_websocket_connect_async(state_->session.get(), message.get(), nullptr, nullptr, G_PRIORITY_DEFAULT,
                                       state_->cancellable.get(), connected,
                                       new std::shared_ptr<WebSocketClient>(shared_from_this()));
}

bool WebSocketClient::sendText(const std::string& text) {
  if (state_->pendingConnect) {
    // True means accepted, not delivered: if the connect fails, the text stays unsent.
    state_->queued.push_back(text);
    return true;
  }
  if (!state_->connection || soup_websocket_connection_get_state(state_->connection.get()) != SOUP_WEBSOCKET_STATE_OPEN)
    return false;
  soup_websocket_connection_send_text(state_->connection.get(), text.c_str());
  return true;
}

void WebSocketClient::close() {
  g_cancellable_cancel(state_->cancellable.get());
  // Handlers go before the closing handshake starts, so a close made here does not come back as a
  // closed event.
  state_->disconnectSignals();
  if (state_->connection && soup_websocket_connection_get_state(state_->connection.get()) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_close(state_->connection.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
}

}  // namespace tarvo::net
