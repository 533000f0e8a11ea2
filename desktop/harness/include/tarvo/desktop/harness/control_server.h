#pragma once
// The harness's HTTP server on the loopback interface (127.0.0.1 only). Each request is checked
// (harness_request.h) and must carry the user's secret (harness_secret.h), both judged from its
// headers before any of its body is read; its body is collected
// up to the cap and handed with its target to the routes; the reply goes out as JSON with
// "connection: close". Connections are bounded in number and idle time (net/LoopbackListener.h).
// Main thread only.

#include "tarvo/desktop/harness/harness_routes.h"

#include <libsoup/soup.h>

#include "app/GObjectPtr.h"
#include "net/LoopbackListener.h"

#include <memory>
#include <optional>
#include <string>

namespace tarvo::harness {

class ControlServer {
 public:
  // Listens on 127.0.0.1 at `portText` (0 picks a free port), answering only requests that
  // carry `secret`; none, with the reason in `error`, when the text is not a port or the port
  // cannot be listened on. `limits` is for tests.
  static std::unique_ptr<ControlServer> listen(const std::string& portText, HarnessRoutes& routes, std::string secret,
                                               std::string& error, net::ListenerLimits limits = defaultLimits());
  static net::ListenerLimits defaultLimits();
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // The port it listens on.
  int port() const { return listener_ ? listener_->port() : 0; }
  std::size_t openConnections() const { return listener_ ? listener_->openConnections() : 0; }

 private:
  ControlServer(HarnessRoutes& routes, std::string secret);
  static void requestStarted(SoupServer*, SoupServerMessage* message, gpointer self);
  // Answers a request whose sender or secret is wrong as soon as its headers are in.
  void screen(SoupServerMessage* message);
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);

  HarnessRoutes& routes_;
  std::string secret_;
  app::GObjectPtr<SoupServer> server_;
  std::unique_ptr<net::LoopbackListener> listener_;
};

}  // namespace tarvo::harness
