#include "tarvo/desktop/harness/control_server.h"

#include "tarvo/desktop/harness/harness_request.h"
#include "tarvo/desktop/harness/harness_secret.h"

#include <charconv>

namespace tarvo::harness {
namespace {

constexpr const char* requestKey = "tarvo-harness-request";

// What the server keeps of one request: its body so far, and whether it has ended (answered,
// or its client went away), after which nothing may touch its I/O.
struct RequestState {
  std::string body;
  bool truncated = false;
  bool inHandler = false;  // a reply now goes out when the handler returns
  bool replied = false;
  bool gone = false;  // finished, or its client disconnected
};

RequestState* stateOf(SoupServerMessage* message) {
  return static_cast<RequestState*>(g_object_get_data(G_OBJECT(message), requestKey));
}

void respond(SoupServerMessage* message, unsigned status, const nlohmann::json& reply) {
  std::string text = replyText(reply);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "connection", "close");
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
}

std::optional<int> portNumber(const std::string& text) {
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return std::nullopt;
  return port;
}

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = soup_message_headers_get_one(headers, name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

ControlServer::ControlServer(HarnessRoutes& routes, std::string secret) : routes_(routes), secret_(std::move(secret)) {}

net::ListenerLimits ControlServer::defaultLimits() {
  net::ListenerLimits limits;
  limits.maxConnections = 64;                     // requests waiting for the page hold theirs
  limits.backlog = 1024;                          // a burst of clients waits here for a place
  limits.idleTimeout = std::chrono::seconds(10);  // to send a whole request
  return limits;
}

ControlServer::~ControlServer() {
  listener_.reset();
  if (server_) {
    g_signal_handlers_disconnect_by_data(server_.get(), this);
    soup_server_disconnect(server_.get());
  }
}

std::unique_ptr<ControlServer> ControlServer::listen(const std::string& portText, HarnessRoutes& routes,
                                                     std::string secret, std::string& error,
                                                     net::ListenerLimits limits) {
  auto port = portNumber(portText);
  if (!port) {
    error = "not a port from 0 to 65535: \"" + portText + "\"";
    return nullptr;
  }
  std::unique_ptr<ControlServer> server(new ControlServer(routes, std::move(secret)));
  server->server_ = app::GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
  SoupServer* soup = server->server_.get();
  g_signal_connect(soup, "request-started", G_CALLBACK(requestStarted), server.get());
  soup_server_add_handler(soup, nullptr, handle, server.get(), nullptr);
  // Only the loopback address, a bounded number of connections at a time, idle ones closed.
  server->listener_ = net::LoopbackListener::listen(soup, *port, limits, error);
  if (!server->listener_) return nullptr;
  return server;
}

void ControlServer::requestStarted(SoupServer*, SoupServerMessage* message, gpointer self) {
  g_object_set_data_full(
      G_OBJECT(message), requestKey, new RequestState,
      +[](gpointer state) { delete static_cast<RequestState*>(state); });
  // The sender and the secret are judged from the headers: a refused request's body is never
  // read, so another user's connections are answered and closed at once and hold no place.
  g_signal_connect(message, "got-headers", G_CALLBACK(+[](SoupServerMessage* message, gpointer self) {
                     static_cast<ControlServer*>(self)->screen(message);
                   }),
                   self);
  // The body is kept here, bounded, rather than by the server, which would keep all of it.
  soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
  g_signal_connect(message, "got-chunk", G_CALLBACK(+[](SoupServerMessage* message, GBytes* chunk, gpointer) {
                     RequestState* state = stateOf(message);
                     if (!state || state->truncated) return;
                     gsize size = 0;
                     const char* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
                     if (state->body.size() + size > maxRequestBody) {
                       state->truncated = true;
                       state->body.clear();
                       return;
                     }
                     state->body.append(data, size);
                   }),
                   nullptr);
  auto ended = +[](SoupServerMessage* message, gpointer) {
    if (RequestState* state = stateOf(message)) state->gone = true;
  };
  g_signal_connect(message, "finished", G_CALLBACK(ended), nullptr);
  g_signal_connect(message, "disconnected", G_CALLBACK(ended), nullptr);
}

void ControlServer::screen(SoupServerMessage* message) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  RequestSender sender{header(headers, "Origin"), header(headers, "Host"), header(headers, "Sec-Fetch-Site")};
  if (!requestAllowed(sender, port())) return respond(message, SOUP_STATUS_FORBIDDEN, failure("forbidden"));
  // Another user of this machine reaches the port too, but cannot read the secret.
  if (!carriesSecret(header(headers, "Authorization"), secret_)) {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "WWW-Authenticate", "Bearer");
    respond(message, SOUP_STATUS_UNAUTHORIZED, failure("not authorized: send the harness secret"));
  }
}

void ControlServer::handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
  auto* server = static_cast<ControlServer*>(self);
  RequestState* state = stateOf(message);
  if (!state) return respond(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, failure("request lost"));
  // Refused at its headers: the answer is set already.
  if (soup_server_message_get_status(message) != SOUP_STATUS_NONE) return;

  // The route is the request target as sent: a query string makes it match no route.
  GUri* uri = soup_server_message_get_uri(message);
  std::string route = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) route += std::string("?") + query;
  RequestBody body = parseRequestBody(state->body, state->truncated);
  state->body.clear();
  if (body.error) return respond(message, SOUP_STATUS_OK, failure(*body.error));

  auto held = app::GObjectPtr<SoupServerMessage>::retain(message);
  state->inHandler = true;
  server->routes_.handle(route, body.object, [held](nlohmann::json reply) {
    SoupServerMessage* message = held.get();
    RequestState* state = stateOf(message);
    if (!state || state->replied || state->gone) return;  // the client went away: nothing to answer
    state->replied = true;
    respond(message, SOUP_STATUS_OK, reply);
    if (!state->inHandler) soup_server_message_unpause(message);
  });
  state->inHandler = false;
  if (!state->replied) soup_server_message_pause(message);
}

}  // namespace tarvo::harness
