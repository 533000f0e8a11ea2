#pragma once
// A listening socket on 127.0.0.1 that feeds an HTTP server (libsoup) at most a fixed number of
// connections at a time. The server itself accepts whatever arrives and never lets an idle
// connection go, so a burst of clients (or one client holding hundreds of sockets open) would
// take its descriptors and memory without bound; and evicting connections to make room drops
// requests in flight. Here a connection is accepted only while there is room: the others wait
// in the kernel's backlog, sized for bursts far beyond the cap. Room is made by closing only
// connections without a request under way (the oldest first), and such connections are closed
// anyway once idle for the idle timeout. Main context only.

#include "app/GObjectPtr.h"

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace tarvo::net {

struct ListenerLimits {
  // Connections handed to the server at once.
  std::size_t maxConnections = 32;
  // Connections the kernel holds while all places are taken (it caps this at somaxconn).
  int backlog = 4096;
  // A connection without a request under way is closed after this long without traffic.
  std::chrono::milliseconds idleTimeout{30'000};
  // The first request's headers arrive within this of the connection's start.
  std::chrono::milliseconds headerTimeout{5'000};
  // A body arrives within bodyTimeout plus its length at minBodyRate, counted from its headers;
  // a body of no stated length (chunked) is given that time for what has arrived so far.
  std::chrono::milliseconds bodyTimeout{5'000};
  std::size_t minBodyRate = 1u << 20;  // bytes a second
};

// The Host header names this machine's loopback interface (127.0.0.1 or localhost, any case)
// with this port: what a local client sends, and never what a page of another site reaches
// the port with by a name of its own.
bool loopbackHostHeader(std::string_view host, int port);
// The same for a header as the HTTP library gives it; false for none.
bool loopbackHostHeader(const char* host, int port);

class LoopbackListener {
 public:
  // Listens on 127.0.0.1:port (0 picks a free port) for `server`, which must have no listener
  // of its own. None, with the reason in `error`, when it cannot.
  static std::unique_ptr<LoopbackListener> listen(SoupServer* server, int port, ListenerLimits limits,
                                                  std::string& error);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // Connections handed to the server and not yet closed.
  std::size_t openConnections() const { return connections_.size(); }
  const ListenerLimits& limits() const { return limits_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    app::GObjectPtr<GSocket> socket;
    GSocketConnection* stream = nullptr;  // the server's; watched weakly
    app::GUniquePtr<GSource> hangUp;
    bool busy = false;        // a request has arrived and has not been answered
    bool answered = false;    // it has had a request answered
    bool peerClosed = false;  // the client has closed its side: it sends nothing more
    Clock::time_point lastActive;
    // The request arriving now must have arrived whole by then; max while none is arriving.
    Clock::time_point arrivalDeadline = Clock::time_point::max();
    Clock::time_point headersAt;
    std::size_t bodyBytes = 0;
    bool lengthStated = false;
  };

  // What a signal handler or source of ours holds: the listener, while it lives.
  struct Watch {
    std::weak_ptr<LoopbackListener*> listener;
    std::string key;
  };

  LoopbackListener(SoupServer* server, ListenerLimits limits);
  void resumeAccepting();
  static gboolean acceptReady(GSocket*, GIOCondition, gpointer self);
  bool acceptOne();
  bool clientWaiting() const;
  bool makeRoom();
  void shutDown(const std::string& key);
  void forget(const std::string& key);
  void sweep();
  Connection* connectionOf(SoupServerMessage* message, std::string* key = nullptr);
  static void requestStarted(SoupServer*, SoupServerMessage* message, gpointer self);
  static void requestEnded(SoupServer*, SoupServerMessage* message, gpointer self);
  static void gotHeaders(SoupServerMessage* message, gpointer watch);
  static void gotChunk(SoupServerMessage* message, GBytes* chunk, gpointer watch);
  static void gotBody(SoupServerMessage* message, gpointer watch);
  // Sends the answer a handler of the headers set, and ends the connection.
  void answerAtHeaders(SoupServerMessage* message, const std::string& key);
  static gboolean hungUp(gint fd, GIOCondition, gpointer watch);
  static void streamGone(gpointer self, GObject* stream);

  app::GObjectPtr<SoupServer> server_;
  ListenerLimits limits_;
  app::GObjectPtr<GSocket> listening_;
  app::GUniquePtr<GSource> accepting_;  // none while all places are taken
  app::GUniquePtr<GSource> sweeping_;
  std::shared_ptr<LoopbackListener*> self_;
  int port_ = 0;
  std::map<std::string, Connection> connections_;  // by the client's address and port
};

}  // namespace tarvo::net
