/*
 * Runs a libsoup server whose WebSocket connections carry JSON requests to a responder callback.
 * After the origin check, opened() keeps a reference to the connection and hooks its signals,
 * arrived() parses each message and hands the responder an Answer bound to the asking connection,
 * and closed() undoes what opened() did. send() and closeAll() walk the same connection list. The
 * callbacks carry a raw pointer to this object, and nothing arrives until listen() has succeeded
 * and a GLib main loop runs.
 */
#include "agent_socket.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <memory>
#include "json/BoundedJSON.h"

namespace tarvo::daemon {

AgentSocket::AgentSocket(Responder responder, std::vector<std::string> allowedOrigins)
    : responder_(std::move(responder)), allowedOrigins_(std::move(allowedOrigins)) {
  server_ = soup_server_new("server-header", "tarvo", nullptr);
  // Foreign pages are turned away before the handshake; the socket handler checks again.
  soup_server_add_early_handler(server_, nullptr, screen, this, nullptr);
  // No path, origin or protocol is given to libsoup, so a WebSocket is accepted on any path and
  // the origin decision rests with allowedOrigin().
  soup_server_add_websocket_handler(server_, nullptr, nullptr, nullptr, opened, this, nullptr);
}

bool AgentSocket::allowedOrigin(const char* origin) const {
  if (!origin) return true;
  return std::any_of(allowedOrigins_.begin(), allowedOrigins_.end(),
                     [origin](const std::string& allowed) { return g_ascii_strcasecmp(allowed.c_str(), origin) == 0; });
}

void AgentSocket::screen(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
  auto* self = static_cast<AgentSocket*>(data);
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Origin");
  // A status set in an early handler ends the request there; leaving it unset lets the handshake
  // go on to opened().
  if (!self->allowedOrigin(origin)) soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
}

AgentSocket::~AgentSocket() {
  for (auto* connection : connections_) {
    // Disconnected before the close, so that closed() cannot run during this loop, erase from the
    // list being walked and drop the reference a second time.
    g_signal_handlers_disconnect_by_data(connection, this);
    if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    g_object_unref(connection);
  }
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

bool AgentSocket::listen(int port, std::string& error) {
  GError* failure = nullptr;
  if (!soup_server_listen_local(server_, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &failure)) {
    error = failure->message;
    g_error_free(failure);
    return false;
  }
  // With port 0 the system picks the port, so the real number is read back from the server's URI.
  // The list and its URIs belong to the caller and are freed here.
  GSList* uris = soup_server_get_uris(server_);
  if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return true;
}

void AgentSocket::send(const nlohmann::json& message) {
  const auto text = message.dump();
  for (auto* connection : connections_)
    if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_send_text(connection, text.c_str());
}

void AgentSocket::closeAll() {
  for (auto* connection : connections_)
    if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
}

void AgentSocket::opened(SoupServer*, SoupServerMessage* message, const char*, SoupWebsocketConnection* connection,
                         gpointer data) {
  auto* self = static_cast<AgentSocket*>(data);
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Origin");
  if (!self->allowedOrigin(origin)) {
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "origin not allowed");
    return;
  }
  // This reference keeps the pointer in the list valid. It is dropped once, by closed() or by the
  // destructor, whichever comes first.
  self->connections_.push_back(static_cast<SoupWebsocketConnection*>(g_object_ref(connection)));
  g_signal_connect(connection, "message", G_CALLBACK(arrived), self);
  g_signal_connect(connection, "closed", G_CALLBACK(closed), self);
}

void AgentSocket::arrived(SoupWebsocketConnection* connection, gint, GBytes* message, gpointer data) {
  auto* self = static_cast<AgentSocket*>(data);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  auto request = tarvo::parseJSON(std::string_view(bytes, size));
  if (!request.is_object() || !self->responder_) return;
  // The answer holds the asking connection, which may outlive this socket's list of them.
  std::shared_ptr<SoupWebsocketConnection> asker(static_cast<SoupWebsocketConnection*>(g_object_ref(connection)),
                                                 [](SoupWebsocketConnection* c) { g_object_unref(c); });
  // The state is checked when the reply is sent, since a responder may keep the Answer for later.
  // The lambda captures only the connection, so it does not depend on this object still existing.
  Answer answer = [asker](const nlohmann::json& reply) {
    if (soup_websocket_connection_get_state(asker.get()) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_send_text(asker.get(), reply.dump().c_str());
  };
  self->responder_(*self, request, answer);
}

void AgentSocket::closed(SoupWebsocketConnection* connection, gpointer data) {
  auto* self = static_cast<AgentSocket*>(data);
  auto found = std::find(self->connections_.begin(), self->connections_.end(), connection);
  if (found == self->connections_.end()) return;
  self->connections_.erase(found);
  g_signal_handlers_disconnect_by_data(connection, self);
  // Released last, because the steps above still use the pointer.
  g_object_unref(connection);
}

void AgentSocket::answerAsStandIn(AgentSocket&, const nlohmann::json& request, const Answer& reply) {
  // The request must be an object, as arrived() ensures, because value() throws on other JSON
  // types. The id is repeated as it came, and a missing one becomes null: {"id": 7, "type":
  // "agent:get-paths"} is answered with {"id": 7, "result": {}}.
  const auto id = request.value("id", nlohmann::json());
  // value() would throw for a "type" that is not text, out of the socket's signal handler.
  const auto named = request.find("type");
  const std::string type = named != request.end() && named->is_string() ? named->get<std::string>() : std::string();
  nlohmann::json answer = {{"id", id}};
  if (type == "agent:list-projects" || type == "agent:list-sessions") answer["result"] = nlohmann::json::array();
  else if (type == "agent:get-paths") answer["result"] = nlohmann::json::object();
  else if (type == "agent:subscribe-events" || type == "agent:unsubscribe-events") answer["result"] = nullptr;
  else if (type == "agent:get-inspect-listener-status") answer["result"] = {{"listening", false}};
  else {
    answer["error"] = "no coding agent is available in this daemon";
    answer["code"] = "UNAVAILABLE";
  }
  reply(answer);
}

}  // namespace tarvo::daemon
