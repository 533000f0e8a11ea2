#pragma once
// Serves the runtime page folder over HTTP on 127.0.0.1 only. The HTTP engine keeps connections
// alive between requests and answers pipelined requests in order; the loopback listener in front
// of it hands it at most `maxConnections` at a time (the rest wait in the listen backlog, none is
// dropped with a request under way) and closes those idle for `idleTimeout` or slow to send their
// request. Each request is judged from its headers, before any body: a Host header that is not
// this port's loopback name is answered 403, a body 413 and a method other than GET or HEAD 405,
// each with the connection's end.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "net/LoopbackListener.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace tarvo::daemon {

class RuntimeServer {
 public:
  explicit RuntimeServer(std::filesystem::path root);
  ~RuntimeServer();
  RuntimeServer(const RuntimeServer&) = delete;
  RuntimeServer& operator=(const RuntimeServer&) = delete;

  static constexpr size_t maxConnections = 32;
  static constexpr std::chrono::seconds idleTimeout{30};

  // Listens on 127.0.0.1:port (0 picks a free port). False with `error` set on failure.
  // `limits` is for tests; the server's own are the constants above.
  bool listen(int port, std::string& error, net::ListenerLimits limits = defaultLimits());
  int port() const { return listener_ ? listener_->port() : 0; }
  // Client connections open now.
  size_t openConnections() const { return listener_ ? listener_->openConnections() : 0; }

  static net::ListenerLimits defaultLimits();

 private:
  static void requestStarted(SoupServer*, SoupServerMessage* message, gpointer self);

  std::filesystem::path root_;
  SoupServer* server_ = nullptr;
  std::unique_ptr<net::LoopbackListener> listener_;
};

// The file under `root` that a request path names, or empty when it names nothing there
// (escapes the root, is hidden, or does not exist). "/" and folders give their index.html.
std::filesystem::path resolveRequestPath(const std::filesystem::path& root, const std::string& requestPath);

}  // namespace tarvo::daemon
