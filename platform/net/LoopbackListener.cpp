#include "net/LoopbackListener.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <gio/gunixsocketaddress.h>
#include <poll.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace tarvo::net {
namespace {

std::string addressKey(GSocketAddress* address) {
  if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return {};
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  app::GUniquePtr<char> host(g_inet_address_to_string(g_inet_socket_address_get_address(inet)));
  return std::string(host ? host.get() : "") + ":" + std::to_string(g_inet_socket_address_get_port(inet));
}

// Data of a request has arrived that the server has not read yet: its connection is in use.
// The end of a client's input is no such data.
bool readable(GSocket* socket) {
  char next = 0;
  return ::recv(g_socket_get_fd(socket), &next, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

// The engine keeps a connection alive for its next request only while it has a listener of its
// own (it takes the lack of one for a server shutting down). It gets one that nobody can reach:
// a Unix socket whose name is removed as soon as it listens.
bool addUnreachableListener(SoupServer* server, std::string& error) {
  GError* failure = nullptr;
  app::GUniquePtr<char> folder(g_dir_make_tmp("tarvo-listener-XXXXXX", &failure));
  bool ok = folder != nullptr;
  if (ok) {
    std::string path = std::string(folder.get()) + "/socket";
    auto socket = app::GObjectPtr<GSocket>::adopt(
        g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &failure));
    auto address = app::GObjectPtr<GSocketAddress>::adopt(g_unix_socket_address_new(path.c_str()));
    ok = socket && g_socket_bind(socket.get(), address.get(), FALSE, &failure) &&
         g_socket_listen(socket.get(), &failure) &&
         soup_server_listen_socket(server, socket.get(), SoupServerListenOptions(0), &failure);
    ::unlink(path.c_str());
    ::rmdir(folder.get());
  }
  if (!ok) error = failure ? failure->message : "cannot listen";
  g_clear_error(&failure);
  return ok;
}

// How long a request's body may take to arrive: the base bound and its bytes at the least rate.
std::chrono::steady_clock::duration bodyAllowance(const ListenerLimits& limits, std::size_t bytes) {
  const double seconds = double(bytes) / double(std::max<std::size_t>(limits.minBodyRate, 1));
  const auto scaled = std::chrono::duration<double>(std::min(seconds, 86'400.0));
  return limits.bodyTimeout + std::chrono::duration_cast<std::chrono::steady_clock::duration>(scaled);
}

// How long a connection whose client closed its side stays without a request before it ends.
constexpr std::chrono::milliseconds halfClosedSettle{200};

bool sameLetters(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(lower.begin(), lower.end(), text.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

bool loopbackHostHeader(std::string_view text, int port) {
  const std::string suffix = ":" + std::to_string(port);
  if (!text.ends_with(suffix)) return false;
  const auto name = text.substr(0, text.size() - suffix.size());
  return name == "127.0.0.1" || sameLetters(name, "localhost");
}

bool loopbackHostHeader(const char* host, int port) { return host && loopbackHostHeader(std::string_view(host), port); }

LoopbackListener::LoopbackListener(SoupServer* server, ListenerLimits limits)
    : server_(app::GObjectPtr<SoupServer>::retain(server)),
      limits_(limits),
      self_(std::make_shared<LoopbackListener*>(this)) {
  if (limits_.maxConnections == 0) limits_.maxConnections = 1;
}

std::unique_ptr<LoopbackListener> LoopbackListener::listen(SoupServer* server, int port, ListenerLimits limits,
                                                           std::string& error) {
  std::unique_ptr<LoopbackListener> listener(new LoopbackListener(server, limits));
  GError* failure = nullptr;
  listener->listening_ = app::GObjectPtr<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &failure));
  GSocket* socket = listener->listening_.get();
  bool ok = socket != nullptr;
  if (ok) {
    auto loopback = app::GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = app::GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), guint16(port)));
    g_socket_set_listen_backlog(socket, listener->limits_.backlog);
    g_socket_set_blocking(socket, FALSE);
    ok = g_socket_bind(socket, address.get(), TRUE, &failure) && g_socket_listen(socket, &failure);
  }
  if (!ok) {
    if (failure && g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE))
      error = "port " + std::to_string(port) + " is already in use on 127.0.0.1";
    else error = failure ? failure->message : "cannot listen";
    g_clear_error(&failure);
    return nullptr;
  }
  if (!addUnreachableListener(server, error)) return nullptr;
  auto local = app::GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket, nullptr));
  listener->port_ = local ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get())) : port;

  g_signal_connect(server, "request-started", G_CALLBACK(requestStarted), listener.get());
  g_signal_connect(server, "request-finished", G_CALLBACK(requestEnded), listener.get());
  g_signal_connect(server, "request-aborted", G_CALLBACK(requestEnded), listener.get());
  listener->resumeAccepting();
  // Idle and slow connections are looked at a few times per timeout.
  const auto& taken = listener->limits_;
  auto shortest = std::min({taken.idleTimeout, taken.headerTimeout, taken.bodyTimeout});
  auto period = std::clamp<long long>(shortest.count() / 4, 50, 1000);
  listener->sweeping_.reset(g_timeout_source_new(guint(period)));
  g_source_set_callback(
      listener->sweeping_.get(),
      +[](gpointer self) -> gboolean {
        static_cast<LoopbackListener*>(self)->sweep();
        return G_SOURCE_CONTINUE;
      },
      listener.get(), nullptr);
  g_source_attach(listener->sweeping_.get(), nullptr);
  return listener;
}

LoopbackListener::~LoopbackListener() {
  *self_ = nullptr;
  g_signal_handlers_disconnect_by_data(server_.get(), this);
  accepting_.reset();
  sweeping_.reset();
  for (auto& [key, connection] : connections_) {
    if (connection.stream) g_object_weak_unref(G_OBJECT(connection.stream), streamGone, this);
    connection.hangUp.reset();
    g_socket_close(connection.socket.get(), nullptr);
  }
  connections_.clear();
}

void LoopbackListener::resumeAccepting() {
  if (accepting_) return;
  accepting_.reset(g_socket_create_source(listening_.get(), G_IO_IN, nullptr));
  g_source_set_callback(accepting_.get(), G_SOURCE_FUNC(+[](GSocket* socket, GIOCondition condition, gpointer self) {
                          return acceptReady(socket, condition, self);
                        }),
                        this, nullptr);
  g_source_attach(accepting_.get(), nullptr);
}

gboolean LoopbackListener::acceptReady(GSocket*, GIOCondition, gpointer data) {
  auto* self = static_cast<LoopbackListener*>(data);
  // A few at a time, so that a burst does not hold up the connections already taken.
  for (int taken = 0; taken < 16; ++taken) {
    if (self->connections_.size() >= self->limits_.maxConnections) {
      if (!self->clientWaiting()) return G_SOURCE_CONTINUE;  // nobody waits: the next client wakes this again
      if (!self->makeRoom()) {
        // Every place holds a request under way: the rest wait in the backlog until one
        // ends (or a new connection has been silent long enough to be closed).
        g_source_unref(self->accepting_.release());  // it ends by returning G_SOURCE_REMOVE
        return G_SOURCE_REMOVE;
      }
    }
    if (!self->acceptOne()) break;
  }
  return G_SOURCE_CONTINUE;
}

bool LoopbackListener::acceptOne() {
  GError* failure = nullptr;
  auto socket = app::GObjectPtr<GSocket>::adopt(g_socket_accept(listening_.get(), nullptr, &failure));
  if (!socket) {
    g_clear_error(&failure);  // nothing waiting (or the client gave up already)
    return false;
  }
  auto stream = app::GObjectPtr<GSocketConnection>::adopt(g_socket_connection_factory_create_connection(socket.get()));
  auto local = app::GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket.get(), nullptr));
  auto remote = app::GObjectPtr<GSocketAddress>::adopt(g_socket_get_remote_address(socket.get(), nullptr));
  std::string key = addressKey(remote.get());
  if (key.empty()) {
    g_socket_close(socket.get(), nullptr);
    return true;
  }
  if (connections_.count(key)) forget(key);  // an entry of a socket closed since, under the same client port
  // Listed and watched before the server has it: taking the connection may read a request that
  // is already waiting, answer it and close the connection before the server returns.
  Connection& listed = connections_[key];
  listed.socket = socket;
  listed.stream = stream.get();
  listed.lastActive = Clock::now();
  listed.arrivalDeadline = listed.lastActive + limits_.headerTimeout;
  g_object_weak_ref(G_OBJECT(stream.get()), streamGone, this);
  if (!soup_server_accept_iostream(server_.get(), G_IO_STREAM(stream.get()), local.get(), remote.get(), &failure)) {
    g_clear_error(&failure);
    g_socket_close(socket.get(), nullptr);
    if (auto found = connections_.find(key); found != connections_.end() && found->second.stream == stream.get())
      forget(key);
    return true;
  }
  // Found again: an answer that ended the connection has forgotten it already.
  auto found = connections_.find(key);
  if (found == connections_.end() || found->second.socket.get() != socket.get()) return true;
  Connection& connection = found->second;
  // Only the client's own close raises POLLRDHUP; reading is left to the server. The server
  // would not notice a client that closes between requests and would keep its socket open.
  connection.hangUp.reset(
      g_unix_fd_source_new(g_socket_get_fd(socket.get()), GIOCondition(POLLRDHUP | G_IO_HUP | G_IO_ERR)));
  g_source_set_callback(
      connection.hangUp.get(), G_SOURCE_FUNC(hungUp), new Watch{self_, key},
      +[](gpointer watch) { delete static_cast<Watch*>(watch); });
  g_source_attach(connection.hangUp.get(), nullptr);
  return true;
}

bool LoopbackListener::clientWaiting() const {
  pollfd ready{g_socket_get_fd(listening_.get()), POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN);
}

bool LoopbackListener::makeRoom() {
  // Connections the server has closed since give their places back first.
  std::vector<std::string> closed;
  for (const auto& [key, connection] : connections_)
    if (g_socket_is_closed(connection.socket.get())) closed.push_back(key);
  for (const auto& key : closed) forget(key);
  if (connections_.size() < limits_.maxConnections) return true;
  // Then the connection idle for longest: one that has been answered, or a new one that has
  // not asked for a while (a client sends its request as soon as it has connected).
  auto now = Clock::now();
  auto grace = std::min<Clock::duration>(std::chrono::seconds(1), limits_.idleTimeout);
  auto oldest = connections_.end();
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    const Connection& connection = it->second;
    if (connection.busy || (!connection.answered && now - connection.lastActive < grace) ||
        readable(connection.socket.get()))
      continue;
    if (oldest == connections_.end() || it->second.lastActive < oldest->second.lastActive) oldest = it;
  }
  if (oldest == connections_.end()) return false;
  shutDown(oldest->first);
  return true;
}

void LoopbackListener::shutDown(const std::string& key) {
  auto found = connections_.find(key);
  if (found == connections_.end()) return;
  // Closing releases the descriptor at once (the server, idle between requests, would not look
  // at the socket again); the server's next use of the socket fails and it lets the connection go.
  g_socket_close(found->second.socket.get(), nullptr);
  forget(key);
}

void LoopbackListener::forget(const std::string& key) {
  auto found = connections_.find(key);
  if (found == connections_.end()) return;
  if (found->second.stream) g_object_weak_unref(G_OBJECT(found->second.stream), streamGone, this);
  connections_.erase(found);
  resumeAccepting();
}

void LoopbackListener::streamGone(gpointer data, GObject* stream) {
  auto* self = static_cast<LoopbackListener*>(data);
  for (auto it = self->connections_.begin(); it != self->connections_.end(); ++it) {
    if (it->second.stream == reinterpret_cast<GSocketConnection*>(stream)) {
      it->second.stream = nullptr;  // its weak reference is spent
      g_socket_close(it->second.socket.get(), nullptr);
      self->forget(it->first);
      return;
    }
  }
}

void LoopbackListener::sweep() {
  auto now = Clock::now();
  std::vector<std::string> ending;
  for (const auto& [key, connection] : connections_) {
    const bool waiting = !connection.busy && !readable(connection.socket.get());
    // A client that closed its side has all its requests answered once the server, having
    // answered the last, started no other for a moment: the server reads pipelined requests
    // from its own buffer, which the socket does not show.
    const auto quiet = now - connection.lastActive;
    if (g_socket_is_closed(connection.socket.get()) || now >= connection.arrivalDeadline) ending.push_back(key);
    else if (waiting && ((connection.peerClosed && quiet >= halfClosedSettle) || quiet >= limits_.idleTimeout))
      ending.push_back(key);
  }
  for (const auto& key : ending) shutDown(key);
  // New connections that sent nothing become closable after a while: a client waiting for a
  // place may get one now.
  if (!accepting_ && clientWaiting()) resumeAccepting();
}

LoopbackListener::Connection* LoopbackListener::connectionOf(SoupServerMessage* message, std::string* key) {
  std::string found = addressKey(soup_server_message_get_remote_address(message));
  auto it = connections_.find(found);
  if (it == connections_.end()) return nullptr;
  if (key) *key = found;
  return &it->second;
}

void LoopbackListener::requestStarted(SoupServer*, SoupServerMessage* message, gpointer data) {
  // The server starts a message as soon as it waits for a request; the connection is in use
  // from its headers on, and every part of the body that arrives counts as traffic.
  auto* self = static_cast<LoopbackListener*>(data);
  auto watch = [&](const char* signal, GCallback callback) {
    g_signal_connect_data(
        message, signal, callback, new Watch{self->self_, {}},
        +[](gpointer watch, GClosure*) { delete static_cast<Watch*>(watch); }, GConnectFlags(0));
  };
  watch("got-headers", G_CALLBACK(gotHeaders));
  watch("got-chunk", G_CALLBACK(gotChunk));
  watch("got-body", G_CALLBACK(gotBody));
}

void LoopbackListener::gotHeaders(SoupServerMessage* message, gpointer data) {
  auto self = static_cast<Watch*>(data)->listener.lock();
  if (!self || !*self) return;
  Connection* connection = (*self)->connectionOf(message);
  if (!connection) return;
  const auto now = Clock::now();
  connection->lastActive = now;
  // The server's own handlers of the headers ran first: one that set the answer refused the
  // request. The engine would still read the whole body before it answered; the answer goes out
  // now instead, and the connection ends with it, its body never read.
  if (soup_server_message_get_status(message) != SOUP_STATUS_NONE) {
    std::string key;
    (*self)->connectionOf(message, &key);
    (*self)->answerAtHeaders(message, key);
    return;
  }
  connection->busy = true;
  connection->headersAt = now;
  connection->bodyBytes = 0;
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  connection->lengthStated = soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CHUNKED;
  const goffset stated = connection->lengthStated ? soup_message_headers_get_content_length(headers) : 0;
  connection->arrivalDeadline = now + bodyAllowance((*self)->limits_, std::size_t(std::max<goffset>(stated, 0)));
}

void LoopbackListener::gotChunk(SoupServerMessage* message, GBytes* chunk, gpointer data) {
  auto self = static_cast<Watch*>(data)->listener.lock();
  if (!self || !*self) return;
  Connection* connection = (*self)->connectionOf(message);
  if (!connection) return;
  connection->lastActive = Clock::now();
  connection->bodyBytes += g_bytes_get_size(chunk);
  // Without a stated length the body earns its time as it arrives, never more than its rate.
  if (!connection->lengthStated && connection->arrivalDeadline != Clock::time_point::max())
    connection->arrivalDeadline = connection->headersAt + bodyAllowance((*self)->limits_, connection->bodyBytes);
}

void LoopbackListener::gotBody(SoupServerMessage* message, gpointer data) {
  auto self = static_cast<Watch*>(data)->listener.lock();
  if (!self || !*self) return;
  // The request is whole: answering it may take its time.
  if (Connection* connection = (*self)->connectionOf(message)) connection->arrivalDeadline = Clock::time_point::max();
}

void LoopbackListener::answerAtHeaders(SoupServerMessage* message, const std::string& key) {
  auto found = connections_.find(key);
  if (found == connections_.end()) return;
  const guint status = soup_server_message_get_status(message);
  const char* reason = soup_server_message_get_reason_phrase(message);
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " +
                     (reason && *reason ? reason : soup_status_get_phrase(status)) + "\r\n";
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Connection", "close");
  soup_message_headers_remove(headers, "Content-Length");
  soup_message_headers_foreach(
      headers,
      +[](const char* name, const char* value, gpointer text) {
        *static_cast<std::string*>(text) += std::string(name) + ": " + value + "\r\n";
      },
      &text);
  GBytes* body = soup_message_body_flatten(soup_server_message_get_response_body(message));
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
  text += "Content-Length: " + std::to_string(size) + "\r\n\r\n";
  text.append(bytes ? bytes : "", size);
  g_bytes_unref(body);
  // A refusal is short: the socket's buffer takes it whole, and a client that reads nothing
  // loses it with the connection.
  const int fd = g_socket_get_fd(found->second.socket.get());
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  // What the client sent of its body and nobody read is dropped first (a bounded amount: a
  // client may keep sending): closing over unread bytes would reset the connection and could
  // take the answer with it.
  char drained[4096];
  for (int read = 0; read < 16 && ::recv(fd, drained, sizeof drained, MSG_DONTWAIT) > 0; ++read) {
  }
  shutDown(key);
}

gboolean LoopbackListener::hungUp(gint, GIOCondition, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  auto self = watch->listener.lock();
  if (!self || !*self) return G_SOURCE_REMOVE;
  auto found = (*self)->connections_.find(watch->key);
  if (found == (*self)->connections_.end()) return G_SOURCE_REMOVE;
  g_source_unref(found->second.hangUp.release());  // it ends by returning G_SOURCE_REMOVE
  // What the client sent before it closed its side is still answered, every pipelined request
  // of it: the sweep closes the connection once none has been under way for a moment.
  found->second.peerClosed = true;
  return G_SOURCE_REMOVE;
}

void LoopbackListener::requestEnded(SoupServer*, SoupServerMessage* message, gpointer data) {
  auto* self = static_cast<LoopbackListener*>(data);
  std::string key;
  Connection* connection = self->connectionOf(message, &key);
  if (!connection) return;
  connection->busy = false;
  connection->answered = true;
  connection->lastActive = Clock::now();
  connection->arrivalDeadline = Clock::time_point::max();
  // An answer that ends its connection: its place is free now, not once the server lets go.
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  if (soup_message_headers_header_contains(headers, "Connection", "close")) {
    self->shutDown(key);
    return;
  }
  // A client is waiting for a place, and this connection is free now.
  self->resumeAccepting();
}

}  // namespace tarvo::net
