#include "agent_socket.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <memory>

#include "app/GObjectPtr.h"
#include "json/BoundedJSON.h"

namespace tarvo::daemon {

AgentSocket::AgentSocket(Responder responder, std::vector<std::string> allowedOrigins)
    : responder_(std::move(responder)), allowedOrigins_(std::move(allowedOrigins)) {
  server_ = soup_server_new("server-header", "tarvo", nullptr);
  // Foreign pages are turned away before the handshake; the socket handler checks again.
  soup_server_add_early_handler(server_, nullptr, screen, this, nullptr);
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
  if (!self->allowedOrigin(origin)) soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
}

AgentSocket::~AgentSocket() {
  for (auto* connection : connections_) {
    g_signal_handlers_disconnect_by_data(connection, this);
    if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    g_object_unref(connection);
  }
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

bool AgentSocket::listen(int port, std::string& error) {
  // The server's own listener keeps the kernel's small default backlog, which turns a burst of
  // clients away before their handshake; a socket of ours holds them until they are taken.
  GError* failure = nullptr;
  auto socket = app::GObjectPtr<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &failure));
  bool ok = socket.get() != nullptr;
  if (ok) {
    auto loopback = app::GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = app::GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), guint16(port)));
    g_socket_set_listen_backlog(socket.get(), listenBacklog);
    ok = g_socket_bind(socket.get(), address.get(), TRUE, &failure) && g_socket_listen(socket.get(), &failure) &&
         soup_server_listen_socket(server_, socket.get(), SoupServerListenOptions(0), &failure);
  }
  if (!ok) {
    error = failure ? failure->message : "cannot listen";
    g_clear_error(&failure);
    return false;
  }
  auto local = app::GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket.get(), nullptr));
  port_ = local ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get())) : port;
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
  self->connections_.push_back(static_cast<SoupWebsocketConnection*>(g_object_ref(connection)));
  soup_websocket_connection_set_max_incoming_payload_size(connection, maxMessageBytes);
  g_signal_connect(connection, "error", G_CALLBACK(failed), self);
  g_signal_connect(connection, "message", G_CALLBACK(arrived), self);
  g_signal_connect(connection, "closed", G_CALLBACK(closed), self);
}

std::optional<nlohmann::json> AgentSocket::refusal(std::string_view frame, const nlohmann::json& request) {
  auto refuse = [](nlohmann::json id, const char* error) {
    return nlohmann::json{{"id", std::move(id)}, {"error", error}, {"code", badRequestCode}};
  };
  if (request.is_discarded())
    return refuse(nullptr, tarvo::jsonDepthWithin(frame) ? "the message is not JSON" : "the message nests too deep");
  if (!request.is_object()) return refuse(nullptr, "the message is not a JSON object");
  const auto id = request.find("id");
  if (id == request.end() || !id->is_number()) return refuse(nullptr, "the request's \"id\" is not a number");
  const auto type = request.find("type");
  if (type == request.end() || !type->is_string()) return refuse(*id, "the request's \"type\" is not a string");
  return std::nullopt;
}

void AgentSocket::arrived(SoupWebsocketConnection* connection, gint, GBytes* message, gpointer data) {
  auto* self = static_cast<AgentSocket*>(data);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  const std::string_view frame(bytes ? bytes : "", size);
  const auto request = tarvo::parseJSON(frame);
  // The answer holds the asking connection, which may outlive this socket's list of them.
  std::shared_ptr<SoupWebsocketConnection> asker(static_cast<SoupWebsocketConnection*>(g_object_ref(connection)),
                                                 [](SoupWebsocketConnection* c) { g_object_unref(c); });
  Answer answer = [asker](const nlohmann::json& reply) {
    if (soup_websocket_connection_get_state(asker.get()) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_send_text(asker.get(),
                                          reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  };
  // Any local program can write here: a frame of the wrong shape is answered, never trusted.
  if (auto refused = refusal(frame, request)) return answer(*refused);
  if (self->responder_) self->responder_(*self, request, answer);
}

void AgentSocket::failed(SoupWebsocketConnection* connection, GError* error, gpointer) {
  // The engine ends a connection whose message is over the bound without saying why; the close
  // frame sent here first tells the client.
  if (!g_error_matches(error, SOUP_WEBSOCKET_ERROR, SOUP_WEBSOCKET_CLOSE_TOO_BIG)) return;
  if (soup_websocket_connection_get_state(connection) != SOUP_WEBSOCKET_STATE_OPEN) return;
  const auto reason = "message larger than " + std::to_string(maxMessageBytes) + " bytes";
  soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_TOO_BIG, reason.c_str());
}

void AgentSocket::closed(SoupWebsocketConnection* connection, gpointer data) {
  auto* self = static_cast<AgentSocket*>(data);
  auto found = std::find(self->connections_.begin(), self->connections_.end(), connection);
  if (found == self->connections_.end()) return;
  self->connections_.erase(found);
  g_signal_handlers_disconnect_by_data(connection, self);
  g_object_unref(connection);
}

void AgentSocket::answerAsStandIn(AgentSocket&, const nlohmann::json& request, const Answer& reply) {
  // The socket has checked both members' types.
  const auto& id = request.at("id");
  const auto& type = request.at("type").get_ref<const std::string&>();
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
